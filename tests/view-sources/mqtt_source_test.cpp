// The MQTT source against a real Mosquitto broker that each test starts.
#include <gtest/gtest.h>

#include "MqttSource.h"
#include "Servers.h"
#include "SourceRecorder.h"

#include <QFile>

#include <cmath>
#include <limits>

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

// Expected lists hold NaN where a channel has no value: a JSON null, a listed channel not heard
// from yet, a bar blanked by a lost connection. NaN is unequal to itself, so such lists are
// compared through latestIs and not with ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Generous: a loaded CI machine may take seconds where a quiet one takes milliseconds.
constexpr int kBound = 20000;

// A locator that does not parse is recorded as a failure with the parser's message, and the result
// is null. The tests dereference the result at once, so pass only locators that must parse;
// refused ones belong in the LocatorCase table.
std::unique_ptr<MqttSource> makeMqtt(const QString& locator, const MqttOptions& o = {}) {
    QString error;
    auto c = parseMqttLocator(locator, o, &error);
    EXPECT_TRUE(c) << error.toStdString();
    return c ? std::make_unique<MqttSource>(*c) : nullptr;
}

QString url(const TestBroker& b, const QString& topic, const char* scheme = "mqtt", const char* user = "") {
    return QString::fromLatin1(scheme) + "://" + user + QStringLiteral("127.0.0.1:%1/").arg(b.port()) + topic;
}

// A broker of its own for each test, with logins or TLS as the test needs.
template <bool Passwords, bool Tls>
class BrokerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test waits on a broker
    // that did not start; its log goes into the message.
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.log().toStdString(); }
    // As a fixture member the broker outlives the locals of the test body: source and publisher
    // are destroyed while it still exists.
    TestBroker broker{{.passwords = Passwords, .tls = Tls, .extra = {}}};
};
using MqttSourceTest = BrokerTest<false, false>;
using MqttLoginTest = BrokerTest<true, false>;
using MqttTlsTest = BrokerTest<false, true>;

// Publishes until the source has shown it: a subscription takes a moment to
// reach the broker, and a message published before it is not delivered.
bool publishUntil(TestPublisher& pub, const QString& topic, const QByteArray& payload, const std::function<bool()>& seen) {
    // Forty rounds of up to 500 ms make 20 s, the same bound as kBound. The payload may arrive
    // more than once, so seen should look at the latest values and not count messages. A publish
    // that fails ends the loop at once.
    for (int i = 0; i < 40; ++i) {
        if (!pub.publish(topic, payload)) return false;
        if (waitUntil(seen, 500)) return true;
    }
    return false;
}

TEST_F(MqttSourceTest, WholeGroupPayloadsStampEveryChannelAlike) {
    auto src = makeMqtt(url(broker, "plant/group"));
    // The recorder is attached before start(), so that it also hears the first state change.
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    // The null takes its place in the group as NaN and is stamped like its neighbours: having no
    // value is part of this message, unlike a channel not heard from, whose stamp is -1.
    ASSERT_TRUE(publishUntil(pub, "plant/group", "[1, 2.5, null]", [&] { return rec.latestIs({1, 2.5, NaN}); }));
    const Reading first = rec.latest();
    ASSERT_EQ(first.stamps.size(), 3);
    EXPECT_GE(first.stamps[0], 0);
    EXPECT_EQ(first.stamps[1], first.stamps[0]);
    EXPECT_EQ(first.stamps[2], first.stamps[0]);
    EXPECT_EQ(rec.state(), SourceState::Receiving);

    // A line of numbers works as on standard input.
    ASSERT_TRUE(pub.publish("plant/group", "4 5;6\n"));
    // A single publish is enough from here on, as the value seen above proves that the
    // subscription stands.
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({4, 5, 6}); }, kBound));
    // Not strictly greater: two messages that come close together may carry equal stamps.
    EXPECT_GE(rec.latest().stamps[0], first.stamps[0]);
    EXPECT_TRUE(rec.problems.isEmpty()) << rec.problems.join('\n').toStdString();
}

