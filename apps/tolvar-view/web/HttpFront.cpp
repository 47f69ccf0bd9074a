#include "HttpFront.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "WebSocket.h"

#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <http_parser.h>
#include <sys/socket.h>

#include <utility>

namespace tolvar::view {
namespace {

constexpr qint64 kReadBuffer = 16 * 1024;  // what is read of a connection ahead of the parser
constexpr uint32_t kMaxHead = 8 * 1024;    // request line and header fields
constexpr int kMaxFields = 100;
constexpr int kRequestMs = 10'000;  // from a request's first byte (the accept, for the first) to its end
constexpr int kIdleMs = 15'000;     // a keep-alive connection between requests
constexpr int kClosingMs = 5'000;   // for a last answer to get out
constexpr int kResumeMs = 250;      // after an accept that failed
constexpr int kSendBuffer = 64 * 1024;

}  // namespace

QByteArray HttpRequest::value(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

bool HttpRequest::has(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first == name) return true;
    return false;
}

struct HttpFront::Connection {
    quint64 id;
    QTcpSocket* socket;  // owned: deleted later when the connection goes
    QTimer* deadline;    // the socket's child
    http_parser parser{};
    HttpRequest request;
    QByteArray url;
    bool inValue = false, inUrl = true, complete = false;
    std::optional<HttpAnswer> refusal;  // an answer decided while parsing
    qsizetype fed = 0;  // bytes of the socket's buffer the parser has taken
    bool waiting = false;  // a request is being answered: read nothing more
    bool closing = false;
    bool idle = false;  // between requests of a keep-alive connection
    bool halfClosed = false;
    HttpFront* front;

