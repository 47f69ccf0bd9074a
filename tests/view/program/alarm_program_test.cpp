// The alarms of tolvar-view run as a program: a scripted sequence through
// its standard input, read back through --trace and the --journal file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "ViewProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvar::test;

// Threshold control on a full scale of 200: from 150 a warning, from 180 an alarm.
const QStringList kThreshold = {"--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180"};

class AlarmProgram : public ::testing::Test {
protected:
    // The journal's lines, each a JSON object; fails the check on a line
    // that is not one, or a last line without its end.
    std::vector<QJsonObject> Journal() {
        QFile f(journal);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n')) << "a half line: " << bytes.toStdString();
        std::vector<QJsonObject> lines;
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty()) continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            EXPECT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
            lines.push_back(doc.object());
        }
        return lines;
    }
    // The journal without its times: "event indicator channel name severity value limit".
    QStringList Events() {
        QStringList out;
        static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        for (const QJsonObject& o : Journal()) {
            EXPECT_TRUE(iso.match(o["time"].toString()).hasMatch()) << o["time"].toString().toStdString();
            QStringList words{o["event"].toString(), QString::number(o["indicator"].toInt(-1))};
            words << (o.contains("channel") ? QString::number(o["channel"].toInt()) : QStringLiteral("-"));
            words << o["name"].toString();
            if (o.contains("severity")) words << o["severity"].toString();
            EXPECT_TRUE(o.contains("value")) << "value: a number or null";
            words << (o["value"].isNull() ? QStringLiteral("null") : QString::number(o["value"].toDouble()));
            if (o.contains("limit")) words << QString::number(o["limit"].toDouble());
            out << words.join(' ');
        }
        return out;
    }
    QTemporaryDir dir;
    QString journal = dir.filePath("alarms.jsonl");
};

// Raised as a warning, raised again as an alarm, cleared unacknowledged (so
// still counted), a second channel raised, then the source ends: one
// data-lost for the source, and the latched alarms stay.
TEST_F(AlarmProgram, AScriptedSequenceGivesTheseJournalEventsAndTrace) {
    ViewRun run(QStringList(kThreshold) << "--names" << "tank,pump" << "--stale" << "0.5" << "--trace" << "--journal"
                                        << journal << "--exit-after" << "5" << "-");
    const char* lines[] = {"100,100\n", "160,100\n", "190,100\n", "100,185\n"};
    for (int n = 0; n < 4; ++n) {
        run.write(lines[n]);
        ASSERT_TRUE(run.waitTrace(n + 1)) << run.stderrText().toStdString();
    }
    run.closeInput();
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 5u);
    const int unacknowledged[] = {0, 1, 1, 2, 2}, noData[] = {0, 0, 0, 0, 2};
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(run.trace[n].unacknowledged, unacknowledged[n]) << "redraw " << n;
        EXPECT_EQ(run.trace[n].noData, noData[n]) << "redraw " << n;
    }
    EXPECT_FALSE(run.trace[0].tone) << "nothing to sound for";
    EXPECT_TRUE(run.trace[1].tone) << "a new alarm sounds";
    EXPECT_EQ(Events(), (QStringList{"raised 0 0 tank warning 160 150", "raised 0 0 tank alarm 190 180",
                                     "cleared 0 0 tank alarm 100 180", "raised 0 1 pump alarm 185 180",
                                     "data-lost 0 - - null"}));
}

// Muted, nothing sounds; an on-delay longer than the value stays out raises nothing.
TEST_F(AlarmProgram, MuteSilencesTheHornAndTheOnDelayHoldsBackAShortExcursion) {
    ViewRun run(QStringList(kThreshold) << "--mute" << "--on-delay" << "60" << "--trace" << "--journal" << journal
                                        << "--exit-after" << "3" << "-");
    run.write("190\n");
    ASSERT_TRUE(run.waitTrace(1));
    run.write("100\n");
    ASSERT_TRUE(run.waitTrace(2));
    run.write("195\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    for (const Trace& t : run.trace) {
        EXPECT_FALSE(t.tone);
        EXPECT_EQ(t.unacknowledged, 0);
    }
    EXPECT_EQ(Events(), QStringList());
}

