#include "ViewWindow.h"

#include <limits>

#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <tolvar/TolvarWidget.h>

#include "StatusLine.h"

namespace tolvar::view {
namespace {

// Asks for the whole of what it shows, so that the window opens as large as
// its contents; it scrolls only when the window is held smaller (by the
// screen, or by the user).
class WholeScrollArea : public QScrollArea {
public:
    explicit WholeScrollArea(QWidget* contents) {
        setWidget(contents);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    QSize sizeHint() const override { return widget()->sizeHint().boundedTo(maximumSize()); }
};

// The status area shows this many lines at most, and scrolls to the others.
constexpr int kStatusLinesShown = 6;

// The horn: at most one tone per cycle of the indicator's beeper (a 100 ms
// tone and a 50 ms pause), and one a second at least while nothing redraws.
constexpr qint64 kHornCycleMs = 150;
constexpr int kHornRepeatMs = 1000;

}  // namespace

ViewWindow::ViewWindow(PanelModel& model, const ViewOptions& options) : model_(model) {
    setWindowTitle(QStringLiteral("%1 - tolvar-view").arg(options.title));
    buildGrid(options.columns, std::any_of(options.indicators.begin(), options.indicators.end(),
                                           [](const IndicatorSettings& s) { return s.splitLevel > 0; }));
    buildTrendDock();
    buildAlarmDock();
    buildOverviewDock();
    buildStatusBar();
    buildMenus();
    followModel();
    setMuted(options.mute);
}

// Indicators a row for a panel that grows (a split section's): as many as a
// desktop screen's width holds at their usual size.
constexpr int kGrowingColumns = 3;

void ViewWindow::buildGrid(int columns, bool grows) {
    // The grid shrinks its indicators down to their least size, then scrolls.
    cellsWidget_ = new QWidget;
    grid_ = new QGridLayout(cellsWidget_);
    const int n = model_.size();
    if (columns <= 0) columns = std::max(int(std::ceil(std::sqrt(double(n)))), grows ? kGrowingColumns : 1);
    columns_ = columns;
    for (int i = 0; i < n; ++i) addCell(i);
    setCentralWidget(new WholeScrollArea(cellsWidget_));
}

void ViewWindow::addCell(int i) {
    cells_.emplace_back(model_.indicator(i).settings(), cellsWidget_);
    grid_->addWidget(cells_.back().widget(), i / columns_, i % columns_);
}

void ViewWindow::buildTrendDock() {
    // The trend of the clicked channel, right under the indicators.
    trend_ = new TrendStrip;
    trendDock_ = new QDockWidget(this);
    trendDock_->setObjectName(QStringLiteral("trend"));
    trendDock_->setTitleBarWidget(new QWidget);
    trendDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    trendDock_->setWidget(trend_);
    addDockWidget(Qt::BottomDockWidgetArea, trendDock_);
    trendDock_->hide();
    auto* closeTrend = new QAction(this);
    closeTrend->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(closeTrend, &QAction::triggered, this, [this] { showTrend(std::nullopt); });
    addAction(closeTrend);
}

void ViewWindow::buildAlarmDock() {
    alarmList_ = new AlarmList;
    alarmDock_ = new QDockWidget(tr("Alarms"), this);
    alarmDock_->setObjectName(QStringLiteral("alarms"));
    alarmDock_->setWidget(alarmList_);
    addDockWidget(Qt::BottomDockWidgetArea, alarmDock_);
    connect(alarmList_, &AlarmList::acknowledgeRequested, &model_, &PanelModel::acknowledge);
    connect(alarmList_, &AlarmList::acknowledgeFloodRequested, &model_, &PanelModel::acknowledgeFlood);
    connect(alarmList_, &AlarmList::acknowledgeAllRequested, &model_, &PanelModel::acknowledgeAll);
    connect(alarmList_, &AlarmList::shelveRequested, &model_, &PanelModel::shelve);
    connect(alarmList_, &AlarmList::unshelveRequested, &model_, &PanelModel::unshelve);
}

// Shown at most this often: a picture of a thousand channels changes at every redraw.
constexpr int kOverviewMs = 100;

void ViewWindow::buildOverviewDock() {
    overview_ = new OverviewPanel;
    overviewDock_ = new QDockWidget(tr("Overview"), this);
    overviewDock_->setObjectName(QStringLiteral("overview"));
    overviewDock_->setWidget(overview_);
    addDockWidget(Qt::RightDockWidgetArea, overviewDock_);
    overviewDock_->hide();  // View > Overview (O)
    overviewDock_->toggleViewAction()->setShortcut(QKeySequence(Qt::Key_O));
    connect(overviewDock_, &QDockWidget::visibilityChanged, this, [this](bool shown) {
        if (shown) refreshOverview();
    });
    overviewTimer_ = new QTimer(this);
    overviewTimer_->setSingleShot(true);
    overviewTimer_->setInterval(kOverviewMs);
    connect(overviewTimer_, &QTimer::timeout, this, &ViewWindow::refreshOverview);
    connect(&model_, &PanelModel::overviewChanged, overviewTimer_, [this] {
        if (!overviewTimer_->isActive()) overviewTimer_->start();
    });
    connect(overview_->map(), &OverviewMap::cellClicked, this, &ViewWindow::openChannel);
}

void ViewWindow::refreshOverview() {
    if (overviewDock_->isVisible()) overview_->show(model_.overview(), model_.exceptions(), nowMs());
}

void ViewWindow::openChannel(int k) {
    const auto [i, c] = model_.channelAt(k);
    if (i < 0) return;
    const std::vector<OverviewCell> cells = model_.overview();
    const IndicatorModel& m = model_.indicator(i);
    overview_->setReadout(tr("%1: %2 (%3)").arg(m.title(), m.channelName(c), stateText(cells[std::size_t(k)])));
    if (auto* grid = qobject_cast<QScrollArea*>(centralWidget())) grid->ensureWidgetVisible(cells_[std::size_t(i)].widget());
}

void ViewWindow::buildStatusBar() {
    const int n = model_.size();
    // One line per source, under one another, and the tone switch at the right.
    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    statusLines_ = lines;
    statusArea_ = new WholeScrollArea(lines);
    statusArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int i = 0; i < n; ++i) addStatusLine();
    statusBar()->addWidget(statusArea_, 1);
    muteLabel_ = new QLabel;
    statusBar()->addPermanentWidget(muteLabel_);
    if (model_.hasRecording()) {
        recordLabel_ = new QLabel;
        recordLabel_->hide();
        statusBar()->addPermanentWidget(recordLabel_);
        connect(&model_, &PanelModel::recordingChanged, this, &ViewWindow::refreshRecording);
    }
    if (!model_.journalPath().isEmpty()) {
        journalLabel_ = new QLabel;
        journalLabel_->hide();
        statusBar()->addPermanentWidget(journalLabel_);
        connect(&model_, &PanelModel::journalChanged, this, &ViewWindow::refreshJournal);
    }
}

void ViewWindow::addStatusLine() {
    // A long line is shortened to its words that fit, the whole in its tool tip.
    auto* label = new StatusLine;
    statusLines_->layout()->addWidget(label);
    statusLabels_.push_back(label);
    if (statusLabels_.size() == kStatusLinesShown + 1)
        statusArea_->setMaximumHeight(kStatusLinesShown * statusLabels_.front()->sizeHint().height());
}

void ViewWindow::buildMenus() {
    QMenu* view = menuBar()->addMenu(tr("&View"));
    muteAction_ = view->addAction(tr("&Mute tones"));
    muteAction_->setCheckable(true);
    muteAction_->setShortcut(QKeySequence(Qt::Key_M));
    if (model_.hasHistory()) {
        QAction* reset = view->addAction(tr("&Reset peaks"));
        reset->setShortcut(QKeySequence(Qt::Key_R));
        connect(reset, &QAction::triggered, this, [this] {
            for (int i = 0; i < model_.size(); ++i) model_.resetPeaks(i);
        });
    }
    connect(muteAction_, &QAction::toggled, this, &ViewWindow::setMuted);
    view->addSeparator();
    view->addAction(alarmDock_->toggleViewAction());
    view->addAction(overviewDock_->toggleViewAction());
    view->addSeparator();
    QAction* quit = view->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QMenu* alarms = menuBar()->addMenu(tr("&Alarms"));
    acknowledgeAll_ = alarms->addAction(tr("&Acknowledge all"));
    acknowledgeAll_->setShortcut(QKeySequence(Qt::Key_A));
    acknowledgeAll_->setToolTip(tr("Acknowledge every alarm in the window (A)"));
    connect(acknowledgeAll_, &QAction::triggered, &model_, &PanelModel::acknowledgeAll);
    QToolBar* tools = addToolBar(tr("Alarms"));
    tools->setObjectName(QStringLiteral("alarm tools"));
    tools->setMovable(false);
    tools->addAction(acknowledgeAll_);
}

// What the window takes from the model, and from its indicators for it:
// the frames, the horn, a bar's menu and click, and the status lines, which
// move on with the clock too (the rate, "no data since", ages in the notes).
void ViewWindow::followModel() {
    const int n = model_.size();
    connect(&model_, &PanelModel::frameReady, this, [this](int i, const IndicatorFrame& f) {
        cells_[std::size_t(i)].draw(f);
        model_.setBarsShown(i, cells_[std::size_t(i)].indicator()->barsShown());
        if (trend_->indicator == i) trend_->update();
    });
    connect(&model_, &PanelModel::extrasChanged, this, &ViewWindow::refreshExtras);
    connect(&model_, &PanelModel::blink, this, [this](int i, const std::vector<bool>& unacknowledged, bool on) {
        cells_[std::size_t(i)].blink(unacknowledged, on);
    });
    model_.setHorn([this](int i) { return soundHorn(i); });
    alarmList_->show(model_.alarmRows());
    connect(&model_, &PanelModel::alarmRowsChanged, this, [this](const std::vector<AlarmRowChange>& changes) {
        alarmList_->follow(changes, [this]() -> const std::vector<AlarmRow>& { return model_.alarmRows(); });
    });
    connect(&model_, &PanelModel::alarmRowsNoted, this,
            [this] { alarmList_->expect([this] { model_.settleAlarmRows(); }); });
    for (int i = 0; i < n; ++i) followIndicator(i);
    // A split section's indicator made as its first channel came: a cell, a status line.
    connect(&model_, &PanelModel::indicatorAdded, this, [this](int i) {
        addCell(i);
        addStatusLine();
        followIndicator(i);
        setMuted(muteAction_->isChecked());
        refreshStatus(i);
    });
    startHorn();
    connect(&model_, &PanelModel::statusChanged, this, &ViewWindow::refreshStatus);
    // The rate and "no data since" move on without any event from the sources.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] {
        for (int i = 0; i < int(statusLabels_.size()); ++i) {
            model_.setBarsShown(i, cells_[std::size_t(i)].indicator()->barsShown());  // resized since
            refreshStatus(i);
            refreshExtras(i);  // ages grow, old rows leave the window
        }
        trend_->update();
        refreshOverview();  // ages grow
    });
    tick->start(1000);
    for (int i = 0; i < n; ++i) refreshStatus(i);
}

