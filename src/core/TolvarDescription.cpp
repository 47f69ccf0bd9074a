// What a screen reader says about an indicator: the picture is named after
// the group, and its description reads the control mode, the three counts and
// the selected bar with its value, the way the picture shows them.
#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>

#include "TolvarEngine.h"

namespace tolvar {

String TrimmedGroupName(const TTolvarEngine& e) {
    const String& s = e.FGroupName;
    const auto first = s.find_first_not_of(' ');
    if (first == String::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

String DescribeIndicator(const TTolvarEngine& e, const String& status) {
    auto said = [](const char* text) { return translate(kTextContext, text); };
    String text = status + said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ". Норма: ")) + IntToStr(e.FNormalCount) +
                  said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ", предупреждение: ")) + IntToStr(e.FWarningCount) +
                  said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", ", авария: ")) + IntToStr(e.FAlarmCount) + ". ";
    // A selection beyond a shorter array is not shown in the picture, so it
    // is not read out either.
    if (e.FSelected >= 0 && e.FSelected < e.FValues.Length()) {
        text += said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Выбран индикатор ")) + IntToStr(e.FSelected) + ": " + FloatToStr(e.FValues[e.FSelected]);
        if (!e.FUnits.empty()) text += " " + e.FUnits;
        text += ".";
    } else {
        text += said(TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Индикатор не выбран."));
    }
    return text;
}

}  // namespace tolvar
