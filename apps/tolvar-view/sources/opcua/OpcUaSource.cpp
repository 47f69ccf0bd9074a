#include "OpcUaSource.h"

#include "Password.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <limits>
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMinIntervalMs = 10;
constexpr int kMaxIntervalMs = 3600 * 1000;
constexpr int kMaxChannels = 100000;
// What is kept of the bridge's standard error, for a crash's reason.
constexpr int kStderrTail = 4096;

// The standard string form of a NodeId: an optional namespace, then a numeric,
// string, GUID or opaque (base64) identifier.
bool isNodeId(const QString& id) {
    static const QRegularExpression form(QStringLiteral(
        "^(?:(?:ns=[0-9]+|nsu=[^;]+);)?(?:i=[0-9]+|s=.+|g=[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
        "[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|b=[A-Za-z0-9+/=]+)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return form.match(id).hasMatch();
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

QString opcUaConfigDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tolvar/opcua");
}

std::optional<OpcUaConfig> parseOpcUaLocator(const QString& locator, const SourceOptions& options, QString* error) {
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(locator, why);
        return std::nullopt;
    };
    OpcUaConfig c;
    c.locator = locator;
    const QString scheme = QStringLiteral("opc.tcp://");
    if (!locator.startsWith(scheme, Qt::CaseInsensitive)) return fail(QStringLiteral("not an opc.tcp:// URL"));
    const qsizetype question = locator.indexOf(u'?');
    const QString base = question < 0 ? locator : locator.left(question);
    const QString query = question < 0 ? QString() : locator.mid(question + 1);
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return fail(QStringLiteral("no host (want opc.tcp://host:port[/path])"));
    if (url.hasFragment()) return fail(QStringLiteral("unexpected '#' (write %23 for one inside a NodeId)"));
    if (!url.password().isEmpty())
        // Not even echoed back: the point is that it should not be on a command line at all.
        return fail(QStringLiteral("a password in the URL is visible to every user of the machine; "
                                   "give it with --password-env or --password-file"));
    c.user = url.userName();
    if (base.contains(u'@') && c.user.isEmpty()) return fail(QStringLiteral("empty user name before '@'"));
    c.host = url.host();
    c.port = url.port(4840);
    if (c.port < 1) return fail(QStringLiteral("port out of range (1 to 65535)"));
    QUrl endpoint = url;
    endpoint.setUserInfo(QString());
    c.endpoint = endpoint.toString();
    c.samplingMs = std::clamp(options.intervalMs, kMinIntervalMs, kMaxIntervalMs);
    c.publishingMs = std::max(options.redrawMs, 1);

    // The query is split before it is decoded, so that %2C stays a comma inside one NodeId.
    bool haveNodes = false;
    for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        const QString key = QUrl::fromPercentEncoding(item.left(eq).toUtf8());
        const QString raw = eq < 0 ? QString() : item.mid(eq + 1);
        const QString value = QUrl::fromPercentEncoding(raw.toUtf8());
        if (key == QLatin1String("nodes")) {
            haveNodes = true;
            for (const QString& part : raw.split(u',')) {
                const QString id = QUrl::fromPercentEncoding(part.toUtf8()).trimmed();
                if (!isNodeId(id))
                    return fail(QStringLiteral("'%1' is not a NodeId (want ns=N;i=NUMBER, ns=N;s=TEXT, ns=N;g=GUID "
                                               "or ns=N;b=BASE64, with %2C for a comma inside one)").arg(id));
                c.nodes.push_back(id);
            }
        } else if (key == QLatin1String("browse")) {
            if (!isNodeId(value)) return fail(QStringLiteral("browse: '%1' is not a NodeId").arg(value));
            c.browse = value;
        } else if (key == QLatin1String("interval")) {
            bool ok = false;
            const int ms = value.toInt(&ok);
            if (!ok || ms < kMinIntervalMs || ms > kMaxIntervalMs)
                return fail(QStringLiteral("bad value '%1' for interval (milliseconds, %2 to %3)")
                                .arg(value).arg(kMinIntervalMs).arg(kMaxIntervalMs));
            c.samplingMs = ms;
        } else if (key == QLatin1String("security")) {
            if (value == QLatin1String("encrypt")) c.security = OpcUaConfig::Security::SignAndEncrypt;
            else if (value == QLatin1String("sign")) c.security = OpcUaConfig::Security::Sign;
            else if (value == QLatin1String("none")) c.security = OpcUaConfig::Security::None;
            else return fail(QStringLiteral("bad value '%1' for security (want encrypt, sign or none)").arg(value));
        } else {
            return fail(QStringLiteral("unknown key '%1' (known: nodes, browse, interval, security)").arg(key));
        }
    }
    if (haveNodes == !c.browse.isEmpty())
        return fail(QStringLiteral("give either nodes=ID,ID,... or browse=ID"));
    if (c.nodes.size() > kMaxChannels) return fail(QStringLiteral("more than %1 nodes").arg(kMaxChannels));

    QString pwError;
    c.password = readPassword(options.passwordEnv, options.passwordFile, &pwError);
    if (!pwError.isEmpty()) {
        *error = pwError;
        return std::nullopt;
    }
    if (c.password && c.user.isEmpty()) return fail(QStringLiteral("a password needs a user name (opc.tcp://user@host...)"));
    if (!c.user.isEmpty() && c.security == OpcUaConfig::Security::None)
        return fail(QStringLiteral("security=none would send the login unprotected; leave it out for Sign & Encrypt"));
    c.passwordEnv = options.passwordEnv;
    c.configDir = opcUaConfigDir();
    const QString trust = options.settings.value(QStringLiteral("trust-dir"));
    c.trustDir = trust.isEmpty() ? c.configDir + QStringLiteral("/trusted")
                                 : QDir(options.baseDir.isEmpty() ? QDir::currentPath() : options.baseDir).absoluteFilePath(trust);
    return c;
}

