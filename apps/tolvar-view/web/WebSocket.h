// One viewer's WebSocket, its handshake done by the front: frames read and
// written by Debian's wslay in server mode over the connection's TCP (or TLS)
// socket, which it owns.
//
// wslay holds to RFC 6455 on what comes in: an unmasked frame, a reserved
// opcode or bit, a bad close code end the connection with 1002; text that is
// not UTF-8 with 1007; a message past the bound with 1009; what its frame
// layer refuses (a control frame split or over 125 bytes) with a close frame
// that has no code. Pings are answered and a close is echoed by wslay itself.
//
// Everything queued is handed to the socket at once, so what is unsent is the
// socket's to tell (bytesToWrite()). What a peer makes us send (pongs) is
// looked at after every read: past the bound, backlogOver() says so and
// nothing more is read until the owner has decided.
//
// Once the connection stops being a viewer's (a close sent or received, a
// protocol error, the peer gone), ended() is emitted once, from the event
// loop (never from inside a call of the owner's), and the object then
// deletes itself when the TCP connection is gone, or a linger after the close
// at most.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
struct wslay_event_context;

namespace tolvar::view {

class WebSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kLingerMs = 5000;  // for a peer to answer our close

    // Takes the socket, whose handshake has been answered; what the peer has
    // sent after its handshake is still in the socket's buffer.
    WebSocket(QTcpSocket* socket, qint64 maxMessage, qint64 maxBacklog, QObject* parent = nullptr);
    ~WebSocket() override;

    // Still a viewer's: no close sent or received, the peer there.
    bool isOpen() const { return !ending_; }
    void sendBinary(const QByteArray& message) { send(2, message); }
    void sendText(const QByteArray& utf8) { send(1, utf8); }
    // Sends the close frame (code and reason, the reason cut to what a frame
    // takes), reads nothing more, and ends the connection once the peer
    // answers, or after lingerMs.
    void close(int code, const QString& reason, int lingerMs = kLingerMs);
    // Bytes not yet taken by the kernel.
    qint64 bytesToWrite() const;

signals:
    void textReceived(const QByteArray& utf8);
    void bytesWritten();
    void backlogOver();
    void ended();

private:
    void send(int opcode, const QByteArray& message);
    void readSome();
    void pump();
    void endLater();
    void finish();

    QTcpSocket* socket_;
    wslay_event_context* ctx_ = nullptr;
    qint64 maxBacklog_;
    bool ending_ = false;     // ended() emitted or on its way
    bool shutDown_ = false;   // our sending side closed after the close frame
    bool over_ = false;       // the backlog went past its bound: reading stopped
    bool endedSent_ = false;
    QList<QByteArray> received_;  // the texts of one read, given out after it
    QTimer linger_;

    friend struct WslayCallbacks;
};

}  // namespace tolvar::view