void ViewWindow::followIndicator(int i) {
    TolvarWidget* w = cells_[std::size_t(i)].indicator();
    // The lifecycle sounds the horn, not each redraw.
    w->setToneOnRedraw(false);
    // The widget tells bars; the model and the trend go by channel (--sort moves them).
    const auto channelAt = [this, i](int bar) { return cells_[std::size_t(i)].channelAt(bar); };
    connect(w, &TolvarWidget::barContextMenu, this,
            [this, i, channelAt](int bar, QMenu* menu) { addBarActions(i, channelAt(bar), menu); });
    // A mode picked from the bar's menu is the model's: its counts and alarms follow.
    connect(w, &TolvarWidget::modeChanged, this, [this, i](Mode mode) { model_.setMode(i, mode); });
    if (model_.indicator(i).history().history()) {
        connect(w, &TolvarWidget::barContextMenu, this, [this, i](int, QMenu* menu) {
            menu->addAction(tr("Reset peaks"), this, [this, i] { model_.resetPeaks(i); });
        });
        connect(w, &TolvarWidget::barSelected, this, [this, i, channelAt](int bar) {
            const int channel = channelAt(bar);
            model_.setClicked(i, channel);  // its note, at once
            toggleTrend(i, channel);
        });
    }
}

// While an alarm is unacknowledged (and not one the horn has sounded for
// already as it chattered), a tone at least once a second, redraws or not.
void ViewWindow::startHorn() {
    hornTimer_ = new QTimer(this);
    connect(hornTimer_, &QTimer::timeout, this, [this] {
        const AlarmBook& book = model_.alarms();
        if (lastTone_ >= 0 && nowMs() - lastTone_ < kHornRepeatMs) return;
        for (int i = 0; i < book.indicators(); ++i)
            if (book.sounding(i)) {
                soundHorn(i);
                return;
            }
    });
    hornTimer_->start(kHornRepeatMs);
}

