#include "OpcUaSource.h"

#include "Password.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <limits>
#include <utility>

namespace tolvar::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// An interval in the URL outside these two limits is an error, while one from the options is
// quietly clamped to them.
constexpr int kMinIntervalMs = 10;
constexpr int kMaxIntervalMs = 3600 * 1000;
constexpr int kMaxChannels = 100000;

// The standard string form of a NodeId: an optional namespace, then a numeric,
// string, GUID or opaque (base64) identifier.
bool isNodeId(const QString& id) {
    // Checks the form alone: "i=2258" and "ns=2;s=Tank 1" pass, "s=" fails for want of a character
    // after it. The dot option lets a string identifier contain line breaks. Being static, the
    // expression is compiled once, which counts with long node lists.
    static const QRegularExpression form(QStringLiteral(
        "^(?:(?:ns=[0-9]+|nsu=[^;]+);)?(?:i=[0-9]+|s=.+|g=[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
        "[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|b=[A-Za-z0-9+/=]+)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return form.match(id).hasMatch();
}

// The characters of a nodes= list that the source's name keeps.
constexpr qsizetype kNamedNodesChars = 100;

}  // namespace

// Works on the text as written, before decoding, so a %2C does not split a NodeId. With 30 nodes
// like ns=1;s=A (8 characters each), `length` grows by 9 a node; the eleventh brings it to 99, the
// twelfth would make 108, so eleven stay, followed by ",... (30 nodes)".
QString opcUaSourceName(const QString& locator) {
    const qsizetype question = locator.indexOf(u'?');
    if (question < 0) return locator;
    QStringList items = locator.mid(question + 1).split(u'&');
    const QString key = QStringLiteral("nodes=");
    for (QString& item : items) {
        if (!item.startsWith(key) || item.size() <= key.size() + kNamedNodesChars) continue;
        const QStringList parts = item.mid(key.size()).split(u',');
        QStringList kept;
        qsizetype length = 0;
        for (const QString& part : parts) {
            // The first node is kept however long it is, so the name shows at least one.
            if (!kept.isEmpty() && length + 1 + part.size() > kNamedNodesChars) break;
            kept << part;
            length += 1 + part.size();
        }
        // One arg() call fills all three places in a single pass. Chained calls would take the %2
        // of a %2C inside a NodeId for a placeholder.
        item = QStringLiteral("%1%2,... (%3 nodes)").arg(key, kept.join(u','), QString::number(parts.size()));
    }
    return locator.left(question + 1) + items.join(u'&');
}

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
    // QUrl sees just the part before the '?', so characters in a NodeId that strict parsing would
    // refuse do not make the address invalid.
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
    // Catches a written port 0: without a port the default 4840 applies, and one above 65535 has
    // already made the URL invalid.
    if (c.port < 1) return fail(QStringLiteral("port out of range (1 to 65535)"));
    QUrl endpoint = url;
    endpoint.setUserInfo(QString());
    c.endpoint = endpoint.toString();
    // A starting value, which an interval key in the query replaces below. An option of 5 becomes
    // 10 here, whereas interval=5 in the URL is refused.
    c.samplingMs = std::clamp(options.intervalMs, kMinIntervalMs, kMaxIntervalMs);
    c.publishingMs = std::max(options.redrawMs, 1);

    // The query is split before it is decoded, so that %2C stays a comma inside one NodeId.
    bool haveNodes = false;
    for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
        // Splits at the first '=' alone, since NodeIds contain more of them: nodes=ns=2;i=5 has
        // the value ns=2;i=5. Without any '=', left(-1) returns the whole item as the key, and the
        // value is empty.
        const qsizetype eq = item.indexOf(u'=');
        const QString key = QUrl::fromPercentEncoding(item.left(eq).toUtf8());
        const QString raw = eq < 0 ? QString() : item.mid(eq + 1);
        const QString value = QUrl::fromPercentEncoding(raw.toUtf8());
        if (key == QLatin1String("nodes")) {
            haveNodes = true;
            // Empty parts are kept, so a stray comma ends in an error and does not shift the
            // channels after it. A second nodes= adds to the list, while a second browse= replaces
            // the first.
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
    // True when both are given or neither is. An empty browse= cannot blur this, as it has already
    // failed the NodeId check.
    if (haveNodes == !c.browse.isEmpty())
        return fail(QStringLiteral("give either nodes=ID,ID,... or browse=ID"));
    if (c.nodes.size() > kMaxChannels) return fail(QStringLiteral("more than %1 nodes").arg(kMaxChannels));

    QString pwError;
    // Read once the locator has passed, so a mistyped URL is reported without touching the
    // password. The reader's own message goes out unchanged.
    c.password = readPassword(options.passwordEnv, options.passwordFile, &pwError);
    if (!pwError.isEmpty()) {
        *error = pwError;
        return std::nullopt;
    }
    if (c.password && c.user.isEmpty()) return fail(QStringLiteral("a password needs a user name (opc.tcp://user@host...)"));
    // A user name is enough to rule out security=none, with or without a password; an anonymous
    // session may use it.
    if (!c.user.isEmpty() && c.security == OpcUaConfig::Security::None)
        return fail(QStringLiteral("security=none would send the login unprotected; leave it out for Sign & Encrypt"));
    c.passwordEnv = options.passwordEnv;
    c.configDir = opcUaConfigDir();
    const QString trust = options.settings.value(QStringLiteral("trust-dir"));
    // A relative folder is taken from baseDir, or from the current directory when that is empty:
    // "certs" with baseDir /etc/view becomes /etc/view/certs. An absolute path stays as it is.
    c.trustDir = trust.isEmpty() ? c.configDir + QStringLiteral("/trusted")
                                 : QDir(options.baseDir.isEmpty() ? QDir::currentPath() : options.baseDir).absoluteFilePath(trust);
    return c;
}

std::unique_ptr<Source> makeOpcUaSource(const QString& locator, const SourceOptions& options, QString* error) {
    auto config = parseOpcUaLocator(locator, options, error);
    if (!config) return nullptr;
    return std::make_unique<OpcUaSource>(std::move(*config));
}

namespace {

// What makes two sources share a bridge: all of the locator but its nodes and intervals.
OpcUaServer serverOf(const OpcUaConfig& c) {
    const QString security = c.security == OpcUaConfig::Security::None ? QStringLiteral("none")
                             : c.security == OpcUaConfig::Security::Sign ? QStringLiteral("sign")
                                                                         : QStringLiteral("encrypt");
    // Filled by position, so the order must follow the members of OpcUaServer. Several neighbours
    // are all QString, and swapping two of them would still compile.
    return {c.endpoint, c.host, c.port, security, c.user, c.password, c.passwordEnv, c.trustDir, c.configDir, c.node, c.bridge};
}

}  // namespace

// The initializers of name_ and connection_ read config_, so config_ must stay declared before
// them in the class. Nothing is subscribed yet; that waits for start(). The retry timer fires once
// per refusal, while the keep-alive watch repeats until stopped.
OpcUaSource::OpcUaSource(OpcUaConfig config, QObject* parent)
    : Source(parent),
      config_(std::move(config)),
      name_(opcUaSourceName(config_.locator)),
      connection_(OpcUaConnection::get(serverOf(config_))) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { connection_->resubscribe(this); });
    connect(&keepAliveWatch_, &QTimer::timeout, this, &OpcUaSource::checkKeepAlives);
}

