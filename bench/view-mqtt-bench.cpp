// tolvar-view fed by MQTT at full speed: a publisher on loopback sends groups
// of 64 values through a Mosquitto broker as fast as the broker takes them,
// while tolvar-view (offscreen, --max-fps 10, --trace) and mosquitto_sub
// (into /dev/null) both subscribe. Prints the rate, the CPU time per message
// of each subscriber and their ratio, the latency from a publish to the redraw
// that shows it (the stream switches between two groups every 250 ms, and the
// trace line whose counts show the switch is stamped on arrival), and the
// view's resident memory before and after. The view measured runs the alarms
// with a journal, its 64 channels crossing their limits at every switch; a
// second view on the same stream, under no control and without a journal,
// gives the CPU the alarms cost, and a third, the second with --record,
// what recording costs. Everything is one run, so the ratios hold whatever
// else the machine is doing; the absolute figures do not.
#include "Servers.h"
#include "ViewBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvar::test;
using Clock = BenchClock;

namespace {

constexpr int kGroup = 64;
constexpr auto kFlipEvery = std::chrono::milliseconds(250);
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr double kFramePeriodMs = 100;  // --max-fps 10

struct Counts {
    int normal = -1, warning = -1, alarm = -1;
    bool operator==(const Counts&) const = default;
};

struct Redraw {
    Clock::time_point at;
    Counts counts;
};

double rssMiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p / 100 * v.size())) - 1);
    return v[i];
}

QByteArray group(int value) {
    QByteArray g;
    for (int i = 0; i < kGroup; ++i) g += (i ? "," : "") + QByteArray::number(value);
    return g;
}

