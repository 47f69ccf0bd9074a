// The MQTT source against a real Mosquitto broker that each test starts.
#include <gtest/gtest.h>

#include "MqttSource.h"
#include "Servers.h"
#include "SourceRecorder.h"
#include "SparkplugPayloads.h"
#include "SparkplugSource.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Generous: a loaded CI machine may take seconds where a quiet one takes milliseconds.
constexpr int kBound = 20000;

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
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.log().toStdString(); }
    TestBroker broker{{.passwords = Passwords, .tls = Tls, .extra = {}, .certFile = {}}};
};
using MqttSourceTest = BrokerTest<false, false>;
using MqttLoginTest = BrokerTest<true, false>;
using MqttTlsTest = BrokerTest<false, true>;

// Publishes until the source has shown it: a subscription takes a moment to
// reach the broker, and a message published before it is not delivered.
bool publishUntil(TestPublisher& pub, const QString& topic, const QByteArray& payload, const std::function<bool()>& seen) {
    for (int i = 0; i < 40; ++i) {
        if (!pub.publish(topic, payload)) return false;
        if (waitUntil(seen, 500)) return true;
    }
    return false;
}

TEST_F(MqttSourceTest, WholeGroupPayloadsStampEveryChannelAlike) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "plant/group", "[1, 2.5, null]", [&] { return rec.latestIs({1, 2.5, NaN}); }));
    const Reading first = rec.latest();
    ASSERT_EQ(first.stamps.size(), 3);
    EXPECT_GE(first.stamps[0], 0);
    EXPECT_EQ(first.stamps[1], first.stamps[0]);
    EXPECT_EQ(first.stamps[2], first.stamps[0]);
    EXPECT_EQ(rec.state(), SourceState::Receiving);

    // A line of numbers works as on standard input.
    ASSERT_TRUE(pub.publish("plant/group", "4 5;6\n"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({4, 5, 6}); }, kBound));
    EXPECT_GE(rec.latest().stamps[0], first.stamps[0]);
    EXPECT_TRUE(rec.problems.isEmpty()) << rec.problems.join('\n').toStdString();
}

TEST_F(MqttSourceTest, BadPayloadsAreReportedAndTheLastGoodValuesStay) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "plant/group", "[1, 2, 3]", [&] { return rec.latestIs({1, 2, 3}); }));
    const qsizetype readingsBefore = rec.readings.size();

    ASSERT_TRUE(pub.publish("plant/group", "[1, 2, three]"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("plant/group: value 3 is not a number: 'three'"); }, kBound));
    ASSERT_TRUE(pub.publish("plant/group", "[1, 2]"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("plant/group: 2 values where the group has 3"); }, kBound));
    QByteArray huge(4 * 1024 * 1024 + 1, ' ');
    huge[0] = '1';
    ASSERT_TRUE(pub.publish("plant/group", huge));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("a payload of 4194305 bytes is over the cap of 4194304 bytes"); }, kBound));

    EXPECT_EQ(rec.readings.size(), readingsBefore) << "a refused payload changed the values";
    EXPECT_EQ(rec.state(), SourceState::Receiving);
    ASSERT_TRUE(pub.publish("plant/group", "7,8,9"));
    EXPECT_TRUE(waitUntil([&] { return rec.latestIs({7, 8, 9}); }, kBound));
}

TEST_F(MqttSourceTest, WildcardTopicsBecomeBarsInNaturalOrder) {
    auto src = makeMqtt(url(broker, "feeder/+"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "feeder/10", "10", [&] { return rec.latestIs({10}); }));
    ASSERT_TRUE(pub.publish("feeder/2", "2"));
    ASSERT_TRUE(pub.publish("feeder/1", "1.5"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1.5, 2, 10}); }, kBound));
    const Reading r = rec.latest();
    // Each channel carries the time its own value came.
    EXPECT_LE(r.stamps[2], r.stamps[1]);
    EXPECT_LE(r.stamps[1], r.stamps[0]);

    // A word on one channel is reported; that channel keeps its value and its age, the others go on.
    ASSERT_TRUE(pub.publish("feeder/2", "overload"));
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("feeder/2: not a number: 'overload'"); }, kBound));
    ASSERT_TRUE(pub.publish("feeder/10", "11"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1.5, 2, 11}); }, kBound));
    EXPECT_EQ(rec.latest().stamps[1], r.stamps[1]);
}

