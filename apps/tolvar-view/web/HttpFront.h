// The web view's front door: TCP (or TLS) connections, each request read
// within fixed bounds and parsed by Debian's http-parser, then handed to the
// server whole; a WebSocket upgrade answered here (RFC 6455's accept key)
// and the connection handed on to its frame layer (WebSocket.h).
//
// What it holds to, whatever a peer sends:
// - a request line of at most 8 KiB (else 414) and a head of at most 8 KiB
//   and 100 fields (else 431); a body only where the server takes one, of at
//   most 1 KiB (else 413), chunked or not;
// - nothing read past the request being answered: the next one waits in a
//   16 KiB buffer (and then in the kernel) until the answer is out;
// - a request complete within 10 s of its first byte (of the accept for the
//   first, the TLS handshake included) and a keep-alive connection idle for at
//   most 15 s; Connection: close and HTTP/1.0 end the connection after the answer;
// - at most kMaxConnections connections at once besides the WebSockets: a new
//   one past that closes the oldest, so a flood of idle sockets never locks a
//   browser out; an accept that fails (no descriptor left) pauses accepting
//   for a moment instead of spinning;
// - on a WebSocket, what the peer makes us send (pongs, for one) never piles
//   up past kMaxBacklog: past that the connection is dropped; a message from
//   the peer is kMaxMessage bytes at most.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>
#include <optional>

#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

class QTcpServer;
class QTcpSocket;

namespace tolvar::view {

class WebSocket;

struct HttpRequest {
    QByteArray method;  // "GET", "HEAD", ...
    QString path;       // the target's path, decoded
    int major = 1, minor = 1;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;
    QHostAddress peer, local;  // the client's address and the one it reached
    bool upgrade = false;      // asks for another protocol (a WebSocket)
    bool hasBody = false;      // a Content-Length above 0, or chunked
    // The first value of the header `name` (lower case), empty without one.
    QByteArray value(const QByteArray& name) const;
    bool has(const QByteArray& name) const;
};

struct HttpAnswer {
    int status = 200;  // 101 to an upgrade: the connection becomes a WebSocket
    QByteArray type;   // Content-Type
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 128;
    static constexpr qint64 kMaxBacklog = 1 << 20;  // bytes not yet taken by the kernel
    static constexpr int kMaxBody = 1024;
    static constexpr qint64 kMaxMessage = 4096;  // the page sends only its clicks

    using Reply = std::function<void(HttpAnswer)>;
    struct Handlers {
        // At the end of a head with a body: the answer that refuses it, if it is refused.
        std::function<std::optional<HttpAnswer>(const HttpRequest& head)> refuseBody;
        // The answer to a whole request, given to the reply now or later.
        std::function<void(const HttpRequest&, Reply)> answer;
        // Every answer's own headers added, the front's refusals' too.
        std::function<void(HttpAnswer&)> finish;
        // A WebSocket, its handshake done.
        std::function<void(WebSocket*)> webSocket;
    };
    explicit HttpFront(Handlers handlers, QObject* parent = nullptr);
    ~HttpFront() override;

#if QT_CONFIG(ssl)
    void setTls(const QSslConfiguration& tls) { tls_ = tls; }
#endif
    // Listens; the port taken, 0 when it cannot.
    quint16 listen(const QHostAddress& address, quint16 port);
    // Connections that are not (yet) WebSockets.
    int connections() const { return int(connections_.size()); }

    struct Connection;

private:
    class Listener;

    void accepted();
    void readFrom(Connection& c);
    void respond(Connection& c, HttpAnswer a, bool close);
    void refuse(Connection& c, HttpAnswer a);
    void finishClose(Connection& c);
    void handOver(Connection& c);
    void drop(Connection& c);

    Handlers handlers_;
#if QT_CONFIG(ssl)
    std::optional<QSslConfiguration> tls_;
#endif
    Listener* listener_;
    QTimer resume_;
    std::list<std::unique_ptr<Connection>> connections_;  // oldest first
};

}  // namespace tolvar::view
