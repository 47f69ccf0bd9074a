// The web view as browsers see it: what HTTP takes and refuses, the token, the
// frames against the desktop's own picture, the client cap, a client that
// stops reading, and the page in Chromium: a click's readout for that browser
// alone, and what the page says while the view is silent or gone.
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtEndian>
#include <QTemporaryDir>
#include <QWebSocket>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <memory>
#include <utility>

#include "Browser.h"
#include "ViewProgram.h"
#include "WebClients.h"

namespace tolvar::test {
namespace {

// The desktop's picture after these lines: the window's --snapshot.
QImage SnapshotAfter(const QByteArray& line) {
    QTemporaryDir dir;
    const QString png = dir.filePath("view.png");
    ViewRun run({"--full-scale", "100", "--stale", "60", "--snapshot", png, "--exit-after", "1", "-"});
    run.write(line);
    EXPECT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// True when part is, pixel for pixel, somewhere in whole.
bool Contains(const QImage& whole, const QImage& part) {
    const QImage p = part.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + p.height() <= whole.height(); ++y)
        for (int x = 0; x + p.width() <= whole.width(); ++x) {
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
    // HEAD: GET's answer without its body.
    Raw head(s.port);
    head.write("HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(s.port) + "\r\nConnection: close\r\n\r\n");
    const QByteArray headAnswer = head.readToEnd();
    EXPECT_TRUE(headAnswer.startsWith("HTTP/1.1 200 ")) << headAnswer.toStdString();
    EXPECT_TRUE(headAnswer.contains("\r\nContent-Length: " + QByteArray::number(page.body.size()) + "\r\n"))
        << headAnswer.toStdString();
    EXPECT_TRUE(headAnswer.endsWith("\r\n\r\n")) << "no body: " << headAnswer.toStdString();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const Reply r = Http(s.port, method, "/");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD") << method;
    }
    EXPECT_EQ(Http(s.port, "POST", "/login", {}, "token=x").status, 405) << "no login without a token file";
    for (const char* path : {"/etc/passwd", "/../CMakeLists.txt", "/web/", "/index.html"})
        EXPECT_EQ(Http(s.port, "GET", path).status, 404) << path;
}

TEST(WebView, WantsTheTokenInAHeaderOrTheLoginCookie) {
    QTemporaryDir dir;
    const QString tokenFile = InDir(dir, "token", "s3cret+token/of/20ch\n");
    Served s({"--serve", "0", "--serve-token-file", tokenFile});

    EXPECT_EQ(Http(s.port, "GET", "/").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/view.js").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/", "Authorization: Bearer wrong\r\n").status, 401);
    EXPECT_EQ(Http(s.port, "GET", "/", "Authorization: Bearer s3cret+token/of/20ch\r\n").status, 200);
    EXPECT_EQ(Http(s.port, "POST", "/", "Authorization: Bearer s3cret+token/of/20ch\r\n").status, 405);
    EXPECT_EQ(Http(s.port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", "token=wrong").status, 401);

    const Reply login = Http(s.port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", "token=s3cret%2Btoken%2Fof%2F20ch");
    EXPECT_EQ(login.status, 303);
    const QByteArray cookie = login.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.toStdString();
    EXPECT_EQ(Http(s.port, "GET", "/", "Cookie: " + cookie.split(';').front() + "\r\n").status, 200);

    Client without(s);
    EXPECT_FALSE(without.waitConnected());
    Client with(s, "Bearer s3cret+token/of/20ch");
    EXPECT_TRUE(with.waitConnected());
    EXPECT_TRUE(with.waitFrames(1));
    EXPECT_FALSE(s.run.stderrText().contains("s3cret")) << "the token is never shown";
}

TEST(WebView, RefusesAWebSocketFromAnotherSite) {
    Served s({"--serve", "0"});
    QWebSocket socket;
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket").arg(s.port)));
    request.setRawHeader("Origin", "http://elsewhere.example");
    bool failed = false;
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { failed = true; });
    socket.open(request);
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
        const std::size_t before = c.frames.size();
        s.run.write(line);
        ASSERT_TRUE(c.waitFrames(before + 1)) << line.toStdString();
        const QImage snapshot = SnapshotAfter(line);
        ASSERT_FALSE(snapshot.isNull());
        EXPECT_TRUE(Contains(snapshot, c.frames.back()))
            << "the frame after " << line.toStdString() << " is not in the window's snapshot";
    }
}

// Pictures are drawn for the clients who look at them: while nobody looks
// none is kept, and one who comes gets a picture drawn after it came (the
// time a frame carries, bytes 4 to 11, ms since the epoch), not one from
// before, however long the data stood.
TEST(WebView, PicturesAreDrawnForThoseWhoLook) {
    Served s({"--serve", "0"});
    s.run.write("10,50,90\n");
    RunEventsFor(1500ms);  // past the view's once-a-second look at every picture
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(::testing::Message() << "client " << k);
        const qint64 came = QDateTime::currentMSecsSinceEpoch();
        auto c = std::make_unique<Client>(s);
        ASSERT_TRUE(c->waitConnected());
        ASSERT_TRUE(c->waitFrames(1));
        EXPECT_GE(qFromBigEndian<qint64>(c->last.constData() + 4), came);
        c.reset();
        RunEventsFor(1500ms);
    }
}

// Without a display (no X, no Wayland, no platform named), the view serves
// without a window, says so, and its frames follow the data: a bar of 50 on
// a full scale of 100 in a desktop indicator's 600 x 400, the picture's
// (596 x 360) at (2, 20), stands on row b = 360 - 36 of it, from row
// b - trunc(50 * (b - 60) / 100) = 192, on columns 72 + 16 i to 79 + 16 i.
TEST(WebView, WithoutADisplayItServesWithoutAWindow) {
    ViewRun run({"--full-scale", "100", "--stale", "60", "--serve", "0", "-"}, WithoutADisplay());
    static const QRegularExpression serving("serving https?://127\\.0\\.0\\.1:(\\d+)/");
    ASSERT_TRUE(WaitUntil([&] { return serving.match(run.stderrText()).hasMatch(); }, 20s)) << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("tolvar-view: no display: serving without a window\n")) << run.stderrText().toStdString();
    Client c(serving.match(run.stderrText()).captured(1).toUShort());
    ASSERT_TRUE(c.waitConnected());
    const auto barTop = [&](const QImage& face, int bar) {
        const int x = 2 + 72 + 16 * bar + 4;
        for (int y = 20 + 60; y < 20 + 324; ++y)
            if (face.pixelColor(x, y) == kLime) return y - 20;
        return -1;
    };
    for (const auto& [line, tops] : {std::pair{QByteArray("10,50,90\n"), std::array{298, 192, 87}},
                                     std::pair{QByteArray("80,20,40\n"), std::array{113, 272, 219}}}) {
        const std::size_t before = c.frames.size();
        run.write(line);
        ASSERT_TRUE(WaitUntil([&] { return c.frames.size() > before && barTop(c.frames.back(), 0) == tops[0]; }, 20s))
            << line.toStdString();
        const QImage& face = c.frames.back();
        EXPECT_EQ(face.size(), QSize(600, 400));
        for (int bar = 0; bar < 3; ++bar) EXPECT_EQ(barTop(face, bar), tops[std::size_t(bar)]) << "bar " << bar;
    }
}

// The high-performance look in the web view: its frames are the desktop's
// pictures, and an unacknowledged alarm's shape blinks in them too. A bar of
// 90 on a full scale of 100 stands from row Y(90) = 324 - trunc(90 * 264 /
// 100) = 87 of the picture; its square, rows 73 to 84 and columns 70 to 81,
// lies at (72 to 83, 93 to 104) of the 600 x 400 face.
TEST(WebView, TheIsa101LookBlinksInTheFramesToo) {
    ViewRun run({"--theme", "isa101", "--mode", "threshold", "--full-scale", "100", "--lower", "50", "--upper", "80",
                 "--stale", "60", "--serve", "0", "-"},
                WithoutADisplay());
    static const QRegularExpression serving("serving https?://127\\.0\\.0\\.1:(\\d+)/");
    ASSERT_TRUE(WaitUntil([&] { return serving.match(run.stderrText()).hasMatch(); }, 20s)) << run.stderrText().toStdString();
    Client c(serving.match(run.stderrText()).captured(1).toUShort());
    ASSERT_TRUE(c.waitConnected());
    run.write("90\n");
    const QColor alarm(230, 0, 0), back(112, 112, 112);
    const auto seen = [&](const QColor& colour) {
        return std::any_of(c.frames.begin(), c.frames.end(), [&](const QImage& face) {
            return face.pixelColor(72, 93) == colour && face.pixelColor(83, 104) == colour &&
                   face.pixelColor(2 + 75, 20 + 200) == alarm;  // the bar itself, in every frame of it
        });
    };
    ASSERT_TRUE(WaitUntil([&] { return seen(alarm) && seen(back); }, 20s))
        << "the square shown and left out, " << c.frames.size() << " frames";
}

// The page in Debian's headless Chromium, as a browser window of 800 x 700.
QImage PageInChromium(quint16 port, const QTemporaryDir& dir) {
    const QString shot = dir.filePath("page.png");
    QFile::remove(shot);
    QProcess chromium;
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
            page = PageInChromium(s.port, dir);
            return !page.isNull() && Contains(page, c.frames.back());
        }, 90s);
        ASSERT_FALSE(page.isNull());
        EXPECT_TRUE(shown) << "the picture after " << line.toStdString() << " is not on the page";
    }
}