TEST_F(MqttSourceTest, AChannelListFixesTheBarsAndTheirOrder) {
    MqttOptions o;
    o.channels = {"north", "south", "east"};
    auto src = makeMqtt(url(broker, "site"), o);
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "site/south", "5", [&] { return rec.latestIs({NaN, 5, NaN}); }));
    EXPECT_EQ(rec.latest().stamps[0], -1);
    EXPECT_GE(rec.latest().stamps[1], 0);
    EXPECT_EQ(rec.latest().stamps[2], -1);
    ASSERT_TRUE(pub.publish("site/east", "6"));
    ASSERT_TRUE(pub.publish("site/north", "4"));
    EXPECT_TRUE(waitUntil([&] { return rec.latestIs({4, 5, 6}); }, kBound));
}

TEST_F(MqttSourceTest, ABrokerRestartBlanksTheBarsUntilDataComesBackInAnyNumber) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    {
        TestPublisher pub(broker.port());
        ASSERT_TRUE(publishUntil(pub, "plant/group", "1 2", [&] { return rec.latestIs({1, 2}); }));
    }
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().contains(QStringLiteral("lost the connection to 127.0.0.1:%1").arg(broker.port())))
        << rec.why().toStdString();
    EXPECT_TRUE(rec.why().contains("retrying in 1 s")) << rec.why().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({NaN, NaN}); }, kBound));
    EXPECT_EQ(rec.latest().stamps, (QVector<qint64>{-1, -1}));

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Waiting, "connected to"); }, 60000));
    // The publisher came back with another number of values: the first group
    // after the reconnection sets the number of bars again.
    TestPublisher pub(broker.port());
    EXPECT_TRUE(publishUntil(pub, "plant/group", "3 4 5", [&] { return rec.latestIs({3, 4, 5}); }))
        << rec.problems.join('\n').toStdString();
}

// The sources on one broker with one login share one connection: the broker
// sees one client, each source still gets its own topics, and a restart is one
// event for all of them, said once and reconnected once. A subscription of the
// kind other schemes use rides on the same connection and may publish only
// when allowed.
// Two mqtt:// sections and a Sparkplug section on one broker: one connection,
// each with only its own messages, and the broker's loss said once.
TEST_F(MqttSourceTest, SourcesOnOneBrokerShareOneConnectionAndOneMessage) {
    QString log;
    auto connectsSoFar = [&] {
        log += broker.log();
        return log.count(QLatin1String("New client connected"));
    };
    auto group = makeMqtt(url(broker, "plant/group"));
    auto wildcard = makeMqtt(url(broker, "line/+"));
    QString error;
    const auto spbConfig = parseSparkplugLocator(url(broker, "G/N", "spb"), {}, false, {}, &error);
    ASSERT_TRUE(spbConfig) << error.toStdString();
    SparkplugSource node(*spbConfig);
    SourceRecorder recGroup(*group), recWildcard(*wildcard), recNode(node);
    group->start();
    wildcard->start();
    node.start();
    auto allConnected = [&](qsizetype fromState) {
        for (const SourceRecorder* r : {&recGroup, &recWildcard, &recNode})
            if (r->states.size() <= fromState || !r->states.back().second.startsWith("connected to")) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil([&] { return allConnected(0); }, kBound)) << recNode.why().toStdString();
    ASSERT_TRUE(waitUntil([&] { return connectsSoFar() >= 1; }, kBound)) << log.toStdString();
    EXPECT_EQ(connectsSoFar(), 1) << log.toStdString();

    {
        TestPublisher pub(broker.port());
        ASSERT_TRUE(publishUntil(pub, "plant/group", "1 2", [&] { return recGroup.latestIs({1, 2}); }));
        ASSERT_TRUE(publishUntil(pub, "line/7", "3", [&] { return recWildcard.latestIs({3}); }));
        ASSERT_TRUE(publishUntil(pub, "spBv1.0/G/NBIRTH/N", spb::payload({{.name = "a", .value = 4.5}}, 0, 0),
                                 [&] { return recNode.latestIs({4.5}); }));
    }
    EXPECT_TRUE(recGroup.latestIs({1, 2})) << "each source has only its own topics";
    EXPECT_TRUE(recWildcard.latestIs({3}));

    const qsizetype statesBefore = recGroup.states.size();
    broker.stop();
    ASSERT_TRUE(waitUntil(
        [&] {
            return recGroup.state() == SourceState::Failed && recWildcard.state() == SourceState::Failed &&
                   recNode.state() == SourceState::Failed;
        },
        kBound));
    EXPECT_TRUE(recGroup.latestIs({NaN, NaN}));
    EXPECT_TRUE(recWildcard.latestIs({NaN}));
    EXPECT_TRUE(recNode.latestIs({NaN}));
    const QString lost = QStringLiteral("lost the connection to 127.0.0.1:%1").arg(broker.port());
    EXPECT_TRUE(recWildcard.why().contains(lost)) << recWildcard.why().toStdString();
    EXPECT_TRUE(recNode.why().contains(lost)) << recNode.why().toStdString();
    connectsSoFar();
    log.clear();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return allConnected(statesBefore + 1); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return connectsSoFar() >= 1; }, kBound)) << log.toStdString();
    EXPECT_EQ(connectsSoFar(), 1) << "one connection again after the restart\n" << log.toStdString();
    // The broker's news went out once for all three, never once each.
    const QStringList said = recGroup.problems + recWildcard.problems + recNode.problems;
    EXPECT_EQ(said.filter(lost).size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(recWildcard.problems.isEmpty() && recNode.problems.isEmpty()) << said.join('\n').toStdString();

    TestPublisher pub(broker.port());
    EXPECT_TRUE(publishUntil(pub, "line/7", "8", [&] { return recWildcard.latestIs({8}); }));
    EXPECT_TRUE(publishUntil(pub, "plant/group", "9 10", [&] { return recGroup.latestIs({9, 10}); }));
    EXPECT_TRUE(publishUntil(pub, "spBv1.0/G/NBIRTH/N", spb::payload({{.name = "a", .value = 6.5}}, 0, 1),
                             [&] { return recNode.latestIs({6.5}); }));
}