TEST_F(MqttSourceTest, BadPayloadsAreReportedAndTheLastGoodValuesStay) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "plant/group", "[1, 2, 3]", [&] { return rec.latestIs({1, 2, 3}); }));
    // Counted once the good group has shown. The three refused payloads below must leave this
    // count as it is, which is stricter than comparing the latest values.
    const qsizetype readingsBefore = rec.readings.size();

    // The message counts values from one: 'three' is the third, hence "value 3".
    ASSERT_TRUE(pub.publish("plant/group", "[1, 2, three]"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("plant/group: value 3 is not a number: 'three'"); }, kBound));
    // The first good payload set the group's size to three, so a well-formed pair is refused too.
    ASSERT_TRUE(pub.publish("plant/group", "[1, 2]"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("plant/group: 2 values where the group has 3"); }, kBound));
    // One byte over the cap: 4 * 1024 * 1024 + 1 = 4194305. A payload of exactly 4194304 bytes
    // would not test the limit.
    QByteArray huge(4 * 1024 * 1024 + 1, ' ');
    huge[0] = '1';
    ASSERT_TRUE(pub.publish("plant/group", huge));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("a payload of 4194305 bytes is over the cap of 4194304 bytes"); }, kBound));

    EXPECT_EQ(rec.readings.size(), readingsBefore) << "a refused payload changed the values";
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    // The refusals have neither ended the subscription nor changed the size of the group: three
    // new values still get through.
    ASSERT_TRUE(pub.publish("plant/group", "7,8,9"));
    EXPECT_TRUE(waitUntil([&] { return rec.latestIs({7, 8, 9}); }, kBound));
}

// The topics arrive as 10, 2, 1 and must be shown as 1, 2, 10. Sorting them as text would give 1,
// 10, 2. A bar is added when its topic is first heard, so the reading grows from one value to
// three.
TEST_F(MqttSourceTest, WildcardTopicsBecomeBarsInNaturalOrder) {
    auto src = makeMqtt(url(broker, "feeder/+"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "feeder/10", "10", [&] { return rec.latestIs({10}); }));
    ASSERT_TRUE(pub.publish("feeder/2", "2"));
    ASSERT_TRUE(pub.publish("feeder/1", "1.5"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1.5, 2, 10}); }, kBound));
    // Index 0 is feeder/1, published last, and index 2 is feeder/10, published first, so the
    // stamps must not grow from left to right. Equal stamps pass.
    const Reading r = rec.latest();
    // Each channel carries the time its own value came.
    EXPECT_LE(r.stamps[2], r.stamps[1]);
    EXPECT_LE(r.stamps[1], r.stamps[0]);

    // A word on one channel is reported; that channel keeps its value and its age, the others go on.
    ASSERT_TRUE(pub.publish("feeder/2", "overload"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("feeder/2: not a number: 'overload'"); }, kBound));
    // This good value brings a reading made after the refused word. Only in such a reading does
    // the unchanged stamp of feeder/2 show that the word did not refresh it.
    ASSERT_TRUE(pub.publish("feeder/10", "11"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1.5, 2, 11}); }, kBound));
    EXPECT_EQ(rec.latest().stamps[1], r.stamps[1]);
}

TEST_F(MqttSourceTest, AChannelListFixesTheBarsAndTheirOrder) {
    MqttOptions o;
    // The names are appended to the locator's topic, so "south" is heard on site/south. All three
    // bars exist from the first reading on, whichever channel speaks first.
    o.channels = {"north", "south", "east"};
    auto src = makeMqtt(url(broker, "site"), o);
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "site/south", "5", [&] { return rec.latestIs({NaN, 5, NaN}); }));
    // A channel not heard from yet has the stamp -1 next to its NaN.
    EXPECT_EQ(rec.latest().stamps[0], -1);
    EXPECT_GE(rec.latest().stamps[1], 0);
    EXPECT_EQ(rec.latest().stamps[2], -1);
    // East is published before north, yet the values must end in the order of the list: 4, 5, 6.
    ASSERT_TRUE(pub.publish("site/east", "6"));
    ASSERT_TRUE(pub.publish("site/north", "4"));
    EXPECT_TRUE(waitUntil([&] { return rec.latestIs({4, 5, 6}); }, kBound));
}

