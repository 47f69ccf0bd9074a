// tolvar-view fed by MQTT at full speed: a publisher on loopback sends groups
// of 64 values through a Mosquitto broker as fast as the broker takes them,
// while tolvar-view (offscreen, --max-fps 10, --trace) and mosquitto_sub
// (into /dev/null) both subscribe. Prints the rate, the CPU time per message
// of each subscriber and their ratio, the latency from a publish to the redraw
// that shows it (the stream switches between two groups every 250 ms, and the
// trace line whose counts show the switch is stamped on arrival), and the
// view's resident memory before and after. The view measured runs the alarms
// with a journal, its 64 channels crossing their limits at every switch;
// views on the same stream under no control and without a journal give the
// CPU the alarms cost, and the same with --record what recording costs (two
// processes of each kind, each figure their mean). Everything is one run, so the ratios hold whatever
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
#include <optional>
#include <thread>
#include <utility>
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

// A plain subscriber inside the bench, on its own thread and with the
// kernel's own receive buffer, that stamps the moment each message reaches
// it: what the broker passed on and when, against which the view's redraw is
// weighed, so that a backlog in the broker is not counted as the view's. It
// subscribes before anything is published and the broker drops nothing at
// QoS 0 on loopback, so its message n is the publisher's message n (the first
// byte, which tells the two groups apart, is kept to check it).
class ReceiptProbe {
public:
    struct Receipt {
        Clock::time_point at;
        char first;
    };
    ReceiptProbe(int port, const char* topic) {
        receipts_.reserve(1 << 20);
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<ReceiptProbe*>(self)->heard(msg);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<ReceiptProbe*>(self)->subscribed_ = true;
        });
        ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
              mosquitto_subscribe(mosq_, nullptr, topic, 0) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
    }
    ~ReceiptProbe() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    ReceiptProbe(const ReceiptProbe&) = delete;
    ReceiptProbe& operator=(const ReceiptProbe&) = delete;
    bool ok() const { return ok_; }
    bool subscribed() const { return subscribed_; }
    // The receipt of the publisher's message n, if it has come.
    std::optional<Receipt> receipt(long n) {
        std::lock_guard lock(m_);
        if (n < 0 || n >= long(receipts_.size())) return std::nullopt;
        return receipts_[size_t(n)];
    }

