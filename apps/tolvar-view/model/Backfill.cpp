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

namespace {

// One series of an answer: the value of its label, and its samples.
struct Series {
    QString name;
    QJsonArray samples;
};

// The channel a series' label names: the channel of that name, or else a
// channel number from 0 for a channel without a name of its own; -1 none.
// A number is no name for a channel named otherwise (a panel of feeders
// 2 to 5 takes feeder 1 for nothing, not for its second bar), and a series
// without the label names no channel, not the first without a name.
int channelOf(const QString& label, const QStringList& names) {
    if (label.isEmpty()) return -1;
    if (const qsizetype named = names.indexOf(label); named >= 0) return int(named);
    bool number = false;
    const int channel = label.toInt(&number);
    if (!number || channel < 0 || channel >= 65536) return -1;
    if (channel < names.size() && !names[channel].isEmpty()) return -1;
    return channel;
}

// The rows of the series: each series' channel by its label (channelOf),
// each sample [time, value] with the time in seconds (msPerUnit 1000) or
// milliseconds (1).
BackfillRows rowsOf(const std::vector<Series>& all, const QStringList& names, double msPerUnit, qint64 wallNowMs,
                    qint64 monoNowMs) {
    BackfillRows out;
    std::map<qint64, QVector<double>> byTime;  // wall-clock ms: each channel's value
    std::vector<std::pair<int, const QJsonArray*>> matched;
    int width = 0;
    for (const Series& s : all) {
        ++out.series;
        const int channel = channelOf(s.name, names);
        if (channel < 0) {
            ++out.unmatched;
            continue;
        }
        width = std::max(width, channel + 1);
        matched.emplace_back(channel, &s.samples);
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [channel, samples] : matched)
        for (const auto& sample : *samples) {
            const QJsonArray pair = sample.toArray();
            const qint64 at = std::llround(pair.at(0).toDouble() * msPerUnit);
            // Prometheus writes a value as a string ("NaN", "+Inf" among them), InfluxDB as a number or null.
            bool ok = pair.at(1).isDouble();
            const double v = ok ? pair.at(1).toDouble() : pair.at(1).toString().toDouble(&ok);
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

}  // namespace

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
    std::vector<Series> all;
    for (const auto& s : data.value(QLatin1String("result")).toArray())
        all.push_back({s.toObject().value(QLatin1String("metric")).toObject().value(label).toString(),
                       s.toObject().value(QLatin1String("values")).toArray()});
    return rowsOf(all, names, 1000, wallNowMs, monoNowMs);
}

std::optional<BackfillRows> parseInfluxQuery(const QByteArray& json, const QString& label, const QStringList& names,
                                             qint64 wallNowMs, qint64 monoNowMs, QString* error) {
    QJsonParseError parse;
    const QJsonObject top = QJsonDocument::fromJson(json, &parse).object();
    const QJsonObject result = top.value(QLatin1String("results")).toArray().at(0).toObject();
    const QString why = top.value(QLatin1String("error")).toString() + result.value(QLatin1String("error")).toString();
    if (parse.error != QJsonParseError::NoError || !top.contains(QLatin1String("results")) || !why.isEmpty()) {
        *error = why.isEmpty() ? QStringLiteral("the answer is not an InfluxDB query answer") : why;
        return std::nullopt;
    }
    std::vector<Series> all;
    for (const auto& s : result.value(QLatin1String("series")).toArray()) {
        // The series' first column is the time, its second the value.
        all.push_back({s.toObject().value(QLatin1String("tags")).toObject().value(label).toString(),
                       s.toObject().value(QLatin1String("values")).toArray()});
    }
    return rowsOf(all, names, 1, wallNowMs, monoNowMs);
}

bool isInfluxUrl(const QUrl& url) { return url.path().endsWith(QLatin1String("/query")); }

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
    const bool influx = isInfluxUrl(url);
    const auto wallMs = [&](qint64 t) { return wallNow - (monoNow - t); };
    QUrlQuery q(url);
    if (influx) {
        // InfluxQL over HTTP: the user's query with Grafana's placeholders for the range and the step.
        QString statement = o.backfillQuery;
        statement.replace(QLatin1String("$timeFilter"),
                          QStringLiteral("time >= %1ms AND time <= %2ms").arg(wallMs(from)).arg(wallMs(to)));
        statement.replace(QLatin1String("$interval"), QStringLiteral("%1s").arg(stepS));
        q.addQueryItem(QStringLiteral("q"), statement);
        q.addQueryItem(QStringLiteral("epoch"), QStringLiteral("ms"));
    } else {
        url.setPath(url.path().endsWith(u'/') ? url.path() + QLatin1String("api/v1/query_range")
                                              : url.path() + QLatin1String("/api/v1/query_range"));
        q.addQueryItem(QStringLiteral("query"), o.backfillQuery);
        q.addQueryItem(QStringLiteral("start"), QString::number(double(wallMs(from)) / 1000.0, 'f', 3));
        q.addQueryItem(QStringLiteral("end"), QString::number(double(wallMs(to)) / 1000.0, 'f', 3));
        q.addQueryItem(QStringLiteral("step"), QString::number(stepS));
    }
    url.setQuery(q);
    QNetworkRequest request(url);
    request.setTransferTimeout(kBackfillWaitMs);
    // InfluxDB 1.8 and later take "user:password" as a token of their own scheme.
    if (token) request.setRawHeader("Authorization", (influx ? "Token " : "Bearer ") + *token);
    QNetworkReply* reply = net_.get(request);
    connect(reply, &QNetworkReply::finished, this, [=, label = o.backfillLabel] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString why;
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            return done(std::nullopt, QStringLiteral("no answer from %1 within %2 s").arg(where).arg(kBackfillWaitMs / 1000));
        if (status == 0) return done(std::nullopt, QStringLiteral("cannot reach %1: %2").arg(where, reply->errorString()));
        auto rows = (influx ? parseInfluxQuery : parseQueryRange)(reply->readAll(), label, names, wallNow, monoNow, &why);
        if (status != 200 || !rows)
            return done(std::nullopt, QStringLiteral("%1 answered %2%3").arg(where).arg(status).arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        done(std::move(rows), QString());
    });
}

}  // namespace tolvar::view