// Polls pred, a look at a browser, four times a second until it holds.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return WaitUntil([&] {
        if (pred()) return true;
        RunEventsFor(250ms);
        return false;
    }, timeout);
}

// Whether pred, a look at a browser, holds at every look, four times a second, for the span.
bool Holds(const std::function<bool()>& pred, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (!pred()) return false;
        RunEventsFor(250ms);
    }
    return true;
}

const QColor kAqua(0, 255, 255);

// Whether the picture p shows bar i selected: the readout's aqua square, 8 x 8
// at (240, 8), and the aqua marker, 8 x 8 under the bar, 16 rows below the
// baseline H - 36 (the header starts 4 rows down, the footer at H - 36).
bool Marked(const QImage& image, const Picture& p, int i) {
    const int H = p.size.height();
    return image.pixelColor(p.origin + QPoint(244, 12)) == kAqua &&
           image.pixelColor(p.origin + QPoint(76 + 16 * i, H - 36 + 20)) == kAqua;
}

// Whether bar i of picture p stands at the height of value (of full scale 100) in colour.
bool BarStands(const QImage& image, const Picture& p, int i, double value, const QColor& colour) {
    const int top = p.size.height() - 36 - int(value * (p.size.height() - 96) / 100);
    const int x = p.origin.x() + 72 + 16 * i;
    return image.pixelColor(x, p.origin.y() + top) == colour && image.pixelColor(x + 7, p.origin.y() + top) == colour &&
           image.pixelColor(x, p.origin.y() + top - 1) == kBlack;
}

