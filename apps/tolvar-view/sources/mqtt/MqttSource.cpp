#include "MqttSource.h"

#include "Backoff.h"
#include "LineParser.h"
#include "Password.h"
#include "Payload.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace tolvar::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kKeepAliveSeconds = 10;
// A broker that accepted the connection but has not answered the login by
// then is treated like one that cannot be reached.
constexpr qint64 kLoginTimeoutMs = 10000;
// As many channels as a line may carry values.
constexpr int kMaxChannels = 65536;
// The GUI thread takes the latest reading at most this often: a publisher
// sending thousands of messages a second wakes it a few hundred times, not
// thousands, and the picture, paced at far less, loses nothing.
constexpr int kFlushGapMs = 5;
// What the kernel may hold for us unread. Left to itself it grows to
// megabytes on a fast link: seconds of readings, all old by the time a busy
// moment has passed. Kept small, a backlog stays with the broker, which for
// QoS 0 drops what a slow subscriber cannot take: the newest values win.
constexpr int kReceiveBufferBytes = 64 * 1024;
// Problems waiting for the GUI thread; a flood beyond this is only counted.
constexpr int kMaxPendingProblems = 8;
// What the login timer reports in place of a libmosquitto code.
constexpr int kLoginTimedOut = -1000;
// What an MQTT 5 broker is told it may send us at most: a payload at the cap
// under the longest topic and the headers.
constexpr int kMaxPacketBytes = int(kMaxPayloadBytes) + 65535 + 1024;

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool hasWildcard(const QString& topic) { return topic.contains(u'+') || topic.contains(u'#'); }

}  // namespace

std::optional<MqttConfig> parseMqttLocator(const QString& locator, const MqttOptions& options, QString* error) {
    MqttConfig c;
    c.locator = locator;
    QString rest;
    if (locator.startsWith(QLatin1String("mqtt://"))) {
        rest = locator.mid(7);
    } else if (locator.startsWith(QLatin1String("mqtts://"))) {
        rest = locator.mid(8);
        c.tls = true;
    } else {
        *error = QStringLiteral("%1: not an mqtt:// or mqtts:// URL").arg(locator);
        return std::nullopt;
    }
    // The topic is taken as written: '#' and '+' are wildcards here, not URL syntax.
    const qsizetype slash = rest.indexOf(u'/');
    QString authority = slash < 0 ? rest : rest.left(slash);
    const QString topic = slash < 0 ? QString() : rest.mid(slash + 1);

    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        c.user = authority.left(at);
        authority = authority.mid(at + 1);
        if (c.user.contains(u':')) {
            // Not even echoed back: the point is that it should not be on a command line at all.
            *error = QStringLiteral("a password in an mqtt URL is visible to every user of the machine; "
                                    "give it with --password-env or --password-file");
            return std::nullopt;
        }
        if (c.user.isEmpty()) {
            *error = QStringLiteral("%1: empty user name before '@'").arg(locator);
            return std::nullopt;
        }
    }
    QString portText;
    if (authority.startsWith(u'[')) {  // [::1]:1883
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("%1: unclosed '[' in the host").arg(locator);
            return std::nullopt;
        }
        c.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            *error = QStringLiteral("%1: unexpected text after the host").arg(locator);
            return std::nullopt;
        }
        portText = after.mid(1);
        if (after.isEmpty()) portText.clear();
    } else if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0) {
        c.host = authority.left(colon);
        portText = authority.mid(colon + 1);
    } else {
        c.host = authority;
    }
    if (c.host.isEmpty()) {
        *error = QStringLiteral("%1: no host").arg(locator);
        return std::nullopt;
    }
    c.port = c.tls ? 8883 : 1883;
    if (!portText.isNull()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("%1: the port must be a number from 1 to 65535").arg(locator);
            return std::nullopt;
        }
        c.port = port;
    }

    if (!options.channels.isEmpty()) {
        if (hasWildcard(topic)) {
            *error = QStringLiteral("%1: a wildcard topic and a channel list cannot go together").arg(locator);
            return std::nullopt;
        }
        c.layout = MqttConfig::Layout::ChannelList;
        for (const QString& ch : options.channels) {
            const QString t = topic.isEmpty() ? ch : topic + u'/' + ch;
            if (ch.isEmpty() || hasWildcard(ch) || mosquitto_pub_topic_check(t.toUtf8().constData()) != MOSQ_ERR_SUCCESS) {
                *error = QStringLiteral("channel '%1': not a topic name (no wildcards, not empty)").arg(ch);
                return std::nullopt;
            }
            c.topics.push_back(t);
            c.names.push_back(ch);
        }
        if (c.topics.size() > kMaxChannels) {
            *error = QStringLiteral("more than %1 channels").arg(kMaxChannels);
            return std::nullopt;
        }
    } else {
        if (topic.isEmpty()) {
            *error = QStringLiteral("%1: no topic after the host (mqtt://host/topic), and no channel list").arg(locator);
            return std::nullopt;
        }
        if (mosquitto_sub_topic_check(topic.toUtf8().constData()) != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("%1: '%2' is not a valid topic filter").arg(locator, topic);
            return std::nullopt;
        }
        c.layout = hasWildcard(topic) ? MqttConfig::Layout::Wildcard : MqttConfig::Layout::Group;
        c.topic = topic;
    }

    if (!options.cafile.isEmpty()) {
        if (!c.tls) {
            *error = QStringLiteral("%1: --cafile goes with mqtts://").arg(locator);
            return std::nullopt;
        }
        if (QFile f(options.cafile); !f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the CA file %1: %2").arg(options.cafile, f.errorString());
            return std::nullopt;
        }
        c.cafile = options.cafile;
    }
    c.retainedCurrent = options.retainedCurrent;
    QString pwError;
    c.password = readPassword(options.passwordEnv, options.passwordFile, &pwError);
    if (!pwError.isEmpty()) {
        *error = pwError;
        return std::nullopt;
    }
    if (c.password && c.user.isEmpty()) {
        *error = QStringLiteral("%1: a password needs a user name (mqtt://user@host/...)").arg(locator);
        return std::nullopt;
    }
    return c;
}

