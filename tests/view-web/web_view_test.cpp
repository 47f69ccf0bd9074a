// The web view as browsers see it: what HTTP takes and refuses, the token, the
// frames against the desktop's own picture, the client cap, and a client that
// stops reading.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <memory>

#include "ViewProgram.h"

namespace tolvar::test {
namespace {

// The program serving standard input on a free port of 127.0.0.1.
struct Served {
    // The options that fix the picture are the same as in SnapshotAfter, so that the two can be
    // compared. The port is chosen by the system and known only from the line the program prints,
    // hence the wait on stderr. If that line does not come within 20 s, the capture is empty and
    // port stays 0.
    explicit Served(const QStringList& extra, const QString& operand = "-")
        : run(QStringList{"--full-scale", "100", "--stale", "60"} + extra + QStringList{operand}) {
        static const QRegularExpression serving("serving https?://127\\.0\\.0\\.1:(\\d+)/");
        EXPECT_TRUE(WaitUntil([&] { return serving.match(run.stderrText()).hasMatch(); }, 20s)) << run.stderrText().toStdString();
        port = serving.match(run.stderrText()).captured(1).toUShort();
    }
    // For clear text only; Client builds the https origin itself.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    ViewRun run;
    quint16 port = 0;
};

// A status of 0 means that no status line was received.
struct Reply {
    int status = 0;
    QByteArray head, body;
    // Finds the first header of this name, whatever its case. Trimming also removes the carriage
    // return left by splitting at the newline. An absent header gives an empty value.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// One request on its own connection, the way any client may send it.
Reply Http(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
           const QByteArray& body = {}) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(s.waitForConnected(10000));
    // Extra headers are pasted in as they are, so each must end in "\r\n". The path is also sent
    // untouched: "/../" reaches the server as written, where a browser would have resolved it
    // first.
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray all;
    // The reply is complete when the blank line has come and as many bytes after it as
    // Content-Length says: with a head of 100 bytes and a length of 20, at 124 bytes. A reply
    // without that header uses up the 10 s and is then taken as it stands.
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
    // "HTTP/1.1 405 ..." split at the spaces has the code at index 1. With nothing there, value()
    // gives an empty array and the status becomes 0.
    r.status = r.head.split(' ').value(1).toInt();
    return r;
}

// A WebSocket client that keeps what it receives.
struct Client {
    // The handlers capture this, so a Client has to stay where it was made; the test with a
    // hundred of them holds each by pointer.
    explicit Client(const Served& s, const QByteArray& authorization = {}, bool tls = false) {
        QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2/socket").arg(tls ? "wss" : "ws").arg(s.port)));
        // The server compares the origin with its own address, so scheme and port must both fit:
        // https for a TLS server, http otherwise.
        request.setRawHeader("Origin", (tls ? QStringLiteral("https://127.0.0.1:%1").arg(s.port) : s.origin()).toLatin1());
        // The test's own certificate, made for this run.
        QObject::connect(&socket, &QWebSocket::sslErrors, [this] { socket.ignoreSslErrors(); });
        if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
        // A frame message is 12 bytes followed by a PNG. Image and arrival time are stored
        // together, so frames[i] came at times[i].
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) {
            frames.push_back(QImage::fromData(m.mid(12), "PNG"));
            bytes += m.size();
            last = m;
            times.push_back(Clock::now());
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { texts << m; });
        // Set by a refused handshake as well as by a later close.
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        // Opened last, when the handlers are in place, so that nothing sent on connecting is
        // missed.
        socket.open(request);
    }
    // Also stops waiting when the socket closes, so a refusal is known at once and not after 20 s.
    // A connection that has closed again counts as not connected.
    bool waitConnected() {
        return WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 20s) && !closed;
    }
    // Counts from the start of the connection. To wait for a new frame, take frames.size() before
    // writing the data and ask for one more.
    bool waitFrames(std::size_t n) { return WaitUntil([&] { return frames.size() >= n; }, 20s); }
    QWebSocket socket;
    std::vector<QImage> frames;
    std::vector<Clock::time_point> times;
    QStringList texts;
    // Whole messages, with the 12 bytes before each PNG.
    qint64 bytes = 0;
    QByteArray last;  // the latest frame message
    bool closed = false;
};

