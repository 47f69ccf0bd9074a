// The journal's and the recording's files under the hands of the system:
// renamed by logrotate, removed with their folder, told to reopen by SIGHUP,
// and a journal kept below a size by rotation. Events go in through the
// view's standard input; what each file holds is read back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <signal.h>

#include "TestSupport.h"
#include "ViewProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvar::test;

// Threshold control on a full scale of 200: from 180 an alarm. 190 raises,
// 100 clears.
// A source silent for a minute is one a check has lost.
const QStringList kThreshold = {"--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180",
                                "--stale", "60"};

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The alarm events of a journal file, "raised" or "cleared" each, in order:
// the marks of start, stop and rotation left out.
QStringList Events(const QString& path) {
    QStringList out;
    for (const QJsonObject& o : JournalRecords(path)) {
        const QString event = o["event"].toString();
        if (event != "started" && event != "stopped" && event != "rotated") out << event;
    }
    return out;
}

class Files : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString journal = dir.filePath("alarms.jsonl");
};

// Renamed as logrotate does it without `create`: the next event goes to a
// new file at the path, said in one line. With `create` and a SIGHUP after
// it: the new, empty file is taken at once, and the view goes on.
TEST_F(Files, AJournalRenamedGoesOnInANewFileAtItsPath) {
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << journal << "-");
    run.write("190\n");
    ASSERT_TRUE(WaitUntil([&] { return Events(journal) == QStringList{"raised"}; }, 20s)) << run.stderrText().toStdString();

    ASSERT_TRUE(QFile::rename(journal, journal + ".1"));
    run.write("100\n");
    ASSERT_TRUE(WaitUntil([&] { return Events(journal) == QStringList{"cleared"}; }, 20s)) << run.stderrText().toStdString();
    EXPECT_EQ(Events(journal + ".1"), QStringList{"raised"}) << "nothing written into the renamed file after it moved";
    const QString moved = "tolvar-view: journal: '" + journal + "' was moved or removed; a new '" + journal + "' goes on\n";
    EXPECT_TRUE(WaitUntil([&] { return run.stderrText().count(moved) == 1; }, 20s)) << run.stderrText().toStdString();

    ASSERT_TRUE(QFile::rename(journal, journal + ".2"));
    {
        QFile made(journal);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("SIGHUP"); }, 20s));
    run.write("190\n");
    ASSERT_TRUE(WaitUntil([&] { return Events(journal) == QStringList{"raised"}; }, 20s)) << run.stderrText().toStdString();
    EXPECT_EQ(Events(journal + ".2"), QStringList{"cleared"});
    EXPECT_EQ(run.stderrText().count(moved), 1) << "a file reopened on SIGHUP has not moved: " << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("tolvar-view: SIGHUP: the journal and the recordings are opened again at their paths\n"))
        << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(), 0);
}

// The folder removed under the journal: said within a second or two with no
// event to write, the events meanwhile held, and all written, in order, once
// the folder is back.
TEST_F(Files, AJournalWhoseFolderIsRemovedIsSaidAtOnceAndLosesNothing) {
    const QString folder = dir.filePath("logs");
    ASSERT_TRUE(QDir().mkpath(folder));
    journal = folder + "/alarms.jsonl";
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << journal << "-");
    run.write("190\n");
    ASSERT_TRUE(WaitUntil([&] { return Events(journal) == QStringList{"raised"}; }, 20s)) << run.stderrText().toStdString();

    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString said = "tolvar-view: journal: cannot write '" + journal + "': it was moved or removed and cannot be made again";
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains(said); }, 20s)) << run.stderrText().toStdString();
    run.write("100\n");
    ASSERT_TRUE(run.waitTrace(2)) << run.stderrText().toStdString();
    run.write("190\n");
    ASSERT_TRUE(run.waitTrace(3)) << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText().count("journal:"), 1) << "said once: " << run.stderrText().toStdString();

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WaitUntil([&] { return Events(journal) == QStringList({"cleared", "raised"}); }, 20s))
        << run.stderrText().toStdString() << Read(journal).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return run.stderrText().contains("journal: '" + journal + "' is written again"); }, 20s));
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(), 0);
}

