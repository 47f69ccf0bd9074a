// tolvar-view run as a program on MQTT: fed by a real Mosquitto broker
// started here; read back through --trace and --snapshot. The pictures'
// geometry is in ViewProgram.h.
//
// Counts under --mode threshold with lower 150 and upper 180 on full scale
// 200: a value below 150 is normal (lime), one from 150 to 180 a warning
// (yellow), one above 180 an alarm (red); a channel without data is in no
// class, counted as no data.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Servers.h"
#include "ViewProgram.h"

namespace {

using namespace tolvar::test;

const QStringList kThreshold = {"--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180"};

class ViewOverMqtt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.log().toStdString(); }
    QString url(const QString& topic, const char* scheme = "mqtt", const char* user = "") const {
        return QString::fromLatin1(scheme) + "://" + user + QStringLiteral("127.0.0.1:%1/").arg(broker.port()) + topic;
    }
    // Retained: the broker hands it to the view as soon as the view subscribes,
    // which takes it as current under --retained current.
    void Retain(const QString& topic, const QByteArray& payload) {
        TestPublisher pub(broker.port());
        ASSERT_TRUE(pub.publish(topic, payload, true));
    }

    TestBroker broker;
    QTemporaryDir dir;
    QString png = dir.filePath("view.png");
};

TEST_F(ViewOverMqtt, WholeGroupsAsJsonAndAsALine) {
    Retain("plant/group", "[100, 160, 190]");
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << "--snapshot" << png << "--exit-after" << "2"
                                       << url("plant/group"));
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 1);
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("plant/group", "20 30;195"));
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ExpectCounts(run.trace[1], 0, 2, 2, 0, 1);

    ExpectOnePicture(png, 200, {{20, kLime}, {30, kLime}, {195, kRed}});
}

TEST_F(ViewOverMqtt, MalformedAndOversizedPayloadsLeaveTheGoodValues) {
    Retain("plant/group", "[100, 160, 190]");
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << "--snapshot" << png << "--exit-after" << "2"
                                       << url("plant/group"));
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("plant/group", "[100, hot, 190]"));
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("value 2 is not a number: 'hot'"); }, 20s))
        << run.stderrText().toStdString();
    // Just over the cap: an MQTT 5 broker passes it on (it is told the largest
    // packet, a payload at the cap with the longest topic), the view refuses it.
    ASSERT_TRUE(pub.publish("plant/group", QByteArray(4 * 1024 * 1024 + 1, '1')));
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("over the cap of 4194304 bytes"); }, 20s))
        << run.stderrText().toStdString();
    EXPECT_EQ(run.trace.size(), 1u) << "a refused payload was drawn";
    ASSERT_TRUE(pub.publish("plant/group", "[10, 170, 20]"));
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ExpectCounts(run.trace[1], 0, 2, 2, 1, 0);
    EXPECT_TRUE(run.stderrText().contains(url("plant/group") + ": plant/group: value 2 is not a number"))
        << run.stderrText().toStdString();

    ExpectOnePicture(png, 200, {{10, kLime}, {170, kYellow}, {20, kLime}});
}

TEST_F(ViewOverMqtt, WildcardTopicsStandInNaturalOrder) {
    Retain("feeder/10", "190");
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << "--snapshot" << png << "--exit-after" << "3"
                                       << url("feeder/+"));
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ExpectCounts(run.trace[0], 0, 1, 0, 0, 1);
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("feeder/2", "160"));
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[1], 0, 2, 0, 1, 1);
    ASSERT_TRUE(pub.publish("feeder/1", "20"));
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ExpectCounts(run.trace[2], 0, 3, 1, 1, 1);

    // In the topics' natural order: feeder/1, feeder/2, feeder/10.
    ExpectOnePicture(png, 200, {{20, kLime}, {160, kYellow}, {190, kRed}});
}

