// tolvar-view: live indicators fed from a pipe, a file or a panel file of
// several sources. See --help and the README's "Watching live data".
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <iostream>

#include "SourceFactory.h"
#include "ViewOptions.h"
#include "ViewWindow.h"
#include "WebServer.h"

using namespace tolvar::view;

namespace {

void traceLine(int indicator, qint64 update, const Counts& c) {
    std::printf("{\"indicator\":%d,\"update\":%lld,\"normal\":%d,\"warning\":%d,\"alarm\":%d,\"time_ms\":%lld}\n",
                indicator, static_cast<long long>(update), c.normal, c.warning, c.alarm,
                static_cast<long long>(nowMs()));
    std::fflush(stdout);
}

// After the last redraw asked for: the picture (once every indicator shows
// its current size), then the exit.
void finish(ViewWindow& window, const QString& snapshot) {
    window.controller().freeze();
    auto* poll = new QTimer(&window);
    const qint64 giveUpAt = nowMs() + 5000;  // a window resized without end still gets its picture
    QObject::connect(poll, &QTimer::timeout, &window, [&window, snapshot, poll, giveUpAt] {
        if (!window.settled() && nowMs() < giveUpAt) return;
        poll->stop();
        int status = 0;
        if (!snapshot.isEmpty() && !window.grab().save(snapshot, "PNG")) {
            std::cerr << "tolvar-view: cannot write '" << snapshot.toStdString() << "'\n";
            status = 1;
        }
        QCoreApplication::exit(status);
    });
    poll->start(10);
}

}  // namespace

int main(int argc, char** argv) {
    nowMs();  // times in the trace count from here
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    // Every usage error is found before a window can open.
    QString error;
    const auto options = parseCommandLine(args, &error);
    if (!options) {
        std::cerr << "tolvar-view: " << error.toStdString() << " (see --help)\n";
        return 2;
    }
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    std::vector<std::unique_ptr<Source>> sources;
    for (const IndicatorSettings& s : options->indicators) {
        sources.push_back(makeSource(s.source, s.sourceOptions, &error));
        if (!sources.back()) {
            const QString where = options->panelFile.isEmpty()
                                      ? QString()
                                      : QStringLiteral("panel file '%1': [%2]: ").arg(options->panelFile, s.title);
            std::cerr << "tolvar-view: " << where.toStdString() << error.toStdString() << " (see --help)\n";
            return 2;
        }
    }

    QApplication app(argc, argv);
    ViewWindow window(*options, std::move(sources));
    int redraws = 0;
    QObject::connect(&window.controller(), &PanelController::redrawn, &window,
                     [&](int indicator, qint64 update, Counts counts) {
                         if (options->trace) traceLine(indicator, update, counts);
                         if (++redraws == options->exitAfter) finish(window, options->snapshot);
                     });
    QObject::connect(&window.controller(), &PanelController::problemLine, &window,
                     [](const QString& line) { std::cerr << "tolvar-view: " << line.toStdString() << std::endl; });
    const auto web = serveWindow(window, *options, &error);
    if (options->serve.enabled()) {
        if (!web) {
            std::cerr << "tolvar-view: " << error.toStdString() << '\n';
            return 1;
        }
        std::cerr << "tolvar-view: serving " << web->url().toStdString() << std::endl;
        if (web->plainTextOnNetwork())
            std::cerr << "tolvar-view: the web view has no TLS (--serve-cert, --serve-key): its pictures and token "
                         "cross the network in the clear" << std::endl;
    }
    // Every indicator at the size it asks for; on a real screen, no larger than the screen.
    QSize size = window.sizeHint();
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && window.screen())
        size = size.boundedTo(window.screen()->availableGeometry().size());
    window.resize(size);
    window.show();
    window.controller().start();
    return app.exec();
}
