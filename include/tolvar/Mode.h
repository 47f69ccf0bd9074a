// The control mode of an indicator, shared by the widget, the headless core
// and the port: one enum, one parser and one printer of its names.
#pragma once

#include <QtCore/qobjectdefs.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <tolvar/Export.h>

namespace tolvar {

Q_NAMESPACE_EXPORT(TOLVAR_EXPORT)

// In the order of the indicator's context menu; a new indicator is Off.
//  - Off: every bar with a value above zero is normal.
//  - Threshold: below the lower limit normal, up to the upper one a warning,
//    from it on an alarm.
//  - Tolerance: between the limits normal, outside them an alarm.
enum class Mode : std::uint8_t { Off = 0, Threshold = 1, Tolerance = 2 };
Q_ENUM_NS(Mode)

// How the picture looks (TolvarCore::setTheme):
//  - Classic: the indicator's own colours, every picture as it always was.
//  - Isa101: the high-performance look, where colour means abnormal: a
//    mid-grey plot, dark-grey normal bars, the normal range as a light band
//    behind each bar, limit lines neutral until a value crosses them, legend
//    squares neutral while their count is 0, and a priority shape with its
//    number above each abnormal bar (an amber triangle "2" for a warning, a
//    red square "1" for an alarm), blinking while unacknowledged.
enum class Theme : std::uint8_t { Classic = 0, Isa101 = 1 };
Q_ENUM_NS(Theme)

// "classic" or "isa101"; nothing for any other text.
TOLVAR_EXPORT std::optional<Theme> ParseTheme(std::string_view name);

// "off", "threshold" or "tolerance"; nothing for any other text.
TOLVAR_EXPORT std::optional<Mode> ParseMode(std::string_view name);
// The name ParseMode reads back.
TOLVAR_EXPORT const char* ModeName(Mode mode);

}  // namespace tolvar
