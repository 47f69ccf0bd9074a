// The Sparkplug B source against a real Mosquitto that each test starts, fed
// by an edge node of our own (spb-test-edge-node) that publishes with the
// generated protobuf code, and by the reference edge node client from npm
// (sparkplug-client, through reference-node/reference_edge_node.js).
#include <gtest/gtest.h>

#include "Servers.h"
#include "SourceRecorder.h"
#include "SparkplugPayloads.h"
#include "SparkplugSource.h"

#include <QProcess>

#include <sys/prctl.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

using namespace tolvar::view;
using tolvar::Quality;
using namespace tolvar::test;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Generous: a loaded CI machine may take seconds where a quiet one takes milliseconds.
constexpr int kBound = 20000;

// The edge node program, driven by JSON lines; each is answered once the broker has it.
class EdgeNode {
public:
    EdgeNode(int port, QStringList extra = {})
        : EdgeNode(QStringLiteral(TOLVAR_SPB_EDGE_NODE), QStringList{QString::number(port), "G", "N"} + extra) {}
    ~EdgeNode() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    bool send(const QByteArray& json) {
        proc_.write(json + '\n');
        return waitFor("ok");
    }
    // Dies without a word: the broker sends the NDEATH it left as its will.
    void kill() {
        proc_.write("{\"kill\":true}\n");
        proc_.waitForFinished(kBound);
    }
    bool saw(const QByteArray& line) {
        read();
        return lines_.contains(line);
    }
    bool waitFor(const QByteArray& line) {
        return waitUntil([&] { return (saw(line) && (lines_.removeOne(line), true)) || proc_.state() == QProcess::NotRunning; },
                         kBound) &&
               proc_.state() == QProcess::Running;
    }

protected:
    EdgeNode(const QString& program, const QStringList& args) {
        proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(program, args);
        ready_ = waitFor("ready");
    }

private:
    void read() {
        while (proc_.canReadLine()) lines_ << proc_.readLine().trimmed();
    }
    QProcess proc_;
    QList<QByteArray> lines_;
    bool ready_ = false;
};

// The reference edge node client from npm, driven the same way, as node N
// of group G (its "kill" is not taken).
class ReferenceNode : public EdgeNode {
public:
    ReferenceNode(int port, const QString& node)
        : EdgeNode("node", QStringList{TOLVAR_SPB_REFERENCE_NODE, QString::number(port), "G", node}) {}
};

// Every topic published on the broker, from a subscriber to '#'.
class Everything {
public:
    explicit Everything(int port) {
        proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        proc_.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "#", "-F", "%t"});
        // Subscribed once it hears a message of its own.
        TestPublisher probe(port);
        ready_ = waitUntil([&] { return probe.publish("probe", "1") && waitUntil([&] { return seen("probe"); }, 200); }, kBound);
    }
    ~Everything() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    bool seen(const QString& topic) {
        while (proc_.canReadLine()) topics_ << QString::fromUtf8(proc_.readLine().trimmed());
        return topics_.contains(topic);
    }
    QStringList topics() {
        seen({});
        return topics_;
    }

private:
    QProcess proc_;
    QStringList topics_;
    bool ready_ = false;
};

std::unique_ptr<SparkplugSource> makeSpb(const QString& locator, const QStringList& metrics = {}, bool rebirth = false) {
    QString error;
    auto c = parseSparkplugLocator(locator, metrics, rebirth, {}, &error);
    EXPECT_TRUE(c) << error.toStdString();
    return c ? std::make_unique<SparkplugSource>(*c) : nullptr;
}

QString url(const TestBroker& b, const QString& path) { return QStringLiteral("spb://127.0.0.1:%1/").arg(b.port()) + path; }

const QByteArray kBirth =
    R"({"type":"NBIRTH","metrics":[{"name":"a","alias":1,"type":"Double","value":1.5,"units":"kPa"},)"
    R"({"name":"label","alias":3,"type":"String","value":"pump"},)"
    R"({"name":"b","alias":2,"type":"Int32","value":-4,"units":"kPa"}]})";