// A file of these bytes in dir; its path.
QString InDir(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // Comparing the count catches a short write. The file is flushed and closed when f goes out of
    // scope, before the caller uses the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

// The desktop's picture after these lines: the window's --snapshot.
QImage SnapshotAfter(const QByteArray& line) {
    QTemporaryDir dir;
    const QString png = dir.filePath("view.png");
    // Full scale and stale time must match those of Served, or the pictures would differ for
    // reasons that have nothing to do with the web view. The input stays open; --exit-after ends
    // the run.
    ViewRun run({"--full-scale", "100", "--stale", "60", "--snapshot", png, "--exit-after", "1", "-"});
    run.write(line);
    EXPECT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    // RGB32 gives one QRgb per pixel, which Contains relies on for its first argument. If no
    // snapshot was written the image is null, and the caller has to look.
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// True when part is, pixel for pixel, somewhere in whole.
bool Contains(const QImage& whole, const QImage& part) {
    // Only the part is converted here; whole must already be RGB32, as its scan lines are read as
    // QRgb too.
    const QImage p = part.convertToFormat(QImage::Format_RGB32);
    // Tries each place where the part fits entirely. A part of 600 x 400 in a page of 800 x 700
    // has 201 columns times 301 rows of places. If the part is larger than the whole, the loops do
    // not run and the answer is false.
    for (int y = 0; y + p.height() <= whole.height(); ++y)
        for (int x = 0; x + p.width() <= whole.width(); ++x) {
            // The row loop stops at the first row that differs, which keeps the many wrong places
            // cheap.
            bool same = true;
            for (int row = 0; row < p.height() && same; ++row)
                same = std::equal(reinterpret_cast<const QRgb*>(p.constScanLine(row)),
                                  reinterpret_cast<const QRgb*>(p.constScanLine(row)) + p.width(),
                                  reinterpret_cast<const QRgb*>(whole.constScanLine(y + row)) + x);
            if (same) return true;
        }
    return false;
}

TEST(WebView, TakesGetOnlyAndServesNothingButItsOwnPage) {
    Served s({"--serve", "0"});
    const Reply page = Http(s.port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("/view.js"));
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("default-src 'none'"));
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(Http(s.port, "GET", "/view.js").status, 200);
    // HEAD is refused like the methods that write: GET is the only one taken.
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}) {
        const Reply r = Http(s.port, method, "/");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow"), "GET") << method;
    }
    EXPECT_EQ(Http(s.port, "POST", "/login", {}, "token=x").status, 405) << "no login without a token file";
    // Http sends these paths unresolved, so the server itself has to turn down the climb out of
    // its root.
    for (const char* path : {"/etc/passwd", "/../CMakeLists.txt", "/web/", "/index.html"})
        EXPECT_EQ(Http(s.port, "GET", path).status, 404) << path;
}

