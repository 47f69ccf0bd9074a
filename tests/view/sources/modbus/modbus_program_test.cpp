// tolvar-view run as a program on Modbus TCP: fed by a real pymodbus server
// started here; read back through --trace and --snapshot. The pictures'
// geometry is in ViewProgram.h.
//
// Counts under --mode threshold with lower 150 and upper 180 on full scale
// 200, as in the MQTT program checks.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Servers.h"
#include "ViewProgram.h"

namespace {

using namespace tolvar::test;

const QStringList kThreshold = {"--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180"};

// Holding registers 0-1 int16 -2 and 1234 raw; 2-3 int32 -100000 low word
// first; 4-5 float32 12.5 high word first. Input registers 0-1: 500, 250.
const QByteArray kRegisters = R"({"unit": 1, "holding": [65534, 1234, 31072, 65534, 16712, 0], "input": [500, 250]})";

class ViewOverModbus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    QString url(const QString& rest) const { return QStringLiteral("modbus://127.0.0.1:%1/").arg(server.port()) + rest; }
    TestModbusServer server{kRegisters};
    QTemporaryDir dir;
    QString png = dir.filePath("view.png");
};

TEST_F(ViewOverModbus, APanelOfTypesOrdersScalesAndAnException) {
    // One poll each (the interval is long), so one redraw each.
    const QString panel = dir.filePath("plc.ini");
    QFile f(panel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("columns=2\n"
                           "[int16 scaled]\nsource=%1\nfull-scale=200\n"
                           "[int32 cdab]\nsource=%2\nfull-scale=200\n"
                           "[float32 and input]\nsource=%3\nfull-scale=20\n"
                           "[past the end]\nsource=%4\nfull-scale=200\n")
                .arg(url("1?address=0&count=2&type=int16&scale=0.1&offset=50&interval=60000"),
                     url("1?address=2&type=int32&order=cdab&scale=-0.001&interval=60000"),
                     url("1?address=4&type=float32&interval=60000"),
                     url("1?address=5&count=2&interval=60000"))
                .toUtf8());
    f.close();
    ViewRun run({"--trace", "--snapshot", png, "--exit-after", "4", panel});
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("exception 2 (illegal data address)")) << run.stderrText().toStdString();

    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 4u);
    // -2 * 0.1 + 50 and 1234 * 0.1 + 50; under no control every bar is normal.
    ExpectBar(image, pictures[0], 0, 49.8, 200, kLime);
    ExpectBar(image, pictures[0], 1, 173.4, 200, kLime);
    ExpectBar(image, pictures[1], 0, 100, 200, kLime);  // -100000 * -0.001
    ExpectBar(image, pictures[2], 0, 12.5, 20, kLime);
    ExpectNoDataCell(image, pictures[3], 0);  // refused by the server: no data
    ExpectNoDataCell(image, pictures[3], 1);
}

TEST_F(ViewOverModbus, AServerThatStopsAndComesBack) {
    ViewRun run(QStringList(kThreshold) << "--trace" << url("1?table=input&count=2&scale=0.2&offset=60&interval=100"));
    // 500 * 0.2 + 60 = 160, a warning; 250 * 0.2 + 60 = 110, normal.
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 0);
    server.stop();
    ASSERT_TRUE(WaitUntil([&] { return run.trace.back().noData == 2; }, 20s));
    EXPECT_EQ(run.trace.back().alarm, 0);
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("lost the connection to 127.0.0.1"); }, 20s))
        << run.stderrText().toStdString();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(WaitUntil([&] { return run.trace.back().normal == 1 && run.trace.back().warning == 1; }, 60s))
        << run.stderrText().toStdString();
}

}  // namespace