    void restart() {
        http_parser_init(&parser, HTTP_REQUEST);
        parser.data = this;
        request = HttpRequest{};
        url.clear();
        inValue = complete = false;
        inUrl = true;
        refusal.reset();
    }
    int refuse(int status, const char* reason) { return refuse(HttpAnswer{status, "text/plain; charset=utf-8", reason, {}}); }
    int refuse(HttpAnswer a) {
        refusal = std::move(a);
        return 1;  // stops the parser
    }
};

namespace {

HttpFront::Connection* of(http_parser* p) { return static_cast<HttpFront::Connection*>(p->data); }

}  // namespace

// Qt's own server, but with the sockets of TLS connections made here, and every
// connection's reading bounded from its first byte.
class HttpFront::Listener : public QTcpServer {
public:
    explicit Listener(HttpFront& front) : QTcpServer(&front), front_(front) {}

protected:
    void incomingConnection(qintptr descriptor) override {
#if QT_CONFIG(ssl)
        if (front_.tls_) {
            auto* s = new QSslSocket(this);
            if (!s->setSocketDescriptor(descriptor)) {
                delete s;
                return;
            }
            s->setSslConfiguration(*front_.tls_);
            s->setReadBufferSize(kReadBuffer);
            s->startServerEncryption();
            addPendingConnection(s);
            return;
        }
#endif
        QTcpServer::incomingConnection(descriptor);
    }

private:
    HttpFront& front_;
};

HttpFront::HttpFront(Handlers handlers, QObject* parent)
    : QObject(parent),
      handlers_(std::move(handlers)),
      listener_(new Listener(*this)) {
    http_parser_set_max_header_size(kMaxHead);
    connect(listener_, &QTcpServer::newConnection, this, &HttpFront::accepted);
    // No descriptor left (or the like): the listener has paused; a moment later it tries again.
    connect(listener_, &QTcpServer::acceptError, this, [this] {
        listener_->pauseAccepting();
        if (!connections_.empty()) drop(*connections_.front());
        resume_.start(kResumeMs);
    });
    resume_.setSingleShot(true);
    connect(&resume_, &QTimer::timeout, listener_, &QTcpServer::resumeAccepting);
}

HttpFront::~HttpFront() {
    for (auto& c : connections_) c->socket->disconnect(this);
}

quint16 HttpFront::listen(const QHostAddress& address, quint16 port) {
    return listener_->listen(address, port) ? listener_->serverPort() : 0;
}

void HttpFront::accepted() {
    static quint64 serial = 0;
    while (QTcpSocket* s = listener_->nextPendingConnection()) {
        // A new connection past the cap closes the oldest: idle sockets by the
        // thousand hold nobody out for longer than it takes to open them.
        while (int(connections_.size()) >= kMaxConnections) drop(*connections_.front());
        s->setParent(this);
        s->setReadBufferSize(kReadBuffer);
        s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
        auto c = std::make_unique<Connection>();
        c->id = ++serial;
        c->socket = s;
        c->front = this;
        c->deadline = new QTimer(s);
        c->deadline->setSingleShot(true);
        c->restart();
        Connection* raw = c.get();
        connections_.push_back(std::move(c));
        connect(raw->deadline, &QTimer::timeout, this, [this, id = raw->id] {
            for (auto& c : connections_)
                if (c->id == id) return drop(*c);
        });
        connect(s, &QIODevice::readyRead, this, [this, id = raw->id] {
            for (auto& c : connections_)
                if (c->id == id) return readFrom(*c);
        });
        connect(s, &QIODevice::bytesWritten, this, [this, id = raw->id] {
            for (auto& c : connections_) {
                if (c->id != id) continue;
                if (c->socket->bytesToWrite() > 0) return;
                if (c->closing) return finishClose(*c);
                if (!c->waiting) return;
                // The answer is out: the next request may be read.
                c->waiting = false;
                c->idle = true;
                c->deadline->start(kIdleMs);
                return readFrom(*c);
            }
        });
        connect(s, &QAbstractSocket::disconnected, this, [this, id = raw->id] {
            for (auto& c : connections_)
                if (c->id == id) return drop(*c);
        }, Qt::QueuedConnection);
        raw->deadline->start(kRequestMs);
        readFrom(*raw);
    }
}

void HttpFront::drop(Connection& c) {
    QTcpSocket* s = c.socket;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    connections_.remove_if([&c](const auto& p) { return p.get() == &c; });
}

void HttpFront::readFrom(Connection& c) {
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_url = [](http_parser* p, const char* at, size_t n) {
            of(p)->url.append(at, qsizetype(n));
            return 0;
        };
        s.on_header_field = [](http_parser* p, const char* at, size_t n) {
            Connection& c = *of(p);
            c.inUrl = false;
            if (c.inValue || c.request.headers.isEmpty()) {
                if (c.request.headers.size() >= kMaxFields) return c.refuse(431, "too many header fields\n");
                c.request.headers.emplaceBack();
                c.inValue = false;
            }
            c.request.headers.back().first.append(QByteArray(at, qsizetype(n)).toLower());
            return 0;
        };
        s.on_header_value = [](http_parser* p, const char* at, size_t n) {
            Connection& c = *of(p);
            c.inValue = true;
            c.request.headers.back().second.append(at, qsizetype(n));
            return 0;
        };
        s.on_headers_complete = [](http_parser* p) {
            Connection& c = *of(p);
            HttpRequest& r = c.request;
            r.method = http_method_str(http_method(p->method));
            r.major = p->http_major;
            r.minor = p->http_minor;
            r.upgrade = p->upgrade;
            for (auto& h : r.headers) h.second = h.second.trimmed();
            http_parser_url u;
            http_parser_url_init(&u);
            if (http_parser_parse_url(c.url.constData(), size_t(c.url.size()), p->method == HTTP_CONNECT, &u) == 0 &&
                (u.field_set & (1 << UF_PATH)))
                r.path = QUrl::fromPercentEncoding(c.url.mid(u.field_data[UF_PATH].off, u.field_data[UF_PATH].len));
            r.hasBody = (p->flags & F_CHUNKED) || ((p->flags & F_CONTENTLENGTH) && p->content_length > 0);
            if (r.hasBody)
                if (auto refusal = c.front->handlers_.refuseBody(r)) return c.refuse(std::move(*refusal));
            if ((p->flags & F_CONTENTLENGTH) && p->content_length > uint64_t(kMaxBody))
                return c.refuse(413, "the body is too large\n");
            return 0;
        };
        s.on_body = [](http_parser* p, const char* at, size_t n) {
            Connection& c = *of(p);
            if (c.request.body.size() + qsizetype(n) > kMaxBody) return c.refuse(413, "the body is too large\n");
            c.request.body.append(at, qsizetype(n));
            return 0;
        };
        s.on_message_complete = [](http_parser* p) {
            of(p)->complete = true;
            http_parser_pause(p, 1);  // one request at a time: what follows waits in the socket
            return 0;
        };
        return s;
    }();
    if (c.closing) {
        c.socket->read(kReadBuffer);  // what comes after the last answer is dropped
        return;
    }
    if (c.waiting) return;
    // Only looked at, not taken: what the parser has not had stays in the
    // socket's bounded buffer, and a WebSocket's handshake is still there for Qt.
    const QByteArray data = c.socket->peek(c.socket->bytesAvailable());
    if (data.size() <= c.fed) return;
    if (std::exchange(c.idle, false)) c.deadline->start(kRequestMs);
    c.fed += qsizetype(http_parser_execute(&c.parser, &settings, data.constData() + c.fed, size_t(data.size() - c.fed)));
    const http_errno e = HTTP_PARSER_ERRNO(&c.parser);
    const auto plain = [](int status, const QByteArray& why) { return HttpAnswer{status, "text/plain; charset=utf-8", why, {}}; };
    if (c.refusal) return refuse(c, *c.refusal);
    if (e == HPE_HEADER_OVERFLOW)
        return refuse(c, c.inUrl ? plain(414, "the request line is too long\n") : plain(431, "the header is too large\n"));
    if (e != HPE_OK && e != HPE_PAUSED)
        return refuse(c, plain(400, QByteArray("bad request: ") + http_errno_description(e) + '\n'));
    if (!c.complete && !c.request.upgrade) return;  // more to come
    c.waiting = true;
    const bool keepAlive = http_should_keep_alive(&c.parser) && !c.request.upgrade;
    c.request.peer = c.socket->peerAddress();
    c.request.local = c.socket->localAddress();
    handlers_.answer(c.request, [this, id = c.id, keepAlive](HttpAnswer a) {
        for (auto& p : connections_)
            if (p->id == id) return respond(*p, a, !keepAlive);
    });
}