// The one indicator's picture on a screenshot, when there is one.
std::optional<Picture> OnePicture(const QImage& shot) {
    const auto found = FindPictures(shot);
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// A client's click at `at` of the frame it shows.
QString Select(int indicator, QPoint at) {
    return QStringLiteral(R"({"type":"select","indicator":%1,"x":%2,"y":%3})").arg(indicator).arg(at.x()).arg(at.y());
}

TEST(WebView, AClickShowsTheBarsReadoutInThatBrowserOnly) {
    if (!HaveChromium()) GTEST_SKIP() << "no chromium (scripts/setup-deps.sh installs it)";
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85"});
    s.run.write("10,50,90,30\n");
    Browser browser;
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(s.port);
    auto clicking = browser.open(url), other = browser.open(url);
    Client plain(s);  // the panel's own picture, as any client that clicks nothing gets it

    // Each window shows the data, bar 1 (50 of 100) in green, nothing selected.
    auto shows = [](Browser::Window& w, double bar1, bool marked) {
        const QImage shot = w.screenshot();
        const auto p = OnePicture(shot);
        return p && BarStands(shot, *p, 1, bar1, kLime) && Marked(shot, *p, 1) == marked;
    };
    ASSERT_TRUE(Eventually([&] { return shows(*clicking, 50, false); }, 90s));
    ASSERT_TRUE(Eventually([&] { return shows(*other, 50, false); }, 90s));
    // Below the pictures, the window's alarm list: bar 2 (90) is past the upper limit (85).
    EXPECT_TRUE(Eventually([&] {
        return clicking->eval("[...document.querySelectorAll('#alarms tbody tr')].map((r) => r.textContent).join('|')")
            .toString()
            .contains("alarm90high 85unacknowledged");
    }, 30s)) << clicking->eval("document.getElementById('alarms').textContent").toString().toStdString();

    // A click in the middle of bar 1, 10 rows above its baseline.
    QImage shot = clicking->screenshot();
    const auto p = OnePicture(shot);
    ASSERT_TRUE(p);
    clicking->click(p->origin.x() + 72 + 16 + 4, p->origin.y() + p->size.height() - 36 - 10);
    EXPECT_TRUE(Eventually([&] { return shows(*clicking, 50, true); }, 60s)) << "the readout of bar 1 in the window that clicked";

    // New data: the selection stays with its browser, and goes nowhere else.
    const std::size_t before = plain.frames.size();
    s.run.write("60,20,40,80\n");
    EXPECT_TRUE(Eventually([&] { return shows(*clicking, 20, true); }, 60s));
    EXPECT_TRUE(Eventually([&] { return shows(*other, 20, false); }, 60s)) << "the other window, unmarked";
    ASSERT_TRUE(WaitUntil([&] { return plain.frames.size() > before; }, 20s));
    const QImage panel = plain.frames.back().convertToFormat(QImage::Format_RGB32);
    const auto own = OnePicture(panel);
    ASSERT_TRUE(own);
    EXPECT_TRUE(BarStands(panel, *own, 1, 20, kLime));
    EXPECT_FALSE(Marked(panel, *own, 1)) << "the panel's own picture has no selection";

    // A click on no bar (in the header band) takes the readout away again.
    clicking->click(p->origin.x() + 20, p->origin.y() + 10);
    EXPECT_TRUE(Eventually([&] { return shows(*clicking, 20, false); }, 60s));
}

TEST(WebView, WhatAClientSendsReachesNoOtherAndNothingElseIsTaken) {
    Served s({"--serve", "0"});
    s.run.write("10,50,90,30\n");
    Client sender(s), other(s);
    auto picture = [](Client& c) { return c.frames.back().convertToFormat(QImage::Format_RGB32); };
    auto showsData = [&](Client& c) {
        if (c.frames.empty()) return false;
        const QImage f = picture(c);
        const auto p = OnePicture(f);
        return p && BarStands(f, *p, 1, 50, kLime);
    };
    ASSERT_TRUE(WaitUntil([&] { return showsData(sender) && showsData(other); }, 20s));
    const QImage f = picture(sender);
    const Picture p = *OnePicture(f);
    const QPoint onBar1 = p.origin + QPoint(72 + 16 + 4, p.size.height() - 36 - 10);

    // None of these selects anything, and the sender stays connected.
    const QString ignored[] = {
        "not json", "[]", "{}", Select(1, onBar1), Select(-1, onBar1),
        R"({"type":"select","indicator":0.5,"x":94,"y":300})", R"({"type":"select","indicator":"0","x":94,"y":300})",
        R"({"type":"pick","indicator":0,"x":94,"y":300})", Select(0, QPoint(-5, 300)), Select(0, QPoint(94, 100000)),
    };
    for (const QString& message : ignored) sender.socket.sendTextMessage(message);
    const std::size_t before = sender.frames.size();
    s.run.write("60,20,40,80\n");
    ASSERT_TRUE(WaitUntil([&] { return sender.frames.size() > before && !other.frames.empty(); }, 20s));
    RunEventsFor(500ms);
    EXPECT_FALSE(sender.closed);
    EXPECT_FALSE(Marked(picture(sender), p, 1));

    // A click on bar 1: the sender's picture has its readout, the other's not.
    sender.socket.sendTextMessage(Select(0, onBar1));
    EXPECT_TRUE(WaitUntil([&] { return Marked(picture(sender), p, 1); }, 20s));
    const std::size_t otherBefore = other.frames.size();
    s.run.write("70,30,50,90\n");
    ASSERT_TRUE(WaitUntil([&] { return other.frames.size() > otherBefore; }, 20s));
    EXPECT_TRUE(BarStands(picture(other), p, 1, 30, kLime));
    EXPECT_FALSE(Marked(picture(other), p, 1));
    EXPECT_TRUE(WaitUntil([&] { return BarStands(picture(sender), p, 1, 30, kLime); }, 20s));
    EXPECT_TRUE(Marked(picture(sender), p, 1)) << "the selection stays with new data";

    // More than a click's worth of bytes ends that one connection only.
    sender.socket.sendTextMessage(QString(8192, 'x'));
    EXPECT_TRUE(WaitUntil([&] { return sender.closed; }, 20s));
    const std::size_t still = other.frames.size();
    s.run.write("20,60,20,60\n");
    EXPECT_TRUE(WaitUntil([&] { return other.frames.size() > still; }, 20s));
}

// With --history, the bar a client selected has the window's figures in its
// readout's note, though the desktop selects nothing: white text on the note's
// rows, 38 to 51 of the picture, from column 256 to W - 9. A bar with data has
// no other note.
TEST(WebView, AClientsSelectedBarHasItsWindowFiguresInItsNote) {
    Served s({"--serve", "0", "--history", "10m"});
    s.run.write("10,50,90\n");
    Client c(s);
    const auto picture = [&] { return c.frames.back().convertToFormat(QImage::Format_RGB32); };
    ASSERT_TRUE(WaitUntil([&] { return !c.frames.empty() && OnePicture(picture()); }, 20s));
    const Picture p = *OnePicture(picture());
    const auto noteWritten = [&] {
        const QImage f = picture();
        for (int y = 38; y <= 51; ++y)
            for (int x = 256; x <= p.size.width() - 9; ++x)
                if (f.pixelColor(p.origin + QPoint(x, y)) == QColor(Qt::white)) return true;
        return false;
    };
    EXPECT_FALSE(noteWritten()) << "nothing selected, no readout";
    c.socket.sendTextMessage(Select(0, p.origin + QPoint(72 + 16 + 4, p.size.height() - 36 - 10)));
    ASSERT_TRUE(WaitUntil([&] { return Marked(picture(), p, 1); }, 20s));
    EXPECT_TRUE(noteWritten());
}

// The status message, once a second and soon after an alarm event, carries the
// window's alarm list: its columns and its rows, newest first.
TEST(WebView, TheAlarmListGoesOutWithTheStatusLines) {
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85", "--names", "inlet,outlet"});
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    auto rows = [&] {
        if (c.texts.isEmpty()) return QJsonArray();
        return QJsonDocument::fromJson(c.texts.back().toUtf8()).object()["alarms"].toObject()["rows"].toArray();
    };
    ASSERT_TRUE(WaitUntil([&] { return !c.texts.isEmpty(); }, 20s));
    const QJsonObject first = QJsonDocument::fromJson(c.texts.back().toUtf8()).object();
    EXPECT_EQ(first["alarms"].toObject()["columns"].toArray().size(), 7) << c.texts.back().toStdString();
    EXPECT_TRUE(rows().isEmpty());

    // Columns: raised, indicator, channel, severity, value, limit, state.
    auto has = [&](const QStringList& cells) {
        for (const QJsonValue& r : rows()) {
            const QJsonArray a = r.toArray();
            if (a.size() == 7 && a[2].toString() == cells[0] && a[3].toString() == cells[1] &&
                a[6].toString() == cells[2])
                return true;
        }
        return false;
    };
    s.run.write("10,90\n");
    EXPECT_TRUE(WaitUntil([&] { return has({"outlet", "alarm", "unacknowledged"}); }, 20s)) << c.texts.back().toStdString();
    s.run.write("70,20\n");
    EXPECT_TRUE(WaitUntil([&] {
        return has({"outlet", "alarm", "cleared-unacknowledged"}) && has({"inlet", "warning", "unacknowledged"});
    }, 20s)) << c.texts.back().toStdString();
}

// Twelve alarms raised at once are a flood: one row says so, grouped over
// its alarms ("flood", then "in-flood" for each), for the page to fold.
TEST(WebView, AFloodGoesOutAsOneRowOverItsAlarms) {
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85"});
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    const auto list = [&] {
        if (c.texts.isEmpty()) return QJsonObject();
        return QJsonDocument::fromJson(c.texts.back().toUtf8()).object()["alarms"].toObject();
    };
    s.run.write("90,90,90,90,90,90,90,90,90,90,90,90\n");
    ASSERT_TRUE(WaitUntil([&] { return list()["rows"].toArray().size() == 13; }, 20s)) << c.texts.back().toStdString();
    const QJsonArray rows = list()["rows"].toArray(), groups = list()["groups"].toArray();
    ASSERT_EQ(groups.size(), 13);
    EXPECT_EQ(groups[0].toString(), "flood");
    EXPECT_TRUE(rows[0].toArray()[6].toString().startsWith("flood: 12 raised, ")) << rows[0].toArray()[6].toString().toStdString();
    for (int r = 1; r < 13; ++r) EXPECT_EQ(groups[r].toString(), "in-flood") << "row " << r;
}

// The overview goes out to a client that asks for it ({"type":"overview"})
// as a frame of its own (index 0xFFFFFFFF), 960 pixels wide: 160 cells a row on a 6-pixel pitch, channel k's 5 x 5 cell
// from (6 (k % 160), 6 (k / 160)) on dark grey (32, 32, 32); filled dark
// green (0, 112, 0) when normal; an unacknowledged alarm a red ring round a
// dark grey 3 x 3 with a red middle. The exceptions go with the status lines.
TEST(WebView, TheOverviewAndTheExceptionsGoOut) {
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85"});
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    c.socket.sendTextMessage(R"({"type":"overview"})");
    QByteArray line = "10";
    for (int k = 1; k < 200; ++k) line += k == 170 ? ",90" : ",10";
    s.run.write(line + "\n");
    const auto overview = [&]() -> QImage {
        for (std::size_t f = c.frames.size(); f-- > 0;)
            if (c.indices[f] == 0xFFFFFFFF) return c.frames[f].convertToFormat(QImage::Format_RGB32);
        return {};
    };
    const QColor ground(32, 32, 32), normal(0, 112, 0), red(255, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !overview().isNull() && overview().pixelColor(6 * 10 + 2, 6 + 2) == red; }, 20s));
    const QImage map = overview();
    EXPECT_EQ(map.width(), 960);
    EXPECT_EQ(map.height(), 12) << "two rows of 160";
    for (int k : {0, 1, 169, 171, 199}) {
        const int x = 6 * (k % 160), y = 6 * (k / 160);
        EXPECT_EQ(map.pixelColor(x, y), normal) << k;
        EXPECT_EQ(map.pixelColor(x + 4, y + 4), normal) << k;
        EXPECT_EQ(map.pixelColor(x + 5, y + 2), ground) << k << ": the gap";
    }
    const int x = 6 * 10, y = 6;  // channel 170
    EXPECT_EQ(map.pixelColor(x, y), red);
    EXPECT_EQ(map.pixelColor(x + 4, y + 2), red);
    EXPECT_EQ(map.pixelColor(x + 1, y + 1), ground);
    EXPECT_EQ(map.pixelColor(x + 2, y + 2), red);
    EXPECT_EQ(map.pixelColor(6 * 200 % 960 + 2, 6 * (200 / 160) + 2), ground) << "no cell past the last channel";

    ASSERT_TRUE(WaitUntil([&] {
        const QJsonArray rows = QJsonDocument::fromJson(c.texts.back().toUtf8()).object()["exceptions"].toObject()["rows"].toArray();
        return rows.size() == 1 && rows[0].toArray()[1].toString() == "alarm, unacknowledged";
    }, 20s)) << c.texts.back().toStdString();
}

