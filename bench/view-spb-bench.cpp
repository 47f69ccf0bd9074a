// tolvar-view fed by a Sparkplug B edge node: a publisher on loopback sends
// a BIRTH of 64 Double metrics and then DATA with all 64 by alias, through a
// Mosquitto broker, while tolvar-view (offscreen, --max-fps 10) and
// mosquitto_sub (into /dev/null, on the same topics) both subscribe. Prints,
// for a paced stretch and one at full speed, the CPU time per message of
// each subscriber and their ratio, and the sequence gaps the view saw (the
// broker drops what a subscriber cannot take; the view then waits for the
// next BIRTH, which the publisher sends every second). Everything is one run,
// so the ratios hold whatever else the machine is doing.
#include "Servers.h"
#include "ViewBench.h"
#include "sparkplug_b.pb.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace tolvar::test;
using Clock = BenchClock;
namespace pb = tolvar::sparkplug;

namespace {

constexpr int kMetrics = 64;

std::string birth() {
    pb::Payload p;
    p.set_timestamp(1700000000000);
    p.set_seq(0);
    auto* bd = p.add_metrics();
    bd->set_name("bdSeq");
    bd->set_datatype(pb::Int64);
    bd->set_long_value(0);
    for (int i = 0; i < kMetrics; ++i) {
        auto* m = p.add_metrics();
        m->set_name("m" + std::to_string(i));
        m->set_alias(std::uint64_t(i + 1));
        m->set_datatype(pb::Double);
        m->set_double_value(50);
    }
    return p.SerializeAsString();
}

std::string data(std::uint64_t seq, double value) {
    pb::Payload p;
    p.set_timestamp(1700000000000 + seq);
    p.set_seq(seq % 256);
    for (int i = 0; i < kMetrics; ++i) {
        auto* m = p.add_metrics();
        m->set_alias(std::uint64_t(i + 1));
        m->set_datatype(pb::Double);
        m->set_double_value(value + i * 0.01);
    }
    return p.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const BenchRun run(argc, argv, TOLVAR_VIEW_PATH);
    const int seconds = run.seconds;

    TestBroker broker;
    if (!startBroker(broker)) return 1;
    const QString port = QString::number(broker.port());

    QProcess sub;
    QStringList topics;
    for (const char* t : {"NBIRTH", "NDATA", "NDEATH"}) topics << QStringLiteral("spBv1.0/G/%1/N").arg(t);
    for (const char* t : {"DBIRTH", "DDATA", "DDEATH"}) topics << QStringLiteral("spBv1.0/G/%1/N/+").arg(t);
    startSubscriber(sub, broker.port(), topics);

    QProcess view;
    startView(view, run.viewPath,
              {"--max-fps", "10", "--stale", "60", "--full-scale", "100", "--lower", "20", "--upper", "80", "--mode",
               "threshold", QStringLiteral("spb://127.0.0.1:%1/G/N").arg(port)},
              ViewOutput::ReadErrors);
    if (!allStarted({&view, &sub})) return 1;
    LoopPublisher node(broker.port());
    if (!node.ok()) return 1;
    // The view, mosquitto_sub and the node are in once the broker has logged three clients.
    QString log;
    if (!waitUntil([&] { return (log += broker.log()).count("New client connected") >= 3; }, 20000)) {
        std::fprintf(stderr, "the view or mosquitto_sub did not connect: %s\n", qPrintable(log));
        return 1;
    }
    const std::string theBirth = birth();

    struct Phase {
        long messages = 0;
        double seconds = 0, viewCpu = 0, subCpu = 0;
        int gaps = 0;
    };
    auto runPhase = [&](int perSecond) {
        Phase ph;
        view.readAllStandardError();
        const CpuMeter cpu({view.processId(), sub.processId()});
        const long sent0 = node.sent();
        std::atomic<bool> done = false;
        const auto began = Clock::now();
        std::thread flood([&] {
            auto nextBirth = began;
            std::uint64_t seq = 0;
            sendFor(began, seconds, perSecond, [&](Clock::time_point now) {
                // A BIRTH a second: a view that lost messages comes back at the next.
                if (now >= nextBirth) {
                    node.send("spBv1.0/G/NBIRTH/N", theBirth);
                    seq = 1;
                    nextBirth += std::chrono::seconds(1);
                    return;
                }
                node.send("spBv1.0/G/NDATA/N", data(seq, double(seq % 100)));
                ++seq;
            });
            done = true;
        });
        QByteArray lines;
        waitUntil([&] {
            lines += view.readAllStandardError();
            return done.load();
        }, (seconds + 30) * 1000);
        flood.join();
        ph.seconds = std::chrono::duration<double>(Clock::now() - began).count();
        ph.messages = node.sent() - sent0;
        waitUntil([&] { return (lines += view.readAllStandardError(), false); }, 1500);  // the backlog drains
        ph.viewCpu = cpu.used(0);
        ph.subCpu = cpu.used(1);
        ph.gaps = int(lines.count("messages lost"));
        return ph;
    };
    const Phase calm = runPhase(run.paced);
    const Phase full = runPhase(0);
    stopAll({&view, &sub});

    Targets targets;
    std::printf("tolvar-view on Sparkplug B: DATA of %d Double metrics by alias, %d s a stretch, one run, %ld cores\n",
                kMetrics, seconds, sysconf(_SC_NPROCESSORS_ONLN));
    for (const auto& [name, ph] : {std::pair<const char*, const Phase&>{"paced", calm}, {"full speed", full}}) {
        const double viewUs = ph.viewCpu / ph.messages * 1e6, subUs = ph.subCpu / ph.messages * 1e6;
        std::printf(" %s: %ld messages in %.1f s, %.0f per second; sequence gaps the view saw: %d\n", name, ph.messages,
                    ph.seconds, ph.messages / ph.seconds, ph.gaps);
        printCpuRatio(targets, "CPU per message", "tolvar-view", viewUs, "mosquitto_sub", subUs, 3);
    }
    return targets.status("tolvar-view on Sparkplug B");
}
