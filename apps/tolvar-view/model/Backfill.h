// An indicator's history window filled at the start from a
// Prometheus-compatible store (Prometheus, VictoriaMetrics) through its HTTP
// API, /api/v1/query_range, or from InfluxDB 1.x through InfluxQL over HTTP
// (/query): one query an indicator, each series of the answer
// one channel, named by a label the user picks; and a gap in the live data
// filled the same way once data flows again. What comes is history only:
// never a current value, never counted or alarmed. A store that does not
// answer within kBackfillWaitMs, or answers with an error, leaves the history
// empty, said in one line; the live picture never waits for it.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

#include "HistoryOptions.h"

namespace tolvar::view {

inline constexpr int kBackfillWaitMs = 3000;

// Rows for History::prepend: times on nowMs()'s clock, oldest first, and
// each row's value per channel (NaN where a series has none).
struct BackfillRows {
    std::vector<qint64> times;
    std::vector<QVector<double>> rows;
    int series = 0;     // series in the answer
    int unmatched = 0;  // of them, those whose label names no channel
};

// The rows of a query_range answer: a series' channel is the value of
// `label`, found among `names`, or else a channel number from 0 of a channel
// without a name of its own; a series of no channel is counted in
// `unmatched` and left out. wallNowMs
// and monoNowMs are the same moment on the wall clock and on nowMs()'s.
// Nothing, with *error, for an answer that is not a matrix.
std::optional<BackfillRows> parseQueryRange(const QByteArray& json, const QString& label, const QStringList& names,
                                            qint64 wallNowMs, qint64 monoNowMs, QString* error);

// The same of an InfluxDB 1.x /query answer (epoch=ms): a series' channel
// is the value of its tag `label`.
std::optional<BackfillRows> parseInfluxQuery(const QByteArray& json, const QString& label, const QStringList& names,
                                             qint64 wallNowMs, qint64 monoNowMs, QString* error);

// Whether a back-fill URL names an InfluxDB 1.x query endpoint (its path
// ends in /query: http://host:8086/query?db=plant) rather than a Prometheus API.
bool isInfluxUrl(const QUrl& url);

class Backfill : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<BackfillRows> rows, const QString& why)>;
    explicit Backfill(QObject* parent = nullptr);
    // Asks the store for what it holds from `from` to `to` (nowMs() times)
    // in at most `rowsWanted` steps; done() comes once, on this thread: rows,
    // or why there are none.
    void fetch(const HistoryOptions& options, qint64 from, qint64 to, const QStringList& names, int rowsWanted, Done done);

private:
    QNetworkAccessManager net_;
};

}  // namespace tolvar::view
