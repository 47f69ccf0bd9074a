// The Modbus TCP source against a real pymodbus server that the tests start.
#include <gtest/gtest.h>

#include "ModbusSource.h"
#include "Servers.h"
#include "SourceRecorder.h"

#include <cmath>
#include <limits>

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

// Stands for a bar without a value. NaN is unequal even to itself, so single values are checked
// with std::isnan and not with EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBound = 20000;

// Holding registers 0-11 hold each type in each word order, written out by
// hand from the IEEE and two's complement encodings; 12-199 hold their own
// number. Input registers 0-1 hold 500 and 250.
QByteArray registers() {
    // Exactly twelve numbers have to stand here, because the loop below goes on at index 12 and
    // the addresses in the tests count on it.
    QByteArray holding = "65534, 1234,"     // 0: int16 -2 / uint16 65534; 1: 1234
                         "65534, 31072,"    // 2-3: int32 -100000 (0xFFFE7960), high word first
                         "31072, 65534,"    // 4-5: the same, low word first
                         "45776, 24064,"    // 6-7: uint32 3000000000 (0xB2D05E00), high word first
                         "16712, 0,"        // 8-9: float32 12.5 (0x41480000), high word first
                         "0, 48960";        // 10-11: float32 -0.75 (0xBF400000), low word first
    // A register that holds its own number shows a wrong address directly in the value. The end at
    // 200 matters too: 199 is the last address that exists, and the exception tests read past it.
    for (int i = 12; i < 200; ++i) holding += "," + QByteArray::number(i);
    return R"({"unit": 1, "holding": [)" + holding + R"(], "input": [500, 250]})";
}

// Returns nullptr after recording a failure when the locator is refused. EXPECT is used because
// gtest's ASSERT macros need a function that returns void. The 1000 is the polling interval in
// milliseconds for locators that name none.
std::unique_ptr<ModbusSource> makeModbus(const QString& locator) {
    QString error;
    auto c = parseModbusLocator(locator, 1000, &error);
    EXPECT_TRUE(c) << error.toStdString();
    return c ? std::make_unique<ModbusSource>(*c) : nullptr;
}

// One server for the suite: every test only reads.
class ModbusSourceTest : public ::testing::Test {
protected:
    // gtest runs this once per suite, and ModbusTypes inherits it. Its instantiation therefore
    // starts and deletes a server of its own instead of sharing the one of the plain
    // ModbusSourceTest tests.
    static void SetUpTestSuite() {
        server = new TestModbusServer(registers());
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static QString url(const QString& rest) {
        return QStringLiteral("modbus://127.0.0.1:%1/").arg(server->port()) + rest;
    }
    static TestModbusServer* server;
};
TestModbusServer* ModbusSourceTest::server = nullptr;

struct TypeCase {
    const char* name;
    // The part of the locator after the port: the unit, then the keys.
    const char* query;
    // The values expected after decoding, scaling and offset, one for each bar.
    QVector<double> values;
};

class ModbusTypes : public ModbusSourceTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ModbusTypes, RegistersBecomeTheValuesTheyEncode) {
    const TypeCase& c = GetParam();
    auto src = makeModbus(url(c.query));
    ASSERT_TRUE(src);
    // The recorder is attached before start so that it cannot miss the first reading, which is the
    // one examined below.
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return !rec.readings.isEmpty(); }, kBound)) << rec.why().toStdString();
    const Reading r = rec.readings.front();
    // The sizes must agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(r.values.size(), c.values.size()) << rec.why().toStdString();
    for (qsizetype i = 0; i < r.values.size(); ++i) {
        EXPECT_DOUBLE_EQ(r.values[i], c.values[i]) << i;
        // A bar with a value carries a stamp of 0 or more; -1 is the stamp of a blank bar, as the
        // restart test shows.
        EXPECT_GE(r.stamps[i], 0) << i;
    }
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    EXPECT_EQ(rec.why(), "");
}

