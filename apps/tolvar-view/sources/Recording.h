// What a recording holds besides CSV: the line that carries the settings it
// was recorded with, before each header, which the view's options read back
// from a recording's first line and a replay passes over.
#pragma once

#include <QtGlobal>

namespace tolvar::view {

// The settings line's start, and what follows it: a URL query of setting keys
// (mode, full-scale, lower, upper, lower.N, upper.N, units), each value
// percent-encoded.
inline constexpr char kRecordedSettingsMark[] = "#tolvar-view ";
// The longest settings line read; a longer one is no settings line at all.
inline constexpr qint64 kMaxRecordedSettingsLine = 16 * 1024 * 1024;

}  // namespace tolvar::view
