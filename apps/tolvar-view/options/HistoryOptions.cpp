#include "HistoryOptions.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstring>

#include "Numbers.h"

namespace tolvar::view {

bool isHistorySetting(const QString& key) {
    return key == QLatin1String("history") || key == QLatin1String("history-style") || key == QLatin1String("record");
}

qint64 parseDuration(const QString& text) {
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
    return std::llround(std::min(*v * scale, 1e15));
}

bool applyHistorySetting(HistoryOptions& h, const QString& key, const QString& value, const QString& baseDir,
                         QString* error) {
    if (key == QLatin1String("history")) {
        const qint64 ms = parseDuration(value);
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
    if (value.isEmpty()) {
        *error = QStringLiteral("record: no folder given");
        return false;
    }
    h.recordDir = QFileInfo(baseDir.isEmpty() || QDir::isAbsolutePath(value) ? value : QDir(baseDir).filePath(value))
                      .absoluteFilePath();
    return true;
}

}  // namespace tolvar::view
