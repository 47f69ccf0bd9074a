#include "MqttConnection.h"

#include "Backoff.h"
#include "Payload.h"
#include "SharedConnection.h"

#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvar::view {
namespace {

constexpr int kKeepAliveSeconds = 10;
// A broker that accepted the connection but has not answered the login by
// then is treated like one that cannot be reached.
constexpr qint64 kLoginTimeoutMs = 10000;
// What the kernel may hold for us unread. Left to itself it grows to
// megabytes on a fast link: seconds of readings, all old by the time a busy
// moment has passed. Kept small, a backlog stays with the broker, which for
// QoS 0 drops what a slow subscriber cannot take: the newest values win.
constexpr int kReceiveBufferBytes = 256 * 1024;
// What the login timer reports in place of a libmosquitto code.
constexpr int kLoginTimedOut = -1000;
// What an MQTT 5 broker is told it may send us at most: the largest payload
// any kind takes (a Sparkplug BIRTH of many metrics, which shares the
// connection with plain MQTT) under the longest topic and the headers. A
// broker drops a larger message without a word to either side; each kind
// caps its own payloads and says what it refuses.
constexpr int kMaxPacketBytes = int(sparkplugMaxPayloadBytes) + 65535 + 1024;
// How long the thread's loop waits on the socket before it looks at what the
// GUI thread asked for (new subscriptions, a message to publish).
constexpr int kLoopMs = 100;

// Packets read on from the kernel's buffer after each wait, at most: then
// the loop's own work (pings, writes, the GUI thread's requests) has its turn.
constexpr int kReadsPerWait = 256;
// After a look that found nothing, this many waits go by without one.
constexpr int kQuietSkips = 8;

// Whether the kernel holds bytes of the connection not read yet.
bool unread(mosquitto* mosq) {
    int bytes = 0;
    const int fd = mosquitto_socket(mosq);
    return fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
}

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool hasWildcard(const QByteArray& filter) { return filter.contains('+') || filter.contains('#'); }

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

// Each connection attempt starts from a new libmosquitto client, so that
// nothing one attempt left behind (a half made TLS session) decides the next.
// Under m: the clients, their filters and what the GUI thread asked of the
// thread; the clients' callbacks run with m held, so that detach() waits for
// one under way.
struct MqttConnection::Impl {
    MqttBroker cfg;
    std::thread thread;
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;

    struct Member {
        Client* client;
        QList<QByteArray> filters;
        bool told = false;  // on this connection: told it is up
    };
    std::vector<Member> members;  // in the order they came; the first speaks for all
    enum class Grant { Pending, Sent, Granted, Refused };
    struct Filter {
        int users = 0;
        int qos = 0;
        Grant grant = Grant::Pending;
    };
    QHash<QByteArray, Filter> filters;
    bool subscribeDue = false;  // some filter is Pending: the loop looks for them
    QList<QByteArray> unsubscribe;                   // to tell the broker, once up
    QHash<int, QList<QByteArray>> sent;              // subscribe message id: its filters
    QHash<QByteArray, std::vector<Client*>> exact;   // a filter without wildcards: its clients
    std::vector<std::pair<QByteArray, Client*>> wild;
    struct Outgoing {
        QByteArray topic, payload;
        int qos;
        bool retain;
    };
    QList<Outgoing> outbox;
    bool up = false;
    QString down;  // why the connection is down, while it waits to retry ("" before the first try)

    // The broker of cfg.endpoints in use or tried now, and whether the
    // connection, gone down, goes on to another: set by the thread, read by any.
    std::atomic<int> at{0};
    std::atomic<bool> movingOn{false};

    // The thread's own.
    int connack = -1;
    QString libraryError;

    explicit Impl(const MqttBroker& b) : cfg(b) {}

    const MqttEndpoint& endpoint() const { return cfg.endpoints[at.load()]; }
    QString where() const { return endpoint().where(); }

    // Under m.
    void route() {
        exact.clear();
        wild.clear();
        for (const Member& mb : members)
            for (const QByteArray& f : mb.filters) {
                if (hasWildcard(f))
                    wild.emplace_back(f, mb.client);
                else
                    exact[f].push_back(mb.client);
            }
    }

