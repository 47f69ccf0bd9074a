// Debian's Prometheus for the checks: started on a free 127.0.0.1 port by
// the check that needs it, asked through its HTTP API, stopped with it.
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

#include "Servers.h"
#include "TestSupport.h"

namespace tolvar::test {

using namespace std::chrono_literals;

struct Got {
    int status = 0;
    QByteArray body;
};

// A GET, with the event loop running meanwhile.
inline Got Get(const QString& url, const QByteArray& token = {}) {
    static QNetworkAccessManager net;
    QNetworkRequest request{QUrl(url)};
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = net.get(request);
    WaitUntil([&] { return reply->isFinished(); }, 20s);
    Got g{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return g;
}

// Debian's Prometheus on a free port of 127.0.0.1 and a folder of its own,
// with this configuration and the blocks already in `data` (a folder it
// takes over, or "" for a new one); stopped with the check.
class TestPrometheus {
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
        for (int tries = 0; tries < 5 && !ready_; ++tries) {
            port_ = freePort();
            proc_.kill();
            proc_.waitForFinished(5000);
            proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            proc_.setProcessChannelMode(QProcess::MergedChannels);
            proc_.start("prometheus", {"--config.file=" + f.fileName(), "--storage.tsdb.path=" + data_,
                                       QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
            ready_ = proc_.waitForStarted(10000) &&
                     WaitUntil([&] { return proc_.state() != QProcess::Running || Get(url("/-/ready")).status == 200; }, 30s) &&
                     proc_.state() == QProcess::Running;
        }
    }
    ~TestPrometheus() {
        proc_.terminate();
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }
    QString log() { return QString::fromUtf8(proc_.readAll()); }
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
    QTemporaryDir dir_;
    QString data_;
    QProcess proc_;
    int port_ = 0;
    bool ready_ = false;
};

}  // namespace tolvar::test
