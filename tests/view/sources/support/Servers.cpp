#include "Servers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tolvar::test {
namespace {

// Children die with the test program, even when it is killed.
std::unique_ptr<QProcess> makeChild() {
    auto p = std::make_unique<QProcess>();
    // Runs in the child between fork and exec, where only simple system calls are allowed. The
    // kernel sends the signal when the thread that started the child ends, so a server should be
    // started from a thread that outlives it.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p->setProcessChannelMode(QProcess::MergedChannels);
    return p;
}

// Asks with SIGTERM first and uses SIGKILL after 5 seconds. The QProcess object is kept, so log()
// can still read the output of a stopped server.
void stopChild(std::unique_ptr<QProcess>& p) {
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
    }
}

// The inode of the socket listening on 127.0.0.1:port, or 0 when none is.
quint64 listeningInode(int port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    f.readLine();  // the heading
    while (!f.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        // State 0A is a listening socket. Without this test, an accepted connection on the same
        // local port would match too.
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A") return fields[9].toULongLong();
    }
    return 0;
}

bool holdsSocket(qint64 pid, quint64 inode) {
    // Each open descriptor is a link under /proc/PID/fd, and for a socket its target reads like
    // socket:[12345], with the same inode number as in /proc/net/tcp.
    const QByteArray want = "socket:[" + QByteArray::number(inode) + "]";
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed: a socket's link points to no path that exists, and Qt lists such
    // broken links only under this flag.
    for (const QString& fd : QDir(dir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink(QFile::encodeName(dir + u'/' + fd).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, n) == want) return true;
    }
    return false;
}

// Until the server's own process listens on 127.0.0.1:port. A port that
// freePort() gave out may meanwhile have gone to another check's server
// (checks run side by side); the server then cannot listen and ends, and a
// plain connect would reach the other one unseen.
bool serverListens(QProcess& server, int port, int ms) {
    QDeadlineTimer deadline(ms);
    // Looks about every 20 ms: the wait for the process to finish doubles as the pause between two
    // looks. A port held by another process does not end the loop by itself; the server's own exit
    // or the deadline does.
    while (server.state() == QProcess::Running) {
        if (const quint64 inode = listeningInode(port); inode != 0 && holdsSocket(server.processId(), inode)) return true;
        // A server that could not listen ends: seen here at once, without an event loop.
        if (deadline.hasExpired() || server.waitForFinished(20)) return false;
    }
    return false;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished() is also false when the program could not be started, so a missing tool is
    // reported here like one that failed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

// True only when every byte was taken, so a short write counts as a failure.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

}  // namespace

// Port 0 lets the kernel choose. The socket closes on return, so the number is only likely to be
// free: another process can take it before the caller's server listens, which is why the servers
// here check and retry.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Makes the certificates on the first call and once per process, since each takes a run of
// openssl. The directory is static too, so the paths stay valid until the program ends. The paths
// are returned even when a step failed; the failure shows only on stderr.
const TestCertificates& TestCertificates::get() {
    static QTemporaryDir dir;
    static TestCertificates certs;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString d = dir.path();
        // The arguments shared by all three keys: a new P-256 key without a passphrase. With -x509
        // added, the same command writes a self-signed CA certificate; without it, a signing
        // request.
        auto key = [](const QString& out) {
            return QStringList{"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", out};
        };
        bool ok = run("openssl", key(d + "/ca.key") + QStringList{"-x509", "-days", "3", "-subj", "/CN=tolvar test CA",
                                                                   "-out", d + "/ca.crt"}) &&
                  run("openssl", key(d + "/other.key") + QStringList{"-x509", "-days", "3", "-subj",
                                                                      "/CN=tolvar other CA", "-out", d + "/other.crt"}) &&
                  run("openssl", key(d + "/server.key") + QStringList{"-subj", "/CN=127.0.0.1", "-out", d + "/server.csr"}) &&
                  writeFile(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n") &&
                  writeFile(d + "/elsewhere.cnf", "subjectAltName=DNS:elsewhere.invalid\n");
        // Signs the one server request again for each variant, so the good, the expired and the
        // misnamed certificate all fit server.key and differ only in their dates or names.
        auto sign = [&](const QString& ext, const char* days, const QString& out) {
            return run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                                   "-CAcreateserial", "-days", days, "-extfile", d + ext, "-out", d + out});
        };
        // -days -1: valid until this time yesterday.
        ok = ok && sign("/ext.cnf", "3", "/server.crt") && sign("/ext.cnf", "-1", "/expired.crt") &&
             sign("/elsewhere.cnf", "3", "/elsewhere.crt");
        if (!ok) std::fprintf(stderr, "could not make the test certificates\n");
        // Filled by position, so the order here must match the order of the fields in
        // TestCertificates.
        certs = {d + "/ca.crt",      d + "/other.crt",       d + "/server.crt",
                 d + "/server.key",  d + "/expired.crt",     d + "/elsewhere.crt"};
    });
    return certs;
}

