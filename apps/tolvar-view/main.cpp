// tolvar-view: live indicators fed from a pipe, a file or a panel file of
// several sources. See --help and the README's "Watching live data".
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include <tolvar/Sound.h>

#include "ProgramSupport.h"
#include <tolvar/Version.h>

#include "FramePictures.h"
#include "PanelModel.h"
#include "SourceFactory.h"
#include "ToneCheck.h"
#include "ViewOptions.h"
#include "ViewWindow.h"
#include "WebServer.h"

using namespace tolvar::view;

namespace {

void traceLine(int indicator, qint64 update, const Counts& c) {
    // The four limits' fields only where an indicator has them: every other
    // line stays as it was.
    char four[96] = "";
    if (c.fourLimits)
        std::snprintf(four, sizeof four, "\"lolo\":%d,\"lo\":%d,\"hi\":%d,\"hihi\":%d,", c.lolo, c.lo, c.hi, c.hihi);
    std::printf("{\"indicator\":%d,\"update\":%lld,\"normal\":%d,\"warning\":%d,\"alarm\":%d,\"no_data\":%d,"
                "\"unacknowledged\":%d,\"tone\":%s,%s\"time_ms\":%lld}\n",
                indicator, static_cast<long long>(update), c.normal, c.warning, c.alarm, c.noData, c.unacknowledged,
                c.tone ? "true" : "false", four, static_cast<long long>(nowMs()));
    std::fflush(stdout);
}

void complain(const QString& line) { std::cerr << "tolvar-view: " << line.toStdString() << std::endl; }

// After the last redraw asked for: the picture (once every indicator shows
// its current size), then the exit.
// The last redraw asked for has come: the picture, if one is asked for, and the end.
void finish(PanelModel& model, ViewWindow* window, const QString& snapshot) {
    model.freeze();
    // Once the event loop has let the window lay out and paint what came with it.
    QTimer::singleShot(0, &model, [window, snapshot] {
        int status = 0;
        if (!snapshot.isEmpty()) {
            const QString failed = tolvar::WritePng(window->grab().toImage(), snapshot);
            if (!failed.isEmpty()) {
                complain(QStringLiteral("--snapshot: cannot write '%1': %2").arg(snapshot, failed));
                status = 1;
            }
        }
        QCoreApplication::exit(status);
    });
}

// The desktop's pictures, for the web view.
WebPictures picturesOf(const ViewWindow& window) {
    return {[&window](int i) { return window.picture(i); },
            [&window](int i, QSize size, int bar) { return window.picture(i, size, bar); },
            [&window](int i, QPoint pos, QSize size) { return window.barAt(i, pos, size); }};
}

// No display to open a window on: no X, no Wayland, and no platform named.
bool noDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return false;
    return true;
}

bool standardInputWasClosed() {
    if (fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) return false;
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd > STDIN_FILENO) {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    return true;
}

// A source that has nothing to read: it ends as it starts, saying why.
class EndedSource : public Source {
public:
    EndedSource(QString name, QString why) : name_(std::move(name)), why_(std::move(why)) {}
    void start() override { emit stateChanged(SourceState::Ended, why_); }
    QString name() const override { return name_; }

private:
    QString name_, why_;
};

// One source per section; none at all when a locator is bad, and why in
// `failure`.
std::vector<std::unique_ptr<Source>> makeSources(const ViewOptions& options, bool stdinClosed, QString* failure) {
    std::vector<std::unique_ptr<Source>> sources;
    QString error;
    for (const IndicatorSettings& s : options.indicators) {
        if (stdinClosed && (s.source == QLatin1String("-") || s.source == QLatin1String("stdin:"))) {
            sources.push_back(std::make_unique<EndedSource>(s.source, QStringLiteral("standard input is closed")));
            continue;
        }
        SourceOptions sourceOptions = s.sourceOptions;
        sourceOptions.redrawMs = std::max(1, int(std::lround(1000 / options.maxFps)));
        sourceOptions.names = s.names;
        sources.push_back(makeSource(s.source, sourceOptions, &error));
        if (!sources.back()) {
            const QString where = options.panelFile.isEmpty()
                                      ? QString()
                                      : QStringLiteral("panel file '%1': [%2]: ").arg(options.panelFile, s.title);
            *failure = where + error;
            return {};
        }
    }
    return sources;
}

