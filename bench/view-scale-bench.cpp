// tolvar-view at a plant's scale, through a Mosquitto broker of its own on a
// free loopback port, fed by a publisher in this process:
//  - topics: 10,000 topics at 10 Hz under one wildcard (100,000 messages a
//    second) on one indicator, against mosquitto_sub on the same wildcard
//    (CPU per message), and a mosquitto_sub on one topic whose lines are
//    stamped as they come (publish to receipt). One topic switches in and
//    out of alarm every 0.5 s; the trace line whose alarm count shows the
//    switch is stamped on arrival (publish to redraw, p50 and p99 in the
//    first and the second half). Then the view's resident memory; and the
//    cold start: from the first publish to the first redraw that counts
//    every channel, against a mosquitto_sub that receives one message of
//    each topic.
//  - panel: 256 indicators of 64 channels at 10 Hz under threshold control,
//    one alarm per indicator switching every 0.5 s: the redraws a second of
//    every indicator (the visible ones among them), how long after its
//    reading each alarm was raised (the journal's time against the
//    publish's), and the view's CPU in cores.
//  - storm: 64 indicators of 64 channels, every channel raising and clearing
//    every 0.5 s: the redraws a second and whether the journal holds every
//    raise and clear.
//  - sections: a panel of 256 sections to its first frames against one of 64,
//    and its resident memory against a panel of one.
// The view runs offscreen, held to a 1920x1080 screen. Every ratio comes
// from one run; the absolute figures depend on what else the machine does.
// Exits 1 when any target printed is missed (marked OVER).
#include "Servers.h"
#include "ViewBench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvar::test;
using Clock = BenchClock;

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);  // 10 Hz
constexpr int kSwitchTicks = 5;                         // an alarm switches every 0.5 s
constexpr double kHigh = 95, kLow = 50;                 // in alarm (upper 90) and normal (lower 80)
const QStringList kControl{"--full-scale", "100", "--lower", "80", "--upper", "90", "--mode", "threshold"};

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::ceil(p / 100 * double(v.size()))) - 1)];
}

double statusMiB(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Runs the event loop until done() or ms pass; true when done.
template <typename Done>
bool runUntil(Done done, int ms) {
    QEventLoop loop;
    QTimer check;
    bool met = false;
    check.callOnTimeout([&] {
        if ((met = done())) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return met || done();
}

QByteArray group(int n, double value, int high = -1) {
    QByteArray g;
    for (int c = 0; c < n; ++c) g += (c ? "," : "") + QByteArray::number(c == high ? kHigh : value);
    return g;
}

// A view's trace, each line stamped as it comes.
struct Traced {
    struct Line {
        Clock::time_point at;
        int indicator, update, counted, alarm;
    };
    QProcess process;
    std::vector<Line> lines;
    explicit Traced(const QString& path, const QStringList& args) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            const auto now = Clock::now();
            while (process.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(process.readLine()).object();
                lines.push_back({now, o["indicator"].toInt(), o["update"].toInt(),
                                 o["normal"].toInt() + o["warning"].toInt() + o["alarm"].toInt(), o["alarm"].toInt()});
            }
        });
        startView(process, path, args, ViewOutput::Read);
    }
    ~Traced() { stopAll({&process}); }
};

