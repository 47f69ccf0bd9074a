// The Modbus TCP source against a real pymodbus server that the tests start,
// and against scripted servers that answer wrongly, partly or slowly.
#include <gtest/gtest.h>

#include "ModbusSource.h"
#include "Servers.h"
#include "SourceFactory.h"
#include "SourceRecorder.h"

#include <cmath>
#include <limits>

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBound = 20000;

// Holding registers 0-11 hold each type in each word order, written out by
// hand from the IEEE and two's complement encodings; 12-199 hold their own
// number. Input registers 0-1 hold 500 and 250.
QByteArray registers() {
    QByteArray holding = "65534, 1234,"     // 0: int16 -2 / uint16 65534; 1: 1234
                         "65534, 31072,"    // 2-3: int32 -100000 (0xFFFE7960), high word first
                         "31072, 65534,"    // 4-5: the same, low word first
                         "45776, 24064,"    // 6-7: uint32 3000000000 (0xB2D05E00), high word first
                         "16712, 0,"        // 8-9: float32 12.5 (0x41480000), high word first
                         "0, 48960";        // 10-11: float32 -0.75 (0xBF400000), low word first
    for (int i = 12; i < 200; ++i) holding += "," + QByteArray::number(i);
    return R"({"unit": 1, "holding": [)" + holding + R"(], "input": [500, 250]})";
}

std::unique_ptr<ModbusSource> makeModbus(const QString& locator) {
    QString error;
    auto c = parseModbusLocator(locator, 1000, &error);
    EXPECT_TRUE(c) << error.toStdString();
    return c ? std::make_unique<ModbusSource>(*c) : nullptr;
}

// One server for the suite: every test only reads.
class ModbusSourceTest : public ::testing::Test {
protected:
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
    const char* query;
    QVector<double> values;
};

class ModbusTypes : public ModbusSourceTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ModbusTypes, RegistersBecomeTheValuesTheyEncode) {
    const TypeCase& c = GetParam();
    auto src = makeModbus(url(c.query));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return !rec.readings.isEmpty(); }, kBound)) << rec.why().toStdString();
    const Reading r = rec.readings.front();
    ASSERT_EQ(r.values.size(), c.values.size()) << rec.why().toStdString();
    for (qsizetype i = 0; i < r.values.size(); ++i) {
        EXPECT_DOUBLE_EQ(r.values[i], c.values[i]) << i;
        EXPECT_GE(r.stamps[i], 0) << i;
    }
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    EXPECT_EQ(rec.why(), "");
}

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
    ASSERT_TRUE(waitUntil([&] { return rec.readings.size() >= 3; }, kBound));
    const Reading r = rec.latest();
    ASSERT_EQ(r.values.size(), 210);
    EXPECT_EQ(r.values[124], 124);
    EXPECT_TRUE(std::isnan(r.values[125]));
    EXPECT_TRUE(std::isnan(r.values[209]));
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    EXPECT_EQ(rec.why(), "85 of 210 bars without values: unit 1 answered holding registers 125-209 with exception 2 "
                         "(illegal data address)");
    EXPECT_EQ(rec.problems, QStringList{rec.why()}) << "said once, not at every poll";
}

TEST_F(ModbusSourceTest, AUnitThatNeverAnswersIsATimeOut) {
    auto src = makeModbus(url("7?timeout=300&interval=100"));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(rec.why(), "no answer from unit 7 for holding registers 0-0 within 300 ms");
    EXPECT_TRUE(rec.latestIs({NaN}));
}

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
    EXPECT_TRUE(rec.latestIs({NaN}));
    EXPECT_EQ(rec.latest().stamps, QVector<qint64>{-1});

    ASSERT_TRUE(server.start());
    rec.readings.clear();
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1234}); }, 60000)) << rec.why().toStdString();
    EXPECT_EQ(rec.state(), SourceState::Receiving);
}

TEST(ModbusUnreachable, RetriesWithBackoff) {
    const int port = freePort();
    auto src = makeModbus(QStringLiteral("modbus://127.0.0.1:%1/1").arg(port));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 3; }, 30000));
    EXPECT_EQ(rec.states[1].second, QStringLiteral("cannot reach 127.0.0.1:%1: connection refused; retrying in 1 s").arg(port));
    // The same failure again is not news, so the state only moves with its reason.
    EXPECT_TRUE(rec.states[2].second.endsWith("retrying in 2 s")) << rec.states[2].second.toStdString();
}