TEST_F(MqttSourceTest, ABrokerRestartBlanksTheBarsUntilDataComesBack) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    {
        // The inner scope ends this publisher before the broker stops; a new one is made after the
        // restart.
        TestPublisher pub(broker.port());
        ASSERT_TRUE(publishUntil(pub, "plant/group", "1 2", [&] { return rec.latestIs({1, 2}); }));
    }
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().contains(QStringLiteral("lost the connection to 127.0.0.1:%1").arg(broker.port())))
        << rec.why().toStdString();
    EXPECT_TRUE(rec.why().contains("retrying in 1 s")) << rec.why().toStdString();
    // Blanking keeps the number of bars: two NaN with stamps of -1, not an empty reading.
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({NaN, NaN}); }, kBound));
    EXPECT_EQ(rec.latest().stamps, (QVector<qint64>{-1, -1}));

    // The source keeps the port from its locator, so the broker has to come back on the same one
    // for the next wait to succeed.
    ASSERT_TRUE(broker.start());
    // The pause between attempts has grown while the broker was away, hence a longer bound than
    // kBound. The text "connected to" tells this Waiting from the one at the start: connected, but
    // without data so far.
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Waiting, "connected to"); }, 60000));
    TestPublisher pub(broker.port());
    EXPECT_TRUE(publishUntil(pub, "plant/group", "3 4", [&] { return rec.latestIs({3, 4}); }));
}

TEST(MqttSourceRetry, BacksOffFromOneSecondDoubling) {
    // Nobody listens on this port: every attempt fails at once, so only the backoff sets the pace.
    const int port = freePort();
    auto src = makeMqtt(QStringLiteral("mqtt://127.0.0.1:%1/x").arg(port));
    SourceRecorder rec(*src);
    src->start();
    // Four states are the first Waiting and three failures. The third failure comes after pauses
    // of 1 s and 2 s, so about 3 s are needed. No other state may come between the failures, as
    // the loop below reads them by index.
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 4; }, 30000));
    EXPECT_EQ(rec.states[0].first, SourceState::Waiting);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(rec.states[i].first, SourceState::Failed);
        EXPECT_TRUE(rec.states[i].second.startsWith(QStringLiteral("cannot reach 127.0.0.1:%1: Connection refused").arg(port)))
            << rec.states[i].second.toStdString();
        // 1 << (i - 1) gives 1, 2 and 4 s for the three failures.
        EXPECT_TRUE(rec.states[i].second.endsWith(QStringLiteral("retrying in %1 s").arg(1 << (i - 1))))
            << rec.states[i].second.toStdString();
    }
}

TEST_F(MqttLoginTest, AWrongPasswordIsNamedAndRetried) {
    // Set before the locator is parsed, since that is when the password is read from the variable.
    qputenv("TOLVAR_TEST_WRONG_PASSWORD", "not-the-password");
    MqttOptions o;
    o.passwordEnv = "TOLVAR_TEST_WRONG_PASSWORD";
    auto src = makeMqtt(url(broker, "plant/group", "mqtt", "reader@"), o);
    SourceRecorder rec(*src);
    src->start();
    // The 2 s pause belongs to the second failure, so waiting for it proves that a refused login
    // is tried again.
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Failed, "retrying in 2 s"); }, kBound));
    const QString why = rec.states.back().second;
    EXPECT_TRUE(why.contains(QStringLiteral("the broker at 127.0.0.1:%1 refused the login as 'reader'").arg(broker.port())))
        << why.toStdString();
    EXPECT_TRUE(why.contains("'reader': not authorised (check the user name and the password)")) << why.toStdString();
    EXPECT_FALSE(why.contains("not-the-password"));
}