// Scaling comes before the offset: register 1 gives 1234 * 0.5 + 1 = 618, and the input register
// 500 gives 500 * 0.1 - 20 = 30. Without an order key the high word comes first, so registers 4-5
// read that way give 31072 * 65536 + 65534 = 2036400126, the same number as the second value of
// two_int32_take_four_registers. The row with 180 registers exceeds the 125 of one read, so its
// values must be joined from two reads in address order.
INSTANTIATE_TEST_SUITE_P(
    Registers, ModbusTypes,
    ::testing::Values(
        TypeCase{"int16", "1?address=0&count=2&type=int16", {-2, 1234}},
        TypeCase{"uint16_default_type", "1?address=0&count=2", {65534, 1234}},
        TypeCase{"int32_abcd", "1?address=2&count=1&type=int32&order=abcd", {-100000}},
        TypeCase{"int32_cdab", "1?address=4&type=int32&order=cdab", {-100000}},
        TypeCase{"int32_read_in_the_other_order", "1?address=4&type=int32", {31072.0 * 65536 + 65534}},
        TypeCase{"uint32", "1?address=6&type=uint32", {3000000000.0}},
        TypeCase{"float32_abcd", "1?address=8&type=float32", {12.5}},
        TypeCase{"float32_cdab", "1?address=10&type=float32&order=cdab", {-0.75}},
        TypeCase{"two_int32_take_four_registers", "1?address=2&count=2&type=int32", {-100000, 2036400126}},
        TypeCase{"scale_and_offset", "1?address=1&type=int16&scale=0.5&offset=1", {618}},
        TypeCase{"input_table", "1?table=input&count=2&scale=0.1&offset=-20", {30, 5}},
        TypeCase{"more_than_one_read", "1?address=10&count=180&type=uint16",
                 [] {
                     QVector<double> v{0, 48960};
                     for (int i = 12; i < 190; ++i) v.push_back(i);
                     return v;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Registers 198 and 199 exist, but the request also covers 200 and 201, and an exception answers
// the request as a whole. All four bars go blank, and as no other read succeeded the state is
// Failed.
TEST_F(ModbusSourceTest, AnExceptionResponseBlanksTheBarsWithTheReason) {
    auto src = makeModbus(url("1?address=198&count=4&interval=100"));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(rec.why(), "unit 1 answered holding registers 198-201 with exception 2 (illegal data address)");
    EXPECT_TRUE(rec.latestIs({NaN, NaN, NaN, NaN}));
}

TEST_F(ModbusSourceTest, OnlyTheBarsOfAFailedReadAreBlanked) {
    // 125 registers a read: 0-124 exist, 125-209 run past the server's 200.
    auto src = makeModbus(url("1?count=210&interval=100"));
    SourceRecorder rec(*src);
    src->start();
    // Waiting for three readings lets the same failure occur at several polls, which the check of
    // rec.problems at the end needs.
    ASSERT_TRUE(waitUntil([&] { return rec.readings.size() >= 3; }, kBound));
    const Reading r = rec.latest();
    ASSERT_EQ(r.values.size(), 210);
    EXPECT_EQ(r.values[124], 124);
    EXPECT_TRUE(std::isnan(r.values[125]));
    EXPECT_TRUE(std::isnan(r.values[209]));
    // One read that succeeds is enough to stay in Receiving; the failed one appears only in the
    // reason, which counts its bars 125 to 209 as 85.
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    EXPECT_EQ(rec.why(), "85 of 210 bars without values: unit 1 answered holding registers 125-209 with exception 2 "
                         "(illegal data address)");
    EXPECT_EQ(rec.problems, QStringList{rec.why()}) << "said once, not at every poll";
}

// The server is configured with unit 1 only, so a request to unit 7 gets no answer. The locator
// gives neither address nor count, and the defaults 0 and 1 make the range in the message 0-0.
TEST_F(ModbusSourceTest, AUnitThatNeverAnswersIsATimeOut) {
    auto src = makeModbus(url("7?timeout=300&interval=100"));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(rec.why(), "no answer from unit 7 for holding registers 0-0 within 300 ms");
    EXPECT_TRUE(rec.latestIs({NaN}));
}

// Uses a server of its own because it stops it, which would break the tests that share the suite's
// server.
TEST(ModbusServerRestart, TheBarsGoBlankAndComeBack) {
    TestModbusServer server(registers());
    ASSERT_TRUE(server.start());
    auto src = makeModbus(QStringLiteral("modbus://127.0.0.1:%1/1?address=1&interval=100").arg(server.port()));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1234}); }, kBound));

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().startsWith(QStringLiteral("lost the connection to 127.0.0.1:%1").arg(server.port())))
        << rec.why().toStdString();
    EXPECT_TRUE(rec.why().endsWith("retrying in 1 s")) << rec.why().toStdString();
    // The last good value must not stay on show once the connection is lost: the bar turns to NaN
    // and its stamp to -1.
    EXPECT_TRUE(rec.latestIs({NaN}));
    EXPECT_EQ(rec.latest().stamps, QVector<qint64>{-1});

    // The source keeps the port from its locator, so recovery depends on the server coming back on
    // the same one.
    ASSERT_TRUE(server.start());
    // With the earlier readings gone, a match on 1234 can only come from a new one.
    rec.readings.clear();
    // The limit is longer than kBound because the pause between attempts grows with each failure,
    // so the next attempt may come well after the server is back.
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1234}); }, 60000)) << rec.why().toStdString();
    EXPECT_EQ(rec.state(), SourceState::Receiving);
}

