// What a screen reader says about an indicator: the picture is named after
// the group, and its description reads the control mode, the three counts and
// the selected bar with its value, the way the picture shows them.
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
    String text = status + ". Норма: " + IntToStr(e.FNormalCount) + ", предупреждение: " + IntToStr(e.FWarningCount) +
                  ", авария: " + IntToStr(e.FAlarmCount) + ". ";
    // A selection beyond a shorter array is not shown in the picture, so it
    // is not read out either.
    if (e.FSelected >= 0 && e.FSelected < e.FValues.Length()) {
        text += "Выбран индикатор " + IntToStr(e.FSelected) + ": " + FloatToStr(e.FValues[e.FSelected]);
        if (!e.FUnits.empty()) text += " " + e.FUnits;
        text += ".";
    } else {
        text += "Индикатор не выбран.";
    }
    return text;
}

}  // namespace tolvar
