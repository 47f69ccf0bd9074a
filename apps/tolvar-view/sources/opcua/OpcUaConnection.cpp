#include "OpcUaConnection.h"

#include "SharedConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef TOLVAR_OPCUA_BRIDGE
#define TOLVAR_OPCUA_BRIDGE ""
#endif
#ifndef TOLVAR_OPCUA_BRIDGE_INSTALLED
#define TOLVAR_OPCUA_BRIDGE_INSTALLED ""
#endif

namespace tolvar::view {
namespace {

// What is kept of the bridge's standard error, for a failure's reason.
constexpr int kStderrTail = 4096;
// The version of the lines spoken with bridge.js (its kProtocol): the view
// names it in its first line, the bridge answers with a hello that names its
// own, and two that differ stop at once with a line that says so.
constexpr int kProtocol = 2;
// The bytes of one packed Good number: a double and a quint32.
constexpr qsizetype kPackedSize = sizeof(double) + sizeof(quint32);

// A bridge that a signal ended: the signal says it all (its standard error
// holds only node-opcua's notes from before).
QString killedBy(int signal) {
    const char* abbrev = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
    if (!abbrev) return QStringLiteral("the OPC UA bridge was killed by a signal");
    return QStringLiteral("the OPC UA bridge was killed by signal %1 (SIG%2)").arg(signal).arg(QLatin1String(abbrev));
}

// A bridge that ended without saying why: for a failure, the last line of
// its standard error that is neither one of node-opcua's timed notes
// ("10:58:33.483Z :client_base_impl  :600  Creating default certificate
// ..."), nor a line of a stack trace or Node.js's version.
QString endedWith(int code, const QByteArray& stderrTail) {
    const QString how = QStringLiteral("the OPC UA bridge ended (exit code %1)").arg(code);
    if (code == 0) return how;
    static const QRegularExpression chatter(QStringLiteral("^(?:[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]+Z :|at |Node\\.js v[0-9]|\\^+$)"));
    QString last;
    for (const QByteArray& raw : stderrTail.split('\n')) {
        const QString line = QString::fromUtf8(raw.trimmed());
        if (!line.isEmpty() && !chatter.match(line).hasMatch()) last = line;
    }
    return last.isEmpty() ? how : QStringLiteral("%1: %2").arg(how, last.left(300));
}

// The bridge installed with the program (relative to its folder); in a build
// tree, the source tree's.
QString bridgePath() {
    if (*TOLVAR_OPCUA_BRIDGE_INSTALLED) {
        const QString installed =
            QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TOLVAR_OPCUA_BRIDGE_INSTALLED)));
        if (QFileInfo::exists(installed)) return installed;
    }
    return QString::fromUtf8(TOLVAR_OPCUA_BRIDGE);
}

}  // namespace

double OpcUaChanges::value(qsizetype k) const {
    double v;
    std::memcpy(&v, packed.constData() + k * qsizetype(sizeof(double)), sizeof v);
    return v;
}

quint32 OpcUaChanges::index(qsizetype k) const {
    quint32 i;
    std::memcpy(&i, packed.constData() + good * qsizetype(sizeof(double)) + k * qsizetype(sizeof(quint32)), sizeof i);
    return i;
}

std::shared_ptr<OpcUaConnection> OpcUaConnection::get(const OpcUaServer& server) {
    return SharedConnections<OpcUaServer, OpcUaConnection>::get(server, [&] { return new OpcUaConnection(server); });
}

OpcUaConnection::OpcUaConnection(const OpcUaServer& server) : server_(server) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &OpcUaConnection::launch);
}

OpcUaConnection::~OpcUaConnection() { stopBridge(); }

qint64 OpcUaConnection::bridgePid() const { return bridge_ ? bridge_->processId() : 0; }

template <typename F>
void OpcUaConnection::tellAll(F f) {
    // A client may go while it is told; those after it are still told.
    const std::vector<Member> members = members_;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.client == members[i].client; }))
            f(members[i].client, i == 0);
}

OpcUaConnection::Member* OpcUaConnection::member(int id) {
    const auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.id == id; });
    return it == members_.end() ? nullptr : &*it;
}

void OpcUaConnection::attach(Client* client, const QJsonObject& subscription) {
    members_.push_back({client, nextId_++, subscription});
    if (members_.size() == 1 && !bridge_ && !retryTimer_.isActive() && !down_) {
        launch();
        return;
    }
    if (down_) client->bridgeDown(down_->first, down_->second, members_.size() == 1);
    else if (!waiting_.isEmpty()) client->bridgeWaiting(waiting_);
    if (bridge_) sendSubscription(members_.back());
}

