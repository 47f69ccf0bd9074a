// The files a recording goes to: one a UTC day, another for other channels,
// an old file of the same channels appended to, names made safe.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

#include "Recorder.h"
#include "SmallDisk.h"

namespace {

using tolvar::view::Recorder;

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QDateTime Utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

// Other channels the same day: their header again, in the same file, and
// the rows under it; the view started again goes on under the header the
// file ends with, or writes the header once more when it has other channels.
TEST(Recorder, AFileAUtcDayAndAHeaderAgainForOtherChannels) {
    QTemporaryDir dir;
    {
        Recorder r(dir.path(), "pump");
        // 23:59:59.999 UTC is still the 15th, whatever the local zone.
        r.record(Utc("2026-12-15T23:59:59.999Z"), {"a", "b"}, {1, 2});
        r.record(Utc("2026-12-16T01:00:00.000+01:00"), {"a", "b"}, {3, std::numeric_limits<double>::quiet_NaN()});
        r.record(Utc("2026-12-16T00:00:00.500Z"), {"a", "b", "c, the third"}, {4, 5, 6});
        r.record(Utc("2026-12-16T00:00:00.600Z"), {"a", "b"}, {7, 8});
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"pump-2026-12-15.csv", "pump-2026-12-16.csv"}));
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-15.csv")), "time,a,b\r\n2026-12-15T23:59:59.999Z,1,2\r\n");
    const QByteArray day = "time,a,b\r\n2026-12-16T00:00:00.000Z,3,\r\n"
                           "time,a,b,\"c, the third\"\r\n2026-12-16T00:00:00.500Z,4,5,6\r\n"
                           "time,a,b\r\n2026-12-16T00:00:00.600Z,7,8\r\n";
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-16.csv")), day);
    {
        Recorder r(dir.path(), "pump");
        r.record(Utc("2026-12-16T00:00:01.000Z"), {"a", "b"}, {9, 10});
        r.record(Utc("2026-12-16T00:00:01.100Z"), {"a", "b"}, {11, 12});
    }
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-16.csv")),
              day + "2026-12-16T00:00:01.000Z,9,10\r\n2026-12-16T00:00:01.100Z,11,12\r\n");
    {
        Recorder r(dir.path(), "pump");
        r.record(Utc("2026-12-16T00:00:02.000Z"), {"a"}, {13});
    }
    EXPECT_TRUE(Read(dir.filePath("pump-2026-12-16.csv")).endsWith("12\r\ntime,a\r\n2026-12-16T00:00:02.000Z,13\r\n"));
}

