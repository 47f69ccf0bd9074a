// The view's state for Prometheus: /metrics on --serve, under the web view's
// token, accepted by promtool, and scraped by a real Prometheus (Debian's)
// started here on a free 127.0.0.1 port, whose stored values are those of
// the view's last trace line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TimeSeriesStores.h"
#include "Servers.h"
#include "ViewProgram.h"

namespace tolvar::test {
namespace {

const QByteArray kToken = "metrics-token-for-tests";

TEST(ViewMetrics, ScrapedByPrometheusTheCountsAreTheTraces) {
    QTemporaryDir dir;
    const QString tokenFile = dir.filePath("token");
    {
        QFile f(tokenFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(kToken + "\n") > 0);
    }
    ViewRun run({"--serve", "0", "--serve-token-file", tokenFile, "--trace", "--mode", "threshold", "--full-scale", "200",
                 "--lower", "150", "--upper", "180", "--stale", "60", "-"});
    static const QRegularExpression serving("serving http://127\\.0\\.0\\.1:(\\d+)/");
    ASSERT_TRUE(WaitUntil([&] { return serving.match(run.stderrText()).hasMatch(); }, 20s)) << run.stderrText().toStdString();
    const quint16 port = serving.match(run.stderrText()).captured(1).toUShort();
    const QString metrics = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    for (const QByteArray& line : {QByteArray("10 20 30 40\n"), QByteArray("10 170 190 nan\n"), QByteArray("10 170 195 nan\n")}) {
        const std::size_t shown = run.trace.size();
        run.write(line);
        ASSERT_TRUE(run.waitTrace(int(shown) + 1)) << run.stderrText().toStdString();
    }
    const Trace last = run.trace.back();
    ASSERT_EQ(last.normal, 1);
    ASSERT_EQ(last.noData, 1);

    EXPECT_EQ(Get(metrics).status, 401) << "the web view's token guards /metrics too";
    const Got page = Get(metrics, kToken);
    ASSERT_EQ(page.status, 200);
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    ASSERT_TRUE(promtool.waitForStarted(10000));
    promtool.write(page.body);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << page.body.toStdString();

    TestPrometheus prometheus(TestPrometheus::scraping(port, tokenFile));
    ASSERT_TRUE(prometheus.ready()) << prometheus.log().toStdString();
    std::map<QString, double> channels;
    ASSERT_TRUE(WaitUntil([&] { return (channels = prometheus.query("tolvar_view_channels", "class")).size() == 4; }, 60s))
        << prometheus.log().toStdString();
    EXPECT_EQ(channels, (std::map<QString, double>{
                            {"normal", last.normal}, {"warning", last.warning}, {"alarm", last.alarm}, {"no_data", last.noData}}));
    auto one = [&](const QString& name) {
        const auto v = prometheus.query(name + "{indicator=\"0\",source=\"-\"}", "indicator");
        return v.size() == 1 ? v.begin()->second : -1;
    };
    EXPECT_EQ(one("tolvar_view_unacknowledged_alarms"), last.unacknowledged);
    EXPECT_EQ(one("tolvar_view_source_readings_total"), 3);
    EXPECT_EQ(one("tolvar_view_redraws_total"), double(run.trace.size()));
    EXPECT_EQ(one("tolvar_view_source_receiving"), 1);
    EXPECT_GE(one("tolvar_view_source_last_reading_age_seconds"), 0);
    EXPECT_EQ(prometheus.query("up", "job"), (std::map<QString, double>{{"tolvar-view", 1}}));
}

}  // namespace
}  // namespace tolvar::test