// Below a size of 1024 bytes a file: each file at most that big, each of
// its lines whole; the renamed files joined by `rotated` records of the same
// time, the newest FILE.1; three kept; the events in them the last ones, in
// order, none missing between them.
TEST_F(Files, AJournalRotatesBelowItsSizeAndKeepsItsFiles) {
    ViewRun run(QStringList(kThreshold) << "--max-fps" << "1000" << "--trace" << "--journal" << journal << "--journal-max-size" << "1024"
                                        << "--journal-keep" << "3" << "-");
    const int excursions = 40;
    for (int n = 0; n < excursions; ++n) {
        run.write("190\n");
        ASSERT_TRUE(run.waitTrace(2 * n + 1)) << run.stderrText().toStdString();
        run.write("100\n");
        ASSERT_TRUE(run.waitTrace(2 * n + 2)) << run.stderrText().toStdString();
    }
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText(), "tolvar-view: ended by SIGTERM\n");

    const QStringList kept = QDir(dir.path()).entryList({"alarms.jsonl*"}, QDir::Files, QDir::Name);
    EXPECT_EQ(kept, (QStringList{"alarms.jsonl", "alarms.jsonl.1", "alarms.jsonl.2", "alarms.jsonl.3"}));
    // Oldest first.
    const QStringList files = {journal + ".3", journal + ".2", journal + ".1", journal};
    QStringList events;
    for (int k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].toStdString());
        EXPECT_LE(QFileInfo(files[k]).size(), 1024);
        const std::vector<QJsonObject> records = JournalRecords(files[k]);
        ASSERT_GE(records.size(), 2u);
        if (k > 0) {
            EXPECT_EQ(records.front()["event"], "rotated");
            EXPECT_EQ(records.front()["from"], journal + ".1");
            const std::vector<QJsonObject> before = JournalRecords(files[k - 1]);
            EXPECT_EQ(before.back()["event"], "rotated");
            EXPECT_EQ(before.back()["to"], journal);
            EXPECT_EQ(before.back()["time"], records.front()["time"]);
        }
        events += Events(files[k]);
    }
    // 80 events in 1024-byte files: more than four files' worth, so some went.
    ASSERT_LT(events.size(), 2 * excursions);
    ASSERT_GT(events.size(), 8);
    for (qsizetype n = 0; n < events.size(); ++n)
        EXPECT_EQ(events[events.size() - 1 - n], n % 2 == 0 ? "cleared" : "raised") << "the " << n << "th from the end";
}

// A recording renamed under the view: the next row goes to a new file at its
// path, under its header, said in one line; the rows before stay in the old.
TEST_F(Files, ARecordingRenamedGoesOnInANewFileAtItsPath) {
    const QString folder = dir.filePath("rec");
    ViewRun run({"--trace", "--record", folder, "-"});
    run.write("1,2\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    const QStringList files = QDir(folder).entryList({"*.csv"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString path = QDir(folder).filePath(files.front());
    ASSERT_TRUE(QFile::rename(path, path + ".old"));
    run.write("3,4\n");
    ASSERT_TRUE(run.waitTrace(2)) << run.stderrText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Read(path).endsWith(",3,4\r\n"); }, 20s)) << run.stderrText().toStdString();
    EXPECT_TRUE(Read(path).startsWith("time,0,1\r\n")) << Read(path).toStdString();
    EXPECT_EQ(Read(path).count('\n'), 2);
    EXPECT_EQ(Read(path + ".old").count('\n'), 2) << "the header and the first row";
    EXPECT_EQ(run.stderrText().count("was moved or removed; a new '" + path + "' goes on"), 1) << run.stderrText().toStdString();

    // SIGHUP: the next row starts a new file when the last was moved away.
    ASSERT_TRUE(QFile::rename(path, path + ".older"));
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("SIGHUP"); }, 20s));
    run.write("5,6\n");
    ASSERT_TRUE(run.waitTrace(3)) << run.stderrText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Read(path).endsWith(",5,6\r\n"); }, 20s)) << run.stderrText().toStdString();
    EXPECT_EQ(Read(path).count('\n'), 2) << Read(path).toStdString();
    EXPECT_EQ(Read(path + ".older").count('\n'), 2);
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(), 0);
}

}  // namespace