std::unique_ptr<Source> makeMqttSource(const QString& locator, const SourceOptions& options, QString* error) {
    // Files named in a panel file are found beside it.
    auto path = [&](const QString& p) {
        return p.isEmpty() || options.baseDir.isEmpty() ? p : QDir(options.baseDir).filePath(p);
    };
    const MqttOptions o{options.channels, path(options.cafile), options.passwordEnv, path(options.passwordFile),
                        options.retainedCurrent};
    auto config = parseMqttLocator(locator, o, error);
    if (!config) return nullptr;
    return std::make_unique<MqttSource>(std::move(*config));
}

namespace {
// The bars of a wildcard subscription stand in the natural order of their
// topics; an ordered index keeps a new topic at O(log n).
struct NaturalOrder {
    bool operator()(const QString& a, const QString& b) const { return naturalLess(a, b); }
};
}  // namespace

QString mqttFailureText(int code, int err, const QString& where, bool wasUp) {
    const QString lost = wasUp ? QStringLiteral("lost the connection to %1").arg(where)
                               : QStringLiteral("the connection was closed by %1").arg(where);
    switch (code) {
    case kLoginTimedOut:
    case MOSQ_ERR_TIMEOUT:
        return QStringLiteral("no answer from %1 within %2 s").arg(where).arg(kLoginTimeoutMs / 1000);
    case MOSQ_ERR_KEEPALIVE:
        return wasUp ? QStringLiteral("no answer from %1 to a ping within %2 s").arg(where).arg(kKeepAliveSeconds)
                     : QStringLiteral("no answer from %1 within %2 s").arg(where).arg(kLoginTimeoutMs / 1000);
    case MOSQ_ERR_ERRNO:
        return QStringLiteral("%1 %2: %3")
            .arg(wasUp ? QStringLiteral("lost the connection to") : QStringLiteral("cannot reach"), where,
                 QString::fromLocal8Bit(std::strerror(err)));
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return lost;
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return QStringLiteral("cannot resolve the host name of %1").arg(where);
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("TLS with %1 failed").arg(where);
    case MOSQ_ERR_OCSP:
        return QStringLiteral("TLS with %1 failed: the revocation status of its certificate could not be checked").arg(where);
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
        return QStringLiteral("the broker at %1 refused access").arg(where);
    case MOSQ_ERR_ADMINISTRATIVE_ACTION:
        return QStringLiteral("%1 (its administrator closed it)").arg(lost);
    case MOSQ_ERR_PROTOCOL:
        return QStringLiteral("%1 broke the MQTT protocol").arg(where);
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
        return QStringLiteral("%1 sent a malformed MQTT packet").arg(where);
    case MOSQ_ERR_MALFORMED_UTF8:
        return QStringLiteral("%1 sent a topic or a string that is not UTF-8").arg(where);
    case MOSQ_ERR_TOPIC_ALIAS_INVALID:
        return QStringLiteral("%1 sent an invalid topic alias").arg(where);
    case MOSQ_ERR_PROXY:
        return QStringLiteral("cannot reach %1 through the proxy").arg(where);
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_PAYLOAD_SIZE:
        return QStringLiteral("%1 sent a packet over the size this program takes").arg(where);
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
        return QStringLiteral("the broker at %1 does not support what this program asks of it").arg(where);
    case MOSQ_ERR_NOMEM:
        return QStringLiteral("out of memory talking to %1").arg(where);
    default:
        // Codes a subscriber never meets (invalid arguments, a plugin's, ...):
        // a fault of ours, said as such with the number to look up.
        return QStringLiteral("the MQTT library gave up on %1 (its error %2)").arg(where).arg(code);
    }
}

