// The pipe and file sources on the event loop, driven the way producers and
// log rotation drive them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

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
    QVector<SourceState> states;
    QStringList whys, problems;

    explicit Recorder(Source& s) {
        QObject::connect(&s, &Source::reading, [this](const Reading& r) {
            readings << r.values;
            for (qint64 stamp : r.stamps) EXPECT_GE(stamp, 0);
        });
        QObject::connect(&s, &Source::stateChanged, [this](SourceState st, const QString& why) {
            states << st;
            whys << why;
        });
        QObject::connect(&s, &Source::problem, [this](const QString& m) { problems << m; });
    }
    bool waitReadings(int n) { return WaitUntil([&] { return readings.size() >= n; }, 10s); }
    bool waitState(SourceState st) { return WaitUntil([&] { return !states.isEmpty() && states.back() == st; }, 10s); }
};

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
    // The sources are locals of the test body, so they are gone before their read end is closed
    // here.
    void TearDown() override {
        closeWriter();
        ::close(fds[0]);
    }
    // The pipe blocks once it is full, so a write larger than it holds needs a reader running at
    // the same time.
    void write(const QByteArray& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), bytes.size()); }
    // May be called twice: by a test that wants the end of input, then by TearDown. The -1 keeps
    // the second call from closing a number that may belong to something else by then.
    void closeWriter() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST_F(PipeTest, GroupsArriveAsWrittenAndAClosedPipeEndsTheSource) {
    StdinSource source("-", fds[0]);
    Recorder rec(source);
    source.start();
    // The second line is cut after "4;5" and must be held until ";6" arrives, then read as one
    // group of three. Commas, semicolons and spaces all separate values in this test.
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

class FileTest : public ::testing::Test {
protected:
    void append(const QByteArray& bytes, const QString& name = "data.csv") {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    void truncateTo(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QTemporaryDir dir;
    QString path = dir.filePath("data.csv");
    FileSource source{"file:data.csv", path};
    Recorder rec{source};
};

TEST_F(FileTest, ShowsTheLastCompleteLineAtOnceThenFollowsAppends) {
    append("1,1\n2,2\n3,3\n4,");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));
    EXPECT_EQ(rec.readings[0], (QVector<double>{3, 3}));
    append("4\n5,5\n");
    ASSERT_TRUE(rec.waitReadings(3));
    EXPECT_EQ(rec.readings.mid(1), (QVector<QVector<double>>{{4, 4}, {5, 5}}));
}

TEST_F(FileTest, FollowsTheNameAcrossTruncationAndRotation) {
    // Truncation shows as a file shorter than what was read, as for tail -F.
    append("10,10\n");
    source.start();
    ASSERT_TRUE(rec.waitReadings(1));

    truncateTo("2,2\n");
    ASSERT_TRUE(rec.waitReadings(2));
    EXPECT_EQ(rec.readings[1], (QVector<double>{2, 2}));

    // Rotation: the old file is renamed after a last line, a new one takes the name.
    append("3,3\n");
    ASSERT_TRUE(rec.waitReadings(3));
    append("4,4\n");
    ASSERT_TRUE(QFile::rename(path, dir.filePath("data.csv.1")));
    append("5,5\n6,6\n");
    ASSERT_TRUE(rec.waitReadings(6));
    EXPECT_EQ(rec.readings.mid(2), (QVector<QVector<double>>{{3, 3}, {4, 4}, {5, 5}, {6, 6}}));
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
    // The append creates a new file under the old name. The source must find it by itself, without
    // a second start().
    append("7,7\n");
    ASSERT_TRUE(rec.waitReadings(2));
    EXPECT_EQ(rec.readings[1], (QVector<double>{7, 7}));
    EXPECT_EQ(rec.states.back(), SourceState::Receiving);
}

TEST_F(FileTest, AMissingFileFailsAtOnceAndIsReadWhenItAppears) {
    // The file does not exist yet, since the fixture makes only the directory. The failure must
    // not end the source, which has to go on looking for the name.
    source.start();
    ASSERT_TRUE(rec.waitState(SourceState::Failed));
    EXPECT_EQ(rec.whys.back(), QStringLiteral("No such file or directory"));
    append("8,8\n");
    ASSERT_TRUE(rec.waitReadings(1));
    EXPECT_EQ(rec.readings[0], (QVector<double>{8, 8}));
}

struct LocatorCase {
    const char* name;
    QString locator;
    // The whole message, compared exactly.
    QString error;  // empty: a source is made
};

class Factory : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(Factory, MakesASourceOrSaysWhyNot) {
    const LocatorCase& c = GetParam();
    QString error;
    // The source is made but not started, so no broker, device or file has to be there.
    auto source = makeSource(c.locator, SourceOptions{}, &error);
    EXPECT_EQ(error, c.error);
    // The two outcomes exclude each other: a source with no message, or a message with no source.
    EXPECT_EQ(source != nullptr, c.error.isEmpty());
    if (source) {
        EXPECT_EQ(source->name(), c.locator);
    }
}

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
    {"UnknownScheme", "gopher://x", "'gopher://x': unknown scheme 'gopher' (want -, stdin:, file:PATH, mqtt://, mqtts:// or modbus://)"},
    {"NoScheme", "data.csv", "'data.csv': not a source (want -, stdin:, file:PATH, mqtt://, mqtts:// or modbus://)"},
};
INSTANTIATE_TEST_SUITE_P(Locators, Factory, ::testing::ValuesIn(kLocators),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
