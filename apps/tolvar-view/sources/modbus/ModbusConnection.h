// One Modbus TCP connection per server and unit, shared by every source that
// polls it: each panel section on modbus://host:port/UNIT. The connection
// owns the socket, its connect deadline and the backoff between tries, numbers
// the requests of all its clients, sends them no more at a time than the
// strictest client allows, hands each answer to the client that asked, and
// keeps each request's deadline. A server going away, or an answer that
// leaves nothing on the connection to trust, is one event for all of its
// clients: the connection goes, and comes back for all of them.
#pragma once

#include "Backoff.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace tolvar::view {

// What makes two connections the same one.
struct ModbusServer {
    QString host;
    int port = 502;
    int unit = 1;
    bool operator==(const ModbusServer&) const = default;
    QString where() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

class ModbusConnection : public QObject {
    Q_OBJECT
public:
    // One user of the connection; called on the GUI thread, never after detach().
    class Client {
    public:
        virtual ~Client() = default;
        // The connection is up: polls may start.
        virtual void connectionUp() = 0;
        // The connection is down; `why` says why and when it is tried again.
        // `speaks`: this client is the one that says so as a problem, so that
        // it is said once however many share the connection.
        virtual void connectionDown(const QString& why, bool speaks) = 0;
        // The answer to the request of this tag: the header's protocol id and
        // unit as they came, and the PDU.
        virtual void answered(int tag, quint16 protocol, quint8 unit, const QByteArray& pdu) = 0;
        // No answer to the request of this tag by its deadline.
        virtual void unanswered(int tag) = 0;
    };

    // The connection to this server and unit, made (not yet started) if there is none.
    static std::shared_ptr<ModbusConnection> get(const ModbusServer& server);
    ~ModbusConnection() override;

    const ModbusServer& server() const { return server_; }
    bool isUp() const { return socket_.state() == QAbstractSocket::ConnectedState && !retryTimer_.isActive(); }

    // Adds a client: its connect deadline and how many of its requests may be
    // unanswered at once bound those of the connection. The connection starts
    // with its first client; a newcomer hears at once that it is up or down.
    void attach(Client* client, int connectTimeoutMs, int inFlight);
    // Its requests are forgotten, and a late answer to one is dropped.
    void detach(Client* client);

    // Queues a request (a PDU without the header) to be sent in its turn;
    // `timeoutMs` counts from its sending. `what` names the registers, for a
    // connection dropped on an answer cut short. Nothing is sent while the
    // connection is down: the client polls again once it is up.
    void request(Client* client, int tag, const QByteArray& pdu, int timeoutMs, const QString& what);

private:
    struct Request {
        Client* client = nullptr;
        int tag = 0;
        QByteArray pdu;
        int timeoutMs = 0;
        QString what;
        quint16 transaction = 0;
        QDeadlineTimer deadline;
    };
    struct Member {
        Client* client;
        int connectTimeoutMs;
        int inFlight;
    };

    explicit ModbusConnection(const ModbusServer& server);
    void connectToServer();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError e);
    void dropConnection(const QString& why);
    void connectionDown();
    void sendRequests();
    void onReadyRead();
    void onAnswerDeadline();
    void armAnswerDeadline();
    int inFlightLimit() const;

    ModbusServer server_;
    std::vector<Member> members_;  // in the order they came; the first speaks for all
    QTcpSocket socket_;
    QTimer connectTimer_;  // the connect's deadline
    QTimer answerTimer_;   // the earliest deadline of the requests in flight
    QTimer retryTimer_;
    Backoff backoff_;
    bool wasUp_ = false;  // the connection that went down had been made
    bool goingDown_ = false;
    bool droppedByUs_ = false;
    QString lastError_;
    QString down_;  // why the connection is down, while it waits to retry
    QByteArray received_;  // the start of an answer whose rest has not come yet
    quint16 nextTransaction_ = 0;
    QList<Request> queued_;
    QList<Request> inFlight_;
};

}  // namespace tolvar::view