// The connection lives on its own thread, which parses each message as it
// comes and merges it into the latest reading; the GUI thread is woken once
// for however many messages arrived meanwhile, so a fast publisher never
// builds a queue in front of the picture. Each connection attempt starts from
// a new libmosquitto client, so that nothing one attempt left behind (a half
// made TLS session) decides the next.
struct MqttSource::Link {
    MqttSource* owner;
    MqttConfig cfg;
    std::thread thread;

    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    // Under m: what the GUI thread takes at its next flush. Values live in
    // slots: a channel list's in bar order, a wildcard's in the order their
    // topics were first heard, with `sorted` giving the bar order.
    QVector<double> values;
    QVector<qint64> stamps;
    QVector<bool> nulls;            // a channel's last message was `null`
    QHash<QByteArray, int> slotOf;  // by the topic's bytes, as messages carry them
    std::map<QString, int, NaturalOrder> sorted;  // Wildcard: topic -> slot
    bool orderChanged = false;
    QVector<int> order;  // Wildcard: bar i's slot; rebuilt at a flush after a new topic
    QStringList orderedNames;  // Wildcard: bar i's name
    bool capSaid = false;
    int groupLength = -1;
    bool dirty = false;
    QStringList problems;
    int droppedProblems = 0;
    std::optional<std::pair<SourceState, QString>> state;
    bool flushPosted = false;
    bool heard = false;          // a live message came on this connection
    bool retainedSaid = false;   // the status says retained messages came

    // The thread's own.
    int connack = -1;
    QString libraryError;

    Link(MqttSource* o, MqttConfig c) : owner(o), cfg(std::move(c)) {
        for (qsizetype i = 0; i < cfg.topics.size(); ++i) slotOf.insert(cfg.topics[i].toUtf8(), int(i));
        values.fill(kNaN, cfg.topics.size());
        stamps.fill(-1, cfg.topics.size());
        nulls.fill(false, cfg.topics.size());
    }

    QString where() const { return QStringLiteral("%1:%2").arg(cfg.host).arg(cfg.port); }

    // Under m.
    void postLocked() {
        if (flushPosted) return;
        flushPosted = true;
        QMetaObject::invokeMethod(owner, [o = owner] { o->flush(); }, Qt::QueuedConnection);
    }
    void problemLocked(QString text) {
        if (problems.size() < kMaxPendingProblems)
            problems.push_back(std::move(text));
        else
            ++droppedProblems;
        postLocked();
    }
    void stateLocked(SourceState s, QString why) {
        // A failure is news for standard error too, as the view prints problems.
        if (s == SourceState::Failed) problemLocked(why);
        state = std::make_pair(s, std::move(why));
        postLocked();
    }

