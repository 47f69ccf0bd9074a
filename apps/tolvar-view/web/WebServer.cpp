#include "WebServer.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtEndian>

#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslKey>
#endif

#include <algorithm>
#include <cmath>

#include "PanelModel.h"

namespace tolvar::view {
namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr char kCookie[] = "tolvar_token";
// The close code for "full": a private one (1013 would say it, but Qt 6.4 clients call that invalid).
constexpr int kFull = 4503;
constexpr int kSendBuffer = 64 * 1024;
constexpr qint64 kMaxIncoming = 4096;  // the page sends only its clicks; a peer gets no more than this read

qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray builtIn(const char* name) {
    QFile f(QStringLiteral(":/web/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// In constant time for a given length: a wrong guess tells nothing of how close it was.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QHttpServerResponse withHeaders(QHttpServerResponse&& r) {
    // The page's own script, style and the frames' blob: URLs; nothing else, from nowhere else.
    r.addHeader("Content-Security-Policy",
                "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    r.addHeader("X-Content-Type-Options", "nosniff");
    r.addHeader("Cache-Control", "no-store");
    r.addHeader("Referrer-Policy", "no-referrer");
    r.addHeader("X-Frame-Options", "DENY");
    return std::move(r);
}

}  // namespace

WebServer::WebServer(const ServeOptions& options, double maxFps, WebPanel panel, QObject* parent)
    : QAbstractHttpServer(parent),
      options_(options),
      panel_(std::move(panel)),
      periodMs_(std::max(1, int(std::lround(1000.0 / maxFps)))),
      frames_(std::size_t(panel_.count)),
      selections_(std::size_t(panel_.count)),
      dirty_(std::size_t(panel_.count), true) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::acceptSockets);
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &WebServer::flush);
    connect(&tickTimer_, &QTimer::timeout, this, &WebServer::tick);
}

WebServer::~WebServer() = default;

bool WebServer::start(QString* error) {
    if (!options_.tokenFile.isEmpty()) {
        QFile f(options_.tokenFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--serve-token-file: cannot read '%1': %2").arg(options_.tokenFile, f.errorString());
            return false;
        }
        token_ = f.readAll().trimmed();
        if (token_.isEmpty() || token_.contains('\n')) {
            *error = QStringLiteral("--serve-token-file: '%1' holds no token (want one line, not empty)").arg(options_.tokenFile);
            return false;
        }
    }
    if (!options_.certFile.isEmpty() || !options_.keyFile.isEmpty()) {
#if QT_CONFIG(ssl)
        if (options_.certFile.isEmpty() || options_.keyFile.isEmpty()) {
            *error = QStringLiteral("--serve-cert and --serve-key go together");
            return false;
        }
        const auto certs = QSslCertificate::fromPath(options_.certFile, QSsl::Pem);
        QFile keyFile(options_.keyFile);
        QSslKey key;
        if (keyFile.open(QIODevice::ReadOnly)) {
            const QByteArray pem = keyFile.readAll();
            for (QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa})
                if (key = QSslKey(pem, a, QSsl::Pem); !key.isNull()) break;
        }
        if (certs.isEmpty() || key.isNull()) {
            *error = QStringLiteral("--serve-cert/--serve-key: cannot read a PEM certificate from '%1' and its key from '%2'")
                         .arg(options_.certFile, options_.keyFile);
            return false;
        }
        sslSetup(certs.front(), key);
        tls_ = true;
#else
        *error = QStringLiteral("--serve-cert: this build of Qt has no TLS");
        return false;
#endif
    }
    port_ = listen(options_.address, quint16(options_.port));
    if (port_ == 0) {
        *error = QStringLiteral("--serve: cannot listen on %1 port %2 (in use, or not an address of this machine)")
                     .arg(options_.address.toString())
                     .arg(options_.port);
        return false;
    }
    tick();
    tickTimer_.start(1000);
    return true;
}

QString WebServer::url() const {
    QString host = options_.address.toString();
    if (options_.address.protocol() == QAbstractSocket::IPv6Protocol) host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3/").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host).arg(port_);
}

bool WebServer::plainTextOnNetwork() const { return !tls_ && !options_.address.isLoopback(); }