// An answer decided before the request was read to its end: the last on its connection.
void HttpFront::refuse(Connection& c, HttpAnswer a) {
    c.waiting = true;
    c.complete = false;
    respond(c, a, true);
}

void HttpFront::respond(Connection& c, HttpAnswer a, bool close) {
    if (a.status == 101 && c.request.upgrade && c.complete) return handOver(c);
    handlers_.finish(a);
    // Every request's bytes, and nothing after them, are taken from the socket.
    c.socket->read(c.fed);
    const bool head = c.request.method == "HEAD";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + http_status_str(http_status(a.status)) + "\r\n";
    if (!a.type.isEmpty()) out += "Content-Type: " + a.type + "\r\n";
    for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!head) out += a.body;
    c.socket->write(out);
    c.fed = 0;
    c.restart();
    if (close) {
        c.closing = true;
        c.deadline->start(kClosingMs);
        if (c.socket->bytesToWrite() == 0) finishClose(c);
    }
}

// The last answer is out. A peer still sending would have its unread bytes
// answered with a reset that can throw away the answer before it is read;
// so the sending side closes first, and what still comes is read and dropped
// until the peer closes too (or the deadline ends it).
void HttpFront::finishClose(Connection& c) {
#if QT_CONFIG(ssl)
    if (qobject_cast<QSslSocket*>(c.socket)) return c.socket->disconnectFromHost();
#endif
    if (std::exchange(c.halfClosed, true)) return;
    ::shutdown(int(c.socket->socketDescriptor()), SHUT_WR);
    c.socket->read(kReadBuffer);
}

// The upgrade, as RFC 6455 has it: version 13 and a key of 16 bytes, the
// answer's accept key the SHA-1 of the key and the protocol's GUID.
void HttpFront::handOver(Connection& c) {
    const HttpRequest& r = c.request;
    const QByteArray key = r.value("sec-websocket-key");
    if (r.value("sec-websocket-version") != "13") {
        HttpAnswer a{426, "text/plain; charset=utf-8", "WebSocket version 13 only\n", {{"Sec-WebSocket-Version", "13"}}};
        c.complete = false;
        return respond(c, a, true);
    }
    if (QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size() != 16) {
        c.complete = false;
        return respond(c, HttpAnswer{400, "text/plain; charset=utf-8", "bad Sec-WebSocket-Key\n", {}}, true);
    }
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    QTcpSocket* s = c.socket;
    s->disconnect(this);
    delete c.deadline;
    s->read(c.fed);  // the handshake; any frames after it stay for the frame layer
    s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             accept + "\r\n\r\n");
    connections_.remove_if([&c](const auto& p) { return p.get() == &c; });
    handlers_.webSocket(new WebSocket(s, kMaxMessage, kMaxBacklog, this));
}

}  // namespace tolvar::view