OpcUaSource::~OpcUaSource() {
    // A source that was never started has no subscription to give up. After this the connection no
    // longer calls into the object being destroyed.
    if (started_) connection_->detach(this);
}

QString OpcUaSource::name() const { return name_; }

qint64 OpcUaSource::bridgePid() const { return connection_->bridgePid(); }

void OpcUaSource::setState(SourceState s, const QString& why, bool speaks) {
    // Both the state and the text must match to count as a repeat. Without this, each keep-alive
    // and each change would signal Receiving again.
    if (shown_ && shown_->first == s && shown_->second == why) return;
    // Stored before the signals, so a slot that leads back here is compared with the new state.
    shown_ = std::make_pair(s, why);
    emit stateChanged(s, why);
    if (speaks && !why.isEmpty() && s == SourceState::Failed) emit problem(why);
}

void OpcUaSource::start() {
    // A second call would attach the same client twice.
    if (started_) return;
    started_ = true;
    QJsonObject subscription{
        {QStringLiteral("samplingMs"), config_.samplingMs},
        {QStringLiteral("publishingMs"), config_.publishingMs},
    };
    if (!config_.browse.isEmpty()) subscription.insert(QStringLiteral("browse"), config_.browse);
    else subscription.insert(QStringLiteral("nodes"), QJsonArray::fromStringList(config_.nodes));
    connection_->attach(this, subscription);
}