TEST(ModbusUnreachable, AConnectThatHangsMeetsItsDeadline) {
    HangingPort hanging;
    ASSERT_GT(hanging.port(), 0);
    auto src = makeModbus(QStringLiteral("modbus://127.0.0.1:%1/1?connect-timeout=500").arg(hanging.port()));
    SourceRecorder rec(*src);
    src->start();
    // 0.5 s, then a retry 1 s later with its own 0.5 s: well inside 10 s, where
    // the kernel alone would take over a minute.
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 3; }, 10000)) << rec.why().toStdString();
    EXPECT_EQ(rec.states[1].second, QStringLiteral("cannot reach 127.0.0.1:%1: no answer within 0.5 s; retrying in 1 s").arg(hanging.port()));
    EXPECT_EQ(rec.states[2].second, QStringLiteral("cannot reach 127.0.0.1:%1: no answer within 0.5 s; retrying in 2 s").arg(hanging.port()));
}

// Sections on one server and unit poll it through one connection, each for
// its own registers; another unit of the same server is a connection of its
// own. A section that goes leaves the others polling.
TEST(ModbusSharedConnection, IsOnePerServerAndUnit) {
    ScriptedModbusServer server([](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req); });
    const QString base = QStringLiteral("modbus://127.0.0.1:%1/").arg(server.port());
    auto first = makeModbus(base + "1?address=5&count=2&interval=100");
    auto second = makeModbus(base + "1?address=100&interval=100");
    auto otherUnit = makeModbus(base + "2?address=7&interval=100");
    SourceRecorder recFirst(*first), recSecond(*second), recOther(*otherUnit);
    first->start();
    second->start();
    otherUnit->start();
    ASSERT_TRUE(waitUntil([&] { return recFirst.latestIs({5, 6}) && recSecond.latestIs({100}) && recOther.latestIs({7}); },
                          kBound))
        << recFirst.why().toStdString() << recSecond.why().toStdString();
    EXPECT_EQ(server.connections(), 2) << "one for unit 1, one for unit 2";

    first.reset();
    recSecond.readings.clear();
    const int requestsBefore = server.requests();
    ASSERT_TRUE(waitUntil([&] { return recSecond.readings.size() >= 3; }, kBound)) << recSecond.why().toStdString();
    EXPECT_TRUE(recSecond.latestIs({100}));
    EXPECT_EQ(recSecond.state(), SourceState::Receiving);
    EXPECT_GT(server.requests(), requestsBefore);
    EXPECT_EQ(server.connections(), 2) << "the connection stayed with the section left on it";
}

// The server gone is one event for its sections: each blank, the reason said
// once, and both back with the server.
TEST(ModbusSharedConnection, ItsSectionsHearTheLossOnceAndComeBackTogether) {
    TestModbusServer server(registers());
    ASSERT_TRUE(server.start());
    const QString base = QStringLiteral("modbus://127.0.0.1:%1/1?interval=100&").arg(server.port());
    auto low = makeModbus(base + "address=1");
    auto high = makeModbus(base + "address=150&count=2");
    SourceRecorder recLow(*low), recHigh(*high);
    low->start();
    high->start();
    ASSERT_TRUE(waitUntil([&] { return recLow.latestIs({1234}) && recHigh.latestIs({150, 151}); }, kBound));

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return recLow.state() == SourceState::Failed && recHigh.state() == SourceState::Failed; },
                          kBound));
    EXPECT_TRUE(recLow.latestIs({NaN}));
    EXPECT_TRUE(recHigh.latestIs({NaN, NaN}));
    const QString lost = QStringLiteral("lost the connection to 127.0.0.1:%1").arg(server.port());
    EXPECT_TRUE(recHigh.why().startsWith(lost)) << recHigh.why().toStdString();
    EXPECT_EQ(recLow.why(), recHigh.why());
    const QStringList said = recLow.problems + recHigh.problems;
    EXPECT_EQ(said.filter(lost).size(), 1) << said.join('\n').toStdString();

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(waitUntil([&] { return recLow.latestIs({1234}) && recHigh.latestIs({150, 151}); }, 60000))
        << recLow.why().toStdString();
    EXPECT_EQ(recLow.state(), SourceState::Receiving);
    EXPECT_EQ(recHigh.state(), SourceState::Receiving);
}