// A click on a cell of the overview ({"type":"channel","x":X,"y":Y} in the
// pixels of its picture; channel k's cell from (6 (k % 160), 6 (k / 160)))
// reads that channel out to that client alone, live with the status lines:
// name, state, value with its quality, limit, age; and selects its bar in its
// indicator's picture (the aqua readout square and marker). A click past the
// last cell takes the readout away.
TEST(WebView, AClickOnTheOverviewReadsTheChannelOutAndSelectsItsBar) {
    QStringList names;
    for (int k = 0; k < 12; ++k) names << QStringLiteral("c%1").arg(k);
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85", "--names", names.join(',')});
    Client c(s), other(s);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(other.waitConnected());
    c.socket.sendTextMessage(R"({"type":"overview"})");
    s.run.write("10,10,10,10,10,10,10,10,10,10,90,10\n");
    const auto hasOverview = [](const Client& k) {
        return std::find(k.indices.begin(), k.indices.end(), 0xFFFFFFFFu) != k.indices.end();
    };
    ASSERT_TRUE(WaitUntil([&] { return hasOverview(c); }, 20s));
    const auto readout = [](const Client& k) -> QJsonObject {
        for (qsizetype t = k.texts.size(); t-- > 0;) {
            const QJsonObject o = QJsonDocument::fromJson(k.texts[t].toUtf8()).object();
            if (o["type"] == "channel") return o;
        }
        return {};
    };
    const auto cells = [&] { return readout(c)["cells"].toVariant().toStringList(); };
    const auto click = [&](int k) {
        c.socket.sendTextMessage(QStringLiteral(R"({"type":"channel","x":%1,"y":%2})").arg(6 * (k % 160) + 2).arg(6 * (k / 160) + 2));
    };
    // The last picture of indicator 0 this client has, with bar i selected or not.
    const auto marked = [&](int bar) {
        for (std::size_t f = c.frames.size(); f-- > 0;) {
            if (c.indices[f] != 0) continue;
            const QImage image = c.frames[f].convertToFormat(QImage::Format_RGB32);
            const auto p = OnePicture(image);
            return p && Marked(image, *p, bar);
        }
        return false;
    };

    click(10);
    ASSERT_TRUE(WaitUntil([&] { return cells().size() == 5 && cells()[2] == "90 (good)"; }, 20s))
        << (c.texts.isEmpty() ? "" : c.texts.back().toStdString());
    EXPECT_EQ(readout(c)["indicator"].toInt(), 0);
    EXPECT_EQ(readout(c)["channel"].toInt(), 10);
    EXPECT_EQ(readout(c)["columns"].toVariant().toStringList(), (QStringList{"Channel", "State", "Value", "Limit", "Age"}));
    EXPECT_TRUE(cells()[0].endsWith(": c10")) << cells()[0].toStdString();
    EXPECT_EQ(cells()[1], "alarm, unacknowledged");
    EXPECT_EQ(cells()[3], "85");
    EXPECT_TRUE(cells()[4].endsWith(" s")) << cells()[4].toStdString();
    EXPECT_TRUE(WaitUntil([&] { return marked(10); }, 20s)) << "bar 10 selected in the clicking client's picture";

    // Live: new data reaches the readout with the next status lines.
    s.run.write("10,10,10,10,10,10,10,10,10,10,95,10\n");
    EXPECT_TRUE(WaitUntil([&] { return cells().value(2) == "95 (good)"; }, 20s)) << cells().join('|').toStdString();

    // A normal channel: its value, no limit crossed; its bar selected instead.
    click(3);
    EXPECT_TRUE(WaitUntil([&] { return cells().value(0).endsWith(": c3"); }, 20s)) << cells().join('|').toStdString();
    EXPECT_EQ(cells().value(1), "normal");
    EXPECT_EQ(cells().value(2), "10 (good)");
    EXPECT_EQ(cells().value(3), "");
    EXPECT_TRUE(WaitUntil([&] { return marked(3) && !marked(10); }, 20s));

    // Past the last channel: the readout goes.
    click(12);
    EXPECT_TRUE(WaitUntil([&] { return !readout(c).isEmpty() && !readout(c).contains("cells"); }, 20s));
    // The other client asked for nothing and was told nothing.
    EXPECT_TRUE(readout(other).isEmpty());
    EXPECT_FALSE(c.closed);
}