    // The latest reading, in bar order. Under m, on the GUI thread.
    Reading readingLocked() {
        if (cfg.layout == MqttConfig::Layout::Group) return Reading{values, stamps};
        if (cfg.layout == MqttConfig::Layout::ChannelList) {
            Reading r{values, stamps};
            r.names = cfg.names;
            markNulls(r, [](qsizetype i) { return i; });
            return r;
        }
        if (orderChanged) {
            orderChanged = false;
            order.clear();
            order.reserve(qsizetype(sorted.size()));
            orderedNames.clear();
            // Each channel named by its topic below the filter's fixed levels.
            QString fixed;
            for (const QString& level : cfg.topic.split(u'/')) {
                if (level == u"+" || level == u"#") break;
                fixed += level + u'/';
            }
            for (const auto& [name, slot] : sorted) {
                order.push_back(slot);
                orderedNames.push_back(name.startsWith(fixed) ? name.mid(fixed.size()) : name);
            }
        }
        Reading r;
        r.values.resize(order.size());
        r.stamps.resize(order.size());
        for (qsizetype i = 0; i < order.size(); ++i) {
            r.values[i] = values[order[i]];
            r.stamps[i] = stamps[order[i]];
        }
        r.names = orderedNames;
        markNulls(r, [this](qsizetype i) { return qsizetype(order[i]); });
        return r;
    }
    // A channel whose last message was `null` is bad, and says so.
    template <typename SlotOf>
    void markNulls(Reading& r, SlotOf slotOf) const {
        if (!nulls.contains(true)) return;
        r.qualities.fill(ChannelQuality::Good, r.values.size());
        r.reasons.resize(r.values.size());
        for (qsizetype i = 0; i < r.values.size(); ++i)
            if (nulls[slotOf(i)]) {
                r.qualities[i] = ChannelQuality::Bad;
                r.reasons[i] = QStringLiteral("null");
            }
    }

    void onMessage(const mosquitto_message* msg) {
        const qint64 now = nowMs();
        const QByteArrayView rawTopic(msg->topic, qsizetype(std::strlen(msg->topic)));
        const QByteArrayView payload(static_cast<const char*>(msg->payload), msg->payloadlen);
        // Held by the broker from who knows when: not a current value unless
        // the user vouches for the publisher.
        const bool retained = msg->retain && !cfg.retainedCurrent;
        auto problem = [&](const QString& what) { problemLocked(echoed(rawTopic) + QStringLiteral(": ") + what); };
        std::lock_guard lock(m);
        if (retained) {
            if (!heard && !retainedSaid) {
                retainedSaid = true;
                stateLocked(SourceState::Waiting, QStringLiteral("retained, age unknown"));
            }
        } else if (!heard) {
            heard = true;
            stateLocked(SourceState::Receiving, QString());
        }
        if (payload.size() > kMaxPayloadBytes) {
            problem(QStringLiteral("a payload of %1 bytes is over the cap of %2 bytes; ignored")
                        .arg(payload.size()).arg(kMaxPayloadBytes));
            return;
        }
        QString error;
        if (cfg.layout == MqttConfig::Layout::Group) {
            auto group = parseGroupPayload(payload, &error);
            if (!group) {
                problem(error);
            } else if (retained) {
                // Checked and said if malformed, but no data.
            } else if (groupLength >= 0 && group->size() != groupLength) {
                problem(QStringLiteral("%1 values where the group has %2").arg(group->size()).arg(groupLength));
            } else {
                groupLength = int(group->size());
                values = std::move(*group);
                stamps.fill(now, values.size());
                dirty = true;
                postLocked();
            }
            return;
        }
        const auto v = parseChannelPayload(payload, &error);
        if (!v) {
            problem(error);
            return;
        }
        if (retained) return;
        auto it = slotOf.constFind(QByteArray::fromRawData(rawTopic.data(), rawTopic.size()));
        if (it == slotOf.cend()) {
            if (cfg.layout != MqttConfig::Layout::Wildcard) return;  // not one of ours
            if (values.size() >= kMaxChannels) {
                if (!capSaid) {
                    capSaid = true;
                    problem(QStringLiteral("a topic over the cap of %1; this and every further new topic are ignored")
                                .arg(kMaxChannels));
                }
                return;
            }
            const int slot = int(values.size());
            values.push_back(kNaN);
            stamps.push_back(-1);
            nulls.push_back(false);
            sorted.emplace(QString::fromUtf8(rawTopic), slot);
            orderChanged = true;
            it = slotOf.insert(rawTopic.toByteArray(), slot);
        }
        values[*it] = *v;
        stamps[*it] = now;
        nulls[*it] = isNullPayload(payload);
        dirty = true;
        postLocked();
    }

