// The journal's own rules: lines held while it cannot be written, and the
// ones it had to drop recorded where they were, not lost unsaid.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Journal.h"

namespace tolvar::view {
namespace {

TEST(Journal, LinesDroppedWhileItCouldNotWriteAreRecordedAsLost) {
    QTemporaryDir dir;
    const QString path = dir.filePath("later/alarms.jsonl");  // a folder not made yet
    Journal j(path);
    const qint64 extra = 3;
    for (qint64 n = 0; n < qint64(Journal::kMaxHeld) + extra; ++n)
        EXPECT_FALSE(j.append(QByteArray::number(n) + '\n'));
    EXPECT_EQ(j.dropped(), extra);
    EXPECT_EQ(j.unrecorded(), qint64(Journal::kMaxHeld) + extra);

    ASSERT_TRUE(QDir(dir.path()).mkdir("later"));
    ASSERT_TRUE(j.retry()) << j.error().toStdString();
    EXPECT_EQ(j.unrecorded(), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(Journal::kMaxHeld) + 2);  // the record, the lines held, and "" after the last
    const QJsonObject lost = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(lost["event"].toString(), "lost");
    EXPECT_EQ(lost["count"].toInt(), extra);
    EXPECT_FALSE(lost["time"].toString().isEmpty());
    // The oldest went; the rest are there in order.
    EXPECT_EQ(lines[1], QByteArray::number(extra));
    EXPECT_EQ(lines[qsizetype(Journal::kMaxHeld)], QByteArray::number(qint64(Journal::kMaxHeld) + extra - 1));
}

// The lines of one moment go out together: two journals writing the same
// file leave each line whole, each writer's lines in order, and the lines
// of one moment side by side, never another writer's between them.
TEST(Journal, TheLinesOfOneMomentStayTogetherBesideAnotherWriter) {
    QTemporaryDir dir;
    const QString path = dir.filePath("alarms.jsonl");
    Journal a(path), b(path);
    for (int moment = 0; moment < 20; ++moment)
        for (auto [journal, name] : {std::pair{&a, 'a'}, std::pair{&b, 'b'}}) {
            std::vector<QByteArray> lines;
            for (int k = 0; k < 1 + moment % 4; ++k)
                lines.push_back(name + QByteArray::number(moment) + '.' + QByteArray::number(k) + '\n');
            ASSERT_TRUE(journal->append(std::move(lines))) << journal->error().toStdString();
        }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.takeLast(), "");
    QList<QByteArray> expected;
    for (int moment = 0; moment < 20; ++moment)
        for (char name : {'a', 'b'})
            for (int k = 0; k < 1 + moment % 4; ++k)
                expected << name + QByteArray::number(moment) + '.' + QByteArray::number(k);
    EXPECT_EQ(lines, expected);
}

// A line never splits between two files: one that would take the file
// past its limit begins the next file, one longer than the limit has a file
// to itself, and each file but the newest ends in the record of where the
// journal went on.
TEST(Journal, ALineNeverSplitsBetweenFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("alarms.jsonl");
    Journal j(path, JournalRotation{1024, 10});
    const QByteArray small = QByteArray(299, 's') + '\n', big = QByteArray(2999, 'b') + '\n';
    for (const QByteArray& line : {small, small, small, big, small})
        ASSERT_TRUE(j.append(line)) << j.error().toStdString();
    auto lines = [&](const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        QList<QByteArray> out = f.readAll().split('\n');
        EXPECT_EQ(out.takeLast(), "") << "the last line whole";
        return out;
    };
    auto kind = [](const QByteArray& line) {
        if (line.startsWith('{')) return QJsonDocument::fromJson(line).object()["to"].isString() ? "to" : "from";
        return line.size() == 299 ? "small" : line.size() == 2999 ? "big" : "cut";
    };
    // Oldest first: three small lines (the fourth would pass 1024 with the
    // closing record), the big one alone, then the last small one.
    const std::vector<std::vector<const char*>> expected = {
        {"small", "small", "small", "to"}, {"from", "big", "to"}, {"from", "small"}};
    const QStringList files = {path + ".2", path + ".1", path};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(files[k].toStdString());
        std::vector<const char*> got;
        for (const QByteArray& line : lines(files[k])) got.push_back(kind(line));
        ASSERT_EQ(got.size(), expected[std::size_t(k)].size());
        for (std::size_t n = 0; n < got.size(); ++n) EXPECT_STREQ(got[n], expected[std::size_t(k)][n]) << n;
    }
    EXPECT_FALSE(QFile::exists(path + ".3"));
}

// A journal whose path is a link (as /dev/stdout sent to a file is) is not
// rotated: renaming it would move the link. The file grows past its limit,
// said once, and no line waits.
TEST(Journal, AJournalThroughALinkIsNotRotated) {
    QTemporaryDir dir;
    const QString file = dir.filePath("target.jsonl"), link = dir.filePath("alarms.jsonl");
    ASSERT_TRUE(QFile::link(file, link));
    Journal j(link, JournalRotation{1024, 3});
    const QByteArray line = QByteArray(299, 's') + '\n';
    QStringList notes;
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(j.append(line)) << j.error().toStdString();
        if (const QString note = j.takeNote(); !note.isEmpty()) notes << note;
    }
    EXPECT_EQ(QFileInfo(file).size(), 10 * line.size());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFile::exists(link + ".1"));
    EXPECT_EQ(notes, QStringList{"cannot rotate '" + link + "' (not a plain file); it grows past --journal-max-size"});
}

// A value is a number, an infinity its own text, and null only "no
// measurement": the three are never confused.
TEST(Journal, AValueIsANumberAnInfinityOrNoMeasurement) {
    struct Case {
        const char* name;
        std::optional<double> value;
        QJsonValue written;
    } const cases[] = {
        {"a number", 195.5, QJsonValue(195.5)},
        {"above every number", std::numeric_limits<double>::infinity(), QJsonValue("inf")},
        {"below every number", -std::numeric_limits<double>::infinity(), QJsonValue("-inf")},
        {"no measurement", std::nullopt, QJsonValue(QJsonValue::Null)},
    };
    const QDateTime wall = QDateTime::fromString("2026-12-16T10:00:00.000Z", Qt::ISODateWithMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmEvent e{AlarmEventKind::Raised, 0, 0, 0, "tank", Severity::Alarm, c.value,
                     std::numeric_limits<double>::infinity()};
        const QJsonObject o = QJsonDocument::fromJson(journalLine(e, wall)).object();
        EXPECT_EQ(o["value"], c.written);
        EXPECT_EQ(o["limit"], QJsonValue("inf"));
    }
}

}  // namespace
}  // namespace tolvar::view