    // Under m: the clients not yet told hear that the connection is up.
    void tellUp() {
        if (!up) return;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (!std::exchange(members[i].told, true)) members[i].client->onConnection(true, {}, i == 0);
    }

    // On the thread, between turns of the loop: what the GUI thread asked for.
    void service(mosquitto* mosq) {
        std::lock_guard lock(m);
        if (!up) return;
        if (!unsubscribe.isEmpty()) {
            std::vector<char*> ptrs;
            for (QByteArray& f : unsubscribe) ptrs.push_back(f.data());
            mosquitto_unsubscribe_multiple(mosq, nullptr, int(ptrs.size()), ptrs.data(), nullptr);
            unsubscribe.clear();
        }
        // The new filters, in one message for each QoS; looked for only when
        // there are some, not at every turn of the loop.
        bool retry = false;
        for (int qos = 0; subscribeDue && qos <= 2; ++qos) {
            QList<QByteArray> batch;
            for (auto it = filters.begin(); it != filters.end(); ++it)
                if (it->grant == Grant::Pending && it->qos == qos) batch.push_back(it.key());
            if (batch.isEmpty()) continue;
            std::vector<char*> ptrs;
            for (QByteArray& f : batch) ptrs.push_back(f.data());
            int mid = 0;
            if (mosquitto_subscribe_multiple(mosq, &mid, int(ptrs.size()), ptrs.data(), qos, 0, nullptr) != MOSQ_ERR_SUCCESS) {
                retry = true;  // the connection is going down: subscribed again on the next
                continue;
            }
            for (const QByteArray& f : batch) filters[f].grant = Grant::Sent;
            sent.insert(mid, batch);
        }
        subscribeDue = retry;
        for (const Outgoing& o : std::exchange(outbox, {}))
            mosquitto_publish(mosq, nullptr, o.topic.constData(), int(o.payload.size()), o.payload.constData(), o.qos, o.retain);
    }

    void onConnect(int rc) {
        connack = rc;
        if (rc != 0) return;
        std::lock_guard lock(m);
        up = true;
        down.clear();
        sent.clear();
        for (Filter& f : filters) f.grant = Grant::Pending;
        subscribeDue = true;
        for (Member& mb : members) mb.told = false;
        unsubscribe.clear();  // a new session holds no subscription of the last
        tellUp();
    }

    // A broker may refuse a filter with 0x80 (an access list that does not
    // let this user read it): nothing would ever come. Mosquitto grants every
    // filter and filters at delivery instead, so this is for other brokers.
    void onSubscribe(int mid, int count, const int* granted) {
        std::lock_guard lock(m);
        const QList<QByteArray> batch = sent.take(mid);
        QSet<QByteArray> refused;
        for (int i = 0; i < count && i < batch.size(); ++i)
            if (auto it = filters.find(batch[i]); it != filters.end() && it->grant == Grant::Sent) {
                it->grant = granted[i] >= 0x80 ? Grant::Refused : Grant::Granted;
                if (it->grant == Grant::Refused) refused.insert(batch[i]);
            }
        if (refused.isEmpty()) return;
        for (const Member& mb : members) {
            QStringList theirs;
            bool all = true;
            for (const QByteArray& f : mb.filters) {
                if (refused.contains(f)) theirs.push_back(QString::fromUtf8(f));
                all = all && filters.value(f).grant == Grant::Refused;
            }
            if (!theirs.isEmpty()) mb.client->onRefused(theirs, all);
        }
    }