// Called after each start with its outcome; true means that a new number was drawn and the caller
// should start again. Once a server has listened, known_ keeps the number for good, because
// clients may already be using it: a later restart has to come back on the same port or fail.
bool ServerPort::retry(bool listened) {
    known_ = known_ || listened;
    if (listened || known_ || tries_ >= kTries) return false;
    ++tries_;
    number_ = freePort();
    return true;
}

TestBroker::TestBroker(Config config) : config_(config) {}

TestBroker::~TestBroker() { stop(); }

// Also serves as a restart: it stops a running broker, writes the configuration anew and, once the
// port is known, comes back on the same one. The call to itself at the end is bounded by the tries
// that ServerPort allows.
bool TestBroker::start() {
    stop();
    const QString d = dir_.path();
    QByteArray conf = "listener " + QByteArray::number(port_.number()) + " 127.0.0.1\n"
                      "persistence false\n"
                      "log_dest stderr\n"
                      "log_type error\nlog_type warning\nlog_type notice\n";
    // As root the broker would switch to its own user and lose our files.
    if (const passwd* pw = ::getpwuid(::getuid())) conf += "user " + QByteArray(pw->pw_name) + "\n";
    if (config_.passwords) {
        // Written plain, then hashed in place: the password never goes on a command line.
        if (!writeFile(d + "/passwords", QByteArray(kUser) + ":" + kPassword + "\n")) return false;
        QFile::setPermissions(d + "/passwords", QFile::ReadOwner | QFile::WriteOwner);
        if (!run("mosquitto_passwd", {"-U", d + "/passwords"})) return false;
        conf += "allow_anonymous false\npassword_file " + QFile::encodeName(d + "/passwords") + "\n";
    } else {
        conf += "allow_anonymous true\n";
    }
    if (config_.tls) {
        const auto& c = TestCertificates::get();
        // The key below is the same in either case, so a certificate given in the config must have
        // been issued for server.key, as the expired and the misnamed one are.
        const QString cert = config_.certFile.isEmpty() ? c.certFile : config_.certFile;
        conf += "cafile " + QFile::encodeName(c.caFile) + "\ncertfile " + QFile::encodeName(cert) +
                "\nkeyfile " + QFile::encodeName(c.keyFile) + "\n";
    }
    // Comes last because a "connection" line in it opens a bridge section, and the lines after
    // that belong to the bridge.
    conf += config_.extra;
    if (!writeFile(d + "/mosquitto.conf", conf)) return false;
    proc_ = makeChild();
    proc_->start("mosquitto", {"-c", d + "/mosquitto.conf"});
    if (!proc_->waitForStarted(10000)) return false;
    const bool listened = serverListens(*proc_, port_.number(), 15000);
    return port_.retry(listened) ? start() : listened;
}

void TestBroker::stop() {
    // A process halted by SIGSTOP does not act on SIGTERM until it continues, so without this a
    // paused broker would use up the 5 seconds and be killed.
    pause(false);
    stopChild(proc_);
}

