#include "WebSocket.h"

#include <QTcpSocket>

#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <sys/socket.h>
#include <wslay/wslay.h>

#include <utility>

namespace tolvar::view {

// wslay's callbacks: the socket's bytes in and out, and whole messages.
struct WslayCallbacks {
    static WebSocket& of(void* user) { return *static_cast<WebSocket*>(user); }

    static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
        WebSocket& w = of(user);
        const qint64 n = w.over_ ? 0 : w.socket_->read(reinterpret_cast<char*>(buf), qint64(len));
        if (n > 0) return ssize_t(n);
        wslay_event_set_error(ctx, n == 0 ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
        return -1;
    }
    static ssize_t send(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int, void* user) {
        const qint64 n = of(user).socket_->write(reinterpret_cast<const char*>(data), qint64(len));
        if (n > 0) return ssize_t(n);
        wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
        return -1;
    }
    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
        // Pings, pongs and closes are wslay's; binary messages are not taken.
        if (arg->opcode == WSLAY_TEXT_FRAME)
            of(user).received_.append(QByteArray(reinterpret_cast<const char*>(arg->msg), qsizetype(arg->msg_length)));
    }
};

WebSocket::WebSocket(QTcpSocket* socket, qint64 maxMessage, qint64 maxBacklog, QObject* parent)
    : QObject(parent), socket_(socket), maxBacklog_(maxBacklog) {
    socket_->setParent(this);
    static const wslay_event_callbacks callbacks{&WslayCallbacks::recv, &WslayCallbacks::send, nullptr, nullptr,
                                                 nullptr, nullptr, &WslayCallbacks::message};
    if (wslay_event_context_server_init(&ctx_, &callbacks, this) != 0) ctx_ = nullptr;
    if (ctx_) wslay_event_config_set_max_recv_msg_length(ctx_, uint64_t(maxMessage));
    linger_.setSingleShot(true);
    connect(&linger_, &QTimer::timeout, this, &WebSocket::finish);
    connect(socket_, &QIODevice::readyRead, this, &WebSocket::readSome);
    connect(socket_, &QIODevice::bytesWritten, this, [this] {
        if (!ctx_) return;
        if (wslay_event_get_close_sent(ctx_)) return pump();
        if (!ending_) emit bytesWritten();
    });
    // Never inside a write of the owner's: a socket may say it is gone from there.
    connect(socket_, &QAbstractSocket::disconnected, this, &WebSocket::finish, Qt::QueuedConnection);
    if (!ctx_ || socket_->state() != QAbstractSocket::ConnectedState) {
        ending_ = true;
        QMetaObject::invokeMethod(this, &WebSocket::finish, Qt::QueuedConnection);
        return;
    }
    // What the peer sent right after its handshake.
    QMetaObject::invokeMethod(this, &WebSocket::readSome, Qt::QueuedConnection);
}

WebSocket::~WebSocket() {
    socket_->disconnect(this);
    if (ctx_) wslay_event_context_free(ctx_);
}

qint64 WebSocket::bytesToWrite() const {
    qint64 n = socket_->bytesToWrite();
    if (ctx_ && wslay_event_want_write(ctx_)) n += qint64(wslay_event_get_queued_msg_length(ctx_)) + 1;
    return n;
}

void WebSocket::send(int opcode, const QByteArray& message) {
    if (ending_) return;
    const wslay_event_msg m{uint8_t(opcode), reinterpret_cast<const uint8_t*>(message.constData()), std::size_t(message.size())};
    if (wslay_event_queue_msg(ctx_, &m) != 0) return endLater();
    pump();
}

void WebSocket::close(int code, const QString& reason, int lingerMs) {
    linger_.start(lingerMs);
    endLater();
    if (!ctx_) return;
    // A close frame's reason is 123 bytes at most: cut, where a character starts.
    QByteArray why = reason.toUtf8();
    qsizetype cut = std::min<qsizetype>(why.size(), 123);
    while (cut > 0 && cut < why.size() && (uchar(why[cut]) & 0xC0) == 0x80) --cut;
    why.truncate(cut);
    wslay_event_shutdown_read(ctx_);
    wslay_event_queue_close(ctx_, uint16_t(code), reinterpret_cast<const uint8_t*>(why.constData()), std::size_t(why.size()));
    pump();
}

void WebSocket::readSome() {
    if (!ctx_ || !wslay_event_get_read_enabled(ctx_) || over_) {
        // Closing: what still comes is read and dropped, so that the peer's end is seen.
        if (!over_) socket_->read(socket_->bytesAvailable());
        return;
    }
    const int r = wslay_event_recv(ctx_);
    for (const QByteArray& text : std::exchange(received_, {}))
        if (!ending_) emit textReceived(text);
    pump();
    if (r != 0 || !wslay_event_get_read_enabled(ctx_)) return endLater();
    // What the peer made us send (pongs) and has not taken: past the bound,
    // nothing more is read, and the owner drops it (or, if it does not, we do).
    if (!ending_ && bytesToWrite() > maxBacklog_) {
        over_ = true;
        emit backlogOver();
        if (!ending_) close(1008, QStringLiteral("too much unsent"), 1000);
    }
}

// Everything wslay has queued, handed to the socket; after the close frame,
// our sending side is closed once the socket has sent it.
void WebSocket::pump() {
    if (wslay_event_want_write(ctx_) && wslay_event_send(ctx_) != 0) {
        endLater();
        return;
    }
    if (!wslay_event_get_close_sent(ctx_)) return;
    endLater();
    if (shutDown_ || socket_->bytesToWrite() > 0) return;
    shutDown_ = true;
#if QT_CONFIG(ssl)
    if (qobject_cast<QSslSocket*>(socket_)) return socket_->disconnectFromHost();
#endif
    ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
}

void WebSocket::endLater() {
    if (std::exchange(ending_, true)) return;
    if (!linger_.isActive()) linger_.start(kLingerMs);
    QMetaObject::invokeMethod(this, [this] {
        if (!std::exchange(endedSent_, true)) emit ended();
    }, Qt::QueuedConnection);
}

// The connection is gone, or has lingered long enough.
void WebSocket::finish() {
    ending_ = true;
    if (!std::exchange(endedSent_, true)) emit ended();
    linger_.stop();
    socket_->disconnect(this);
    socket_->abort();
    deleteLater();
}

}  // namespace tolvar::view