// Checks run side by side, so another's server may take a port freePort()
// gave out before the broker listens on it. The broker must then take one of
// its own, not pass the other server off as itself.
TEST(TestBrokerPort, TakenBeforeTheBrokerListensIsLeftForAFreeOne) {
    TestBroker broker;
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(broker.port())));
    ASSERT_TRUE(broker.start());
    EXPECT_NE(broker.port(), int(squatter.serverPort()));
    TestPublisher pub(broker.port());
    EXPECT_TRUE(pub.publish("x", "1")) << "the broker on its new port takes a message";
}

TEST(MqttSourceRetry, BacksOffFromOneSecondDoubling) {
    // Nobody listens on this port: every attempt fails at once, so only the backoff sets the pace.
    const int port = freePort();
    auto src = makeMqtt(QStringLiteral("mqtt://127.0.0.1:%1/x").arg(port));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 4; }, 30000));
    EXPECT_EQ(rec.states[0].first, SourceState::Waiting);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(rec.states[i].first, SourceState::Failed);
        EXPECT_TRUE(rec.states[i].second.startsWith(QStringLiteral("cannot reach 127.0.0.1:%1: Connection refused").arg(port)))
            << rec.states[i].second.toStdString();
        EXPECT_TRUE(rec.states[i].second.endsWith(QStringLiteral("retrying in %1 s").arg(1 << (i - 1))))
            << rec.states[i].second.toStdString();
    }
}

TEST_F(MqttLoginTest, AWrongPasswordIsNamedAndRetried) {
    qputenv("TOLVAR_TEST_WRONG_PASSWORD", "not-the-password");
    MqttOptions o;
    o.passwordEnv = "TOLVAR_TEST_WRONG_PASSWORD";
    auto src = makeMqtt(url(broker, "plant/group", "mqtt", "reader@"), o);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Failed, "retrying in 2 s"); }, kBound));
    const QString why = rec.states.back().second;
    EXPECT_TRUE(why.contains(QStringLiteral("the broker at 127.0.0.1:%1 refused the login as 'reader'").arg(broker.port())))
        << why.toStdString();
    EXPECT_TRUE(why.contains("'reader': not authorized (check the user name and the password)")) << why.toStdString();
    EXPECT_FALSE(why.contains("not-the-password"));
}