void TestBroker::pause(bool paused) {
    // A stopped broker keeps its sockets: the kernel holds the connections open while nothing
    // answers on them, which a client sees as silence and not as a disconnect.
    if (proc_ && proc_->state() == QProcess::Running) ::kill(pid_t(proc_->processId()), paused ? SIGSTOP : SIGCONT);
}

// Reading empties the buffer, so each call returns only what was printed since the one before.
QString TestBroker::log() const { return proc_ ? QString::fromUtf8(proc_->readAll()) : QString(); }

// Ends the broker with SIGKILL, so it has no chance to take leave of its clients. stop() is the
// orderly way.
void TestBroker::kill() {
    if (!proc_ || proc_->state() == QProcess::NotRunning) return;
    proc_->kill();
    proc_->waitForFinished(5000);
}

qint64 TestBroker::pid() const { return proc_ ? proc_->processId() : 0; }

bool BridgedBrokers::start() {
    // The second broker goes first because its start may move it to another port, and the first
    // broker's configuration needs the final number.
    if (!second.start()) return false;
    first.emplace(TestBroker::Config{.passwords = false, .tls = false,
                        .extra = "connection peer\naddress 127.0.0.1:" + QByteArray::number(second.port()) +
                                 "\ntopic # both 0\ncleansession true\n",
                        .certFile = {}});
    return first->start();
}

// One server of the cluster with its four listening ports. The numbers are drawn anew at each
// attempt, so they hold only after a successful start().
struct TestNatsCluster::Node {
    int client = 0, route = 0, mqtt = 0, monitor = 0;
    std::unique_ptr<QProcess> proc;
};

TestNatsCluster::TestNatsCluster(int nodes) {
    for (int i = 0; i < nodes; ++i) nodes_.push_back(std::make_unique<Node>());
}

TestNatsCluster::~TestNatsCluster() { stop(); }

void TestNatsCluster::stop() {
    for (auto& n : nodes_) stopChild(n->proc);
}

bool TestNatsCluster::start() {
    // A port freePort() gave out may go to another check's server before
    // this node listens on it: the whole cluster again, on other ports.
    for (int tries = 0; tries < 5; ++tries)
        if (startOnce()) return true;
    return false;
}

bool TestNatsCluster::startOnce() {
    // Must come before the nodes are overwritten: that destroys their QProcess objects and forgets
    // their ports.
    stop();
    // All ports are drawn before any configuration is written, since each node's file lists the
    // routes of the whole cluster.
    for (auto& n : nodes_) *n = {freePort(), freePort(), freePort(), freePort(), nullptr};
    QByteArray routes;
    for (const auto& n : nodes_)
        routes += QByteArray(routes.isEmpty() ? "" : ", ") + "nats-route://127.0.0.1:" + QByteArray::number(n->route);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& n = *nodes_[i];
        // Names count from 1 and indexes from 0, so node 0 is n1. leadsJetStream() relies on the
        // same rule.
        const QByteArray name = "n" + QByteArray::number(int(i) + 1);
        const QString store = dir_.filePath(QString::fromLatin1(name));
        // An earlier attempt or start leaves its streams and cluster state here; each start begins
        // with an empty store.
        QDir(store).removeRecursively();
        const QByteArray conf = "server_name: " + name + "\n"
                                "listen: 127.0.0.1:" + QByteArray::number(n.client) + "\n"
                                "jetstream { store_dir: \"" + QFile::encodeName(store) + "\" }\n"
                                "cluster { name: tolvar; listen: 127.0.0.1:" + QByteArray::number(n.route) +
                                "; routes: [" + routes + "] }\n"
                                "mqtt { listen: 127.0.0.1:" + QByteArray::number(n.mqtt) + " }\n"
                                "http: 127.0.0.1:" + QByteArray::number(n.monitor) + "\n";
        const QString file = dir_.filePath(QString::fromLatin1(name + ".conf"));
        if (!writeFile(file, conf)) return false;
        n.proc = makeChild();
        n.proc->start("nats-server", {"-c", file});
        if (!n.proc->waitForStarted(10000)) return false;
    }
    // Waited for only after all nodes were launched, because choosing a leader takes a majority of
    // them.
    for (auto& n : nodes_)
        if (!serverListens(*n->proc, n->mqtt, 20000)) return false;
    // Ready once each node acknowledges a QoS 1 message, which it stores
    // through JetStream: its meta leader has been chosen.
    QDeadlineTimer deadline(60000);
    // The 60 seconds are shared by all nodes and checked only between probes, so the last probe
    // may run past them.
    for (auto& n : nodes_) {
        // A fresh publisher for each try, because its constructor connects once and a failed one
        // stays unconnected.
        while (!TestPublisher(n->mqtt).publish("tolvar/probe", "1")) {
            if (deadline.hasExpired() || n->proc->state() != QProcess::Running) return false;
            QThread::msleep(200);
        }
    }
    return true;
}

