// Recordings read back: RFC 4180 through libcsv, the replay: source's pace,
// its rows, its end and its loop, and what it refuses.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <deque>

#include "ReplaySource.h"
#include "TestSupport.h"

namespace {

using namespace tolvar::view;
using tolvar::Quality;
using namespace std::chrono_literals;
using tolvar::test::WaitUntil;

struct CsvCase {
    const char* name;
    QByteArray bytes;
    std::vector<QStringList> records;
};

class CsvRecords : public ::testing::TestWithParam<CsvCase> {};

// Whole, and fed one byte at a time: a record split anywhere reads the same.
TEST_P(CsvRecords, ReadTheSameWholeOrInPieces) {
    const CsvCase& c = GetParam();
    for (int piece : {int(c.bytes.size()) + 1, 1}) {
        SCOPED_TRACE(piece == 1 ? "byte by byte" : "whole");
        CsvReader csv;
        std::deque<QStringList> out;
        for (qsizetype at = 0; at < c.bytes.size(); at += piece) ASSERT_TRUE(csv.feed(c.bytes.mid(at, piece), out));
        ASSERT_TRUE(csv.finish(out)) << csv.error().toStdString();
        EXPECT_EQ(std::vector<QStringList>(out.begin(), out.end()), c.records);
    }
}

const CsvCase kCsv[] = {
    {"CrLf", "time,a\r\n1,2\r\n", {{"time", "a"}, {"1", "2"}}},
    {"Lf", "time,a\n1,2\n", {{"time", "a"}, {"1", "2"}}},
    {"NoLineEndAtTheEnd", "time,a\r\n1,2", {{"time", "a"}, {"1", "2"}}},
    {"EmptyFields", "a,b,c\r\n,,\r\n1,,\r\n", {{"a", "b", "c"}, {"", "", ""}, {"1", "", ""}}},
    {"QuotedCommaAndQuote", "\"a,b\",\"say \"\"hi\"\"\"\r\n", {{"a,b", "say \"hi\""}}},
    {"QuotedLineEnds", "\"two\r\nlines\",\"one\nmore\"\r\n1,2\r\n", {{"two\r\nlines", "one\nmore"}, {"1", "2"}}},
    {"QuotedEmpty", "\"\",x\r\n", {{"", "x"}}},
    {"SpacesArePartOfTheField", " a , b \r\n", {{" a ", " b "}}},
    {"BlankLinesSkipped", "a\r\n\r\nb\r\n", {{"a"}, {"b"}}},
    {"Utf8", "time,T\xc2\xb0""C\r\n", {{"time", "T\u00b0C"}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, CsvRecords, ::testing::ValuesIn(kCsv),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvReader, RefusesAQuoteOutOfPlaceAndAnUnclosedOne) {
    for (const QByteArray& bytes : {QByteArray("a,b\"c\r\n"), QByteArray("\"ab\"c,d\r\n")}) {
        CsvReader csv;
        std::deque<QStringList> out;
        EXPECT_FALSE(csv.feed(bytes, out) && csv.finish(out)) << bytes.constData();
        EXPECT_FALSE(csv.error().isEmpty());
    }
    CsvReader csv;
    std::deque<QStringList> out;
    ASSERT_TRUE(csv.feed("a,\"never closed\r\n", out));
    EXPECT_FALSE(csv.finish(out));
}

// Everything a replay said, in order.
struct Heard {
    std::vector<Reading> readings;
    std::vector<qint64> at;
    std::vector<SourceState> states;
    QStringList whys, problems;
    explicit Heard(Source& s) {
        QObject::connect(&s, &Source::reading, [this](const Reading& r) {
            readings.push_back(r);
            at.push_back(nowMs());
        });
        QObject::connect(&s, &Source::stateChanged, [this](SourceState st, const QString& why) {
            states.push_back(st);
            whys << why;
        });
        QObject::connect(&s, &Source::problem, [this](const QString& m) { problems << m; });
    }
    bool waitEnd() {
        return WaitUntil([&] { return !states.empty() && (states.back() == SourceState::Ended || states.back() == SourceState::Failed); }, 20s);
    }
};

class Replay : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const QByteArray& bytes) {
        const QString path = dir.filePath("rec.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    std::unique_ptr<Source> make(const QString& query) {
        QString error;
        SourceOptions o;
        o.baseDir = dir.path();
        auto s = makeReplaySource("replay:rec.csv" + query, o, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s;
    }
    // The file played at speed 0 to its end, each row drawn at once by a
    // make-believe view.
    std::unique_ptr<Source> source;
    std::unique_ptr<Heard> heard;
    void playToTheEnd(const QByteArray& bytes) {
        write(bytes);
        source = make("?speed=0");
        auto* replay = static_cast<ReplaySource*>(source.get());
        heard = std::make_unique<Heard>(*source);
        QObject::connect(replay, &Source::reading, replay, [replay] { QTimer::singleShot(0, replay, &ReplaySource::shown); });
        source->start();
        ASSERT_TRUE(heard->waitEnd());
    }
};

TEST_F(Replay, PlaysEveryRowWithTheHeadersNamesAndNoDataEmpty) {
    playToTheEnd("time,pump,\"tank, east\"\r\n"
                 "2026-12-16T10:00:00.000Z,1.5,20\r\n"
                 "2026-12-16T10:00:00.100Z,,21\r\n"
                 "2026-12-16T10:00:00.200Z,-3e2,\r\n");
    const Heard& heard = *this->heard;
    EXPECT_EQ(heard.states.back(), SourceState::Ended);
    EXPECT_EQ(heard.whys.back(), "end of the recording");
    ASSERT_EQ(heard.readings.size(), 3u);
    const Reading& second = heard.readings[1];
    EXPECT_EQ(second.names, (QStringList{"pump", "tank, east"}));
    EXPECT_TRUE(std::isnan(second.values[0]));
    EXPECT_EQ(second.qualities[0], Quality::NoData);
    EXPECT_EQ(second.values[1], 21);
    EXPECT_EQ(second.qualities[1], Quality::Good);
    EXPECT_EQ(heard.readings[0].values, (QVector<double>{1.5, 20}));
    EXPECT_EQ(heard.readings[2].values[0], -300);
    EXPECT_TRUE(std::isnan(heard.readings[2].values[1]));
    EXPECT_TRUE(heard.problems.isEmpty()) << heard.problems.join('\n').toStdString();
}

TEST_F(Replay, AtSpeedZeroWaitsForTheView) {
    write("time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z,2\r\n");
    auto s = make("?speed=0");
    Heard heard(*s);
    s->start();
    QTest::qWait(200);  // nothing more may come in this time: the view has not drawn the first
    EXPECT_EQ(heard.readings.size(), 1u);
    static_cast<ReplaySource*>(s.get())->shown();
    ASSERT_TRUE(WaitUntil([&] { return heard.readings.size() == 2; }));
}

// A row comes no sooner than its time after the first, over the speed.
TEST_F(Replay, KeepsTheRecordedPaceTimesTheSpeed) {
    write("time,a\r\n"
          "2026-12-16T10:00:00.000Z,1\r\n"
          "2026-12-16T10:00:00.400Z,2\r\n"
          "2026-12-16T10:00:00.800Z,3\r\n");
    auto s = make("?speed=2");
    Heard heard(*s);
    s->start();
    ASSERT_TRUE(heard.waitEnd());
    ASSERT_EQ(heard.readings.size(), 3u);
    EXPECT_GE(heard.at[1] - heard.at[0], 200);
    EXPECT_GE(heard.at[2] - heard.at[0], 400);
}

TEST_F(Replay, LoopsFromTheFirstRow) {
    write("time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.010Z,2\r\n");
    auto s = make("?speed=1&loop=1");
    Heard heard(*s);
    s->start();
    ASSERT_TRUE(WaitUntil([&] { return heard.readings.size() >= 5; }));
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(heard.readings[k].values[0], k % 2 + 1) << k;
    EXPECT_EQ(heard.states.back(), SourceState::Receiving);
}

// Any CSV with a time column: the column may stand anywhere, and times may
// carry an offset instead of Z.
TEST_F(Replay, AnyCsvWithATimeColumn) {
    write("level,time\n7,2026-12-16T12:00:00.000+02:00\n8,2026-12-16T10:00:00.000Z\n");
    auto s = make("?speed=1000");
    Heard heard(*s);
    s->start();
    ASSERT_TRUE(heard.waitEnd());
    ASSERT_EQ(heard.readings.size(), 2u);
    EXPECT_EQ(heard.readings[0].names, QStringList{"level"});
    EXPECT_EQ(heard.readings[1].values, QVector<double>{8});
}

// Infinities as a recording writes them, names with the quote a recording
// puts before a formula's first character, a header again for channels that
// changed, and each reading with its row's time.
TEST_F(Replay, PlaysTheRowsAsRecorded) {
    playToTheEnd("time,'=x,''q\r\n"
                 "2026-12-16T10:00:00.000Z,inf,-inf\r\n"
                 "time,a,'=x,''q\r\n"
                 "2026-12-16T10:00:00.250Z,1,2,3\r\n");
    const Heard& heard = *this->heard;
    EXPECT_TRUE(heard.problems.isEmpty()) << heard.problems.join('\n').toStdString();
    EXPECT_EQ(heard.states.back(), SourceState::Ended);
    ASSERT_EQ(heard.readings.size(), 2u);
    EXPECT_EQ(heard.readings[0].names, (QStringList{"=x", "'q"}));
    EXPECT_EQ(heard.readings[0].values, (QVector<double>{INFINITY, -INFINITY}));
    EXPECT_EQ(heard.readings[0].qualities, (QVector<Quality>{Quality::Good, Quality::Good}));
    EXPECT_EQ(heard.readings[1].names, (QStringList{"a", "=x", "'q"}));
    EXPECT_EQ(heard.readings[1].values, (QVector<double>{1, 2, 3}));
    const qint64 t0 = QDateTime::fromString("2026-12-16T10:00:00.000Z", Qt::ISODateWithMs).toMSecsSinceEpoch();
    EXPECT_EQ(heard.readings[0].recordedAt, t0);
    EXPECT_EQ(heard.readings[1].recordedAt, t0 + 250);
}

// A last row without its line end is not taken while the file grows: "19"
// of "195" half written stays unread until the rest comes; a file that stops
// growing without one has its last row taken after a second.
TEST_F(Replay, ALastRowWithoutItsLineEndWaitsForTheRest) {
    const QString path = write("time,a\r\n2026-12-16T10:00:00.000Z,100\r\n2026-12-16T10:00:00.100Z,19");
    auto s = make("?speed=1000");
    Heard heard(*s);
    s->start();
    ASSERT_TRUE(WaitUntil([&] { return heard.readings.size() == 1; }));
    QTest::qWait(300);  // less than the second a file is given to stop growing
    EXPECT_EQ(heard.readings.size(), 1u) << "a half-written row was taken";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("5\r\n2026-12-16T10:00:00.200Z,7");
    }
    ASSERT_TRUE(heard.waitEnd());
    ASSERT_EQ(heard.readings.size(), 3u);
    EXPECT_EQ(heard.readings[1].values, QVector<double>{195});
    EXPECT_EQ(heard.readings[2].values, QVector<double>{7}) << "the last row, once the file stopped growing";
    EXPECT_GE(heard.at[2] - heard.at[1], 1000 - 1);
}

// loop=1 on a file of one row, or of rows of one time, plays at most one
// pass a redraw interval (100 ms here), not as fast as the file is read.
TEST_F(Replay, ALoopOfOneInstantKeepsTheRedrawPace) {
    for (const QByteArray& rows : {QByteArray("2026-12-16T10:00:00.000Z,1\r\n"),
                                  QByteArray("2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z,2\r\n")}) {
        SCOPED_TRACE(rows.count('\n'));
        write("time,a\r\n" + rows);
        QString error;
        SourceOptions o;
        o.baseDir = dir.path();
        o.redrawMs = 100;
        auto s = makeReplaySource("replay:rec.csv?loop=1", o, &error);
        ASSERT_TRUE(s) << error.toStdString();
        Heard heard(*s);
        QElapsedTimer clock;
        clock.start();
        s->start();
        QTest::qWait(500);
        const qint64 passes = clock.elapsed() / 100 + 1;
        EXPECT_LE(qint64(heard.readings.size()), passes * rows.count('\n'));
        EXPECT_GE(heard.readings.size(), 2u);
    }
}

// A row a year 9999 or one going back in time would hold the replay up for
// ever or play out of order: skipped, the first of each said once.
TEST_F(Replay, RowsFromTheFutureOrFromBeforeTheLastAreSkippedAndSaidOnce) {
    playToTheEnd("time,a\r\n"
                 "2026-12-16T10:00:00.000Z,1\r\n"
                 "9999-12-31T23:59:59.000Z,2\r\n"
                 "2026-12-16T10:00:01.000Z,3\r\n"
                 "2026-12-16T09:00:00.000Z,4\r\n"
                 "9999-12-31T23:59:59.000Z,5\r\n"
                 "2026-12-16T09:30:00.000Z,6\r\n"
                 "2026-12-16T10:00:01.000Z,7\r\n");
    const Heard& heard = *this->heard;
    EXPECT_EQ(heard.states.back(), SourceState::Ended);
    QVector<double> played;
    for (const Reading& r : heard.readings) played << r.values[0];
    EXPECT_EQ(played, (QVector<double>{1, 3, 7}));
    EXPECT_EQ(heard.problems,
              (QStringList{"row 3: its time 9999-12-31T23:59:59.000Z is in the future; such rows are skipped",
                           "row 5: its time 2026-12-16T09:00:00.000Z is before the row played last "
                           "(2026-12-16T10:00:01.000Z); such rows are skipped"}));
}

// Names the user gives pick the recording's columns by name, in the user's
// order; names the recording lacks leave its order, said once.
TEST_F(Replay, TheUsersNamesPickTheColumnsByName) {
    struct Case {
        QStringList names;
        QStringList heard;
        QVector<double> values;
        QString problem;
    } const cases[] = {
        {{"inlet", "pump"}, {"inlet", "pump", "tank"}, {2, 1, 3}, ""},
        {{"pump", "inlet", "tank"}, {"pump", "inlet", "tank"}, {1, 2, 3}, ""},
        {{"inlet", "drain"}, {"pump", "inlet", "tank"}, {1, 2, 3},
         "the recording has no channel named 'drain' (it has pump, inlet, tank): its channels are taken in its order"},
    };
    write("time,pump,inlet,tank\r\n2026-12-16T10:00:00.000Z,1,2,3\r\n2026-12-16T10:00:00.100Z,1,2,3\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(',').toStdString());
        QString error;
        SourceOptions o;
        o.baseDir = dir.path();
        o.names = c.names;
        auto s = makeReplaySource("replay:rec.csv?speed=1000", o, &error);
        ASSERT_TRUE(s) << error.toStdString();
        Heard heard(*s);
        s->start();
        ASSERT_TRUE(heard.waitEnd());
        ASSERT_EQ(heard.readings.size(), 2u);
        for (const Reading& r : heard.readings) {
            EXPECT_EQ(r.names, c.heard);
            EXPECT_EQ(r.values, c.values);
        }
        EXPECT_EQ(heard.problems, c.problem.isEmpty() ? QStringList() : QStringList{c.problem});
    }
}

struct BadCase {
    const char* name;
    QByteArray bytes;
    QString problem;         // said, the row skipped
    SourceState end;
};

class ReplayRefuses : public Replay, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ReplayRefuses, SaysWhat) {
    const BadCase& c = GetParam();
    playToTheEnd(c.bytes);
    const Heard& heard = *this->heard;
    EXPECT_EQ(heard.states.back(), c.end);
    EXPECT_TRUE(heard.problems.contains(c.problem)) << heard.problems.join('\n').toStdString();
    if (c.end == SourceState::Ended) {
        // The good rows around the bad one still play.
        ASSERT_EQ(heard.readings.size(), 2u);
        EXPECT_EQ(heard.readings[1].values, QVector<double>{3});
    }
}

const BadCase kBad[] = {
    {"NoTimeColumn", "when,a\r\n1,2\r\n", "no 'time' column in the header", SourceState::Failed},
    {"TooFewFields", "time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z\r\n2026-12-16T10:00:01.000Z,3\r\n",
     "row 3: 1 fields, the header has 2", SourceState::Ended},
    {"TimeWithoutAZone", "time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000,2\r\n2026-12-16T10:00:01.000Z,3\r\n",
     "row 3: not an ISO 8601 time with a zone: '2026-12-16T10:00:00.000'", SourceState::Ended},
    {"Word", "time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z,hot\r\n2026-12-16T10:00:01.000Z,3\r\n",
     "row 3: 'hot' is not a number", SourceState::Ended},
    {"DecimalComma", "time,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z,\"1,5\"\r\n2026-12-16T10:00:01.000Z,3\r\n",
     "row 3: '1,5' is not a number", SourceState::Ended},
    // A row is named by its place in the file, the recording's settings
    // lines counted: the line an editor shows.
    {"WordInARecording",
     "#tolvar-view mode=off&full-scale=200\r\ntime,a\r\n2026-12-16T10:00:00.000Z,1\r\n2026-12-16T10:00:00.000Z,hot\r\n"
     "2026-12-16T10:00:01.000Z,3\r\n",
     "row 4: 'hot' is not a number", SourceState::Ended},
    {"WordAfterSettingsWrittenAgain",
     "#tolvar-view mode=off&full-scale=200\r\ntime,a\r\n2026-12-16T10:00:00.000Z,1\r\n"
     "#tolvar-view mode=threshold&full-scale=200\r\ntime,a\r\n2026-12-16T10:00:00.000Z,hot\r\n2026-12-16T10:00:01.000Z,3\r\n",
     "row 6: 'hot' is not a number", SourceState::Ended},
    {"QuoteOutOfPlace", "time,a\r\n2026-12-16T10:00:00.000Z,1\"\r\n", "not RFC 4180 CSV (a quote out of place)", SourceState::Failed},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReplayRefuses, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayLocator, BadKeysAndValuesAreUsageErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"replay:", "'replay:': no file named (want replay:PATH)"},
        {"replay:a.csv?speed=-1", "'replay:a.csv?speed=-1': bad speed '-1' (want 0 to 1000000; 0: as fast as the view takes it)"},
        {"replay:a.csv?loop=yes", "'replay:a.csv?loop=yes': bad loop 'yes' (want 0 or 1)"},
        {"replay:a.csv?pace=2", "'replay:a.csv?pace=2': unknown key 'pace' (want speed or loop)"},
    };
    for (const auto& [locator, message] : cases) {
        QString error;
        EXPECT_FALSE(makeReplaySource(locator, {}, &error)) << locator;
        EXPECT_EQ(error, message);
    }
}

}  // namespace
