// tolvar-view's start with a back-fill store that is down: the time from the
// start to the first redraw of a line on standard input, with --backfill
// naming a port nobody listens on, one whose connect hangs, and without
// --backfill, 10 runs each in turns, in one run. The store's absence must
// cost the live picture nothing.
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Servers.h"
#include "ViewBench.h"

using namespace tolvar::test;
using namespace std::chrono;

namespace {

constexpr int kRuns = 10;
constexpr double kTargetRatio = 1.2;  // of the medians, against the view without --backfill

// Milliseconds from the start to the first trace line, or -1.
double firstRedrawMs(const QString& viewPath, const QStringList& extra) {
    QProcess view;
    const auto began = steady_clock::now();
    startView(view, viewPath, QStringList{"--trace", "--history", "1h"} + extra + QStringList{"-"}, ViewOutput::Read);
    if (!allStarted({&view})) return -1;
    view.write("10 20 30\n");
    double ms = -1;
    const auto deadline = began + 30s;
    while (ms < 0 && steady_clock::now() < deadline)
        if (view.waitForReadyRead(100) && view.canReadLine()) ms = duration<double, std::milli>(steady_clock::now() - began).count();
    stopAll({&view});
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const BenchRun run(argc, argv, TOLVAR_VIEW_PATH);
    HangingPort hanging;
    const QStringList query{"--backfill-query", "plant_value"};
    const QStringList refused = QStringList{"--backfill", QStringLiteral("http://127.0.0.1:%1").arg(freePort())} + query;
    const QStringList hangs = QStringList{"--backfill", QStringLiteral("http://127.0.0.1:%1").arg(hanging.port())} + query;
    std::vector<double> plain, down, slow;
    for (int i = 0; i < kRuns; ++i) {
        plain.push_back(firstRedrawMs(run.viewPath, {}));
        down.push_back(firstRedrawMs(run.viewPath, refused));
        slow.push_back(firstRedrawMs(run.viewPath, hangs));
    }
    const double base = median(plain);
    std::printf("tolvar-view start to the first redraw, %d runs each in turns:\n", kRuns);
    std::printf("  without --backfill                     median %.0f ms\n", base);
    bool ok = base > 0;
    for (const auto& [what, ms] : {std::pair<const char*, const std::vector<double>&>{"--backfill, nothing listens", down},
                                   {"--backfill, the connect hangs", slow}}) {
        const double m = median(ms);
        const bool within = m > 0 && *std::min_element(ms.begin(), ms.end()) > 0 && m <= kTargetRatio * base;
        std::printf("  %-38s median %.0f ms: %.2fx (target at most %gx) %s\n", what, m, m / base, kTargetRatio,
                    within ? "ok" : "OVER");
        ok = ok && within;
    }
    return ok ? 0 : 1;
}