// A topic heard later takes its natural place among the bars, and each
// channel's alarm stays with its topic: nothing is raised again or cleared
// because another topic came to stand before it.
TEST_F(ViewOverMqtt, AnAlarmStaysWithItsTopicWhenANewTopicStandsBeforeIt) {
    Retain("feeder/10", "190");
    const QString journal = dir.filePath("alarms.jsonl");
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << "--journal" << journal << "--snapshot"
                                       << png << "--exit-after" << "2" << url("feeder/+"));
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    EXPECT_EQ(run.trace[0].unacknowledged, 1);
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("feeder/2", "100"));
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ExpectCounts(run.trace[1], 0, 2, 1, 0, 1);
    EXPECT_EQ(run.trace[1].unacknowledged, 1);

    QStringList events;
    for (const QJsonObject& o : JournalRecords(journal))
        if (o["event"] != "started" && o["event"] != "stopped")
            events << o["event"].toString() + ' ' + o["name"].toString() + ' ' + QString::number(o["value"].toDouble());
    EXPECT_EQ(events.join(" | "), "raised 10 190");
    // feeder/2 before feeder/10.
    ExpectOnePicture(png, 200, {{100, kLime}, {190, kRed}});
}

TEST_F(ViewOverMqtt, AChannelListFromAPanelFile) {
    Retain("site/south", "160");
    const QString panel = dir.filePath("panel.ini");
    QFile f(panel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[Feeders]\nsource=" + url("site") + "\nchannels=north,south,east\nmode=threshold\nfull-scale=200\n"
             "lower=150\nupper=180\nretained=current\n").toUtf8());
    f.close();
    ViewRun run({"--trace", "--snapshot", png, "--exit-after", "3", panel});
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ExpectCounts(run.trace[0], 0, 1, 0, 1, 0);
    EXPECT_EQ(run.trace[0].noData, 2) << "two channels never heard from";
    TestPublisher pub(broker.port());
    ASSERT_TRUE(pub.publish("site/east", "190"));
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[1], 0, 2, 0, 1, 1);
    EXPECT_EQ(run.trace[1].noData, 1);
    ASSERT_TRUE(pub.publish("site/north", "40"));
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ExpectCounts(run.trace[2], 0, 3, 1, 1, 1);

    ExpectOnePicture(png, 200, {{40, kLime}, {160, kYellow}, {190, kRed}});
}

TEST_F(ViewOverMqtt, ABrokerRestartFlattensTheBarsUntilDataComesBack) {
    Retain("plant/group", "[100, 120]");
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << url("plant/group"));
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ExpectCounts(run.trace[0], 0, 1, 2, 0, 0);

    broker.stop();
    ASSERT_TRUE(WaitUntil([&] { return !run.trace.empty() && run.trace.back().noData == 2; }, 20s));
    EXPECT_EQ(run.trace.back().normal, 0);
    EXPECT_EQ(run.trace.back().alarm, 0);
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("lost the connection to 127.0.0.1"); }, 20s))
        << run.stderrText().toStdString();

    ASSERT_TRUE(broker.start());
    // The view comes back on its own time (1 s, 2 s, ... after the loss): publish until it shows.
    TestPublisher pub(broker.port());
    ASSERT_TRUE(WaitUntil(
        [&] {
            pub.publish("plant/group", "[100, 170]");
            return run.trace.back().normal == 1 && run.trace.back().warning == 1;
        },
        60s))
        << run.stderrText().toStdString();
}

// Sections on one broker share one connection: a broker that goes away is
// said once on standard error, not once a section, and both sections come
// back with it.
TEST_F(ViewOverMqtt, SectionsOnOneBrokerHearItsLossOnceAndComeBackTogether) {
    Retain("plant/a", "[100]");
    Retain("plant/b", "[170]");
    const QString panel = dir.filePath("panel.ini");
    QFile f(panel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[A]\nsource=" + url("plant/a") + "\n[B]\nsource=" + url("plant/b") + "\n").toUtf8());
    f.close();
    ViewRun run(QStringList(kThreshold) << "--retained" << "current" << "--trace" << panel);
    auto shows = [&](int indicator, int normal, int warning) {
        for (auto t = run.trace.rbegin(); t != run.trace.rend(); ++t)
            if (t->indicator == indicator) return t->normal == normal && t->warning == warning;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return shows(0, 1, 0) && shows(1, 0, 1); }, 20s)) << run.stderrText().toStdString();

    broker.stop();
    // Both flat at once (NaN is an alarm here), and said.
    ASSERT_TRUE(WaitUntil([&] { return shows(0, 0, 0) && shows(1, 0, 0); }, 20s)) << run.stderrText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("lost the connection to 127.0.0.1"); }, 20s))
        << run.stderrText().toStdString();
    ASSERT_TRUE(broker.start());
    TestPublisher pub(broker.port());
    ASSERT_TRUE(WaitUntil(
        [&] {
            pub.publish("plant/a", "[120]");
            pub.publish("plant/b", "[160]");
            return shows(0, 1, 0) && shows(1, 0, 1);
        },
        60s))
        << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText().count("lost the connection to 127.0.0.1"), 1) << run.stderrText().toStdString();
}