bool WebServer::authorised(const QList<QPair<QByteArray, QByteArray>>& headers) const {
    if (token_.isEmpty()) return true;
    for (const auto& [name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            const QByteArray v = value.trimmed();
            if (v.size() > 7 && v.left(7).compare("bearer ", Qt::CaseInsensitive) == 0 && sameSecret(v.mid(7).trimmed(), token_))
                return true;
        } else if (name.compare("cookie", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& part : value.split(';')) {
                const QByteArray c = part.trimmed();
                if (c.startsWith(QByteArray(kCookie) + '=') &&
                    sameSecret(QByteArray::fromPercentEncoding(c.mid(qsizetype(sizeof kCookie))), token_))
                    return true;
            }
        }
    }
    return false;
}

// A request without Origin comes from no browser page; one with it must name this very host.
bool WebServer::sameOrigin(const QHttpServerRequest& request) const {
    const QByteArray origin = request.value("origin");
    if (origin.isEmpty()) return true;
    const int defaultPort = tls_ ? 443 : 80;
    const QUrl from(QString::fromLatin1(origin));
    const QUrl host(QStringLiteral("//") + QString::fromLatin1(request.value("host")));
    return from.scheme() == (tls_ ? QLatin1String("https") : QLatin1String("http")) && !host.host().isEmpty() &&
           from.host().compare(host.host(), Qt::CaseInsensitive) == 0 && from.port(defaultPort) == host.port(defaultPort);
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    const bool login = !token_.isEmpty() && path == QLatin1String("/login");
    auto respond = [&](QHttpServerResponse&& r) {
        withHeaders(std::move(r)).write(makeResponder(request, socket));
        return true;
    };
    auto loginPage = [&](Status status) {
        QHttpServerResponse r("text/html; charset=utf-8", builtIn("login.html"), status);
        if (status == Status::Unauthorized) r.addHeader("WWW-Authenticate", "Bearer");
        return respond(std::move(r));
    };
    // Qt takes the connection for the WebSocket when this returns true having written
    // nothing; a refusal returns false and is written by missingHandler.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
        request.value("connection").toLower().contains("upgrade")) {
        refusal_ = request.method() != QHttpServerRequest::Method::Get ? Status::MethodNotAllowed
                   : !authorised(request.headers())                     ? Status::Unauthorized
                   : path != QLatin1String("/socket")                   ? Status::NotFound
                   // A page from another site must not read the panel through a logged-in browser.
                   : !sameOrigin(request) ? Status::Forbidden
                                          : Status::Ok;
        if (refusal_ != Status::Ok) return false;
        // The kernel's share of a slow client's backlog stays small too (Linux doubles this).
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
        return true;
    }
    if (login && request.method() == QHttpServerRequest::Method::Post) {
        // The form's field, as application/x-www-form-urlencoded ('+' is a space there).
        QByteArray body = request.body();
        body.replace('+', "%20");
        const QByteArray given = QUrlQuery(QString::fromLatin1(body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
        if (!sameSecret(given, token_)) return loginPage(Status::Unauthorized);
        QHttpServerResponse r(Status::SeeOther);
        r.addHeader("Location", "/");
        QByteArray cookie = QByteArray(kCookie) + '=' + token_.toPercentEncoding() + "; Path=/; HttpOnly; SameSite=Strict";
        if (tls_) cookie += "; Secure";
        r.addHeader("Set-Cookie", cookie);
        return respond(std::move(r));
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        QHttpServerResponse r("text/plain; charset=utf-8", "read-only: GET only\n", Status::MethodNotAllowed);
        r.addHeader("Allow", login ? "GET, POST" : "GET");
        return respond(std::move(r));
    }
    if (login) return loginPage(Status::Ok);
    if (!authorised(request.headers())) return loginPage(Status::Unauthorized);
    if (path == QLatin1String("/")) return respond({"text/html; charset=utf-8", builtIn("index.html")});
    if (path == QLatin1String("/view.js")) return respond({"text/javascript; charset=utf-8", builtIn("view.js")});
    if (path == QLatin1String("/view.css")) return respond({"text/css; charset=utf-8", builtIn("view.css")});
    return respond({"text/plain; charset=utf-8", "not found\n", Status::NotFound});
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    const Status status = std::exchange(refusal_, Status::NotFound);
    QHttpServerResponse r("text/plain; charset=utf-8",
                          status == Status::Unauthorized       ? "log in first\n"
                          : status == Status::Forbidden        ? "origin not allowed\n"
                          : status == Status::MethodNotAllowed ? "read-only: GET only\n"
                                                               : "not found\n",
                          status);
    if (status == Status::MethodNotAllowed) r.addHeader("Allow", "GET");
    withHeaders(std::move(r)).write(makeResponder(request, socket));
}

void WebServer::refuse(QWebSocket* socket, int code, const QString& reason) {
    QPointer<QWebSocket> s(socket);
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    QTimer::singleShot(5000, this, [s] {  // a peer that never answers the close
        if (s) s->abort(), s->deleteLater();
    });
}

void WebServer::acceptSockets() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        if (!socket) continue;
        if (int(clients_.size()) >= options_.maxClients) {
            refuse(socket, kFull,
                   QStringLiteral("full: %1 clients watch already, the most this view takes").arg(options_.maxClients));
            continue;
        }
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(kMaxIncoming);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncoming);
        clients_.push_back(std::make_unique<Client>(
            Client{socket, std::vector<quint64>(frames_.size(), 0), std::vector<int>(frames_.size(), -1), 0, 0, false}));
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
            if (Client* c = find(socket)) deliver(*c);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
            if (Client* c = find(socket)) clicked(*c, message);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const auto& c) { return c->socket == socket; });
            socket->deleteLater();
            if (clients_.empty()) forgetPictures();
        }, Qt::QueuedConnection);  // never while a loop over the clients runs
        deliver(*clients_.back());
        if (clients_.size() == 1) schedule();  // the first to look: the pictures are drawn for it
    }
}