void OpcUaConnection::detach(Client* client) {
    const auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.client == client; });
    if (it == members_.end()) return;
    if (bridge_) write({{QStringLiteral("t"), QStringLiteral("remove")}, {QStringLiteral("id"), it->id}});
    members_.erase(it);
}

void OpcUaConnection::resubscribe(Client* client) {
    for (const Member& m : members_)
        if (m.client == client && bridge_) sendSubscription(m);
}

void OpcUaConnection::sendSubscription(const Member& m) {
    QJsonObject line = m.subscription;
    line.insert(QStringLiteral("t"), QStringLiteral("add"));
    line.insert(QStringLiteral("id"), m.id);
    write(line);
}

void OpcUaConnection::write(const QJsonObject& line) {
    if (!bridge_) return;
    bridge_->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void OpcUaConnection::stopBridge() {
    if (!bridge_) return;
    QProcess* p = std::exchange(bridge_, nullptr);
    p->disconnect(this);
    // Its standard input closing ends it; the kill is for one that hangs.
    p->closeWriteChannel();
    if (!p->waitForFinished(2000)) {
        p->kill();
        p->waitForFinished(2000);
    }
    delete p;
}

void OpcUaConnection::launch() {
    stopBridge();
    failure_.clear();
    greeted_ = false;
    stderrTail_.clear();
    down_.reset();
    const QString node = server_.node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : server_.node;
    const QString bridge = server_.bridge.isEmpty() ? bridgePath() : server_.bridge;
    QString missing;
    if (node.isEmpty())
        missing = QStringLiteral("OPC UA needs Node.js (node), which is not on PATH");
    else if (bridge.isEmpty() || !QFileInfo::exists(bridge))
        missing = QStringLiteral("this build of tolvar-view has no OPC UA bridge");
    else if (!QFileInfo::exists(QFileInfo(bridge).dir().filePath(QStringLiteral("node_modules/node-opcua-client"))))
        missing = QStringLiteral("the OPC UA bridge's modules are not installed in %1 (in a source tree, "
                                 "scripts/setup-deps.sh installs them)")
                      .arg(QFileInfo(bridge).dir().filePath(QStringLiteral("node_modules")));
    if (!missing.isEmpty()) {
        // Nothing a retry would change.
        down_ = std::make_pair(missing, -1);
        tellAll([&](Client* c, bool first) { c->bridgeDown(missing, -1, first); });
        return;
    }
    waiting_ = QStringLiteral("connecting to %1").arg(server_.where());
    tellAll([&](Client* c, bool) { c->bridgeWaiting(waiting_); });

    bridge_ = new QProcess(this);
    // Dies with the view, even one killed outright; and a view that was gone
    // before the bridge got that far ends it at once.
    const pid_t parent = getpid();
    bridge_->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!server_.passwordEnv.isEmpty()) env.remove(server_.passwordEnv);
    bridge_->setProcessEnvironment(env);
    connect(bridge_, &QProcess::readyReadStandardOutput, this, &OpcUaConnection::onOutput);
    connect(bridge_, &QProcess::readyReadStandardError, this, [this] {
        stderrTail_ += bridge_->readAllStandardError();
        if (stderrTail_.size() > kStderrTail) stderrTail_ = stderrTail_.right(kStderrTail);
    });
    connect(bridge_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        onOutput();
        if (!bridge_) return;  // one of another protocol, stopped as it said so
        if (!failure_.isEmpty()) return onBridgeEnded(failure_);
        onBridgeEnded(status == QProcess::CrashExit ? killedBy(code) : endedWith(code, stderrTail_));
    });
    connect(bridge_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onBridgeEnded(QStringLiteral("cannot start the OPC UA bridge: %1").arg(bridge_->errorString()));
    });

    QJsonObject request{
        {QStringLiteral("endpoint"), server_.endpoint},
        {QStringLiteral("security"), server_.security},
        {QStringLiteral("trustDir"), server_.trustDir},
        {QStringLiteral("rejectedDir"), server_.configDir + QStringLiteral("/rejected")},
        {QStringLiteral("pkiDir"), server_.configDir + QStringLiteral("/pki")},
        {QStringLiteral("protocol"), kProtocol},
    };
    if (!server_.user.isEmpty()) request.insert(QStringLiteral("user"), server_.user);
    // The password goes through the pipe, never on the bridge's command line.
    if (server_.password) request.insert(QStringLiteral("password"), QString::fromUtf8(*server_.password));
    // Made here, so that the user has the folder to copy a certificate into.
    QDir().mkpath(server_.trustDir);
    bridgeProgram_ = bridge;
    bridge_->start(node, {bridge});
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    line += '\n';
    bridge_->write(line);
    line.fill('\0');
    for (const Member& m : members_) sendSubscription(m);
}