void OpcUaSource::bridgeWaiting(const QString& why) { setState(SourceState::Waiting, why); }

// The bridge is gone, and the connection with it: every channel no data at
// once, and the reason, which the first of the bridge's sources says for all.
void OpcUaSource::bridgeDown(const QString& why, int retryMs, bool speaks) {
    // The connection brings this subscription back with its next bridge, so a retry still pending
    // from an earlier refusal must not ask for it as well.
    retryTimer_.stop();
    allNoData(why);
    setState(SourceState::Failed, retryMs < 0 ? why : QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000),
             speaks);
}

// The server would not have this source's subscription: its channels no
// data, and the subscription asked for again after the backoff.
void OpcUaSource::bridgeRefused(const QString& why) {
    allNoData(why);
    // This delay belongs to the one source and grows apart from the bridge's own; bridgeChanges()
    // resets it. The text shows whole seconds, rounded down, so 2500 ms reads as 2 s.
    const int retryMs = backoff_.next();
    setState(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
    retryTimer_.start(retryMs);
}

void OpcUaSource::bridgeSaidOddly(const QString& line) {
    emit problem(QStringLiteral("%1: the OPC UA bridge said something unexpected: %2").arg(name_, line));
}

// Starts the channels afresh, as the indices in later changes refer to this list of names. A stamp
// of -1 marks a channel not heard from yet, which restamp() leaves alone. No reading goes out
// here; the first one follows with a change or a keep-alive.
void OpcUaSource::bridgeItems(const QJsonObject& m) {
    lastAlive_ = -1;
    keepAliveWatch_.stop();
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
    // The range all nodes with one cover together.
    range_.reset();
    for (const auto& v : m.value(QStringLiteral("ranges")).toArray()) {
        const QJsonArray r = v.toArray();
        // Skips a node without a usable range, such as an empty entry or one whose low end is not
        // below its high end. 0 to 100 and -20 to 50 together give -20 to 100.
        if (r.size() == 2 && r[0].isDouble() && r[1].isDouble() && r[0].toDouble() < r[1].toDouble())
            range_ = unite(range_, std::pair{r[0].toDouble(), r[1].toDouble()});
    }
    // The units when every node that has them agrees.
    units_.clear();
    for (const auto& v : units) {
        const QString u = v.toString();
        if (u.isEmpty()) continue;
        if (units_.isEmpty()) units_ = u;
        else if (units_ != u) {
            // Stopping here matters: with "bar", "mm", "bar", going on would find units_ empty and
            // take the last "bar" as agreed.
            units_.clear();
            break;
        }
    }
}

// The server sends a publish response at least every keep-alive interval
// (the bridge asks for about half a second, or the publishing interval when
// that is longer): while they come the values stand, re-stamped here, and the
// view's --stale judges them only once they stop.
void OpcUaSource::restamp(qint64 now) {
    lastAlive_ = now;
    for (qint64& s : stamps_)
        if (s >= 0) s = now;
    // Left running if already active, so that frequent messages do not keep putting off its next
    // check.
    if (!keepAliveWatch_.isActive()) keepAliveWatch_.start(1000);
}

// Keep-alives overdue: the status says so while the bars go stale; the
// bridge ends the connection once the server has been silent 10 s.
void OpcUaSource::checkKeepAlives() {
    if (lastAlive_ < 0) return;
    const qint64 silent = nowMs() - lastAlive_;
    // The limit is three seconds, or three publishing intervals when these exceed one second: 100
    // ms gives 3000 ms, 2000 ms gives 6000 ms. The seconds in the text change from check to check,
    // so setState() lets the count through.
    if (silent >= 3 * std::max(1000, config_.publishingMs))
        setState(SourceState::Waiting, QStringLiteral("no keep-alive from %1 for %2 s").arg(serverOf(config_).where()).arg(silent / 1000));
}

void OpcUaSource::bridgeAlive() {
    // May come before any change; the channels then keep their -1 stamps and no data, though the
    // status already says Receiving. The empty reason also clears an overdue notice.
    restamp(nowMs());
    emit reading(Reading{values_, stamps_, 1, qualities_, reasons_, names_, units_});
    setState(SourceState::Receiving, QString());
}

// The caller must have checked `i` against the channel count, and writes the stamp itself.
void OpcUaSource::set(qsizetype i, double value, Quality quality, const QString& reason) {
    values_[i] = value;
    qualities_[i] = quality;
    // Read before it is written: most changes are Good with no reason, and
    // the list the last reading shares stays shared.
    if (std::as_const(reasons_)[i] != reason) reasons_[i] = reason;
    if (quality != Quality::NoData) spreads_.add(i, value);  // a node may change more than once in one message
}

void OpcUaSource::bridgeChanges(const OpcUaChanges& changes) {
    const qint64 now = nowMs();
    restamp(now);
    const qsizetype n = values_.size();
    for (qsizetype k = 0; k < changes.good; ++k) {
        const quint32 i = changes.index(k);
        // An index past the current channels is skipped, since writing there would run outside the
        // lists.
        if (i >= quint64(n)) continue;
        // Needed although restamp() has just run: that passes over channels still at -1, and this
        // gives them their first stamp.
        stamps_[i] = now;
        set(i, changes.value(k), Quality::Good, QString());
    }
    for (const auto& item : changes.others) {
        const QJsonArray c = item.toArray();
        const int i = c.at(0).toInt(-1);
        if (i < 0 || i >= n) continue;
        const int quality = c.at(2).toInt(2);
        stamps_[i] = now;
        // A value that is not a number is no data whatever its quality, and a missing quality
        // counts as bad. So [3, 7.5, 1, "UncertainX"] shows 7.5 as uncertain with that reason, and
        // [3, null, 0] leaves channel 3 without data.
        if (quality == 2 || !c.at(1).isDouble()) set(i, kNaN, Quality::NoData, c.at(3).toString());
        else set(i, c.at(1).toDouble(), quality == 1 ? Quality::Uncertain : Quality::Good, quality == 1 ? c.at(3).toString() : QString());
    }
    // One reading for the whole message, sent after both loops, so the view does not see it half
    // applied. The lists are implicitly shared, and the next write to one copies it if the reading
    // is still held.
    Reading r{values_, stamps_, 1, qualities_, reasons_, names_, units_};
    r.range = range_;
    r.spreads = spreads_.take();
    emit reading(r);
    // Data has come: the subscription works, and its next refusal is retried soon.
    backoff_.reset();
    setState(SourceState::Receiving, QString());
}

void OpcUaSource::allNoData(const QString& why) {
    // Ends the keep-alive watch too, or its next check could replace the failure in the status
    // with a mere wait.
    lastAlive_ = -1;
    keepAliveWatch_.stop();
    // Before the first items message there are no channels to report; the caller's setState()
    // alone tells of the failure.
    if (values_.isEmpty()) return;
    values_.fill(kNaN);
    // Stamped with the present, since the loss itself is news; the channels go back to -1 with the
    // next items message.
    stamps_.fill(nowMs());
    qualities_.fill(Quality::NoData);
    reasons_ = QStringList(values_.size(), why);
    Reading again{values_, stamps_, 1, qualities_, reasons_, names_, units_};
    again.range = range_;
    emit reading(again);
}

}  // namespace tolvar::view
