// The control modes as the indicator offers them: each mode's menu item
// (tag, caption, name), the status line it puts up, and the name it has on
// command lines and in files. The one place these texts are written.
#pragma once

#include <tolvar/Language.h>
#include <tolvar/Mode.h>
#include <tolvar/Types.h>

namespace tolvar {

struct TModeChoice {
    int Tag;
    tolvar::Mode Mode;
    const char* Caption;  // of the menu item, as written (translate with kTextContext)
    const char* Name;     // of the menu item
    const char* Status;   // the status line under the picture, as written
    const char* Key;      // ModeName / ParseMode
};

// In menu order; the first one (control off) is the mode of a new indicator.
inline constexpr TModeChoice kModeChoices[] = {
    {1, Mode::Off, TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Отключить контроль"), "M_NotUse",
     TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Контроль значений на индикаторах ОТКЛЮЧЕН"), "off"},
    {2, Mode::Threshold, TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Пороговый контроль"), "M_Dam",
     TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "ПОРОГОВЫЙ контроль значений на индикаторах"), "threshold"},
    {3, Mode::Tolerance, TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Допусковый контроль"), "M_Limit",
     TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "ДОПУСКОВЫЙ контроль значений на индикаторах"), "tolerance"},
};

// The choice of a mode; the first one for a value outside the enum.
TOLVAR_EXPORT const TModeChoice& ChoiceOf(Mode mode);

// The status line of a mode in the language set.
inline String StatusText(Mode mode) { return translate(kTextContext, ChoiceOf(mode).Status); }

}  // namespace tolvar
