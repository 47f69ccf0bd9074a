// The web view's clients for the checks: the program serving a pipe on a
// free port, one raw HTTP request at a time, and a WebSocket client that
// keeps what it receives.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <QImage>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ViewProgram.h"

namespace tolvar::test {

// The program serving standard input on a free port of 127.0.0.1.
struct Served {
    explicit Served(const QStringList& extra, const QString& operand = "-",
                    const std::function<void(QProcess&)>& prepare = {})
        : run(QStringList{"--full-scale", "100", "--stale", "60"} + extra + QStringList{operand}, prepare) {
        static const QRegularExpression serving("serving https?://127\\.0\\.0\\.1:(\\d+)/");
        EXPECT_TRUE(WaitUntil([&] { return serving.match(run.stderrText()).hasMatch(); }, 20s)) << run.stderrText().toStdString();
        port = serving.match(run.stderrText()).captured(1).toUShort();
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    ViewRun run;
    quint16 port = 0;
};

struct Reply {
    int status = 0;
    QByteArray head, body;
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// One request on its own connection, the way any client may send it.
inline Reply Http(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
           const QByteArray& body = {}) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(s.waitForConnected(10000));
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n" + headers +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray all;
    WaitUntil([&] {
        all += s.readAll();
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end < 0) return false;
        static const QRegularExpression length("content-length: *(\\d+)", QRegularExpression::CaseInsensitiveOption);
        const auto m = length.match(QString::fromLatin1(all.left(end)));
        return m.hasMatch() && all.size() >= end + 4 + m.captured(1).toInt();
    }, 10s);
    Reply r;
    const qsizetype end = all.indexOf("\r\n\r\n");
    r.head = all.left(end);
    r.body = all.mid(end + 4);
    r.status = r.head.split(' ').value(1).toInt();
    return r;
}

// A WebSocket client that keeps what it receives.
struct Client {
    explicit Client(const Served& s, const QByteArray& authorization = {}, bool tls = false)
        : Client(s.port, authorization, tls) {}
    explicit Client(quint16 port, const QByteArray& authorization = {}, bool tls = false,
                    const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2/socket").arg(tls ? "wss" : "ws").arg(port)));
        request.setRawHeader("Origin", QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port).toLatin1());
        // The test's own certificate, made for this run.
        QObject::connect(&socket, &QWebSocket::sslErrors, [this] { socket.ignoreSslErrors(); });
        if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) {
            frames.push_back(decode ? QImage::fromData(m.mid(12), "PNG") : QImage());
            indices.push_back(qFromBigEndian<quint32>(m.constData()));
            bytes += m.size();
            last = m;
            times.push_back(Clock::now());
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { texts << m; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(request);
    }
    bool waitConnected() {
        return WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 20s) && !closed;
    }
    bool waitFrames(std::size_t n) { return WaitUntil([&] { return frames.size() >= n; }, 20s); }
    QWebSocket socket;
    std::vector<QImage> frames;
    std::vector<quint32> indices;  // of each frame: the indicator's, or the overview's
    std::vector<Clock::time_point> times;
    QStringList texts;
    qint64 bytes = 0;
    QByteArray last;  // the latest frame message
    bool closed = false;
    bool decode = true;  // false: frames are counted, their pictures left undecoded (null)
};

// A self-signed certificate for 127.0.0.1 and its key, made by openssl for this run.
inline bool MakeCertificate(const QString& cert, const QString& key) {
    return QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                         "-days", "1", "-keyout", key, "-out", cert}) == 0;
}

// A file of these bytes in dir; its path.
inline QString InDir(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

// A raw connection to the view, sending without blocking.
class Raw {
public:
    // Waits for the connection at most waitMs (0: not at all, as a flood does).
    explicit Raw(quint16 port, int receiveBuffer = 0, int waitMs = 5000) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            connected_ = true;
        } else if (errno == EINPROGRESS && waitMs > 0) {
            pollfd p{fd_, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            connected_ = ::poll(&p, 1, waitMs) == 1 && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                         error == 0;
        }
    }
    ~Raw() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    // Whether the connection has been made by now (and perhaps closed since).
    bool established() {
        if (connected_) return true;
        pollfd p{fd_, POLLOUT, 0};
        return connected_ = ::poll(&p, 1, 0) == 1;
    }
    // Sends what the socket takes now; false once the peer has closed.
    bool send(const char* data, std::size_t n, std::size_t* sent) {
        *sent = 0;
        const ssize_t k = ::send(fd_, data, n, MSG_NOSIGNAL);
        if (k >= 0) return *sent = std::size_t(k), true;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // What has come, without waiting; *closed once the peer has closed.
    QByteArray receive(bool* closed = nullptr) {
        QByteArray all;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                all.append(buffer, n);
                continue;
            }
            if (closed) *closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return all;
        }
    }
    // All of bytes, waiting for the socket to take them (at most 10 s).
    void write(const QByteArray& bytes) {
        qsizetype at = 0;
        WaitUntil([&] {
            std::size_t n = 0;
            if (!send(bytes.constData() + at, std::size_t(bytes.size() - at), &n)) return true;
            at += qsizetype(n);
            return at == bytes.size();
        }, 10s);
    }
    // All the peer sends until it closes (at most 10 s).
    QByteArray readToEnd() {
        QByteArray all;
        WaitUntil([&] {
            bool closed = false;
            all += receive(&closed);
            return closed;
        }, 10s);
        return all;
    }
    // Whether the peer closes within the time (what it sends read and dropped).
    bool closedWithin(std::chrono::milliseconds span) {
        return WaitUntil([&] {
            bool closed = false;
            receive(&closed);
            return closed;
        }, span);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace tolvar::test
