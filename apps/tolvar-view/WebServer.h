// The read-only web view: the panel's pictures and status lines for any
// browser, over HTTP and a WebSocket. It serves its own built-in page and
// script only, takes GET and the WebSocket upgrade (and, with a token, the
// login form's POST), and changes nothing in the panel.
//
// Each picture is encoded to PNG once per change, whatever the number of
// clients, and pushed at most maxFps times a second. A client still sending
// its last frames gets nothing new until they are out; then it gets the
// newest, so a slow client skips frames and holds up nobody.
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QByteArray>
#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "ServeOptions.h"

class QWebSocket;

namespace tolvar::view {

class ViewWindow;
struct ViewOptions;

// What the server shows, asked of the window when it needs it.
struct WebPanel {
    QString title;
    int count = 0;
    std::function<QImage(int indicator)> picture;
    std::function<QString(int indicator)> status;
    std::function<bool()> settled;  // false while a picture waits to be redrawn at a new size
};

class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    WebServer(const ServeOptions& options, double maxFps, WebPanel panel, QObject* parent = nullptr);
    ~WebServer() override;

    // Reads the token and TLS files and listens. False, with *error, when it cannot.
    bool start(QString* error);
    // Where it listens, e.g. "http://127.0.0.1:8080/".
    QString url() const;
    // True when the traffic is in the clear on an address other than loopback.
    bool plainTextOnNetwork() const;

    // The indicator has been redrawn: its frame goes out at the next turn.
    void pictureChanged(int indicator);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Frame {
        quint64 serial = 0;  // 0: none yet
        QImage image;
        QByteArray message;  // index, time, PNG: sent as it is to every client
    };
    struct Client {
        QWebSocket* socket;
        std::vector<quint64> sent;  // the serial of each indicator's frame it has
        quint64 statusSent = 0;
    };

    bool authorised(const QList<QPair<QByteArray, QByteArray>>& headers) const;
    bool sameOrigin(const QHttpServerRequest& request) const;
    void acceptSockets();
    void refuse(QWebSocket* socket, int code, const QString& reason);
    void schedule();
    void flush();
    void tick();
    void deliver(Client& client);
    Client* find(QWebSocket* socket);

    ServeOptions options_;
    WebPanel panel_;
    int periodMs_;
    QByteArray token_;  // empty: none asked for
    bool tls_ = false;
    quint16 port_ = 0;
    std::vector<Frame> frames_;
    std::vector<bool> dirty_;
    quint64 serial_ = 0;
    QByteArray status_;  // the latest status message
    quint64 statusSerial_ = 0;
    qint64 lastFlushMs_ = 0;
    QTimer flushTimer_, tickTimer_;
    std::vector<std::unique_ptr<Client>> clients_;
    QHttpServerResponder::StatusCode refusal_ = QHttpServerResponder::StatusCode::NotFound;  // for missingHandler
};

// The web view of this window, listening and fed by its redraws; nothing
// (and no *error) when none is asked for, nothing with *error when it cannot listen.
std::unique_ptr<WebServer> serveWindow(ViewWindow& window, const ViewOptions& options, QString* error);

}  // namespace tolvar::view
