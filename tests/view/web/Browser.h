// Debian's headless Chromium, driven over its DevTools protocol (JSON over a
// WebSocket): windows opened on a page, script run in them, mouse clicks and
// screenshots. Each window is a browser of its own for the view (its own
// WebSocket), 800 x 700 at one device pixel per CSS pixel.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <map>
#include <memory>

#include "TestSupport.h"

namespace tolvar::test {

inline bool HaveChromium() { return !QStandardPaths::findExecutable("chromium").isEmpty(); }

class Browser {
public:
    class Window;

    Browser() {
        chromium_.start("chromium", {"--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--force-device-scale-factor=1", "--remote-debugging-port=0",
                                     "--user-data-dir=" + dir_.filePath("profile"), "about:blank"});
        EXPECT_TRUE(chromium_.waitForStarted(20000));
        // Chromium writes the port it took and the browser's own path there.
        const QString active = dir_.filePath("profile/DevToolsActivePort");
        QStringList where;
        EXPECT_TRUE(WaitUntil([&] {
            QFile f(active);
            if (f.open(QIODevice::ReadOnly)) where = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
            return where.size() >= 2 || chromium_.state() == QProcess::NotRunning;
        }, 60s)) << "chromium did not start its DevTools";
        if (where.size() < 2) return;
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& m) {
            const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
            if (o.contains("id")) replies_[o["id"].toInt()] = o;
        });
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(where[0], where[1])));
        EXPECT_TRUE(WaitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 30s));
    }
    ~Browser() {
        if (socket_.state() == QAbstractSocket::ConnectedState) send("Browser.close", {}, {});  // it answers by going
        if (!chromium_.waitForFinished(20000)) {
            chromium_.kill();
            chromium_.waitForFinished(10000);
        }
    }

    // A new window on url.
    std::unique_ptr<Window> open(const QString& url) {
        const QJsonObject target = call("Target.createTarget", {{"url", url}, {"newWindow", true}});
        const QJsonObject session =
            call("Target.attachToTarget", {{"targetId", target["targetId"].toString()}, {"flatten", true}});
        auto w = std::make_unique<Window>(*this, session["sessionId"].toString());
        w->call("Emulation.setDeviceMetricsOverride",
                {{"width", 800}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}});
        return w;
    }

    // The result of a command (in a window's session, when one is given); empty after an error.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, const QString& session = {}) {
        const int id = send(method, params, session);
        EXPECT_TRUE(WaitUntil([&] { return replies_.contains(id); }, 60s)) << method.toStdString() << " unanswered";
        const QJsonObject reply = replies_[id];
        replies_.erase(id);
        EXPECT_FALSE(reply.contains("error")) << method.toStdString() << ": "
                                              << QJsonDocument(reply["error"].toObject()).toJson().toStdString();
        return reply["result"].toObject();
    }

    class Window {
    public:
        Window(Browser& b, QString session) : b_(b), session_(std::move(session)) {}
        QJsonObject call(const QString& method, const QJsonObject& params = {}) {
            return b_.call(method, params, session_);
        }
        // The value of a script expression; undefined when it throws.
        QJsonValue eval(const QString& expression) {
            const QJsonObject r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
            if (r.contains("exceptionDetails")) return QJsonValue::Undefined;
            return r["result"].toObject()["value"];
        }
        // A left click at (x, y) of the window.
        void click(int x, int y) {
            for (const char* type : {"mousePressed", "mouseReleased"})
                call("Input.dispatchMouseEvent",
                     {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
        }
        QImage screenshot() {
            const QJsonObject r = call("Page.captureScreenshot", {{"format", "png"}});
            return QImage::fromData(QByteArray::fromBase64(r["data"].toString().toLatin1()), "PNG")
                .convertToFormat(QImage::Format_RGB32);
        }

    private:
        Browser& b_;
        QString session_;
    };

private:
    int send(const QString& method, const QJsonObject& params, const QString& session) {
        const int id = ++lastId_;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty()) message["sessionId"] = session;
        socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        socket_.flush();
        return id;
    }

    QTemporaryDir dir_;
    QProcess chromium_;
    QWebSocket socket_;
    int lastId_ = 0;
    std::map<int, QJsonObject> replies_;
};

}  // namespace tolvar::test