// The node counts from 0 and must be below the number given to the constructor, here and in the
// other methods that take one.
int TestNatsCluster::mqttPort(int node) const { return nodes_[std::size_t(node)]->mqtt; }

void TestNatsCluster::kill(int node) {
    auto& p = nodes_[std::size_t(node)]->proc;
    if (!p || p->state() == QProcess::NotRunning) return;
    p->kill();
    p->waitForFinished(5000);
}

qint64 TestNatsCluster::pid(int node) const {
    const auto& p = nodes_[std::size_t(node)]->proc;
    return p ? p->processId() : 0;
}

QString TestNatsCluster::log() const {
    QString all;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i]->proc) all += QStringLiteral("--- node %1\n").arg(i + 1) + QString::fromUtf8(nodes_[i]->proc->readAll());
    return all;
}

// True when the node leads the cluster's meta group or any stream that is reported. The first
// running node that accepts a connection is asked, and its answer is final; false also comes back
// when no node can be reached.
bool TestNatsCluster::leadsJetStream(int node) const {
    const QString name = QStringLiteral("n%1").arg(node + 1);
    for (const auto& n : nodes_) {
        if (!n->proc || n->proc->state() != QProcess::Running) continue;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(n->monitor));
        if (!s.waitForConnected(5000)) continue;
        // With HTTP/1.0 the server closes the connection after its answer, which ends the read
        // loop below without waiting out the 5 seconds, and the body arrives unchunked.
        s.write("GET /jsz?accounts=true&streams=true HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray all;
        while (s.waitForReadyRead(5000)) all += s.readAll();
        all += s.readAll();
        // The body starts after the blank line. If there is none, indexOf() gives -1, the rest
        // from offset 3 is not valid JSON, and the empty object that results makes the lookups
        // below find nothing.
        const QJsonObject jsz = QJsonDocument::fromJson(all.mid(all.indexOf("\r\n\r\n") + 4)).object();
        if (jsz["meta_cluster"].toObject()["leader"].toString() == name) return true;
        for (const auto& account : jsz["account_details"].toArray())
            for (const auto& stream : account.toObject()["stream_detail"].toArray())
                if (stream.toObject()["cluster"].toObject()["leader"].toString() == name) return true;
        return false;
    }
    return false;
}

// A loopback connection appears twice in the table, once from each end. Matching the remote
// address picks the client's end, and the inode then ties it to the process: for port 1883, the
// line whose remote address is 0100007F:075B.
bool connectedTo(qint64 pid, int port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray remote = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    f.readLine();
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        // 01: established.
        if (fields.size() > 9 && fields[2] == remote && fields[3] == "01" && holdsSocket(pid, fields[9].toULongLong()))
            return true;
    }
    return false;
}

