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

// "off", "threshold" or "tolerance"; nothing for any other text.
TOLVAR_EXPORT std::optional<Mode> ParseMode(std::string_view name);
// The name ParseMode reads back.
TOLVAR_EXPORT const char* ModeName(Mode mode);

}  // namespace tolvar
