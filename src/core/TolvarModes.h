// The control modes as the indicator offers them: each mode's menu item
// (tag, caption, name), the status line it puts up, and the name it has on
// command lines and in files. The one place these texts are written.
#pragma once

#include <tolvar/Mode.h>

namespace tolvar {

struct TModeChoice {
    int Tag;
    tolvar::Mode Mode;
    const char* Caption;  // of the menu item
    const char* Name;     // of the menu item
    const char* Status;   // the status line under the picture
    const char* Key;      // ModeName / ParseMode
};

// In menu order; the first one (control off) is the mode of a new indicator.
inline constexpr TModeChoice kModeChoices[] = {
    {1, Mode::Off, "Отключить контроль", "M_NotUse", "Контроль значений на индикаторах ОТКЛЮЧЕН", "off"},
    {2, Mode::Threshold, "Пороговый контроль", "M_Dam", "ПОРОГОВЫЙ контроль значений на индикаторах", "threshold"},
    {3, Mode::Tolerance, "Допусковый контроль", "M_Limit", "ДОПУСКОВЫЙ контроль значений на индикаторах",
     "tolerance"},
};

// The choice of a mode; the first one for a value outside the enum.
TOLVAR_EXPORT const TModeChoice& ChoiceOf(Mode mode);

}  // namespace tolvar
