// The files a recording goes to: one a UTC day, another for other channels,
// an old file of the same channels appended to, names made safe.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

#include "Recorder.h"

namespace {

using tolvar::view::Recorder;

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QDateTime Utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

TEST(Recorder, AFileAUtcDayAndAnotherForOtherChannels) {
    QTemporaryDir dir;
    {
        Recorder r(dir.path(), "pump");
        // 23:59:59.999 UTC is still the 15th, whatever the local zone.
        r.record(Utc("2026-12-15T23:59:59.999Z"), {"a", "b"}, {1, 2});
        r.record(Utc("2026-12-16T01:00:00.000+01:00"), {"a", "b"}, {3, std::numeric_limits<double>::quiet_NaN()});
        r.record(Utc("2026-12-16T00:00:00.500Z"), {"a", "b", "c, the third"}, {4, 5, 6});
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{"pump-2026-12-15.csv", "pump-2026-12-16-2.csv", "pump-2026-12-16.csv"}));
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-15.csv")), "time,a,b\r\n2026-12-15T23:59:59.999Z,1,2\r\n");
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-16.csv")), "time,a,b\r\n2026-12-16T00:00:00.000Z,3,\r\n");
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-16-2.csv")),
              "time,a,b,\"c, the third\"\r\n2026-12-16T00:00:00.500Z,4,5,6\r\n");
    // The view started again: the rows go on in the file of their channels.
    {
        Recorder r(dir.path(), "pump");
        r.record(Utc("2026-12-16T00:00:01.000Z"), {"a", "b", "c, the third"}, {7, 8, 9});
    }
    EXPECT_EQ(Read(dir.filePath("pump-2026-12-16-2.csv")),
              "time,a,b,\"c, the third\"\r\n2026-12-16T00:00:00.500Z,4,5,6\r\n2026-12-16T00:00:01.000Z,7,8,9\r\n");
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
}

}  // namespace
