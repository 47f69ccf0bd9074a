// tolvar-view on a broker cluster: the time from the node in use killed
// (SIGKILL) to the first redraw of data that came through another node, over
// 10 runs each on a 3-node NATS cluster (JetStream, MQTT listeners) and on two
// Mosquitto brokers bridged to each other, each run on a cluster of its own.
// A publisher on the second node sends every 20 ms; after the kill it sends
// another group, which only a live node can have passed on.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "Servers.h"
#include "ViewBench.h"

using namespace tolvar::test;
using namespace std::chrono;

namespace {

constexpr int kRuns = 10;
// The target holds for a NATS node killed that leads none of JetStream's
// groups (the meta group, and the streams where the MQTT layer keeps its
// sessions and messages). When it leads one, the other nodes take no MQTT
// session until they have chosen a new leader, seconds of the cluster's
// own: those runs are reported apart, with no target of ours.
constexpr double kTargetMs = 3000;

// The alarms the view's trace line shows, or nothing for a line of another kind.
std::optional<int> alarmsOf(const QByteArray& line) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (!o.contains("alarm")) return std::nullopt;
    return o["alarm"].toInt();
}

// One run: the view on `nodes` (the killed one first, the publisher's
// second); the milliseconds from the kill to the first redraw of the group
// sent after it, or nothing when none came within 30 s.
// `before` runs just before the kill, outside the time measured.
std::optional<double> failoverMs(const QString& viewPath, const QList<int>& nodes, const std::function<void()>& kill,
                                 const std::function<void()>& before = {}) {
    QStringList brokers;
    for (int port : nodes) brokers << QStringLiteral("127.0.0.1:%1").arg(port);
    QProcess view;
    startView(view, viewPath,
              {"--trace", "--stale", "1", "--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180",
               "mqtt://" + brokers.join(',') + "/bench/group"},
              ViewOutput::Read);
    if (!allStarted({&view})) return std::nullopt;
    TestPublisher pub(nodes[1]);
    // Until the view shows what the publisher sends, through the first node.
    auto until = [&](const QByteArray& payload, int alarms, steady_clock::time_point deadline) {
        while (steady_clock::now() < deadline) {
            pub.send("bench/group", payload);
            if (!view.waitForReadyRead(20)) continue;
            while (view.canReadLine())
                if (alarmsOf(view.readLine()) == alarms) return true;
        }
        return false;
    };
    std::optional<double> ms;
    if (until("[100, 170]", 0, steady_clock::now() + 30s)) {
        if (before) before();
        const auto killed = steady_clock::now();
        kill();
        if (until("[10, 190]", 1, killed + 30s)) ms = duration<double, std::milli>(steady_clock::now() - killed).count();
    }
    stopAll({&view});
    return ms;
}

// The figures of some runs; false when their target is missed.
bool report(const char* what, std::vector<double> ms, int failed, bool target = true) {
    if (ms.empty() && failed == 0) {
        std::printf("  %-42s no run\n", what);
        return true;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? -1 : ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    const double max = ms.empty() ? -1 : ms.back();
    const bool ok = failed == 0 && !ms.empty() && (!target || max <= kTargetMs);
    std::printf("  %-42s median %.0f ms, max %.0f ms over %zu runs, %d without a redraw", what, median, max, ms.size(), failed);
    if (target)
        std::printf(" (target max at most %.0f ms) %s\n", kTargetMs, ok ? "ok" : "OVER");
    else
        std::printf(" (the cluster's election inside) %s\n", ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const BenchRun run(argc, argv, TOLVAR_VIEW_PATH);
    std::printf("tolvar-view failover, kill to the first live redraw through another node, %d runs each:\n", kRuns);

    std::vector<double> nats, natsLeader, bridged;
    int natsFailed = 0, natsLeaderFailed = 0, bridgedFailed = 0;
    for (int i = 0; i < kRuns; ++i) {
        TestNatsCluster cluster(3);
        if (!cluster.start()) {
            std::fprintf(stderr, "cannot start the NATS cluster: %s\n", qPrintable(cluster.log()));
            return 1;
        }
        bool leader = false;
        const auto ms = failoverMs(run.viewPath, {cluster.mqttPort(0), cluster.mqttPort(1), cluster.mqttPort(2)},
                                   [&] { cluster.kill(0); }, [&] { leader = cluster.leadsJetStream(0); });
        if (leader)
            ms ? natsLeader.push_back(*ms) : void(++natsLeaderFailed);
        else
            ms ? nats.push_back(*ms) : void(++natsFailed);
    }
    for (int i = 0; i < kRuns; ++i) {
        BridgedBrokers brokers;
        if (!brokers.start()) {
            std::fprintf(stderr, "cannot start the bridged brokers: %s\n", qPrintable(brokers.log()));
            return 1;
        }
        const auto ms = failoverMs(run.viewPath, {brokers.first->port(), brokers.second.port()}, [&] { brokers.first->kill(); });
        ms ? bridged.push_back(*ms) : void(++bridgedFailed);
    }
    const bool natsOk = report("3-node NATS cluster, a node leading nothing", nats, natsFailed);
    const bool natsLeaderOk = report("3-node NATS cluster, a JetStream leader", natsLeader, natsLeaderFailed, false);
    const bool bridgedOk = report("2 bridged Mosquittos", bridged, bridgedFailed);
    return natsOk && natsLeaderOk && bridgedOk ? 0 : 1;
}
