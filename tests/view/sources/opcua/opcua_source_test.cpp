// The OPC UA source against a node-opcua server (opcua_server.js) that each
// test starts on a free 127.0.0.1 port: values and their statuses, browsing,
// the trust folder, security, logins, a server restart and a bridge killed;
// values that stand still, a server that stops answering or never answers,
// a password on a channel that is only signed, a certificate that changed.
#include <gtest/gtest.h>

#include "OpcUaSource.h"
#include "Servers.h"
#include "SourceRecorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>
#include <cmath>
#include <limits>

using namespace tolvar::view;
using tolvar::Quality;
using namespace tolvar::test;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Node.js, node-opcua and RSA keys on a busy machine: generous.
constexpr int kBound = 90000;
constexpr const char* kUser = "reader";
constexpr const char* kPassword = "opc-s3cret-for-tests";
constexpr const char* kPasswordEnv = "TOLVAR_TEST_OPCUA_PASSWORD";

// opcua_server.js in a process of its own; its certificate stays in its
// folder, so that a restarted server is the same server.
class TestOpcUaServer {
public:
    explicit TestOpcUaServer(QJsonObject settings) : settings_(std::move(settings)), port_(freePort()) {}
    ~TestOpcUaServer() { stop(); }
    bool start() {
        stop();
        QJsonObject s = settings_;
        s.insert("port", port_);
        s.insert("pki", dir_.filePath("pki"));
        proc_ = std::make_unique<QProcess>();
        proc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OPCUA_TEST_SERVER", QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact)));
        env.insert("NODE_PATH", TOLVAR_OPCUA_MODULES);
        proc_->setProcessEnvironment(env);
        proc_->start("node", {TOLVAR_OPCUA_SERVER});
        const bool ready = waitUntil([&] {
            out_ += proc_->readAllStandardOutput();
            return out_.contains("ready\n") || proc_->state() == QProcess::NotRunning;
        }, kBound);
        out_.clear();
        return ready && proc_->state() == QProcess::Running;
    }
    void stop() {
        if (!proc_ || proc_->state() == QProcess::NotRunning) return;
        ::kill(pid_t(proc_->processId()), SIGCONT);  // one a test stopped
        proc_->terminate();
        if (!proc_->waitForFinished(10000)) {
            proc_->kill();
            proc_->waitForFinished(5000);
        }
    }
    // A line of opcua_server.js's little language, waited for until done.
    bool command(const QByteArray& line) {
        proc_->write(line + '\n');
        return waitUntil([&] {
            out_ += proc_->readAllStandardOutput();
            return out_.contains("done " + line);
        }, kBound);
    }
    // How many sessions the server has open, or -1.
    int sessions() {
        out_.clear();
        if (!command("sessions")) return -1;
        static const QRegularExpression count("(?:^|\n)sessions ([0-9]+)\n");
        const auto m = count.match(QString::fromUtf8(out_));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    QString certificate() const { return dir_.filePath("pki/own/certs/certificate.pem"); }
    qint64 pid() const { return proc_ ? proc_->processId() : 0; }
    int port() const { return port_; }
    QString url(const QString& rest, const QString& user = QString()) const {
        const QString login = user.isEmpty() ? QString() : user + '@';
        return QStringLiteral("opc.tcp://") + login + QStringLiteral("127.0.0.1:") + QString::number(port_) + rest;
    }

private:
    QJsonObject settings_;
    QTemporaryDir dir_;
    int port_;
    std::unique_ptr<QProcess> proc_;
    QByteArray out_;
};

// tolvar-view on the offscreen platform, mute, with a configuration folder
// of the test's own; it dies with the test program.
void startView(QProcess& view, const QStringList& args, const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TOLVAR_MUTE", "1");
    env.insert("XDG_CONFIG_HOME", configHome);
    view.setProcessEnvironment(env);
    view.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    view.start(TOLVAR_VIEW_PATH, args);
}

// A TCP relay from a free 127.0.0.1 port to a server, run by the test's own
// event loop, that keeps every byte it passes in either direction.
class WireTap {
public:
    explicit WireTap(int to) : to_(to) {
        listener_.listen(QHostAddress::LocalHost);
        QObject::connect(&listener_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* in = listener_.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, quint16(to_));
                QObject::connect(in, &QTcpSocket::readyRead, out, [this, in, out] { relay(in, out); });
                QObject::connect(out, &QTcpSocket::connected, out, [this, in, out] { relay(in, out); });
                QObject::connect(out, &QTcpSocket::readyRead, in, [this, in, out] { relay(out, in); });
                QObject::connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
                QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            }
        });
    }
    int port() const { return listener_.serverPort(); }
    const QByteArray& seen() const { return seen_; }

private:
    void relay(QTcpSocket* from, QTcpSocket* to) {
        if (to->state() != QAbstractSocket::ConnectedState) return;
        const QByteArray bytes = from->readAll();
        seen_ += bytes;
        to->write(bytes);
    }
    int to_;
    QTcpServer listener_;
    QByteArray seen_;
};