TEST_F(MqttLoginTest, ThePasswordFromAFileLogsIn) {
    QTemporaryDir dir;
    QFile f(dir.filePath("password"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(TestBroker::kPassword) + "\n");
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
    TestPublisher pub(broker.port(), true);
    EXPECT_TRUE(publishUntil(pub, "plant/group", "[42]", [&] { return rec.latestIs({42}); }));
}

// What libmosquitto calls "certificate verify failed" is said for what it is.
TEST(MqttTlsFaults, TheBrokersCertificateFaultIsNamed) {
    const auto& certs = TestCertificates::get();
    struct Case {
        QString certFile, cafile, fault;
    };
    const Case cases[] = {
        {certs.certFile, certs.otherCaFile, "the broker's certificate is not signed by the CA in " + certs.otherCaFile},
        {certs.expiredCertFile, certs.caFile, "the broker's certificate expired on "},
        {certs.elsewhereCertFile, certs.caFile, "the broker's certificate does not name 127.0.0.1"},
    };
    for (const Case& c : cases) {
        TestBroker broker({.passwords = false, .tls = true, .extra = {}, .certFile = c.certFile});
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
        MqttOptions o;
        o.cafile = c.cafile;
        auto src = makeMqtt(url(broker, "plant/group", "mqtts"), o);
        SourceRecorder rec(*src);
        src->start();
        ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound)) << c.fault.toStdString();
        EXPECT_TRUE(rec.why().startsWith(QStringLiteral("TLS with 127.0.0.1:%1 failed: ").arg(broker.port()) + c.fault))
            << rec.why().toStdString();
        EXPECT_TRUE(rec.readings.isEmpty());
    }
}

// Over TLS, a broker that is not there yet is said at once for what it is,
// every time, and joined when it comes.
TEST(MqttTlsLater, ABrokerThatIsNotThereYetIsRefusedAtOnceThenJoined) {
    TestBroker broker({.passwords = false, .tls = true, .extra = {}, .certFile = {}});
    MqttOptions withCa;
    withCa.cafile = TestCertificates::get().caFile;
    auto src = makeMqtt(url(broker, "plant/group", "mqtts"), withCa);
    auto systemCas = makeMqtt(url(broker, "plant/group", "mqtts"));
    SourceRecorder rec(*src), recSystem(*systemCas);
    src->start();
    systemCas->start();
    // Waiting, then failures 1 s and 2 s apart.
    ASSERT_TRUE(waitUntil([&] { return rec.states.size() >= 3 && recSystem.states.size() >= 3; }, kBound));
    const QString refused = QStringLiteral("cannot reach 127.0.0.1:%1: Connection refused").arg(broker.port());
    for (const SourceRecorder* r : {&rec, &recSystem})
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(r->states[i].first, SourceState::Failed);
            EXPECT_TRUE(r->states[i].second.startsWith(refused)) << r->states[i].second.toStdString();
        }

    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Waiting, "connected to"); }, 60000))
        << rec.why().toStdString();
    TestPublisher pub(broker.port(), true);
    EXPECT_TRUE(publishUntil(pub, "plant/group", "[42]", [&] { return rec.latestIs({42}); }));
}

// Servers that take a connection and never say a word, as raw sockets.
class SilentServer {
public:
    // full: its backlog is full, so that a connect to it hangs; otherwise the
    // kernel completes each connection and nobody reads from it.
    explicit SilentServer(bool full) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd_, full ? 0 : 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; full && i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
            fillers_.push_back(c);
        }
    }
    ~SilentServer() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(MqttSilentServer, AConnectThatHangsOrALoginNeverAnsweredIsNoAnswerWithin10s) {
    SilentServer hangs(true), mute(false);
    auto a = makeMqtt(QStringLiteral("mqtt://127.0.0.1:%1/x").arg(hangs.port()));
    auto b = makeMqtt(QStringLiteral("mqtts://127.0.0.1:%1/x").arg(mute.port()));
    SourceRecorder recA(*a), recB(*b);
    a->start();
    b->start();
    ASSERT_TRUE(waitUntil([&] { return recA.state() == SourceState::Failed && recB.state() == SourceState::Failed; }, 30000));
    EXPECT_EQ(recA.why(), QStringLiteral("no answer from 127.0.0.1:%1 within 10 s; retrying in 1 s").arg(hangs.port()));
    EXPECT_EQ(recB.why(), QStringLiteral("no answer from 127.0.0.1:%1 within 10 s; retrying in 1 s").arg(mute.port()));
}