// A broker of the test's own, a source on it once connect() is called, and
// the edge node G/N once startNode() is.
class SparkplugHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.log().toStdString(); }
    // The source for spb://127.0.0.1:PORT/path, started; true once it has subscribed.
    bool connect(const QString& path, const QStringList& metrics = {}, bool rebirth = false) {
        rec.reset();
        src = makeSpb(url(broker, path), metrics, rebirth);
        if (!src) return false;
        rec.emplace(*src);
        src->start();
        return waitUntil([&] { return rec->sawState(SourceState::Waiting, "connected"); }, kBound);
    }
    // A new edge node on the broker (the last one gone first); true once it is ready.
    bool startNode(const QStringList& extra = {}) {
        node.reset();
        node.emplace(broker.port(), extra);
        return node->ready();
    }
    // The node sends kBirth; true once the source shows its values.
    bool born(const QVector<double>& shown = {1.5, -4}) {
        return node->send(kBirth) && waitUntil([&] { return rec->latestIs(shown); }, kBound);
    }
    TestBroker broker;
    std::unique_ptr<SparkplugSource> src;
    std::optional<SourceRecorder> rec;
    std::optional<EdgeNode> node;
};

bool reasonsAre(const SourceRecorder& rec, const QString& reason) {
    const Reading r = rec.latest();
    if (r.reasons.isEmpty()) return false;
    for (qsizetype i = 0; i < r.reasons.size(); ++i)
        if (r.reasons[i] != reason || r.qualities.value(i) != Quality::NoData || !std::isnan(r.values[i])) return false;
    return true;
}

TEST_F(SparkplugHost, BirthDataByAliasNullBadQualityAndDeath) {
    ASSERT_TRUE(connect("G/N")) << rec->why().toStdString();
    ASSERT_TRUE(startNode());
    ASSERT_TRUE(born());
    EXPECT_EQ(rec->latest().names, (QStringList{"a", "b"}));
    EXPECT_EQ(rec->latest().units, "kPa");
    EXPECT_TRUE(rec->sawProblem("metric 'label' is String, not a number: left out"));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":2,"type":"Int32","value":7}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({1.5, 7}); }, kBound));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","null":true},)"
                           R"({"alias":2,"type":"Int32","value":8,"quality":0}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({NaN, NaN}); }, kBound));
    EXPECT_EQ(rec->latest().reasons, (QStringList{"null", "quality bad (0)"}));
    node->kill();
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(*rec, "the node died (NDEATH)"); }, kBound));
}

TEST_F(SparkplugHost, ASeqGapIsNoDataUntilTheNextBirth) {
    ASSERT_TRUE(connect("G/N"));
    ASSERT_TRUE(startNode());
    ASSERT_TRUE(born());
    ASSERT_TRUE(node->send(R"({"skip":1})"));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})"));
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(*rec, "messages lost (seq 2 where 1 was due)"); }, kBound));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":3}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec->sawProblem("NDATA without a known BIRTH: held back"); }, kBound));
    EXPECT_TRUE(rec->latestIs({NaN, NaN}));
    ASSERT_TRUE(born());
}

TEST_F(SparkplugHost, ADeviceBetweenItsBirthAndDeath) {
    ASSERT_TRUE(connect("G/N/d1"));
    ASSERT_TRUE(startNode());
    ASSERT_TRUE(node->send(R"({"type":"NBIRTH","metrics":[{"name":"n","type":"Double","value":1}]})"));
    const QByteArray deviceBirth = R"({"type":"DBIRTH","device":"d1","metrics":[{"name":"t","alias":1,"type":"Float","value":20.5}]})";
    ASSERT_TRUE(node->send(deviceBirth));
    ASSERT_TRUE(node->send(R"({"type":"DBIRTH","device":"d2","metrics":[{"name":"u","alias":1,"type":"Float","value":9}]})"));
    ASSERT_TRUE(node->send(R"({"type":"DDATA","device":"d1","metrics":[{"alias":1,"type":"Float","value":21}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({21}); }, kBound));
    ASSERT_TRUE(node->send(R"({"type":"DDEATH","device":"d1"})"));
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(*rec, "the device died (DDEATH)"); }, kBound));
    ASSERT_TRUE(node->send(deviceBirth));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({20.5}); }, kBound));
    node->kill();
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(*rec, "the node died (NDEATH)"); }, kBound));
}

TEST_F(SparkplugHost, MetricsByNameInTheirOrder) {
    ASSERT_TRUE(connect("G/N", {"b", "a"}));
    // Bars from the start, with no data until the BIRTH.
    EXPECT_TRUE(reasonsAre(*rec, "no BIRTH yet"));
    EXPECT_EQ(rec->latest().names, (QStringList{"b", "a"}));
    ASSERT_TRUE(startNode());
    ASSERT_TRUE(born({-4, 1.5}));
    EXPECT_EQ(rec->latest().units, "kPa");
}

