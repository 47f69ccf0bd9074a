#include "SparkplugSource.h"

#include "Backoff.h"
#include "LineParser.h"
#include "Payload.h"
#include "sparkplug_b.pb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvar::view {
namespace {

constexpr int kKeepAliveSeconds = 10;
constexpr qint64 kLoginTimeoutMs = 10000;
// As the MQTT source: the GUI thread takes the latest reading at most this often.
constexpr int kFlushGapMs = 5;
// The values of a standing session are confirmed as current this often.
constexpr int kConfirmMs = 1000;
// A node asked for a BIRTH is given this long to send it before it is asked again.
constexpr qint64 kRebirthGapMs = 10000;
constexpr int kMaxPendingProblems = 8;

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A group, node or device name: a topic level of its own.
bool validName(const QString& s) {
    return !s.isEmpty() && !s.contains(u'/') && !s.contains(u'+') && !s.contains(u'#');
}

}  // namespace

QStringList splitMetricNames(const QString& value) {
    QStringList names;
    for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
        const QString name = QUrl::fromPercentEncoding(part.trimmed().toUtf8());
        if (!name.isEmpty()) names << name;
    }
    return names;
}

QStringList sparkplugTopics(const sparkplug::Target& t) {
    QStringList topics;
    for (const char* type : {"NBIRTH", "NDATA", "NDEATH"})
        topics << QStringLiteral("spBv1.0/%1/%2/%3").arg(t.group, QLatin1String(type), t.node);
    for (const char* type : {"DBIRTH", "DDATA", "DDEATH"})
        topics << QStringLiteral("spBv1.0/%1/%2/%3/+").arg(t.group, QLatin1String(type), t.node);
    return topics;
}

std::optional<SparkplugConfig> parseSparkplugLocator(const QString& locator, const QStringList& metrics, bool rebirth,
                                                     const MqttOptions& options, QString* error) {
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(locator, why);
        return std::nullopt;
    };
    const bool tls = locator.startsWith(QLatin1String("spbs://"));
    if (!tls && !locator.startsWith(QLatin1String("spb://"))) return fail(QStringLiteral("not an spb:// or spbs:// URL"));
    const QString rest = locator.mid(tls ? 7 : 6);
    if (rest.contains(u'?') || rest.contains(u'#'))
        return fail(QStringLiteral("no '?' or '#' here: metrics are picked with --metrics, in a panel file metrics="));
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QStringList path = slash < 0 ? QStringList() : rest.mid(slash + 1).split(u'/');
    if (path.size() < 2 || path.size() > 3)
        return fail(QStringLiteral("want spb://[user@]host[:port]/GROUP/EDGE_NODE[/DEVICE]"));
    SparkplugConfig c;
    c.locator = locator;
    c.rebirth = rebirth;
    QString* names[] = {&c.target.group, &c.target.node, &c.target.device};
    for (qsizetype i = 0; i < path.size(); ++i) {
        *names[i] = QUrl::fromPercentEncoding(path[i].toUtf8());
        if (!validName(*names[i]))
            return fail(QStringLiteral("'%1' is no %2 name (not empty; no '/', '+' or '#')")
                            .arg(path[i], QLatin1String(i == 0 ? "group" : i == 1 ? "edge node" : "device")));
    }
    c.target.metrics = metrics;
    for (const QString& m : metrics)
        if (metrics.count(m) > 1) return fail(QStringLiteral("metric '%1' is named twice").arg(m));
    if (!options.channels.isEmpty())
        return fail(QStringLiteral("--channels is for mqtt://; the metrics are picked with --metrics"));
    // The connection is an MQTT broker's, with the same users, passwords and CAs.
    QString why;
    MqttOptions o = options;
    auto broker = parseMqttLocator(QStringLiteral("%1://%2/spBv1.0").arg(QLatin1String(tls ? "mqtts" : "mqtt"), authority), o, &why);
    if (!broker) {
        // Its messages name the URL as the user wrote it.
        why.replace(QStringLiteral("%1://%2/spBv1.0").arg(QLatin1String(tls ? "mqtts" : "mqtt"), authority), locator);
        why.replace(QLatin1String("mqtts://"), QLatin1String("spbs://"));
        why.replace(QLatin1String("mqtt://"), QLatin1String("spb://"));
        why.replace(QLatin1String("an mqtt URL"), QLatin1String("a URL"));
        *error = why;
        return std::nullopt;
    }
    c.broker = std::move(*broker);
    c.broker.locator = locator;
    c.broker.topics = sparkplugTopics(c.target);
    return c;
}

