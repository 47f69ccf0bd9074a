// One OPC UA bridge per server, login and security, shared by every source
// that reads the server: each panel section on opc.tcp:// is a subscription
// of its own in the bridge's one session. The connection starts the bridge
// (bridge/bridge.js) with its first client, hands each client the lines of
// its own subscription, and when the bridge ends (the server went away,
// refused us, or the bridge itself failed) tells every client at once and
// starts a new bridge after the backoff, with every client's subscription.
#pragma once

#include "Backoff.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace tolvar::view {

// One "d" line of the bridge: what changed in a subscription since its last
// line, the newest of each item. The Good numbers come packed, `good` doubles
// and then their `good` indices (quint32), in the machine's own byte order;
// the other changes one row each.
struct OpcUaChanges {
    qsizetype good = 0;
    QByteArray packed;  // 12 bytes a Good number
    QJsonArray others;  // [index, value|null, quality (1 uncertain, 2 bad), "StatusName"]
    double value(qsizetype k) const;
    quint32 index(qsizetype k) const;
};

// What makes two bridges the same one: the server, the security, the login
// and the folders of the certificates, and the bridge to run.
struct OpcUaServer {
    QString endpoint;  // opc.tcp://host:port[/path], without the user and the query
    QString host;
    int port = 4840;
    QString security;  // "encrypt", "sign" or "none", as the bridge takes it
    QString user;
    std::optional<QByteArray> password;
    QString passwordEnv;  // kept out of the bridge's environment
    QString trustDir;
    QString configDir;
    QString node;    // the Node.js program; empty: `node` on PATH
    QString bridge;  // bridge.js; empty: the one installed with the program, else the source tree's
    bool operator==(const OpcUaServer&) const = default;
    QString where() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

class OpcUaConnection : public QObject {
    Q_OBJECT
public:
    // One user of the bridge; called on the GUI thread, never after detach().
    class Client {
    public:
        virtual ~Client() = default;
        // On the way: connecting, or connected and subscribing.
        virtual void bridgeWaiting(const QString& why) = 0;
        // The bridge ended, or cannot start; retryMs < 0: it is not tried
        // again. `speaks`: this client says so as a problem, for all of them.
        virtual void bridgeDown(const QString& why, int retryMs, bool speaks) = 0;
        // The lines of the client's own subscription.
        virtual void bridgeItems(const QJsonObject& message) = 0;
        virtual void bridgeChanges(const OpcUaChanges& changes) = 0;
        // The subscription had a publish response without changes: the
        // values last given are still the server's.
        virtual void bridgeAlive() = 0;
        // The server would not have the subscription (a node to browse that
        // is not there, ...); the bridge and the other clients go on.
        virtual void bridgeRefused(const QString& why) = 0;
        // A line the bridge should never have written, for standard error.
        virtual void bridgeSaidOddly(const QString& line) = 0;
    };

    // The bridge for this server, made (not yet started) if there is none.
    static std::shared_ptr<OpcUaConnection> get(const OpcUaServer& server);
    ~OpcUaConnection() override;

    // Adds a client with its subscription (nodes or browse, samplingMs,
    // publishingMs); the bridge starts with its first client. A newcomer
    // hears at once how the bridge stands.
    void attach(Client* client, const QJsonObject& subscription);
    void detach(Client* client);
    // Asks for the client's subscription again, after the server refused it.
    void resubscribe(Client* client);
    // The bridge's process id while one runs, else 0 (for the checks).
    qint64 bridgePid() const;

private:
    struct Member {
        Client* client;
        int id;  // of its subscription in the bridge
        QJsonObject subscription;
    };

    explicit OpcUaConnection(const OpcUaServer& server);
    void launch();
    void stopBridge();
    void onOutput();
    void onLine(const QByteArray& line);
    void onBridgeEnded(const QString& why);
    // The bridge speaks another protocol: it is stopped, and not tried again.
    void onMismatch(const QString& why);
    void sendSubscription(const Member& m);
    void write(const QJsonObject& line);
    Member* member(int id);
    // Calls f for each client still attached, with whether it is the first.
    template <typename F>
    void tellAll(F f);

    OpcUaServer server_;
    std::vector<Member> members_;  // in the order they came; the first speaks for all
    int nextId_ = 1;
    QProcess* bridge_ = nullptr;
    QString bridgeProgram_;  // the bridge.js it runs, for the messages
    QByteArray stderrTail_;
    QString failure_;  // what the bridge said before it ended
    bool greeted_ = false;  // the bridge said it speaks our protocol
    QString waiting_;  // how the bridge stands while on its way
    std::optional<std::pair<QString, int>> down_;  // why it is down, and the retry (-1: none)
    Backoff backoff_;
    QTimer retryTimer_;
};

}  // namespace tolvar::view
