// tolvar-view as a program on a Sparkplug B node: the bars in the picture in
// the order --metrics gives, and the usage errors of spb:// locators.
#include <gtest/gtest.h>

#include "Servers.h"
#include "ViewProgram.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/prctl.h>

using namespace tolvar::test;

namespace {

constexpr int kBound = 20000;

TEST(SparkplugProgram, MetricsByNameStandInTheirOrderInThePicture) {
    // The broker logs each subscription, so the node waits for the view's.
    BrokerConfig config;
    config.extra = "log_type subscribe\n";
    TestBroker broker(config);
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    QTemporaryDir dir;
    const QString png = dir.filePath("view.png");
    // Redraw 1: the named bars with no data; redraw 2: the BIRTH's values.
    ViewRun run({"--mode", "threshold", "--full-scale", "100", "--lower", "50", "--upper", "80", "--trace", "--snapshot", png,
                 "--exit-after", "2", "--metrics", "b,a", QStringLiteral("spb://127.0.0.1:%1/G/N").arg(broker.port())});
    QString log;
    ASSERT_TRUE(waitUntil([&] { return (log += broker.log()).contains("spBv1.0/G/NDEATH/N"); }, kBound)) << log.toStdString();
    QProcess node;
    node.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    node.start(QStringLiteral(TOLVAR_SPB_EDGE_NODE), {QString::number(broker.port()), "G", "N"});
    ASSERT_TRUE(waitUntil([&] { return node.canReadLine() && node.readLine().startsWith("ready"); }, kBound));
    node.write(R"({"type":"NBIRTH","metrics":[{"name":"a","alias":1,"type":"Double","value":70},)"
               R"({"name":"b","alias":2,"type":"Int32","value":30}]})"
               "\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    // b under the lower limit, a between the limits.
    ExpectOnePicture(png, 100, {{30, kLime}, {70, kYellow}});
    node.kill();
    node.waitForFinished(5000);
}

TEST(SparkplugProgram, UsageErrorsOfTheLocatorAndItsKeys) {
    struct Case {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"spb://127.0.0.1/G"}, "want spb://[user@]host[:port]/GROUP/EDGE_NODE[/DEVICE]"},
        {{"spb://127.0.0.1/G/N#"}, "no '?' or '#' here"},
        {{"--channels", "a,b", "spb://127.0.0.1/G/N"}, "the metrics are picked with --metrics"},
        {{"--cafile", "/nonexistent/ca.crt", "spbs://127.0.0.1/G/N"}, "cannot read the CA file /nonexistent/ca.crt"},
        {{"--password-env", "TOLVAR_NO_SUCH_VARIABLE", "spb://reader@127.0.0.1/G/N"}, "TOLVAR_NO_SUCH_VARIABLE"},
        {{"--rebirth=maybe", "spb://127.0.0.1/G/N"}, "takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ViewRun run(c.args);
        EXPECT_EQ(run.waitExit(), 2);
        EXPECT_TRUE(run.stderrText().contains(c.error)) << run.stderrText().toStdString();
    }
    // In a panel file the flag takes yes or no.
    QTemporaryDir dir;
    const QString panel = dir.filePath("spb.ini");
    QFile f(panel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[node]\nsource=spb://127.0.0.1/G/N\nmetrics=a,b\nrebirth=maybe\n");
    f.close();
    ViewRun run({panel});
    EXPECT_EQ(run.waitExit(), 2);
    EXPECT_TRUE(run.stderrText().contains("line 4: [node]: rebirth: bad value 'maybe' (want yes or no)")) << run.stderrText().toStdString();
}

}  // namespace