    void onConnect(mosquitto* mosq, int rc) {
        connack = rc;
        if (rc != 0) return;
        if (cfg.layout == MqttConfig::Layout::ChannelList) {
            QList<QByteArray> bytes;
            std::vector<char*> ptrs;
            for (const QString& s : cfg.topics) bytes.push_back(s.toUtf8());
            for (QByteArray& b : bytes) ptrs.push_back(b.data());
            mosquitto_subscribe_multiple(mosq, nullptr, int(ptrs.size()), ptrs.data(), 0, 0, nullptr);
        } else {
            mosquitto_subscribe(mosq, nullptr, cfg.topic.toUtf8().constData(), 0);
        }
        std::lock_guard lock(m);
        stateLocked(SourceState::Waiting, QStringLiteral("connected to %1, waiting for messages").arg(where()));
    }

    // A broker may refuse a filter with 0x80 (an access list that does not
    // let this user read it): nothing would ever come. Mosquitto grants every
    // filter and filters at delivery instead, so this is for other brokers.
    void onSubscribe(int count, const int* granted) {
        const QStringList filters = cfg.layout == MqttConfig::Layout::ChannelList ? cfg.topics : QStringList{cfg.topic};
        QStringList refused;
        for (int i = 0; i < count && i < filters.size(); ++i)
            if (granted[i] >= 0x80) refused.push_back(echoed(filters[i].toUtf8()));
        if (refused.isEmpty()) return;
        const QString why = QStringLiteral("the broker at %1 refused the subscription to %2 (may this user read it?)")
                                .arg(where(), refused.join(QStringLiteral(", ")));
        std::lock_guard lock(m);
        if (refused.size() == filters.size())
            stateLocked(SourceState::Failed, why);  // which says it on standard error too
        else
            problemLocked(why);
    }

    // The broker's answer to CONNECT, when it was a refusal.
    QString loginRefused() const {
        QString text;
        if (connack >= 0x80) {  // an MQTT 5 reason code
            text = QString::fromUtf8(mosquitto_reason_string(connack));
            if (!text.isEmpty()) text[0] = text[0].toLower();
        } else {
            // "Connection Refused: not authorised." says twice what the sentence says.
            text = QString::fromUtf8(mosquitto_connack_string(connack));
            if (const qsizetype colon = text.indexOf(u':'); colon >= 0) text = text.mid(colon + 1).trimmed();
            if (text.endsWith(u'.')) text.chop(1);
        }
        QString why = QStringLiteral("the broker at %1 refused the login%2: %3")
                          .arg(where(), cfg.user.isEmpty() ? QString() : QStringLiteral(" as '%1'").arg(cfg.user), text);
        if (connack == 4 || connack == 5 || connack == MQTT_RC_BAD_USERNAME_OR_PASSWORD || connack == MQTT_RC_NOT_AUTHORIZED)
            why += QStringLiteral(" (check the user name and the password)");
        return why;
    }

    // What was wrong with the broker's certificate. libmosquitto says only
    // "certificate verify failed"; a handshake of our own, with the same CAs
    // and host name, names the fault.
    QString tlsFault() const {
        QSslSocket s;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        if (!cfg.cafile.isEmpty()) conf.setCaCertificates(QSslCertificate::fromPath(cfg.cafile));
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        s.setSslConfiguration(conf);
        s.connectToHostEncrypted(cfg.host, quint16(cfg.port));
        s.waitForEncrypted(int(kLoginTimeoutMs));
        const QString cas = cfg.cafile.isEmpty() ? QStringLiteral("a CA this system trusts (name its CA with --cafile)")
                                                 : QStringLiteral("the CA in %1").arg(cfg.cafile);
        for (const QSslError& e : s.sslHandshakeErrors()) {
            switch (e.error()) {
            case QSslError::CertificateExpired:
                return QStringLiteral("the broker's certificate expired on %1")
                    .arg(e.certificate().expiryDate().toUTC().toString(Qt::ISODate));
            case QSslError::CertificateNotYetValid:
                return QStringLiteral("the broker's certificate is not valid before %1")
                    .arg(e.certificate().effectiveDate().toUTC().toString(Qt::ISODate));
            case QSslError::HostNameMismatch:
                return QStringLiteral("the broker's certificate does not name %1").arg(cfg.host);
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::CertificateUntrusted:
                return QStringLiteral("the broker's certificate is not signed by %1").arg(cas);
            default:
                break;
            }
        }
        if (libraryError.contains(QLatin1String("host name verification failed")))
            return QStringLiteral("the broker's certificate does not name %1").arg(cfg.host);
        const auto errors = s.sslHandshakeErrors();
        return errors.isEmpty() ? libraryError : errors.front().errorString();
    }