// A broker of MQTT 3.1.1 only, as far as a login goes: it refuses an MQTT 5
// CONNECT with "unacceptable protocol version" and accepts a 3.1.1 one.
class Mqtt311Broker {
public:
    Mqtt311Broker() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray connect = s->readAll();
                    // Fixed header (2 bytes here), "\0\4MQTT", then the protocol level.
                    if (connect.size() < 9 || connect[0] != 0x10) return;
                    levels.push_back(connect[8]);
                    s->write(connect[8] == 4 ? QByteArray("\x20\x02\x00\x00", 4) : QByteArray("\x20\x02\x00\x01", 4));
                });
            }
        });
    }
    int port() const { return server_.serverPort(); }
    QList<int> levels;  // of each CONNECT, in order

private:
    QTcpServer server_;
};

TEST(MqttOlderBroker, IsSpokenToInMqtt311) {
    Mqtt311Broker broker;
    auto src = makeMqtt(QStringLiteral("mqtt://127.0.0.1:%1/x").arg(broker.port()));
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.sawState(SourceState::Waiting, "connected to"); }, kBound))
        << rec.why().toStdString();
    EXPECT_EQ(broker.levels, (QList<int>{5, 4}));
    EXPECT_FALSE(rec.sawState(SourceState::Failed, "")) << "the version was said as a failure";
}

// A broker that takes the login and drops the connection at once, as a node
// does that takes no session after all (a cluster choosing its leaders, a
// client id taken over).
class DroppingBroker {
public:
    DroppingBroker() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray connect = s->readAll();
                    if (connect.size() < 9 || connect[0] != 0x10) return;
                    // CONNACK: accepted (with no properties in MQTT 5), then gone.
                    s->write(connect[8] == 5 ? QByteArray("\x20\x03\x00\x00\x00", 5) : QByteArray("\x20\x02\x00\x00", 4));
                    s->disconnectFromHost();
                });
            }
        });
    }
    int port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// A connection dropped as soon as it was taken worked no more than one
// refused: the waits before the next try grow from 1 s doubling, for one
// broker and for a list whose every node drops it, never 1 s for ever.
TEST(MqttShortConnections, BackOffAsFailuresDo) {
    for (const int nodes : {1, 2}) {
        SCOPED_TRACE(testing::Message() << nodes << " brokers");
        std::vector<std::unique_ptr<DroppingBroker>> brokers;
        QStringList list;
        for (int n = 0; n < nodes; ++n) {
            brokers.push_back(std::make_unique<DroppingBroker>());
            list << QStringLiteral("127.0.0.1:%1").arg(brokers.back()->port());
        }
        auto src = makeMqtt("mqtt://" + list.join(',') + "/x");
        SourceRecorder rec(*src);
        // The wait each line on standard error says, in order.
        auto waits = [&] {
            static const QRegularExpression wait(QStringLiteral("(?:retrying|again) in (\\d+) s$"));
            QList<int> out;
            for (const QString& p : rec.problems)
                if (const auto m = wait.match(p); m.hasMatch()) out << m.captured(1).toInt();
            return out;
        };
        src->start();
        ASSERT_TRUE(waitUntil([&] { return waits().size() >= 3; }, 30000)) << rec.problems.join('\n').toStdString();
        EXPECT_EQ(waits().mid(0, 3), (QList<int>{1, 2, 4})) << rec.problems.join('\n').toStdString();
        EXPECT_TRUE(rec.problems.front().startsWith("lost the connection to " + list.front()))
            << rec.problems.front().toStdString();
    }
}

TEST_F(MqttSourceTest, ABrokerThatStopsAnsweringIsNoAnswerToAPing) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "plant/group", "1 2", [&] { return rec.latestIs({1, 2}); }));
    broker.pause(true);
    // A ping after 10 s of quiet, and 10 s more for its answer.
    const bool failed = waitUntil([&] { return rec.state() == SourceState::Failed; }, 45000);
    broker.pause(false);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(rec.why().startsWith(QStringLiteral("no answer from 127.0.0.1:%1 to a ping within 10 s").arg(broker.port())))
        << rec.why().toStdString();
    EXPECT_TRUE(rec.latestIs({NaN, NaN}));
}