TEST_F(SparkplugHost, ABrokerRestartIsNoDataUntilTheNodesNextBirth) {
    ASSERT_TRUE(connect("G/N"));
    ASSERT_TRUE(startNode());
    ASSERT_TRUE(born());
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(*rec, "no connection to the broker"); }, kBound));
    EXPECT_EQ(rec->state(), SourceState::Failed);
    node.reset();
    rec->states.clear();
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rec->sawState(SourceState::Waiting, "connected"); }, kBound));
    ASSERT_TRUE(startNode({"--bdseq", "1"}));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec->sawProblem("NDATA without a known BIRTH: held back"); }, kBound));
    EXPECT_TRUE(rec->latestIs({NaN, NaN}));
    ASSERT_TRUE(born());
}

// Read-only unless asked: without --rebirth nothing of the host's reaches
// the broker; with it, one Rebirth command when data comes without a BIRTH.
TEST_F(SparkplugHost, PublishesNothingUnlessRebirthIsAllowed) {
    Everything all(broker.port());
    ASSERT_TRUE(all.ready());
    ASSERT_TRUE(startNode({"--answer-rebirth"}));
    ASSERT_TRUE(node->send(kBirth));  // before any host listens
    const QByteArray data = R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})";
    ASSERT_TRUE(connect("G/N"));
    ASSERT_TRUE(node->send(data));
    ASSERT_TRUE(waitUntil([&] { return rec->sawProblem("NDATA without a known BIRTH: held back"); }, kBound));
    ASSERT_TRUE(node->send(data));  // a marker: all the host might have sent came before it
    ASSERT_TRUE(waitUntil([&] { return all.topics().count("spBv1.0/G/NDATA/N") == 2; }, kBound));
    EXPECT_FALSE(node->saw("rebirth asked"));
    QStringList topics = all.topics();
    topics.removeAll("probe");
    EXPECT_EQ(topics.join(' ').toStdString(), "spBv1.0/G/NBIRTH/N spBv1.0/G/NDATA/N spBv1.0/G/NDATA/N");

    ASSERT_TRUE(connect("G/N", {}, true));
    ASSERT_TRUE(node->send(data));
    // The node answers the command with its BIRTH.
    ASSERT_TRUE(node->waitFor("rebirth asked"));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({1.5, -4}); }, kBound));
    EXPECT_EQ(all.topics().count("spBv1.0/G/NCMD/N"), 1);
    EXPECT_TRUE(rec->sawProblem("asked the node for a BIRTH"));
}

// The gap is seen at a message, and the BIRTH asked for at that message, not
// at the next, which a node reporting by exception may send much later.
TEST_F(SparkplugHost, ARebirthIsAskedForAtTheGap) {
    ASSERT_TRUE(connect("G/N", {}, true));
    ASSERT_TRUE(startNode({"--answer-rebirth"}));
    ASSERT_TRUE(born());
    ASSERT_TRUE(node->send(R"({"skip":1})"));
    ASSERT_TRUE(node->send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})"));
    ASSERT_TRUE(node->waitFor("rebirth asked"));
    ASSERT_TRUE(waitUntil([&] { return rec->latestIs({1.5, -4}); }, kBound));
}

// A node that sends no BIRTH when asked is asked less and less often, and
// the likely cause said once; a BIRTH starts the requests afresh.
TEST_F(SparkplugHost, RebirthRequestsBackOffUntilABirthComes) {
    Everything all(broker.port());
    ASSERT_TRUE(all.ready());
    ASSERT_TRUE(connect("G/N", {}, true));
    ASSERT_TRUE(startNode());  // one that never answers a Rebirth command
    const QByteArray data = R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})";
    auto asked = [&] { return all.topics().count("spBv1.0/G/NCMD/N"); };
    ASSERT_TRUE(node->send(data));
    ASSERT_TRUE(waitUntil([&] { return asked() == 1; }, kBound));
    // The second request comes 10 s after the first, with the line.
    const QString unanswered = "no BIRTH came within 10 s of the Rebirth request";
    ASSERT_TRUE(waitUntil([&] { return node->send(data) && rec->sawProblem(unanswered); }, 10000 + kBound));
    ASSERT_TRUE(waitUntil([&] { return asked() == 2; }, kBound));
    EXPECT_TRUE(rec->sawProblem("message_size_limit"));
    // The next is 20 s away: 4 s more of data ask nothing.
    EXPECT_FALSE(waitUntil([&] { return !node->send(data) || asked() > 2; }, 4000));
    EXPECT_EQ(asked(), 2);
    // A BIRTH, then a gap: asked again at once.
    ASSERT_TRUE(born());
    ASSERT_TRUE(node->send(R"({"skip":1})"));
    ASSERT_TRUE(node->send(data));
    EXPECT_TRUE(waitUntil([&] { return asked() == 3; }, kBound));
}