// A server's script, and what the source says of its answers.
struct ScriptedCase {
    const char* name;
    ScriptedModbusServer::Script script;
    const char* why;
};

class ScriptedModbus : public ::testing::TestWithParam<ScriptedCase> {
protected:
    // Starts a source of unit 1 on a server of the case's script; true once it has failed.
    bool runUntilFailed(const QString& query, int ms) {
        server = std::make_unique<ScriptedModbusServer>(GetParam().script);
        src = makeModbus(QStringLiteral("modbus://127.0.0.1:%1/1?").arg(server->port()) + query);
        rec = std::make_unique<SourceRecorder>(*src);
        src->start();
        return waitUntil([&] { return rec->state() == SourceState::Failed; }, ms);
    }
    std::unique_ptr<ScriptedModbusServer> server;
    std::unique_ptr<ModbusSource> src;
    std::unique_ptr<SourceRecorder> rec;
};

// Answers each mangled in one way from a right one.
class ModbusWrongAnswers : public ScriptedModbus {};

TEST_P(ModbusWrongAnswers, AreNotData) {
    ASSERT_TRUE(runUntilFailed("count=2&interval=100&timeout=300", kBound)) << rec->why().toStdString();
    EXPECT_EQ(rec->why(), GetParam().why);
    ASSERT_FALSE(rec->readings.isEmpty());
    for (const Reading& r : rec->readings) EXPECT_TRUE(std::isnan(r.values[0]) && std::isnan(r.values[1]));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusWrongAnswers,
    ::testing::Values(
        ScriptedCase{"another_unit",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req).replace(6, 1, "\x02"); },
                     "holding registers 0-1: the answer came from unit 2, not 1"},
        ScriptedCase{"protocol_id_7",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req).replace(3, 1, "\x07"); },
                     "holding registers 0-1: the answer has protocol id 7, not 0 (Modbus)"},
        ScriptedCase{"function_4_for_3",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req, 4); },
                     "holding registers 0-1: function 4 answered a function 3 request"},
        ScriptedCase{"one_register_for_two",
                     [](const QByteArray& req) { return ScriptedModbusServer::answer(req, QByteArray("\x03\x02\x00\x05", 4)); },
                     "holding registers 0-1: the server sent 1 registers"},
        ScriptedCase{"byte_count_past_the_end",
                     [](const QByteArray& req) { return ScriptedModbusServer::answer(req, QByteArray("\x03\x08\x00\x05\x00\x06", 6)); },
                     "holding registers 0-1: a malformed answer (a byte count of 8 for 4 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers cut short: the source says so within the read's deadline, drops the
// connection (where the next answer starts is lost) and connects again. The
// reason follows "dropped the connection to 127.0.0.1:PORT: ".
class ModbusCutAnswers : public ScriptedModbus {};

TEST_P(ModbusCutAnswers, FailTheReadAndAreRetried) {
    // Well within 5 s: the read's deadline holds, whatever part of its answer came.
    ASSERT_TRUE(runUntilFailed("interval=100&timeout=300", 5000)) << rec->why().toStdString();
    EXPECT_EQ(rec->why(), QStringLiteral("dropped the connection to 127.0.0.1:%1: %2; retrying in 1 s")
                              .arg(server->port()).arg(GetParam().why));
    EXPECT_TRUE(rec->latestIs({NaN}));
    ASSERT_TRUE(waitUntil([&] { return server->connections() >= 2 && server->requests() >= 2; }, 5000))
        << "connected again and asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusCutAnswers,
    ::testing::Values(
        ScriptedCase{"header_only",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req).left(7); },
                     "incomplete answer from unit 1 for holding registers 0-0 within 300 ms (7 bytes)"},
        ScriptedCase{"length_field_0",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req).replace(4, 2, QByteArray(2, 0)); },
                     "incomplete answer: its length field says 0 bytes"},
        ScriptedCase{"length_field_over_the_largest_frame",
                     [](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req).replace(4, 2, QByteArray("\x01\x00", 2)); },
                     "malformed answer: its length field says 256 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusRequests, GoOutOneAtATimeUnlessMoreInFlightAreAllowed) {
    // Answers take 100 ms; a read's deadline of 250 ms counts from its own
    // request, so the third read of a poll is in time though the poll is not.
    for (const int inFlight : {1, 3}) {
        SCOPED_TRACE(inFlight);
        ScriptedModbusServer server([](const QByteArray& req) { return ScriptedModbusServer::registersAnswer(req); }, 100);
        QString url = QStringLiteral("modbus://127.0.0.1:%1/1?count=300&timeout=250&interval=2000").arg(server.port());
        if (inFlight > 1) url += QStringLiteral("&in-flight=%1").arg(inFlight);
        auto src = makeModbus(url);
        SourceRecorder rec(*src);
        src->start();
        ASSERT_TRUE(waitUntil([&] { return !rec.readings.isEmpty(); }, kBound));
        const Reading r = rec.readings.front();
        ASSERT_EQ(r.values.size(), 300);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(r.values[i], i) << rec.why().toStdString();
        EXPECT_EQ(rec.state(), SourceState::Receiving);
        EXPECT_EQ(server.requests(), 3);  // 125 + 125 + 50 registers
        EXPECT_EQ(server.mostWaiting(), inFlight);
    }
}

