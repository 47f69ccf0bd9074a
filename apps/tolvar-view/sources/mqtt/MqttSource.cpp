#include "MqttSource.h"

#include "LineParser.h"
#include "Password.h"
#include "Payload.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <mosquitto.h>

#include <cstring>
#include <limits>
#include <map>

namespace tolvar::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As many channels as a line may carry values.
constexpr int kMaxChannels = 65536;

bool hasWildcard(const QString& topic) { return topic.contains(u'+') || topic.contains(u'#'); }

// One broker of a locator's list: host, host:port, [v6] or [v6]:port.
std::optional<MqttEndpoint> parseEndpoint(const QString& text, int defaultPort, const QString& locator, QString* error) {
    MqttEndpoint e;
    QString portText;
    if (text.startsWith(u'[')) {  // [::1]:1883
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("%1: unclosed '[' in the host").arg(locator);
            return std::nullopt;
        }
        e.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            *error = QStringLiteral("%1: unexpected text after the host").arg(locator);
            return std::nullopt;
        }
        if (!after.isEmpty()) portText = after.mid(1);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        e.host = text.left(colon);
        portText = text.mid(colon + 1);
    } else {
        e.host = text;
    }
    if (e.host.isEmpty()) {
        *error = QStringLiteral("%1: no host").arg(locator);
        return std::nullopt;
    }
    e.port = defaultPort;
    if (!portText.isNull()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("%1: the port must be a number from 1 to 65535").arg(locator);
            return std::nullopt;
        }
        e.port = port;
    }
    return e;
}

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
    // host1:port1,host2:port2,...: the nodes of a cluster, tried in this order.
    for (const QString& one : authority.split(u',')) {
        auto endpoint = parseEndpoint(one, c.tls ? 8883 : 1883, locator, error);
        if (!endpoint) return std::nullopt;
        if (c.endpoints.contains(*endpoint)) {
            *error = QStringLiteral("%1: the broker %2 is named twice").arg(locator, endpoint->where());
            return std::nullopt;
        }
        c.endpoints.push_back(*endpoint);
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
    config->redrawMs = options.redrawMs;
    return std::make_unique<MqttSource>(std::move(*config));
}

namespace {
// The bars of a wildcard subscription stand in the natural order of their
// topics; an ordered index keeps a new topic at O(log n).
struct NaturalOrder {
    bool operator()(const QString& a, const QString& b) const { return naturalLess(a, b); }
};
}  // namespace


// The connection's thread parses each message as it comes and merges it into
// the latest reading.
struct MqttSource::Feed : MqttFeed {
    MqttConfig cfg;

    // Under m: what the GUI thread takes at its next flush, by channel: a
    // channel list's in bar order, a wildcard's in the order their topics were
    // first heard (a channel's number never changes), with `sorted` giving the
    // bars' natural order.
    QVector<double> values;
    QVector<qint64> stamps;
    QVector<bool> nulls;            // a channel's last message was `null`
    SpreadKeeper spreads;           // by channel: what the messages replaced before a hand-over said
    QHash<QByteArray, int> slotOf;  // by the topic's bytes, as messages carry them
    std::map<QString, int, NaturalOrder> sorted;  // Wildcard: topic -> channel
    bool orderChanged = false;
    QVector<int> order;   // Wildcard: bar i's channel; rebuilt at a flush after a new topic
    QStringList names;    // Wildcard: each channel's topic below the filter's fixed levels
    QString fixedLevels;  // Wildcard: the filter's levels before its first + or #, each with its '/'
    bool capSaid = false;
    int groupLength = -1;
    bool heard = false;          // a live message came on this connection
    bool retainedSaid = false;   // the status says retained messages came

    Feed(MqttSource* o, MqttConfig c) : MqttFeed(o, c.broker(), c.redrawMs), cfg(std::move(c)) {
        for (qsizetype i = 0; i < cfg.topics.size(); ++i) slotOf.insert(cfg.topics[i].toUtf8(), int(i));
        for (const QString& level : cfg.topic.split(u'/')) {
            if (level == u"+" || level == u"#") break;
            fixedLevels += level + u'/';
        }
        values.fill(kNaN, cfg.topics.size());
        stamps.fill(-1, cfg.topics.size());
        nulls.fill(false, cfg.topics.size());
    }

