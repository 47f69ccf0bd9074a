#include "Backfill.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <limits>
#include <map>

#include "Password.h"
#include "Source.h"

namespace tolvar::view {

std::optional<BackfillRows> parseQueryRange(const QByteArray& json, const QString& label, const QStringList& names,
                                            qint64 wallNowMs, qint64 monoNowMs, QString* error) {
    QJsonParseError parse;
    const QJsonObject top = QJsonDocument::fromJson(json, &parse).object();
    if (parse.error != QJsonParseError::NoError || top.value(QLatin1String("status")).toString() != QLatin1String("success")) {
        const QString why = top.value(QLatin1String("error")).toString();
        *error = why.isEmpty() ? QStringLiteral("the answer is not a Prometheus API answer") : why;
        return std::nullopt;
    }
    const QJsonObject data = top.value(QLatin1String("data")).toObject();
    if (data.value(QLatin1String("resultType")).toString() != QLatin1String("matrix")) {
        *error = QStringLiteral("the answer is not a range of series (a matrix)");
        return std::nullopt;
    }
    BackfillRows out;
    std::map<qint64, QVector<double>> byTime;  // wall-clock ms: each channel's value
    int width = 0;
    const QJsonArray result = data.value(QLatin1String("result")).toArray();
    std::vector<std::pair<int, QJsonArray>> series;
    for (const auto& s : result) {
        ++out.series;
        const QString name = s.toObject().value(QLatin1String("metric")).toObject().value(label).toString();
        int channel = int(names.indexOf(name));
        bool number = false;
        if (channel < 0) channel = name.toInt(&number);
        if (channel < 0 || (!number && !names.contains(name)) || channel >= 65536) {
            ++out.unmatched;
            continue;
        }
        width = std::max(width, channel + 1);
        series.emplace_back(channel, s.toObject().value(QLatin1String("values")).toArray());
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [channel, values] : series)
        for (const auto& sample : values) {
            const QJsonArray pair = sample.toArray();
            const qint64 at = std::llround(pair.at(0).toDouble() * 1000);
            bool ok = false;
            const double v = pair.at(1).toString().toDouble(&ok);
            QVector<double>& row = byTime[at];
            if (row.isEmpty()) row.fill(kNaN, width);
            row[channel] = ok && std::isfinite(v) ? v : kNaN;
        }
    for (auto& [at, row] : byTime) {
        row.resize(width, kNaN);
        out.times.push_back(monoNowMs - (wallNowMs - at));
        out.rows.push_back(std::move(row));
    }
    return out;
}

Backfill::Backfill(QObject* parent) : QObject(parent) {}

void Backfill::fetch(const HistoryOptions& o, qint64 from, qint64 to, const QStringList& names, int rowsWanted, Done done) {
    const QString where = QUrl(o.backfillUrl).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    QString error;
    const auto token = readPassword(o.backfillTokenEnv, o.backfillTokenFile, &error);
    if (!error.isEmpty()) return done(std::nullopt, error);
    if (o.backfillQuery.isEmpty()) return done(std::nullopt, QStringLiteral("no backfill-query names its series"));
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch(), monoNow = nowMs();
    // Steps of whole seconds, the store's finest that makes sense here.
    const double stepS = std::max(1.0, std::ceil(double(to - from) / 1000.0 / std::max(1, rowsWanted)));
    QUrl url(o.backfillUrl);
    url.setPath(url.path().endsWith(u'/') ? url.path() + QLatin1String("api/v1/query_range")
                                          : url.path() + QLatin1String("/api/v1/query_range"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), o.backfillQuery);
    const auto wall = [&](qint64 t) { return QString::number(double(wallNow - (monoNow - t)) / 1000.0, 'f', 3); };
    q.addQueryItem(QStringLiteral("start"), wall(from));
    q.addQueryItem(QStringLiteral("end"), wall(to));
    q.addQueryItem(QStringLiteral("step"), QString::number(stepS));
    url.setQuery(q);
    QNetworkRequest request(url);
    request.setTransferTimeout(kBackfillWaitMs);
    if (token) request.setRawHeader("Authorization", "Bearer " + *token);
    QNetworkReply* reply = net_.get(request);
    connect(reply, &QNetworkReply::finished, this, [=, label = o.backfillLabel] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString why;
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            return done(std::nullopt, QStringLiteral("no answer from %1 within %2 s").arg(where).arg(kBackfillWaitMs / 1000));
        if (status == 0) return done(std::nullopt, QStringLiteral("cannot reach %1: %2").arg(where, reply->errorString()));
        auto rows = parseQueryRange(reply->readAll(), label, names, wallNow, monoNow, &why);
        if (status != 200 || !rows)
            return done(std::nullopt, QStringLiteral("%1 answered %2%3").arg(where).arg(status).arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        done(std::move(rows), QString());
    });
}

}  // namespace tolvar::view