ViewWindow::~ViewWindow() {
    // The model goes on without this view: nothing of it may call back here.
    model_.setHorn({});
}

QImage ViewWindow::picture(int indicator) const {
    return cells_[std::size_t(indicator)].widget()->grab().toImage();
}

QImage ViewWindow::picture(int indicator, QSize size, int channel) const {
    const IndicatorCell& cell = cells_[std::size_t(indicator)];
    return cell.indicator()->render(size, cell.barOf(channel));
}

std::optional<int> ViewWindow::barAt(int indicator, QPoint pos, QSize size) const {
    const IndicatorCell& cell = cells_[std::size_t(indicator)];
    const auto bar = cell.indicator()->barAt(pos, size);
    return bar ? std::optional<int>(cell.channelAt(*bar)) : std::nullopt;
}

void ViewWindow::setMuted(bool muted) {
    if (muteAction_->isChecked() != muted) muteAction_->setChecked(muted);  // comes back here once
    // Each indicator's own switch: the process's tone output is not ours to swap.
    for (IndicatorCell& cell : cells_) cell.indicator()->setMuted(muted);
    refreshTones();
}

void ViewWindow::setTonesUnavailable(const QString& why) {
    noTones_ = why;
    refreshTones();
}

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

QSize ViewWindow::sizeFor(const QSize& available) const {
    const QSize wanted = sizeHint();
    return available.isValid() ? wanted.boundedTo(available) : wanted;
}