TEST(MqttFailureText, EveryLibraryCodeIsASentence) {
    const QString where = "broker:1883";
    for (int code = -4; code <= 40; ++code)
        for (bool up : {false, true}) {
            if (code == MOSQ_ERR_SUCCESS) continue;
            const QString text = mqttFailureText(code, ECONNREFUSED, where, up);
            EXPECT_TRUE(text.contains(where)) << code << ": " << text.toStdString();
            EXPECT_FALSE(text.contains("Unknown error", Qt::CaseInsensitive)) << code << ": " << text.toStdString();
            EXPECT_FALSE(text.contains("Invalid function arguments", Qt::CaseInsensitive)) << code;
        }
    EXPECT_EQ(mqttFailureText(MOSQ_ERR_KEEPALIVE, 0, where, false), "no answer from broker:1883 within 10 s");
    EXPECT_EQ(mqttFailureText(MOSQ_ERR_KEEPALIVE, 0, where, true), "no answer from broker:1883 to a ping within 10 s");
    EXPECT_EQ(mqttFailureText(MOSQ_ERR_ERRNO, ECONNREFUSED, where, false), "cannot reach broker:1883: Connection refused");
}

TEST_F(MqttSourceTest, RetainedMessagesAreNoDataUntilALiveOneComes) {
    {
        TestPublisher pub(broker.port());
        ASSERT_TRUE(pub.publish("plant/group", "[1, 2]", true));
        ASSERT_TRUE(pub.publish("feeder/1", "5", true));
    }
    auto group = makeMqtt(url(broker, "plant/group"));
    auto feeders = makeMqtt(url(broker, "feeder/+"));
    MqttOptions vouched;
    vouched.retainedCurrent = true;
    auto fresh = makeMqtt(url(broker, "plant/group"), vouched);
    SourceRecorder recGroup(*group), recFeeders(*feeders), recFresh(*fresh);
    for (auto* s : {group.get(), feeders.get(), fresh.get()}) s->start();

    // The publisher keeps them fresh, says the user: they are values.
    ASSERT_TRUE(waitUntil([&] { return recFresh.latestIs({1, 2}); }, kBound));
    EXPECT_EQ(recFresh.state(), SourceState::Receiving);
    for (SourceRecorder* r : {&recGroup, &recFeeders}) {
        ASSERT_TRUE(waitUntil([&] { return r->sawState(SourceState::Waiting, "retained, age unknown"); }, kBound));
        EXPECT_EQ(r->state(), SourceState::Waiting);
        EXPECT_TRUE(r->readings.isEmpty()) << "a retained value was shown";
    }
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("plant/group", "3 4"));
    ASSERT_TRUE(pub.publish("feeder/1", "6"));
    EXPECT_TRUE(waitUntil([&] { return recGroup.latestIs({3, 4}) && recFeeders.latestIs({6}); }, kBound));
    EXPECT_EQ(recGroup.state(), SourceState::Receiving);
    EXPECT_EQ(recFeeders.state(), SourceState::Receiving);
}

// New topics cost little however many came before, up to the bar cap, which
// is said once.
TEST(MqttManyTopics, SixtyFiveThousandWildcardTopicsAllGetTheirBars) {
    constexpr int kCap = 65536, kExtra = 3;
    // The broker would drop what it cannot pass on at once (a QoS 0 queue of
    // 1,000): here every message must arrive, however busy the machine.
    TestBroker broker({.passwords = false, .tls = false, .extra = "max_queued_messages 0\n", .certFile = {}});
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    auto src = makeMqtt(url(broker, "many/+"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "many/0", "0", [&] { return rec.latestIs({0}); }));
    QList<std::pair<QString, QByteArray>> messages;
    for (int i = 1; i < kCap + kExtra; ++i) messages.push_back({QStringLiteral("many/%1").arg(i), QByteArray::number(i)});
    ASSERT_TRUE(pub.publishAll(messages));
    const bool all = waitUntil(
        [&] {
            const auto v = rec.latest().values;
            return v.size() == kCap && !std::isnan(v.back());
        },
        60000);
    ASSERT_TRUE(all) << rec.latest().values.size() << " bars; " << rec.why().toStdString();
    const Reading r = rec.latest();
    int wrong = 0;
    for (int i = 0; i < kCap; ++i) wrong += r.values[i] != i;
    EXPECT_EQ(wrong, 0) << "bars out of natural order or without their value";
    EXPECT_EQ(rec.state(), SourceState::Receiving) << rec.why().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rec.sawProblem("over the cap of 65536"); }, kBound));
    EXPECT_EQ(rec.problems.filter("over the cap").size(), 1) << rec.problems.join('\n').toStdString();
    EXPECT_TRUE(rec.sawProblem(QStringLiteral("many/%1: a topic over the cap").arg(kCap))) << rec.problems.join('\n').toStdString();
}