// SIGTERM and SIGINT end the view through its event loop, so that the
// sources stop and the files are closed as on any other way out; SIGHUP
// (logrotate's postrotate) has the journal and the recordings go on in new
// files at their paths. The handler only writes the signal's number to a
// pipe the loop watches.
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &number, 1);
    errno = saved;
}

constexpr struct {
    int signal;
    const char* name;
} kEndingSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};

bool catchEndingSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal the caller ignores stays ignored (nohup, a background job of
    // a script): the view is not to end by it.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

// The signals as the event loop takes them; reopen: for SIGHUP.
void onSignals(QObject* parent, std::function<void()> reopen) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier, reopen = std::move(reopen)] {
        unsigned char number = 0;
        while (::read(g_signalPipe[0], &number, 1) == 1) {
            if (number == SIGHUP) {
                reopen();
                continue;
            }
            for (const auto& s : kEndingSignals) {
                if (s.signal != number) continue;
                notifier->setEnabled(false);
                complain(QStringLiteral("ended by %1").arg(QLatin1String(s.name)));
                QCoreApplication::exit(0);
                return;
            }
        }
    });
}

// Started from a desktop's menu without a file (the entry's --ask): a file
// dialog asks for a panel file or a file to follow. "" when it is cancelled.
QString askForFile() {
    return QFileDialog::getOpenFileName(nullptr, QObject::tr("tolvar-view: open a panel file or a file of readings"),
                                        QDir::homePath(),
                                        QObject::tr("Panel files (*.ini);;All files (*)"));
}