// No thread is started: the callbacks run inside mosquitto_loop() on the caller's thread, so
// acked_ and connected_ need no lock. The constructor waits up to 10 seconds for the broker's
// answer. A failure is not reported here but shows in publish(), which then returns false at once.
TestPublisher::TestPublisher(int port, bool tls) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_username_pw_set(mosq_, TestBroker::kUser, TestBroker::kPassword);
    if (tls) mosquitto_tls_set(mosq_, QFile::encodeName(TestCertificates::get().caFile).constData(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
        static_cast<TestPublisher*>(self)->acked_ = mid;
    });
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        // Stays false when the broker refuses the connection, for instance over a wrong password.
        static_cast<TestPublisher*>(self)->connected_ = rc == 0;
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    QDeadlineTimer deadline(10000);
    while (!connected_ && !deadline.hasExpired())
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) break;
}

TestPublisher::~TestPublisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
}

bool TestPublisher::publish(const QString& topic, const QByteArray& payload, bool retain) {
    if (!connected_) return false;
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    // QoS 1: done when the broker has acknowledged it.
    QDeadlineTimer deadline(10000);
    // Nothing is sent or received between calls, so this loop both writes the message out and
    // reads its acknowledgement.
    while (acked_ != mid && !deadline.hasExpired())
        if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) return false;
    return acked_ == mid;
}

// QoS 0: true means that the message was handed to the library and one pass of the loop went well,
// not that the broker has it.
bool TestPublisher::send(const QString& topic, const QByteArray& payload) {
    if (!connected_) return false;
    const QByteArray t = topic.toUtf8();
    return mosquitto_publish(mosq_, nullptr, t.constData(), int(payload.size()), payload.constData(), 0, false) ==
               MOSQ_ERR_SUCCESS &&
           mosquitto_loop(mosq_, 0, 1) == MOSQ_ERR_SUCCESS;
}

// Sends without waiting between messages, which is much faster than calling publish() for each.
// mid ends up as the id of the last message, and waiting for that one is enough because a broker
// acknowledges QoS 1 messages in the order they came.
bool TestPublisher::publishAll(const QList<std::pair<QString, QByteArray>>& messages) {
    if (!connected_) return false;
    int mid = 0;
    for (const auto& [topic, payload] : messages) {
        if (mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, false) !=
            MOSQ_ERR_SUCCESS)
            return false;
        // Keep the queue moving.
        if (mosquitto_loop(mosq_, 0, 1) != MOSQ_ERR_SUCCESS) return false;
    }
    QDeadlineTimer deadline(60000);
    while (acked_ != mid && !deadline.hasExpired())
        if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) return false;
    return acked_ == mid;
}

// Written once, so every start() serves the same registers again.
TestModbusServer::TestModbusServer(const QByteArray& registersJson) {
    writeFile(dir_.path() + "/registers.json", registersJson);
}

TestModbusServer::~TestModbusServer() { stop(); }

bool TestModbusServer::start() {
    stop();
    proc_ = makeChild();
    // Debian's interpreter, where Debian's pymodbus is, whatever python3 comes first on PATH.
    proc_->start("/usr/bin/python3", {TOLVAR_MODBUS_SERVER, QString::number(port_.number()), dir_.path() + "/registers.json"});
    if (!proc_->waitForStarted(10000)) return false;
    // Allows 20 seconds, since the interpreter must load its modules before it can listen. A
    // failed start moves to another port, as for the broker.
    const bool listened = serverListens(*proc_, port_.number(), 20000);
    return port_.retry(listened) ? start() : listened;
}

void TestModbusServer::stop() { stopChild(proc_); }

struct ScriptedModbusServer::State {
    State(Script s, int ms) : script(std::move(s)), delayMs(ms) {}
    Script script;
    int delayMs;
    QTcpServer server;
};