WebServer::Client* WebServer::find(QWebSocket* socket) {
    for (auto& c : clients_)
        if (c->socket == socket) return c.get();
    return nullptr;
}

void WebServer::pictureChanged(int indicator) {
    if (indicator < 0 || indicator >= int(dirty_.size())) return;
    dirty_[std::size_t(indicator)] = true;
    schedule();
}

// A turn at `due` (ms since the epoch), or sooner when one is set for sooner.
void WebServer::scheduleAt(qint64 due) {
    const int wait = int(std::clamp<qint64>(due - now(), 0, periodMs_));
    if (flushTimer_.isActive() && flushTimer_.remainingTime() <= wait) return;
    flushTimer_.start(wait);
}

void WebServer::schedule() { scheduleAt(lastPushMs_ + periodMs_); }

// The message of a frame: the indicator, the time of the picture, its PNG.
void WebServer::encode(Frame& f, int indicator, QImage image, qint64 timeMs) {
    QByteArray message(12, '\0');
    qToBigEndian<quint32>(quint32(indicator), message.data());
    qToBigEndian<qint64>(timeMs, message.data() + 4);
    QBuffer out(&message);
    out.open(QIODevice::Append);
    image.save(&out, "PNG");
    f.image = std::move(image);
    f.message = std::move(message);
    f.serial = ++serial_;
}

// A turn: the one place the shared pictures are encoded, once per change for
// every client, and at most once a period; then the pictures with a bar
// selected, at most once a period besides the turns that bring new data.
// Nobody looks: no picture is kept, and the next to look gets them drawn afresh.
void WebServer::forgetPictures() {
    for (Frame& f : frames_) f = Frame{};
    overview_ = Frame{};
    overviewDirty_ = true;
    for (auto& bars : selections_) bars.clear();
    std::fill(dirty_.begin(), dirty_.end(), true);
}

void WebServer::flush() {
    const qint64 t = now();
    if (clients_.empty()) {
        // Pictures are drawn for those who look at them; the model counts and
        // judges every reading whoever looks.
    } else if (t >= lastPushMs_ + periodMs_) {
        bool pushed = false;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            if (!dirty_[i]) continue;
            dirty_[i] = false;
            QImage image = panel_.pictures.picture(int(i));
            if (image.isNull() || image == frames_[i].image) continue;
            encode(frames_[i], int(i), std::move(image), t);
            pushed = true;
        }
        const bool looked = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->wantsOverview; });
        if (overviewDirty_ && looked && panel_.overview) {
            overviewDirty_ = false;
            QImage image = panel_.overview();
            if (!image.isNull() && image != overview_.image) {
                encode(overview_, int(kOverviewIndex), std::move(image), t);
                pushed = true;
            }
        }
        if (pushed) lastPushMs_ = t;
    } else if (std::find(dirty_.begin(), dirty_.end(), true) != dirty_.end()) {
        schedule();  // a turn for a click, early: the new pictures wait for theirs
    }
    if (t >= lastSelectionsMs_ + periodMs_ || lastPushMs_ == t) {
        if (drawSelections()) lastSelectionsMs_ = t;
    } else {
        scheduleAt(lastSelectionsMs_ + periodMs_);
    }
    if (statusDirty_ && t >= lastStatusMs_ + periodMs_) buildStatus();
    else if (statusDirty_) scheduleAt(lastStatusMs_ + periodMs_);
    for (auto& c : clients_) deliver(*c);
}