// On the page in Chromium: a click in the middle of channel 10's cell of the
// overview (its picture scaled to the page's width, 960 pixels of it wide)
// reads the channel out under the map, outlines its indicator, and the
// indicator's picture shows bar 10 selected.
TEST(WebView, TheOverviewOnThePageReadsAClickedChannelOut) {
    if (!HaveChromium()) GTEST_SKIP() << "no chromium (scripts/setup-deps.sh installs it)";
    Served s({"--serve", "0", "--mode", "threshold", "--lower", "60", "--upper", "85"});
    s.run.write("10,10,10,10,10,10,10,10,10,10,90,10\n");
    Browser browser;
    auto page = browser.open(QStringLiteral("http://127.0.0.1:%1/").arg(s.port));
    ASSERT_TRUE(Eventually([&] {
        return page->eval("overviewMap.naturalWidth === 960 && document.getElementById('overlay').hidden").toBool();
    }, 90s));
    const QJsonObject box = QJsonDocument::fromJson(page->eval(R"(
        overviewMap.scrollIntoView({ block: 'center' });
        JSON.stringify(overviewMap.getBoundingClientRect()))").toString().toUtf8()).object();
    const double scale = box["width"].toDouble() / 960;
    ASSERT_GT(scale, 0);
    page->click(int(box["left"].toDouble() + (6 * 10 + 2.5) * scale), int(box["top"].toDouble() + 2.5 * scale));
    const auto text = [&] { return page->eval("overviewReadout.hidden ? '' : overviewReadout.textContent").toString(); };
    EXPECT_TRUE(Eventually([&] { return text().contains("State: alarm, unacknowledged; Value: 90 (good); Limit: 85"); }, 30s))
        << text().toStdString();
    EXPECT_TRUE(page->eval("document.querySelector('figure').classList.contains('chosen')").toBool());
    EXPECT_TRUE(Eventually([&] {
        const QImage shot = page->screenshot();
        const auto p = OnePicture(shot);
        return p && Marked(shot, *p, 10);
    }, 60s)) << "bar 10 selected on the page";
}

TEST(WebView, ThePageSaysWhenTheViewIsSilentOrGoneAndRecoversByItself) {
    if (!HaveChromium()) GTEST_SKIP() << "no chromium (scripts/setup-deps.sh installs it)";
    auto first = std::make_unique<Served>(QStringList{"--serve", "0"});
    const quint16 port = first->port;
    first->run.write("10,50,90\n");
    Browser browser;
    auto page = browser.open(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    auto caption = [&] { return page->eval("document.querySelector('figcaption')?.textContent ?? ''").toString(); };
    auto banner = [&] { return page->eval("!document.getElementById('overlay').hidden").toBool(); };
    auto live = [&] { return !banner() && caption().startsWith("live; picture of "); };
    ASSERT_TRUE(Eventually(live, 90s)) << caption().toStdString();
    // A view that speaks is live all along, however busy the machine: it is
    // not called silent for a moment now and then.
    EXPECT_TRUE(Holds(live, 5s)) << caption().toStdString();

    // Stopped, the view keeps the socket open and says nothing: not live, and
    // it stays so, never live again for a moment while it is silent.
    const qint64 pid = first->run.pid();
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    EXPECT_TRUE(Eventually(banner, 30s));
    EXPECT_TRUE(page->eval("socket !== null && socket.readyState === WebSocket.OPEN").toBool())
        << "the page saw the silence on an open socket";
    EXPECT_TRUE(caption().startsWith("NOT LIVE")) << caption().toStdString();
    EXPECT_TRUE(Holds([&] { return banner() && caption().startsWith("NOT LIVE"); }, 3s)) << caption().toStdString();
    ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
    EXPECT_TRUE(Eventually(live, 30s)) << caption().toStdString();

    // Gone: the banner over the pictures, each greyed with its age, counting up.
    first.reset();
    ASSERT_TRUE(Eventually(banner, 30s));
    static const QRegularExpression old("^NOT LIVE: picture of .+, (\\d+) s old$");
    int age = -1;
    EXPECT_TRUE(Eventually([&] {
        const QString text = caption();
        EXPECT_FALSE(text.startsWith("live")) << "an old picture shown as live";
        const auto m = old.match(text);
        if (!m.hasMatch()) return false;
        const int now = m.captured(1).toInt();
        EXPECT_GE(now, age) << "its age goes down";
        age = now;
        return age >= 3;
    }, 30s)) << caption().toStdString();
    const QImage shot = page->screenshot();
    EXPECT_EQ(shot.pixelColor(400, 4), QColor(0xa0, 0, 0)) << "the red banner at the top";
    EXPECT_TRUE(page->eval("document.getElementById('overlay-text').textContent").toString().contains("old"));
    bool green = false;
    for (int y = 0; y < shot.height() && !green; ++y)
        for (int x = 0; x < shot.width() && !green; ++x) green = shot.pixelColor(x, y) == kLime;
    EXPECT_FALSE(green) << "the old picture is greyed out";

    // Back on the same port with other data: the page reconnects by itself and shows it.
    Served second({"--serve", QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_EQ(second.port, port);
    second.run.write("80,20,40\n");
    Client c(second);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(WaitUntil([&] {
        const auto p = c.frames.empty() ? std::nullopt : OnePicture(c.frames.back().convertToFormat(QImage::Format_RGB32));
        return p && BarStands(c.frames.back().convertToFormat(QImage::Format_RGB32), *p, 1, 20, kLime);
    }, 20s));
    EXPECT_TRUE(Eventually([&] { return live() && Contains(page->screenshot(), c.frames.back()); }, 60s))
        << caption().toStdString();
}

TEST(WebView, TakesAHundredClientsAndRefusesOneMore) {
    Served s({"--serve", "0", "--max-fps", "10"});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<Client>(s));
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return !c->frames.empty(); });
    }, 60s));
    Client extra(s);
    ASSERT_TRUE(WaitUntil([&] { return extra.closed; }, 20s));
    EXPECT_EQ(int(extra.socket.closeCode()), 4503);
    EXPECT_TRUE(extra.socket.closeReason().contains("full")) << extra.socket.closeReason().toStdString();
    EXPECT_TRUE(extra.frames.empty());

    s.run.write("30,60,90\n");
    EXPECT_TRUE(WaitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->frames.size() >= 2; });
    }, 60s)) << "new data reaches every client";
}