TEST(WebView, WantsTheTokenInAHeaderOrTheLoginCookie) {
    QTemporaryDir dir;
    // The newline at the end of the file is not part of the token: the requests below leave it out
    // and are accepted. The plus sign in the token is there for the form encoding tested further
    // down.
    const QString tokenFile = InDir(dir, "token", "s3cret+token\n");
    Served s({"--serve", "0", "--serve-token-file", tokenFile});

    EXPECT_EQ(Http(s.port, "GET", "/").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/view.js").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/", "Authorization: Bearer wrong\r\n").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/", "Authorization: Bearer s3cret+token\r\n").status, 200);
    // The right token does not widen what is taken: POST to the page is still 405, not 401.
    EXPECT_EQ(Http(s.port, "POST", "/", "Authorization: Bearer s3cret+token\r\n").status, 405);
    EXPECT_EQ(Http(s.port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", "token=wrong").status, 401);

    // In a form body a bare '+' means a space, so the token's plus is sent as %2B. The login works
    // only if the server decodes the body.
    const Reply login = Http(s.port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", "token=s3cret%2Btoken");
    // 303 makes a browser follow the login with a GET.
    EXPECT_EQ(login.status, 303);
    const QByteArray cookie = login.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.toStdString();
    // A browser sends back only name=value, so the attributes after the first ';' are cut off.
    EXPECT_EQ(Http(s.port, "GET", "/", "Cookie: " + cookie.split(';').front() + "\r\n").status, 200);

    // The origin is right here and only the token is missing: one does not stand in for the other.
    Client without(s);
    EXPECT_FALSE(without.waitConnected());
    Client with(s, "Bearer s3cret+token");
    EXPECT_TRUE(with.waitConnected());
    EXPECT_TRUE(with.waitFrames(1));
    EXPECT_FALSE(s.run.stderrText().contains("s3cret")) << "the token is never shown";
}

TEST(WebView, RefusesAWebSocketFromAnotherSite) {
    Served s({"--serve", "0"});
    // Not a Client, because that one sends the matching origin.
    QWebSocket socket;
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket").arg(s.port)));
    request.setRawHeader("Origin", "http://elsewhere.example");
    bool failed = false;
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { failed = true; });
    socket.open(request);
    // Ends on either outcome, so a connection that was wrongly accepted fails the line below at
    // once and not by running out of time.
    ASSERT_TRUE(WaitUntil([&] { return failed || socket.state() == QAbstractSocket::ConnectedState; }, 20s));
    EXPECT_TRUE(failed);
}

TEST(WebView, FramesAreTheDesktopsPictureAndFollowTheData) {
    Served s({"--serve", "0"});
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(c.waitFrames(1));  // the picture before any data
    ASSERT_TRUE(WaitUntil([&] { return !c.texts.isEmpty(); }, 20s));
    EXPECT_TRUE(c.texts.back().contains("\"lines\"")) << c.texts.back().toStdString();

    for (const QByteArray& line : {QByteArray("10,50,90\n"), QByteArray("80,20,40\n")}) {
        // Taken before the write, so that the frame waited for is one that came after the line.
        const std::size_t before = c.frames.size();
        s.run.write(line);
        ASSERT_TRUE(c.waitFrames(before + 1)) << line.toStdString();
        // A separate run of the program that is given this line alone. The comparison holds for
        // the second line too because the picture shows the latest values and not those before
        // them. The snapshot is of the whole window, so the frame is searched for inside it.
        const QImage snapshot = SnapshotAfter(line);
        ASSERT_FALSE(snapshot.isNull());
        EXPECT_TRUE(Contains(snapshot, c.frames.back()))
            << "the frame after " << line.toStdString() << " is not in the window's snapshot";
    }
}

// The page in Debian's headless Chromium, as a browser window of 800 x 700.
QImage PageInChromium(quint16 port, const QTemporaryDir& dir) {
    const QString shot = dir.filePath("page.png");
    // The function is called repeatedly with the same directory. Without this, a browser run that
    // failed would return the screenshot of the run before.
    QFile::remove(shot);
    QProcess chromium;
    // A scale factor of 1 keeps one picture pixel on one screen pixel; any scaling would defeat
    // the exact comparison. The profile lies in the temporary directory, apart from the user's
    // own.
    chromium.start("chromium", {"--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                "--force-device-scale-factor=1", "--window-size=800,700", "--virtual-time-budget=3000",
                                "--user-data-dir=" + dir.filePath("profile"), "--screenshot=" + shot,
                                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    EXPECT_TRUE(chromium.waitForFinished(60000));
    return QImage(shot).convertToFormat(QImage::Format_RGB32);
}

TEST(WebView, ChromiumShowsTheDesktopsPictureAndNewData) {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) GTEST_SKIP() << "no chromium (scripts/setup-deps.sh installs it)";
    QTemporaryDir dir;
    Served s({"--serve", "0"});
    // This client runs beside the browser and supplies the frame to look for in the screenshot.
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(c.waitFrames(1));
    for (const QByteArray& line : {QByteArray("10,50,90\n"), QByteArray("80,20,40\n")}) {
        const std::size_t before = c.frames.size();
        s.run.write(line);
        ASSERT_TRUE(c.waitFrames(before + 1)) << line.toStdString();
        // The browser's time budget is counted in its own virtual time, so on
        // a slow machine (a sanitizer build) the socket's first frame may
        // come after the screenshot: look again until the page shows it.
        QImage page;
        const bool shown = WaitUntil([&] {
            // Each try starts the browser anew, and c.frames.back() is read again each time, so a
            // later frame is compared with a later page.
            page = PageInChromium(s.port, dir);
            return !page.isNull() && Contains(page, c.frames.back());
        }, 90s);
        // Tells a browser that gave no screenshot from a page that shows the wrong picture.
        ASSERT_FALSE(page.isNull());
        EXPECT_TRUE(shown) << "the picture after " << line.toStdString() << " is not on the page";
    }
}

TEST(WebView, TakesAHundredClientsAndRefusesOneMore) {
    Served s({"--serve", "0", "--max-fps", "10"});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<Client>(s));
    // All hundred must have their first frame before the extra one connects; otherwise it could
    // take a place that is still free.
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return !c->frames.empty(); });
    }, 60s));
    Client extra(s);
    ASSERT_TRUE(WaitUntil([&] { return extra.closed; }, 20s));
    // The refusal comes as a WebSocket close with a code and a reason, not as an HTTP status, so
    // the handshake itself succeeds first.
    EXPECT_EQ(int(extra.socket.closeCode()), 4503);
    EXPECT_TRUE(extra.socket.closeReason().contains("full")) << extra.socket.closeReason().toStdString();
    EXPECT_TRUE(extra.frames.empty());

    s.run.write("30,60,90\n");
    EXPECT_TRUE(WaitUntil([&] {
        // The first frame came on connecting, the second from the line just written.
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->frames.size() >= 2; });
    }, 60s)) << "new data reaches every client";
}