private:
    void heard(const mosquitto_message* msg) {
        const Receipt r{Clock::now(), msg->payloadlen > 0 ? static_cast<const char*>(msg->payload)[0] : '\0'};
        std::lock_guard lock(m_);
        receipts_.push_back(r);
    }

    mosquitto* mosq_;
    bool ok_ = false;
    std::atomic<bool> subscribed_ = false;
    std::mutex m_;
    std::vector<Receipt> receipts_;
};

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
    ReceiptProbe probe(broker.port(), "bench/group");
    if (!probe.ok()) {
        std::fprintf(stderr, "the receipt probe cannot subscribe\n");
        return 1;
    }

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
    // same again, recorded. They trace their redraws too (into /dev/null), so
    // that alarms, journal and recording are all that sets them apart.
    const QStringList plainArgs{"--max-fps", "10", "--trace", "--stale", "60", "--full-scale", "100", "--mode", "off", url};
    //
    // Two processes of each kind: one process's CPU per message at 2,000 a
    // second, where waking up for each packet is most of it, differs from an
    // identical one's by up to a tenth from run to run (how the packets fall
    // into its wake-ups, which core it runs on), the size of the targets
    // themselves. Each figure is the mean of two, and the two plain views
    // against each other say how far the ratios can be trusted.
    const QString recordings = dir.filePath("recordings"), recordings2 = dir.filePath("recordings2");
    QProcess alarmed, plain, plain2, recorded, recorded2;
    startView(alarmed, run.viewPath,
              {"--max-fps", "10", "--trace", "--stale", "60", "--full-scale", "100", "--lower", "20", "--upper", "80",
               "--mode", "threshold", "--journal", dir.filePath("alarms2.jsonl"), url});
    startView(plain, run.viewPath, plainArgs);
    startView(plain2, run.viewPath, plainArgs);
    startView(recorded, run.viewPath, QStringList(plainArgs) << "--record" << recordings);
    startView(recorded2, run.viewPath, QStringList(plainArgs) << "--record" << recordings2);
    if (!allStarted({&view, &sub, &alarmed, &plain, &plain2, &recorded, &recorded2})) return 1;

    LoopPublisher pub(broker.port());
    if (!pub.ok()) return 1;
    if (!waitUntil([&] { return probe.subscribed(); }, 10000)) {
        std::fprintf(stderr, "the receipt probe was not subscribed\n");
        return 1;
    }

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
        double seconds = 0, viewCpu = 0, subCpu = 0, alarmedCpu = 0, plainCpu = 0, plain2Cpu = 0, recordedCpu = 0;
        std::vector<double> latencies, receipts, beyondFirst, beyondSecond;
        int unseen = 0, unreceived = 0;
        QByteArray load0, load1;
    };
    auto runPhase = [&](int perSecond) {
        Phase ph;
        {
            std::lock_guard lock(m);
            redraws.clear();
        }
        const CpuMeter cpu({viewPid, sub.processId(), alarmed.processId(), plain.processId(), plain2.processId(),
                            recorded.processId(), recorded2.processId()});
        const long sent0 = pub.sent();
        ph.load0 = loadAverage();
        struct Flip {
            Clock::time_point at;
            int group;
            long message;  // the publisher's count of the switch's first message
        };
        std::vector<Flip> flips;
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
                const long message = pub.sent();
                pub.send("bench/group", groups[g]);
                flips.push_back({Clock::now(), g, message});
                nextFlip = flips.back().at + kFlipEvery;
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
        // Each kind's mean of two.
        ph.alarmedCpu = (cpu.used(0) + cpu.used(2)) / 2;
        ph.plainCpu = (cpu.used(3) + cpu.used(4)) / 2;
        ph.plain2Cpu = cpu.used(4);
        ph.recordedCpu = (cpu.used(5) + cpu.used(6)) / 2;
        ph.load1 = loadAverage();

        std::lock_guard lock(m);
        for (size_t i = 0; i < flips.size(); ++i) {
            const auto [at, g, message] = flips[i];
            // The probe's receipt of the switch's first message.
            const std::optional<ReceiptProbe::Receipt> r = probe.receipt(message);
            const bool wasReceived = r && r->first == groups[g][0];
            if (wasReceived) ph.receipts.push_back(std::chrono::duration<double, std::milli>(r->at - at).count());
            else ++ph.unreceived;
            const auto it = std::find_if(redraws.begin(), redraws.end(),
                                         [&](const Redraw& r) { return r.at > at && r.counts == shows[g]; });
            // Shown too late to tell which switch it shows: a second past the next one.
            const bool tooLate = it != redraws.end() && i + 1 < flips.size() && it->at > flips[i + 1].at + std::chrono::seconds(1);
            if (it == redraws.end() || tooLate) {
                ++ph.unseen;
                continue;
            }
            const double ms = std::chrono::duration<double, std::milli>(it->at - at).count();
            const double beyond = wasReceived ? std::chrono::duration<double, std::milli>(it->at - r->at).count() : -1;
            if (qEnvironmentVariableIsSet("TOLVAR_VIEW_BENCH_VERBOSE"))
                std::printf("switch %zu at %.0f ms: received after %.1f ms, shown after %.1f ms\n", i,
                            std::chrono::duration<double, std::milli>(at - began).count(),
                            wasReceived ? ms - beyond : -1, ms);
            ph.latencies.push_back(ms);
            // What the view itself added: nothing when it showed the switch
            // before the plain subscriber had it.
            if (wasReceived) (i < flips.size() / 2 ? ph.beyondFirst : ph.beyondSecond).push_back(std::max(0.0, beyond));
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
    stopAll({&view, &sub, &alarmed, &plain, &plain2, &recorded, &recorded2});

    Targets targets;
    std::printf("tolvar-view on MQTT: groups of %d values, %d s a stretch, one run, %ld cores; "
                "messages dropped by the broker in all: %s\n",
                kGroup, seconds, sysconf(_SC_NPROCESSORS_ONLN), dropped.isEmpty() ? "?" : dropped.constData());
    for (const auto& [name, ph] : {std::pair<const char*, const Phase&>{"full speed", full}, {"paced", calm}}) {
        const double viewUs = ph.viewCpu / ph.messages * 1e6, subUs = ph.subCpu / ph.messages * 1e6;
        const double p50 = percentile(ph.latencies, 50), p99 = percentile(ph.latencies, 99);
        const double received50 = percentile(ph.receipts, 50), received99 = percentile(ph.receipts, 99);
        std::printf(" %s: %ld messages in %.1f s, %.0f per second; load average %s before, %s after\n", name,
                    ph.messages, ph.seconds, ph.messages / ph.seconds, ph.load0.constData(), ph.load1.constData());
        printCpuRatio(targets, "CPU per message", "tolvar-view", viewUs, "mosquitto_sub", subUs, 3);
        const double plainUs = ph.plainCpu / ph.messages * 1e6, recordedUs = ph.recordedCpu / ph.messages * 1e6;
        const double alarmedUs = ph.alarmedCpu / ph.messages * 1e6;
        const double plain1Us = 2 * plainUs - ph.plain2Cpu / ph.messages * 1e6, plain2Us = ph.plain2Cpu / ph.messages * 1e6;
        printCpuRatio(targets, "alarms and journal", "tolvar-view", alarmedUs, "the same without them", plainUs, 1.2);
        printCpuRatio(targets, "recording", "tolvar-view", recordedUs, "the same without it", plainUs, 1.1);
        std::printf("  %-20s one %.2f us, the other %.2f us: %.2fx (the spread of one process)\n", "two plain views",
                    plain1Us, plain2Us, std::max(plain1Us, plain2Us) / std::min(plain1Us, plain2Us));
        std::printf("  publish to redraw    p50 %.1f ms, p99 %.1f ms over %zu switches, %d not shown\n", p50, p99,
                    ph.latencies.size(), ph.unseen);
        std::printf("  publish to receipt   p50 %.1f ms, p99 %.1f ms over %zu switches, %d not received "
                    "(a plain subscriber in the bench)\n",
                    received50, received99, ph.receipts.size(), ph.unreceived);
        // The view can show a reading only once the broker has passed it on:
        // a frame period and 20 ms, counted from when a plain subscriber on
        // the same stream had it. When the broker keeps up, that is a frame
        // period and 20 ms from the publish.
        const double target = received99 + kFramePeriodMs + 20;
        std::printf("  redraw p99 %.1f ms against receipt p99 %.1f ms + %.0f ms (target at most %.0f ms) %s\n", p99,
                    received99, kFramePeriodMs + 20, target,
                    targets.mark(p99 >= 0 && received99 >= 0 && p99 <= target && ph.unseen == 0 && ph.unreceived == 0));
        // The view's own backlog: what its redraw takes past the receipt, so
        // that a broker falling behind the publisher is not counted as the
        // view's. Within a frame period of the receipt is no backlog, since
        // the view draws once a frame.
        std::vector<double> beyond = ph.beyondFirst;
        beyond.insert(beyond.end(), ph.beyondSecond.begin(), ph.beyondSecond.end());
        const double beyond99 = percentile(beyond, 99);
        std::printf("  the redraw past the receipt, switch by switch: p99 %.1f ms over %zu switches (target at most "
                    "%.0f ms) %s\n",
                    beyond99, beyond.size(), kFramePeriodMs + 20,
                    targets.mark(!beyond.empty() && beyond99 <= kFramePeriodMs + 20));
        const double early = percentile(ph.beyondFirst, 50), late = percentile(ph.beyondSecond, 50);
        const bool flat = !ph.beyondFirst.empty() && !ph.beyondSecond.empty() &&
                          (late <= early + kFramePeriodMs / 2 || late <= kFramePeriodMs);
        std::printf("  backlog              the redraw p50 %.1f ms past the receipt in the first half, %.1f ms in the "
                    "second: %s %s\n",
                    early, late, flat ? "not growing" : "growing", targets.mark(flat));
    }
    std::printf(" journal: %ld lines; recording: %ld rows\n", journalLines, recordedRows);
    std::printf(" resident memory of tolvar-view: %.1f MiB at the start, %.1f MiB at the end: %+.2f MiB "
                "(target flat within 1 MB) %s\n",
                rss0, rss1, rss1 - rss0, targets.mark(std::abs(rss1 - rss0) * 1.048576 <= 1.0));
    return targets.status("tolvar-view on MQTT");
}