ScriptedModbusServer::ScriptedModbusServer(Script script, int answerDelayMs)
    : d_(std::make_unique<State>(std::move(script), answerDelayMs)) {
    d_->server.listen(QHostAddress::LocalHost, 0);
    // These handlers run in the event loop of the thread that made the server, so a test that
    // blocks without running events gets no answers.
    QObject::connect(&d_->server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = d_->server.nextPendingConnection()) {
            ++connections_;
            // Each connection has its own buffer, since TCP may split a request or join several in
            // one read. The handler shares ownership, so the buffer lives as long as the socket's
            // connection to it.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QIODevice::readyRead, s, [this, s, buffer] {
                *buffer += s->readAll();
                while (buffer->size() >= 7) {
                    // Bytes 4 and 5 hold the length of what follows them, so the whole message is
                    // 6 bytes longer. A request to read registers has length 6 and is 12 bytes in
                    // all.
                    const int size = 6 + qFromBigEndian<quint16>(buffer->constData() + 4);
                    if (buffer->size() < size) return;
                    const QByteArray request = buffer->left(size);
                    buffer->remove(0, size);
                    ++requests_;
                    // Counts requests received but not yet answered and keeps the peak. Two
                    // requests that arrive together bring it to 2, which shows that the client did
                    // not wait for the first answer.
                    mostWaiting_ = std::max(mostWaiting_, ++waiting_);
                    const QByteArray reply = d_->script(request);
                    if (reply.isEmpty()) continue;  // never answered: it stays waiting
                    // The socket is the timer's context: if it is deleted before the delay is
                    // over, the reply is dropped and not written to a dead object.
                    QTimer::singleShot(d_->delayMs, s, [this, s, reply] {
                        --waiting_;
                        s->write(reply);
                    });
                }
            });
        }
    });
}

ScriptedModbusServer::~ScriptedModbusServer() {
    // The server's sockets are its children and close with it.
    d_->server.close();
}

int ScriptedModbusServer::port() const { return d_->server.serverPort(); }

// Puts the 7-byte header before the PDU. The length counts the unit byte as well, so a PDU of 5
// bytes gives 6. A negative unit repeats the one from the request; another unit or protocol number
// lets a test send an answer that does not match.
QByteArray ScriptedModbusServer::answer(const QByteArray& request, const QByteArray& pdu, int unit, int protocol) {
    QByteArray a = request.left(2);  // the transaction
    a.append(char(protocol >> 8)).append(char(protocol & 0xff));
    a.append(char((pdu.size() + 1) >> 8)).append(char((pdu.size() + 1) & 0xff));
    a.append(unit < 0 ? request.at(6) : char(unit));
    return a + pdu;
}

// Answers with registers whose value is their own address: a read of 2 from 100 gives the
// function, the byte count 4, then 0 100 0 101. The request must have its full 12 bytes, and since
// the byte count is a single byte, count may be at most 127.
QByteArray ScriptedModbusServer::registersAnswer(const QByteArray& request, int function) {
    // The 7-byte header and the function byte come first, so the start address is at offset 8 and
    // the count at 10.
    const quint16 first = qFromBigEndian<quint16>(request.constData() + 8);
    const quint16 count = qFromBigEndian<quint16>(request.constData() + 10);
    QByteArray pdu;
    pdu.append(function < 0 ? request.at(7) : char(function)).append(char(2 * count));
    for (quint16 i = 0; i < count; ++i) {
        const quint16 v = quint16(first + i);
        pdu.append(char(v >> 8)).append(char(v & 0xff));
    }
    return answer(request, pdu);
}

// Offers a port on which a connect neither succeeds nor is refused. It listens but never accepts,
// and fills the queue with its own connections, so later ones get no reply from the kernel.
HangingPort::HangingPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so the kernel picks one and getsockname() reads it back. If
    // any of the three calls fails, port_ is left as it was.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    // The kernel completes one connect beyond a backlog of 0; a second for
    // good measure, and every connect after them waits for ever.
    for (int& f : filler_) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the
        // constructor itself.
        f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The first filler must be in before anyone else tries.
    waitUntil([&] {
        // getpeername() succeeds only once the connection is established, so it tells when the
        // non-blocking connect has gone through.
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        return ::getpeername(filler_[0], reinterpret_cast<sockaddr*>(&peer), &n) == 0;
    }, 5000);
}

HangingPort::~HangingPort() {
    for (int f : filler_)
        if (f >= 0) ::close(f);
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace tolvar::test