// The view on every node of a cluster, the first of them killed (SIGKILL)
// while a publisher on the second sends: the bars go to no data, then live
// again through another node, and the journal has one data-lost and one
// data-restored for the move, never a pair per node tried. How fast is
// measured by the bench (bench/view-failover-bench.cpp).
class Failover {
public:
    // nodes: the MQTT ports, the killed one first, the publisher's second.
    Failover(const QList<int>& nodes, std::function<void()> kill, std::function<QString()> log)
        : nodes_(nodes), kill_(std::move(kill)), log_(std::move(log)), pub_(nodes[1]) {}

    void run() {
        QStringList brokers;
        for (int port : nodes_) brokers << QStringLiteral("127.0.0.1:%1").arg(port);
        ViewRun view(QStringList(kThreshold) << "--trace" << "--stale" << "1" << "--journal" << journal_
                                            << "mqtt://" + brokers.join(',') + "/plant/group");
        QTimer sender;
        QObject::connect(&sender, &QTimer::timeout, [&] { pub_.send("plant/group", "[100, 170]"); });
        sender.start(100);
        auto live = [&](qint64 after) {
            return !view.trace.empty() && view.trace.back().seenMs > after && view.trace.back().normal == 1 &&
                   view.trace.back().warning == 1;
        };
        ASSERT_TRUE(WaitUntil([&] { return live(0); }, 30s)) << view.stderrText().toStdString() << log_().toStdString();
        ASSERT_TRUE(connectedTo(view.pid(), nodes_[0])) << "the view begins with the first broker of its list";

        kill_();
        // The loss is journaled however fast the move: over loopback it may
        // come before the next picture, which then shows the new broker's data.
        ASSERT_TRUE(WaitUntil([&] { return events("data-lost") == 1; }, 20s)) << view.stderrText().toStdString();
        const qint64 lost = view.now();
        // A NATS node killed while it led one of JetStream's groups leaves the
        // others taking no MQTT session for some seconds, until they have
        // chosen a new leader (about 9 s here): the bound allows for that.
        ASSERT_TRUE(WaitUntil([&] { return live(lost); }, 60s)) << view.stderrText().toStdString() << log_().toStdString();
        EXPECT_FALSE(connectedTo(view.pid(), nodes_[0]));
        EXPECT_TRUE(connectedTo(view.pid(), nodes_[1]) || connectedTo(view.pid(), nodes_[2 % nodes_.size()]));
        EXPECT_TRUE(view.stderrText().contains(QStringLiteral("lost the connection to 127.0.0.1:%1; trying 127.0.0.1:%2")
                                                   .arg(nodes_[0])
                                                   .arg(nodes_[1])))
            << view.stderrText().toStdString();
        // Live for a while more: nothing else goes to the journal.
        const std::size_t shown = view.trace.size();
        ASSERT_TRUE(WaitUntil([&] { return view.trace.size() >= shown + 5 && events("data-restored") == 1; }, 20s));
        EXPECT_EQ(events("data-lost"), 1) << journalText().toStdString();
        EXPECT_EQ(events("data-restored"), 1) << journalText().toStdString();
    }

private:
    QString journalText() const {
        QFile f(journal_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int events(const QString& kind) const {
        int n = 0;
        for (const QString& line : journalText().split(u'\n', Qt::SkipEmptyParts))
            n += QJsonDocument::fromJson(line.toUtf8()).object().value("event").toString() == kind;
        return n;
    }

    QList<int> nodes_;
    std::function<void()> kill_;
    std::function<QString()> log_;
    TestPublisher pub_;
    QTemporaryDir dir_;
    QString journal_ = dir_.filePath("journal.jsonl");
};

TEST(ViewOverABrokerCluster, ThreeNatsNodesOneKilled) {
    TestNatsCluster cluster(3);
    ASSERT_TRUE(cluster.start()) << cluster.log().toStdString();
    Failover({cluster.mqttPort(0), cluster.mqttPort(1), cluster.mqttPort(2)}, [&] { cluster.kill(0); },
             [&] { return cluster.log(); })
        .run();
}

TEST(ViewOverABrokerCluster, TwoBridgedMosquittosOneKilled) {
    BridgedBrokers brokers;
    ASSERT_TRUE(brokers.start()) << brokers.log().toStdString();
    Failover({brokers.first->port(), brokers.second.port()}, [&] { brokers.first->kill(); }, [&] { return brokers.log(); })
        .run();
}

TEST(ViewOverMqttSecurity, AWrongPasswordIsSaidAndNeverShown) {
    TestBroker broker({.passwords = true, .tls = false, .extra = {}, .certFile = {}});
    ASSERT_TRUE(broker.start());
    qputenv("TOLVAR_VIEW_TEST_PASSWORD", "wrong-password-here");
    ViewRun run({"--trace", "--password-env", "TOLVAR_VIEW_TEST_PASSWORD",
                 QStringLiteral("mqtt://reader@127.0.0.1:%1/plant/group").arg(broker.port())});
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("check the user name and the password"); }, 20s))
        << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("refused the login as 'reader'")) << run.stderrText().toStdString();
    EXPECT_FALSE(run.stderrText().contains("wrong-password-here"));
    EXPECT_TRUE(run.trace.empty());
}

