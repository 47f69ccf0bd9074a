/*
 * Connects to an MQTT broker, turns its messages into readings of numeric values and gives them
 * out as Qt signals. parseMqttLocator checks the URL and options and yields a config;
 * makeMqttSource wraps it in a source that stays idle until start() launches the Link's thread.
 * There run() connects and retries, while the libmosquitto callbacks merge states, problems and
 * values into fields guarded by the mutex m. postLocked() queues a flush() in the source's own
 * thread, which takes what has gathered and emits it outside the lock. The destructor joins the
 * thread before the Link goes.
 */
#include "MqttSource.h"

#include "Backoff.h"
#include "Payload.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace tolvar::view {
namespace {

// Stands for "no value": a bar holds it until its first message and again once the connection is
// down.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Without other traffic libmosquitto pings the broker at this interval, so a peer that vanished
// without closing the connection is noticed.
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

// mosquitto_lib_init() has to run before a client is created. The once_flag makes that hold for
// any number of sources, even when they are constructed in different threads.
void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool hasWildcard(const QString& topic) { return topic.contains(u'+') || topic.contains(u'#'); }

// An empty result has two meanings: with *error set the options are wrong or unreadable, with
// *error untouched no password was asked for. The caller tells them apart by the error text. An
// empty file or variable still gives a password, one of length zero.
std::optional<QByteArray> readPassword(const MqttOptions& o, QString* error) {
    if (!o.passwordEnv.isEmpty() && !o.passwordFile.isEmpty()) {
        *error = QStringLiteral("give the password through an environment variable or a file, not both");
        return std::nullopt;
    }
    if (!o.passwordEnv.isEmpty()) {
        if (!qEnvironmentVariableIsSet(o.passwordEnv.toLocal8Bit().constData())) {
            *error = QStringLiteral("the environment variable %1 (the password) is not set").arg(o.passwordEnv);
            return std::nullopt;
        }
        return qgetenv(o.passwordEnv.toLocal8Bit().constData());
    }
    if (!o.passwordFile.isEmpty()) {
        QFile f(o.passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2").arg(o.passwordFile, f.errorString());
            return std::nullopt;
        }
        // The password is the first line, of which at most 4096 bytes are read. Line ends of
        // either style are cut, so "abc\r\n" gives "abc"; blanks stay, as they may belong to the
        // password.
        QByteArray line = f.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        return line;
    }
    return std::nullopt;
}

}  // namespace

