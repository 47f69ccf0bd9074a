/*
 * Turns the text of one history, recording or backfill setting into a field of HistoryOptions, or
 * into a message and false. The list of names here is also what the command line parser adds to
 * its own list of indicator keys, and isHistorySetting is the test applySetting makes before it
 * hands a key over. Values are checked one setting at a time; that a backfill URL also needs a
 * window and a query is checked in parseCommandLine, once all options are known.
 */
#include "HistoryOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <cstring>

#include "Numbers.h"

namespace tolvar::view {

const QStringList& historySettings() {
    static const QStringList keys{QStringLiteral("history"),           QStringLiteral("history-style"),
                                  QStringLiteral("record"),            QStringLiteral("backfill"),
                                  QStringLiteral("backfill-query"),    QStringLiteral("backfill-label"),
                                  QStringLiteral("backfill-token-env"), QStringLiteral("backfill-token-file")};
    return keys;
}

bool isHistorySetting(const QString& key) { return historySettings().contains(key); }

// Cuts a known suffix off the end and scales what is left, so "1.5h" is 1.5 * 3600e3 = 5400000 and
// a plain "90" is 90000.
qint64 parseDuration(const QString& text) {
    // "ms" has to come before "s": "500ms" ends with both, and cutting only the "s" would leave
    // "500m", which is no number.
    static const struct {
        const char* suffix;
        double ms;
    } kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60e3}, {"h", 3600e3}};
    QString number = text.trimmed();
    double scale = 1000;
    for (const auto& u : kUnits) {
        if (number.endsWith(QLatin1String(u.suffix))) {
            number.chop(qsizetype(std::strlen(u.suffix)));
            scale = u.ms;
            break;
        }
    }
    const auto v = parseNumber(number);
    if (!v || *v < 0) return -1;
    // The cap is applied while the value is still a double, so that a huge number stays within
    // what llround can return.
    return std::llround(std::min(*v * scale, 1e15));
}

bool applyHistorySetting(HistoryOptions& h, const QString& key, const QString& value, const QString& baseDir,
                         QString* error) {
    if (key == QLatin1String("history")) {
        const qint64 ms = parseDuration(value);
        // parseDuration's -1 for unreadable text is below 100 too, so one test covers both faults.
        if (ms < 100 || ms > kMostHistoryMs) {
            *error = QStringLiteral("history: bad time '%1' (want 100ms to 24h, as 90s, 10m or 1h)").arg(value);
            return false;
        }
        h.windowMs = ms;
        return true;
    }
    if (key == QLatin1String("history-style")) {
        if (value == QLatin1String("band")) h.style = HistoryStyle::Band;
        else if (value == QLatin1String("peak")) h.style = HistoryStyle::Peak;
        else if (value == QLatin1String("both")) h.style = HistoryStyle::Both;
        else {
            *error = QStringLiteral("history-style: bad style '%1' (want band, peak or both)").arg(value);
            return false;
        }
        return true;
    }
    if (key == QLatin1String("backfill")) {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty()) {
            *error = QStringLiteral("backfill: '%1' is not an http:// or https:// URL").arg(url.toDisplayString(QUrl::RemovePassword));
            return false;
        }
        // A login in its user part, or in its query as InfluxDB 1.x takes
        // one (u= and p=) or a token as some stores take one.
        const QUrlQuery query(url);
        bool loginInQuery = false;
        for (const char* key : {"u", "p", "password", "token", "access_token"})
            loginInQuery = loginInQuery || query.hasQueryItem(QLatin1String(key));
        // A user name alone is refused as well. Unlike the message above, this one does not repeat
        // the URL, which would print the login again.
        if (!url.password().isEmpty() || !url.userName().isEmpty() || loginInQuery) {
            *error = QStringLiteral("backfill: a login in the URL is visible to every user of the machine; "
                                    "give a token with --backfill-token-env or --backfill-token-file");
            return false;
        }
        h.backfillUrl = value;
        return true;
    }
    // One test for the four keys below; "backfill" itself has returned by now.
    if (key.startsWith(QLatin1String("backfill-")) && value.isEmpty()) {
        *error = QStringLiteral("%1: no value given").arg(key);
        return false;
    }
    if (key == QLatin1String("backfill-query")) return h.backfillQuery = value, true;
    if (key == QLatin1String("backfill-label")) return h.backfillLabel = value, true;
    if (key == QLatin1String("backfill-token-env")) return h.backfillTokenEnv = value, true;
    if (key == QLatin1String("backfill-token-file")) {
        h.backfillTokenFile = baseDir.isEmpty() || QDir::isAbsolutePath(value) ? value : QDir(baseDir).filePath(value);
        return true;
    }
    // The key is not compared here: whatever gets this far is taken as "record", so callers must
    // ask isHistorySetting first.
    if (value.isEmpty()) {
        *error = QStringLiteral("record: no folder given");
        return false;
    }
    // Made absolute now, so that a later change of the current directory does not move the
    // recording.
    h.recordDir = QFileInfo(baseDir.isEmpty() || QDir::isAbsolutePath(value) ? value : QDir(baseDir).filePath(value))
                      .absoluteFilePath();
    return true;
}

}  // namespace tolvar::view