// The pictures with a bar selected that some client wants: each drawn once,
// after the newest shared picture; the ones nobody wants any more go.
bool WebServer::drawSelections() {
    bool drew = false;
    for (std::size_t i = 0; i < selections_.size(); ++i) {
        std::set<int> bars;
        for (const auto& c : clients_)
            if (c->selected[i] >= 0) bars.insert(c->selected[i]);
        if (panel_.selections) panel_.selections(int(i), bars);
        std::map<int, Frame>& drawn = selections_[i];
        std::map<int, Frame> wanted;
        for (const int bar : bars) {
            auto old = drawn.find(bar);
            if (old != drawn.end() && old->second.base == frames_[i].serial) {
                wanted.emplace(bar, std::move(old->second));
                continue;
            }
            if (frames_[i].serial == 0 || !panel_.pictures.pictureWith) continue;
            QImage image = panel_.pictures.pictureWith(int(i), frames_[i].image.size(), bar);
            if (image.isNull()) continue;
            Frame& f = wanted[bar];
            // As old as the data it shows: the time of the shared picture.
            encode(f, int(i), std::move(image), qFromBigEndian<qint64>(frames_[i].message.constData() + 4));
            f.base = frames_[i].serial;
            drew = true;
        }
        drawn = std::move(wanted);
    }
    return drew;
}

// The frame of this indicator the client is to have: the shared one, or the
// one with its bar selected once that is drawn (nothing until then).
const WebServer::Frame* WebServer::frameFor(const Client& c, std::size_t i) const {
    if (c.selected[i] < 0) return &frames_[i];
    const auto it = selections_[i].find(c.selected[i]);
    return it == selections_[i].end() ? nullptr : &it->second;
}

// A click on a picture, {"type":"select","indicator":I,"x":X,"y":Y} in the
// pixels of the frame the page shows: that bar selected for this client, or
// none when the click hits no bar. Anything else is ignored.
void WebServer::clicked(Client& c, const QString& message) {
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    // The page asks for the overview: from then on it gets its picture too.
    if (o.size() == 1 && o.value(QStringLiteral("type")).toString() == QLatin1String("overview")) {
        if (!std::exchange(c.wantsOverview, true)) scheduleAt(lastPushMs_ + periodMs_);
        return;
    }
    const QJsonValue indicator = o.value(QStringLiteral("indicator")), x = o.value(QStringLiteral("x")),
                     y = o.value(QStringLiteral("y"));
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("select") || !indicator.isDouble() ||
        !x.isDouble() || !y.isDouble())
        return;
    const double i = indicator.toDouble();
    if (!(i >= 0 && i < double(frames_.size())) || i != std::floor(i) || !panel_.pictures.barAt) return;
    const Frame& shown = frames_[std::size_t(i)];
    const QSize size = shown.image.size();
    if (shown.serial == 0 || !(x.toDouble() >= 0 && x.toDouble() < size.width()) ||
        !(y.toDouble() >= 0 && y.toDouble() < size.height()))
        return;
    const auto bar = panel_.pictures.barAt(int(i), QPoint(int(x.toDouble()), int(y.toDouble())), size);
    int& selected = c.selected[std::size_t(i)];
    if (selected == bar.value_or(-1)) return;
    selected = bar.value_or(-1);
    c.sent[std::size_t(i)] = 0;  // the picture it has no longer fits
    scheduleAt(lastSelectionsMs_ + periodMs_);
}