// Runs the event loop (so that trace lines are stamped the moment they come)
// until done() or ms pass.
template <typename Done>
void runUntil(Done done, int ms) {
    QEventLoop loop;
    QTimer check;
    check.callOnTimeout([&] {
        if (done()) loop.quit();
    });
    check.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const BenchRun run(argc, argv, TOLVAR_VIEW_PATH);
    const int seconds = run.seconds;

    TestBroker broker({.passwords = false, .tls = false, .extra = "sys_interval 1\n", .certFile = {}});
    if (!startBroker(broker)) return 1;
    const QString port = QString::number(broker.port());

    QProcess sub;
    startSubscriber(sub, broker.port(), {"bench/group"});

    std::mutex m;
    std::vector<Redraw> redraws;
    QProcess view;
    QObject::connect(&view, &QProcess::readyReadStandardOutput, [&] {
        const auto now = Clock::now();
        while (view.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(view.readLine()).object();
            std::lock_guard lock(m);
            redraws.push_back({now, {o["normal"].toInt(), o["warning"].toInt(), o["alarm"].toInt()}});
        }
    });
    QTemporaryDir dir;
    const QString journal = dir.filePath("alarms.jsonl");
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1/bench/group").arg(port);
    startView(view, run.viewPath,
              {"--max-fps", "10", "--trace", "--stale", "60", "--full-scale", "100", "--lower", "20", "--upper", "80",
               "--mode", "threshold", "--journal", journal, url},
              ViewOutput::Read);
    // The same stream with no alarm to raise and nothing to journal; and the
    // same again, recorded.
    const QStringList plainArgs{"--max-fps", "10", "--stale", "60", "--full-scale", "100", "--mode", "off", url};
    const QString recordings = dir.filePath("recordings");
    QProcess plain, recorded;
    startView(plain, run.viewPath, plainArgs);
    startView(recorded, run.viewPath, QStringList(plainArgs) << "--record" << recordings);
    if (!allStarted({&view, &sub, &plain, &recorded})) return 1;

    LoopPublisher pub(broker.port());
    if (!pub.ok()) return 1;

    const QByteArray groups[2] = {group(50), group(95)};
    // The counts each group shows, learnt from the view itself.
    Counts shows[2];
    for (int g = 0; g < 2; ++g) {
        const bool seen = waitUntil(
            [&] {
                pub.send("bench/group", groups[g]);
                std::lock_guard lock(m);
                if (redraws.empty() || (g == 1 && redraws.back().counts == shows[0])) return false;
                shows[g] = redraws.back().counts;
                return true;
            },
            20000);
        if (!seen) {
            std::fprintf(stderr, "the view showed no redraw of group %d\n", g);
            return 1;
        }
    }
    runUntil([] { return false; }, 1000);  // let the picture settle

    const qint64 viewPid = view.processId();
    const double rss0 = rssMiB(viewPid);

    // One stretch of publishing: at full speed (perSecond 0) or paced.
    struct Phase {
        long messages = 0;
        double seconds = 0, viewCpu = 0, subCpu = 0, plainCpu = 0, recordedCpu = 0;
        std::vector<double> latencies, firstHalf, secondHalf;
        int unseen = 0;
        QByteArray load0, load1;
    };
    auto runPhase = [&](int perSecond) {
        Phase ph;
        {
            std::lock_guard lock(m);
            redraws.clear();
        }
        const CpuMeter cpu({viewPid, sub.processId(), plain.processId(), recorded.processId()});
        const long sent0 = pub.sent();
        ph.load0 = loadAverage();
        std::vector<std::pair<Clock::time_point, int>> flips;
        std::atomic<bool> done = false;
        const auto began = Clock::now();
        std::thread flood([&] {
            int g = 0;
            // The first second fills the buffers between the programs; the
            // switches measure the steady state after it.
            auto nextFlip = began + kWarmUp;
            sendFor(began, seconds, perSecond, [&](Clock::time_point now) {
                if (now < nextFlip) {
                    pub.send("bench/group", groups[g]);
                    return;
                }
                // A switch counts from the moment its first message is on its
                // way to the broker, and the next is a full period later even
                // when a busy machine held this thread up.
                g ^= 1;
                pub.send("bench/group", groups[g]);
                flips.push_back({Clock::now(), g});
                nextFlip = flips.back().first + kFlipEvery;
            });
            done = true;
        });
        runUntil([&] { return done.load(); }, (seconds + 30) * 1000);
        flood.join();
        ph.seconds = std::chrono::duration<double>(Clock::now() - began).count();
        ph.messages = pub.sent() - sent0;
        runUntil([] { return false; }, 1500);  // the last switch reaches the picture
        ph.viewCpu = cpu.used(0);
        ph.subCpu = cpu.used(1);
        ph.plainCpu = cpu.used(2);
        ph.recordedCpu = cpu.used(3);
        ph.load1 = loadAverage();

        std::lock_guard lock(m);
        for (size_t i = 0; i < flips.size(); ++i) {
            const auto [at, g] = flips[i];
            const auto it = std::find_if(redraws.begin(), redraws.end(),
                                         [&](const Redraw& r) { return r.at > at && r.counts == shows[g]; });
            // Shown too late to tell which switch it shows: a second past the next one.
            const bool tooLate = it != redraws.end() && i + 1 < flips.size() && it->at > flips[i + 1].first + std::chrono::seconds(1);
            if (it == redraws.end() || tooLate) {
                ++ph.unseen;
                continue;
            }
            const double ms = std::chrono::duration<double, std::milli>(it->at - at).count();
            if (qEnvironmentVariableIsSet("TOLVAR_VIEW_BENCH_VERBOSE"))
                std::printf("switch %zu at %.0f ms: shown after %.1f ms\n", i,
                            std::chrono::duration<double, std::milli>(at - began).count(), ms);
            ph.latencies.push_back(ms);
            (i < flips.size() / 2 ? ph.firstHalf : ph.secondHalf).push_back(ms);
        }
        return ph;
    };

    const Phase full = runPhase(0);
    const Phase calm = runPhase(run.paced);
    const double rss1 = rssMiB(viewPid);

    // What the broker had to drop for subscribers that did not keep up.
    QProcess sys;
    sys.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", port, "-C", "1", "-W", "5", "-t",
                                "$SYS/broker/publish/messages/dropped"});
    sys.waitForFinished(10000);
    const QByteArray dropped = sys.readAllStandardOutput().trimmed();
    long journalLines = 0;
    if (QFile f(journal); f.open(QIODevice::ReadOnly)) journalLines = f.readAll().count('\n');
    long recordedRows = 0;
    for (const QFileInfo& file : QDir(recordings).entryInfoList({"*.csv"}, QDir::Files))
        if (QFile f(file.filePath()); f.open(QIODevice::ReadOnly)) recordedRows += f.readAll().count('\n') - 1;
    stopAll({&view, &sub, &plain, &recorded});

    const double target = kFramePeriodMs + 20;
    Targets targets;
    std::printf("tolvar-view on MQTT: groups of %d values, %d s a stretch, one run, %ld cores; "
                "messages dropped by the broker in all: %s\n",
                kGroup, seconds, sysconf(_SC_NPROCESSORS_ONLN), dropped.isEmpty() ? "?" : dropped.constData());
    for (const auto& [name, ph] : {std::pair<const char*, const Phase&>{"full speed", full}, {"paced", calm}}) {
        const double viewUs = ph.viewCpu / ph.messages * 1e6, subUs = ph.subCpu / ph.messages * 1e6;
        const double p50 = percentile(ph.latencies, 50), p99 = percentile(ph.latencies, 99);
        const double early = percentile(ph.firstHalf, 50), late = percentile(ph.secondHalf, 50);
        std::printf(" %s: %ld messages in %.1f s, %.0f per second; load average %s before, %s after\n", name,
                    ph.messages, ph.seconds, ph.messages / ph.seconds, ph.load0.constData(), ph.load1.constData());
        printCpuRatio(targets, "CPU per message", "tolvar-view", viewUs, "mosquitto_sub", subUs, 3);
        const double plainUs = ph.plainCpu / ph.messages * 1e6, recordedUs = ph.recordedCpu / ph.messages * 1e6;
        printCpuRatio(targets, "alarms and journal", "tolvar-view", viewUs, "the same without them", plainUs, 1.2);
        printCpuRatio(targets, "recording", "tolvar-view", recordedUs, "the same without it", plainUs, 1.1);
        std::printf("  publish to redraw    p50 %.1f ms, p99 %.1f ms over %zu switches, %d not shown "
                    "(target p99 at most %.0f ms) %s\n",
                    p50, p99, ph.latencies.size(), ph.unseen, target,
                    targets.mark(p99 >= 0 && p99 <= target && ph.unseen == 0));
        const bool flat = late <= early + kFramePeriodMs / 2;
        std::printf("  backlog              p50 %.1f ms in the first half, %.1f ms in the second: %s %s\n", early, late,
                    flat ? "not growing" : "growing", targets.mark(flat));
    }
    std::printf(" journal: %ld lines; recording: %ld rows\n", journalLines, recordedRows);
    std::printf(" resident memory of tolvar-view: %.1f MiB at the start, %.1f MiB at the end: %+.2f MiB "
                "(target flat within 1 MB) %s\n",
                rss0, rss1, rss1 - rss0, targets.mark(std::abs(rss1 - rss0) * 1.048576 <= 1.0));
    return targets.status("tolvar-view on MQTT");
}