// A client of its own for each test: its certificate, trust and refused folders.
class OpcUaSourceTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv(kPasswordEnv, kPassword); }
    std::unique_ptr<OpcUaSource> make(const QString& locator, bool login = true) {
        SourceOptions o;
        o.intervalMs = 50;
        o.redrawMs = 50;
        if (login) o.passwordEnv = kPasswordEnv;
        QString error;
        auto c = parseOpcUaLocator(locator, o, &error);
        EXPECT_TRUE(c) << error.toStdString();
        if (!c) return nullptr;
        c->configDir = home_.filePath("config");
        c->trustDir = trustDir();
        return std::make_unique<OpcUaSource>(*c);
    }
    QString trustDir() const { return home_.filePath("trusted"); }
    void trust(const TestOpcUaServer& server) {
        QDir().mkpath(trustDir());
        ASSERT_TRUE(QFile::copy(server.certificate(), trustDir() + "/server.pem"));
    }
    static TestOpcUaServer& plant() {
        static TestOpcUaServer* server = [] {
            auto* s = new TestOpcUaServer(QJsonObject{{"security", "secure"}, {"user", kUser}, {"password", kPassword}});
            EXPECT_TRUE(s->start());
            return s;
        }();
        return *server;
    }
    static void TearDownTestSuite() { plant().stop(); }

    QTemporaryDir home_;
};

// Waits for a reading with every channel heard from.
bool allHeard(const SourceRecorder& rec, int channels) {
    const Reading r = rec.latest();
    if (r.stamps.size() != channels) return false;
    for (qint64 s : r.stamps)
        if (s < 0) return false;
    return true;
}

TEST_F(OpcUaSourceTest, NodesCarryTheirValuesStatusesNamesAndUnits) {
    trust(plant());
    auto src = make(plant().url("?nodes=ns=1;s=Tank1,ns=1;s=Broken,ns=1;s=Doubtful,ns=1;s=a%2Cb,ns=1;s=Nope", kUser));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return allHeard(rec, 5); }, kBound)) << rec.why().toStdString();
    Reading r = rec.latest();
    EXPECT_TRUE(rec.latestIs({1, NaN, 42, 7, NaN}));
    using Q = Quality;
    EXPECT_EQ(r.qualities, (QVector<Q>{Q::Good, Q::NoData, Q::Uncertain, Q::Good, Q::NoData}));
    EXPECT_EQ(r.reasons, (QStringList{"", "BadSensorFailure", "UncertainLastUsableValue", "", "BadNodeIdUnknown"}));
    EXPECT_EQ(r.names, (QStringList{"Tank1", "Broken", "Doubtful", "Comma", "ns=1;s=Nope"}));
    EXPECT_EQ(r.units, "kPa");
    EXPECT_EQ(r.range, (std::optional<std::pair<double, double>>{{0.0, 100.0}})) << "the analog items' EURange";
    EXPECT_EQ(rec.state(), SourceState::Receiving);

    // Changes arrive as they happen, each with its status.
    ASSERT_TRUE(plant().command("set Tank1 12.5"));
    ASSERT_TRUE(waitUntil([&] { return rec.latest().values.value(0) == 12.5; }, kBound));
    ASSERT_TRUE(plant().command("status Tank1 BadOutOfService"));
    ASSERT_TRUE(waitUntil([&] { return std::isnan(rec.latest().values.value(0)); }, kBound));
    r = rec.latest();
    EXPECT_EQ(r.qualities.value(0), Q::NoData);
    EXPECT_EQ(r.reasons.value(0), "BadOutOfService");
    ASSERT_TRUE(plant().command("set Tank1 1"));
    ASSERT_TRUE(waitUntil([&] { return rec.latest().values.value(0) == 1; }, kBound));
}

TEST_F(OpcUaSourceTest, BrowseTakesTheVariableChildrenInNaturalOrder) {
    trust(plant());
    auto src = make(plant().url("?browse=ns=1;s=Plant", kUser));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return allHeard(rec, 5); }, kBound)) << rec.why().toStdString();
    const Reading r = rec.latest();
    // Tank10 after Tank2, and the object Pumps left out.
    EXPECT_EQ(r.names, (QStringList{"Name", "Tank1", "Tank2", "Tank10", "Valve"}));
    EXPECT_TRUE(rec.latestIs({NaN, 1, 2, 10, 1}));
    EXPECT_EQ(r.reasons.value(0), "not a number (String)");
    EXPECT_EQ(r.units, "kPa");
}