// A WebSocket that reads nothing after its handshake, on a socket whose
// receive window is tiny: the server's sends to it back up at once.
struct StalledClient {
    explicit StalledClient(quint16 port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const QByteArray hello = "GET /socket HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        EXPECT_EQ(::write(fd, hello.constData(), std::size_t(hello.size())), hello.size());
    }
    ~StalledClient() { ::close(fd); }
    // Reads what has come; true once the view has closed the connection.
    // (Reading makes it a client that reads: ask only once it was dropped.)
    bool closed() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    int fd;
};

TEST(WebView, AClientThatStopsReadingHoldsUpNoOther) {
    Served s({"--serve", "0", "--max-fps", "20", "--serve-max-clients", "2"});
    StalledClient stalled(s.port);
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    ASSERT_TRUE(c.waitFrames(1));
    // Six seconds of new values, 25 a second: the picture (of 200 bars, some
    // 8 kB as PNG) changes at every redraw.
    const std::size_t before = c.frames.size();
    for (int i = 0; i < 150; ++i) {
        QByteArrayList values;
        for (int bar = 0; bar < 200; ++bar) values << QByteArray::number((i * 7 + bar * 13) % 100);
        s.run.write(values.join(',') + "\n");
        RunEventsFor(40ms);
    }
    const auto end = Clock::now();
    RunEventsFor(300ms);
    const std::size_t got = c.frames.size() - before;
    EXPECT_GE(got, 60u) << "20 redraws a second for 6 s; a reader that stalls must not slow this one";
    std::chrono::milliseconds longest{0};
    for (std::size_t i = before + 1; i < c.times.size() && c.times[i] <= end; ++i)
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(c.times[i] - c.times[i - 1]));
    EXPECT_LT(longest, 1000ms) << "the longest wait between two frames";

    // Its backlog not out for 5 s, the stalled client is dropped, and its slot
    // goes to the next: until then a third is refused (two at most). The
    // stalled one is not read meanwhile, or it would be a client that reads.
    const auto admitted = [&] {
        s.run.write("1,2,3\n");
        auto next = std::make_unique<Client>(s);
        return next->waitConnected() && next->waitFrames(1) && !next->closed;
    };
    EXPECT_TRUE(WaitUntil(admitted, 60s)) << "a client that reads nothing holds no slot";
    EXPECT_TRUE(WaitUntil([&] { return stalled.closed(); }, 20s)) << "the stalled client's connection is closed";
}