// Takes the URL apart by hand, from scheme to user, host, port and topic, then checks the options
// against it. The first fault ends the parse with nullopt and a message in *error, which must
// therefore not be null. The files named in the options are opened here, so a wrong path shows
// before any connection is tried.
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

    // The last '@' separates user and host, so a user name may contain one itself: "me@site@host"
    // gives user "me@site".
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
    // Stays null when the URL has no port, which selects the default below. "host:" leaves it
    // empty but not null, and that is reported as a bad port.
    QString portText;
    if (authority.startsWith(u'[')) {  // [::1]:1883
        // For "[::1]:1883" the closing bracket is at 4, so the host is "::1", the rest ":1883" and
        // the port text "1883". An IPv6 address needs these brackets, as the branch below takes
        // the last colon for the port separator.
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
        // Nothing after the bracket means no port was given; null makes the default apply.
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
    // The usual MQTT ports, with and without TLS, for a URL that names none.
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

    // With a channel list the URL's topic is only a prefix: topic "plant" and channel "a"
    // subscribe to "plant/a", while an empty topic makes each channel a full topic name. The order
    // of the list becomes the order of the bars.
    if (!options.channels.isEmpty()) {
        if (hasWildcard(topic)) {
            *error = QStringLiteral("%1: a wildcard topic and a channel list cannot go together").arg(locator);
            return std::nullopt;
        }
        c.layout = MqttConfig::Layout::ChannelList;
        for (const QString& ch : options.channels) {
            const QString t = topic.isEmpty() ? ch : topic + u'/' + ch;
            // The joined name is checked as a publish topic, which allows no wildcards, because
            // each bar must stand for exactly one topic. An empty channel needs its own test:
            // joined to a prefix it would give "plant/", a valid name.
            if (ch.isEmpty() || hasWildcard(ch) || mosquitto_pub_topic_check(t.toUtf8().constData()) != MOSQ_ERR_SUCCESS) {
                *error = QStringLiteral("channel '%1': not a topic name (no wildcards, not empty)").arg(ch);
                return std::nullopt;
            }
            c.topics.push_back(t);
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
        // Without wildcards one topic carries all the values in each message; with them each
        // matching topic becomes a bar of its own.
        c.layout = hasWildcard(topic) ? MqttConfig::Layout::Wildcard : MqttConfig::Layout::Group;
        c.topic = topic;
    }

    if (!options.cafile.isEmpty()) {
        if (!c.tls) {
            *error = QStringLiteral("%1: --cafile goes with mqtts://").arg(locator);
            return std::nullopt;
        }
        // Opened only to see that it can be read; libmosquitto gets the path later, in run().
        // Testing here gives a message with the system's reason.
        if (QFile f(options.cafile); !f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the CA file %1: %2").arg(options.cafile, f.errorString());
            return std::nullopt;
        }
        c.cafile = options.cafile;
    }
    // A separate string, because readPassword() also returns nullopt when no password was asked
    // for, and only a text here makes that an error.
    QString pwError;
    c.password = readPassword(options, &pwError);
    if (!pwError.isEmpty()) {
        *error = pwError;
        return std::nullopt;
    }
    // MQTT 3.1.1 does not allow a password without a user name in the login.
    if (c.password && c.user.isEmpty()) {
        *error = QStringLiteral("%1: a password needs a user name (mqtt://user@host/...)").arg(locator);
        return std::nullopt;
    }
    return c;
}

// Returns null with *error set when the locator or an option is wrong. The source made here does
// not connect until start().
std::unique_ptr<Source> makeMqttSource(const QString& locator, const SourceOptions& options, QString* error) {
    // Files named in a panel file are found beside it.
    auto path = [&](const QString& p) {
        // Only relative paths are joined to baseDir; QDir::filePath() leaves an absolute one as it
        // is.
        return p.isEmpty() || options.baseDir.isEmpty() ? p : QDir(options.baseDir).filePath(p);
    };
    const MqttOptions o{options.channels, path(options.cafile), options.passwordEnv, path(options.passwordFile)};
    auto config = parseMqttLocator(locator, o, error);
    if (!config) return nullptr;
    return std::make_unique<MqttSource>(std::move(*config));
}

// The connection lives on its own thread, which parses each message as it
// comes and merges it into the latest reading; the GUI thread is woken once
// for however many messages arrived meanwhile, so a fast publisher never
// builds a queue in front of the picture.
struct MqttSource::Link {
    // Used as the target of queued calls; the Link does not own it. The source's destructor joins
    // the thread, so the pointer stays valid as long as run() does.
    MqttSource* owner;
    MqttConfig cfg;
    std::thread thread;

    std::mutex m;
    // Cuts short the pause between two connection attempts when stop is set.
    std::condition_variable wake;
    bool stop = false;
    // Under m: what the GUI thread takes at its next flush.
    QVector<double> values;
    // When each value arrived, by nowMs(), or -1 for none. Runs parallel to values, so the two
    // must be filled, inserted into and replaced together.
    QVector<qint64> stamps;
    QStringList channelTopics;  // Wildcard and ChannelList: bar i's topic
    QHash<QByteArray, int> channelIndex;  // by the topic's bytes, as messages carry them
    // Set by the first good group message, -1 before it. run() does not reset it, so the number of
    // bars also holds across reconnects.
    int groupLength = -1;
    // values or stamps have changed since the last flush. Without it a flush for a mere state
    // change would send the old reading again.
    bool dirty = false;
    QStringList problems;
    int droppedProblems = 0;
    // Only the newest state is kept: when Waiting and Receiving fall between two flushes, the GUI
    // thread hears only Receiving.
    std::optional<std::pair<SourceState, QString>> state;
    // True while a flush is queued or the timer set by flush() is running, so that the thread need
    // not post another.
    bool flushPosted = false;

    // The thread's own.
    mosquitto* mosq = nullptr;
    // The broker's answer to the login: -1 until it comes, 0 when accepted, above 0 the refusal
    // code that reason() puts into words.
    int connack = -1;
    // Whether a message has come on this connection, so that Receiving is announced once per
    // connection and not for each message.
    bool heard = false;
    // The last error line libmosquitto logged in this attempt; reason() adds it to a TLS failure,
    // whose code alone says little.
    QString libraryError;

    // Only a channel list knows its bars beforehand, and they start as NaN with stamp -1. For the
    // other layouts cfg.topics is empty, and the messages decide how many bars there are.
    Link(MqttSource* o, MqttConfig c) : owner(o), cfg(std::move(c)) {
        for (qsizetype i = 0; i < cfg.topics.size(); ++i) channelIndex.insert(cfg.topics[i].toUtf8(), int(i));
        channelTopics = cfg.topics;
        values.fill(kNaN, cfg.topics.size());
        stamps.fill(-1, cfg.topics.size());
    }

    QString where() const { return QStringLiteral("%1:%2").arg(cfg.host).arg(cfg.port); }

    // Under m.
    void postLocked() {
        // The call is queued on the owner, so flush() runs in the owner's thread and not here
        // under m. Everything stored before flush() takes the lock goes out with this one call.
        if (flushPosted) return;
        flushPosted = true;
        QMetaObject::invokeMethod(owner, [o = owner] { o->flush(); }, Qt::QueuedConnection);
    }
    // Keeps the first problems and counts the rest: with a cap of 8, twenty bad messages between
    // two flushes give eight texts and the number 12.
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

    // Called from mosquitto_loop(), hence in the Link's thread. Even a message that is then
    // rejected counts as heard, since it proves that the subscription works. A rejected message
    // changes no value: the bars keep what they showed.
    void onMessage(const mosquitto_message* msg) {
        const qint64 now = nowMs();
        // Wraps the library's buffer without a copy, so it is valid only during this callback. It
        // serves for lookups and texts; the keys stored in channelIndex are copies of their own.
        const QByteArray rawTopic = QByteArray::fromRawData(msg->topic, qsizetype(std::strlen(msg->topic)));
        // The conversion to QString is left to the cases that need it, problems and new topics,
        // and so costs nothing for an ordinary message.
        auto topic = [&] { return QString::fromUtf8(rawTopic); };
        const QByteArrayView payload(static_cast<const char*>(msg->payload), msg->payloadlen);
        std::lock_guard lock(m);
        if (!heard) {
            heard = true;
            stateLocked(SourceState::Receiving, QString());
        }
        if (payload.size() > kMaxPayloadBytes) {
            problemLocked(QStringLiteral("%1: a payload of %2 bytes is over the cap of %3 bytes; ignored")
                              .arg(topic()).arg(payload.size()).arg(kMaxPayloadBytes));
            return;
        }
        QString error;
        // A group message replaces the whole reading, and its values share one stamp. Its length
        // must match the first one: after a message of 4 values, one of 5 is reported and dropped,
        // since the bars could no longer be told apart.
        if (cfg.layout == MqttConfig::Layout::Group) {
            auto group = parseGroupPayload(payload, &error);
            if (!group) {
                problemLocked(QStringLiteral("%1: %2").arg(topic(), error));
            } else if (groupLength >= 0 && group->size() != groupLength) {
                problemLocked(QStringLiteral("%1: %2 values where the group has %3")
                                  .arg(topic()).arg(group->size()).arg(groupLength));
            } else {
                groupLength = int(group->size());
                values = std::move(*group);
                stamps.fill(now, values.size());
                dirty = true;
                postLocked();
            }
            return;
        }
        // Parsed before the topic is looked up, so under a wildcard a topic gets its bar only with
        // its first readable value. One that carries nothing but text adds no bar.
        const auto v = parseChannelPayload(payload, &error);
        if (!v) {
            problemLocked(QStringLiteral("%1: %2").arg(topic(), error));
            return;
        }
        auto it = channelIndex.constFind(rawTopic);
        if (it == channelIndex.cend()) {
            if (cfg.layout != MqttConfig::Layout::Wildcard) return;  // not one of ours
            if (channelTopics.size() >= kMaxChannels) {
                problemLocked(QStringLiteral("%1: more than %2 topics; ignored").arg(topic()).arg(kMaxChannels));
                return;
            }
            const QString name = topic();
            // Bars stay sorted by name, whatever order the topics turn up in. A topic that sorts
            // between bars 0 and 1 gets i = 1, and the old bar 1 becomes bar 2.
            const auto pos = std::upper_bound(channelTopics.begin(), channelTopics.end(), name,
                                              [](const QString& a, const QString& b) { return naturalLess(a, b); });
            const qsizetype i = pos - channelTopics.begin();
            channelTopics.insert(i, name);
            values.insert(i, kNaN);
            stamps.insert(i, -1);
            // Every index from i on has moved by one, so the whole map is built anew. That happens
            // once per new topic, not per message.
            channelIndex.clear();
            for (qsizetype k = 0; k < channelTopics.size(); ++k) channelIndex.insert(channelTopics[k].toUtf8(), int(k));
            // The rebuild made the old iterator invalid.
            it = channelIndex.constFind(rawTopic);
        }
        // A newer message for the same topic overwrites the older one, even if no flush has seen
        // it yet.
        values[*it] = *v;
        stamps[*it] = now;
        dirty = true;
        postLocked();
    }

    // Runs for each answer to a login. A refusal is only noted for reason(). After an accepted one
    // the subscriptions are made again each time, because the client uses clean sessions and the
    // broker remembers none from the last connection.
    void onConnect(int rc) {
        connack = rc;
        if (rc != 0) return;
        const QByteArray t = cfg.topic.toUtf8();
        if (cfg.layout == MqttConfig::Layout::ChannelList) {
            // The library wants an array of char pointers. They point into the arrays in bytes,
            // which must live until the call returns.
            QList<QByteArray> bytes;
            std::vector<char*> ptrs;
            for (const QString& s : cfg.topics) bytes.push_back(s.toUtf8());
            for (QByteArray& b : bytes) ptrs.push_back(b.data());
            mosquitto_subscribe_multiple(mosq, nullptr, int(ptrs.size()), ptrs.data(), 0, 0, nullptr);
        } else {
            mosquitto_subscribe(mosq, nullptr, t.constData(), 0);
        }
        std::lock_guard lock(m);
        stateLocked(SourceState::Waiting, QStringLiteral("connected to %1, waiting for messages").arg(where()));
    }

    // A broker may refuse a filter with 0x80 (an access list that does not
    // let this user read it): nothing would ever come. Mosquitto grants every
    // filter and filters at delivery instead, so this is for other brokers.
    void onSubscribe(int count, const int* granted) {
        // The broker answers with one code per filter, in the order they were sent, so granted[i]
        // belongs to filters[i].
        const QStringList filters = cfg.layout == MqttConfig::Layout::ChannelList ? cfg.topics : QStringList{cfg.topic};
        QStringList refused;
        for (int i = 0; i < count && i < filters.size(); ++i)
            if (granted[i] >= 0x80) refused.push_back(filters[i]);
        if (refused.isEmpty()) return;
        const QString why = QStringLiteral("the broker at %1 refused the subscription to %2 (may this user read it?)")
                                .arg(where(), refused.join(QStringLiteral(", ")));
        std::lock_guard lock(m);
        // Of three channels with one refused, the other two can still deliver, so that is only a
        // problem; with all three refused the source has failed. Neither case closes the
        // connection or starts a retry.
        if (refused.size() == filters.size())
            stateLocked(SourceState::Failed, why);  // which says it on standard error too
        else
            problemLocked(why);
    }

    // Why the connection attempt or the connection ended, for a person.
    QString reason(int rc, int err, bool wasUp) const {
        if (connack > 0) {
            // "Connection Refused: not authorised." says twice what the sentence says.
            QString text = QString::fromUtf8(mosquitto_connack_string(connack));
            // "Connection Refused: not authorised." becomes "not authorised".
            if (const qsizetype colon = text.indexOf(u':'); colon >= 0) text = text.mid(colon + 1).trimmed();
            if (text.endsWith(u'.')) text.chop(1);
            QString why = QStringLiteral("the broker at %1 refused the login%2: %3")
                              .arg(where(), cfg.user.isEmpty() ? QString() : QStringLiteral(" as '%1'").arg(cfg.user), text);
            // MQTT 3.1.1 uses 4 for a bad user name or password and 5 for not authorised; for
            // other refusals the hint would mislead.
            if (connack == 4 || connack == 5) why += QStringLiteral(" (check the user name and the password)");
            return why;
        }
        switch (rc) {
        case kLoginTimedOut:
            return QStringLiteral("no answer from %1 within %2 s").arg(where()).arg(kLoginTimeoutMs / 1000);
        case MOSQ_ERR_TLS:
            return QStringLiteral("TLS with %1 failed%2 (does --cafile name the CA that signed the broker's "
                                  "certificate, and does the certificate name this host?)")
                .arg(where(), libraryError.isEmpty() ? QString() : QStringLiteral(": ") + libraryError);
        case MOSQ_ERR_EAI:
            return QStringLiteral("cannot resolve the host name %1").arg(cfg.host);
        case MOSQ_ERR_ERRNO:
            return QStringLiteral("%1 %2: %3")
                .arg(wasUp ? QStringLiteral("lost the connection to") : QStringLiteral("cannot reach"), where(),
                     QString::fromLocal8Bit(std::strerror(err)));
        case MOSQ_ERR_CONN_LOST:
        case MOSQ_ERR_NO_CONN:
            return QStringLiteral("%1 %2").arg(wasUp ? QStringLiteral("lost the connection to")
                                                     : QStringLiteral("the connection was closed by"),
                                               where());
        default:
            return QStringLiteral("%1: %2").arg(where(), QString::fromUtf8(mosquitto_strerror(rc)));
        }
    }

    // True when the time ran out, false when stop was set, at once if it was set before the call.
    // The predicate also covers spurious wakeups.
    bool waitFor(int ms) {
        std::unique_lock lock(m);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
    }
    bool stopping() {
        std::lock_guard lock(m);
        return stop;
    }

    // Blanks the values but keeps their number, so the bars stay in place through the outage.
    // Before the first values there is nothing to blank, and only the state goes out.
    void connectionDown(const QString& why, int retryMs) {
        std::lock_guard lock(m);
        // A broker we cannot hear gives no values: every bar shows that at once.
        values.fill(kNaN);
        stamps.fill(-1);
        if (!values.isEmpty()) dirty = true;
        stateLocked(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
    }

    // The body of the thread. Since mosquitto_loop() is called here, the callbacks run here too,
    // and mosq, connack, heard and libraryError need no lock. Failures while setting up the client
    // end the thread for good; failures of a connection are retried until stop is set.
    void run() {
        // No client id is given, so the library makes one up, which requires the clean session
        // asked for by the second argument.
        mosq = mosquitto_new(nullptr, true, this);
        if (!mosq) {
            std::lock_guard lock(m);
            stateLocked(SourceState::Failed, QStringLiteral("cannot create an MQTT client: out of memory"));
            return;
        }
        mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) { static_cast<Link*>(self)->onConnect(rc); });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int count, const int* granted) {
            static_cast<Link*>(self)->onSubscribe(count, granted);
        });
        mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<Link*>(self)->onMessage(msg);
        });
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* text) {
            // Only error lines are kept. The OpenSSL line below is cut after its last colon,
            // leaving "certificate verify failed".
            if (level & MOSQ_LOG_ERR) {
                QString t = QString::fromUtf8(text);
                // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
                if (const qsizetype c = t.lastIndexOf(u':'); t.startsWith(QLatin1String("OpenSSL")) && c >= 0)
                    t = t.mid(c + 1).trimmed();
                static_cast<Link*>(self)->libraryError = t;
            }
        });
        if (!cfg.user.isEmpty())
            mosquitto_username_pw_set(mosq, cfg.user.toUtf8().constData(), cfg.password ? cfg.password->constData() : nullptr);
        if (cfg.tls) {
            // Without a CA file the broker's certificate is checked against the system's
            // certificates, otherwise against the file given.
            const int rc = cfg.cafile.isEmpty()
                               ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(mosq, QFile::encodeName(cfg.cafile).constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                std::lock_guard lock(m);
                stateLocked(SourceState::Failed, QStringLiteral("cannot set up TLS with %1: %2")
                                                     .arg(cfg.cafile, QString::fromUtf8(mosquitto_strerror(rc))));
                mosquitto_destroy(mosq);
                return;
            }
        }

        Backoff backoff;
        const QByteArray host = cfg.host.toUtf8();
        // Each round is one connection: start it, serve it until it ends, report why, pause. The
        // per-connection fields are reset first, or reason() could explain this failure with the
        // last one's answer.
        while (!stopping()) {
            connack = -1;
            heard = false;
            libraryError.clear();
            bool up = false;
            int rc = mosquitto_connect_async(mosq, host.constData(), cfg.port, kKeepAliveSeconds);
            // Set as soon as the socket exists, before messages can pile up in it. When the
            // attempt failed early there is no socket and fd is negative.
            if (const int fd = mosquitto_socket(mosq); fd >= 0)
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
            const qint64 began = nowMs();
            while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
                // Waits at most 100 ms for traffic, so that stop is seen soon even when the broker
                // is silent.
                rc = mosquitto_loop(mosq, 100, 1);
                // The backoff starts afresh only once a login was accepted. A broker that takes
                // the connection but refuses the user does not reset it.
                if (connack == 0 && !up) {
                    up = true;
                    backoff.reset();
                }
                // Applies only while no answer has come (connack still -1); once logged in, a
                // quiet broker may be silent for as long as it likes.
                if (rc == MOSQ_ERR_SUCCESS && connack < 0 && nowMs() - began > kLoginTimeoutMs) rc = kLoginTimedOut;
            }
            // Read before anything else: stopping() and the calls after it may change errno.
            const int err = errno;
            if (stopping()) break;
            const QString why = reason(rc, err, up);
            // Closes what is left of the connection before the next attempt; an error because it
            // is already down does not matter here.
            mosquitto_disconnect(mosq);
            const int retryMs = backoff.next();
            connectionDown(why, retryMs);
            if (!waitFor(retryMs)) break;
        }
        mosquitto_disconnect(mosq);
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
};

