/*
 * Looks modes up in kModeChoices by value or by key, so what ModeName writes ParseMode reads back,
 * and parses theme names.
 */
#include "TolvarModes.h"

#include <algorithm>
#include <iterator>

namespace tolvar {

const TModeChoice& ChoiceOf(Mode mode) {
    for (const TModeChoice& choice : kModeChoices)
        if (choice.Mode == mode) return choice;
    return kModeChoices[0];
}

// Matching is exact: "threshold" gives Mode::Threshold, "Threshold" gives nullopt rather than
// control off.
std::optional<Mode> ParseMode(std::string_view name) {
    const auto choice = std::find_if(std::begin(kModeChoices), std::end(kModeChoices),
                                     [name](const TModeChoice& c) { return name == c.Key; });
    if (choice == std::end(kModeChoices)) return std::nullopt;
    return choice->Mode;
}

const char* ModeName(Mode mode) { return ChoiceOf(mode).Key; }

}  // namespace tolvar

namespace tolvar {

// Also case-sensitive; an unknown name is left to the caller, with no default theme.
std::optional<Theme> ParseTheme(std::string_view name) {
    if (name == "classic") return Theme::Classic;
    if (name == "isa101") return Theme::Isa101;
    return std::nullopt;
}

}  // namespace tolvar
