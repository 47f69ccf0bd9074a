#include "PanelModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "BarShow.h"
#include "PanelFile.h"

namespace tolvar::view {
namespace {

// Held journal lines are tried again this often.
constexpr int kJournalRetryMs = 1000;
// Half a blink of the priority shapes: on and off once a second.
constexpr int kBlinkHalfMs = 500;
// The alarm list's values, names and ages move on this often.
constexpr int kAlarmRowsRefreshMs = 1000;

// The bars' order the source gives for its n channels (see Reading::order);
// empty where it gives none, or none that orders every channel once.
std::vector<int> sourceOrder(const Reading& r, std::size_t n) {
    if (std::size_t(r.order.size()) != n) return {};
    std::vector<bool> seen(n, false);
    for (const int c : r.order) {
        if (c < 0 || std::size_t(c) >= n || seen[std::size_t(c)]) return {};
        seen[std::size_t(c)] = true;
    }
    return {r.order.begin(), r.order.end()};
}

QDateTime wallOf(qint64 ms) { return QDateTime::currentDateTimeUtc().addMSecs(ms - nowMs()); }

// A channel's cell in the overview: its class in the picture, and what its
// alarms say (shelved, unacknowledged).
OverviewCell cellOf(ValueClass c, const AlarmRecord* rec) {
    OverviewCell cell;
    switch (c) {
        case ValueClass::Warning: cell.state = ChannelState::Warning; break;
        case ValueClass::Alarm: cell.state = ChannelState::Alarm; break;
        case ValueClass::NoData: cell.state = ChannelState::NoData; break;
        default: cell.state = ChannelState::Normal; break;
    }
    if (rec) {
        if (rec->shelvedUntil >= 0) cell.state = ChannelState::Shelved;
        cell.unacknowledged = rec->state == AlarmState::Unacknowledged || rec->state == AlarmState::ReturnedUnacknowledged;
    }
    return cell;
}

}  // namespace

QString alarmUser() {
    for (const char* name : {"USER", "LOGNAME"})
        if (const QString user = qEnvironmentVariable(name); !user.isEmpty()) return user;
    return QStringLiteral("uid %1").arg(::getuid());
}

Counts countsOf(const Frame& f, Mode mode, const ValueLimits& limits, const std::vector<std::optional<ValueLimits>>& own,
                LimitRule rule) {
    AlarmSettings s;
    s.mode = mode;
    s.limitRule = rule;
    s.limits = limits;
    for (std::size_t k = 0; k < own.size(); ++k)
        if (own[k]) s.channelLimits[int(k)] = *own[k];
    return countsOf(f, s);
}

ValueClass classOf(const Frame& f, const AlarmSettings& s, qsizetype k) {
    const auto own = s.channelLimits.find(int(k));
    const auto ownAlarms = s.channelAlarmLimits.find(int(k));
    return classifyValue(s.mode, own != s.channelLimits.end() ? own->second : s.limits,
                         ownAlarms != s.channelAlarmLimits.end() ? ownAlarms->second : s.alarmLimits, f.values[k],
                         f.qualities.value(k, Quality::NoData), ZeroRule::Judged, s.limitRule);
}

Counts countsOf(const std::vector<ValueClass>& classes) {
    Counts c;
    for (const ValueClass k : classes) {
        switch (k) {
            case ValueClass::Normal: ++c.normal; break;
            case ValueClass::Warning: ++c.warning; break;
            case ValueClass::Alarm: ++c.alarm; break;
            case ValueClass::NoData: ++c.noData; break;
            case ValueClass::Uncounted: break;
        }
    }
    return c;
}

Counts countsOf(const Frame& f, const AlarmSettings& s) {
    std::vector<ValueClass> classes(std::size_t(f.values.size()));
    for (qsizetype k = 0; k < f.values.size(); ++k) classes[std::size_t(k)] = classOf(f, s, k);
    return countsOf(classes);
}

IndicatorModel::IndicatorModel(const IndicatorSettings& settings, std::unique_ptr<Source> source, double maxFps)
    : settings_(settings), source_(std::move(source)), pacer(maxFps) {
    history_ = std::make_unique<HistoryCell>(settings.history, settings.title.isEmpty() ? QStringLiteral("view") : settings.title,
                                             maxFps, settings.fullScale);
    status.name = source_->name();
    for (QTimer* t : {&redrawTimer, &staleTimer, &flushTimer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
}

IndicatorModel::~IndicatorModel() = default;

QString IndicatorModel::title() const {
    return !settings_.title.isEmpty() ? settings_.title : settings_.group.value_or(settings_.source);
}

QString IndicatorModel::channelName(int channel) const { return history_->channelName(channel); }

void IndicatorModel::takeNames(const Reading& r) {
    const QStringList& configured = settings_.names;
    const qsizetype n = r.values.size();
    // Rebuilt only when they can have changed: a reading of another length,
    // or names of the source's own that differ.
    if (names.size() == n && (r.names.isEmpty() || r.names == latest.names)) return;
    names.resize(n);
    for (qsizetype c = 0; c < n; ++c) {
        if (c < configured.size() && !configured[c].isEmpty()) names[c] = configured[c];
        else if (c < r.names.size() && !r.names[c].isEmpty()) names[c] = r.names[c];
        else names[c] = QString::number(c);
    }
}

PanelModel::PanelModel(const ViewOptions& options, std::vector<std::unique_ptr<Source>> sources, QObject* parent)
    : QObject(parent), title_(options.title), maxFps_(options.maxFps),
      staleMs_(std::max<qint64>(1, std::llround(options.staleSeconds * 1000))),
      alarmRows_(
          // An indicator by its name, as its caption and the panel name it; one
          // named by neither is told by its place, never by its source's whole URL.
          [this](int i) {
              if (i < 0 || i >= size()) return QString();
              const IndicatorSettings& s = indicator(i).settings();
              // The command line's one source is its own group unless one is given.
              return !s.title.isEmpty() || (s.group && *s.group != s.source)
                         ? indicator(i).title()
                         : QCoreApplication::translate("tolvar::view::AlarmList", "Indicator %1").arg(i + 1);
          },
          wallOf) {
    book_ = std::make_unique<AlarmBook>(std::vector<AlarmSettings>{});
    connect(&blinkTimer_, &QTimer::timeout, this, &PanelModel::blinkTick);
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const IndicatorSettings settings = n < options.indicators.size() ? options.indicators[n] : IndicatorSettings{};
        if (settings.splitLevel <= 0) {
            attach(settings, std::move(sources[n]));
            continue;
        }
        // The section's source feeds the section's own indicator and those made from it.
        auto split = std::make_unique<SplitSection>();
        split->source = std::move(sources[n]);
        split->settings = settings;
        auto own = std::make_unique<PartSource>(split->source->name());
        split->indicators.push_back(size());
        split->channels.emplace_back();
        attach(settings, std::move(own));
        Source* src = split->source.get();
        const std::size_t k = splits_.size();
        connect(src, &Source::reading, this, [this, k](const Reading& r) { route(k, r); });
        connect(src, &Source::stateChanged, this, [this, k](SourceState state, const QString& why) {
            for (const int i : splits_[k]->indicators) partSource(i)->passState(state, why);
        });
        // Said once, by the section's own indicator.
        connect(src, &Source::problem, this, [this, k](const QString& m) {
            partSource(splits_[k]->indicators.front())->passProblem(m);
        });
        connect(src, &Source::problems, this, [this, k](int count, const QString& m) {
            partSource(splits_[k]->indicators.front())->passProblems(count, m);
        });
        splits_.push_back(std::move(split));
    }
    alarmTimer_.setSingleShot(true);
    alarmTimer_.setTimerType(Qt::PreciseTimer);
    connect(&alarmTimer_, &QTimer::timeout, this, [this] {
        book_->tick(nowMs());
        alarmsDone(true);  // a timer a moment early finds nothing due yet: set again
    });
    connect(&alarmRowsTimer_, &QTimer::timeout, this, [this] {
        if (auto changes = alarmRows_.refresh(*book_, nowMs()); !changes.empty()) emit alarmRowsChanged(changes);
    });
    alarmRowsTimer_.start(kAlarmRowsRefreshMs);
    if (!options.journal.isEmpty()) {
        journal_ = std::make_unique<Journal>(options.journal, JournalRotation{options.journalMaxBytes, options.journalKeep});
        // Held lines are tried again, and a file moved or removed is noticed,
        // each second, whether or not events come.
        connect(&journalRetry_, &QTimer::timeout, this, [this] { writeJournal({}); });
        journalRetry_.start(kJournalRetryMs);
        // A journal that cannot be opened is said at once, not at the first
        // alarm: as soon as the program listens. Its first line marks the start.
        QTimer::singleShot(0, this, [this] { writeJournal({startedLine(QDateTime::currentDateTimeUtc())}); });
    }
}

int PanelModel::attach(const IndicatorSettings& settings, std::unique_ptr<Source> source) {
    const int i = size();
    auto ind = std::make_unique<IndicatorModel>(settings, std::move(source), maxFps_);
    book_->addIndicator(alarmSettingsOf(settings));
    connect(&ind->redrawTimer, &QTimer::timeout, this, [this, i] { redraw(i); });
    connect(&ind->staleTimer, &QTimer::timeout, this, [this, i] { checkStale(i); });
    connect(&ind->flushTimer, &QTimer::timeout, this, [this, i] { say(i, slot(i).limiter.flush(nowMs())); });
    Source* src = ind->source();
    connect(src, &Source::reading, this, [this, i](const Reading& r) { onReading(i, r); });
    connect(src, &Source::stateChanged, this, [this, i](SourceState s, const QString& why) { onState(i, s, why); });
    connect(src, &Source::problem, this, [this, i](const QString& m) { onProblem(i, m); });
    connect(src, &Source::problems, this, [this, i](int count, const QString& m) { onProblem(i, m, count); });
    // Said at once on standard error and in the status bar; the view goes on.
    if (Recorder* recorder = ind->history().recorder()) {
        const QString who = src->name();
        connect(recorder, &Recorder::failed, this, [this, who](const QString& why) {
            emit problemLine(who + QStringLiteral(": recording: ") + why);
            emit recordingChanged();
        });
        connect(recorder, &Recorder::recovered, this, [this, who](const QString& what) {
            emit problemLine(who + QStringLiteral(": ") + what);
            emit recordingChanged();
        });
    }
    indicators_.push_back(std::move(ind));
    blinking_.resize(indicators_.size());
    // The blink of the priority shapes, for the indicators that have them.
    if ((settings.theme == Theme::Isa101 || settings.stateMarks) && !blinkTimer_.isActive()) blinkTimer_.start(kBlinkHalfMs);
    return i;
}

PartSource* PanelModel::partSource(int i) const { return static_cast<PartSource*>(indicator(i).source()); }

void PanelModel::route(std::size_t k, const Reading& r) {
    SplitSection& split = *splits_[k];
    if (r.names != split.names) findRoutes(split, r.names);
    // Each channel's bar among the source's, for the order of each part's.
    std::vector<int> barOf;
    if (!r.order.isEmpty()) {
        barOf.assign(std::size_t(r.values.size()), 0);
        for (qsizetype b = 0; b < r.order.size(); ++b)
            if (r.order[b] >= 0 && r.order[b] < r.values.size()) barOf[std::size_t(r.order[b])] = int(b);
    }
    for (std::size_t p = 0; p < split.indicators.size(); ++p)
        if (!split.channels[p].empty()) partSource(split.indicators[p])->pass(partOf(r, split.channels[p], barOf));
}

void PanelModel::findRoutes(SplitSection& split, const QStringList& names) {
    split.names = names;
    for (auto& channels : split.channels) channels.clear();
    for (qsizetype c = 0; c < names.size(); ++c) {
        const std::size_t p = partFor(split, splitKeyOf(split.settings, names[c]));
        split.channels[p].push_back(int(c));
    }
}

std::size_t PanelModel::partFor(SplitSection& split, const QString& key) {
    if (key.isEmpty()) return 0;
    if (const auto it = split.partOf.constFind(key); it != split.partOf.constEnd()) return *it;
    if (size() >= kMaxPanelSections) {
        if (!std::exchange(split.fullSaid, true))
            emit problemLine(QStringLiteral("[%1]: split: the panel holds %2 indicators, as many as it may; the "
                                            "channels of '%3' and of every value after it are shown on [%1]")
                                 .arg(split.settings.title)
                                 .arg(kMaxPanelSections)
                                 .arg(key));
        return 0;
    }
    IndicatorSettings part = split.settings;
    part.title = key;
    part.group = key;
    part.splitLevel = 0;
    const int i = attach(part, std::make_unique<PartSource>(QStringLiteral("%1 [%2]").arg(split.source->name(), key)));
    split.indicators.push_back(i);
    split.channels.emplace_back();
    const std::size_t p = split.indicators.size() - 1;
    split.partOf.insert(key, p);
    // The views have it before anything of it is said: then what its source has said so far.
    emit indicatorAdded(i);
    partSource(i)->passState(split.source->state(), split.source->why());
    const qint64 now = nowMs();
    backfill(i, now - part.history.windowMs, now, false);
    return p;
}

// The sources go first, so that nothing they say on the way out reaches a
// half-destroyed model.
PanelModel::~PanelModel() {
    for (auto& split : splits_) {
        split->source->disconnect(this);
        split->source.reset();
    }
    for (auto& s : indicators_) {
        s->source_->disconnect(this);
        s->source_.reset();
    }
    // The end, with the alarms that stand; and what the journal still holds
    // gets one last try, and is said if it is lost.
    if (journal_) journal_->append(stoppedLine(*book_, QDateTime::currentDateTimeUtc()));
    if (journal_ && journal_->unrecorded() > 0 && !journal_->retry())
        emit problemLine(QStringLiteral("journal: %1 events could not be written to '%2' and are lost: %3")
                             .arg(journal_->unrecorded())
                             .arg(journal_->path(), journal_->error()));
}

void PanelModel::start() {
    for (auto& split : splits_) split->source->start();
    for (auto& s : indicators_) s->source_->start();
    for (int i = 0; i < size(); ++i) {
        const qint64 now = nowMs();
        backfill(i, now - indicator(i).settings().history.windowMs, now, false);
    }
}

void PanelModel::backfill(int i, qint64 from, qint64 to, bool gap) {
    IndicatorModel& s = slot(i);
    const HistoryOptions& h = s.settings().history;
    if (!h.enabled() || h.backfillUrl.isEmpty() || !s.history().history() || to <= from) return;
    if (!backfill_) backfill_ = std::make_unique<Backfill>();
    // Half the window's rows at most: the live ones keep room for theirs.
    const int rows = int(std::min<std::size_t>(1000, s.history().history()->capacity() / 2));
    backfill_->fetch(h, from, to, s.settings().names, rows, [this, i, from, to, gap](std::optional<BackfillRows> rows, const QString& why) {
        IndicatorModel& s = slot(i);
        if (!rows) {
            // Once for the start, and once for all the gaps after.
            if (!gap || !std::exchange(s.backfillSaid, true))
                emit problemLine(s.status.name + QStringLiteral(": back-fill: ") + why +
                                 (gap ? QStringLiteral("; gaps in the history stay open") : QStringLiteral("; the history starts empty")));
            return;
        }
        if (rows->unmatched > 0 && !gap)
            emit problemLine(s.status.name + QStringLiteral(": back-fill: %1 of %2 series name no channel by their label '%3'; left out")
                                                 .arg(rows->unmatched)
                                                 .arg(rows->series)
                                                 .arg(s.settings().history.backfillLabel));
        if (gap)
            s.history().fillGap(rows->times, rows->rows, from, to);
        else
            s.history().backfill(rows->times, rows->rows);
        emit extrasChanged(i);
        redrawSoon(i);
    });
}

// A source that gives nothing opens a gap in the history; when it gives
// again, the store is asked for what it holds of the gap.
void PanelModel::sourceLostNow(int i, bool lost, qint64 now) {
    IndicatorModel& s = slot(i);
    book_->setSourceLost(i, lost, s.status.name, now);
    if (lost && s.lostSince < 0) s.lostSince = now;
    if (!lost && s.lostSince >= 0) backfill(i, std::exchange(s.lostSince, -1), now, true);
}

QString PanelModel::statusLine(int i) const {
    const IndicatorModel& s = indicator(i);
    QString line = statusText(s.status, nowMs(), staleMs_);
    // No channel hidden without a word: counted and judged all the same,
    // and a wider picture shows them.
    const qsizetype n = s.latest.values.size();
    if (s.barsShown < 0 || n <= s.barsShown) return line;
    // Sorted worst first, those past the edge are the least abnormal, not a range of channels.
    if (s.settings_.sort == BarSort::WorstFirst)
        return line + QStringLiteral("; %1 of %2 channels past the picture's right edge, the least abnormal ones "
                                     "(worst first): widen it to see them")
                          .arg(n - s.barsShown)
                          .arg(n);
    return line + QStringLiteral("; channels %1 to %2 (%3 of %4) past the picture's right edge: widen it to see them")
                      .arg(s.barsShown)
                      .arg(n - 1)
                      .arg(n - s.barsShown)
                      .arg(n);
}

void PanelModel::setBarsShown(int i, int bars) {
    IndicatorModel& s = slot(i);
    if (s.barsShown == bars) return;
    s.barsShown = bars;
    emit statusChanged(i);
}

void PanelModel::setMode(int i, Mode mode) {
    const IndicatorSettings& s = indicator(i).settings();
    const LimitRule rule = s.signedLimits ? LimitRule::Signed : LimitRule::Magnitudes;
    book_->setMode(i, reconcileControl(mode, s.fullScale, s.lower.value_or(0), s.upper.value_or(0), rule).mode,
                   alarmUser(), nowMs());
    alarmsDone();
    redrawSoon(i);
}

void PanelModel::onReading(int i, const Reading& r) {
    IndicatorModel& s = slot(i);
    s.takeNames(r);
    if (r.range && !s.settings_.fullScaleSet) takeRange(i, *r.range);
    s.latest = r;
    s.updates += std::max<qint64>(1, r.groups);
    s.fresh = true;
    const qint64 now = nowMs();
    // Judged now, drawn or not: what the alarms and the history's band see
    // is every reading and the spread of those it stands for.
    QVector<Quality> qualities(r.values.size());
    for (qsizetype c = 0; c < r.values.size(); ++c) {
        // A channel this reading carries at its old value, gone stale, is no
        // measurement now: judged again, it could raise after its on-delay.
        const bool stale = isStale(r.stamps.value(c, -1), now, staleMs_);
        qualities[c] = stale || std::isnan(r.values[c]) ? Quality::NoData : qualityOf(r, c);
        if (qualities[c] != Quality::NoData) s.sinceRow.add(c, r.values[c]);
        if (const Spread* spread = spreadOf(r.spreads, c)) {
            s.sinceRow.add(c, spread->least);
            s.sinceRow.add(c, spread->greatest);
        }
    }
    book_->update(i, r.values, qualities, s.names, now, r.spreads);
    alarmsDone();
    // The status gives the time the values are from: a file's last line
    // read at the start is as old as the file.
    qint64 newest = -1;
    for (qint64 stamp : r.stamps)
        if (stamp != -1 && (newest == -1 || stamp > newest)) newest = stamp;
    const qint64 at = newest == -1 ? now : std::min(newest, now);
    // Kept in UTC: the local time is worked out when the status line is
    // written, not for every reading (it reads the time zone each time).
    s.status.updated(at, QDateTime::currentDateTimeUtc().addMSecs(at - now));
    schedule(i);
}

void PanelModel::takeRange(int i, std::pair<double, double> range) {
    IndicatorModel& s = slot(i);
    // The end farther from zero, with its sign: the picture's top.
    const double top = std::fabs(range.second) >= std::fabs(range.first) ? range.second : range.first;
    if (top == 0 || (s.scaleFromSource && top == s.settings_.fullScale)) return;
    s.settings_.fullScale = top;
    s.scaleFromSource = true;
    // The limits are held to the new scale by the alarms as by the picture.
    book_->reconfigure(i, alarmSettingsOf(s.settings_), nowMs());
    alarmsDone();
    emit problemLine(QStringLiteral("%1: full scale %2 from the source's range %3 to %4 (--full-scale sets another)")
                         .arg(s.status.name)
                         .arg(top)
                         .arg(range.first)
                         .arg(range.second));
}

void PanelModel::schedule(int i) {
    IndicatorModel& s = slot(i);
    // A timer already set keeps its time: the update waiting there is simply
    // replaced by this newer one.
    if (frozen_ || delivering_ || s.redrawTimer.isActive()) return;
    s.redrawTimer.start(int(s.pacer.delayAt(nowMs())));
}

void PanelModel::redraw(int i) {
    IndicatorModel& s = slot(i);
    if (frozen_) return;
    // Paced from when the timer came, not from after the fetch below.
    const qint64 began = nowMs();
    // The newest of what the source has, not only what it last handed over
    // at its own pace; what comes now is drawn now, not scheduled again.
    delivering_ = true;
    s.source_->deliverPending();
    delivering_ = false;
    const qint64 now = nowMs();
    const Shown shown = showAt(s.latest, now, staleMs_);
    if (!s.fresh && s.drawn && shown.stale == s.staleShown && !s.marksChanged) return;
    IndicatorFrame out;
    out.update = s.fresh ? s.updates : 0;
    s.fresh = false;
    s.drawn = true;
    s.marksChanged = false;
    s.staleShown = shown.stale;
    s.pacer.redrawn(began);
    Frame& frame = out.frame;
    // The names as the reading's were worked out (the user's, the source's, the index), shared.
    frame = frameOf(s.latest, shown, s.status.state, s.status.why, s.names);
    const auto n = std::size_t(frame.values.size());
    s.lastGood.resize(frame.values.size(), -1);
    frame.shelved.resize(frame.values.size());
    for (qsizetype c = 0; c < frame.values.size(); ++c) {
        if (frame.measured(c)) s.lastGood[c] = s.latest.stamps.value(c, now);
        const AlarmRecord* rec = book_->record(i, int(c));
        frame.shelved[c] = rec && rec->shelvedUntil >= 0;
    }
    frame.lastGood = s.lastGood;
    out.limits.assign(n, std::nullopt);
    for (const auto& [channel, l] : book_->settings(i).channelLimits)
        if (std::size_t(channel) < n) out.limits[std::size_t(channel)] = l;
    out.alarmLimits.assign(n, std::nullopt);
    for (const auto& [channel, l] : book_->settings(i).channelAlarmLimits)
        if (std::size_t(channel) < n) out.alarmLimits[std::size_t(channel)] = l;
    // A recording keeps the settings it is shown with, for its replay.
    const QByteArray recorded = s.history().recorder()
        ? Recorder::settingsOf(s.settings_, modeInForce(i), s.settings_.units.value_or(s.latest.units))
        : QByteArray();
    s.history().shown(frame, s.sinceRow.take(), recorded);
    s.alarmExtras = frameExtras(frame, now);
    out.extras = joinExtras(s.alarmExtras, s.history().extras(now));
    out.sourceUnits = s.latest.units;
    out.fullScale = s.scaleFromSource ? std::optional<double>(s.settings_.fullScale) : std::nullopt;
    // Each channel's class, once: for the order, the counts and the overview.
    s.classes.resize(n);
    for (std::size_t c = 0; c < n; ++c) s.classes[c] = classOf(frame, book_->settings(i), qsizetype(c));
    if (s.settings_.sort == BarSort::WorstFirst) out.order = worstFirst(i, now);
    else out.order = sourceOrder(s.latest, n);
    emit frameReady(i, out);

    // The channels gone stale since the last reading keep their alarms as
    // they are, now without a measurement.
    // (The source first: one that gives nothing at all is one fault, not a
    // lost channel for each of its bars.)
    sourceLostNow(i, sourceLost(i, frame), now);
    book_->update(i, frame.values, frame.qualities, frame.names, now);
    const AlarmSettings& control = book_->settings(i);
    Counts counts = countsOf(s.classes);
    refreshOverview(i);
    counts.unacknowledged = book_->unacknowledged(i);
    const auto hasFour = [](const AlarmLimits& l) { return l.lolo || l.lo || l.hi || l.hihi; };
    counts.fourLimits = hasFour(control.alarmLimits) ||
                        std::any_of(control.channelAlarmLimits.begin(), control.channelAlarmLimits.end(),
                                    [&](const auto& own) { return hasFour(own.second); });
    for (int c = 0; counts.fourLimits && c < book_->channels(i); ++c)
        for (const auto& [condition, into] : {std::pair{Condition::LoLo, &counts.lolo}, std::pair{Condition::Lo, &counts.lo},
                                              std::pair{Condition::Hi, &counts.hi}, std::pair{Condition::HiHi, &counts.hihi}}) {
            const AlarmState state = book_->record(i, c, condition)->state;
            *into += state == AlarmState::Unacknowledged || state == AlarmState::Acknowledged;
        }
    counts.tone = book_->anySounding() && horn_ && horn_(i);
    s.counts = counts;
    ++s.redrawCount;
    alarmsDone();
    armStaleTimer(i);
    emit redrawn(i, out.update, counts);
    emit statusChanged(i);
    // A source that paces itself on the pictures (a replay at speed 0) hears
    // that its latest reading is drawn.
    if (out.update > 0) s.source()->shown();
}

void PanelModel::armStaleTimer(int i) {
    IndicatorModel& s = slot(i);
    const qint64 now = nowMs();
    const qint64 at = nextStaleAt(s.latest, now, staleMs_);
    if (at < 0)
        s.staleTimer.stop();
    else
        s.staleTimer.start(int(std::max<qint64>(0, at - now)));
}

bool PanelModel::gaveUpUndrawn(int i) const {
    const IndicatorModel& s = indicator(i);
    return !s.drawn && (s.status.state == SourceState::Ended || s.status.state == SourceState::Failed);
}

void PanelModel::checkStale(int i) {
    IndicatorModel& s = slot(i);
    const Shown shown = showAt(s.latest, nowMs(), staleMs_);
    if (shown.stale != s.staleShown || gaveUpUndrawn(i))
        schedule(i);
    else
        armStaleTimer(i);
    emit statusChanged(i);
}

void PanelModel::onState(int i, SourceState state, const QString& why) {
    IndicatorModel& s = slot(i);
    s.status.state = state;
    s.status.why = why;
    if (state == SourceState::Ended) {
        // The end is no problem: the problems held back go out first, and
        // then the end, at once and uncounted.
        say(i, s.limiter.flushNow(nowMs()));
        emit problemLine(s.status.name + QStringLiteral(": ") +
                         (why.isEmpty() ? QStringLiteral("ended") : QStringLiteral("ended: ") + why));
    }
    // A failed source is a fault at once, not at the next redraw.
    if (state == SourceState::Failed) {
        sourceLostNow(i, true, nowMs());
        alarmsDone();
    }
    // A source that ended or failed before its first good line: once --stale
    // has passed, its empty picture is drawn, as stale as any other.
    if (gaveUpUndrawn(i) && !s.staleTimer.isActive()) s.staleTimer.start(int(staleMs_));
    emit statusChanged(i);
}

void PanelModel::onProblem(int i, const QString& message, int count) {
    IndicatorModel& s = slot(i);
    const qint64 now = nowMs();
    s.status.problem = message;
    s.status.problemAt = now;
    say(i, s.limiter.offer(message, now, count));
    emit statusChanged(i);
}

void PanelModel::say(int i, const std::optional<QString>& line) {
    IndicatorModel& s = slot(i);
    if (line) emit problemLine(s.status.name + QStringLiteral(": ") + *line);
    const qint64 at = s.limiter.flushAt();
    if (at >= 0 && !s.flushTimer.isActive()) s.flushTimer.start(int(std::max<qint64>(0, at - nowMs())));
}

bool PanelModel::sourceLost(int i, const Frame& f) const {
    const IndicatorModel& s = indicator(i);
    if (s.status.state == SourceState::Failed) return true;
    if (f.values.isEmpty()) return s.status.state == SourceState::Ended;
    for (bool stale : s.staleShown)
        if (!stale) return false;
    return true;
}

void PanelModel::alarmsDone(bool rearm) {
    auto events = book_->takeEvents();
    if (!events.empty()) {
        if (journal_) {
            std::vector<QByteArray> lines;
            lines.reserve(events.size());
            for (const AlarmEvent& e : events)
                lines.push_back(journalLine(e, wallOf(e.at), e.indicator >= 0 && e.indicator < size()
                                                                 ? indicator(e.indicator).latest.recordedAt
                                                                 : -1));
            writeJournal(std::move(lines));
        }
        // The list's rows are made when a view asks for them, not at every event.
        const bool wasSettled = !alarmRows_.unsettled();
        alarmRows_.note(events);
        if (wasSettled && alarmRows_.unsettled()) emit alarmRowsNoted();
        emit alarmEvents(events);
    }
    // Every reading passes here: the deadlines are looked for only when one may have moved.
    if (book_->takeDeadlinesMoved() || rearm) {
        const qint64 at = book_->nextDeadline();
        if (at < 0)
            alarmTimer_.stop();
        else
            alarmTimer_.start(int(std::clamp<qint64>(at - nowMs(), 0, std::numeric_limits<int>::max())));
    }
    // A shelf that ran out changes the picture.
    for (const AlarmEvent& e : events)
        if (e.kind == AlarmEventKind::Unshelved || e.kind == AlarmEventKind::Shelved) redrawSoon(e.indicator);
    // An acknowledgement changes the overview without a picture, and the
    // order of bars sorted worst first with one.
    int last = -1;
    for (const AlarmEvent& e : events)
        if (e.kind == AlarmEventKind::Acknowledged && e.indicator != last) {
            refreshOverview(last = e.indicator);
            if (indicator(last).settings().sort == BarSort::WorstFirst) redrawSoon(last);
        }
}

void PanelModel::settleAlarmRows() {
    if (auto changes = alarmRows_.settle(*book_); !changes.empty()) emit alarmRowsChanged(changes);
}

const std::vector<AlarmRow>& PanelModel::alarmRows() {
    settleAlarmRows();
    return alarmRows_.rows();
}

void PanelModel::refreshOverview(int i) {
    IndicatorModel& s = slot(i);
    const std::size_t n = s.classes.size();
    s.overview.resize(n);
    s.overviewSince.resize(n, nowMs());
    const qint64 now = nowMs();
    bool changed = false;
    for (std::size_t c = 0; c < n; ++c) {
        const OverviewCell cell = cellOf(s.classes[c], book_->record(i, int(c)));
        OverviewCell& was = s.overview[c];
        if (was.state == cell.state && was.unacknowledged == cell.unacknowledged) continue;
        if (was.state != cell.state) s.overviewSince[c] = now;
        was = cell;
        changed = true;
    }
    if (changed) emit overviewChanged();
}

std::vector<int> PanelModel::worstFirst(int i, qint64 now) {
    IndicatorModel& s = slot(i);
    const std::size_t n = s.classes.size();
    s.sortKey.resize(n, -1);
    s.sortSince.resize(n, now);
    for (std::size_t c = 0; c < n; ++c) {
        const OverviewCell cell = cellOf(s.classes[c], book_->record(i, int(c)));
        // An alarm back to normal that nobody acknowledged yet stands above
        // the normal ones it would tie with.
        const int key = 2 * badness(cell) + (cell.unacknowledged ? 1 : 0);
        if (s.sortKey[c] != key) s.sortKey[c] = key, s.sortSince[c] = now;
    }
    // Among the alike, the newest change first, then as the source orders its bars.
    std::vector<int> order = sourceOrder(s.latest, n);
    if (order.empty())
        for (std::size_t c = 0; c < n; ++c) order.push_back(int(c));
    std::stable_sort(order.begin(), order.end(), [&s](int a, int b) {
        const auto ka = s.sortKey[std::size_t(a)], kb = s.sortKey[std::size_t(b)];
        if (ka != kb) return ka > kb;
        return s.sortSince[std::size_t(a)] > s.sortSince[std::size_t(b)];
    });
    return order;
}

std::vector<OverviewCell> PanelModel::overview() const {
    std::vector<OverviewCell> all;
    for (const auto& s : indicators_) all.insert(all.end(), s->overview.begin(), s->overview.end());
    return all;
}

std::pair<int, int> PanelModel::channelAt(int k) const {
    for (int i = 0; i < size(); ++i) {
        const int n = int(indicator(i).overview.size());
        if (k < n) return {i, k};
        k -= n;
    }
    return {-1, -1};
}

ExceptionRow PanelModel::rowOf(int i, int c, const QLocale& locale) const {
    const IndicatorModel& s = indicator(i);
    const OverviewCell& cell = s.overview[std::size_t(c)];
    ExceptionRow row{i, c, cell, s.overviewSince[std::size_t(c)], s.title() + QStringLiteral(": ") + s.channelName(c)};
    const double v = s.latest.values.value(c, qQNaN());
    row.value = cell.state == ChannelState::NoData || std::isnan(v) ? QString() : locale.toString(v, 'g', 6);
    if (const AlarmRecord* rec = book_->record(i, c); rec && rec->state != AlarmState::Normal)
        row.limit = locale.toString(rec->limit, 'g', 6);
    return row;
}

std::vector<ExceptionRow> PanelModel::exceptions() const {
    std::vector<ExceptionRow> out;
    const QLocale locale;
    for (int i = 0; i < size(); ++i) {
        const IndicatorModel& s = indicator(i);
        for (int c = 0; c < int(s.overview.size()); ++c) {
            const OverviewCell& cell = s.overview[std::size_t(c)];
            if (cell.state == ChannelState::Normal && !cell.unacknowledged) continue;
            out.push_back(rowOf(i, c, locale));
        }
    }
    std::sort(out.begin(), out.end(), worseException);
    return out;
}

std::optional<ExceptionRow> PanelModel::channelRow(int k) const {
    const auto [i, c] = k < 0 ? std::pair{-1, -1} : channelAt(k);
    if (i < 0) return std::nullopt;
    ExceptionRow row = rowOf(i, c, QLocale());
    if (!row.value.isEmpty()) row.value = valueWithQuality(row.value, qualityOf(indicator(i).latest, c));
    return row;
}

void PanelModel::blinkTick() {
    // Each tick the other half: a late tick never repeats a half.
    blinkOn_ = !blinkOn_;
    const bool on = blinkOn_;
    for (int i = 0; i < size(); ++i) {
        const IndicatorSettings& s = indicator(i).settings();
        if (s.theme != Theme::Isa101 && !s.stateMarks) continue;
        std::vector<bool> now(std::size_t(book_->channels(i)));
        for (int c = 0; c < book_->channels(i); ++c)
            for (int k = 0; k < kConditions; ++k)
                if (book_->record(i, c, Condition(k))->state == AlarmState::Unacknowledged) now[std::size_t(c)] = true;
        const bool any = std::find(now.begin(), now.end(), true) != now.end();
        std::vector<bool>& last = blinking_[std::size_t(i)];
        if (!any && now == last) continue;
        last = now;
        emit blink(i, now, on || !any);
    }
}

void PanelModel::redrawSoon(int i) {
    IndicatorModel& s = slot(i);
    if (!s.drawn) return;
    s.marksChanged = true;
    schedule(i);
}

void PanelModel::acknowledge(int indicator, int channel) {
    book_->acknowledge(indicator, channel, alarmUser(), nowMs());
    alarmsDone();
}

void PanelModel::acknowledgeFlood(int indicator) {
    const QString user = alarmUser();
    const qint64 now = nowMs();
    for (int c = 0; c < book_->channels(indicator); ++c) book_->acknowledge(indicator, c, user, now);
    alarmsDone();
}

void PanelModel::acknowledgeAll() {
    book_->acknowledgeAll(alarmUser(), nowMs());
    alarmsDone();
}

void PanelModel::shelve(int indicator, int channel, qint64 forMs) {
    book_->shelve(indicator, channel, forMs, alarmUser(), nowMs());
    alarmsDone();
}

void PanelModel::unshelve(int indicator, int channel) {
    book_->unshelve(indicator, channel, alarmUser(), nowMs());
    alarmsDone();
}

bool PanelModel::hasHistory() const {
    return std::any_of(indicators_.begin(), indicators_.end(), [](const auto& s) { return s->history().history(); });
}

bool PanelModel::hasRecording() const {
    return std::any_of(indicators_.begin(), indicators_.end(), [](const auto& s) { return s->history().recorder(); });
}

std::vector<BarExtras> PanelModel::extras(int i) const {
    const IndicatorModel& s = indicator(i);
    return joinExtras(s.alarmExtras, s.history().extras(nowMs()));
}

void PanelModel::setClicked(int i, int channel) {
    slot(i).history().setClicked(channel);
    emit extrasChanged(i);
}

void PanelModel::setViewerSelections(int i, std::set<int> bars) {
    HistoryCell& h = slot(i).history();
    if (h.viewed() == bars) return;
    h.setViewed(std::move(bars));
    emit extrasChanged(i);
}

void PanelModel::resetPeaks(int i) {
    slot(i).history().reset();
    emit extrasChanged(i);
}

QStringList PanelModel::recordingProblems() const {
    QStringList failing;
    for (const auto& s : indicators_)
        if (const Recorder* r = s->history().recorder(); r && !r->problem().isEmpty()) failing << r->problem();
    return failing;
}

void PanelModel::reopenFiles() {
    if (journal_) {
        journal_->reopen();
        writeJournal({});
    }
    for (const auto& s : indicators_)
        if (Recorder* r = s->history().recorder()) r->reopen();
}

QString PanelModel::journalPath() const { return journal_ ? journal_->path() : QString(); }

QString PanelModel::journalError() const { return journal_ ? journal_->error() : QString(); }

void PanelModel::writeJournal(std::vector<QByteArray> lines) {
    const bool wasWriting = journal_->error().isEmpty();
    bool ok = journal_->open();
    if (lines.empty()) ok = ok && journal_->retry();
    else ok = journal_->append(std::move(lines)) && ok;
    if (const QString note = journal_->takeNote(); !note.isEmpty()) emit problemLine(QStringLiteral("journal: ") + note);
    if (ok == wasWriting) return;
    if (ok) {
        const qint64 dropped = journal_->dropped() - std::exchange(journalDroppedSaid_, journal_->dropped());
        emit problemLine(dropped > 0 ? QStringLiteral("journal: '%1' is written again; %2 events held too long were "
                                                      "dropped, and a `lost` record says so")
                                           .arg(journal_->path())
                                           .arg(dropped)
                                     : QStringLiteral("journal: '%1' is written again").arg(journal_->path()));
    } else {
        emit problemLine(QStringLiteral("journal: cannot write '%1': %2; the events are held and tried again every second")
                             .arg(journal_->path(), journal_->error()));
    }
    emit journalChanged();
}

}  // namespace tolvar::view