TEST(ViewOverMqttSecurity, APasswordOnTheCommandLineIsAUsageError) {
    ViewRun run({"mqtt://reader:secret@127.0.0.1:1/plant/group"});
    EXPECT_EQ(run.waitExit(), 2);
    EXPECT_TRUE(run.stderrText().contains("--password-env or --password-file")) << run.stderrText().toStdString();
    EXPECT_FALSE(run.stderrText().contains("secret"));
}

TEST(ViewOverMqttSecurity, TlsWithTheTestCaAndWithAnother) {
    TestBroker broker({.passwords = false, .tls = true, .extra = {}, .certFile = {}});
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    {
        TestPublisher pub(broker.port(), true);
        ASSERT_TRUE(pub.publish("plant/group", "[100, 190]", true));
    }
    const QString url = QStringLiteral("mqtts://127.0.0.1:%1/plant/group").arg(broker.port());
    ViewRun good(QStringList(kThreshold) << "--retained" << "current" << "--trace" << "--cafile" << TestCertificates::get().caFile << url);
    ViewRun bad(QStringList(kThreshold) << "--trace" << "--cafile" << TestCertificates::get().otherCaFile << url);
    ASSERT_TRUE(good.waitTrace(1)) << good.stderrText().toStdString();
    ExpectCounts(good.trace[0], 0, 1, 1, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return bad.stderrText().contains("the broker's certificate is not signed by the CA in"); }, 20s))
        << bad.stderrText().toStdString();
    EXPECT_TRUE(bad.trace.empty());
}

// The MQTT panel of docs/view.md: examples/panels/mqtt-plant.sh publishing to our
// broker, and examples/panels/mqtt.ini pointed at it.
TEST(ExampleMqttPanel, ThePlantScriptFeedsEveryIndicator) {
    TestBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    const QString examples = QStringLiteral(TOLVAR_EXAMPLES_DIR) + "/panels/";
    QFile in(examples + "mqtt.ini");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    const QString panel = dir.filePath("mqtt.ini");
    QFile out(panel);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(in.readAll().replace("mqtt://localhost/", QStringLiteral("mqtt://127.0.0.1:%1/").arg(broker.port()).toUtf8()));
    out.close();

    // The script is a pipeline: it and its children form a group of their own, ended as one.
    QProcess script;
    script.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    script.start(examples + "mqtt-plant.sh", {"127.0.0.1", QString::number(broker.port())});
    ASSERT_TRUE(script.waitForStarted(10000));
    struct Stop {
        QProcess& p;
        ~Stop() {
            ::kill(-pid_t(p.processId()), SIGTERM);
            p.waitForFinished(10000);
        }
    } stop{script};

    ViewRun run({"--trace", panel});
    // Each indicator shows all its bars: 12 boilers, 10 feeders, 3 tanks.
    const int bars[] = {12, 10, 3};
    EXPECT_TRUE(WaitUntil(
        [&] {
            int full = 0;
            for (int i = 0; i < 3; ++i)
                full += std::any_of(run.trace.begin(), run.trace.end(), [&](const Trace& t) {
                    return t.indicator == i && t.normal + t.warning + t.alarm == bars[i] && t.update > 0;
                });
            return full == 3;
        },
        30s))
        << run.stderrText().toStdString();
    EXPECT_FALSE(run.stderrText().contains("not a number")) << run.stderrText().toStdString();
}

}  // namespace