TEST(ModbusUnreachable, RetriesWithBackoff) {
    // A port that nothing listens on, so each attempt to connect fails.
    const int port = freePort();
    auto src = makeModbus(QStringLiteral("modbus://127.0.0.1:%1/1").arg(port));
    SourceRecorder rec(*src);
    src->start();
    // The three entries are the state before any failure, the first failure with a pause of 1 s
    // and the second with 2 s. Asserting the size first keeps the indexes below in range.
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 3; }, 30000));
    EXPECT_TRUE(rec.states[1].second.startsWith(QStringLiteral("cannot reach 127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(rec.states[1].second.endsWith("retrying in 1 s")) << rec.states[1].second.toStdString();
    // The same failure again is not news, so the state only moves with its reason.
    EXPECT_TRUE(rec.states[2].second.endsWith("retrying in 2 s")) << rec.states[2].second.toStdString();
}

struct ModbusLocatorCase {
    const char* name;
    const char* locator;
    // Only a fragment of the expected message, since the test looks for it anywhere in the error
    // text.
    const char* error;  // nullptr: accepted
};

class ModbusLocator : public ::testing::TestWithParam<ModbusLocatorCase> {};

// Only the parser runs here, so host names such as plc are never looked up. A refused locator must
// yield both an empty result and a message that names the cause.
TEST_P(ModbusLocator, UsageErrorsAreCaughtBeforeAnyConnection) {
    const auto& c = GetParam();
    QString error;
    const auto cfg = parseModbusLocator(c.locator, 1000, &error);
    if (!c.error) {
        EXPECT_TRUE(cfg) << error.toStdString();
        return;
    }
    EXPECT_FALSE(cfg);
    EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
}

// Register addresses end at 65535 and a uint32 takes two of them. Address 65534 therefore still
// fits, using 65534 and 65535, while 65535 would need a register 65536.
INSTANTIATE_TEST_SUITE_P(
    Locators, ModbusLocator,
    ::testing::Values(
        ModbusLocatorCase{"all_keys", "modbus://plc:1502/3?table=input&address=10&count=4&type=float32&order=cdab&scale=0.01&offset=-5.5&interval=250", nullptr},
        ModbusLocatorCase{"no_unit", "modbus://plc", nullptr},
        ModbusLocatorCase{"last_register", "modbus://plc/1?address=65534&type=uint32", nullptr},
        ModbusLocatorCase{"past_the_last_register", "modbus://plc/1?address=65535&type=uint32", "run past the last register"},
        ModbusLocatorCase{"unknown_key", "modbus://plc/1?adress=3", "unknown key 'adress'"},
        ModbusLocatorCase{"bad_type", "modbus://plc/1?type=float64", "bad value 'float64' for type"},
        ModbusLocatorCase{"bad_order", "modbus://plc/1?order=badc", "bad value 'badc' for order"},
        ModbusLocatorCase{"no_values", "modbus://plc/1?count=0", "bad value '0' for count"},
        ModbusLocatorCase{"decimal_comma", "modbus://plc/1?scale=0,5", "bad value '0,5' for scale"},
        ModbusLocatorCase{"interval_too_short", "modbus://plc/1?interval=10", "bad value '10' for interval"},
        ModbusLocatorCase{"bad_unit", "modbus://plc/300", "unit after the host"},
        ModbusLocatorCase{"login", "modbus://me@plc/1", "no login"},
        ModbusLocatorCase{"no_host", "modbus:///1", "no host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusLocatorDefaults, AreThoseTheReadmeNames) {
    QString error;
    const auto c = parseModbusLocator("modbus://plc", 750, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->port, 502);
    EXPECT_EQ(c->unit, 1);
    EXPECT_EQ(c->table, ModbusConfig::Table::Holding);
    EXPECT_EQ(c->address, 0);
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(c->type, ModbusConfig::Type::UInt16);
    // False is the order abcd, with the high word first; order=cdab selects the other one.
    EXPECT_FALSE(c->lowWordFirst);
    EXPECT_EQ(c->scale, 1);
    EXPECT_EQ(c->offset, 0);
    EXPECT_EQ(c->intervalMs, 750);  // the command line's, when the URL names none
    // An interval in the locator wins over the one passed in: 200 is used although the argument is
    // 750.
    EXPECT_EQ(parseModbusLocator("modbus://plc/1?interval=200", 750, &error)->intervalMs, 200);
}

}  // namespace