// Publishes a round every tick from its own thread until stopped; round(k)
// sends the k-th, and says the time it began for the rounds that switch.
class Rounds {
public:
    template <typename Round>
    Rounds(LoopPublisher& pub, Round round)
        : thread_([this, &pub, round] {
              auto next = Clock::now();
              for (long k = 0; !stop_; ++k) {
                  round(pub, k);
                  next += kTick;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Rounds() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// A switch of an alarm: when its round began, on the steady clock and the wall's.
struct Switch {
    Clock::time_point at;
    qint64 wallMs;
    bool high;
};

struct Latency {
    std::vector<double> all, first, second;
    int unseen = 0;
    void add(std::size_t i, std::size_t n, double ms) {
        all.push_back(ms);
        (i < n / 2 ? first : second).push_back(ms);
    }
};

void printLatency(const char* what, const Latency& l) {
    std::printf("  %-22s p50 %.1f ms, p99 %.1f ms over %zu switches (%d not seen); first half p50 %.1f p99 %.1f, "
                "second half p50 %.1f p99 %.1f\n",
                what, percentile(l.all, 50), percentile(l.all, 99), l.all.size(), l.unseen, percentile(l.first, 50),
                percentile(l.first, 99), percentile(l.second, 50), percentile(l.second, 99));
}

// 10,000 topics at 10 Hz on one indicator.
void topics(const BenchRun& run, int port, Targets& targets) {
    constexpr int kTopics = 10000;
    std::vector<QByteArray> names;
    for (int t = 0; t < kTopics; ++t) names.push_back(QByteArray("plant/") + QByteArray::number(t).rightJustified(5, '0'));
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1/plant/#").arg(port);

    // Cold start: the view and a subscriber that counts the topics it has heard, both before the first publish.
    QProcess counter;
    QSet<QByteArray> heard;
    Clock::time_point allHeard{};
    QObject::connect(&counter, &QProcess::readyReadStandardOutput, [&] {
        while (counter.canReadLine()) {
            heard.insert(counter.readLine().split(' ').value(0));
            if (heard.size() == kTopics && allHeard == Clock::time_point{}) allHeard = Clock::now();
        }
    });
    counter.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(port), "-v", "-t", "plant/#"});
    QProcess anchor, probe;
    startSubscriber(anchor, port, {"plant/#"});
    std::mutex m;
    std::vector<std::pair<Clock::time_point, double>> received;  // the probe's lines
    QObject::connect(&probe, &QProcess::readyReadStandardOutput, [&] {
        const auto now = Clock::now();
        while (probe.canReadLine()) received.push_back({now, probe.readLine().trimmed().toDouble()});
    });
    probe.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t", names[0]});
    Traced view(run.viewPath, QStringList{"--max-fps", "10", "--trace", "--stale", "60"} + kControl << url);
    if (!allStarted({&counter, &anchor, &probe, &view.process})) return;
    runUntil([] { return false; }, 2000);  // every subscription made

    LoopPublisher pub(port);
    if (!pub.ok()) return;
    std::vector<Switch> switches;
    std::atomic<bool> measuring = false;
    const auto began = Clock::now();
    Rounds rounds(pub, [&](LoopPublisher& p, long k) {
        const bool high = (k / kSwitchTicks) % 2 == 1;
        if (k % kSwitchTicks == 0 && measuring) {
            std::lock_guard lock(m);
            switches.push_back({Clock::now(), QDateTime::currentMSecsSinceEpoch(), high});
        }
        const QByteArray low = QByteArray::number(kLow);
        p.send(names[0].constData(), high ? QByteArray::number(kHigh) : low);
        for (int t = 1; t < kTopics; ++t) p.send(names[std::size_t(t)].constData(), low);
    });
    const auto counted = [&] {
        return std::find_if(view.lines.begin(), view.lines.end(), [](const Traced::Line& l) { return l.counted == kTopics; });
    };
    runUntil([&] { return counted() != view.lines.end() && allHeard != Clock::time_point{}; }, 60000);
    const double viewCold = counted() != view.lines.end() ? msBetween(began, counted()->at) : -1;
    const double subCold = allHeard != Clock::time_point{} ? msBetween(began, allHeard) : -1;
    stopAll({&counter});
    runUntil([] { return false; }, 1000);

    const CpuMeter cpu({view.process.processId(), anchor.processId()});
    const long sent0 = pub.sent();
    const auto from = Clock::now();
    {
        std::lock_guard lock(m);
        view.lines.clear();
        received.clear();
    }
    measuring = true;
    runUntil([] { return false; }, run.seconds * 1000);
    measuring = false;
    const long messages = pub.sent() - sent0;
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double viewCpu = cpu.used(0), anchorCpu = cpu.used(1);
    runUntil([] { return false; }, 1500);  // the last switch reaches the picture
    rounds.finish();
    const double rss = statusMiB(view.process.processId(), "VmRSS:");

    Latency shown, receipt, beyond;  // beyond: the redraw's time past the receipt's, switch by switch
    std::lock_guard lock(m);
    for (std::size_t i = 0; i < switches.size(); ++i) {
        const Switch& s = switches[i];
        const auto next = i + 1 < switches.size() ? switches[i + 1].at : Clock::time_point::max();
        const auto v = std::find_if(view.lines.begin(), view.lines.end(),
                                    [&](const Traced::Line& l) { return l.at > s.at && l.alarm == (s.high ? 1 : 0); });
        if (v == view.lines.end() || v->at > next) ++shown.unseen;
        else shown.add(i, switches.size(), msBetween(s.at, v->at));
        const auto r = std::find_if(received.begin(), received.end(),
                                    [&](const auto& l) { return l.first > s.at && l.second == (s.high ? kHigh : kLow); });
        if (r == received.end() || r->first > next) ++receipt.unseen;
        else receipt.add(i, switches.size(), msBetween(s.at, r->first));
        if (v != view.lines.end() && v->at <= next && r != received.end() && r->first <= next)
            beyond.add(i, switches.size(), msBetween(r->first, v->at));
    }
    stopAll({&anchor, &probe});

    std::printf(" topics: %d topics at 10 Hz on one indicator, %ld messages in %.1f s (%.0f a second)\n", kTopics,
                messages, seconds, double(messages) / seconds);
    const double viewUs = viewCpu / double(messages) * 1e6, anchorUs = anchorCpu / double(messages) * 1e6;
    printCpuRatio(targets, "CPU per message", "tolvar-view", viewUs, "mosquitto_sub", anchorUs, 1.0);
    printLatency("publish to redraw", shown);
    printLatency("publish to receipt", receipt);
    const double p99 = percentile(shown.all, 99), anchorP99 = percentile(receipt.all, 99);
    std::printf("  redraw p99 %.1f ms against receipt p99 %.1f ms + 100 ms %s\n", p99, anchorP99,
                targets.mark(p99 >= 0 && anchorP99 >= 0 && p99 <= anchorP99 + 100 && shown.unseen == 0));
    // The view's own backlog: what its redraw takes past the receipt, so that
    // a broker falling behind the publisher is not counted as the view's.
    const double early = percentile(beyond.first, 50), late = percentile(beyond.second, 50);
    std::printf("  backlog: the redraw p50 %.1f ms past the receipt in the first half, %.1f ms in the second "
                "(target no slower by half a frame) %s\n",
                early, late, targets.mark(!beyond.first.empty() && !beyond.second.empty() && late <= early + 50));
    std::printf("  resident memory %.1f MiB (target at most 200) %s\n", rss, targets.mark(rss > 0 && rss <= 200));
    // The view draws at most --max-fps pictures a second and the anchor
    // draws none: the picture that counts the last topic comes at the first
    // slot after it, up to a frame period later, wherever the anchor's time
    // falls between two slots.
    constexpr double kFramePeriodMs = 100;  // --max-fps 10
    std::printf("  cold start to every channel counted: %.0f ms, mosquitto_sub to one message of each topic %.0f ms: "
                "%.2fx, %.0f ms over 1.2x (target at most 1.2x and a frame period, %.0f ms) %s\n",
                viewCold, subCold, viewCold / subCold, viewCold - 1.2 * subCold, kFramePeriodMs,
                targets.mark(viewCold >= 0 && subCold > 0 && viewCold <= 1.2 * subCold + kFramePeriodMs));
}

// The redraws a second of each indicator in [from, to), update > 0 only.
std::vector<double> redrawRates(const Traced& view, int indicators, Clock::time_point from, Clock::time_point to) {
    std::vector<double> n(std::size_t(indicators), 0);
    for (const Traced::Line& l : view.lines)
        if (l.at >= from && l.at < to && l.update > 0 && l.indicator >= 0 && l.indicator < indicators)
            ++n[std::size_t(l.indicator)];
    const double seconds = std::chrono::duration<double>(to - from).count();
    for (double& v : n) v /= seconds;
    return n;
}

// The indicators a 1920x1080 screen shows of a grid of `indicators`, as
// square as the count allows, each at its least size (380 x 300) or more:
// at least the first row's first five.
std::vector<int> visibleOf(int indicators) {
    const int columns = int(std::ceil(std::sqrt(double(indicators))));
    std::vector<int> out;
    for (int c = 0; c < std::min(columns, 1920 / 380); ++c) out.push_back(c);
    return out;
}

struct JournalCount {
    long raised = 0, cleared = 0;
    std::vector<double> raiseMs;  // after the reading's publish, for the switches measured
    int late = 0;
};

// `indicators` of 64 channels at 10 Hz, `flipping(i)` the channels of
// indicator i that switch every 0.5 s.
void panel(const BenchRun& run, int port, Targets& targets, const char* name, int indicators, bool storm) {
    constexpr int kChannels = 64;
    QTemporaryDir dir;
    const QString journal = dir.filePath("alarms.jsonl"), file = dir.filePath("panel.ini");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return;
        for (int i = 0; i < indicators; ++i)
            f.write(QStringLiteral("[I%1]\nsource=mqtt://127.0.0.1:%2/plant/i%1\nfull-scale=100\nlower=80\nupper=90\n"
                                   "mode=threshold\n")
                        .arg(i)
                        .arg(port)
                        .toUtf8());
    }
    std::vector<QByteArray> topicsOf, lowOf, highOf;
    for (int i = 0; i < indicators; ++i) {
        topicsOf.push_back("plant/i" + QByteArray::number(i));
        lowOf.push_back(group(kChannels, kLow));
        highOf.push_back(storm ? group(kChannels, kHigh) : group(kChannels, kLow, i % kChannels));
    }
    Traced view(run.viewPath, {"--max-fps", "10", "--trace", "--stale", "60", "--journal", journal, file});
    if (!allStarted({&view.process})) return;
    runUntil([] { return false; }, 3000);  // every section subscribed

    LoopPublisher pub(port);
    if (!pub.ok()) return;
    std::mutex m;
    std::vector<Switch> switches;
    long highRounds = 0, lowSwitches = 0;
    std::atomic<bool> measuring = false;
    const int every = storm ? kSwitchTicks / 2 : kSwitchTicks;  // the storm raises and clears within 0.5 s
    Rounds rounds(pub, [&](LoopPublisher& p, long k) {
        const bool high = (k / every) % 2 == 1;
        if (k % every == 0) {
            std::lock_guard lock(m);
            if (measuring) switches.push_back({Clock::now(), QDateTime::currentMSecsSinceEpoch(), high});
            (high ? highRounds : lowSwitches) += 1;
        }
        for (int i = 0; i < indicators; ++i)
            p.send(topicsOf[std::size_t(i)].constData(), high ? highOf[std::size_t(i)] : lowOf[std::size_t(i)]);
    });
    runUntil([] { return false; }, 2000);
    const CpuMeter cpu({view.process.processId()});
    const auto from = Clock::now();
    measuring = true;
    runUntil([] { return false; }, run.seconds * 1000);
    measuring = false;
    const auto to = Clock::now();
    const double cores = cpu.used(0) / std::chrono::duration<double>(to - from).count();
    rounds.finish();
    runUntil([] { return false; }, 2000);  // the journal catches up
    stopAll({&view.process});

    // The journal: every raise and clear, and the raises of the switches measured.
    JournalCount jc;
    std::map<std::pair<int, int>, std::vector<qint64>> raises;  // by indicator and channel: wall ms
    QFile f(journal);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString event = o["event"].toString();
            if (event == QLatin1String("raised")) {
                ++jc.raised;
                raises[{o["indicator"].toInt(), o["channel"].toInt()}].push_back(
                    QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
            } else if (event == QLatin1String("cleared")) {
                ++jc.cleared;
            }
        }
    for (const Switch& s : switches) {
        if (!s.high) continue;
        for (int i = 0; i < indicators; ++i) {
            const std::vector<qint64>& at = raises[{i, storm ? 0 : i % kChannels}];
            const auto r = std::lower_bound(at.begin(), at.end(), s.wallMs - 5);  // the clocks of two processes
            if (r == at.end() || *r > s.wallMs + 1000) {
                ++jc.late;
                continue;
            }
            jc.raiseMs.push_back(double(std::max<qint64>(0, *r - s.wallMs)));
        }
    }
    const std::vector<double> rates = redrawRates(view, indicators, from, to);
    double visibleLeast = 1e9;
    for (int i : visibleOf(indicators)) visibleLeast = std::min(visibleLeast, rates[std::size_t(i)]);
    const double least = *std::min_element(rates.begin(), rates.end());
    std::printf(" %s: %d indicators of %d channels at 10 Hz, %s\n", name, indicators, kChannels,
                storm ? "every channel raising and clearing every 0.5 s" : "one alarm per indicator switching every 0.5 s");
    std::printf("  redraws a second: the visible indicators at least %.1f, every indicator at least %.1f, median %.1f "
                "(target visible at least 9) %s\n",
                visibleLeast, least, percentile(rates, 50), targets.mark(visibleLeast >= 9));
    if (storm) {
        // Every round of a switch is a raise or a clear of every channel.
        const long wantRaised = highRounds * indicators * kChannels, wantCleared = (lowSwitches - 1) * indicators * kChannels;
        std::printf("  journal: %ld raises of %ld published, %ld clears of %ld (target every one) %s\n", jc.raised,
                    wantRaised, jc.cleared, wantCleared, targets.mark(jc.raised == wantRaised && jc.cleared >= wantCleared));
    } else {
        const double p99 = percentile(jc.raiseMs, 99), most = jc.raiseMs.empty() ? -1 : *std::max_element(jc.raiseMs.begin(), jc.raiseMs.end());
        std::printf("  alarm raised after its reading's publish: p50 %.0f ms, p99 %.0f ms, at most %.0f ms over %zu, "
                    "%d not within 1 s (target every one within 200 ms) %s\n",
                    percentile(jc.raiseMs, 50), p99, most, jc.raiseMs.size(), jc.late,
                    targets.mark(most >= 0 && most <= 200 && jc.late == 0));
        std::printf("  the view's CPU: %.2f cores (target under 1) %s\n", cores, targets.mark(cores < 1));
    }
}

// Time to the first frames of every section of a panel of `n` file sections
// of 64 channels; and, run on, its resident memory.
std::pair<double, double> sections(const BenchRun& run, const QTemporaryDir& dir, int n) {
    const QString file = dir.filePath(QStringLiteral("p%1.ini").arg(n));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return {-1, -1};
        for (int i = 0; i < n; ++i)
            f.write(QStringLiteral("[S%1]\nsource=file:%2\nfull-scale=200\nlower=150\nupper=180\nmode=threshold\n")
                        .arg(i)
                        .arg(dir.filePath("values.csv"))
                        .toUtf8());
    }
    Traced view(run.viewPath, {"--trace", "--stale", "600", file});
    QElapsedTimer clock;
    clock.start();
    const auto drawnAll = [&] {
        QSet<int> drawn;
        for (const Traced::Line& l : view.lines) drawn.insert(l.indicator);
        return drawn.size() == n;
    };
    if (!runUntil(drawnAll, 120000)) return {-1, -1};
    const double ms = double(clock.elapsed());
    runUntil([] { return false; }, 1500);
    return {ms, statusMiB(view.process.processId(), "VmRSS:")};
}