// A WebSocket that reads nothing after its handshake, on a socket whose
// receive window is tiny: the server's sends to it back up at once.
struct StalledClient {
    explicit StalledClient(quint16 port) {
        // A plain socket, since QWebSocket would read on its own whenever events run.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), because the receive window is first announced while the connection
        // is being made.
        int small = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The key is a constant because the server's answer to it is not verified here. That
        // answer stays unread and is the first thing readFor returns.
        const QByteArray hello = "GET /socket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        EXPECT_EQ(::write(fd, hello.constData(), std::size_t(hello.size())), hello.size());
    }
    ~StalledClient() { ::close(fd); }
    // Starts reading again: all it is sent within the time.
    QByteArray readFor(std::chrono::milliseconds span) {
        QByteArray all;
        char buffer[65536];
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            // Does not block, so events can run between reads; the other client lives in this same
            // thread and depends on them. What is collected is the raw stream, with the HTTP
            // answer and the WebSocket framing.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) all.append(buffer, n);
            else RunEventsFor(20ms);
        }
        return all;
    }
    int fd;
};

TEST(WebView, AClientThatStopsReadingHoldsUpNoOther) {
    Served s({"--serve", "0", "--max-fps", "20"});
    // Connected before the reading client, so that its sends are already backing up when the
    // measurement starts.
    StalledClient stalled(s.port);
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(c.waitFrames(1));
    // Six seconds of new values, 25 a second: the picture (of 200 bars, some
    // 8 kB as PNG) changes at every redraw.
    const std::size_t before = c.frames.size();
    for (int i = 0; i < 150; ++i) {
        QByteArrayList values;
        // Each step moves each bar by 7, modulo 100: bar 2 goes from 33 at i = 1 to 40 at i = 2.
        // No two neighbouring pictures are alike, and the values stay below the full scale of 100.
        for (int bar = 0; bar < 200; ++bar) values << QByteArray::number((i * 7 + bar * 13) % 100);
        s.run.write(values.join(',') + "\n");
        RunEventsFor(40ms);
    }
    // Taken before the grace period, which lets the last frames arrive but must not count as a
    // wait between frames.
    const auto end = Clock::now();
    RunEventsFor(300ms);
    const std::size_t got = c.frames.size() - before;
    // 20 redraws a second for 6 s make 120; half of them is enough, to leave room for a slow
    // machine.
    EXPECT_GE(got, 60u) << "20 redraws a second for 6 s; a reader that stalls must not slow this one";
    std::chrono::milliseconds longest{0};
    // Starts at before + 1 so that both frames of a pair came after the values began; the idle
    // time before them is not measured.
    for (std::size_t i = before + 1; i < c.times.size() && c.times[i] <= end; ++i)
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(c.times[i] - c.times[i - 1]));
    EXPECT_LT(longest, 1000ms) << "the longest wait between two frames";

    // Reading again, the stalled client gets the newest picture and not the backlog.
    const QByteArray stalledGot = stalled.readFor(2s);
    // The PNG of the latest frame is looked for in the raw stream. That works because a server
    // sends WebSocket data unmasked, so the bytes appear as they are.
    EXPECT_TRUE(stalledGot.contains(c.last.mid(12))) << "the newest frame reaches it";
    // With 120 frames of some 8 kB the reader gets about 960 kB, so the stalled client must stay
    // under about 320 kB. Had the server queued each frame for it, the two amounts would be nearly
    // equal.
    EXPECT_LT(stalledGot.size(), c.bytes / 3) << "it skipped frames: " << stalledGot.size() << " bytes, the reader got "
                                              << c.bytes;
}

