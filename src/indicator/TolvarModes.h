// The control modes as the context menu offers them: each mode's menu item
// (tag, caption, name) and the status line it puts up. The one place these
// texts are written.
#pragma once

#include <tolvar/Menus.h>
#include <tolvar/Tolvar03.h>

namespace tolvar {

struct TModeChoice {
    int Tag;
    TControlMode Mode;
    const char* Caption;  // of the menu item
    const char* Name;     // of the menu item
    const char* Status;   // the status line under the picture
};

// In menu order; the first one (control off) is the mode of a new indicator.
inline constexpr TModeChoice kModeChoices[] = {
    {1, cmNotUse, "Отключить контроль", "M_NotUse", "Контроль значений на индикаторах ОТКЛЮЧЕН"},
    {2, cmDam, "Пороговый контроль", "M_Dam", "ПОРОГОВЫЙ контроль значений на индикаторах"},
    {3, cmLimit, "Допусковый контроль", "M_Limit", "ДОПУСКОВЫЙ контроль значений на индикаторах"},
};

// Unchecks every item of the menu and clears their radio marks, then makes
// the given item the one checked radio item.
void SelectModeItem(TPopupMenu* AMenu, TMenuItem* AItem);

}  // namespace tolvar