    void onMessage(const mosquitto_message* msg) {
        std::lock_guard lock(m);
        const QByteArray topic = QByteArray::fromRawData(msg->topic, qsizetype(std::strlen(msg->topic)));
        const auto it = exact.constFind(topic);
        if (wild.empty()) {  // the common case: every client names its topics
            if (it != exact.cend())
                for (Client* c : *it) c->onMessage(*msg);
            return;
        }
        std::vector<Client*> to;
        if (it != exact.cend()) to = *it;
        for (const auto& [filter, client] : wild) {
            bool match = false;
            if (std::find(to.begin(), to.end(), client) == to.end() &&
                mosquitto_topic_matches_sub(filter.constData(), msg->topic, &match) == MOSQ_ERR_SUCCESS && match)
                to.push_back(client);
        }
        for (Client* c : to) c->onMessage(*msg);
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
        s.connectToHostEncrypted(endpoint().host, quint16(endpoint().port));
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
                return QStringLiteral("the broker's certificate does not name %1").arg(endpoint().host);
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
            return QStringLiteral("the broker's certificate does not name %1").arg(endpoint().host);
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

    // Every client hears it at once; the first says it. `then` says what
    // comes next: another broker at once, or a wait.
    void connectionDown(const QString& why, const QString& then) {
        std::lock_guard lock(m);
        up = false;
        outbox.clear();  // a command is for now or never
        down = why + QStringLiteral("; ") + then;
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].told = false;
            members[i].client->onConnection(false, down, i == 0);
        }
    }
    // Whether a TCP connection to the broker can be made now, by the deadline:
    // nothing, or why not. libmosquitto's own connect has no deadline, and
    // over TLS it hides a refusal until its keepalive runs out.
    std::optional<QString> reachable(qint64 deadline) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const MqttEndpoint& e = endpoint();
        if (const int rc = ::getaddrinfo(e.host.toUtf8().constData(), QByteArray::number(e.port).constData(), &hints, &list);
            rc != 0)
            return QStringLiteral("cannot resolve the host name %1: %2").arg(e.host, QString::fromLocal8Bit(::gai_strerror(rc)));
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
        qint64 upMs = 0;          // for so long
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
        mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->onConnect(rc); });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int mid, int count, const int* granted) {
            static_cast<Impl*>(self)->onSubscribe(mid, count, granted);
        });
        mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<Impl*>(self)->onMessage(msg);
        });
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* text) {
            if (level & MOSQ_LOG_ERR) {
                QString t = QString::fromUtf8(text);
                // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
                if (const qsizetype c = t.lastIndexOf(u':'); t.startsWith(QLatin1String("OpenSSL")) && c >= 0)
                    t = t.mid(c + 1).trimmed();
                Impl* link = static_cast<Impl*>(self);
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
        // Blocking for the TCP connect only, which was just seen to succeed;
        // TLS and the login run in the loop below, by the deadline.
        int rc = mosquitto_connect_bind_v5(mosq, endpoint().host.toUtf8().constData(), endpoint().port, kKeepAliveSeconds,
                                           nullptr, props);
        int err = errno;
        mosquitto_property_free_all(&props);
        if (const int fd = mosquitto_socket(mosq); fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        qint64 upSince = -1;
        int skipLooks = 0;  // waits on the socket before the kernel is asked again what it holds
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(mosq, kLoopMs, 1);
            // The library's loop reads one packet for each wait on the
            // socket; what the kernel holds already is read without one.
            // Asked only while packets come close together: a quiet
            // connection would pay a question for every packet.
            if (rc == MOSQ_ERR_SUCCESS && --skipLooks < 0) {
                int more = 0;
                while (more < kReadsPerWait && rc == MOSQ_ERR_SUCCESS && unread(mosq)) {
                    rc = mosquitto_loop_read(mosq, 1);
                    ++more;
                }
                skipLooks = more == 0 ? kQuietSkips : 0;
            }
            err = errno;
            if (connack == 0 && !out.up) {
                out.up = true;
                upSince = nowMs();
                // The login and the TLS handshake are over, and with them what
                // the library's log says of a failure; from here it would
                // format a line for every packet, only to be thrown away.
                mosquitto_log_callback_set(mosq, nullptr);
            }
            if (rc == MOSQ_ERR_SUCCESS) service(mosq);
            if (rc == MOSQ_ERR_SUCCESS && connack < 0 && nowMs() > deadline) rc = kLoginTimedOut;
        }
        // An MQTT 3 broker answers an MQTT 5 CONNECT with "unacceptable
        // protocol version", or with a CONNACK that is malformed as MQTT 5.
        out.olderMqtt = protocol == MQTT_PROTOCOL_V5 &&
                        (connack == 1 || connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                         (connack < 0 && (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)));
        if (out.up) out.upMs = nowMs() - upSince;
        if (!stopping()) out.why = reason(rc, err, out.up);
        mosquitto_disconnect(mosq);
        mosquitto_destroy(mosq);
        return out;
    }

    void run() {
        Backoff backoff;
        const int n = int(cfg.endpoints.size());
        std::vector<int> protocol(std::size_t(n), MQTT_PROTOCOL_V5);
        int failed = 0;  // brokers of the list failed in a row
        while (!stopping()) {
            const int i = at.load();
            const Outcome o = attempt(protocol[std::size_t(i)]);
            if (stopping()) break;
            if (o.olderMqtt) {
                protocol[std::size_t(i)] = MQTT_PROTOCOL_V311;  // and at once: nothing failed but the version
                continue;
            }
            // Only a connection that held has worked: one dropped as soon as
            // it was taken is a failure, and the waits go on growing.
            if (o.up && o.upMs >= Backoff::kFirstMs) {
                backoff.reset();
                failed = 0;
            }
            if (++failed < n) {
                const int next = (i + 1) % n;
                movingOn = true;
                connectionDown(o.why, QStringLiteral("trying %1").arg(cfg.endpoints[next].where()));
                movingOn = false;
                at = next;
                continue;
            }
            failed = 0;
            const int retryMs = backoff.next();
            connectionDown(o.why, n == 1 ? QStringLiteral("retrying in %1 s").arg(retryMs / 1000)
                                         : QStringLiteral("no broker of the list answered; trying %1 again in %2 s")
                                               .arg(cfg.endpoints.front().where())
                                               .arg(retryMs / 1000));
            at = 0;
            if (!waitFor(retryMs)) break;
        }
    }
};