std::unique_ptr<Source> makeOpcUaSource(const QString& locator, const SourceOptions& options, QString* error) {
    auto config = parseOpcUaLocator(locator, options, error);
    if (!config) return nullptr;
    return std::make_unique<OpcUaSource>(std::move(*config));
}

OpcUaSource::OpcUaSource(OpcUaConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &OpcUaSource::launch);
}

OpcUaSource::~OpcUaSource() { stopBridge(); }

QString OpcUaSource::name() const { return config_.locator; }

qint64 OpcUaSource::bridgePid() const { return bridge_ ? bridge_->processId() : 0; }

void OpcUaSource::setState(SourceState s, const QString& why) {
    if (shown_ && shown_->first == s && shown_->second == why) return;
    shown_ = std::make_pair(s, why);
    emit stateChanged(s, why);
    if (!why.isEmpty() && s == SourceState::Failed) emit problem(why);
}

void OpcUaSource::start() {
    if (started_) return;
    started_ = true;
    launch();
}

void OpcUaSource::stopBridge() {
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

void OpcUaSource::launch() {
    stopBridge();
    failure_.clear();
    stderrTail_.clear();
    const QString where = QStringLiteral("%1:%2").arg(config_.host).arg(config_.port);
    const QString node = config_.node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : config_.node;
    const QString bridge = config_.bridge.isEmpty() ? bridgePath() : config_.bridge;
    QString missing;
    if (node.isEmpty())
        missing = QStringLiteral("OPC UA needs Node.js (node), which is not on PATH");
    else if (bridge.isEmpty() || !QFileInfo::exists(bridge))
        missing = QStringLiteral("this build of tolvar-view has no OPC UA bridge");
    else if (!QFileInfo::exists(QFileInfo(bridge).dir().filePath(QStringLiteral("node_modules/node-opcua"))))
        missing = QStringLiteral("the OPC UA bridge's modules are not installed in %1 (in a source tree, "
                                 "scripts/setup-deps.sh installs them)")
                      .arg(QFileInfo(bridge).dir().filePath(QStringLiteral("node_modules")));
    if (!missing.isEmpty()) {
        // Nothing a retry would change.
        setState(SourceState::Failed, missing);
        return;
    }
    setState(SourceState::Waiting, QStringLiteral("connecting to %1").arg(where));

    bridge_ = new QProcess(this);
    // Dies with the view, even one killed outright; and a view that was gone
    // before the bridge got that far ends it at once.
    const pid_t parent = getpid();
    bridge_->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!config_.passwordEnv.isEmpty()) env.remove(config_.passwordEnv);
    bridge_->setProcessEnvironment(env);
    connect(bridge_, &QProcess::readyReadStandardOutput, this, &OpcUaSource::onOutput);
    connect(bridge_, &QProcess::readyReadStandardError, this, [this] {
        stderrTail_ += bridge_->readAllStandardError();
        if (stderrTail_.size() > kStderrTail) stderrTail_ = stderrTail_.right(kStderrTail);
    });
    connect(bridge_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        onOutput();
        if (!failure_.isEmpty()) return onBridgeEnded(failure_);
        QString last;
        for (const QByteArray& line : stderrTail_.split('\n'))
            if (!line.trimmed().isEmpty()) last = QString::fromUtf8(line.trimmed());
        const QString how = status == QProcess::CrashExit ? QStringLiteral("the OPC UA bridge crashed")
                                                          : QStringLiteral("the OPC UA bridge ended (exit code %1)").arg(code);
        onBridgeEnded(last.isEmpty() ? how : QStringLiteral("%1: %2").arg(how, last.left(300)));
    });
    connect(bridge_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onBridgeEnded(QStringLiteral("cannot start the OPC UA bridge: %1").arg(bridge_->errorString()));
    });

    QJsonObject request{
        {QStringLiteral("endpoint"), config_.endpoint},
        {QStringLiteral("security"), config_.security == OpcUaConfig::Security::None ? QStringLiteral("none")
                                     : config_.security == OpcUaConfig::Security::Sign ? QStringLiteral("sign")
                                                                                       : QStringLiteral("encrypt")},
        {QStringLiteral("trustDir"), config_.trustDir},
        {QStringLiteral("rejectedDir"), config_.configDir + QStringLiteral("/rejected")},
        {QStringLiteral("pkiDir"), config_.configDir + QStringLiteral("/pki")},
        {QStringLiteral("samplingMs"), config_.samplingMs},
        {QStringLiteral("publishingMs"), config_.publishingMs},
    };
    if (!config_.browse.isEmpty()) request.insert(QStringLiteral("browse"), config_.browse);
    else request.insert(QStringLiteral("nodes"), QJsonArray::fromStringList(config_.nodes));
    if (!config_.user.isEmpty()) request.insert(QStringLiteral("user"), config_.user);
    // The password goes through the pipe, never on the bridge's command line.
    if (config_.password) request.insert(QStringLiteral("password"), QString::fromUtf8(*config_.password));
    // Made here, so that the user has the folder to copy a certificate into.
    QDir().mkpath(config_.trustDir);
    bridge_->start(node, {bridge});
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    line += '\n';
    bridge_->write(line);
    line.fill('\0');
}