// The connection lives on its own thread, which decodes each message as it
// comes; the GUI thread is woken once for however many arrived meanwhile.
struct SparkplugSource::Link {
    SparkplugSource* owner;
    SparkplugConfig cfg;
    std::thread thread;

    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    // Under m.
    sparkplug::Session session;
    bool up = false;             // subscribed: the session's values can be vouched for
    bool dirty = false;
    QStringList problems;
    int droppedProblems = 0;
    std::optional<std::pair<SourceState, QString>> state;
    bool flushPosted = false;
    bool heard = false;
    bool retainedSaid = false;
    qint64 rebirthAskedAt = -1;
    long published = 0;          // Rebirth requests sent

    // The thread's own.
    int connack = -1;

    Link(SparkplugSource* o, SparkplugConfig c) : owner(o), cfg(std::move(c)), session(cfg.target) {}

    QString where() const { return QStringLiteral("%1:%2").arg(cfg.broker.host).arg(cfg.broker.port); }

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
        if (s == SourceState::Failed) problemLocked(why);
        state = std::make_pair(s, std::move(why));
        postLocked();
    }

    // Node Control/Rebirth = true, to the node's NCMD topic: the one message
    // this host ever sends, and only when allowed.
    void askRebirth(mosquitto* mosq, qint64 now) {
        if (rebirthAskedAt >= 0 && now - rebirthAskedAt < kRebirthGapMs) return;
        rebirthAskedAt = now;
        tolvar::sparkplug::Payload p;
        p.set_timestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
        auto* metric = p.add_metrics();
        metric->set_name("Node Control/Rebirth");
        metric->set_datatype(tolvar::sparkplug::Boolean);
        metric->set_timestamp(p.timestamp());
        metric->set_boolean_value(true);
        const std::string bytes = p.SerializeAsString();
        const QByteArray topic = QStringLiteral("spBv1.0/%1/NCMD/%2").arg(cfg.target.group, cfg.target.node).toUtf8();
        if (mosquitto_publish(mosq, nullptr, topic.constData(), int(bytes.size()), bytes.data(), 0, false) == MOSQ_ERR_SUCCESS) {
            ++published;
            problemLocked(QStringLiteral("asked the node for a BIRTH (Node Control/Rebirth)"));
        }
    }

    void onMessage(mosquitto* mosq, const mosquitto_message* msg) {
        const qint64 now = nowMs();
        const QByteArrayView topic(msg->topic, qsizetype(std::strlen(msg->topic)));
        const QByteArrayView payload(static_cast<const char*>(msg->payload), msg->payloadlen);
        std::lock_guard lock(m);
        if (!heard) {
            heard = true;
            stateLocked(SourceState::Receiving, QString());
        }
        // A BIRTH or DATA the broker kept from who knows when is no part of the session now.
        if (msg->retain) {
            if (!retainedSaid) {
                retainedSaid = true;
                problemLocked(echoed(topic) + QStringLiteral(": a retained message; ignored (Sparkplug messages are never retained)"));
            }
            return;
        }
        if (payload.size() > kMaxPayloadBytes) {
            problemLocked(echoed(topic) + QStringLiteral(": a payload of %1 bytes is over the cap of %2 bytes; ignored")
                                              .arg(payload.size()).arg(kMaxPayloadBytes));
            return;
        }
        const auto t = sparkplug::parseTopic(topic);
        if (!t) return;
        QStringList said;
        const auto out = session.take(t->type, t->device, payload, now, &said);
        for (QString& s : said) problemLocked(std::move(s));
        if (out.rebirth && cfg.rebirth) askRebirth(mosq, now);
        if (out.changed) {
            dirty = true;
            postLocked();
        }
    }

    void onConnect(mosquitto* mosq, int rc) {
        connack = rc;
        if (rc != 0) return;
        QList<QByteArray> bytes;
        std::vector<char*> ptrs;
        for (const QString& s : cfg.broker.topics) bytes.push_back(s.toUtf8());
        for (QByteArray& b : bytes) ptrs.push_back(b.data());
        mosquitto_subscribe_multiple(mosq, nullptr, int(ptrs.size()), ptrs.data(), 0, 0, nullptr);
        std::lock_guard lock(m);
        up = true;
        stateLocked(SourceState::Waiting, QStringLiteral("connected to %1, waiting for the node's messages").arg(where()));
    }

    QString reason(int rc, int err, bool wasUp) const {
        if (connack > 0) {
            QString why = QStringLiteral("the broker at %1 refused the login%2: %3")
                              .arg(where(), cfg.broker.user.isEmpty() ? QString() : QStringLiteral(" as '%1'").arg(cfg.broker.user),
                                   QString::fromUtf8(mosquitto_connack_string(connack)));
            if (connack == 4 || connack == 5) why += QStringLiteral(" (check the user name and the password)");
            return why;
        }
        return mqttFailureText(rc, err, where(), wasUp);
    }

    bool stopping() {
        std::lock_guard lock(m);
        return stop;
    }
    bool waitFor(int ms) {
        std::unique_lock lock(m);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
    }

    // One connection from a new client, until it ends or the source stops:
    // whether the broker took the login, and why it ended.
    std::pair<bool, QString> attempt() {
        mosquitto* mosq = mosquitto_new(nullptr, true, this);
        if (!mosq) return {false, QStringLiteral("cannot create an MQTT client: out of memory")};
        mosquitto_connect_callback_set(mosq, [](mosquitto* mq, void* self, int rc) { static_cast<Link*>(self)->onConnect(mq, rc); });
        mosquitto_message_callback_set(mosq, [](mosquitto* mq, void* self, const mosquitto_message* msg) {
            static_cast<Link*>(self)->onMessage(mq, msg);
        });
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        const MqttConfig& b = cfg.broker;
        if (!b.user.isEmpty()) mosquitto_username_pw_set(mosq, b.user.toUtf8().constData(), b.password ? b.password->constData() : nullptr);
        if (b.tls) {
            const int rc = b.cafile.isEmpty()
                               ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(mosq, QFile::encodeName(b.cafile).constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                mosquitto_destroy(mosq);
                return {false, QStringLiteral("cannot set up TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)))};
            }
        }
        connack = -1;
        const qint64 deadline = nowMs() + kLoginTimeoutMs;
        // Non-blocking: a host that never answers holds nothing up but the login's deadline.
        int rc = mosquitto_connect_async(mosq, b.host.toUtf8().constData(), b.port, kKeepAliveSeconds);
        int err = errno;
        bool wasUp = false;
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(mosq, 100, 1);
            err = errno;
            if (connack == 0) wasUp = true;
            if (rc == MOSQ_ERR_SUCCESS && connack < 0 && nowMs() > deadline) rc = MOSQ_ERR_TIMEOUT;
            if (connack > 0) break;
        }
        const QString why = stopping() ? QString() : reason(rc, err, wasUp);
        mosquitto_disconnect(mosq);
        mosquitto_destroy(mosq);
        return {wasUp, why};
    }

    void run() {
        Backoff backoff;
        while (!stopping()) {
            const auto [wasUp, why] = attempt();
            if (stopping()) break;
            if (wasUp) backoff.reset();
            const int retryMs = backoff.next();
            {
                std::lock_guard lock(m);
                up = false;
                heard = false;
                retainedSaid = false;
                // A broker we cannot hear tells nothing of the node: every bar shows that at once.
                session.lost(QStringLiteral("no connection to the broker"), nowMs());
                dirty = true;
                stateLocked(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
            }
            if (!waitFor(retryMs)) break;
        }
    }
};

SparkplugSource::SparkplugSource(SparkplugConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {
    initLibraryOnce();
}

SparkplugSource::~SparkplugSource() {
    if (link_ && link_->thread.joinable()) {
        {
            std::lock_guard lock(link_->m);
            link_->stop = true;
        }
        link_->wake.notify_all();
        link_->thread.join();
    }
}

void SparkplugSource::start() {
    if (link_) return;
    link_ = std::make_unique<Link>(this, config_);
    emit stateChanged(SourceState::Waiting, QStringLiteral("connecting to %1").arg(link_->where()));
    // Metrics picked by name are bars from the start, with no data until the BIRTH.
    if (!config_.target.metrics.isEmpty()) emit reading(link_->session.reading());
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SparkplugSource::confirm);
    timer->start(kConfirmMs);
    link_->thread = std::thread([l = link_.get()] { l->run(); });
}

QString SparkplugSource::name() const { return config_.locator; }

void SparkplugSource::confirm() {
    std::lock_guard lock(link_->m);
    if (link_->up && link_->session.confirm(nowMs())) {
        link_->dirty = true;
        link_->postLocked();
    }
}

void SparkplugSource::flush() {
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
            r = link_->session.reading();
        }
        link_->flushPosted = state || !problems.isEmpty() || r;
    }
    if (state || !problems.isEmpty() || r) QTimer::singleShot(kFlushGapMs, this, &SparkplugSource::flush);
    if (state) emit stateChanged(state->first, state->second);
    for (const QString& p : problems) emit problem(p);
    if (dropped > 0) emit problem(QStringLiteral("%1 more problems like the ones above").arg(dropped));
    if (r) emit reading(*r);
}

}  // namespace tolvar::view