std::shared_ptr<MqttConnection> MqttConnection::get(const MqttBroker& broker) {
    return SharedConnections<MqttBroker, MqttConnection>::get(broker, [&] { return new MqttConnection(broker); });
}

MqttConnection::MqttConnection(const MqttBroker& broker) : broker_(broker), d_(std::make_unique<Impl>(broker)) {
    initLibraryOnce();
}

QString MqttConnection::where() const { return d_->where(); }

bool MqttConnection::movingOn() const { return d_->movingOn.load(); }

MqttConnection::~MqttConnection() {
    if (!d_->thread.joinable()) return;
    {
        std::lock_guard lock(d_->m);
        d_->stop = true;
    }
    d_->wake.notify_all();
    d_->thread.join();
}

void MqttConnection::attach(Client* client, const QStringList& filters, int qos) {
    {
        std::lock_guard lock(d_->m);
        Impl::Member mb{client, {}, false};
        for (const QString& f : filters) {
            const QByteArray bytes = f.toUtf8();
            if (mb.filters.contains(bytes)) continue;
            mb.filters.push_back(bytes);
            Impl::Filter& slot = d_->filters[bytes];
            // A filter wanted at a higher QoS than it has is asked for again.
            if (slot.users++ == 0 || qos > slot.qos) {
                slot.grant = Impl::Grant::Pending;
                d_->subscribeDue = true;
            }
            slot.qos = std::max(slot.qos, qos);
        }
        d_->members.push_back(std::move(mb));
        d_->route();
        // A connection already up or down says so to the newcomer at once, not at its next try.
        if (!d_->down.isEmpty()) client->onConnection(false, d_->down, d_->members.size() == 1);
        d_->tellUp();
    }
    if (!d_->thread.joinable()) d_->thread = std::thread([d = d_.get()] { d->run(); });
}