TEST_F(MqttLoginTest, ThePasswordFromAFileLogsIn) {
    QTemporaryDir dir;
    QFile f(dir.filePath("password"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file ends with a newline, as an editor would leave it. The login succeeds only if that
    // newline is not taken as part of the password.
    f.write(QByteArray(TestBroker::kPassword) + "\n");
    // Closing writes out the buffered bytes before the locator is parsed and the file read.
    f.close();
    MqttOptions o;
    o.passwordFile = f.fileName();
    auto src = makeMqtt(url(broker, "plant/group", "mqtt", "reader@"), o);
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    EXPECT_TRUE(publishUntil(pub, "plant/group", "1", [&] { return rec.latestIs({1}); }));
}

TEST_F(MqttTlsTest, TheBrokersCaLetsDataThrough) {
    MqttOptions o;
    o.cafile = TestCertificates::get().caFile;
    auto src = makeMqtt(url(broker, "plant/group", "mqtts"), o);
    SourceRecorder rec(*src);
    src->start();
    // This broker speaks TLS, so the publisher is told to use it as well.
    TestPublisher pub(broker.port(), true);
    EXPECT_TRUE(publishUntil(pub, "plant/group", "[42]", [&] { return rec.latestIs({42}); }));
}

// The CA file is readable and well formed but did not sign the broker's certificate, so parsing
// succeeds and the failure comes from the handshake. No publisher is needed.
TEST_F(MqttTlsTest, AnotherCaIsAClearFailure) {
    MqttOptions o;
    o.cafile = TestCertificates::get().otherCaFile;
    auto src = makeMqtt(url(broker, "plant/group", "mqtts"), o);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().contains(QStringLiteral("TLS with 127.0.0.1:%1 failed: certificate verify failed").arg(broker.port())))
        << rec.why().toStdString();
    EXPECT_TRUE(rec.readings.isEmpty());
}

// One row of the table below. The name becomes the test's suffix, so it must be unique and made of
// letters, digits and underscores. The error is a part of the expected message, not the whole.
struct LocatorCase {
    const char* name;
    const char* locator;
    QStringList channels;
    const char* cafile;
    const char* error;  // nullptr: accepted
};

class MqttLocator : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(MqttLocator, UsageErrorsAreCaughtBeforeAnyConnection) {
    const LocatorCase& c = GetParam();
    MqttOptions o;
    o.channels = c.channels;
    o.cafile = c.cafile;
    QString error;
    const auto cfg = parseMqttLocator(c.locator, o, &error);
    if (!c.error) {
        EXPECT_TRUE(cfg) << error.toStdString();
        return;
    }
    ASSERT_FALSE(cfg);
    EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    // Holds for each refused case, though only password_in_url carries this word.
    EXPECT_FALSE(error.contains("hunter2")) << "the password was echoed";
}

INSTANTIATE_TEST_SUITE_P(
    Locators, MqttLocator,
    ::testing::Values(
        LocatorCase{"group", "mqtt://localhost/a/b", {}, "", nullptr},
        LocatorCase{"wildcard_hash", "mqtt://h:1884/a/#", {}, "", nullptr},
        LocatorCase{"ipv6", "mqtt://[::1]:1884/a", {}, "", nullptr},
        LocatorCase{"channels_without_topic", "mqtt://h/", {"a/1", "a/2"}, "", nullptr},
        LocatorCase{"password_in_url", "mqtt://reader:hunter2@h/a", {}, "", "--password-env or --password-file"},
        LocatorCase{"no_topic", "mqtt://h", {}, "", "no topic"},
        LocatorCase{"bad_port", "mqtt://h:99999/a", {}, "", "port must be a number"},
        LocatorCase{"bad_filter", "mqtt://h/a/#/b", {}, "", "not a valid topic filter"},
        LocatorCase{"wildcard_and_channels", "mqtt://h/a/+", {"x"}, "", "cannot go together"},
        LocatorCase{"wildcard_channel", "mqtt://h/a", {"x/#"}, "", "not a topic name"},
        LocatorCase{"cafile_without_tls", "mqtt://h/a", {}, "/etc/hostname", "--cafile goes with mqtts://"},
        LocatorCase{"missing_cafile", "mqtts://h/a", {}, "/nonexistent/ca.crt", "cannot read the CA file"},
        LocatorCase{"other_scheme", "http://h/a", {}, "", "not an mqtt://"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser reads the variable itself and returns its content in the config. The same options
// fail without a user in the locator, and a variable that is not set is named in the error.
TEST(MqttLocatorPassword, ComesFromTheNamedVariableAndNeedsAUser) {
    qputenv("TOLVAR_TEST_PW", "pw");
    MqttOptions o;
    o.passwordEnv = "TOLVAR_TEST_PW";
    QString error;
    const auto c = parseMqttLocator("mqtts://u@h/a", o, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->password, QByteArray("pw"));
    // The locator gives no port, so this is the default for mqtts.
    EXPECT_EQ(c->port, 8883);
    EXPECT_FALSE(parseMqttLocator("mqtt://h/a", o, &error));
    EXPECT_TRUE(error.contains("needs a user name"));
    o.passwordEnv = "TOLVAR_TEST_PW_UNSET";
    EXPECT_FALSE(parseMqttLocator("mqtt://u@h/a", o, &error));
    EXPECT_TRUE(error.contains("TOLVAR_TEST_PW_UNSET")) << error.toStdString();
}

}  // namespace
