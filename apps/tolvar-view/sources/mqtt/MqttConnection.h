// One MQTT connection per broker and login, shared by every source that
// reads from it: each panel section on mqtt://, and the schemes built on MQTT.
// The connection runs libmosquitto on a thread of its own, subscribes to what
// its clients ask for (each filter once), hands each message to the clients
// whose filters match it, and reconnects with the sources' backoff. A broker
// going down is one event for all of its clients, and one message.
//
// A connection may name several brokers, the nodes of one cluster: they are
// tried in the order given. The one lost, or one that cannot be reached,
// hands over to the next at once, and the filters are subscribed there
// again; once every broker of the list has failed in a row, the backoff's
// wait comes before the list is tried again from its first. A connection
// that held for less than a second counts as failed, to one broker as to a
// list, and the backoff's waits go on growing: a broker or a cluster whose
// nodes each take the login and drop it is not tried again every second. Each broker is spoken to in MQTT 5 until it answers that it speaks
// only 3.1.1.
#pragma once

#include "Source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

struct mosquitto_message;

namespace tolvar::view {

// One broker of a connection's list.
struct MqttEndpoint {
    QString host;
    int port = 0;
    bool operator==(const MqttEndpoint&) const = default;
    QString where() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// What makes two connections the same one: the brokers, the login and TLS.
struct MqttBroker {
    bool tls = false;
    QList<MqttEndpoint> endpoints;  // tried in this order; never empty
    QString user;
    std::optional<QByteArray> password;
    QString cafile;  // with tls: the CA that signed the brokers' certificates ("": the system's)
    bool operator==(const MqttBroker&) const = default;
};

// Why a connection attempt or a connection ended, for a person, from a
// libmosquitto code (errno for MOSQ_ERR_ERRNO): a sentence for every code the
// library has, none of them its "Unknown error.". `where` is host:port; wasUp
// says whether the connection had been made.
QString mqttFailureText(int code, int err, const QString& where, bool wasUp);

class MqttConnection {
public:
    // One user of the connection. Its callbacks run on the connection's
    // thread, one at a time, and never after detach() has returned.
    class Client {
    public:
        virtual ~Client() = default;
        // A message on a topic that one of its filters matches.
        virtual void onMessage(const mosquitto_message& msg) = 0;
        // The connection is up (and the client's filters are being
        // subscribed), or it went down (`why` says why and when it is tried
        // again). `speaks`: this client is the one that says the connection's
        // news as a problem, so that it is said once however many share it.
        virtual void onConnection(bool up, const QString& why, bool speaks) = 0;
        // The broker would not grant these of its filters; `all`: none of its
        // filters is granted.
        virtual void onRefused(const QStringList& refused, bool all) = 0;
    };

    // The connection to this broker with this login, made (not yet started)
    // if there is none. GUI thread only.
    static std::shared_ptr<MqttConnection> get(const MqttBroker& broker);
    ~MqttConnection();

    const MqttBroker& broker() const { return broker_; }
    // host:port of the broker in use, or tried now. Any thread, also from
    // within a client's callback.
    QString where() const;
    // Whether the connection, just gone down, goes on to another broker of
    // its list at once (a client's onConnection(false) may ask).
    bool movingOn() const;

    // Adds a client with its topic filters; the connection starts with its
    // first client. GUI thread only; the news of a connection already up or
    // down reaches the new client from within.
    void attach(Client* client, const QStringList& filters, int qos = 0);
    void detach(Client* client);

    // Sends a message; false if the connection is down. Only for a source the
    // user allowed to publish: the view itself writes nothing.
    bool publish(const QString& topic, const QByteArray& payload, int qos = 0, bool retain = false);

    struct Impl;

private:
    explicit MqttConnection(const MqttBroker& broker);
    MqttBroker broker_;
    std::unique_ptr<Impl> d_;
};

// A source's part of a connection. The connection's thread turns each
// message into the source's latest reading as it comes, under m; the GUI
// thread is woken once for however many came meanwhile, and after news it
// looks again a quarter of a redraw later (5 to 25 ms) until there is none,
// so a fast publisher never builds a queue in front of the picture, and the
// picture, paced at far less, loses nothing.
class MqttFeed : public MqttConnection::Client {
public:
    // redrawMs: the least time between two redraws of the owner's readings.
    MqttFeed(Source* owner, const MqttBroker& broker, int redrawMs);
    ~MqttFeed() override;

    // Joins the connection with these topic filters; the owner says it is connecting.
    void join(const QStringList& filters, int qos = 0);
    // Leaves the connection: no callback runs once it returns. A derived feed
    // calls it first thing in its destructor, while its parts still stand.
    void leave();
    // The broker in use, or tried now.
    QString where() const { return connection_->where(); }
    // What the status says of a source receiving: nothing on a broker of its
    // own; on a list, the broker it receives from.
    QString via() const {
        return connection_->broker().endpoints.size() > 1 ? QStringLiteral("via %1").arg(where()) : QString();
    }
    // On the GUI thread: hands over at once what has come (the owner's
    // deliverPending), without waiting for the next look.
    void deliverNow();

protected:
    // Under m, on the GUI thread: the reading to hand over, when dirty.
    virtual Reading readingLocked() = 0;
    // On the GUI thread at each hand-over, with m free, before the news is told.
    virtual void handedOver() {}

    // Under m: wakes the GUI thread, unless it is already woken.
    void postLocked();
    // Under m: a line for standard error; a flood beyond a few is only counted.
    void problemLocked(QString text);
    void stateLocked(SourceState s, QString why);
    MqttConnection& connection() { return *connection_; }

    Source* const owner;
    std::mutex m;
    bool dirty = false;  // under m: the reading changed since the last hand-over

private:
    void flush(bool fromTimer);

    std::shared_ptr<MqttConnection> connection_;
    const int flushGapMs_;
    bool joined_ = false;
    // Under m.
    QStringList problems_;
    int droppedProblems_ = 0;
    // The states since the last hand-over, in order: a broker lost and the
    // next one joined between two hand-overs are both told, the loss first,
    // so that the loss is journaled however fast the move was. Only the
    // last of several in a row that are no failure is kept.
    QList<std::pair<SourceState, QString>> states_;
    bool flushPosted_ = false;
    bool timerArmed_ = false;  // the GUI thread's: a look is due in flushGapMs_
};

}  // namespace tolvar::view