TEST_F(OpcUaSourceTest, AnUnknownServerIsRefusedUntilItsCertificateIsCopied) {
    auto src = make(plant().url("?nodes=ns=1;s=Tank2", kUser));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.readings.isEmpty());
    // One line that names the file and where it goes.
    static const QRegularExpression line("not trusted: to trust it, copy (\\S+\\.der) into (\\S+);");
    const auto m = line.match(rec.why());
    ASSERT_TRUE(m.hasMatch()) << rec.why().toStdString();
    EXPECT_EQ(m.captured(2), trustDir());
    // The client's own certificate was made on first use, under the configuration folder.
    const QString own = home_.filePath("config/pki/own/certs/client_certificate.pem");
    ASSERT_TRUE(QFile::exists(own));
    QFile ownFile(own);
    ASSERT_TRUE(ownFile.open(QIODevice::ReadOnly));
    const QByteArray ownBefore = ownFile.readAll();

    ASSERT_TRUE(QFile::copy(m.captured(1), trustDir() + "/copied.der"));
    ASSERT_TRUE(waitUntil([&] { return allHeard(rec, 1); }, kBound)) << rec.why().toStdString();
    EXPECT_TRUE(rec.latestIs({2}));
    ownFile.close();
    ASSERT_TRUE(ownFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(ownFile.readAll(), ownBefore) << "the client's certificate is kept, not made anew";
}

TEST_F(OpcUaSourceTest, AWrongPasswordIsRefused) {
    trust(plant());
    qputenv(kPasswordEnv, "not-the-password");
    auto src = make(plant().url("?nodes=ns=1;s=Tank2", kUser));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().contains("refused the login as 'reader'")) << rec.why().toStdString();
    EXPECT_FALSE(rec.why().contains("not-the-password"));
    EXPECT_TRUE(rec.readings.isEmpty());
}

TEST_F(OpcUaSourceTest, AnUnprotectedServerIsReadOnlyWhenAskedFor) {
    TestOpcUaServer open(QJsonObject{{"security", "none"}});
    ASSERT_TRUE(open.start());
    {
        auto src = make(open.url("?nodes=ns=1;s=Tank2"), false);
        ASSERT_TRUE(src);
        SourceRecorder rec(*src);
        src->start();
        ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
        EXPECT_TRUE(rec.why().contains("the server offers no Sign & Encrypt endpoint")) << rec.why().toStdString();
        EXPECT_TRUE(rec.why().contains("security=none"));
        EXPECT_TRUE(rec.readings.isEmpty());
    }
    auto src = make(open.url("?nodes=ns=1;s=Tank2&security=none"), false);
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return allHeard(rec, 1); }, kBound)) << rec.why().toStdString();
    EXPECT_TRUE(rec.latestIs({2}));
}

TEST_F(OpcUaSourceTest, AServerRestartMakesEverythingNoDataAtOnce) {
    TestOpcUaServer server(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(server.start());
    trust(server);
    auto src = make(server.url("?nodes=ns=1;s=Tank1,ns=1;s=Tank2"), false);
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1, 2}); }, kBound)) << rec.why().toStdString();
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    // One reading takes both channels away, each with the reason.
    const Reading gone = rec.latest();
    EXPECT_TRUE(rec.latestIs({NaN, NaN}));
    EXPECT_EQ(gone.qualities, (QVector<Quality>{Quality::NoData, Quality::NoData}));
    EXPECT_FALSE(gone.reasons.value(0).isEmpty());
    EXPECT_EQ(gone.reasons.value(0), gone.reasons.value(1));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1, 2}); }, kBound)) << rec.why().toStdString();
    EXPECT_EQ(rec.state(), SourceState::Receiving);
}

TEST_F(OpcUaSourceTest, AKilledBridgeIsAFailureRetriedLikeALostConnection) {
    trust(plant());
    auto src = make(plant().url("?nodes=ns=1;s=Tank2", kUser));
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return allHeard(rec, 1) && rec.latestIs({2}); }, kBound)) << rec.why().toStdString();
    const qint64 first = src->bridgePid();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    // The signal, and not a line of node-opcua's from before.
    EXPECT_EQ(rec.why(), "the OPC UA bridge was killed by signal 9 (SIGKILL); retrying in 1 s");
    EXPECT_TRUE(rec.latestIs({NaN}));
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({2}); }, kBound)) << rec.why().toStdString();
    EXPECT_NE(src->bridgePid(), first);
}