    // Why the connection attempt or the connection ended, for a person.
    QString reason(int rc, int err, bool wasUp) const {
        if (connack > 0) return loginRefused();
        QString why = mqttFailureText(rc, err, where(), wasUp);
        if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE)
            if (const QString fault = tlsFault(); !fault.isEmpty()) why += QStringLiteral(": ") + fault;
        return why;
    }

    bool waitFor(int ms) {
        std::unique_lock lock(m);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
    }
    bool stopping() {
        std::lock_guard lock(m);
        return stop;
    }

    void connectionDown(const QString& why, int retryMs) {
        std::lock_guard lock(m);
        // A broker we cannot hear gives no values: every bar shows that at once.
        values.fill(kNaN);
        stamps.fill(-1);
        nulls.fill(false);
        if (!values.isEmpty()) dirty = true;
        // A publisher that comes back may send another number of values.
        groupLength = -1;
        stateLocked(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
    }

    // Whether a TCP connection to the broker can be made now, by the deadline:
    // nothing, or why not. libmosquitto's own connect has no deadline, and
    // over TLS it hides a refusal until its keepalive runs out.
    std::optional<QString> reachable(qint64 deadline) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (const int rc = ::getaddrinfo(cfg.host.toUtf8().constData(), QByteArray::number(cfg.port).constData(), &hints, &list);
            rc != 0)
            return QStringLiteral("cannot resolve the host name %1: %2").arg(cfg.host, QString::fromLocal8Bit(::gai_strerror(rc)));
        std::optional<QString> why;
        for (addrinfo* a = list; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                why = mqttFailureText(MOSQ_ERR_ERRNO, errno, where(), false);
                continue;
            }
            int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
            bool late = false;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int n = 0;
                while (n == 0 && !(late = nowMs() >= deadline) && !stopping()) n = ::poll(&p, 1, 100);
                socklen_t len = sizeof err;
                if (n > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                else if (n < 0) err = errno;
            }
            ::close(fd);
            if (err == 0) {
                why.reset();
                break;
            }
            why = mqttFailureText(late ? kLoginTimedOut : MOSQ_ERR_ERRNO, err, where(), false);
            if (late) break;
        }
        ::freeaddrinfo(list);
        return why;
    }

    struct Outcome {
        QString why;
        bool up = false;          // the broker accepted the login
        bool olderMqtt = false;   // the broker does not speak MQTT 5
    };

    // One connection from a new client, until it ends or the source stops.
    Outcome attempt(int protocol) {
        Outcome out;
        const qint64 deadline = nowMs() + kLoginTimeoutMs;
        if (auto why = reachable(deadline)) {
            out.why = *why;
            return out;
        }
        mosquitto* mosq = mosquitto_new(nullptr, true, this);
        if (!mosq) {
            out.why = QStringLiteral("cannot create an MQTT client: out of memory");
            return out;
        }
        mosquitto_connect_callback_set(mosq, [](mosquitto* mq, void* self, int rc) { static_cast<Link*>(self)->onConnect(mq, rc); });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int count, const int* granted) {
            static_cast<Link*>(self)->onSubscribe(count, granted);
        });
        mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<Link*>(self)->onMessage(msg);
        });
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* text) {
            if (level & MOSQ_LOG_ERR) {
                QString t = QString::fromUtf8(text);
                // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
                if (const qsizetype c = t.lastIndexOf(u':'); t.startsWith(QLatin1String("OpenSSL")) && c >= 0)
                    t = t.mid(c + 1).trimmed();
                Link* link = static_cast<Link*>(self);
                // The first is the cause; OpenSSL's summary follows it.
                if (link->libraryError.isEmpty()) link->libraryError = t;
            }
        });
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
        if (!cfg.user.isEmpty())
            mosquitto_username_pw_set(mosq, cfg.user.toUtf8().constData(), cfg.password ? cfg.password->constData() : nullptr);
        if (cfg.tls) {
            const int rc = cfg.cafile.isEmpty()
                               ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(mosq, QFile::encodeName(cfg.cafile).constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                out.why = QStringLiteral("cannot set up TLS with %1: %2")
                              .arg(cfg.cafile.isEmpty() ? QStringLiteral("the system's CAs") : cfg.cafile,
                                   QString::fromUtf8(mosquitto_strerror(rc)));
                mosquitto_destroy(mosq);
                return out;
            }
        }
        // An MQTT 5 broker sends nothing larger than this: a payload over the
        // cap never crosses the network, whatever its topic.
        mosquitto_property* props = nullptr;
        if (protocol == MQTT_PROTOCOL_V5) mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacketBytes);
        connack = -1;
        libraryError.clear();
        {
            std::lock_guard lock(m);
            heard = false;
            retainedSaid = false;
        }
        // Blocking for the TCP connect only, which was just seen to succeed;
        // TLS and the login run in the loop below, by the deadline.
        int rc = mosquitto_connect_bind_v5(mosq, cfg.host.toUtf8().constData(), cfg.port, kKeepAliveSeconds, nullptr, props);
        int err = errno;
        mosquitto_property_free_all(&props);
        if (const int fd = mosquitto_socket(mosq); fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(mosq, 100, 1);
            err = errno;
            if (connack == 0) out.up = true;
            if (rc == MOSQ_ERR_SUCCESS && connack < 0 && nowMs() > deadline) rc = kLoginTimedOut;
        }
        // An MQTT 3 broker answers an MQTT 5 CONNECT with "unacceptable
        // protocol version", or with a CONNACK that is malformed as MQTT 5.
        out.olderMqtt = protocol == MQTT_PROTOCOL_V5 &&
                        (connack == 1 || connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                         (connack < 0 && (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)));
        if (!stopping()) out.why = reason(rc, err, out.up);
        mosquitto_disconnect(mosq);
        mosquitto_destroy(mosq);
        return out;
    }

    void run() {
        Backoff backoff;
        int protocol = MQTT_PROTOCOL_V5;
        while (!stopping()) {
            const Outcome o = attempt(protocol);
            if (stopping()) break;
            if (o.up) backoff.reset();
            if (o.olderMqtt) {
                protocol = MQTT_PROTOCOL_V311;  // and at once: nothing failed but the version
                continue;
            }
            const int retryMs = backoff.next();
            connectionDown(o.why, retryMs);
            if (!waitFor(retryMs)) break;
        }
    }
};