// A usage error: on standard error, and in a message box when the file came
// from the dialog, where nobody reads standard error.
int usageError(const QString& error, bool asked) {
    std::cerr << "tolvar-view: " << error.toStdString() << " (see --help)\n";
    if (asked) QMessageBox::critical(nullptr, QStringLiteral("tolvar-view"), error);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    nowMs();  // times in the trace count from here
    const bool stdinClosed = standardInputWasClosed();
    if (!catchEndingSignals()) {
        complain(QStringLiteral("cannot watch for signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    // Every usage error is found before a window can open.
    QString error;
    auto options = parseCommandLine(args, &error);
    if (!options) return usageError(error, false);
    if (options->help) {
        std::cout << usageText().toStdString();
        return 0;
    }
    if (options->version) {
        std::cout << "tolvar-view " << tolvar::kVersionString << '\n';
        return 0;
    }
    std::unique_ptr<QApplication> app;
    const bool asked = options->ask && options->indicators.empty();
    if (asked) {
        if (noDisplay()) {
            complain(QStringLiteral("--ask: no display to ask on: give a SOURCE or a panel file"));
            return 2;
        }
        tolvar::QuietQtPlatformNotes();
        app = std::make_unique<QApplication>(argc, argv);
        const QString file = askForFile();
        if (file.isEmpty()) return 0;
        options = parseCommandLine(args << file, &error);
        if (!options) return usageError(error, true);
    }
    std::vector<std::unique_ptr<Source>> sources = makeSources(*options, stdinClosed, &error);
    if (sources.empty()) return usageError(error, asked);

    // A service on a machine without a display: the web view and the
    // snapshot need no window, and Qt's own platform would abort.
    const bool headless = noDisplay() && (options->serve.enabled() || !options->snapshot.isEmpty());
    const bool windowless = headless && options->snapshot.isEmpty();
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        complain(windowless ? QStringLiteral("no display: serving without a window")
                            : QStringLiteral("no display: drawing the window offscreen for --snapshot"));
    } else if (noDisplay()) {
        // Qt would abort with a page about its platform plugins.
        complain(QStringLiteral("no display for the window: set DISPLAY (or WAYLAND_DISPLAY), or run without a "
                                "window with --serve PORT"));
        return 1;
    }
    if (!app) {
        tolvar::QuietQtPlatformNotes();
        app = std::make_unique<QApplication>(argc, argv);
    }
    tolvar::setLanguage(options->language.value_or(tolvar::localeLanguage()));
    QTimer timeout;
    PanelModel model(*options, std::move(sources));
    onSignals(app.get(), [&model] {
        const bool files = !model.journalPath().isEmpty() || model.hasRecording();
        complain(files ? QStringLiteral("SIGHUP: the journal and the recordings are opened again at their paths")
                       : QStringLiteral("SIGHUP: no journal or recording to reopen; the view goes on"));
        model.reopenFiles();
    });
    std::unique_ptr<ViewWindow> window;
    std::unique_ptr<FramePictures> drawn;
    if (!windowless) {
        window = std::make_unique<ViewWindow>(model, *options);
        if (const QString noTones = tonesUnavailable(); !noTones.isEmpty()) window->setTonesUnavailable(noTones);
    } else {
        drawn = std::make_unique<FramePictures>(model);
    }
    int redraws = 0;
    QObject::connect(&model, &PanelModel::redrawn, &model, [&](int indicator, qint64 update, Counts counts) {
        if (options->trace) traceLine(indicator, update, counts);
        if (++redraws == options->exitAfter) {
            timeout.stop();
            finish(model, window.get(), options->snapshot);
        }
    });
    QObject::connect(&model, &PanelModel::problemLine, &model, complain);
    if (options->timeoutSeconds > 0) {
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &model, [&] {
            complain(QStringLiteral("--timeout: redraw %1 did not come within %2 s (%3 so far)")
                         .arg(options->exitAfter)
                         .arg(options->timeoutSeconds)
                         .arg(redraws));
            QCoreApplication::exit(1);
        });
        timeout.start(int(std::lround(options->timeoutSeconds * 1000)));
    }
    QStringList webWarnings;
    const auto web = servePanel(model, window ? picturesOf(*window) : drawn->pictures(), *options, &error, &webWarnings);
    if (options->serve.enabled()) {
        if (!web) {
            std::cerr << "tolvar-view: " << error.toStdString() << '\n';
            return 1;
        }
        std::cerr << "tolvar-view: serving " << web->url().toStdString() << std::endl;
        for (const QString& warning : webWarnings) complain(warning);
        const bool withToken = !options->serve.tokenFile.isEmpty();
        const QString where = options->serve.address.toString() + QLatin1Char(':') + QString::number(web->port());
        if (!options->serve.address.isLoopback() && !withToken)
            complain(QStringLiteral("no --serve-token-file: anyone who reaches %1 can watch").arg(where));
        if (web->plainTextOnNetwork())
            complain(withToken ? QStringLiteral("the web view has no TLS (--serve-cert, --serve-key): its pictures and "
                                                "token cross the network in the clear")
                               : QStringLiteral("the web view has no TLS (--serve-cert, --serve-key): its pictures "
                                                "cross the network in the clear"));
        QObject::connect(web.get(), &WebServer::problemLine, web.get(), complain);
    }
    if (window) {
        // Held to a screen as on a desktop, offscreen too: a headless view of
        // a large panel draws what a screen would show, not the whole grid.
        const bool desktop = QGuiApplication::platformName() != QLatin1String("offscreen") && window->screen();
        window->resize(window->sizeFor(options->screenSize.isValid() ? options->screenSize
                                       : desktop                     ? window->screen()->availableGeometry().size()
                                                                     : kHeadlessScreen));
        window->show();
    }
    model.start();
    const int status = app->exec();
    std::fflush(stdout);
    return status;
}