TEST(WebView, ServesOverTlsWithACertificateAndKey) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    // Self-signed and valid for one day. -nodes leaves the key without a passphrase, which nobody
    // would be there to type.
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                            "-days", "1", "-keyout", key, "-out", cert}),
              0);
    Served s({"--serve", "0", "--serve-cert", cert, "--serve-key", key});
    EXPECT_TRUE(s.run.stderrText().contains("serving https://")) << s.run.stderrText().toStdString();
    Client c(s, {}, true);
    ASSERT_TRUE(c.waitConnected());
    EXPECT_TRUE(c.waitFrames(1));
}

TEST(WebView, ServeFromAPanelFileAndTheClearTextWarning) {
    QTemporaryDir dir;
    const QString panel = InDir(dir, "panel.ini", "title=Web\nserve=127.0.0.1:0\n\n[Levels]\nsource=-\n");
    // Address and source both come from the panel file, so there are no extra options and the file
    // takes the place of "-".
    Served s({}, panel);
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    EXPECT_TRUE(c.waitFrames(1));
    EXPECT_FALSE(s.run.stderrText().contains("in the clear")) << "loopback";

    // Started without Served, whose pattern waits for an address on 127.0.0.1.
    ViewRun open({"--serve", "0.0.0.0:0", "-"});
    EXPECT_TRUE(WaitUntil([&] { return open.stderrText().contains("in the clear"); }, 20s)) << open.stderrText().toStdString();
    // Leaves time for a second warning to appear before they are counted.
    RunEventsFor(1500ms);
    EXPECT_EQ(open.stderrText().count("in the clear"), 1) << "said once";
}

TEST(WebView, BadServeOptionsAreUsageErrors) {
    // Status 2 is for a value that cannot be parsed, 1 for a token file that cannot be read or a
    // certificate given without its key.
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"--serve", "http"}, 2, "--serve: bad address 'http'"},
        {{"--serve", "70000"}, 2, "--serve: bad address '70000'"},
        {{"--serve", "plc.example:8080"}, 2, "--serve: bad address"},
        {{"--serve", "8080", "--serve-max-clients", "0"}, 2, "--serve-max-clients: bad count '0'"},
        {{"--serve", "0", "--serve-token-file", "/nonexistent/token"}, 1, "--serve-token-file: cannot read"},
        {{"--serve", "0", "--serve-cert", "/nonexistent/cert.pem"}, 1, "--serve-cert and --serve-key go together"},
    };
    for (const auto& c : cases) {
        ViewRun run(c.args + QStringList{"-"});
        run.closeInput();
        EXPECT_EQ(run.waitExit(), c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.stderrText().contains(c.says)) << run.stderrText().toStdString();
    }
}

}  // namespace
}  // namespace tolvar::test