// The connection takes messages as large as a Sparkplug BIRTH may be (an
// MQTT 5 broker is told so, and would drop a larger one without a word); a
// line payload over its own cap is refused with a line, and the next taken.
TEST_F(MqttSourceTest, APayloadOverTheCapIsSaidAndPassedOver) {
    auto src = makeMqtt(url(broker, "plant/group"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(publishUntil(pub, "plant/group", "1", [&] { return rec.latestIs({1}); }));
    ASSERT_TRUE(pub.publish("plant/group", QByteArray(5 * 1024 * 1024, '2')));
    ASSERT_TRUE(pub.publish("plant/group", "3"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({3}); }, kBound));
    EXPECT_TRUE(rec.sawProblem("plant/group: a payload of 5242880 bytes is over the cap of 4194304 bytes; ignored"))
        << rec.problems.join('\n').toStdString();
    EXPECT_EQ(rec.state(), SourceState::Receiving);
}

TEST_F(MqttSourceTest, ALongTopicIsCutInMessages) {
    auto src = makeMqtt(url(broker, "long/#"));
    SourceRecorder rec(*src);
    src->start();
    TestPublisher pub(broker.port());
    const QString topic = "long/" + QString(60000, u'x');
    ASSERT_TRUE(publishUntil(pub, topic, "hot", [&] { return !rec.problems.isEmpty(); }));
    EXPECT_EQ(rec.problems.front(), "long/" + QString(35, u'x') + "...: not a number: 'hot'");
}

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
        LocatorCase{"other_scheme", "http://h/a", {}, "", "not an mqtt://"},
        LocatorCase{"broker_list", "mqtt://h1,h2:1884,[::1]:1885/a/#", {}, "", nullptr},
        LocatorCase{"empty_broker_in_list", "mqtt://h1,,h2/a", {}, "", "no host"},
        LocatorCase{"broker_named_twice", "mqtt://h1:1883,h2,h1/a", {}, "", "the broker h1:1883 is named twice"},
        LocatorCase{"bad_port_in_list", "mqtt://h1,h2:0/a", {}, "", "port must be a number"},
        LocatorCase{"password_in_list_url", "mqtt://reader:hunter2@h1,h2/a", {}, "", "--password-env or --password-file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list of brokers shares the user, the TLS and the default port; each
// broker may name its own port.
TEST(MqttLocatorList, EachBrokerInOrderWithItsPort) {
    QString error;
    const auto c = parseMqttLocator("mqtts://reader@n1,n2:8884,[::1]/plant/#", {}, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->endpoints, (QList<MqttEndpoint>{{"n1", 8883}, {"n2", 8884}, {"::1", 8883}}));
    EXPECT_EQ(c->user, "reader");
    EXPECT_EQ(c->topic, "plant/#");
    EXPECT_TRUE(c->broker().tls);
}

TEST(MqttLocatorPassword, AnEmptyPasswordFileIsRefused) {
    QTemporaryDir dir;
    for (const QByteArray& content : {QByteArray(), QByteArray("\n"), QByteArray("\r\nsecond line\n")}) {
        QFile f(dir.filePath("password"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        MqttOptions o;
        o.passwordFile = f.fileName();
        QString error;
        EXPECT_FALSE(parseMqttLocator("mqtt://reader@h/a", o, &error)) << content.constData();
        EXPECT_EQ(error, QStringLiteral("the password file %1 is empty (the password is its first line)").arg(f.fileName()));
    }
}

TEST(MqttLocatorPassword, ComesFromTheNamedVariableAndNeedsAUser) {
    qputenv("TOLVAR_TEST_PW", "pw");
    MqttOptions o;
    o.passwordEnv = "TOLVAR_TEST_PW";
    QString error;
    const auto c = parseMqttLocator("mqtts://u@h/a", o, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->password, QByteArray("pw"));
    EXPECT_EQ(c->endpoints, (QList<MqttEndpoint>{{"h", 8883}}));
    EXPECT_FALSE(parseMqttLocator("mqtt://h/a", o, &error));
    EXPECT_TRUE(error.contains("needs a user name"));
    o.passwordEnv = "TOLVAR_TEST_PW_UNSET";
    EXPECT_FALSE(parseMqttLocator("mqtt://u@h/a", o, &error));
    EXPECT_TRUE(error.contains("TOLVAR_TEST_PW_UNSET")) << error.toStdString();
}

}  // namespace
