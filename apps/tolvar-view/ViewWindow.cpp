#include "ViewWindow.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <tolvar/Sound.h>
#include <tolvar/TolvarWidget.h>

#include "ReplaySource.h"

namespace tolvar::view {
namespace {

// Tones muted at run time go here; the output in use before is put back.
std::shared_ptr<TToneOutput>& savedToneOutput() {
    // One slot for the whole process, like the tone output it stands in for. Null means that
    // nothing is saved, which setMuted takes as "not muted".
    static std::shared_ptr<TToneOutput> saved;
    return saved;
}

// Asks for the whole of what it shows, so that the window opens as large as
// its contents; it scrolls only when the window is held smaller (by the
// screen, or by the user).
class WholeScrollArea : public QScrollArea {
public:
    // The scroll area takes ownership of contents. Being resizable, it lets them grow with the
    // window instead of staying at their first size.
    explicit WholeScrollArea(QWidget* contents) {
        setWidget(contents);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    // Bounded by the maximum size, so a height limit set on the area also limits the room it asks
    // for.
    QSize sizeHint() const override { return widget()->sizeHint().boundedTo(maximumSize()); }
};

// The status area shows this many lines at most, and scrolls to the others.
constexpr int kStatusLinesShown = 6;

}  // namespace

ViewWindow::ViewWindow(const ViewOptions& options, std::vector<std::unique_ptr<Source>> sources) {
    setWindowTitle(QStringLiteral("%1 - tolvar-view").arg(options.title));

    // The grid shrinks its indicators down to their least size, then scrolls.
    auto* cells = new QWidget;
    auto* grid = new QGridLayout(cells);
    const int n = int(options.indicators.size());
    const int columns = options.columns > 0 ? options.columns : int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        const IndicatorSettings& settings = options.indicators[std::size_t(i)];
        cells_.emplace_back(settings, cells);
        histories_.push_back(new HistoryCell(settings.history, settings.title.isEmpty() ? QStringLiteral("view") : settings.title,
                                             options.maxFps, settings.fullScale, this));
        grid->addWidget(cells_.back().widget(), i / columns, i % columns);
    }
    setCentralWidget(new WholeScrollArea(cells));

    controller_ = std::make_unique<PanelController>(
        std::move(sources), options.staleSeconds, options.maxFps,
        [this](int i, const QVector<double>& values) {
            HistoryCell* h = histories_[std::size_t(i)];
            h->shown(values, controller_->latest(i));
            if (h->history()) cells_[std::size_t(i)].setExtras(h->extras(controller_->latest(i), nowMs()));
            return cells_[std::size_t(i)].draw(values);
        });
    for (int i = 0; i < n; ++i) {
        if (histories_[std::size_t(i)]->history())
            connect(static_cast<TolvarWidget*>(cells_[std::size_t(i)].widget()), &TolvarWidget::barContextMenu, this,
                    [this, i](int, QMenu* menu) { menu->addAction(tr("Reset peaks"), this, [this, i] { resetPeaks(i); }); });
        // At speed 0 a replay gives its next row once the last is drawn.
        if (auto* replay = qobject_cast<ReplaySource*>(controller_->source(i)))
            connect(controller_.get(), &PanelController::redrawn, replay, [replay, i](int drawn, qint64 update) {
                if (drawn == i && update > 0) replay->shown();
            });
        Recorder* recorder = histories_[std::size_t(i)]->recorder();
        if (!recorder) continue;
        // Said at once on standard error and in the status bar; the view goes on.
        const QString who = controller_->source(i)->name();
        connect(recorder, &Recorder::failed, this, [this, who](const QString& why) {
            emit controller_->problemLine(who + QStringLiteral(": recording: ") + why);
            refreshRecording();
        });
        connect(recorder, &Recorder::recovered, this, [this, who](const QString& what) {
            emit controller_->problemLine(who + QStringLiteral(": ") + what);
            refreshRecording();
        });
    }

