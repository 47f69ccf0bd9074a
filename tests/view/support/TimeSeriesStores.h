// Debian's Prometheus and InfluxDB for the checks: started on free 127.0.0.1
// ports by the check that needs them, asked through their HTTP APIs, and
// stopped with it.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <sys/prctl.h>

#include <csignal>
#include <map>
#include <optional>

#include "Servers.h"
#include "TestSupport.h"

namespace tolvar::test {

using namespace std::chrono_literals;

struct Got {
    int status = 0;
    QByteArray body;
};

// A GET (or with a body, a POST), with the event loop running meanwhile.
inline Got Get(const QString& url, const QByteArray& token = {}, const std::optional<QByteArray>& body = {}) {
    static QNetworkAccessManager net;
    QNetworkRequest request{QUrl(url)};
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = body ? net.post(request, *body) : net.get(request);
    WaitUntil([&] { return reply->isFinished(); }, 20s);
    Got g{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return g;
}

// A store's server as a process of the check's: started on a free port
// (another when a check beside this one took it first) until its HTTP API
// answers `readyPath` with `readyStatus`; ended with the check.
class StoreProcess {
public:
    ~StoreProcess() {
        proc_.terminate();
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }
    QString log() { return QString::fromUtf8(proc_.readAll()); }

protected:
    // args(port): the program's arguments for its HTTP port.
    template <typename Args>
    void start(const QString& program, Args args, const QString& readyPath, int readyStatus) {
        for (int tries = 0; tries < 5 && !ready_; ++tries) {
            port_ = freePort();
            proc_.kill();
            proc_.waitForFinished(5000);
            proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            proc_.setProcessChannelMode(QProcess::MergedChannels);
            proc_.start(program, args(port_));
            ready_ = proc_.waitForStarted(10000) &&
                     WaitUntil([&] { return proc_.state() != QProcess::Running || Get(url(readyPath)).status == readyStatus; }, 30s) &&
                     proc_.state() == QProcess::Running;
        }
    }
    QTemporaryDir dir_;
    bool ready_ = false;

private:
    QProcess proc_;
    int port_ = 0;
};

// Debian's Prometheus on a free port of 127.0.0.1 and a folder of its own,
// with this configuration and the blocks already in `data` (a folder it
// takes over, or "" for a new one); stopped with the check.
class TestPrometheus : public StoreProcess {
public:
    // One target scraped each second with the token.
    static QByteArray scraping(quint16 target, const QString& tokenFile) {
        return "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               "scrape_configs:\n  - job_name: tolvar-view\n"
               "    authorization:\n      credentials_file: " + QFile::encodeName(tokenFile) + "\n"
               "    static_configs:\n      - targets: ['127.0.0.1:" + QByteArray::number(target) + "']\n";
    }
    explicit TestPrometheus(const QByteArray& conf, const QString& data = {}) : data_(data.isEmpty() ? dir_.filePath("data") : data) {
        QFile f(dir_.filePath("prometheus.yml"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(conf) == conf.size());
        f.close();
        start("prometheus", [&](int port) {
            return QStringList{"--config.file=" + f.fileName(), "--storage.tsdb.path=" + data_,
                               QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)};
        }, "/-/ready", 200);
    }
    // The value of each series of an instant query, by the label `by`.
    std::map<QString, double> query(const QString& expr, const QString& by) {
        QUrlQuery q;
        q.addQueryItem("query", expr);
        const QJsonArray result = QJsonDocument::fromJson(Get(url("/api/v1/query?") + q.toString(QUrl::FullyEncoded)).body)
                                      .object()["data"].toObject()["result"].toArray();
        std::map<QString, double> values;
        for (const auto& r : result)
            values[r.toObject()["metric"].toObject()[by].toString()] = r.toObject()["value"].toArray()[1].toString().toDouble();
        return values;
    }

private:
    QString data_;
};

// InfluxDB 1.x (Debian's influxd) with its HTTP API and its RPC port on
// free ports of 127.0.0.1 and its files in a folder of its own, with one
// database; stopped with the check.
class TestInfluxDb : public StoreProcess {
public:
    explicit TestInfluxDb(const QString& database) : database_(database) {
        start("influxd", [&](int port) {
            const QByteArray d = QFile::encodeName(dir_.path());
            const QByteArray conf = "reporting-disabled = true\nbind-address = \"127.0.0.1:" + QByteArray::number(freePort()) +
                                    "\"\n[meta]\n  dir = \"" + d + "/meta\"\n[data]\n  dir = \"" + d + "/data\"\n"
                                    "  wal-dir = \"" + d + "/wal\"\n[monitor]\n  store-enabled = false\n"
                                    "[http]\n  bind-address = \"127.0.0.1:" + QByteArray::number(port) + "\"\n  log-enabled = false\n";
            QFile f(dir_.filePath("influxdb.conf"));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(conf) == conf.size());
            return QStringList{"-config", f.fileName()};
        }, "/ping", 204);
        QUrlQuery q;
        q.addQueryItem("q", "CREATE DATABASE \"" + database + "\"");
        ready_ = ready_ && Get(url("/query"), {}, q.toString(QUrl::FullyEncoded).toUtf8()).status == 200;
    }
    // Points in line protocol, times in seconds.
    bool write(const QByteArray& lines) {
        return Get(url("/write?db=" + database_ + "&precision=s"), {}, lines).status == 204;
    }

private:
    QString database_;
};

}  // namespace tolvar::test
