// The alarms of tolvar-view run as a program: a scripted sequence through
// its standard input, read back through --trace and the --journal file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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
    // The journal's events, each a JSON object: every line but the marks of
    // a run's start and stop (Records() has them all).
    std::vector<QJsonObject> Journal() {
        std::vector<QJsonObject> events;
        for (const QJsonObject& o : Records())
            if (o["event"] != "started" && o["event"] != "stopped") events.push_back(o);
        return events;
    }
    // Every line, each a JSON object; fails the check on a line that is not
    // one, or a last line without its end.
    std::vector<QJsonObject> Records() { return JournalRecords(journal); }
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

// Raised as a warning, up to the alarm class, cleared unacknowledged (so
// still counted), a second channel raised, then the source ends: one
// data-lost for the source and no lost channel, and the returned alarms stay.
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
    EXPECT_EQ(Events(), (QStringList{"raised 0 0 tank warning 160 150", "severity-changed 0 0 tank alarm 190 180",
                                     "cleared 0 0 tank alarm 100 180", "raised 0 1 pump alarm 185 180",
                                     "data-lost 0 - - null"}));
}

// The four limits as a program: hi at 150 (deadband 5) and hihi at 180
// (deadband 3) inside tolerance limits that never judge. Up through hi to
// hihi, then back: hihi held to 177, cleared below it while hi stands; hi
// held to 145, then cleared. The journal says which limit each alarm is for,
// and the trace how many stand on each.
TEST_F(AlarmProgram, SeverityFollowsTheLimitCrossedUpAndBackThroughHi) {
    ViewRun run(QStringList{"--mode", "tolerance", "--full-scale", "200", "--lower", "0", "--upper", "200", "--hi", "150",
                            "--hihi", "180", "--deadband", "hi=5,hihi=3", "--names", "tank", "--trace", "--journal",
                            journal, "--exit-after", "7", "-"});
    const char* lines[] = {"100\n", "160\n", "185\n", "178\n", "176\n", "146\n", "144\n"};
    const int hi[] = {0, 1, 1, 1, 1, 1, 0}, hihi[] = {0, 0, 1, 1, 0, 0, 0};
    const int warning[] = {0, 1, 0, 1, 1, 0, 0}, alarm[] = {0, 0, 1, 0, 0, 0, 0};
    for (int n = 0; n < 7; ++n) {
        run.write(lines[n]);
        ASSERT_TRUE(run.waitTrace(n + 1)) << run.stderrText().toStdString();
    }
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 7u);
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(::testing::Message() << "redraw " << n << " of " << lines[n]);
        EXPECT_EQ(run.trace[n].hi, hi[n]);
        EXPECT_EQ(run.trace[n].hihi, hihi[n]);
        EXPECT_EQ(run.trace[n].lo, 0);
        EXPECT_EQ(run.trace[n].lolo, 0);
        // The picture's counts follow the value alone, without deadbands.
        EXPECT_EQ(run.trace[n].warning, warning[n]);
        EXPECT_EQ(run.trace[n].alarm, alarm[n]);
    }
    QStringList events;
    for (const QJsonObject& o : Journal())
        events << QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(o["event"].toString(), o["condition"].toString(), o["severity"].toString())
                      .arg(o["value"].toDouble())
                      .arg(o["limit"].toDouble());
    EXPECT_EQ(events, (QStringList{"raised hi warning 160 150", "raised hihi alarm 185 180",
                                   "cleared hihi alarm 176 180", "cleared hi warning 144 150"}));
}

