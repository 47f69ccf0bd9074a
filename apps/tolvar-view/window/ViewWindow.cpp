#include "ViewWindow.h"

#include <limits>

#include <QAction>
#include <QDockWidget>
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

#include <tolvar/Sound.h>
#include <tolvar/TolvarWidget.h>

namespace tolvar::view {
namespace {

// Tones muted at run time go here; the output in use before is put back.
std::shared_ptr<TToneOutput>& savedToneOutput() {
    static std::shared_ptr<TToneOutput> saved;
    return saved;
}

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

// Held journal lines are tried again this often.
constexpr int kJournalRetryMs = 1000;

QDateTime wallOf(qint64 ms) { return QDateTime::currentDateTimeUtc().addMSecs(ms - nowMs()); }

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
    settings_ = options.indicators;
    setCentralWidget(new WholeScrollArea(cells));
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

    controller_ = std::make_unique<PanelController>(
        std::move(sources), options.staleSeconds, options.maxFps,
        [this](int i, const Frame& frame) {
            histories_[std::size_t(i)]->shown(frame);
            refreshHistory(i);
            if (trend_->indicator == i) trend_->update();
            return cells_[std::size_t(i)].draw(frame);
        });
    connectHistories();

    // The alarms: each indicator's limits and names, the horn, the list and the journal.
    std::vector<AlarmSettings> alarmSettings;
    std::vector<QStringList> names;
    for (const IndicatorSettings& s : options.indicators) {
        alarmSettings.push_back(alarmSettingsOf(s));
        names.push_back(s.names);
        titles_ << (!s.title.isEmpty() ? s.title : s.group.value_or(s.source));
    }
    controller_->setAlarms(std::move(alarmSettings), std::move(names));
    controller_->setHorn([this](int i) { return soundHorn(i); });
    connect(controller_.get(), &PanelController::alarmEvents, this, &ViewWindow::onAlarmEvents);
    for (int i = 0; i < n; ++i) {
        TolvarWidget* w = cells_[std::size_t(i)].indicator();
        // The lifecycle sounds the horn, not each redraw.
        w->setToneOnRedraw(false);
        connect(w, &TolvarWidget::barContextMenu, this, [this, i](int bar, QMenu* menu) { addBarActions(i, bar, menu); });
    }
    hornTimer_ = new QTimer(this);
    connect(hornTimer_, &QTimer::timeout, this, [this] {
        const AlarmBook& book = controller_->alarms();
        if (lastTone_ >= 0 && nowMs() - lastTone_ < kHornRepeatMs) return;
        for (int i = 0; i < book.indicators(); ++i)
            if (book.unacknowledged(i) > 0) {
                soundHorn(i);
                return;
            }
    });
    hornTimer_->start(kHornRepeatMs);

    alarmList_ = new AlarmList;
    alarmDock_ = new QDockWidget(tr("Alarms"), this);
    alarmDock_->setObjectName(QStringLiteral("alarms"));
    alarmDock_->setWidget(alarmList_);
    addDockWidget(Qt::BottomDockWidgetArea, alarmDock_);
    connect(alarmList_, &AlarmList::acknowledgeRequested, controller_.get(), &PanelController::acknowledge);
    connect(alarmList_, &AlarmList::acknowledgeAllRequested, controller_.get(), &PanelController::acknowledgeAll);
    connect(alarmList_, &AlarmList::shelveRequested, controller_.get(), &PanelController::shelve);
    connect(alarmList_, &AlarmList::unshelveRequested, controller_.get(), &PanelController::unshelve);

    // The units a source reports (a Sparkplug node's BIRTH) stand where the settings give none.
    for (int i = 0; i < n; ++i)
        connect(controller_->source(i), &Source::reading, this,
                [this, i](const Reading& r) { cells_[std::size_t(i)].setSourceUnits(r.units); });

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
    muteLabel_ = new QLabel;
    statusBar()->addPermanentWidget(muteLabel_);
    if (std::any_of(histories_.begin(), histories_.end(), [](HistoryCell* h) { return h->recorder(); })) {
        recordLabel_ = new QLabel;
        recordLabel_->hide();
        statusBar()->addPermanentWidget(recordLabel_);
    }
    if (!options.journal.isEmpty()) {
        journal_ = std::make_unique<Journal>(options.journal);
        journalLabel_ = new QLabel;
        journalLabel_->hide();
        statusBar()->addPermanentWidget(journalLabel_);
        journalRetry_ = new QTimer(this);
        connect(journalRetry_, &QTimer::timeout, this, [this] { writeJournal({}); });
    }

