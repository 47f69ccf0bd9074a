// What an indicator keeps of its past: the window behind its bars, how that
// is drawn, and the folder its shown values are recorded to.
#pragma once

#include <QString>

namespace tolvar::view {

enum class HistoryStyle { Band, Peak, Both };

struct HistoryOptions {
    qint64 windowMs = 0;            // 0: no history, every picture as without it
    HistoryStyle style = HistoryStyle::Both;
    QString recordDir;              // "": no recording

    bool enabled() const { return windowMs > 0; }
    bool band() const { return style != HistoryStyle::Peak; }
    bool peak() const { return style != HistoryStyle::Band; }
};

// The longest window kept: a day.
constexpr qint64 kMostHistoryMs = 24LL * 3600 * 1000;

// "history", "history-style", "record": the settings this sets.
bool isHistorySetting(const QString& key);
// Sets one of them; a relative folder is taken from baseDir (a panel file's
// folder), or from the current one. False, with *error, for a bad value.
bool applyHistorySetting(HistoryOptions& h, const QString& key, const QString& value, const QString& baseDir,
                         QString* error);

// "90s", "10m", "1.5h", "500ms", or plain seconds: milliseconds, or -1.
qint64 parseDuration(const QString& text);

}  // namespace tolvar::view
