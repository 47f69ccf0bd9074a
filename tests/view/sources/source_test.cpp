// The pipe and file sources on the event loop, driven the way producers and
// log rotation drive them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "FileSource.h"
#include "SourceFactory.h"
#include "StdinSource.h"
#include "TestSupport.h"

namespace {

using namespace tolvar::view;
using namespace std::chrono_literals;
using tolvar::test::WaitUntil;

// Everything a source said, in order.
struct Recorder {
    QVector<QVector<double>> readings;
    QVector<qint64> stamps;  // of each reading, whose channels are stamped alike
    QVector<SourceState> states;
    // The whys entries run parallel to states: whys[i] is the reason given with states[i]. The
    // problems list takes messages from two signals, single ones as they are and summaries as one
    // entry each, so its size counts messages and not faulty lines.
    QStringList whys, problems;

    // Built before start() is called, so that what the source says while starting is recorded too.
    // The lambdas hold this recorder's address, so it has to stay where it is while the source can
    // still speak.
    explicit Recorder(Source& s) {
        QObject::connect(&s, &Source::reading, [this](const Reading& r) {
            readings << r.values;
            // A failed ASSERT returns from this lambda and not from the test. The values are
            // already stored by then, so readings would be one longer than stamps, but stamps[0]
            // is not touched on an empty list.
            ASSERT_FALSE(r.stamps.isEmpty());
            for (qint64 stamp : r.stamps) EXPECT_EQ(stamp, r.stamps[0]);
            EXPECT_LE(r.stamps[0], nowMs());
            stamps << r.stamps[0];
        });
        QObject::connect(&s, &Source::stateChanged, [this, &s](SourceState st, const QString& why) {
            // Whoever hears of a state finds the source already in it.
            EXPECT_EQ(s.state(), st);
            EXPECT_EQ(s.why(), why);
            states << st;
            whys << why;
        });
        QObject::connect(&s, &Source::problem, [this](const QString& m) { problems << m; });
        QObject::connect(&s, &Source::problems, [this](int n, const QString& m) {
            problems << QStringLiteral("%1 more, the latest: %2").arg(n).arg(m);
        });
    }
    // Compares the newest reading alone, since groups read in the same turn may be merged into
    // one. A value that was already the latest satisfies it at once, so it cannot show that the
    // same values came again.
    bool waitLatest(const QVector<double>& values) {
        return WaitUntil([&] { return !readings.isEmpty() && readings.back() == values; }, 10s);
    }
    // Matches the text anywhere in any message so far, so it also finds a line's message inside a
    // summary.
    bool waitProblem(const QString& text) {
        return WaitUntil([&] { return problems.filter(text).size() > 0; }, 10s);
    }
    bool waitReadings(int n) { return WaitUntil([&] { return readings.size() >= n; }, 10s); }
    // Looks at the latest state, not at the history: a state that was entered and left between two
    // checks does not end the wait.
    bool waitState(SourceState st) { return WaitUntil([&] { return !states.isEmpty() && states.back() == st; }, 10s); }
};

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
    // Runs after the test body, whose local source is gone by then, so the read end is not closed
    // under a source still using it.
    void TearDown() override {
        closeWriter();
        ::close(fds[0]);
    }
    // The write end blocks, so a write larger than the pipe can hold returns only as the reader
    // drains it. The full count is therefore expected back.
    void write(const QByteArray& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), bytes.size()); }
    void closeWriter() {
        if (fds[1] >= 0) ::close(fds[1]);
        // Makes a second call harmless: a test may close the writer itself, and TearDown calls
        // this again. Without it that call could close a descriptor number since given to
        // something else.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST_F(PipeTest, GroupsArriveAsWrittenAndAClosedPipeEndsTheSource) {
    StdinSource source("-", fds[0]);
    Recorder rec(source);
    source.start();
    // Only the first line is complete. "4;5" has no newline and has to be held, so one reading is
    // expected here.
    write("1,2,3\n4;5");
    ASSERT_TRUE(rec.waitReadings(1));
    EXPECT_EQ(rec.states.back(), SourceState::Receiving);
    write(";6\n7 words 9\n");
    ASSERT_TRUE(rec.waitReadings(2));
    ASSERT_TRUE(WaitUntil([&] { return rec.problems.size() == 1; }, 10s));
    EXPECT_EQ(rec.problems[0], QStringLiteral("line 3: value 2 is not a number: 'words'"));
    // The last line has no newline: the end of the pipe completes it.
    write("10 11 12");
    closeWriter();
    ASSERT_TRUE(rec.waitState(SourceState::Ended));
    EXPECT_EQ(rec.whys.back(), QStringLiteral("end of input"));
    EXPECT_EQ(rec.readings, (QVector<QVector<double>>{{1, 2, 3}, {4, 5, 6}, {10, 11, 12}}));
}

