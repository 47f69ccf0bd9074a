// What an indicator keeps of its past: the window behind its bars, how that
// is drawn, and the folder its shown values are recorded to.
#pragma once

#include <QString>
#include <QStringList>

namespace tolvar::view {

enum class HistoryStyle { Band, Peak, Both };

struct HistoryOptions {
    qint64 windowMs = 0;            // 0: no history, every picture as without it
    HistoryStyle style = HistoryStyle::Both;
    QString recordDir;              // "": no recording
    // The window filled at the start from a Prometheus-compatible store
    // (/api/v1/query_range): its base URL ("": none), the PromQL query that
    // gives the indicator's channels, one series each, the label naming the
    // channel of a series, and where a bearer token for the store comes
    // from (a variable or a file, never the command line).
    QString backfillUrl;
    QString backfillQuery;
    QString backfillLabel = QStringLiteral("channel");
    QString backfillTokenEnv, backfillTokenFile;

    bool enabled() const { return windowMs > 0; }
    bool band() const { return style != HistoryStyle::Peak; }
    bool peak() const { return style != HistoryStyle::Band; }
};

// The longest window kept: a day.
constexpr qint64 kMostHistoryMs = 24LL * 3600 * 1000;

// "history", "history-style", "record" and the "backfill" keys: the settings this sets.
bool isHistorySetting(const QString& key);
const QStringList& historySettings();
// Sets one of them; a relative folder is taken from baseDir (a panel file's
// folder), or from the current one. False, with *error, for a bad value.
bool applyHistorySetting(HistoryOptions& h, const QString& key, const QString& value, const QString& baseDir,
                         QString* error);

// "90s", "10m", "1.5h", "500ms", or plain seconds: milliseconds, or -1.
qint64 parseDuration(const QString& text);

}  // namespace tolvar::view
