// tolvar-view's --record and replay: as a program: what a recording holds,
// a recording replayed, and a disk that fills under the recording.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "ViewProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvar::test;

// The one CSV file in a folder, or "" when there is not exactly one.
QString OnlyFile(const QString& folder) {
    const QStringList files = QDir(folder).entryList({"*.csv"}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.front()) : QString();
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each row without its time, which a replay at another speed changes.
QList<QByteArray> RowsWithoutTime(const QByteArray& csv) {
    QList<QByteArray> rows = csv.split('\n');
    for (QByteArray& r : rows) r = r.mid(r.indexOf(','));
    return rows;
}

class Record : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Threshold control, so that the counts tell the values apart.
    const QStringList threshold = {"--mode", "threshold", "--full-scale", "10", "--lower", "4", "--upper", "7"};
};

// Lines through a pipe, each shown before the next: one row each, in the
// documented form; replayed at speed 0, the same counts in the same order,
// and recorded again, the same rows.
TEST_F(Record, ARecordingReplayedGivesTheSameCountsAndRows) {
    const QString first = dir.filePath("first"), second = dir.filePath("second");
    std::vector<Trace> recorded;
    {
        ViewRun run(threshold + QStringList{"--trace", "--max-fps", "1000", "--record", first, "-"});
        const QByteArray lines[] = {"1,5,9\n", "2.5,,6\n", "8,8,0.125\n", "nan,nan,nan\n", "3,1e-7,-0\n"};
        for (int k = 0; k < 5; ++k) {
            run.write(lines[k]);
            ASSERT_TRUE(run.waitTrace(k + 1)) << run.stderrText().toStdString();
        }
        recorded = run.trace;
    }
    const QByteArray csv = Read(OnlyFile(first));
    const QString day = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    EXPECT_TRUE(OnlyFile(first).endsWith("/view-" + day + ".csv")) << OnlyFile(first).toStdString();
    const QList<QByteArray> rows = csv.split('\n');
    ASSERT_EQ(rows.size(), 7) << csv.constData();  // the header, five rows, and nothing after the last CRLF
    EXPECT_EQ(rows[0], "time,0,1,2\r");
    static const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
    for (int k = 1; k <= 5; ++k) EXPECT_TRUE(time.match(QString::fromLatin1(rows[k].left(rows[k].indexOf(','))).trimmed()).hasMatch()) << rows[k].constData();
    EXPECT_EQ(RowsWithoutTime(csv).mid(1, 5),
              (QList<QByteArray>{",1,5,9\r", ",2.5,,6\r", ",8,8,0.125\r", ",,,\r", ",3,1e-07,-0\r"}));

    ViewRun replay(threshold + QStringList{"--trace", "--max-fps", "1000", "--record", second, "--exit-after", "5",
                                           "replay:" + OnlyFile(first) + "?speed=0"});
    ASSERT_EQ(replay.waitExit(), 0) << replay.stderrText().toStdString();
    ASSERT_EQ(replay.trace.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ExpectCounts(replay.trace[k], 0, int(k) + 1, recorded[k].normal, recorded[k].warning, recorded[k].alarm);
    }
    EXPECT_EQ(RowsWithoutTime(Read(OnlyFile(second))), RowsWithoutTime(csv));
}

// Names a spreadsheet would take for formulas are written with a quote
// before them; channels that change write their header again in the same
// file. Such a file replayed and recorded gives the same rows and headers,
// and so does that recording replayed and recorded again.
TEST_F(Record, FormulaNamesAndAChangeOfChannelsReplayToTheSameFile) {
    const QByteArray input = "time,'=cmd,'@x\r\n2026-12-16T10:00:00.000Z,1,2\r\n"
                             "time,'=cmd,'@x,'-y\r\n2026-12-16T10:00:00.100Z,3,4,5\r\n";
    {
        QFile f(dir.filePath("in.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(input);
    }
    QString from = dir.filePath("in.csv");
    for (const char* folder : {"first", "second"}) {
        SCOPED_TRACE(folder);
        ViewRun replay({"--trace", "--max-fps", "1000", "--record", dir.filePath(folder), "--exit-after", "2",
                        "replay:" + from + "?speed=0"});
        ASSERT_EQ(replay.waitExit(), 0) << replay.stderrText().toStdString();
        EXPECT_FALSE(replay.stderrText().contains("row")) << replay.stderrText().toStdString();
        from = OnlyFile(dir.filePath(folder));
        EXPECT_EQ(RowsWithoutTime(Read(from)), RowsWithoutTime(input)) << Read(from).constData();
        EXPECT_TRUE(Read(from).startsWith("time,'=cmd,'@x\r\n"));
    }
}

// A full disk: said at once on standard error, the view goes on, and the
// rows held back are written once there is room again.
TEST_F(Record, AFullDiskIsSaidAndTheRowsAreKeptUntilThereIsRoom) {
    SmallDisk disk;
    const std::string failed = disk.Mount(dir.filePath("disk"));
    if (!failed.empty()) GTEST_SKIP() << failed;
    ASSERT_TRUE(disk.Fill());
    ViewRun run({"--trace", "--max-fps", "1000", "--record", dir.filePath("disk"), "-"});
    run.write("1,2\n");
    ASSERT_TRUE(run.waitTrace(1));
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("No space left on device"); }, 20s))
        << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().startsWith("tolvar-view: -: recording: cannot write '" + dir.filePath("disk/view-")))
        << run.stderrText().toStdString();
    run.write("3,4\n");
    ASSERT_TRUE(run.waitTrace(2)) << "the view goes on";
    EXPECT_EQ(run.stderrText().count("No space left"), 1) << "said once, not once a row or a second";
    ASSERT_TRUE(QFile::remove(dir.filePath("disk/filler")));
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("again, no row lost"); }, 20s))
        << run.stderrText().toStdString();
    run.write("5,6\n");
    ASSERT_TRUE(run.waitTrace(3));
    const QString file = OnlyFile(dir.filePath("disk"));
    ASSERT_TRUE(WaitUntil([&] { return RowsWithoutTime(Read(file)).size() == 5; }, 20s)) << Read(file).constData();
    QList<QByteArray> rows = RowsWithoutTime(Read(file));
    rows[0] = Read(file).left(Read(file).indexOf('\n'));  // the header has no time to take away
    EXPECT_EQ(rows, (QList<QByteArray>{"time,0,1\r", ",1,2\r", ",3,4\r", ",5,6\r", ""}));
}

}  // namespace