// Without the four limits the trace has its nine fields (ViewRun checks
// them on every line), the four's absent.
TEST_F(AlarmProgram, WithoutTheFourLimitsTheTraceIsAsBefore) {
    ViewRun run(QStringList(kThreshold) << "--trace" << "--exit-after" << "1" << "-");
    run.write("190\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 1u);
    EXPECT_EQ(run.trace[0].hihi, -1);
    EXPECT_EQ(run.trace[0].alarm, 1);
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

// A flood (200 alarms of one indicator at once, cleared, and raised again)
// is grouped in the list only: the journal has every raise and clear, one
// line each, for every channel.
TEST_F(AlarmProgram, AFloodLeavesTheJournalWhole) {
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << journal << "--exit-after" << "3" << "-");
    const QByteArray high = QByteArray("190") + QByteArray(",190").repeated(199) + "\n";
    const QByteArray low = QByteArray("100") + QByteArray(",100").repeated(199) + "\n";
    int k = 0;
    for (const QByteArray& line : {high, low, high}) {
        run.write(line);
        ASSERT_TRUE(run.waitTrace(++k)) << run.stderrText().toStdString();
    }
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    std::map<QString, std::vector<int>> perEvent;  // the channels of each kind of line
    for (const QJsonObject& o : Journal()) perEvent[o["event"].toString()].push_back(o["channel"].toInt(-1));
    ASSERT_EQ(perEvent["raised"].size(), 400u);
    ASSERT_EQ(perEvent["cleared"].size(), 200u);
    for (const char* event : {"raised", "cleared"}) {
        std::vector<int> channels = perEvent[event];
        std::sort(channels.begin(), channels.end());
        for (std::size_t i = 0; i < channels.size(); ++i)
            EXPECT_EQ(channels[i], int(event == std::string("raised") ? i / 2 : i)) << event << " line " << i;
    }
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

// Every reading is judged, whatever the pace of the pictures: a spike that
// no picture shows still raises its alarm and clears it, in that order.
struct BetweenCase {
    const char* name;
    const char* maxFps;
    bool oneWrite;  // the three lines in one write, else 30 ms apart
};

class BetweenPictures : public AlarmProgram, public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(BetweenPictures, ASpikeRaisesItsAlarm) {
    ViewRun run(QStringList(kThreshold) << "--max-fps" << GetParam().maxFps << "--trace" << "--journal" << journal << "-");
    run.write("100\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    if (GetParam().oneWrite) {
        run.write("100\n200\n100\n");
    } else {
        run.write("200\n");
        QTest::qWait(30);
        run.write("100\n");
    }
    const QStringList want{"raised 0 0 0 alarm 200 180", "cleared 0 0 0 alarm 100 180"};
    EXPECT_TRUE(WaitUntil([&] { return Events() == want; }, 20s)) << Events().join(" / ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Paces, BetweenPictures,
                         ::testing::Values(BetweenCase{"spikeAtOneFps", "1", false},
                                           BetweenCase{"spikeAtTenFps", "10", false},
                                           BetweenCase{"oneWriteAtOneFps", "1", true},
                                           BetweenCase{"oneWriteAtAThousandFps", "1000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that alternates between normal and alarm at 20 Hz, for 8 s, drawn
// once a second: every picture may catch the normal value, the alarms do not.
TEST_F(AlarmProgram, A20HzAlternationRaisesItsAlarm) {
    ViewRun run(QStringList(kThreshold) << "--max-fps" << "1" << "--trace" << "--journal" << journal << "-");
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; clock.elapsed() < 8000; ++k) {
        run.write(k % 2 ? "195\n" : "10\n");
        QTest::qWait(50);
    }
    run.write("10\n");  // the last excursion ends too
    // Raised and cleared, again and again: one pair for each excursion the
    // view read apart (lines that came in one read are judged by their
    // spread, one pair for them all), and none left standing.
    const auto pairs = [&] {
        const QStringList events = Events();
        if (events.isEmpty() || events.size() % 2) return false;
        for (qsizetype n = 0; n < events.size(); ++n)
            if (events[n] != (n % 2 ? "cleared 0 0 0 alarm 10 180" : "raised 0 0 0 alarm 195 180")) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(pairs, 20s)) << Events().join(" / ").toStdString();
    EXPECT_GE(Events().size(), 2 * 10) << "of some 80 excursions, fewer than ten read apart";
}

// A recording replayed as fast as it is read raises the alarms it raises
// row by row, picture by picture.
TEST_F(AlarmProgram, AReplayAtAnySpeedRaisesTheSameAlarms) {
    QByteArray csv = "time,level\r\n";
    const QDateTime start = QDateTime::fromString("2026-12-16T10:00:00.000Z", Qt::ISODateWithMs);
    const int values[] = {100, 190, 100, 160, 100, 185, 170, 100};
    for (int k = 0; k < 80; ++k)
        csv += start.addMSecs(10 * k).toString(Qt::ISODateWithMs).toLatin1() + "," + QByteArray::number(values[k % 8]) + "\r\n";
    const QString recording = dir.filePath("rec.csv");
    {
        QFile f(recording);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csv);
    }
    QStringList journals;
    for (const char* speed : {"0", "1000"}) {
        SCOPED_TRACE(speed);
        journal = dir.filePath(QStringLiteral("alarms-%1.jsonl").arg(speed));
        ViewRun run(QStringList(kThreshold) << "--max-fps" << "100" << "--journal" << journal
                                            << "replay:" + recording + "?speed=" + speed);
        ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("end of the recording"); }, 30s))
            << run.stderrText().toStdString();
        journals << Events().join(" / ");
    }
    // 10 rounds of: raised as an alarm and cleared, raised as a warning and
    // cleared, raised as an alarm, down to a warning, cleared.
    EXPECT_EQ(journals[0].count("raised"), 30) << journals[0].toStdString();
    EXPECT_EQ(journals[1], journals[0]);
}

// A replay's events never pass for live ones: each carries `replay`, the
// time of the recording's row it came with, beside the wall clock's `time`.
TEST_F(AlarmProgram, AReplaysEventsCarryTheRecordingsTime) {
    const QString recording = dir.filePath("rec.csv");
    {
        QFile f(recording);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time,level\r\n2026-12-16T10:00:00.000Z,100\r\n2026-12-16T10:00:00.250Z,190\r\n"
                "2026-12-16T10:00:00.500Z,100\r\n");
    }
    ViewRun run(QStringList(kThreshold) << "--journal" << journal << "replay:" + recording + "?speed=0");
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("end of the recording"); }, 30s)) << run.stderrText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() >= 2; }, 20s));
    const std::vector<QJsonObject> events = Journal();
    EXPECT_EQ(events[0]["event"], "raised");
    EXPECT_EQ(events[0]["replay"], "2026-12-16T10:00:00.250Z");
    EXPECT_EQ(events[1]["event"], "cleared");
    EXPECT_EQ(events[1]["replay"], "2026-12-16T10:00:00.500Z");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonObject& e : events)
        EXPECT_LT(std::abs(QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs).secsTo(now)), 600)
            << "the wall clock's time: " << e["time"].toString().toStdString();
}

