// Numbers as the view reads them from command lines, panel files, locators
// and recordings: always with '.', whatever the locale.
#pragma once

#include <QString>

#include <optional>

namespace tolvar::view {

// A finite number, with an optional leading '+' and blanks around it;
// nothing for anything else (a ',' decimal, "inf", "nan", trailing text).
std::optional<double> parseNumber(const QString& text);

}  // namespace tolvar::view