// The status message: the status lines and the alarm list.
void WebServer::buildStatus() {
    lastStatusMs_ = now();
    statusDirty_ = false;
    QJsonArray lines;
    for (int i = 0; i < panel_.count; ++i) lines.append(panel_.status(i));
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("status")},
                  {QStringLiteral("time"), double(lastStatusMs_)},
                  {QStringLiteral("title"), panel_.title},
                  {QStringLiteral("lines"), lines}};
    if (panel_.alarms) {
        QJsonArray rows;
        for (const QStringList& row : panel_.alarms()) rows.append(QJsonArray::fromStringList(row));
        QJsonObject list{{QStringLiteral("columns"), QJsonArray::fromStringList(panel_.alarmColumns())},
                         {QStringLiteral("rows"), rows}};
        if (panel_.alarmGroups) list.insert(QStringLiteral("groups"), QJsonArray::fromStringList(panel_.alarmGroups()));
        o.insert(QStringLiteral("alarms"), list);
    }
    if (panel_.exceptions) {
        QJsonArray rows;
        for (const QStringList& row : panel_.exceptions()) rows.append(QJsonArray::fromStringList(row));
        o.insert(QStringLiteral("exceptions"),
                 QJsonObject{{QStringLiteral("columns"), QJsonArray::fromStringList(panel_.exceptionColumns())},
                             {QStringLiteral("rows"), rows}});
    }
    status_ = QJsonDocument(o).toJson(QJsonDocument::Compact);
    ++statusSerial_;
}

void WebServer::overviewChanged() {
    overviewDirty_ = true;
    schedule();
}

void WebServer::alarmsChanged() {
    statusDirty_ = true;
    scheduleAt(lastStatusMs_ + periodMs_);
}

// Once a second: the status message, which also tells the page the view is
// alive, and a look at every picture (a resize redraws without new data).
void WebServer::tick() {
    buildStatus();
    std::fill(dirty_.begin(), dirty_.end(), true);
    // A turn that finds no picture changed delays no new one.
    scheduleAt(0);
}

// Everything newer than what the client has, unless it is still taking the last lot.
void WebServer::deliver(Client& c) {
    if (c.socket->state() != QAbstractSocket::ConnectedState || c.socket->bytesToWrite() > 0) return;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame* f = frameFor(c, i);
        if (!f || f->serial == 0 || c.sent[i] == f->serial) continue;
        c.socket->sendBinaryMessage(f->message);
        c.sent[i] = f->serial;
    }
    if (c.wantsOverview && overview_.serial != 0 && c.overviewSent != overview_.serial) {
        c.socket->sendBinaryMessage(overview_.message);
        c.overviewSent = overview_.serial;
    }
    if (c.statusSent != statusSerial_ && !status_.isEmpty()) {
        c.socket->sendTextMessage(QString::fromUtf8(status_));
        c.statusSent = statusSerial_;
    }
}

std::unique_ptr<WebServer> servePanel(PanelModel& model, WebPictures pictures, const ViewOptions& options,
                                      QString* error) {
    if (!options.serve.enabled()) return nullptr;
    WebPanel panel{options.title, model.size(), std::move(pictures),
                   [&model](int i) { return model.statusLine(i); },
                   [] { return alarmColumns(); },
                   [&model] {
                       QList<QStringList> rows;
                       for (const AlarmRow& row : model.alarmRows()) rows << row.cells;
                       return rows;
                   },
                   [&model] {
                       QStringList groups;
                       for (const AlarmRow& row : model.alarmRows())
                           groups << (row.flood     ? QStringLiteral("flood")
                                      : row.inFlood ? QStringLiteral("in-flood")
                                                    : QString());
                       return groups;
                   },
                   [&model] { return overviewPicture(model.overview(), kWebOverviewWidth); },
                   [] { return exceptionColumns(); },
                   [&model] {
                       QList<QStringList> rows;
                       const qint64 now = nowMs();
                       for (const ExceptionRow& e : model.exceptions()) {
                           if (rows.size() == WebServer::kExceptionsSent) break;
                           rows << exceptionCells(e, now);
                       }
                       return rows;
                   },
                   [&model](int i, const std::set<int>& bars) { model.setViewerSelections(i, bars); }};
    auto server = std::make_unique<WebServer>(options.serve, options.maxFps, std::move(panel));
    if (!server->start(error)) return nullptr;
    QObject::connect(&model, &PanelModel::redrawn, server.get(),
                     [s = server.get()](int indicator) { s->pictureChanged(indicator); });
    QObject::connect(&model, &PanelModel::alarmEvents, server.get(), [s = server.get()] { s->alarmsChanged(); });
    QObject::connect(&model, &PanelModel::overviewChanged, server.get(), [s = server.get()] { s->overviewChanged(); });
    return server;
}

}  // namespace tolvar::view