// A subscription reports only changes: values that stand still are kept
// current by its keep-alives, and go stale only when those stop.
TEST_F(OpcUaSourceTest, SteadyValuesStayCurrentUntilTheKeepAlivesStop) {
    TestOpcUaServer server(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(server.start());
    trust(server);
    const QString journal = home_.filePath("journal.jsonl");
    QProcess view;
    startView(view, {"--trace", "--stale", "1", "--journal", journal, "--trust-dir", trustDir(),
                                  server.url("?nodes=ns=1;s=Tank1,ns=1;s=Tank2")}, home_.filePath("xdg"));
    QByteArray trace;
    int lastNoData = -1;
    bool drawn = false, staleSinceDrawn = false;
    auto read = [&] {
        trace += view.readAllStandardOutput();
        while (trace.contains('\n')) {
            const qsizetype end = trace.indexOf('\n');
            const QJsonObject line = QJsonDocument::fromJson(trace.left(end)).object();
            trace.remove(0, end + 1);
            lastNoData = line.value("no_data").toInt(-1);
            if (drawn && lastNoData != 0) staleSinceDrawn = true;
            drawn = drawn || line.value("normal").toInt() == 2;
        }
    };
    ASSERT_TRUE(waitUntil([&] { read(); return drawn || view.state() == QProcess::NotRunning; }, kBound))
        << view.readAllStandardError().toStdString();
    // Three times --stale of values that never change.
    EXPECT_FALSE(waitUntil([&] { read(); return staleSinceDrawn || view.state() == QProcess::NotRunning; }, 3500));
    QFile lines(journal);
    auto journaled = [&](const char* event) {
        if (!lines.isOpen() && !lines.open(QIODevice::ReadOnly)) return false;
        lines.seek(0);
        return lines.readAll().contains(QByteArray("\"event\":\"") + event + '"');
    };
    EXPECT_FALSE(journaled("data-lost"));

    // A server that stops answering: no keep-alives, and the bars go to no data.
    ASSERT_EQ(::kill(pid_t(server.pid()), SIGSTOP), 0);
    EXPECT_TRUE(waitUntil([&] { read(); return lastNoData == 2; }, kBound));
    EXPECT_TRUE(waitUntil([&] { return journaled("data-lost"); }, kBound));
    ::kill(pid_t(server.pid()), SIGCONT);
    view.kill();
    view.waitForFinished(kBound);
}

// Said while the keep-alives are overdue, before the bridge gives the server up.
TEST_F(OpcUaSourceTest, OverdueKeepAlivesAreSaid) {
    TestOpcUaServer server(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(server.start());
    trust(server);
    auto src = make(server.url("?nodes=ns=1;s=Tank1"), false);
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.latestIs({1}); }, kBound)) << rec.why().toStdString();
    ASSERT_EQ(::kill(pid_t(server.pid()), SIGSTOP), 0);
    const QString where = QStringLiteral("127.0.0.1:%1").arg(server.port());
    EXPECT_TRUE(waitUntil([&] { return rec.why().startsWith("no keep-alive from " + where + " for "); }, kBound))
        << rec.why().toStdString();
    EXPECT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_TRUE(rec.why().startsWith("no answer from " + where + " within 10 s; retrying in")) << rec.why().toStdString();
    EXPECT_TRUE(rec.latestIs({NaN}));
}

// A server that takes the connection and never says a word.
TEST_F(OpcUaSourceTest, AServerThatNeverAnswersIsNoAnswerWithinTenSeconds) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) s->setParent(&silent);
    });
    auto src = make(QStringLiteral("opc.tcp://127.0.0.1:%1?nodes=ns=1;s=Tank1").arg(silent.serverPort()), false);
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(rec.why(), QStringLiteral("no answer from 127.0.0.1:%1 within 10 s; retrying in 1 s").arg(silent.serverPort()));
}

// On a channel that is only signed, the password goes encrypted by its token
// policy or not at all: the bytes on the wire never hold it.
TEST_F(OpcUaSourceTest, APasswordNeverCrossesASignedChannelAsItIs) {
    const struct {
        const char* tokens;
        const char* refusal;  // "" when the login is to succeed
    } cases[] = {
        {"clear-first", ""},
        {"clear-only", "the server would take the password in the clear; security=encrypt protects it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens);
        TestOpcUaServer server(QJsonObject{{"security", "secure"}, {"user", kUser}, {"password", kPassword}, {"userTokens", c.tokens}});
        ASSERT_TRUE(server.start());
        QDir(trustDir()).removeRecursively();
        trust(server);
        WireTap tap(server.port());
        auto src = make(QStringLiteral("opc.tcp://%1@127.0.0.1:%2?nodes=ns=1;s=Tank2&security=sign").arg(kUser).arg(tap.port()));
        ASSERT_TRUE(src);
        SourceRecorder rec(*src);
        src->start();
        if (*c.refusal == '\0') {
            ASSERT_TRUE(waitUntil([&] { return rec.latestIs({2}); }, kBound)) << rec.why().toStdString();
        } else {
            ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
            EXPECT_EQ(rec.why(), QStringLiteral("%1; retrying in 1 s").arg(c.refusal));
            EXPECT_TRUE(rec.readings.isEmpty());
        }
        EXPECT_FALSE(tap.seen().isEmpty());
        EXPECT_FALSE(tap.seen().contains(kPassword));
    }
}

// The SHA-1 thumbprint of a PEM certificate: of the DER between its markers.
QString thumbprintOf(const QString& pemFile) {
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray base64;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.startsWith("-----")) base64 += line.trimmed();
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha1).toHex());
}