struct ModbusLocatorCase {
    const char* name;
    const char* locator;
    const char* error;  // nullptr: accepted
};

class ModbusLocator : public ::testing::TestWithParam<ModbusLocatorCase> {};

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
        ModbusLocatorCase{"no_host", "modbus:///1", "no host"},
        ModbusLocatorCase{"in_flight_and_deadlines", "modbus://plc/1?in-flight=4&timeout=200&connect-timeout=3000", nullptr},
        ModbusLocatorCase{"no_requests_in_flight", "modbus://plc/1?in-flight=0", "bad value '0' for in-flight"},
        ModbusLocatorCase{"ipv6_host_and_port", "modbus://[::1]:1502/1", nullptr},
        ModbusLocatorCase{"highest_port", "modbus://plc:65535/1", nullptr},
        ModbusLocatorCase{"port_with_a_sign", "modbus://plc:+1/1", "port '+1' is not a number: a port is 1 to 65535, in digits"},
        ModbusLocatorCase{"port_70000", "modbus://plc:70000/1", "port 70000 out of range (1 to 65535)"},
        ModbusLocatorCase{"port_0", "modbus://plc:0/1", "port 0 out of range"},
        ModbusLocatorCase{"port_of_many_digits", "modbus://plc:00000000000000000001/1", "out of range"},
        ModbusLocatorCase{"no_port_after_the_colon", "modbus://plc:/1", "no port after ':'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusLocatorSecrets, APasswordIsNeverEchoed) {
    for (const char* locator : {"modbus://me:hunter2@plc/1", "modbus://me:hunter2@plc:70000/1", "modbus://me:hunter2@plc:+1/1",
                                "modbus://me:hunter2@plc/1?adress=3", "modbus://me:hunter2@/1", "modbus:me:hunter2@plc"}) {
        SCOPED_TRACE(locator);
        QString error;
        EXPECT_FALSE(makeSource(locator, SourceOptions{}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains("hunter2")) << error.toStdString();
        EXPECT_TRUE(error.contains("me:***@")) << error.toStdString();
    }
}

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
    EXPECT_FALSE(c->lowWordFirst);
    EXPECT_EQ(c->scale, 1);
    EXPECT_EQ(c->offset, 0);
    EXPECT_EQ(c->intervalMs, 750);  // the command line's, when the URL names none
    EXPECT_EQ(c->timeoutMs, 1000);
    EXPECT_EQ(c->connectTimeoutMs, 10000);
    EXPECT_EQ(c->inFlight, 1);
    EXPECT_EQ(parseModbusLocator("modbus://plc/1?interval=200", 750, &error)->intervalMs, 200);
}

}  // namespace