bool ViewWindow::event(QEvent* e) {
    const bool handled = QMainWindow::event(e);
    if (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize) keepOnScreen();
    return handled;
}

void ViewWindow::keepOnScreen() {
    if (!isVisible() || !screen() || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    const QRect free = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize framing = frame.size() - size();
    const QSize most = free.size() - framing;
    if (width() <= most.width() && height() <= most.height()) return;
    resize(size().boundedTo(most));
    // The frame's top left corner where the whole of it lies on the free area.
    const QSize outer = size() + framing;
    const QPoint at(std::clamp(frame.left(), free.left(), std::max(free.left(), free.right() + 1 - outer.width())),
                    std::clamp(frame.top(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height())));
    if (at != frame.topLeft()) move(at);
}

void ViewWindow::refreshStatus(int i) { statusLabels_[std::size_t(i)]->setLine(model_.statusLine(i)); }

void ViewWindow::refreshJournal() {
    const QString error = model_.journalError();
    journalLabel_->setVisible(!error.isEmpty());
    if (error.isEmpty()) return;
    journalLabel_->setText(tr("Journal: cannot write (%1), retrying").arg(error));
    journalLabel_->setToolTip(model_.journalPath());
}

QString ViewWindow::journalTrouble() const {
    return journalLabel_ && !journalLabel_->isHidden() ? journalLabel_->text() : QString();
}

void ViewWindow::toggleTrend(int i, int channel) {
    if (trend_->indicator == i && trend_->channel() == channel) {
        showTrend(std::nullopt);
        return;
    }
    const IndicatorModel& m = model_.indicator(i);
    const IndicatorSettings& s = m.settings();
    TrendStrip::Channel c;
    c.history = m.history().history();
    c.channel = channel;
    c.title = QStringLiteral("%1: %2").arg(m.title(), m.channelName(channel));
    c.fullScale = s.fullScale;
    c.lower = s.lower;
    c.upper = s.upper;
    c.signedLimits = s.signedLimits;
    if (const auto own = s.channelLimits.find(channel); own != s.channelLimits.end()) {
        if (own->second.first) c.lower = own->second.first;
        if (own->second.second) c.upper = own->second.second;
    }
    if (model_.modeInForce(i) == Mode::Off) c.lower = c.upper = std::nullopt;  // no limits in force
    trend_->indicator = i;
    showTrend(c);
}

void ViewWindow::showTrend(const std::optional<TrendStrip::Channel>& channel) {
    trend_->show(channel);
    trendDock_->setVisible(channel.has_value());
}

void ViewWindow::refreshExtras(int i) {
    if (model_.indicator(i).history().history()) cells_[std::size_t(i)].setExtras(model_.extras(i));
}

void ViewWindow::refreshRecording() {
    const QStringList failing = model_.recordingProblems();
    recordLabel_->setVisible(!failing.isEmpty());
    if (failing.isEmpty()) return;
    recordLabel_->setText(tr("Recording: %1 (retrying)").arg(failing.front()));
    recordLabel_->setToolTip(failing.join(QLatin1Char('\n')));
}

void ViewWindow::addBarActions(int indicator, int channel, QMenu* menu) {
    const AlarmRecord* rec = model_.alarms().record(indicator, channel);
    const QString name = rec && !rec->name.isEmpty() ? rec->name : QString::number(channel);
    menu->addSeparator();
    QAction* ack = menu->addAction(tr("Acknowledge %1").arg(name), this,
                                   [this, indicator, channel] { model_.acknowledge(indicator, channel); });
    ack->setEnabled(rec && (rec->state == AlarmState::Unacknowledged || rec->state == AlarmState::ReturnedUnacknowledged ||
                            rec->state == AlarmState::Latched));
    if (rec && rec->shelvedUntil >= 0) {
        menu->addAction(tr("Unshelve %1").arg(name), this,
                        [this, indicator, channel] { model_.unshelve(indicator, channel); });
        return;
    }
    QMenu* shelf = menu->addMenu(tr("Shelve %1").arg(name));
    for (const ShelfChoice& choice : kShelfChoices)
        shelf->addAction(tr("For %1").arg(QString::fromLatin1(choice.text)), this, [this, indicator, channel, choice] {
            model_.shelve(indicator, channel, qint64(choice.minutes) * 60000);
        });
}

bool ViewWindow::soundHorn(int indicator) {
    const qint64 now = nowMs();
    if (muteAction_->isChecked() || (lastTone_ >= 0 && now - lastTone_ < kHornCycleMs)) return false;
    lastTone_ = now;
    cells_[std::size_t(indicator)].indicator()->soundTone();
    return true;
}

}  // namespace tolvar::view
