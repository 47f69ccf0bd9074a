#include "WebServer.h"

#include "MetricsPage.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslKey>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "PanelModel.h"
#include "WebSocket.h"

namespace tolvar::view {
namespace {

// The close code for "full": a private one (1013 would say it, but Qt 6.4 clients call that invalid).
constexpr int kFull = 4503;
// The close code for a viewer that takes its frames too slowly (or not at all).
constexpr int kTooSlow = 4408;
constexpr int kSendBuffer = 64 * 1024;
constexpr qint64 kMaxPem = 1 << 20;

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

// The message of a frame: the indicator, the time of the picture, its PNG.
// Touches nothing but its arguments: it runs on the pool's threads too.
QByteArray frameMessage(int indicator, const QImage& image, qint64 timeMs) {
    QByteArray message(12, '\0');
    qToBigEndian<quint32>(quint32(indicator), message.data());
    qToBigEndian<qint64>(timeMs, message.data() + 4);
    QBuffer out(&message);
    out.open(QIODevice::Append);
    image.save(&out, "PNG");
    return message;
}

HttpAnswer text(int status, const QByteArray& body) { return {status, "text/plain; charset=utf-8", body, {}}; }

HttpAnswer notAllowed(bool login) {
    HttpAnswer a = text(405, "read-only: GET only\n");
    a.headers.emplaceBack("Allow", login ? "GET, HEAD, POST" : "GET, HEAD");
    return a;
}

// The bearer token of an Authorization header; none without one.
std::optional<QByteArray> bearer(const HttpRequest& r) {
    if (!r.has("authorization")) return std::nullopt;
    const QByteArray v = r.value("authorization");
    if (v.size() > 7 && v.left(7).compare("bearer ", Qt::CaseInsensitive) == 0) return v.mid(7).trimmed();
    return QByteArray();
}

// The value of the cookie `name`, empty without it.
QByteArray cookie(const HttpRequest& r, const QByteArray& name) {
    for (const auto& [field, value] : r.headers) {
        if (field != "cookie") continue;
        for (const QByteArray& part : value.split(';')) {
            const QByteArray c = part.trimmed();
            if (c.startsWith(name + '=')) return c.mid(name.size() + 1);
        }
    }
    return {};
}

bool isWebSocketUpgrade(const HttpRequest& r) {
    return r.upgrade && r.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// At most `limit` bytes of the file; more than that (a device that never
// ends, a file that is not what it should be) reads as an error.
std::optional<QByteArray> readSmall(const QString& path, qint64 limit, const QString& option, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read '%2': %3").arg(option, path, f.errorString());
        return std::nullopt;
    }
    QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit) {
        *error = QStringLiteral("%1: '%2' is longer than %3 bytes: not such a file").arg(option, path).arg(limit);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

WebServer::WebServer(const ServeOptions& options, double maxFps, WebPanel panel, QObject* parent)
    : QObject(parent),
      options_(options),
      panel_(std::move(panel)),
      front_({[this](const HttpRequest& head) { return refuseBody(head); },
              [this](const HttpRequest& r, HttpFront::Reply reply) { answer(r, reply); },
              [this](HttpAnswer& a) { finish(a); }, [this](WebSocket* s) { acceptSocket(s); }}),
      periodMs_(std::max(1, int(std::lround(1000.0 / maxFps)))),
      frames_(std::size_t(panel_.count)),
      selections_(std::size_t(panel_.count)),
      dirty_(std::size_t(panel_.count), true) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &WebServer::flush);
    connect(&tickTimer_, &QTimer::timeout, this, &WebServer::tick);
}

WebServer::~WebServer() {
    // The viewers' sockets go before the front whose connections they were.
    qDeleteAll(findChildren<WebSocket*>(Qt::FindDirectChildrenOnly));
}

// One line, of kMinToken characters at least, from a file of a few KiB at most.
bool WebServer::readToken(QString* error, QStringList* warnings) {
    const QString& path = options_.tokenFile;
    const auto bytes = readSmall(path, kMaxTokenFile, QStringLiteral("--serve-token-file"), error);
    if (!bytes) return false;
    token_ = bytes->trimmed();
    if (token_.isEmpty() || token_.contains('\n') || token_.contains('\0')) {
        *error = QStringLiteral("--serve-token-file: '%1' holds no token (want one line, not empty)").arg(path);
        return false;
    }
    if (token_.size() < kMinToken) {
        *error = QStringLiteral("--serve-token-file: the token in '%1' is %2 characters long; it takes %3 at least "
                                "(e.g. head -c 24 /dev/urandom | base64 > FILE)")
                     .arg(path)
                     .arg(token_.size())
                     .arg(kMinToken);
        return false;
    }
    // As ssh says of a key: a secret others can read is no secret.
    struct stat st {};
    if (warnings && ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 077))
        *warnings << QStringLiteral("--serve-token-file: '%1' can be read by others (mode %2): chmod 600 it")
                         .arg(path)
                         .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return true;
}