void OpcUaConnection::onOutput() {
    while (bridge_ && bridge_->canReadLine()) onLine(bridge_->readLine());
}

void OpcUaConnection::onLine(const QByteArray& line) {
    const QJsonObject m = QJsonDocument::fromJson(line).object();
    const QString type = m.value(QStringLiteral("t")).toString();
    const int id = m.value(QStringLiteral("id")).toInt(-1);
    // Before its hello, a bridge may only say why it cannot go on (a view
    // that speaks another protocol among the reasons).
    if (!greeted_ && type != QLatin1String("fail")) {
        const int protocol = m.value(QStringLiteral("protocol")).toInt(-1);
        if (type == QLatin1String("hello") && protocol == kProtocol) {
            greeted_ = true;
            return;
        }
        const QString theirs = type == QLatin1String("hello") && protocol > 0 ? QStringLiteral("protocol %1").arg(protocol)
                                                                             : QStringLiteral("an older protocol");
        return onMismatch(QStringLiteral("the OPC UA bridge %1 speaks %2 and this view protocol %3: install the view and its "
                                         "bridge of one release")
                              .arg(bridgeProgram_, theirs)
                              .arg(kProtocol));
    }
    if (type == QLatin1String("d")) {
        OpcUaChanges changes;
        changes.good = m.value(QStringLiteral("n")).toInteger(-1);
        const auto packed = QByteArray::fromBase64Encoding(m.value(QStringLiteral("b")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (changes.good < 0 || !packed || packed.decoded.size() != changes.good * kPackedSize) {
            if (!members_.empty()) members_.front().client->bridgeSaidOddly(QString::fromUtf8(line.trimmed().left(200)));
            return;
        }
        changes.packed = packed.decoded;
        changes.others = m.value(QStringLiteral("c")).toArray();
        // Data has come: the connection works, and the next failure is retried soon.
        backoff_.reset();
        if (Member* to = member(id)) to->client->bridgeChanges(changes);
    } else if (type == QLatin1String("alive")) {
        if (Member* to = member(id)) to->client->bridgeAlive();
    } else if (type == QLatin1String("items")) {
        if (Member* to = member(id)) to->client->bridgeItems(m);
    } else if (type == QLatin1String("subfail")) {
        if (Member* to = member(id)) to->client->bridgeRefused(m.value(QStringLiteral("why")).toString());
    } else if (type == QLatin1String("connected")) {
        waiting_ = QStringLiteral("connected to %1 (%2, %3); subscribing")
                       .arg(server_.where(), m.value(QStringLiteral("mode")).toString(), m.value(QStringLiteral("policy")).toString());
        tellAll([&](Client* c, bool) { c->bridgeWaiting(waiting_); });
    } else if (type == QLatin1String("fail")) {
        failure_ = m.value(QStringLiteral("why")).toString();
    } else if (!members_.empty()) {
        members_.front().client->bridgeSaidOddly(QString::fromUtf8(line.trimmed().left(200)));
    }
}

void OpcUaConnection::onMismatch(const QString& why) {
    // Called from the bridge's own signals: it goes once it has ended.
    QProcess* p = std::exchange(bridge_, nullptr);
    p->disconnect(this);
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->kill();
    waiting_.clear();
    down_ = std::make_pair(why, -1);
    tellAll([&](Client* c, bool first) { c->bridgeDown(why, -1, first); });
}

// The bridge is gone, and the connection with it: every client hears it at
// once, and a new bridge comes after the backoff.
void OpcUaConnection::onBridgeEnded(const QString& why) {
    if (bridge_) {
        bridge_->disconnect(this);
        bridge_->deleteLater();
        bridge_ = nullptr;
    }
    waiting_.clear();
    const int retryMs = backoff_.next();
    down_ = std::make_pair(why, retryMs);
    retryTimer_.start(retryMs);
    tellAll([&](Client* c, bool first) { c->bridgeDown(why, retryMs, first); });
}

}  // namespace tolvar::view