// A full disk under the journal: said once, on standard error, while the
// view goes on drawing; once there is room, every held event is written, in
// order, each line whole.
TEST_F(AlarmProgram, AFullDiskHoldsTheEventsAndTheViewGoesOn) {
    SmallDisk disk;
    const std::string failed = disk.Mount(dir.filePath("disk"));
    if (!failed.empty()) GTEST_SKIP() << failed;
    ASSERT_TRUE(disk.Fill());
    journal = dir.filePath("disk/alarms.jsonl");
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << journal << "-");
    run.write("190\n");
    ASSERT_TRUE(run.waitTrace(1));
    const QString said = "tolvar-view: journal: cannot write '" + journal + "': No space left on device";
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains(said); }, 20s)) << run.stderrText().toStdString();
    run.write("100\n");
    ASSERT_TRUE(run.waitTrace(2));
    run.write("190\n");
    ASSERT_TRUE(run.waitTrace(3)) << "the view stopped drawing";
    EXPECT_EQ(run.stderrText().count(said), 1) << run.stderrText().toStdString();
    EXPECT_TRUE(Journal().empty());

    ASSERT_TRUE(QFile::remove(dir.filePath("disk/filler")));
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 3; }, 20s)) << run.stderrText().toStdString();
    EXPECT_EQ(Events(), (QStringList{"raised 0 0 0 alarm 190 180", "cleared 0 0 0 alarm 100 180",
                                     "raised 0 0 0 alarm 190 180"}));
    EXPECT_TRUE(WaitUntil([&] { return run.stderrText().contains("tolvar-view: journal: '" + journal + "' is written again"); },
                          20s))
        << run.stderrText().toStdString();
    run.write("100\n");
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 4; }, 20s));
}

// A journal in a folder that is not there: said at the start, and the view runs.
TEST_F(AlarmProgram, AJournalThatCannotBeOpenedIsSaidAtOnce) {
    journal = dir.filePath("no-such-folder/alarms.jsonl");
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << journal << "--exit-after" << "1" << "-");
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("journal: cannot write"); }, 20s));
    EXPECT_TRUE(run.stderrText().contains("No such file or directory")) << run.stderrText().toStdString();
    run.write("190\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
}

// A channel without data, in every mode: the no-data cell instead of its
// bar, counted in no class, and no alarm for it.
// 100 normal in each: under threshold control below the lower limit, under
// tolerance control between the limits.
struct ModeCase {
    const char* mode;
    const char* lower;
};

class NoDataInEveryMode : public AlarmProgram, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(NoDataInEveryMode, IsDrawnAsItsCellAndCountedApart) {
    const QString png = dir.filePath("view.png");
    ViewRun run({"--mode", GetParam().mode, "--full-scale", "200", "--lower", GetParam().lower, "--upper", "180", "--trace", "--journal",
                 journal, "--snapshot", png, "--exit-after", "1", "-"});
    run.write("100,nan,100\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 1u);
    EXPECT_EQ(run.trace[0].noData, 1);
    ExpectCounts(run.trace[0], 0, 1, 2, 0, 0);
    EXPECT_EQ(run.trace[0].unacknowledged, 0);
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectBar(image, pictures[0], 0, 100, 200, kLime);
    ExpectNoDataCell(image, pictures[0], 1);
    ExpectBar(image, pictures[0], 2, 100, 200, kLime);
    EXPECT_EQ(Events(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Modes, NoDataInEveryMode,
                         ::testing::Values(ModeCase{"off", "20"}, ModeCase{"threshold", "150"},
                                           ModeCase{"tolerance", "20"}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