void MqttConnection::detach(Client* client) {
    std::lock_guard lock(d_->m);
    const auto it = std::find_if(d_->members.begin(), d_->members.end(), [&](const auto& mb) { return mb.client == client; });
    if (it == d_->members.end()) return;
    for (const QByteArray& f : it->filters)
        if (auto slot = d_->filters.find(f); slot != d_->filters.end() && --slot->users == 0) {
            if (d_->up && slot->grant != Impl::Grant::Pending) d_->unsubscribe.push_back(f);
            d_->filters.erase(slot);
        }
    d_->members.erase(it);
    d_->route();
}

bool MqttConnection::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    std::lock_guard lock(d_->m);
    if (!d_->up) return false;
    d_->outbox.push_back({topic.toUtf8(), payload, qos, retain});
    return true;
}

namespace {
// After news the GUI thread looks again a quarter of a redraw later, held
// to these bounds, until there is none: a publisher sending thousands of
// messages a second wakes it tens or hundreds of times, not thousands, and
// a reading waits at most a quarter of a frame.
constexpr int kMinFlushGapMs = 5, kMaxFlushGapMs = 25;
// Problems waiting for the GUI thread; a flood beyond this is only counted.
constexpr int kMaxPendingProblems = 8;
}  // namespace

MqttFeed::MqttFeed(Source* o, const MqttBroker& broker, int redrawMs)
    : owner(o), connection_(MqttConnection::get(broker)), flushGapMs_(std::clamp(redrawMs / 4, kMinFlushGapMs, kMaxFlushGapMs)) {}

MqttFeed::~MqttFeed() { leave(); }

void MqttFeed::join(const QStringList& filters, int qos) {
    if (std::exchange(joined_, true)) return;
    emit owner->stateChanged(SourceState::Waiting, QStringLiteral("connecting to %1").arg(where()));
    connection_->attach(this, filters, qos);
}

void MqttFeed::leave() {
    if (std::exchange(joined_, false)) connection_->detach(this);
}

void MqttFeed::postLocked() {
    if (std::exchange(flushPosted_, true)) return;
    QMetaObject::invokeMethod(owner, [this] { flush(false); }, Qt::QueuedConnection);
}

void MqttFeed::problemLocked(QString text) {
    if (problems_.size() < kMaxPendingProblems)
        problems_.push_back(std::move(text));
    else
        ++droppedProblems_;
    postLocked();
}

void MqttFeed::stateLocked(SourceState s, QString why) {
    if (!states_.isEmpty() && states_.back().first != SourceState::Failed) states_.removeLast();
    // A connection that fails over and over before the GUI thread looks
    // (no broker answers) is told by its latest failure.
    if (!states_.isEmpty() && s == SourceState::Failed && states_.back().first == SourceState::Failed) states_.removeLast();
    states_.push_back({s, std::move(why)});
    postLocked();
}

void MqttFeed::deliverNow() { flush(false); }

void MqttFeed::flush(bool fromTimer) {
    if (fromTimer) timerArmed_ = false;
    QList<std::pair<SourceState, QString>> states;
    QStringList problems;
    int dropped = 0;
    std::optional<Reading> r;
    {
        std::lock_guard lock(m);
        states = std::exchange(states_, {});
        problems = std::exchange(problems_, QStringList());
        dropped = std::exchange(droppedProblems_, 0);
        if (std::exchange(dirty, false)) r = readingLocked();
        // After news, the next look is ours to time (the thread posts none
        // meanwhile); after a quiet gap, the next message posts one at once.
        // One timer at a time, however often the view asks in between.
        flushPosted_ = !states.isEmpty() || !problems.isEmpty() || r || timerArmed_;
    }
    if ((!states.isEmpty() || !problems.isEmpty() || r) && !std::exchange(timerArmed_, true))
        QTimer::singleShot(flushGapMs_, owner, [this] { flush(true); });
    handedOver();
    for (const auto& [state, why] : states) emit owner->stateChanged(state, why);
    for (const QString& p : problems) emit owner->problem(p);
    if (dropped > 0) emit owner->problem(QStringLiteral("%1 more problems like the ones above").arg(dropped));
    if (r) emit owner->reading(*r);
}

}  // namespace tolvar::view