// A server of the same application with another certificate than the one
// trusted may be an impostor: never the line that invites to trust it.
TEST_F(OpcUaSourceTest, AChangedCertificateIsNotOfferedForTrust) {
    trust(plant());
    TestOpcUaServer renewed(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(renewed.start());
    auto src = make(renewed.url("?nodes=ns=1;s=Tank2"), false);
    ASSERT_TRUE(src);
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(rec.why(), QStringLiteral("the server's certificate has changed (trusted: %1, offered: %2): check with its "
                                        "administrator before trusting it; retrying in 1 s")
                             .arg(thumbprintOf(plant().certificate()), thumbprintOf(renewed.certificate())));
    EXPECT_TRUE(rec.readings.isEmpty());
}

// Sections on one server read it through one bridge and one session, each
// with its own nodes and interval; one refused or gone, the others read on.
TEST_F(OpcUaSourceTest, SectionsOnOneServerShareOneBridgeAndOneSession) {
    TestOpcUaServer server(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(server.start());
    trust(server);
    auto tanks = make(server.url("?nodes=ns=1;s=Tank1,ns=1;s=Tank2"), false);
    auto other = make(server.url("?browse=ns=1;s=Other&interval=200"), false);
    ASSERT_TRUE(tanks && other);
    SourceRecorder recTanks(*tanks), recOther(*other);
    tanks->start();
    other->start();
    ASSERT_TRUE(waitUntil([&] { return allHeard(recTanks, 2) && allHeard(recOther, 3); }, kBound))
        << recTanks.why().toStdString() << " / " << recOther.why().toStdString();
    EXPECT_TRUE(recTanks.latestIs({1, 2}));
    EXPECT_EQ(recOther.latest().names, (QStringList{"Broken", "Comma", "Doubtful"}));
    EXPECT_TRUE(recOther.latestIs({NaN, 7, 42}));
    const qint64 bridge = tanks->bridgePid();
    EXPECT_GT(bridge, 0);
    EXPECT_EQ(other->bridgePid(), bridge);
    EXPECT_EQ(server.sessions(), 1);

    // A subscription the server cannot have fails its section alone.
    auto nothing = make(server.url("?browse=ns=1;s=Pumps"), false);
    ASSERT_TRUE(nothing);
    SourceRecorder recNothing(*nothing);
    nothing->start();
    ASSERT_TRUE(waitUntil([&] { return recNothing.state() == SourceState::Failed; }, kBound));
    EXPECT_EQ(recNothing.why(), "ns=1;s=Pumps has no Variable children; retrying in 1 s");
    EXPECT_EQ(nothing->bridgePid(), bridge);
    EXPECT_EQ(recTanks.state(), SourceState::Receiving);
    EXPECT_EQ(recOther.state(), SourceState::Receiving);
    nothing.reset();

    tanks.reset();
    ASSERT_TRUE(server.command("set Doubtful 43"));
    ASSERT_TRUE(waitUntil([&] { return recOther.latestIs({NaN, 7, 43}); }, kBound)) << recOther.why().toStdString();
    EXPECT_EQ(recOther.state(), SourceState::Receiving);
    EXPECT_EQ(other->bridgePid(), bridge);
    EXPECT_EQ(server.sessions(), 1);
}

// Killed outright, the view takes its bridge with it.
TEST_F(OpcUaSourceTest, TheBridgeDiesWithTheViewEvenOnSigkill) {
    trust(plant());
    QProcess view;
    startView(view, {"--trace", "--password-env", kPasswordEnv, "--trust-dir", trustDir(),
                                  plant().url("?nodes=ns=1;s=Tank2", kUser)}, home_.filePath("xdg"));
    // The bridge is the view's child; the view draws once the value is in.
    QByteArray trace;
    ASSERT_TRUE(waitUntil([&] {
        trace += view.readAllStandardOutput();
        return trace.contains("\"normal\":1");
    }, kBound)) << trace.toStdString();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(view.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    ASSERT_EQ(pids.size(), 1);
    const QString bridge = QStringLiteral("/proc/%1").arg(QString::fromLatin1(pids.front()));
    ASSERT_TRUE(QFile::exists(bridge));
    ::kill(pid_t(view.processId()), SIGKILL);
    ASSERT_TRUE(view.waitForFinished(kBound));
    // Gone, or dead and waiting to be reaped by whoever inherited it.
    EXPECT_TRUE(waitUntil([&] {
        QFile stat(bridge + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
    }, kBound));
}

// The program with a panel of two sections on one server: one bridge, the
// view's only child, and each section drawn with its own nodes.
TEST_F(OpcUaSourceTest, APanelOnOneServerStartsOneBridge) {
    TestOpcUaServer server(QJsonObject{{"security", "secure"}});
    ASSERT_TRUE(server.start());
    trust(server);
    const QString panel = home_.filePath("plant.ini");
    QFile f(panel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Tanks]\nsource=%1\n[Big tank]\nsource=%2\ninterval=0.2\n")
                .arg(server.url("?nodes=ns=1;s=Tank1,ns=1;s=Tank2"), server.url("?nodes=ns=1;s=Tank10"))
                .toUtf8());
    f.close();
    QProcess view;
    startView(view, {"--trace", "--trust-dir", trustDir(), panel}, home_.filePath("xdg"));
    // Each section drawn with all of its bars normal: 2 tanks, then 1.
    QByteArray trace;
    bool drawn[2] = {false, false};
    ASSERT_TRUE(waitUntil([&] {
        trace += view.readAllStandardOutput();
        while (trace.contains('\n')) {
            const qsizetype end = trace.indexOf('\n');
            const QJsonObject line = QJsonDocument::fromJson(trace.left(end)).object();
            trace.remove(0, end + 1);
            const int i = line.value("indicator").toInt(-1);
            if (i == 0 || i == 1) drawn[i] = drawn[i] || line.value("normal").toInt() == 2 - i;
        }
        return (drawn[0] && drawn[1]) || view.state() == QProcess::NotRunning;
    }, kBound));
    ASSERT_TRUE(drawn[0] && drawn[1]) << view.readAllStandardError().toStdString();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(view.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    EXPECT_EQ(children.readAll().trimmed().split(' ').size(), 1) << "one bridge for both sections";
    EXPECT_EQ(server.sessions(), 1);
    view.kill();
    view.waitForFinished(kBound);
}

// tolvar-view run to its end with a configuration folder of the test's own:
// its exit status and what it said on standard error.
struct ProgramRun {
    int status = -1;
    QString stderrText;
};
ProgramRun runView(const QStringList& args, const QString& configHome) {
    QProcess view;
    startView(view, args, configHome);
    if (!view.waitForFinished(kBound)) {
        view.kill();
        view.waitForFinished(5000);
    }
    return {view.exitStatus() == QProcess::NormalExit ? view.exitCode() : -1,
            QString::fromUtf8(view.readAllStandardError())};
}

// The bad input of OPC UA as the program meets it: a locator at fault is one
// line and exit status 2, before anything starts; an unknown server is one
// line that says which file to copy where, and the view goes on.
TEST_F(OpcUaSourceTest, TheProgramSaysBadInputInOneLine) {
    const struct {
        const char* locator;
        const char* line;
    } usage[] = {
        {"opc.tcp://:4840?nodes=i=5", "no host (want opc.tcp://host:port[/path])"},
        {"opc.tcp://plc:4840?nodes=ns=2;x=1", "'ns=2;x=1' is not a NodeId (want ns=N;i=NUMBER, ns=N;s=TEXT, "
                                              "ns=N;g=GUID or ns=N;b=BASE64, with %2C for a comma inside one)"},
        {"opc.tcp://plc:4840?nodes=i=5&browse=i=85", "give either nodes=ID,ID,... or browse=ID"},
        {"opc.tcp://plc:4840?nodes=i=5&security=maybe", "bad value 'maybe' for security (want encrypt, sign or none)"},
        {"opc.tcp://ann@plc:4840?nodes=i=5&security=none",
         "security=none would send the login unprotected; leave it out for Sign & Encrypt"},
    };
    for (const auto& c : usage) {
        SCOPED_TRACE(c.locator);
        const ProgramRun run = runView({c.locator}, home_.filePath("xdg"));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.stderrText, QStringLiteral("tolvar-view: %1: %2 (see --help)\n").arg(c.locator, c.line));
    }

    // Not yet trusted: the view runs on (here until its one picture, the
    // bars no data once --stale has passed) and says what to do, and
    // nothing else: not the notes node-opcua makes on the way.
    const QString locator = plant().url("?nodes=ns=1;s=Tank2");
    const ProgramRun run = runView({"--exit-after", "1", "--stale", "1", "--timeout", "60", "--trust-dir", trustDir(), locator},
                                   home_.filePath("xdg"));
    EXPECT_EQ(run.status, 0);
    static const QRegularExpression said(
        "^tolvar-view: (\\S+): the server's certificate is not trusted: to trust it, copy (\\S+)/rejected/\\S+\\.der "
        "into (\\S+); retrying in [0-9]+ s$");
    // A busy machine may let the view retry before its picture: the same line again.
    const QStringList lines = run.stderrText.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        const auto m = said.match(line);
        ASSERT_TRUE(m.hasMatch()) << run.stderrText.toStdString();
        EXPECT_EQ(m.captured(1), locator);
        EXPECT_EQ(m.captured(2), home_.filePath("xdg/tolvar/opcua"));
        EXPECT_EQ(m.captured(3), trustDir());
    }
}

// A bridge of the test's own, run by /bin/sh in a folder that looks like an
// installed bridge's: it takes the view's request and its one subscription
// (id 1), says the lines given, and ends when the view closes the pipe.
class ScriptedBridge {
public:
    explicit ScriptedBridge(const QList<QByteArray>& lines) {
        QDir().mkpath(dir_.filePath("node_modules/node-opcua-client"));
        QFile script(path());
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("read request\nread add\ncat <<'LINES'\n");
        for (const QByteArray& line : lines) script.write(line + '\n');
        script.write("LINES\ncat >/dev/null\n");
    }
    QString path() const { return dir_.filePath("bridge.sh"); }
    // A source of three channels on it.
    std::unique_ptr<OpcUaSource> source() const {
        QString error;
        auto c = parseOpcUaLocator("opc.tcp://127.0.0.1:1?nodes=i=1,i=2,i=3&security=none", SourceOptions{}, &error);
        EXPECT_TRUE(c) << error.toStdString();
        c->node = "/bin/sh";
        c->bridge = path();
        c->configDir = dir_.filePath("config");
        c->trustDir = dir_.filePath("trusted");
        return std::make_unique<OpcUaSource>(*c);
    }
    // A "d" line: Good numbers packed as the bridge packs them (the values,
    // then their indices), and the other rows as they are.
    static QByteArray changes(const QVector<double>& values, const QVector<quint32>& indices, const QByteArray& others = {}) {
        QByteArray packed;
        for (double v : values) packed.append(reinterpret_cast<const char*>(&v), sizeof v);
        for (quint32 i : indices) packed.append(reinterpret_cast<const char*>(&i), sizeof i);
        QByteArray line = R"({"t":"d","id":1,"n":)" + QByteArray::number(indices.size()) + R"(,"b":")" + packed.toBase64() + '"';
        if (!others.isEmpty()) line += R"(,"c":)" + others;
        return line + '}';
    }

private:
    QTemporaryDir dir_;
};

const QByteArray kHello = R"({"t":"hello","protocol":2})";
const QByteArray kThreeItems = R"({"t":"items","id":1,"names":["a","b","c"],"units":["","",""],"ranges":[null,null,null]})";

// Each change lands on its own bar with its quality, whether it came packed
// as a Good number or as a row of its own; a change of a bar that is not
// there is left out, and a line whose packed numbers do not add up is said
// and taken for nothing.
TEST(OpcUaBridgeLines, CarryEachChangeToItsBarWithItsQuality) {
    const ScriptedBridge bridge({
        kHello,
        kThreeItems,
        ScriptedBridge::changes({1.5, -2.25}, {2, 0}, R"([[1,7,1,"UncertainLastUsableValue"]])"),
        ScriptedBridge::changes({4}, {9}, R"([[0,null,2,"BadSensorFailure"],[5,1,0,""]])"),
        R"({"t":"d","id":1,"n":2,"b":")" + QByteArray(12, '\0').toBase64() + R"("})",
        ScriptedBridge::changes({3}, {1}),
    });
    auto src = bridge.source();
    SourceRecorder rec(*src);
    src->start();
    ASSERT_TRUE(waitUntil([&] { return rec.readings.size() >= 3; }, kBound)) << rec.why().toStdString();
    using Q = Quality;
    const struct {
        QVector<double> values;
        QVector<Q> qualities;
        QStringList reasons;
    } want[] = {
        {{-2.25, 7, 1.5}, {Q::Good, Q::Uncertain, Q::Good}, {"", "UncertainLastUsableValue", ""}},
        {{NaN, 7, 1.5}, {Q::NoData, Q::Uncertain, Q::Good}, {"BadSensorFailure", "UncertainLastUsableValue", ""}},
        {{NaN, 3, 1.5}, {Q::NoData, Q::Good, Q::Good}, {"BadSensorFailure", "", ""}},
    };
    ASSERT_EQ(rec.readings.size(), 3);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Reading& r = rec.readings[k];
        ASSERT_EQ(r.values.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(r.values[i] == want[k].values[i] || (std::isnan(r.values[i]) && std::isnan(want[k].values[i])))
                << "bar " << i << ": " << r.values[i];
        EXPECT_EQ(r.qualities, want[k].qualities);
        EXPECT_EQ(r.reasons, want[k].reasons);
        for (qint64 stamp : r.stamps) EXPECT_GE(stamp, 0) << "each bar heard from";
    }
    EXPECT_EQ(rec.problems.size(), 1);
    EXPECT_TRUE(rec.sawProblem("the OPC UA bridge said something unexpected: {\"t\":\"d\",\"id\":1,\"n\":2,"))
        << rec.problems.join('\n').toStdString();
    EXPECT_EQ(rec.state(), SourceState::Receiving);
}

// A view and a bridge of two releases stop at once with a line that says
// so, on either side, rather than read each other's lines as something else.
TEST(OpcUaBridgeLines, AnotherProtocolIsSaidAndNotRetried) {
    const struct {
        QByteArray first;
        QString theirs;
    } cases[] = {
        {R"({"t":"connected","mode":"None","policy":"None"})", "an older protocol"},
        {ScriptedBridge::changes({1}, {0}), "an older protocol"},
        {R"({"t":"hello","protocol":3})", "protocol 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        const ScriptedBridge bridge({c.first, kThreeItems, ScriptedBridge::changes({1}, {0})});
        auto src = bridge.source();
        SourceRecorder rec(*src);
        src->start();
        ASSERT_TRUE(waitUntil([&] { return rec.state() == SourceState::Failed; }, kBound)) << rec.why().toStdString();
        const QString line = QStringLiteral("the OPC UA bridge %1 speaks %2 and this view protocol 2: install the view and "
                                            "its bridge of one release").arg(bridge.path(), c.theirs);
        EXPECT_EQ(rec.why(), line) << "no retry";
        EXPECT_EQ(rec.problems, QStringList{line});
        EXPECT_TRUE(rec.readings.isEmpty()) << "nothing read from it";
        EXPECT_EQ(src->bridgePid(), 0);
    }

    // The bridge, given the request of a view of another release.
    const QString bridgeJs = QFileInfo(QStringLiteral(TOLVAR_OPCUA_MODULES)).dir().filePath("bridge.js");
    const struct {
        QByteArray request;
        QString theirs;
    } views[] = {
        {R"({"endpoint":"opc.tcp://127.0.0.1:1","security":"none"})", "an older one"},
        {R"({"endpoint":"opc.tcp://127.0.0.1:1","security":"none","protocol":1})", "1"},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.request.toStdString());
        QProcess node;
        node.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        node.start("node", {bridgeJs});
        node.write(v.request + '\n');
        ASSERT_TRUE(node.waitForFinished(kBound));
        EXPECT_EQ(node.exitCode(), 1);
        const QJsonObject said = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        EXPECT_EQ(said.value("t").toString(), "fail");
        EXPECT_EQ(said.value("why").toString(), QStringLiteral("this OPC UA bridge speaks protocol 2 and the view %1: install "
                                                               "the view and its bridge of one release").arg(v.theirs));
    }
}

struct LocatorCase {
    const char* locator;
    const char* error;  // a part of the message, or "" for a good locator
};

class OpcUaLocators : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(OpcUaLocators, AreCheckedBeforeAnythingStarts) {
    const LocatorCase& c = GetParam();
    QString error;
    const auto config = parseOpcUaLocator(c.locator, SourceOptions{}, &error);
    if (*c.error == '\0') {
        EXPECT_TRUE(config) << error.toStdString();
    } else {
        EXPECT_FALSE(config);
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpcUaLocators,
    ::testing::Values(
        LocatorCase{"opc.tcp://plc:4840/ua?nodes=ns=2;s=Tank 1,i=2258,ns=3;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", ""},
        LocatorCase{"opc.tcp://plc?browse=ns=2;s=Plant&interval=250&security=sign", ""},
        LocatorCase{"opc.tcp://plc:4840?nodes=ns=2;s=x&browse=ns=2;s=y", "either nodes="},
        LocatorCase{"opc.tcp://plc:4840", "either nodes="},
        LocatorCase{"opc.tcp://plc:4840?nodes=ns=2;x=1", "is not a NodeId"},
        LocatorCase{"opc.tcp://plc:4840?nodes=ns=2;s=a,,i=5", "'' is not a NodeId"},
        LocatorCase{"opc.tcp://plc:4840?nodes=i=5&security=maybe", "bad value 'maybe' for security"},
        LocatorCase{"opc.tcp://plc:4840?nodes=i=5&interval=5", "bad value '5' for interval"},
        LocatorCase{"opc.tcp://plc:4840?nodes=i=5&colour=red", "unknown key 'colour'"},
        LocatorCase{"opc.tcp://ann:pw@plc:4840?nodes=i=5", "a password in the URL"},
        LocatorCase{"opc.tcp://ann@plc:4840?nodes=i=5&security=none", "security=none would send the login unprotected"},
        LocatorCase{"opc.tcp://:4840?nodes=i=5", "no host"}));

// %2C is a comma inside a NodeId, a bare comma separates two.
TEST(OpcUaLocator, KeepsAnEncodedCommaInsideItsNodeId) {
    QString error;
    const auto c = parseOpcUaLocator("opc.tcp://plc:4841/ua?nodes=ns=1;s=a%2Cb,i=5,ns=2;s=50%25", SourceOptions{}, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->nodes, (QStringList{"ns=1;s=a,b", "i=5", "ns=2;s=50%"}));
    EXPECT_EQ(c->endpoint, "opc.tcp://plc:4841/ua");
    EXPECT_EQ(c->port, 4841);
}

// The status line, the journal and the messages name a source by its
// locator; a long list of nodes is cut to what fits a line and the count.
TEST(OpcUaSourceName, CutsALongListOfNodesToItsFirstAndTheirCount) {
    QStringList thirty;
    for (int i = 0; i < 30; ++i) thirty << QStringLiteral("ns=1;s=Bench%2F%1").arg(i);
    const QString many = thirty.join(',');
    const struct {
        QString locator;
        QString name;
    } cases[] = {
        {"opc.tcp://plc:4840?nodes=ns=2;s=Tank 1,i=2258&security=sign", "opc.tcp://plc:4840?nodes=ns=2;s=Tank 1,i=2258&security=sign"},
        {"opc.tcp://plc?browse=ns=2;s=Plant", "opc.tcp://plc?browse=ns=2;s=Plant"},
        // 100 characters of the list: the first five nodes of 16 and their commas.
        {"opc.tcp://plc:4840?nodes=" + many + "&interval=100&security=none",
         "opc.tcp://plc:4840?nodes=ns=1;s=Bench%2F0,ns=1;s=Bench%2F1,ns=1;s=Bench%2F2,ns=1;s=Bench%2F3,ns=1;s=Bench%2F4,"
         "... (30 nodes)&interval=100&security=none"},
        // One node longer than that is kept whole.
        {"opc.tcp://plc?nodes=ns=2;s=" + QString(120, 'x') + ",i=5", "opc.tcp://plc?nodes=ns=2;s=" + QString(120, 'x') + ",... (2 nodes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(opcUaSourceName(c.locator), c.name);
}

}  // namespace