namespace {

// The band and the peak behind bar 0, from the indicator's documented
// geometry: bar i on columns x = 72 + 16 i to x + 7, a magnitude v on row
// Y(v) = b - trunc(v * (b - 60) / |F|) with b = H - 36; the band in
// (64, 64, 80) on columns x - 2 to x + 9 from row Y(greatest) to Y(least) - 1,
// the peak a white row Y(peak) on the same columns, the bar over both.
struct PictureCase {
    const char* name;
    QStringList mode;
    const char* style;     // "" : no --history at all
    double fullScale;
};

class HistoryPicture : public Record, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(HistoryPicture, BandAndPeakWhereTheGeometrySays) {
    const PictureCase& c = GetParam();
    const double s = c.fullScale < 0 ? -1 : 1;
    // Bar 0 shows 50, 90, 30, then 60: the band 30 to 90, the peak 90.
    QFile csv(dir.filePath("in.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write(QStringLiteral("time,a\r\n2026-12-16T10:00:00.000Z,%1\r\n2026-12-16T10:00:00.100Z,%2\r\n"
                             "2026-12-16T10:00:00.200Z,%3\r\n2026-12-16T10:00:00.300Z,%4\r\n")
                  .arg(50 * s).arg(90 * s).arg(30 * s).arg(60 * s).toLatin1());
    csv.close();
    const QString png = dir.filePath("view.png");
    QStringList args = c.mode + QStringList{"--full-scale", QString::number(c.fullScale), "--snapshot", png, "--exit-after", "4"};
    if (*c.style) args << "--history" << "10m" << "--history-style" << c.style;
    ViewRun run(args << "replay:" + dir.filePath("in.csv") + "?speed=0");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    const Picture& p = pictures[0];
    const int b = p.size.height() - 36;
    const auto Y = [&](double v) { return b - int(std::trunc(v * (b - 60) / std::abs(c.fullScale))); };
    const QColor band(64, 64, 80), white(255, 255, 255);
    const bool withBand = std::string(c.style) == "band" || std::string(c.style) == "both";
    const bool withPeak = std::string(c.style) == "peak" || std::string(c.style) == "both";
    for (int column : {72 - 2, 72 + 9}) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        const auto at = [&](int row) { return image.pixelColor(p.origin.x() + column, p.origin.y() + row); };
        EXPECT_EQ(at(Y(90) - 1), kBlack) << "above the band";
        EXPECT_EQ(at(Y(90)), withPeak ? white : withBand ? band : kBlack) << "the peak's row";
        EXPECT_EQ(at(Y(90) + 1), withBand ? band : kBlack) << "the band's top";
        EXPECT_EQ(at(Y(30) - 1), withBand ? band : kBlack) << "the band's bottom";
        EXPECT_EQ(at(Y(30)), kBlack) << "under the band";
    }
    // The bar itself stands over the band, as it always does: the band shows
    // above it on its own columns.
    for (int column : {72, 72 + 7}) {
        const auto at = [&](int row) { return image.pixelColor(p.origin.x() + column, p.origin.y() + row); };
        EXPECT_EQ(at(Y(60)), kLime);
        EXPECT_EQ(at(b - 1), kLime);
        EXPECT_EQ(at(Y(60) - 1), withBand ? band : kBlack);
    }
}

const QStringList kOff = {}, kThreshold = {"--mode", "threshold", "--lower", "70", "--upper", "85"},
                  kTolerance = {"--mode", "tolerance", "--lower", "20", "--upper", "75"};
const PictureCase kPictures[] = {
    {"NoHistory", kThreshold, "", 100},
    {"BothOff", kOff, "both", 100},
    {"BothThreshold", kThreshold, "both", 100},
    {"BothTolerance", kTolerance, "both", 100},
    {"BandThreshold", kThreshold, "band", 100},
    {"PeakTolerance", kTolerance, "peak", 100},
    // For a negative full scale the peak is the most negative value.
    {"BothNegativeFullScale", kThreshold, "both", -100},
    {"PeakNegativeFullScale", kOff, "peak", -100},
};
INSTANTIATE_TEST_SUITE_P(Cases, HistoryPicture, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
