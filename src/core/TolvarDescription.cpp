// What a screen reader says about an indicator: the picture is named after
// the group, and its description reads the control mode, the three counts and
// the selected bar with its value, the way the picture shows them.
#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>

#include "TolvarEngine.h"

namespace tolvar {

String TrimmedGroupName(const TTolvarEngine& e) {
    const String& s = e.Settings().GroupName;
    const auto first = s.find_first_not_of(' ');
    if (first == String::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

String DescribeIndicator(const TTolvarEngine& e, const String& status) {
    auto said = [](const char* text) { return translate(kTextContext, text); };
    const TTolvarCounts& n = e.Counts();
    String text = status + said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ". Норма: ")) + IntToStr(n.Normal) +
                  said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ", предупреждение: ")) + IntToStr(n.Warning) +
                  said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ", авария: ")) + IntToStr(n.Alarm) + ". ";
    // A selection beyond a shorter array is not shown in the picture, so it
    // is not read out either.
    const int selected = e.Selected();
    const String& units = e.Settings().Units;
    if (selected >= 0 && selected < e.Values().Length()) {
        text += said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Выбран индикатор ")) + IntToStr(selected) + ": " + FloatToStr(e.Values()[selected]);
        if (!units.empty()) text += " " + units;
        text += ".";
    } else {
        text += said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Индикатор не выбран."));
    }
    return text;
}

}  // namespace tolvar