// A file whose last line was cut (a crash, a full disk) is left as it is.
TEST(Recorder, AFileWithACutLastLineIsLeftAlone) {
    QTemporaryDir dir;
    QFile cut(dir.filePath("view-2026-12-16.csv"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write("time,a\r\n2026-12-16T00:00:00.000Z,1");
    cut.close();
    Recorder(dir.path(), "").record(Utc("2026-12-16T00:00:01.000Z"), {"a"}, {2});
    EXPECT_EQ(Read(dir.filePath("view-2026-12-16-2.csv")), "time,a\r\n2026-12-16T00:00:01.000Z,2\r\n");
}

TEST(Recorder, NamesAndFieldsMadeSafe) {
    const std::pair<QString, QString> names[] = {
        {"pump 1", "pump_1"}, {"../../etc/x", "_._.._etc_x"}, {".hidden", "_hidden"}, {"", "view"}, {"T\u00b0", "T_"}};
    for (const auto& [in, out] : names) EXPECT_EQ(Recorder::safeName(in), out) << in.toStdString();
    EXPECT_EQ(Recorder::field("plain"), "plain");
    EXPECT_EQ(Recorder::field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(Recorder::field("two\nlines"), "\"two\nlines\"");
    // What a spreadsheet would take for a formula gets a quote before it; so
    // does a name's own leading quote, so that a replay takes off exactly one.
    const std::pair<QString, QByteArray> formulas[] = {{"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"}, {"-x", "'-x"},
                                                       {"@cmd", "'@cmd"}, {"'quoted", "''quoted"},
                                                       {"=a,b", "\"'=a,b\""}, {"a=b", "a=b"}, {"x-1", "x-1"}};
    for (const auto& [in, out] : formulas) EXPECT_EQ(Recorder::field(in), out) << in.toStdString();
}

// Rows held while the folder cannot be written, across midnight: each goes
// to its own day's file once the folder is back, none lost, none in the
// other day's file.
TEST(Recorder, RowsHeldAtMidnightGoToTheirOwnDaysFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("rec");
    Recorder r(folder, "pump");
    r.record(Utc("2026-12-15T23:59:59.000Z"), {"a"}, {1});
    // The folder goes, and a file stands where it was: nothing can be written.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r.record(Utc("2026-12-15T23:59:59.500Z"), {"a"}, {2});
    ASSERT_FALSE(r.problem().isEmpty());
    r.record(Utc("2026-12-16T00:00:00.100Z"), {"a"}, {3});
    QStringList said;
    QObject::connect(&r, &Recorder::recovered, [&](const QString& what) { said << what; });
    ASSERT_TRUE(QFile::remove(folder));
    r.record(Utc("2026-12-16T00:00:00.200Z"), {"a"}, {4});
    EXPECT_TRUE(r.problem().isEmpty()) << r.problem().toStdString();
    EXPECT_EQ(Read(folder + "/pump-2026-12-15.csv"), "time,a\r\n2026-12-15T23:59:59.500Z,2\r\n");
    EXPECT_EQ(Read(folder + "/pump-2026-12-16.csv"),
              "time,a\r\n2026-12-16T00:00:00.100Z,3\r\n2026-12-16T00:00:00.200Z,4\r\n");
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].endsWith("again, no row lost")) << said[0].toStdString();
}

// A disk that fills up in the middle of a row: the row is not begun, or is
// taken back, never left cut in the file (where a replay would read the 19
// of 195 as a value); once there is room, every row is there, whole and in
// order.
TEST(Recorder, ARowNeverStaysCutOnAFullDisk) {
    QTemporaryDir dir;
    tolvar::test::SmallDisk disk;
    const QString folder = dir.filePath("disk");
    if (const std::string failed = disk.Mount(folder); !failed.empty()) GTEST_SKIP() << failed;
    Recorder r(folder, "pump");
    // Rows of 64 channels, about 200 bytes each: some row meets the end of
    // the last page the file has.
    QStringList names;
    QVector<double> values;
    for (int c = 0; c < 64; ++c) names << QString::number(c), values << 1.5;
    QDateTime at = Utc("2026-12-16T10:00:00.000Z");
    r.record(at, names, values);
    const QString file = r.path();
    ASSERT_TRUE(disk.Fill());
    int rows = 1;
    for (; rows < 100 && r.problem().isEmpty(); ++rows) {
        r.record(at = at.addMSecs(100), names, values);
        EXPECT_TRUE(Read(file).endsWith("\r\n")) << "after row " << rows;
    }
    ASSERT_FALSE(r.problem().isEmpty()) << "the disk never filled";
    for (int more = 0; more < 3; ++more, ++rows) {
        r.record(at = at.addMSecs(100), names, values);
        EXPECT_TRUE(Read(file).endsWith("\r\n"));
    }
    ASSERT_TRUE(QFile::remove(folder + "/filler"));
    r.record(at = at.addMSecs(100), names, values);
    ++rows;
    EXPECT_TRUE(r.problem().isEmpty()) << r.problem().toStdString();
    const QList<QByteArray> lines = Read(file).split('\n');
    ASSERT_EQ(lines.size(), rows + 2);  // the header, the rows, and "" after the last
    QDateTime expected = Utc("2026-12-16T10:00:00.000Z");
    for (int k = 1; k <= rows; ++k, expected = expected.addMSecs(100)) {
        SCOPED_TRACE(testing::Message() << "row " << k);
        const QList<QByteArray> fields = lines[k].chopped(1).split(',');
        ASSERT_EQ(fields.size(), 65);
        EXPECT_EQ(fields[0], expected.toString("yyyy-MM-ddTHH:mm:ss.zzzZ").toLatin1());
        EXPECT_EQ(fields[64], "1.5");
    }
}

}  // namespace