    QMenu* view = menuBar()->addMenu(tr("&View"));
    muteAction_ = view->addAction(tr("&Mute tones"));
    muteAction_->setCheckable(true);
    muteAction_->setShortcut(QKeySequence(Qt::Key_M));
    if (std::any_of(histories_.begin(), histories_.end(), [](HistoryCell* h) { return h->history(); })) {
        QAction* reset = view->addAction(tr("&Reset peaks"));
        reset->setShortcut(QKeySequence(Qt::Key_R));
        connect(reset, &QAction::triggered, this, [this] {
            for (int i = 0; i < int(histories_.size()); ++i) resetPeaks(i);
        });
    }
    connect(muteAction_, &QAction::toggled, this, &ViewWindow::setMuted);
    view->addSeparator();
    view->addAction(alarmDock_->toggleViewAction());
    view->addSeparator();
    QAction* quit = view->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QMenu* alarms = menuBar()->addMenu(tr("&Alarms"));
    acknowledgeAll_ = alarms->addAction(tr("&Acknowledge all"));
    acknowledgeAll_->setShortcut(QKeySequence(Qt::Key_A));
    acknowledgeAll_->setToolTip(tr("Acknowledge every alarm in the window (A)"));
    connect(acknowledgeAll_, &QAction::triggered, controller_.get(), &PanelController::acknowledgeAll);
    QToolBar* tools = addToolBar(tr("Alarms"));
    tools->setObjectName(QStringLiteral("alarm tools"));
    tools->setMovable(false);
    tools->addAction(acknowledgeAll_);

    connect(controller_.get(), &PanelController::statusChanged, this, &ViewWindow::refreshStatus);
    // The rate and "no data since" move on without any event from the sources.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] {
        for (int i = 0; i < int(statusLabels_.size()); ++i) {
            refreshStatus(i);
            refreshHistory(i);  // ages grow, old rows leave the window
        }
        trend_->update();
        if (alarmDock_->isVisible()) refreshAlarmList();  // the values move on
    });
    tick->start(1000);
    for (int i = 0; i < n; ++i) refreshStatus(i);
    setMuted(options.mute);
    // A journal that cannot be opened is said at once, not at the first
    // alarm: as soon as the program listens.
    if (journal_) QTimer::singleShot(0, this, [this] { writeJournal({}); });
}

ViewWindow::~ViewWindow() {
    // The sources stop before the pictures they feed go.
    controller_.reset();
}

// Every indicator paints at its current size whenever it paints: nothing
// to wait for.
bool ViewWindow::settled() const { return true; }

QImage ViewWindow::picture(int indicator) const {
    return cells_[std::size_t(indicator)].widget()->grab().toImage();
}

QImage ViewWindow::picture(int indicator, QSize size, int bar) const {
    const auto* w = qobject_cast<const TolvarWidget*>(cells_[std::size_t(indicator)].widget());
    return w ? w->render(size, bar) : QImage();
}

std::optional<int> ViewWindow::barAt(int indicator, QPoint pos, QSize size) const {
    const auto* w = qobject_cast<const TolvarWidget*>(cells_[std::size_t(indicator)].widget());
    return w ? w->barAt(pos, size) : std::nullopt;
}