void OpcUaSource::onOutput() {
    if (!bridge_) return;
    while (bridge_ && bridge_->canReadLine()) onLine(bridge_->readLine());
}

void OpcUaSource::onLine(const QByteArray& line) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject m = doc.object();
    const QString type = m.value(QStringLiteral("t")).toString();
    if (type == QLatin1String("d")) {
        takeChanges(m.value(QStringLiteral("c")).toArray());
    } else if (type == QLatin1String("items")) {
        takeItems(m);
    } else if (type == QLatin1String("connected")) {
        setState(SourceState::Waiting, QStringLiteral("connected to %1:%2 (%3, %4); subscribing")
                                           .arg(config_.host).arg(config_.port)
                                           .arg(m.value(QStringLiteral("mode")).toString(), m.value(QStringLiteral("policy")).toString()));
    } else if (type == QLatin1String("fail")) {
        failure_ = m.value(QStringLiteral("why")).toString();
    } else {
        emit problem(QStringLiteral("%1: the OPC UA bridge said something unexpected: %2")
                         .arg(config_.locator, QString::fromUtf8(line.trimmed().left(200))));
    }
}

void OpcUaSource::takeItems(const QJsonObject& m) {
    const QJsonArray names = m.value(QStringLiteral("names")).toArray();
    const QJsonArray units = m.value(QStringLiteral("units")).toArray();
    const int n = int(names.size());
    values_.fill(kNaN, n);
    spreads_.clear();
    stamps_.fill(-1, n);
    qualities_.fill(Quality::NoData, n);
    reasons_ = QStringList(n, QString());
    names_.clear();
    for (const auto& v : names) names_.push_back(v.toString());
    // The units when every node that has them agrees.
    units_.clear();
    for (const auto& v : units) {
        const QString u = v.toString();
        if (u.isEmpty()) continue;
        if (units_.isEmpty()) units_ = u;
        else if (units_ != u) {
            units_.clear();
            break;
        }
    }
}

void OpcUaSource::takeChanges(const QJsonArray& changes) {
    const qint64 now = nowMs();
    for (const auto& item : changes) {
        const QJsonArray c = item.toArray();
        const int i = c.at(0).toInt(-1);
        if (i < 0 || i >= values_.size()) continue;
        const int quality = c.at(2).toInt(2);
        stamps_[i] = now;
        if (quality == 2 || !c.at(1).isDouble()) {
            values_[i] = kNaN;
            qualities_[i] = Quality::NoData;
            reasons_[i] = c.at(3).toString();
        } else {
            values_[i] = c.at(1).toDouble();
            spreads_.add(i, values_[i]);  // a node may change more than once in one message
            qualities_[i] = quality == 1 ? Quality::Uncertain : Quality::Good;
            reasons_[i] = quality == 1 ? c.at(3).toString() : QString();
        }
    }
    Reading r{values_, stamps_, 1, qualities_, reasons_, names_, units_};
    r.spreads = spreads_.take();
    emit reading(r);
    // Data has come: the connection works, and the next failure is retried soon.
    backoff_.reset();
    setState(SourceState::Receiving, QString());
}

void OpcUaSource::allNoData(const QString& why) {
    if (values_.isEmpty()) return;
    values_.fill(kNaN);
    stamps_.fill(nowMs());
    qualities_.fill(Quality::NoData);
    reasons_ = QStringList(values_.size(), why);
    emit reading(Reading{values_, stamps_, 1, qualities_, reasons_, names_, units_});
}

// The bridge is gone, and the connection with it: every channel no data at
// once, the reason, and a new bridge after the backoff.
void OpcUaSource::onBridgeEnded(const QString& why) {
    if (bridge_) {
        bridge_->disconnect(this);
        bridge_->deleteLater();
        bridge_ = nullptr;
    }
    allNoData(why);
    const int retryMs = backoff_.next();
    setState(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
    retryTimer_.start(retryMs);
}

}  // namespace tolvar::view