TEST_F(PipeTest, ABacklogIsCheckedLineByLineAndShownAsItsNewestGroup) {
    StdinSource source("-", fds[0]);
    Recorder rec(source);
    source.start();
    // More than one read, more than one turn: every line is checked and
    // counted, one reading a turn stands for the groups read in it.
    QByteArray lines;
    for (int k = 1; k <= 20000; ++k) lines += QByteArray::number(k) + (k == 15000 ? " x\n" : "\n");
    // About 109 kB, more than a pipe holds by default on Linux. Written from the test's own thread
    // it would block for good, because that thread also runs the event loop that drains the pipe.
    std::thread writer([&] { write(lines); });
    ASSERT_TRUE(rec.waitLatest({20000}));
    writer.join();
    EXPECT_LT(rec.readings.size(), 1000);
    EXPECT_EQ(rec.problems, QStringList{"line 15000: value 2 is not a number: 'x'"});
}

class FileTest : public ::testing::Test {
protected:
    // Append mode creates the file when it is missing, which the tests rely on for the first
    // content, after a removal and after a rename. The file is closed on return, so the bytes are
    // on their way to the reader before the next step.
    void append(const QByteArray& bytes, const QString& name = "data.csv") {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Empties and refills the same file in place: the name still leads to the same file, unlike in
    // a rotation.
    void truncateTo(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // As a writer that comes back a second later leaves it.
    void setModified(const QDateTime& t) {
        QFile f(path);
        // The file must be open for its time to be set. These modes neither empty it nor create
        // it, so a wrong path fails here.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly));
        ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
    }
    QTemporaryDir dir;
    QString path = dir.filePath("data.csv");
    // The order of these members matters: the source needs path, and rec needs the source. They
    // are destroyed in reverse, so the source is gone before its directory is removed. No file
    // exists yet at this point; each test creates what it needs before or after start().
    FileSource source{"file:data.csv", path};
    Recorder rec{source};
};

struct StartCase {
    const char* name;
    QByteArray content;
    QVector<QVector<double>> shown;  // at the start
    QStringList problems;
};

// WithParamInterface adds just the parameter, because FileTest already brings the ::testing::Test
// base.
class FileStart : public FileTest, public ::testing::WithParamInterface<StartCase> {};

// What the file holds when the view starts: its last data line, numbered
// from the file's start; then what is appended (a line to wait for).
TEST_P(FileStart, ShowsTheLastDataLineAtOnce) {
    const StartCase& c = GetParam();
    // For the "Empty" case this still creates the file, with no bytes in it, so the case differs
    // from a missing file.
    append(c.content);
    source.start();
    // No event loop turn runs between start() and this append. The content's last line can come as
    // a reading of its own only if start() itself looks at the file; a later first look would find
    // 9,9 as the last line.
    append("\n9,9\n");
    ASSERT_TRUE(rec.waitLatest({9, 9}));
    EXPECT_EQ(rec.readings, c.shown + QVector<QVector<double>>({{9, 9}}));
    EXPECT_EQ(rec.problems, c.problems);
}

const StartCase kStarts[] = {
    {"LastLineComplete", "1,1\n2,2\n", {{2, 2}}, {}},
    {"BlankLinesAfter", "1,1\n2,2\n\n \t\r\n", {{2, 2}}, {}},
    {"CommentsAfter", "1,1\n2,2\n# shift ends\n\n#\n", {{2, 2}}, {}},
    {"BadLastDataLine", "1,1\n2,x\n\n", {}, {"line 2: value 2 is not a number: 'x'"}},
    {"NoDataLine", "# a,b\n\n", {}, {}},
    {"Empty", "", {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Files, FileStart, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, LinesAreNumberedFromTheFilesStart) {
    append("1,1\n2,2\n3,3\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    append("4,x\n");
    ASSERT_TRUE(rec.waitProblem("line 4: value 2 is not a number: 'x'")) << rec.problems.join('\n').toStdString();
    // The file shrinks from 16 bytes to 4, so it is read anew and its numbering starts again at 1.
    truncateTo("5,y\n");
    ASSERT_TRUE(rec.waitProblem("line 1: value 2 is not a number: 'y'")) << rec.problems.join('\n').toStdString();
}

TEST_F(FileTest, AnOldFilesLastLineCarriesTheFilesTimeAndLaterLinesTheirArrival) {
    append("1,1\n");
    const QDateTime written = QDateTime::currentDateTime().addDays(-2);
    setModified(written);
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    // Two days are 172,800,000 ms. The age cannot be less, as the clock has moved on since the
    // time was set; the 60 s above it are room for a slow run.
    const qint64 age = nowMs() - rec.stamps[0];
    EXPECT_GE(age, 2 * 86400 * 1000LL);
    EXPECT_LT(age, 2 * 86400 * 1000LL + 60000);
    const qint64 before = nowMs();
    append("2,2\n");
    ASSERT_TRUE(rec.waitReadings(2));
    EXPECT_GE(rec.stamps[1], before);
}

TEST_F(FileTest, AGreatBacklogIsCountedAndOnlyItsNewestGroupShown) {
    append("0,0\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    // 8 MiB at once: far more than is checked line by line.
    constexpr int kLines = 2 * 1024 * 1024;
    append(QByteArray("1,1\n").repeated(kLines) + "3,x\n4,4\n");
    ASSERT_TRUE(rec.waitLatest({4, 4}));
    EXPECT_LT(rec.readings.size(), 1000) << "one reading a turn at most";
    // All messages but the last are about lines passed over.
    EXPECT_EQ(rec.problems.filter("lines passed over unchecked").size(), rec.problems.size() - 1)
        << rec.problems.join('\n').toStdString();
    EXPECT_EQ(rec.problems.last(), QStringLiteral("line %1: value 2 is not a number: 'x'").arg(kLines + 2));
}

TEST_F(FileTest, RewritesInPlaceAreEachSeen) {
    // A "current value" file: the same length every time.
    append("0 0 0\n");
    const QDateTime first = QDateTime::currentDateTime();
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    for (int i = 1; i <= 5; ++i) {
        const QByteArray n = QByteArray::number(i);
        truncateTo(n + ' ' + n + ' ' + n + '\n');
        // Each rewrite is 6 bytes like the one before, so the size tells nothing. Moving the time
        // on by a whole second makes each one distinct even when the rewrites follow within
        // milliseconds.
        setModified(first.addSecs(i));
        ASSERT_TRUE(rec.waitLatest({double(i), double(i), double(i)})) << "rewrite " << i;
    }
    // The same bytes written again are the values said again.
    const qsizetype seen = rec.readings.size();
    truncateTo("5 5 5\n");
    setModified(first.addSecs(6));
    // Waits for the count to grow, because waitLatest would be satisfied at once by the 5 5 5
    // already there.
    ASSERT_TRUE(WaitUntil([&] { return rec.readings.size() > seen; }, 10s));
    EXPECT_EQ(rec.readings.back(), (QVector<double>{5, 5, 5}));
    EXPECT_TRUE(rec.problems.isEmpty()) << rec.problems.join('\n').toStdString();
}

TEST_F(FileTest, ALongerRewriteIsReadFromItsStartAndNeverFromTheMiddleOfALine) {
    append("10 20 30\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    // Truncated and written anew in one step, longer than what was read:
    // reading on from where it stopped would start inside a line.
    truncateTo(QByteArray("1000 2000 3000\n").repeated(39) + "1040 2000 3000\n");
    ASSERT_TRUE(rec.waitLatest({1040, 2000, 3000}));
    append("x\n");
    ASSERT_TRUE(rec.waitProblem("line 41:")) << rec.problems.join('\n').toStdString();
    EXPECT_EQ(rec.problems, QStringList{"line 41: value 1 is not a number: 'x'"});
    // The first file was 9 bytes long. Reading on from byte 9 of the new one would start at "
    // 3000" and give a group of one value.
    for (const auto& r : rec.readings) EXPECT_EQ(r.size(), 3);
}

TEST_F(FileTest, AReadErrorFailsWithItsReasonOnce) {
    // On Linux this opens as a regular file, but reading at its start fails, since nothing is
    // mapped at address 0. The fixture's own source is not started here.
    FileSource mem("file:/proc/self/mem", "/proc/self/mem");
    Recorder memRec(mem);
    mem.start();
    ASSERT_TRUE(memRec.waitState(SourceState::Failed));
    EXPECT_EQ(memRec.whys.back(), QStringLiteral("cannot read: Input/output error"));
    EXPECT_EQ(memRec.problems, QStringList{"/proc/self/mem: cannot read: Input/output error"});
    // Tried again at every look, as a vanished file is, without saying it again.
    tolvar::test::RunEventsFor(std::chrono::milliseconds(3 * FileSource::kPollMs));
    EXPECT_EQ(memRec.problems.size(), 1);
    EXPECT_EQ(memRec.states.back(), SourceState::Failed);
}

TEST_F(FileTest, ANamedPipeIsNeverOpened) {
    // A writer waiting in open() for a reader would get through, and die of
    // SIGPIPE once the reader let go.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Starts at -2 because a failed open() gives -1: the value tells a writer still waiting from
    // one whose open() returned, with or without success.
    std::atomic<int> writerFd{-2};
    std::thread writer([&] { writerFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC); });
    source.start();
    ASSERT_TRUE(rec.waitState(SourceState::Failed));
    EXPECT_EQ(rec.whys.back(), QStringLiteral("not a regular file"));
    tolvar::test::RunEventsFor(std::chrono::milliseconds(4 * FileSource::kPollMs));
    EXPECT_EQ(writerFd.load(), -2) << "the writer got through";
    EXPECT_EQ(rec.problems.size(), 1);
    // Lets the writer go.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Joined before writerFd is looked at, as the thread is what sets it.
    writer.join();
    ::close(reader);
    if (writerFd >= 0) ::close(writerFd);
}

TEST_F(FileTest, ShowsTheLastCompleteLineAtOnceThenFollowsAppends) {
    append("1,1\n2,2\n3,3\n4,");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    EXPECT_EQ(rec.readings[0], (QVector<double>{3, 3}));
    // Completes the "4," that was held back at the start, giving 4,4.
    append("4\n");
    ASSERT_TRUE(rec.waitReadings(2));
    append("5,5\n");
    ASSERT_TRUE(rec.waitReadings(3));
    EXPECT_EQ(rec.readings.mid(1), (QVector<QVector<double>>{{4, 4}, {5, 5}}));
}

TEST_F(FileTest, FollowsTheNameAcrossTruncationAndRotation) {
    // Truncation shows as a file shorter than what was read, as for tail -F.
    append("10,10\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));

    // Shrinks the file from 6 bytes to 4, which is why the first line has two-digit values: with
    // "1,1" the size would not change.
    truncateTo("2,2\n");
    ASSERT_TRUE(rec.waitReadings(2));
    EXPECT_EQ(rec.readings[1], (QVector<double>{2, 2}));

    // Rotation: the old file is renamed after a last line, a new one takes the name.
    append("3,3\n");
    ASSERT_TRUE(rec.waitReadings(3));
    append("4,4\n");
    // No events run from the append of 4,4 until the new file is filled. The source finds the name
    // already leading to another file and still has to fetch 4,4 from the renamed one. Both 5,5
    // and 6,6 are there at its first look at the new file, so only 6,6 is shown.
    ASSERT_TRUE(QFile::rename(path, dir.filePath("data.csv.1")));
    append("5,5\n6,6\n");
    // The old file's last group, then the new file's newest.
    ASSERT_TRUE(rec.waitReadings(5));
    EXPECT_EQ(rec.readings.mid(2), (QVector<QVector<double>>{{3, 3}, {4, 4}, {6, 6}}));
    EXPECT_TRUE(rec.problems.isEmpty()) << rec.problems.join('\n').toStdString();
}

TEST_F(FileTest, AVanishedFileFailsAndItsReturnResumes) {
    append("1,1\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(rec.waitState(SourceState::Failed));
    EXPECT_EQ(rec.whys.back(), QStringLiteral("file vanished"));
    ASSERT_EQ(rec.problems.size(), 1);
    // Creates a new file under the old name; the same source picks it up without another start().
    append("7,7\n");
    ASSERT_TRUE(rec.waitReadings(2));
    EXPECT_EQ(rec.readings[1], (QVector<double>{7, 7}));
    EXPECT_EQ(rec.states.back(), SourceState::Receiving);
}

TEST_F(FileTest, AMissingFileFailsAtOnceAndIsReadWhenItAppears) {
    source.start();
    ASSERT_TRUE(rec.waitState(SourceState::Failed));
    // The system's own reason, unlike the "file vanished" of a file that had been followed before.
    EXPECT_EQ(rec.whys.back(), QStringLiteral("No such file or directory"));
    append("8,8\n");
    ASSERT_TRUE(rec.waitReadings(1));
    EXPECT_EQ(rec.readings[0], (QVector<double>{8, 8}));
}

struct LocatorCase {
    const char* name;
    QString locator;
    QString error;  // empty: a source is made
};

class Factory : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(Factory, MakesASourceOrSaysWhyNot) {
    const LocatorCase& c = GetParam();
    QString error;
    // The source is made but not started, so the cases can name hosts and files that need not
    // exist.
    auto source = makeSource(c.locator, SourceOptions{}, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(source != nullptr, c.error.isEmpty());
    if (source) {
        EXPECT_EQ(source->name(), c.locator);
    }
}

// The error texts are compared whole. A new scheme changes both "UnknownScheme" and "NoScheme",
// and a new Modbus key changes the list in "ModbusUnknownKey". The misspelt 'adress' is that
// case's input and has to stay.
const LocatorCase kLocators[] = {
    {"Dash", "-", ""},
    {"Stdin", "stdin:", ""},
    {"FilePath", "file:/tmp/x.csv", ""},
    {"FileUrl", "file:///tmp/x.csv", ""},
    {"StdinWithMore", "stdin:x", "'stdin:x': standard input takes nothing after 'stdin:'"},
    {"FileWithoutPath", "file:", "'file:': no file named (want file:PATH)"},
    {"FileOnAnotherHost", "file://server/x.csv", "'file://server/x.csv': not a local file URL (want file:PATH or file:///PATH)"},
    {"Mqtt", "mqtt://broker/plant/feeder/+", ""},
    {"Mqtts", "mqtts://reader@broker:8884/plant/group", ""},
    {"MqttWithoutTopic", "mqtt://broker", "mqtt://broker: no topic after the host (mqtt://host/topic), and no channel list"},
    {"Modbus", "modbus://plc:1502/3?table=input&count=4&type=float32&order=cdab", ""},
    {"ModbusUnknownKey", "modbus://plc/1?adress=3", "modbus://plc/1?adress=3: unknown key 'adress' (known: table, address, count, type, order, scale, offset, interval, timeout, connect-timeout, in-flight)"},
    {"UnknownScheme", "gopher://x", "'gopher://x': unknown scheme 'gopher' (want -, stdin:, file:PATH, mqtt://, mqtts://, modbus://, spb://, spbs://, opc.tcp:// or replay:PATH)"},
    {"NoScheme", "data.csv", "'data.csv': not a source (want -, stdin:, file:PATH, mqtt://, mqtts://, modbus://, spb://, spbs://, opc.tcp:// or replay:PATH)"},
};
// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Locators, Factory, ::testing::ValuesIn(kLocators),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