// A BIRTH of 65,536 metrics with their properties is over 6 MB: the view
// tells an MQTT 5 broker it takes messages that large, or the broker would
// drop it without a word.
TEST_F(SparkplugHost, ABirthOfSixMegabytesComesThrough) {
    ASSERT_TRUE(connect("G/N"));
    std::vector<tolvar::test::spb::M> metrics;
    for (int i = 0; i < 65536; ++i)
        metrics.push_back({.name = "Plant/North Area " + std::to_string(i / 1000) + "/Line " + std::to_string(i % 100) + "/Level " +
                                   std::to_string(i),
                           .alias = std::uint64_t(i + 1), .type = tolvar::test::spb::pb::Double, .value = double(i % 50),
                           .quality = 192, .units = "kPa"});
    const QByteArray birth = tolvar::test::spb::payload(metrics, 0, 0);
    ASSERT_GT(birth.size(), 6 * 1000 * 1000);
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(publisher.publish("spBv1.0/G/NBIRTH/N", birth));
    ASSERT_TRUE(waitUntil([&] { return rec->latest().values.size() == 65536; }, kBound)) << rec->why().toStdString();
    const Reading r = rec->latest();
    EXPECT_EQ(r.values.back(), 65535 % 50);
    EXPECT_EQ(r.qualities.back(), Quality::Good);
}

// The reference edge node's payloads as it sends them, plain and with its
// compression option (DEFLATE by default, with no algorithm metric, or as
// named), BIRTH and DATA alike.
TEST_F(SparkplugHost, TheReferenceEdgeNodePlainAndCompressed) {
    const char* compressions[] = {nullptr, "default", "DEFLATE", "GZIP"};
    int n = 0;
    for (const char* compress : compressions) {
        SCOPED_TRACE(compress ? compress : "plain");
        const QString nodeName = QStringLiteral("R%1").arg(n++);
        ASSERT_TRUE(connect("G/" + nodeName)) << rec->why().toStdString();
        ReferenceNode reference(broker.port(), nodeName);
        ASSERT_TRUE(reference.ready());
        const QByteArray option = compress ? QByteArray(R"(,"compress":")") + compress + '"' : QByteArray();
        ASSERT_TRUE(reference.send(R"({"type":"NBIRTH","metrics":[{"name":"a","alias":1,"type":"Double","value":1.5},)"
                                   R"({"name":"b","alias":2,"type":"Int32","value":-4}])" + option + "}"));
        ASSERT_TRUE(waitUntil([&] { return rec->latestIs({1.5, -4}); }, kBound)) << rec->why().toStdString();
        ASSERT_TRUE(reference.send(R"({"type":"NDATA","metrics":[{"alias":2,"type":"Int32","value":7}])" + option + "}"));
        ASSERT_TRUE(waitUntil([&] { return rec->latestIs({1.5, 7}); }, kBound)) << rec->why().toStdString();
        EXPECT_FALSE(rec->sawProblem("")) << rec->problems.join('\n').toStdString();
    }
}

// The reference edge node's BIRTH of 65,536 metrics with their properties.
TEST_F(SparkplugHost, TheReferenceEdgeNodesLargestBirthComesThrough) {
    ASSERT_TRUE(connect("G/N"));
    ReferenceNode reference(broker.port(), "N");
    ASSERT_TRUE(reference.ready());
    ASSERT_TRUE(reference.send(R"({"type":"NBIRTH","count":65536})"));
    ASSERT_TRUE(waitUntil([&] { return rec->latest().values.size() == 65536; }, kBound)) << rec->why().toStdString();
    EXPECT_EQ(rec->latest().values.back(), 65535 % 50);
    EXPECT_EQ(rec->latest().units, "kPa");
}

// A client of the source's own connection on a probe topic: subscribed in
// the same SUBSCRIBE as the source's filters (one a QoS), so a probe that
// comes through says the node's messages will too.
struct Probe : MqttConnection::Client {
    std::atomic<bool> heard{false};
    void onMessage(const mosquitto_message&) override { heard = true; }
    void onConnection(bool, const QString&, bool) override {}
    void onRefused(const QStringList&, bool) override {}
};