void sectionsBench(const BenchRun& run, Targets& targets) {
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("values.csv"));
        if (!f.open(QIODevice::WriteOnly)) return;
        QByteArray line;
        for (int c = 0; c < 64; ++c) line += (c ? "," : "") + QByteArray::number(c * 3);  // 14 warn, 4 alarm
        f.write(line + "\n");
    }
    const auto [ms1, rss1] = sections(run, dir, 1);
    const auto [ms64, rss64] = sections(run, dir, 64);
    const auto [ms256, rss256] = sections(run, dir, 256);
    std::printf(" sections: to the first frames of every section, 64 sections %.0f ms, 256 %.0f ms: %.2fx "
                "(target at most 4x) %s\n",
                ms64, ms256, ms256 / ms64, targets.mark(ms64 > 0 && ms256 > 0 && ms256 <= 4 * ms64));
    std::printf("  resident memory: 1 section %.1f MiB, 64 %.1f MiB, 256 %.1f MiB: %.2fx (target at most 2x) %s\n", rss1,
                rss64, rss256, rss256 / rss1, targets.mark(rss1 > 0 && rss256 > 0 && rss256 <= 2 * rss1));
    (void)ms1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const BenchRun run(argc, argv, TOLVAR_VIEW_PATH);
    TestBroker broker({.passwords = false, .tls = false, .extra = "max_queued_messages 100000\n", .certFile = {}});
    if (!startBroker(broker)) return 1;
    Targets targets;
    std::printf("tolvar-view at scale: %d s a stretch, one run, %ld cores, load average %s\n", run.seconds,
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage().constData());
    topics(run, broker.port(), targets);
    panel(run, broker.port(), targets, "panel", 256, false);
    panel(run, broker.port(), targets, "storm", 64, true);
    sectionsBench(run, targets);
    return targets.status("tolvar-view at scale");
}