// A journal that is a named pipe: nobody reading it holds up nothing (the
// first picture comes, the lines wait), a reader gets them in order, a
// reader that goes away ends nothing, and SIGTERM ends the view as ever.
TEST_F(AlarmProgram, AJournalThatIsANamedPipeNeverHoldsTheViewUp) {
    const QString fifo = dir.filePath("journal.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ViewRun run(QStringList(kThreshold) << "--trace" << "--journal" << fifo << "-");
    run.write("190\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("journal: cannot write"); }, 20s));

    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QByteArray got;
    const auto readSome = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    };
    ASSERT_TRUE(WaitUntil([&] { return readSome(), got.contains("\"event\":\"raised\""); }, 20s)) << got.toStdString();
    run.write("100\n");
    EXPECT_TRUE(WaitUntil([&] { return readSome(), got.contains("\"event\":\"cleared\""); }, 20s)) << got.toStdString();
    EXPECT_EQ(got.count('\n'), 3) << "started, raised, cleared: " << got.toStdString();

    ::close(reader);
    const std::size_t before = run.trace.size();
    run.write("195\n");  // raised, with nobody to read it
    EXPECT_TRUE(run.waitTrace(int(before) + 1)) << "the view ended with its reader: " << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    EXPECT_EQ(run.waitExit(), 0);
    // The raise nobody read, and the stop, are said as lost on the way out,
    // not dropped unsaid.
    const QString err = run.stderrText();
    EXPECT_TRUE(err.contains("tolvar-view: ended by SIGTERM\ntolvar-view: journal: 2 events could not be written to '" +
                             fifo + "' and are lost: "))
        << err.toStdString();
}

// /dev/null takes the journal without a word; /dev/stdout hands it to
// whatever reads the view's output (a log collector's pipe).
TEST_F(AlarmProgram, AJournalOnDevNullOrOnStandardOutput) {
    for (const char* target : {"/dev/null", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        QProcess view;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TOLVAR_MUTE", "1");
        view.setProcessEnvironment(env);
        view.start(QStringLiteral(TOLVAR_VIEW_PATH),
                   QStringList(kThreshold) << "--journal" << target << "--exit-after" << "1" << "-");
        ASSERT_TRUE(view.waitForStarted(10000));
        view.write("190\n");
        view.closeWriteChannel();
        ASSERT_TRUE(view.waitForFinished(30000));
        EXPECT_EQ(view.exitCode(), 0);
        const QString err = QString::fromUtf8(view.readAllStandardError());
        EXPECT_FALSE(err.contains("journal")) << err.toStdString();
        const QByteArray out = view.readAllStandardOutput();
        if (QByteArray(target) == "/dev/stdout")
            EXPECT_TRUE(out.contains("\"event\":\"raised\"")) << out.toStdString();
        else
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

// A run leaves its marks: `started` first, and `stopped` last with the
// alarms that stand then, so that the journal read back knows where a run
// ended and what it left standing.
TEST_F(AlarmProgram, ARunIsMarkedWhereItStartsAndWhereItStops) {
    ViewRun run(QStringList(kThreshold) << "--names" << "tank,pump" << "--trace" << "--journal" << journal << "-");
    run.write("190,100\n");
    ASSERT_TRUE(run.waitTrace(1));
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 1; }, 20s));
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["event"], "started");
    EXPECT_EQ(records[1]["event"], "raised");
    EXPECT_EQ(records[2]["event"], "stopped");
    const QJsonArray active = records[2]["active"].toArray();
    ASSERT_EQ(active.size(), 1);
    const QJsonObject tank = active[0].toObject();
    EXPECT_EQ(tank["indicator"], 0);
    EXPECT_EQ(tank["channel"], 0);
    EXPECT_EQ(tank["name"], "tank");
    EXPECT_EQ(tank["severity"], "alarm");
    EXPECT_EQ(tank["state"], "unacknowledged");
}

}  // namespace