    ~Feed() override { leave(); }

    QStringList filters() const { return cfg.layout == MqttConfig::Layout::ChannelList ? cfg.topics : QStringList{cfg.topic}; }

    // The latest reading, by channel, with the bars' order where it is not theirs.
    Reading readingLocked() override {
        Reading r{values, stamps};
        r.spreads = spreads.take();
        if (cfg.layout == MqttConfig::Layout::Group) return r;
        r.names = cfg.layout == MqttConfig::Layout::ChannelList ? cfg.names : names;
        markNulls(r);
        if (cfg.layout == MqttConfig::Layout::Wildcard) {
            if (orderChanged) {
                orderChanged = false;
                order.clear();
                order.reserve(qsizetype(sorted.size()));
                for (const auto& [topic, channel] : sorted) order.push_back(channel);
            }
            r.order = order;
        }
        return r;
    }
    // A channel whose last message was `null` is bad, and says so.
    void markNulls(Reading& r) const {
        if (!nulls.contains(true)) return;
        r.qualities.fill(Quality::Good, r.values.size());
        r.reasons.resize(r.values.size());
        for (qsizetype i = 0; i < r.values.size(); ++i)
            if (nulls[i]) {
                r.qualities[i] = Quality::NoData;
                r.reasons[i] = QStringLiteral("null");
            }
    }

    void onMessage(const mosquitto_message& message) override {
        const mosquitto_message* msg = &message;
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
            stateLocked(SourceState::Receiving, via());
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
                for (qsizetype c = 0; c < values.size(); ++c) spreads.add(c, values[c]);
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
            const QString topic = QString::fromUtf8(rawTopic);
            names.push_back(topic.startsWith(fixedLevels) ? topic.mid(fixedLevels.size()) : topic);
            sorted.emplace(topic, slot);
            orderChanged = true;
            it = slotOf.insert(rawTopic.toByteArray(), slot);
        }
        values[*it] = *v;
        spreads.add(*it, *v);
        stamps[*it] = now;
        nulls[*it] = isNullPayload(payload);
        dirty = true;
        postLocked();
    }

    void onConnection(bool up, const QString& why, bool speaks) override {
        std::lock_guard lock(m);
        if (up) {
            heard = false;
            retainedSaid = false;
            stateLocked(SourceState::Waiting, QStringLiteral("connected to %1, waiting for messages").arg(where()));
            return;
        }
        // A broker we cannot hear gives no values: every bar shows that at once.
        values.fill(kNaN);
        stamps.fill(-1);
        nulls.fill(false);
        if (!values.isEmpty()) dirty = true;
        // A publisher that comes back may send another number of values.
        groupLength = -1;
        // A failure is news for standard error too, said by one of the
        // sources that share the connection.
        if (speaks) problemLocked(why);
        stateLocked(SourceState::Failed, why);
    }

    // A broker may refuse a filter (an access list that does not let this
    // user read it): nothing would ever come of it. Mosquitto grants every
    // filter and filters at delivery instead, so this is for other brokers.
    void onRefused(const QStringList& refused, bool all) override {
        QStringList shown;
        for (const QString& f : refused) shown.push_back(echoed(f.toUtf8()));
        const QString why = QStringLiteral("the broker at %1 refused the subscription to %2 (may this user read it?)")
                                .arg(where(), shown.join(QStringLiteral(", ")));
        std::lock_guard lock(m);
        problemLocked(why);
        if (all) stateLocked(SourceState::Failed, why);
    }
};

MqttSource::MqttSource(MqttConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {}

MqttSource::~MqttSource() = default;

void MqttSource::start() {
    if (feed_) return;
    feed_ = std::make_unique<Feed>(this, config_);
    feed_->join(feed_->filters());
}

void MqttSource::deliverPending() {
    if (feed_) feed_->deliverNow();
}

QString MqttSource::name() const { return config_.locator; }

}  // namespace tolvar::view