// The source moves from a broker killed to the one bridged with it, where
// the node publishes: its bars are no data at once, and the node's next DATA
// in sequence brings the session back without a BIRTH, the metric it did not
// carry with its old value.
TEST(SparkplugFailover, TheSessionCarriesOnWhereTheSequenceDoes) {
    BridgedBrokers brokers;
    ASSERT_TRUE(brokers.start()) << brokers.log().toStdString();
    TestBroker& first = *brokers.first;
    TestBroker& second = brokers.second;
    QString error;
    const auto c = parseSparkplugLocator(QStringLiteral("spb://127.0.0.1:%1,127.0.0.1:%2/G/N").arg(first.port()).arg(second.port()),
                                         {}, false, {}, &error);
    ASSERT_TRUE(c) << error.toStdString();
    SparkplugSource src(*c);
    SourceRecorder rec(src);
    src.start();
    Probe probe;
    const auto connection = MqttConnection::get(c->broker.broker());
    connection->attach(&probe, {"probe/#"});
    struct Detach {
        MqttConnection& c;
        Probe& p;
        ~Detach() { c.detach(&p); }
    } detach{*connection, probe};
    TestPublisher pub(second.port());
    auto subscribed = [&] {
        probe.heard = false;
        return waitUntil([&] { return pub.publish("probe/x", "1") && waitUntil([&] { return probe.heard.load(); }, 200); },
                         kBound);
    };
    ASSERT_TRUE(subscribed()) << "through the bridge";
    EdgeNode node(second.port());
    ASSERT_TRUE(node.ready());
    ASSERT_TRUE(node.send(kBirth));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1.5, -4}); }, kBound));

    first.kill();
    ASSERT_TRUE(waitUntil([&] { return reasonsAre(rec, "no connection to the broker"); }, kBound));
    ASSERT_TRUE(subscribed()) << "on the second broker";
    EXPECT_TRUE(rec.sawState(SourceState::Waiting, QStringLiteral("connected to 127.0.0.1:%1").arg(second.port())));
    ASSERT_TRUE(node.send(R"({"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]})"));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({2, -4}); }, kBound));
    EXPECT_TRUE(rec.sawState(SourceState::Receiving, QStringLiteral("via 127.0.0.1:%1").arg(second.port())));
    EXPECT_FALSE(rec.sawProblem("held back"));
}

TEST(SparkplugSource, LocatorsAndTheirFaults) {
    struct Case {
        const char* locator;
        const char* error;  // "" for a good one
    } cases[] = {
        {"spb://host/G/N", ""},
        {"spbs://reader@host:8884/G/N/dev%201", ""},
        {"spb://host/G", "want spb://[user@]host[:port]/GROUP/EDGE_NODE[/DEVICE]"},
        {"spb://host/G/N/d/x", "want spb://"},
        {"spb://host/G/N+", "'N+' is no edge node name"},
        {"spb://host//N", "'' is no group name"},
        {"spb://host/G/N?metrics=a", "no '?' or '#' here"},
        {"spb://user:pw@host/G/N", "give it with --password-env or --password-file"},
        {"spb://host:0/G/N", "spb://host:0/G/N: the port must be a number from 1 to 65535"},
        {"spb://n1:1883,n2,n3:1884/G/N", ""},
        {"spb://n1,n1:1883/G/N", "spb://n1,n1:1883/G/N: the broker n1:1883 is named twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        QString error;
        const auto cfg = parseSparkplugLocator(c.locator, {}, false, {}, &error);
        EXPECT_EQ(bool(cfg), *c.error == 0) << error.toStdString();
        if (*c.error) {
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        }
        EXPECT_FALSE(error.contains("pw"));
    }
    QString error;
    const auto cfg = parseSparkplugLocator("spbs://reader@host:8884/G/N/dev%201", {}, false, {}, &error);
    ASSERT_TRUE(cfg);
    EXPECT_TRUE(cfg->broker.tls);
    EXPECT_EQ(cfg->broker.endpoints, (QList<MqttEndpoint>{{"host", 8884}}));
    EXPECT_EQ(cfg->broker.user, "reader");
    EXPECT_EQ(cfg->target.device, "dev 1");
    EXPECT_EQ(cfg->broker.topics, (QStringList{"spBv1.0/G/NBIRTH/N", "spBv1.0/G/NDATA/N", "spBv1.0/G/NDEATH/N",
                                               "spBv1.0/G/DBIRTH/N/+", "spBv1.0/G/DDATA/N/+", "spBv1.0/G/DDEATH/N/+"}));
    EXPECT_EQ(splitMetricNames("Inputs/Temp, a%2Cb ,,c%25"), (QStringList{"Inputs/Temp", "a,b", "c%"}));
}

}  // namespace