// Does not connect yet, so the caller can attach to the signals before start().
MqttSource::MqttSource(MqttConfig config, QObject* parent) : Source(parent), config_(std::move(config)) {
    initLibraryOnce();
}

MqttSource::~MqttSource() {
    if (link_ && link_->thread.joinable()) {
        {
            // stop is set under m so that the thread cannot check it, find it false and begin
            // waiting just after the notification, which would make join() last the whole retry
            // pause.
            std::lock_guard lock(link_->m);
            link_->stop = true;
        }
        link_->wake.notify_all();
        link_->thread.join();
    }
}

// A second call does nothing. "connecting" is emitted directly, before the thread exists, so it
// comes ahead of any state the thread reports.
void MqttSource::start() {
    if (link_) return;
    link_ = std::make_unique<Link>(this, config_);
    emit stateChanged(SourceState::Waiting, QStringLiteral("connecting to %1").arg(link_->where()));
    link_->thread = std::thread([l = link_.get()] { l->run(); });
}

QString MqttSource::name() const { return config_.locator; }

// Takes everything under the lock and emits after releasing it, so slow slots do not hold up the
// network thread. The order is state, problems, reading.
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
            // QVector shares its data, so this copy is cheap; the thread's next write makes its
            // own copy and leaves the reading untouched.
            r = Reading{link_->values, link_->stamps};
        }
        // After news, the next flush is ours to time (the thread posts none
        // meanwhile); after a quiet gap, the next message posts one at once.
        link_->flushPosted = state || !problems.isEmpty() || r;
    }
    // With news at 0 ms the next look is at 5 ms; messages at 1 to 4 ms only update the fields,
    // and the last value per bar wins. If that look finds nothing, no timer is set. dropped needs
    // no test of its own, as it is above 0 only when problems is full.
    if (state || !problems.isEmpty() || r) QTimer::singleShot(kFlushGapMs, this, &MqttSource::flush);
    if (state) emit stateChanged(state->first, state->second);
    for (const QString& p : problems) emit problem(p);
    if (dropped > 0) emit problem(QStringLiteral("%1 more problems like the ones above").arg(dropped));
    if (r) emit reading(*r);
}

}  // namespace tolvar::view