MqttSource::MqttSource(MqttConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {
    initLibraryOnce();
}

MqttSource::~MqttSource() {
    if (link_ && link_->thread.joinable()) {
        {
            std::lock_guard lock(link_->m);
            link_->stop = true;
        }
        link_->wake.notify_all();
        link_->thread.join();
    }
}

void MqttSource::start() {
    if (link_) return;
    link_ = std::make_unique<Link>(this, config_);
    emit stateChanged(SourceState::Waiting, QStringLiteral("connecting to %1").arg(link_->where()));
    link_->thread = std::thread([l = link_.get()] { l->run(); });
}

QString MqttSource::name() const { return config_.locator; }

void MqttSource::flush() {
    std::optional<std::pair<SourceState, QString>> state;
    QStringList problems;
    int dropped = 0;
    std::optional<Reading> r;
    {
        std::lock_guard lock(link_->m);
        state = std::exchange(link_->state, std::nullopt);
        problems = std::exchange(link_->problems, QStringList());
        dropped = std::exchange(link_->droppedProblems, 0);
        if (link_->dirty) {
            link_->dirty = false;
            r = link_->readingLocked();
        }
        // After news, the next flush is ours to time (the thread posts none
        // meanwhile); after a quiet gap, the next message posts one at once.
        link_->flushPosted = state || !problems.isEmpty() || r;
    }
    if (state || !problems.isEmpty() || r) QTimer::singleShot(kFlushGapMs, this, &MqttSource::flush);
    if (state) emit stateChanged(state->first, state->second);
    for (const QString& p : problems) emit problem(p);
    if (dropped > 0) emit problem(QStringLiteral("%1 more problems like the ones above").arg(dropped));
    if (r) emit reading(*r);
}

}  // namespace tolvar::view