TEST(WebView, ServesOverTlsWithACertificateAndKey) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    ASSERT_TRUE(MakeCertificate(cert, key));
    Served s({"--serve", "0", "--serve-cert", cert, "--serve-key", key});
    EXPECT_TRUE(s.run.stderrText().contains("serving https://")) << s.run.stderrText().toStdString();
    Client c(s, {}, true);
    ASSERT_TRUE(c.waitConnected());
    EXPECT_TRUE(c.waitFrames(1));
}

TEST(WebView, ServeFromAPanelFileAndTheClearTextWarning) {
    QTemporaryDir dir;
    const QString panel = InDir(dir, "panel.ini", "title=Web\nserve=127.0.0.1:0\n\n[Levels]\nsource=-\n");
    Served s({}, panel);
    Client c(s);
    ASSERT_TRUE(c.waitConnected());
    EXPECT_TRUE(c.waitFrames(1));
    EXPECT_FALSE(s.run.stderrText().contains("in the clear")) << "loopback";

    ViewRun open({"--serve", "0.0.0.0:0", "-"});
    EXPECT_TRUE(WaitUntil([&] { return open.stderrText().contains("in the clear"); }, 20s)) << open.stderrText().toStdString();
    RunEventsFor(1500ms);
    EXPECT_EQ(open.stderrText().count("in the clear"), 1) << "said once";
    static const QRegularExpression anyone("no --serve-token-file: anyone who reaches 0\\.0\\.0\\.0:\\d+ can watch\n");
    EXPECT_EQ(open.stderrText().count(anyone), 1) << open.stderrText().toStdString();
    EXPECT_FALSE(open.stderrText().contains("token cross")) << "there is no token to cross the network";

    // Over TLS the clear text is gone, and the open door is still said.
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    ASSERT_TRUE(MakeCertificate(cert, key));
    ViewRun tls({"--serve", "0.0.0.0:0", "--serve-cert", cert, "--serve-key", key, "-"});
    EXPECT_TRUE(WaitUntil([&] { return tls.stderrText().contains(anyone); }, 20s)) << tls.stderrText().toStdString();
    EXPECT_FALSE(tls.stderrText().contains("in the clear")) << tls.stderrText().toStdString();
}

TEST(WebView, BadServeOptionsAreUsageErrors) {
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"--serve", "http"}, 2, "--serve: bad address 'http'"},
        {{"--serve", "70000"}, 2, "--serve: bad address '70000'"},
        {{"--serve", "plc.example:8080"}, 2, "--serve: bad address"},
        {{"--serve", "8080", "--serve-max-clients", "0"}, 2, "--serve-max-clients: bad count '0'"},
        {{"--serve", "8080", "--serve-host", "plant.example,bad name"}, 2, "--serve-host: bad name 'bad name'"},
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