#if QT_CONFIG(ssl)
namespace {

struct Freed {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// OpenSSL's last reason, for the message.
QString sslReason() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (e) ERR_error_string_n(e, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace
#endif

// The certificate and its key, checked against each other before anything listens.
bool WebServer::readTls(QString* error) {
#if QT_CONFIG(ssl)
    if (options_.certFile.isEmpty() || options_.keyFile.isEmpty()) {
        *error = QStringLiteral("--serve-cert and --serve-key go together");
        return false;
    }
    const auto certPem = readSmall(options_.certFile, kMaxPem, QStringLiteral("--serve-cert"), error);
    if (!certPem) return false;
    const auto keyPem = readSmall(options_.keyFile, kMaxPem, QStringLiteral("--serve-key"), error);
    if (!keyPem) return false;
    ERR_clear_error();
    std::unique_ptr<BIO, Freed> certBio(BIO_new_mem_buf(certPem->constData(), int(certPem->size())));
    std::unique_ptr<X509, Freed> x509(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!x509) {
        *error = QStringLiteral("--serve-cert: '%1' holds no PEM certificate (%2)").arg(options_.certFile, sslReason());
        return false;
    }
    std::unique_ptr<BIO, Freed> keyBio(BIO_new_mem_buf(keyPem->constData(), int(keyPem->size())));
    // No passphrase is asked for: a service has nobody to type it.
    const auto noPassphrase = [](char*, int, int, void*) { return 0; };
    std::unique_ptr<EVP_PKEY, Freed> pkey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
    if (!pkey) {
        *error = QStringLiteral("--serve-key: '%1' holds no PEM private key without a passphrase (%2)")
                     .arg(options_.keyFile, sslReason());
        return false;
    }
    if (X509_check_private_key(x509.get(), pkey.get()) != 1) {
        ERR_clear_error();
        *error = QStringLiteral("--serve-key: '%1' is not the key of the certificate in '%2'")
                     .arg(options_.keyFile, options_.certFile);
        return false;
    }
    const auto certs = QSslCertificate::fromData(*certPem, QSsl::Pem);
    QSslKey key;
    for (QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa})
        if (key = QSslKey(*keyPem, a, QSsl::Pem); !key.isNull()) break;
    if (certs.isEmpty() || key.isNull()) {
        *error = QStringLiteral("--serve-key: Qt takes no key of the kind in '%1' (RSA, EC and DSA it takes)")
                     .arg(options_.keyFile);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setLocalCertificateChain(certs);
    tls.setPrivateKey(key);
    front_.setTls(tls);
    tls_ = true;
    return true;
#else
    *error = QStringLiteral("--serve-cert: this build of Qt has no TLS");
    return false;
#endif
}

bool WebServer::start(QString* error, QStringList* warnings) {
    if (!options_.tokenFile.isEmpty() && !readToken(error, warnings)) return false;
    if ((!options_.certFile.isEmpty() || !options_.keyFile.isEmpty()) && !readTls(error)) return false;
    port_ = front_.listen(options_.address, quint16(options_.port));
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

// Named after the port: a browser sends a host's cookies to every port of it,
// and two views on one host keep their sessions apart.
QByteArray WebServer::cookieName() const { return "tolvar_session_" + QByteArray::number(port_); }

WebServer::Access WebServer::access(const HttpRequest& r) const {
    if (token_.isEmpty()) return Access::Granted;
    const QByteArray session = cookie(r, cookieName());
    if (!session.isEmpty() && sessions_.valid(session, now())) return Access::Granted;
    const auto given = bearer(r);
    if (!given) return Access::Refused;
    if (brake_.lockedUntil(r.peer, now())) return Access::Locked;
    return sameSecret(*given, token_) ? Access::Granted : Access::WrongToken;
}

// Why a Host (or an Origin's host and port) does not name this view, 0 when
// it does: a loopback literal or localhost reached on loopback, the very
// address the client reached, or a name given with --serve-host; and this
// port. Any other name may be one an attacker's page made point here (DNS
// rebinding): 403, or 421 for one of ours with another port.
int WebServer::hostRefusal(const QByteArray& host, const QHostAddress& local) const {
    const QUrl url(QStringLiteral("//") + QString::fromLatin1(host), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()) return 400;
    const QString name = url.host();
    bool ours = false;
    if (QHostAddress literal; literal.setAddress(name))
        ours = local.isLoopback() ? literal.isLoopback() : literal.isEqual(local, QHostAddress::ConvertV4MappedToIPv4);
    else if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        ours = local.isLoopback();
    ours = ours || options_.hosts.contains(name, Qt::CaseInsensitive);
    if (!ours) return 403;
    return url.port(tls_ ? 443 : 80) == port_ ? 0 : 421;
}

// A request without Origin comes from no browser page; one with it must name this view.
bool WebServer::sameOrigin(const HttpRequest& r) const {
    if (!r.has("origin")) return true;
    const QUrl from(QString::fromLatin1(r.value("origin")));
    if (from.scheme() != (tls_ ? QLatin1String("https") : QLatin1String("http")) || from.host().isEmpty()) return false;
    QString host = from.host();
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    return hostRefusal(QStringLiteral("%1:%2").arg(host).arg(from.port(tls_ ? 443 : 80)).toLatin1(), r.local) == 0;
}

bool WebServer::takesBody(const HttpRequest& head) const {
    return !token_.isEmpty() && head.method == "POST" && head.path == QLatin1String("/login");
}

std::optional<HttpAnswer> WebServer::refuseBody(const HttpRequest& head) const {
    if (takesBody(head)) return std::nullopt;
    if (head.method != "GET" && head.method != "HEAD") return notAllowed(false);
    return text(413, "this takes no body\n");
}

// The headers every answer has.
void WebServer::finish(HttpAnswer& a) const {
    // The page's own script, style and the frames' blob: URLs; nothing else, from nowhere else.
    a.headers.emplaceBack("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                      "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    a.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    a.headers.emplaceBack("Cache-Control", "no-store");
    a.headers.emplaceBack("Referrer-Policy", "no-referrer");
    a.headers.emplaceBack("X-Frame-Options", "DENY");
    if (tls_) a.headers.emplaceBack("Strict-Transport-Security", "max-age=31536000");
}

// The login form's POST: a session for the right token, in a cookie.
HttpAnswer WebServer::login(const HttpRequest& r, bool* wrong) {
    // The form's field, as application/x-www-form-urlencoded ('+' is a space there).
    QByteArray body = r.body;
    body.replace('+', "%20");
    const QByteArray given = QUrlQuery(QString::fromLatin1(body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    if (!sameSecret(given, token_)) {
        *wrong = true;
        HttpAnswer a{401, "text/html; charset=utf-8", builtIn("login.html"), {{"WWW-Authenticate", "Bearer"}}};
        return a;
    }
    HttpAnswer a{303, {}, {}, {{"Location", "/"}}};
    QByteArray set = cookieName() + '=' + sessions_.open(now()) + "; Path=/; Max-Age=" +
                     QByteArray::number(Sessions::kSessionSeconds) + "; HttpOnly; SameSite=Strict";
    if (tls_) set += "; Secure";
    a.headers.emplaceBack("Set-Cookie", set);
    return a;
}

void WebServer::answer(const HttpRequest& r, const HttpFront::Reply& reply) {
    const bool withToken = !token_.isEmpty();
    const bool loginPath = withToken && r.path == QLatin1String("/login");
    // A wrong token is answered late, and said in the log now and then.
    const auto wrongToken = [&](HttpAnswer a) {
        if (auto line = brake_.failed(r.peer, now())) emit problemLine(*line);
        QTimer::singleShot(LoginBrake::kDelayMs, this, [reply, a] { reply(a); });
    };
    const auto locked = [&] {
        const qint64 until = brake_.lockedUntil(r.peer, now()).value_or(now());
        HttpAnswer a = text(429, "too many wrong tokens from this address: try again later\n");
        a.headers.emplaceBack("Retry-After", QByteArray::number((until - now()) / 1000 + 1));
        reply(a);
    };
    if (!r.has("host")) {
        if (r.major == 1 && r.minor >= 1) return reply(text(400, "no Host\n"));
    } else if (const int refusal = hostRefusal(r.value("host"), r.local)) {
        return reply(text(refusal, refusal == 400 ? "bad Host\n" : "not a name of this view\n"));
    }
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (isWebSocketUpgrade(r)) {
        if (r.method != "GET") return reply(notAllowed(false));
        if (r.path != QLatin1String("/socket")) return reply(text(404, "not found\n"));
        // A page from another site must not read the panel through a logged-in browser.
        if (!sameOrigin(r)) return reply(text(403, "origin not allowed\n"));
        switch (access(r)) {
        case Access::Granted: return reply(HttpAnswer{101, {}, {}, {}});
        case Access::Refused: return reply(text(401, "log in first\n"));
        case Access::WrongToken: return wrongToken(text(401, "log in first\n"));
        case Access::Locked: return locked();
        }
    }
    if (loginPath && r.method == "POST") {
        if (brake_.lockedUntil(r.peer, now())) return locked();
        bool wrong = false;
        HttpAnswer a = login(r, &wrong);
        return wrong ? wrongToken(a) : reply(a);
    }
    if (!get) return reply(notAllowed(loginPath));
    const auto page = [](const char* type, const char* name) { return HttpAnswer{200, type, builtIn(name), {}}; };
    if (loginPath) return reply(page("text/html; charset=utf-8", "login.html"));
    HttpAnswer loginPage{401, "text/html; charset=utf-8", builtIn("login.html"), {{"WWW-Authenticate", "Bearer"}}};
    switch (access(r)) {
    case Access::Granted: break;
    case Access::Refused: return reply(loginPage);
    case Access::WrongToken: return wrongToken(loginPage);
    case Access::Locked: return locked();
    }
    if (r.path == QLatin1String("/")) return reply(page("text/html; charset=utf-8", "index.html"));
    if (r.path == QLatin1String("/view.js")) return reply(page("text/javascript; charset=utf-8", "view.js"));
    if (r.path == QLatin1String("/view.css")) return reply(page("text/css; charset=utf-8", "view.css"));
    if (r.path == QLatin1String("/metrics") && panel_.metrics)
        return reply(HttpAnswer{200, kMetricsContentType, panel_.metrics(), {}});
    reply(text(404, "not found\n"));
}

void WebServer::refuse(WebSocket* socket, int code, const QString& reason, int lingerMs) {
    socket->setParent(this);
    socket->disconnect(this);
    socket->close(code, reason, lingerMs);
}

void WebServer::acceptSocket(WebSocket* socket) {
    if (int(clients_.size()) >= options_.maxClients) {
        refuse(socket, kFull, QStringLiteral("full: %1 clients watch already, the most this view takes").arg(options_.maxClients));
        return;
    }
    socket->setParent(this);
    clients_.push_back(std::make_unique<Client>(
        Client{socket, std::vector<quint64>(frames_.size(), 0), std::vector<int>(frames_.size(), -1), 0, 0}));
    connect(socket, &WebSocket::bytesWritten, this, [this, socket] {
        if (Client* c = find(socket)) {
            if (socket->bytesToWrite() == 0) c->backlogSince = 0;
            deliver(*c);
        }
    });
    connect(socket, &WebSocket::textReceived, this, [this, socket](const QByteArray& message) {
        if (Client* c = find(socket)) clicked(*c, message);
    });
    // Pongs a peer never takes: it goes now, not at the next look.
    connect(socket, &WebSocket::backlogOver, this, &WebServer::dropStalled);
    // The socket deletes itself once its connection is gone; it is emitted from the event loop only.
    connect(socket, &WebSocket::ended, this, [this, socket] {
        std::erase_if(clients_, [socket](const auto& c) { return c->socket == socket; });
        if (clients_.empty()) forgetPictures();
    });
    deliver(*clients_.back());
    if (clients_.size() == 1) schedule();  // the first to look: the pictures are drawn for it
}

// Viewers whose backlog has not gone out for kStallMs, or has grown past the
// bound, go: their slots are for viewers that watch.
void WebServer::dropStalled() {
    const qint64 t = now();
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        const bool stalled = c.backlogSince != 0 && t - c.backlogSince >= kStallMs;
        if (!stalled && c.socket->bytesToWrite() <= HttpFront::kMaxBacklog) {
            ++it;
            continue;
        }
        WebSocket* s = c.socket;
        it = clients_.erase(it);
        s->disconnect(this);
        refuse(s, kTooSlow,
               stalled ? QStringLiteral("too slow: the frames sent have not gone out for %1 s").arg(kStallMs / 1000)
                       : QStringLiteral("too slow: more than %1 KiB unsent").arg(HttpFront::kMaxBacklog / 1024),
               1000);
        if (clients_.empty()) forgetPictures();
    }
}

WebServer::Client* WebServer::find(WebSocket* socket) {
    for (auto& c : clients_)
        if (c->socket == socket) return c.get();
    return nullptr;
}

void WebServer::pictureChanged(int indicator) {
    if (indicator < 0 || indicator >= int(dirty_.size())) return;
    dirty_[std::size_t(indicator)] = true;
    schedule();
}

void WebServer::indicatorAdded() {
    ++panel_.count;
    frames_.emplace_back();
    selections_.emplace_back();
    dirty_.push_back(true);
    for (auto& c : clients_) {
        c->sent.push_back(0);
        c->selected.push_back(-1);
    }
}

// A turn at `due` (ms since the epoch), or sooner when one is set for sooner.
void WebServer::scheduleAt(qint64 due) {
    const int wait = int(std::clamp<qint64>(due - now(), 0, periodMs_));
    if (flushTimer_.isActive() && flushTimer_.remainingTime() <= wait) return;
    flushTimer_.start(wait);
}

void WebServer::schedule() { scheduleAt(lastPushMs_ + periodMs_); }

void WebServer::encode(Frame& f, int indicator, QImage image, qint64 timeMs) {
    f.message = frameMessage(indicator, image, timeMs);
    f.image = std::move(image);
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
// after the newest shared picture; the ones nobody wants any more go. At most
// kMaxSelectedPerTurn are drawn in a turn, for the whole view, taken in turn
// from where the last turn stopped: however many browsers select however many
// bars, the desktop's redraws and the shared pictures keep their pace, and a
// selected picture not drawn this turn stays as it was (with the time of the
// data it shows) until its turn comes.
bool WebServer::drawSelections() {
    std::vector<std::pair<std::size_t, int>> due;  // (indicator, bar) whose picture is behind
    for (std::size_t i = 0; i < selections_.size(); ++i) {
        std::set<int> bars;
        for (const auto& c : clients_)
            if (c->selected[i] >= 0) bars.insert(c->selected[i]);
        if (panel_.selections) panel_.selections(int(i), bars);
        std::erase_if(selections_[i], [&bars](const auto& f) { return !bars.contains(f.first); });
        if (frames_[i].serial == 0 || !panel_.pictures.pictureWith) continue;
        for (const int bar : bars) {
            const auto drawn = selections_[i].find(bar);
            if (drawn == selections_[i].end() || drawn->second.base != frames_[i].serial) due.emplace_back(i, bar);
        }
    }
    std::erase_if(due, [this](const auto& d) { return encoding_.contains(d); });
    const std::size_t n = std::min<std::size_t>(due.size(), kMaxSelectedPerTurn);
    const std::size_t first = due.empty() ? 0 : selectionCursor_ % due.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto [i, bar] = due[(first + k) % due.size()];
        QImage image = panel_.pictures.pictureWith(int(i), frames_[i].image.size(), bar);
        if (image.isNull()) continue;
        // As old as the data it shows: the time of the shared picture.
        encodeSelected(i, bar, std::move(image), qFromBigEndian<qint64>(frames_[i].message.constData() + 4));
    }
    selectionCursor_ = first + n;
    if (due.size() > n) scheduleAt(now() + periodMs_);  // the rest in the turns to come
    return n > 0;
}

// A picture with a bar selected, drawn here, is encoded on the pool's threads,
// away from the desktop's redraws; once it is, the clients that still have
// that bar selected get it.
void WebServer::encodeSelected(std::size_t i, int bar, QImage image, qint64 timeMs) {
    encoding_.insert({i, bar});
    const quint64 base = frames_[i].serial;
    auto* done = new QFutureWatcher<QByteArray>(this);
    connect(done, &QFutureWatcherBase::finished, this, [this, done, i, bar, base, image] {
        done->deleteLater();
        encoding_.erase({i, bar});
        const bool wanted = std::any_of(clients_.begin(), clients_.end(),
                                        [&](const auto& c) { return c->selected[i] == bar; });
        if (!wanted) return;
        selections_[i][bar] = Frame{++serial_, image, done->result(), base};
        for (auto& c : clients_) deliver(*c);
    });
    done->setFuture(QtConcurrent::run([image = std::move(image), i, timeMs] { return frameMessage(int(i), image, timeMs); }));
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
void WebServer::clicked(Client& c, const QByteArray& message) {
    const QJsonObject o = QJsonDocument::fromJson(message).object();
    // The page asks for the overview: from then on it gets its picture too.
    if (o.size() == 1 && o.value(QStringLiteral("type")).toString() == QLatin1String("overview")) {
        if (!std::exchange(c.wantsOverview, true)) scheduleAt(lastPushMs_ + periodMs_);
        return;
    }
    const QJsonValue indicator = o.value(QStringLiteral("indicator")), x = o.value(QStringLiteral("x")),
                     y = o.value(QStringLiteral("y"));
    if (o.value(QStringLiteral("type")).toString() == QLatin1String("channel")) return clickedOverview(c, x, y);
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

// A click on the overview, {"type":"channel","x":X,"y":Y} in the pixels of
// its picture: that channel read out to this client and its bar selected, or
// the readout taken away when the click hits no cell.
void WebServer::clickedOverview(Client& c, const QJsonValue& x, const QJsonValue& y) {
    const QSize size = overview_.image.size();
    if (!panel_.channel || !c.wantsOverview || overview_.serial == 0 || !x.isDouble() || !y.isDouble() ||
        !(x.toDouble() >= 0 && x.toDouble() < size.width()) || !(y.toDouble() >= 0 && y.toDouble() < size.height()))
        return;
    const auto k = overviewCellAt(std::numeric_limits<int>::max(), size.width(), int(x.toDouble()), int(y.toDouble()));
    const auto read = k ? panel_.channel(*k) : std::nullopt;
    c.readChannel = read ? *k : -1;
    c.readoutDue = true;
    if (read) {
        const auto i = std::size_t(read->indicator);
        if (c.selected[i] != read->channel) {
            c.selected[i] = read->channel;
            c.sent[i] = 0;  // the picture it has no longer fits
            scheduleAt(lastSelectionsMs_ + periodMs_);
        }
    }
    deliver(c);
}

// The client's readout: {"type":"channel"} alone when it has none.
QByteArray WebServer::readout(const Client& c) const {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("channel")}};
    if (const auto read = c.readChannel >= 0 ? panel_.channel(c.readChannel) : std::nullopt) {
        o.insert(QStringLiteral("indicator"), read->indicator);
        o.insert(QStringLiteral("channel"), read->channel);
        o.insert(QStringLiteral("columns"), QJsonArray::fromStringList(exceptionColumns()));
        o.insert(QStringLiteral("cells"), QJsonArray::fromStringList(read->cells));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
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
    dropStalled();
    buildStatus();
    std::fill(dirty_.begin(), dirty_.end(), true);
    // A turn that finds no picture changed delays no new one.
    scheduleAt(0);
}

// Everything newer than what the client has, unless it is still taking the last lot.
void WebServer::deliver(Client& c) {
    if (!c.socket->isOpen() || c.socket->bytesToWrite() > 0) return;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame* f = frameFor(c, i);
        if (!f || f->serial == 0 || c.sent[i] == f->serial) continue;
        c.socket->sendBinary(f->message);
        c.sent[i] = f->serial;
    }
    if (c.wantsOverview && overview_.serial != 0 && c.overviewSent != overview_.serial) {
        c.socket->sendBinary(overview_.message);
        c.overviewSent = overview_.serial;
    }
    if (c.statusSent != statusSerial_ && !status_.isEmpty()) {
        c.socket->sendText(status_);
        c.statusSent = statusSerial_;
    }
    // A readout goes out after a click and then with each status message, as live as they are.
    if (c.readoutDue || (c.readChannel >= 0 && c.readoutSent != statusSerial_)) {
        c.socket->sendText(readout(c));
        c.readoutDue = false;
        c.readoutSent = statusSerial_;
    }
    if (c.socket->bytesToWrite() > 0) c.backlogSince = now();
}

std::unique_ptr<WebServer> servePanel(PanelModel& model, WebPictures pictures, const ViewOptions& options,
                                      QString* error, QStringList* warnings) {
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
                   [&model](int i, const std::set<int>& bars) { model.setViewerSelections(i, bars); },
                   [&model] { return metricsPage(model); }};
    panel.channel = [&model](int k) -> std::optional<ChannelReadout> {
        const auto row = model.channelRow(k);
        if (!row) return std::nullopt;
        return ChannelReadout{row->indicator, row->channel, exceptionCells(*row, nowMs())};
    };
    auto server = std::make_unique<WebServer>(options.serve, options.maxFps, std::move(panel));
    if (!server->start(error, warnings)) return nullptr;
    QObject::connect(&model, &PanelModel::redrawn, server.get(),
                     [s = server.get()](int indicator) { s->pictureChanged(indicator); });
    QObject::connect(&model, &PanelModel::indicatorAdded, server.get(), [s = server.get()] { s->indicatorAdded(); });
    QObject::connect(&model, &PanelModel::alarmEvents, server.get(), [s = server.get()] { s->alarmsChanged(); });
    // The priority shapes' blink changes the pictures without new data.
    QObject::connect(&model, &PanelModel::blink, server.get(),
                     [s = server.get()](int indicator) { s->pictureChanged(indicator); });
    QObject::connect(&model, &PanelModel::overviewChanged, server.get(), [s = server.get()] { s->overviewChanged(); });
    return server;
}

}  // namespace tolvar::view