void ViewWindow::setMuted(bool muted) {
    if (muteAction_->isChecked() != muted) muteAction_->setChecked(muted);  // comes back here once
    auto& saved = savedToneOutput();
    if (muted && !saved) {
        saved = GetToneOutput();
        SetToneOutput(std::make_shared<TSilentToneOutput>());
    } else if (!muted && saved) {
        SetToneOutput(std::exchange(saved, nullptr));
    }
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

void ViewWindow::refreshStatus(int i) {
    QLabel* label = statusLabels_[std::size_t(i)];
    const QString text = controller_->statusLine(i);
    if (label->text() != text) label->setText(text);
}

void ViewWindow::refreshAlarmList() { alarmList_->show(alarmRows()); }

std::vector<AlarmRow> ViewWindow::alarmRows() const {
    return view::alarmRows(controller_->alarms(), [this](int i) { return titles_.value(i); }, wallOf);
}

QStringList ViewWindow::alarmColumns() const {
    QStringList columns;
    for (int k = 0; k < alarmList_->table()->columnCount(); ++k) columns << alarmList_->table()->horizontalHeaderItem(k)->text();
    return columns;
}

void ViewWindow::onAlarmEvents(const std::vector<AlarmEvent>& events) {
    if (journal_) {
        std::vector<QByteArray> lines;
        lines.reserve(events.size());
        for (const AlarmEvent& e : events) lines.push_back(journalLine(e, wallOf(e.at)));
        writeJournal(std::move(lines));
    }
    refreshAlarmList();
}

void ViewWindow::writeJournal(std::vector<QByteArray> lines) {
    const bool wasWriting = journal_->error().isEmpty();
    bool ok = journal_->open();
    for (QByteArray& line : lines) ok = journal_->append(std::move(line)) && ok;
    if (lines.empty() && ok) ok = journal_->retry();
    if (ok == wasWriting) return;
    if (ok) {
        journalRetry_->stop();
        journalLabel_->hide();
        emit journalNotice(QStringLiteral("journal: '%1' is written again").arg(journal_->path()));
        return;
    }
    journalRetry_->start(kJournalRetryMs);
    journalLabel_->setText(tr("Journal: cannot write (%1), retrying").arg(journal_->error()));
    journalLabel_->setToolTip(journal_->path());
    journalLabel_->show();
    emit journalNotice(QStringLiteral("journal: cannot write '%1': %2; the events are held and tried again every second")
                         .arg(journal_->path(), journal_->error()));
}

QString ViewWindow::journalTrouble() const {
    return journalLabel_ && !journalLabel_->isHidden() ? journalLabel_->text() : QString();
}

void ViewWindow::connectHistories() {
    for (int i = 0; i < int(histories_.size()); ++i) {
        if (histories_[std::size_t(i)]->history()) {
            connect(cells_[std::size_t(i)].indicator(), &TolvarWidget::barContextMenu, this,
                    [this, i](int, QMenu* menu) { menu->addAction(tr("Reset peaks"), this, [this, i] { resetPeaks(i); }); });
            connect(cells_[std::size_t(i)].indicator(), &TolvarWidget::barSelected, this,
                    [this, i](int channel) {
                        histories_[std::size_t(i)]->setClicked(channel);
                        refreshHistory(i);  // its note, at once
                        toggleTrend(i, channel);
                    });
        }
        // A source that paces itself on the picture (a replay at speed 0)
        // hears when its latest reading is drawn.
        Source* source = controller_->source(i);
        connect(controller_.get(), &PanelController::redrawn, source, [source, i](int drawn, qint64 update) {
            if (drawn == i && update > 0) source->shown();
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
}

void ViewWindow::toggleTrend(int i, int channel) {
    if (trend_->indicator == i && trend_->channel() == channel) {
        showTrend(std::nullopt);
        return;
    }
    const IndicatorSettings& s = settings_[std::size_t(i)];
    TrendStrip::Channel c;
    c.history = histories_[std::size_t(i)]->history();
    c.channel = channel;
    c.title = QStringLiteral("%1: %2").arg(s.title.isEmpty() ? s.group.value_or(s.source) : s.title).arg(histories_[std::size_t(i)]->channelName(channel));
    c.fullScale = s.fullScale;
    c.lower = s.lower;
    c.upper = s.upper;
    if (const auto own = s.channelLimits.find(channel); own != s.channelLimits.end()) {
        if (own->second.first) c.lower = own->second.first;
        if (own->second.second) c.upper = own->second.second;
    }
    if (s.mode.value_or(Mode::Off) == Mode::Off) c.lower = c.upper = std::nullopt;  // no limits in force
    trend_->indicator = i;
    showTrend(c);
}

void ViewWindow::showTrend(const std::optional<TrendStrip::Channel>& channel) {
    trend_->show(channel);
    trendDock_->setVisible(channel.has_value());
}

void ViewWindow::refreshHistory(int i) {
    HistoryCell* h = histories_[std::size_t(i)];
    if (h->history()) cells_[std::size_t(i)].setExtras(h->extras(nowMs()));
}

void ViewWindow::setViewerSelections(int i, std::set<int> bars) {
    HistoryCell* h = histories_[std::size_t(i)];
    if (h->viewed() == bars) return;
    h->setViewed(std::move(bars));
    refreshHistory(i);
}

void ViewWindow::resetPeaks(int i) {
    histories_[std::size_t(i)]->reset();
    refreshHistory(i);
}

void ViewWindow::refreshRecording() {
    QStringList failing;
    for (HistoryCell* h : histories_)
        if (h->recorder() && !h->recorder()->problem().isEmpty()) failing << h->recorder()->problem();
    recordLabel_->setVisible(!failing.isEmpty());
    if (failing.isEmpty()) return;
    recordLabel_->setText(tr("Recording: %1 (retrying)").arg(failing.front()));
    recordLabel_->setToolTip(failing.join(QLatin1Char('\n')));
}

void ViewWindow::addBarActions(int indicator, int channel, QMenu* menu) {
    const AlarmRecord* rec = controller_->alarms().record(indicator, channel);
    const QString name = rec && !rec->name.isEmpty() ? rec->name : QString::number(channel);
    menu->addSeparator();
    QAction* ack = menu->addAction(tr("Acknowledge %1").arg(name), this,
                                   [this, indicator, channel] { controller_->acknowledge(indicator, channel); });
    ack->setEnabled(rec && (rec->state == AlarmState::Unacknowledged || rec->state == AlarmState::Latched));
    if (rec && rec->shelvedUntil >= 0) {
        menu->addAction(tr("Unshelve %1").arg(name), this,
                        [this, indicator, channel] { controller_->unshelve(indicator, channel); });
        return;
    }
    QMenu* shelf = menu->addMenu(tr("Shelve %1").arg(name));
    for (const ShelfChoice& choice : kShelfChoices)
        shelf->addAction(tr("For %1").arg(QString::fromLatin1(choice.text)), this, [this, indicator, channel, choice] {
            controller_->shelve(indicator, channel, qint64(choice.minutes) * 60000);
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