    // One line per source, under one another, and the tone switch at the right.
    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < n; ++i) {
        auto* label = new QLabel;
        // A long reason must not widen the window: the line is cut instead.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
        statusLabels_.push_back(label);
    }
    auto* statusArea = new WholeScrollArea(lines);
    statusArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (n > kStatusLinesShown) statusArea->setMaximumHeight(kStatusLinesShown * statusLabels_.front()->sizeHint().height());
    statusBar()->addWidget(statusArea, 1);
    if (std::any_of(histories_.begin(), histories_.end(), [](HistoryCell* h) { return h->recorder(); })) {
        recordLabel_ = new QLabel;
        recordLabel_->hide();
        statusBar()->addPermanentWidget(recordLabel_);
    }
    muteLabel_ = new QLabel;
    statusBar()->addPermanentWidget(muteLabel_);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    muteAction_ = view->addAction(tr("&Mute tones"));
    muteAction_->setCheckable(true);
    muteAction_->setShortcut(QKeySequence(Qt::Key_M));
    connect(muteAction_, &QAction::toggled, this, &ViewWindow::setMuted);
    if (std::any_of(histories_.begin(), histories_.end(), [](HistoryCell* h) { return h->history(); })) {
        QAction* reset = view->addAction(tr("&Reset peaks"));
        reset->setShortcut(QKeySequence(Qt::Key_R));
        connect(reset, &QAction::triggered, this, [this] {
            for (int i = 0; i < int(histories_.size()); ++i) resetPeaks(i);
        });
    }
    view->addSeparator();
    QAction* quit = view->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    connect(controller_.get(), &PanelController::statusChanged, this, &ViewWindow::refreshStatus);
    // The rate and "NaN since" move on without any event from the sources.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] {
        for (int i = 0; i < int(statusLabels_.size()); ++i) {
            refreshStatus(i);
            refreshHistory(i);  // ages grow, old rows leave the window
        }
    });
    tick->start(1000);
    for (int i = 0; i < n; ++i) refreshStatus(i);
    setMuted(options.mute);
}

// The controller's callbacks capture this window and use its cells, histories and trend strip.
// Left to the usual order of destruction, a late redraw could reach members that are already gone.
ViewWindow::~ViewWindow() {
    // The sources stop before the pictures they feed go.
    controller_.reset();
}

// Every indicator paints at its current size whenever it paints: nothing
// to wait for.
bool ViewWindow::settled() const { return true; }

// A grab of the widget as it is now, at its present size.
QImage ViewWindow::picture(int indicator) const {
    return cells_[std::size_t(indicator)].widget()->grab().toImage();
}

// Works from the menu and from code. Called with true while the action is unchecked, setChecked
// brings a nested call that swaps the output; the outer call then finds it saved and only
// refreshes the label.
void ViewWindow::setMuted(bool muted) {
    if (muteAction_->isChecked() != muted) muteAction_->setChecked(muted);  // comes back here once
    auto& saved = savedToneOutput();
    // The test of saved keeps a second mute from storing the silent output as the one to put back.
    if (muted && !saved) {
        saved = GetToneOutput();
        SetToneOutput(std::make_shared<TSilentToneOutput>());
    } else if (!muted && saved) {
        // The exchange empties the slot, so the next mute saves whatever output is in use by then.
        SetToneOutput(std::exchange(saved, nullptr));
    }
    refreshTones();
}

void ViewWindow::setTonesUnavailable(const QString& why) {
    noTones_ = why;
    refreshTones();
}

// A missing tone output takes precedence over the mute state, as muting makes no difference then.
// A reason of 80 characters is cut to 60 and three dots.
void ViewWindow::refreshTones() {
    if (!noTones_.isEmpty()) {
        // The reason whole in the tool tip; on the bar, short enough to leave room for the status lines.
        constexpr int kShown = 60;
        const QString why = noTones_.size() > kShown ? noTones_.left(kShown) + QStringLiteral("...") : noTones_;
        muteLabel_->setText(tr("Tones: none (%1)").arg(why));
        muteLabel_->setToolTip(noTones_);
        return;
    }
    muteLabel_->setText(muteAction_->isChecked() ? tr("Tones: MUTED (M)") : tr("Tones: on (M mutes)"));
}

void ViewWindow::refreshHistory(int i) {
    HistoryCell* h = histories_[std::size_t(i)];
    if (h->history()) cells_[std::size_t(i)].setExtras(h->extras(controller_->latest(i), nowMs()));
}

// Refreshed at once, so that the old peaks do not stay until the next redraw or tick.
void ViewWindow::resetPeaks(int i) {
    histories_[std::size_t(i)]->reset();
    refreshHistory(i);
}

// Collects the recorders that report a problem. The label shows the first of them and the tool tip
// all, one to a line; when the last one recovers the label is hidden.
void ViewWindow::refreshRecording() {
    QStringList failing;
    for (HistoryCell* h : histories_)
        if (h->recorder() && !h->recorder()->problem().isEmpty()) failing << h->recorder()->problem();
    recordLabel_->setVisible(!failing.isEmpty());
    if (failing.isEmpty()) return;
    recordLabel_->setText(tr("Recording: %1 (retrying)").arg(failing.front()));
    recordLabel_->setToolTip(failing.join(QLatin1Char('\n')));
}

// An invalid size, such as a default QSize, means no limit.
QSize ViewWindow::sizeFor(const QSize& available) const {
    const QSize wanted = sizeHint();
    return available.isValid() ? wanted.boundedTo(available) : wanted;
}

void ViewWindow::refreshStatus(int i) {
    QLabel* label = statusLabels_[std::size_t(i)];
    const QString text = controller_->statusLine(i);
    // Set only when it differs, since this runs every second for each line and a new text costs a
    // layout and a repaint.
    if (label->text() != text) label->setText(text);
}

}  // namespace tolvar::view
