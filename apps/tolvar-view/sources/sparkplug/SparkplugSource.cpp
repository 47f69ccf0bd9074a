#include "SparkplugSource.h"

#include "LineParser.h"
#include "Payload.h"
#include "sparkplug_b.pb.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <mosquitto.h>

#include <cstring>

namespace tolvar::view {
namespace {

// The values of a standing session are confirmed as current this often.
constexpr int kConfirmMs = 1000;
// A node asked for a BIRTH is given this long to send it before it is asked
// again, twice as long each time it sends none, up to the longest; a BIRTH
// starts it afresh.
constexpr qint64 kRebirthGapMs = 10000;
constexpr qint64 kLongestRebirthGapMs = 10 * 60 * 1000;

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

// The shared connection's thread decodes each message as it comes.
struct SparkplugSource::Feed : MqttFeed {
    SparkplugConfig cfg;
    // Under m.
    sparkplug::Session session;
    bool up = false;  // subscribed: the session's values can be vouched for
    bool heard = false;
    bool retainedSaid = false;
    qint64 rebirthAskedAt = -1;  // -1: not since the last BIRTH
    qint64 rebirthGapMs = kRebirthGapMs;
    bool unansweredSaid = false;
    bool rebirthDue = false;  // a Rebirth request waits for the GUI thread to send it

    Feed(SparkplugSource* o, SparkplugConfig c) : MqttFeed(o, c.broker.broker(), c.broker.redrawMs), cfg(std::move(c)), session(cfg.target) {}
    ~Feed() override { leave(); }

    Reading readingLocked() override {
        Reading r = session.reading();
        r.spreads = session.takeSpreads();
        return r;
    }

    // On the GUI thread: the values of a standing session are still current.
    void confirm() {
        std::lock_guard lock(m);
        if (up && session.confirm(nowMs())) {
            dirty = true;
            postLocked();
        }
    }

    void onMessage(const mosquitto_message& msg) override {
        const qint64 now = nowMs();
        const QByteArrayView topic(msg.topic, qsizetype(std::strlen(msg.topic)));
        const QByteArrayView payload(static_cast<const char*>(msg.payload), msg.payloadlen);
        std::lock_guard lock(m);
        if (!heard) {
            heard = true;
            stateLocked(SourceState::Receiving, via());
        }
        // A BIRTH or DATA the broker kept from who knows when is no part of the session now.
        if (msg.retain) {
            if (!retainedSaid) {
                retainedSaid = true;
                problemLocked(echoed(topic) + QStringLiteral(": a retained message; ignored (Sparkplug messages are never retained)"));
            }
            return;
        }
        if (payload.size() > sparkplug::kMaxPayloadBytes) {
            problemLocked(echoed(topic) + QStringLiteral(": a payload of %1 bytes is over the cap of %2 bytes; ignored")
                                              .arg(payload.size()).arg(sparkplug::kMaxPayloadBytes));
            return;
        }
        const auto t = sparkplug::parseTopic(topic);
        if (!t) return;
        QStringList said;
        const auto out = session.take(t->type, t->device, payload, now, &said);
        for (QString& s : said) problemLocked(std::move(s));
        if (out.born) {
            rebirthAskedAt = -1;
            rebirthGapMs = kRebirthGapMs;
            unansweredSaid = false;
        }
        if (out.rebirth && cfg.rebirth && (rebirthAskedAt < 0 || now - rebirthAskedAt >= rebirthGapMs)) {
            if (rebirthAskedAt >= 0) {
                // Asked, and no BIRTH came.
                if (!unansweredSaid) {
                    unansweredSaid = true;
                    problemLocked(QStringLiteral("no BIRTH came within %1 s of the Rebirth request: a broker drops a message "
                                                 "over its size limit without a word (Mosquitto: message_size_limit, "
                                                 "max_packet_size), which a BIRTH of many metrics may pass; asking again "
                                                 "less and less often, up to every %2 min")
                                      .arg(rebirthGapMs / 1000).arg(kLongestRebirthGapMs / 60000));
                }
                rebirthGapMs = std::min(2 * rebirthGapMs, kLongestRebirthGapMs);
            }
            rebirthAskedAt = now;
            rebirthDue = true;
            postLocked();
        }
        if (out.changed) {
            dirty = true;
            postLocked();
        }
    }

    void onConnection(bool isUp, const QString& why, bool speaks) override {
        std::lock_guard lock(m);
        up = isUp;
        heard = false;
        retainedSaid = false;
        if (isUp) {
            stateLocked(SourceState::Waiting, QStringLiteral("connected to %1, waiting for the node's messages").arg(where()));
            return;
        }
        // A broker we cannot hear tells nothing of the node: every bar shows that at once.
        // On to another broker of the list, the session may carry on there.
        if (connection().movingOn())
            session.moved(QStringLiteral("no connection to the broker"), nowMs());
        else
            session.lost(QStringLiteral("no connection to the broker"), nowMs());
        dirty = true;
        // Said once by one of the sources that share the connection.
        if (speaks) problemLocked(why);
        stateLocked(SourceState::Failed, why);
    }

    void onRefused(const QStringList& refused, bool all) override {
        const QString why = QStringLiteral("the broker at %1 refused the subscription to %2 (may this user read it?)")
                                .arg(where(), refused.join(QStringLiteral(", ")));
        std::lock_guard lock(m);
        problemLocked(why);
        if (all) stateLocked(SourceState::Failed, why);
    }

    // Node Control/Rebirth = true, to the node's NCMD topic: the one message
    // this host ever sends, and only when allowed.
    void handedOver() override {
        {
            std::lock_guard lock(m);
            if (!std::exchange(rebirthDue, false)) return;
        }
        tolvar::sparkplug::Payload p;
        p.set_timestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
        auto* metric = p.add_metrics();
        metric->set_name("Node Control/Rebirth");
        metric->set_datatype(tolvar::sparkplug::Boolean);
        metric->set_timestamp(p.timestamp());
        metric->set_boolean_value(true);
        const std::string bytes = p.SerializeAsString();
        const QString topic = QStringLiteral("spBv1.0/%1/NCMD/%2").arg(cfg.target.group, cfg.target.node);
        if (connection().publish(topic, QByteArray(bytes.data(), qsizetype(bytes.size())))) {
            std::lock_guard lock(m);
            problemLocked(QStringLiteral("asked the node for a BIRTH (Node Control/Rebirth)"));
        }
    }
};

SparkplugSource::SparkplugSource(SparkplugConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {}

SparkplugSource::~SparkplugSource() = default;

void SparkplugSource::start() {
    if (feed_) return;
    feed_ = std::make_unique<Feed>(this, config_);
    // Metrics picked by name are bars from the start, with no data until the BIRTH.
    if (!config_.target.metrics.isEmpty()) emit reading(feed_->session.reading());
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [f = feed_.get()] { f->confirm(); });
    timer->start(kConfirmMs);
    feed_->join(config_.broker.topics);
}

void SparkplugSource::deliverPending() {
    if (feed_) feed_->deliverNow();
}

QString SparkplugSource::name() const { return config_.locator; }

}  // namespace tolvar::view
