// What a screen reader says about an indicator: the picture is named after
// the group, and its description reads the control mode, the three counts and
// the selected bar with its value, the way the picture shows them.
#include <tolvar/SysUtils.h>
#include <tolvar/Tolvar03.h>

namespace tolvar {

namespace {

String Trimmed(const String& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == String::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Runs after every redraw, selection, mode change and new group name; the
// image passes a text on to the widget only when it differs from the last.
void TTolvar::UpdateAccessibleText() {
    if (!FImage || !FStatusLabel) return;
    FImage->SetAccessibleName(Trimmed(FGroupName));

    String text = FStatusLabel->Caption() + ". Норма: " + IntToStr(FNormalCount) +
                  ", предупреждение: " + IntToStr(FWarningCount) + ", авария: " + IntToStr(FAlarmCount) + ". ";
    // A selection beyond a shorter array is not shown in the picture, so it
    // is not read out either.
    if (FSelected >= 0 && FSelected < FValues.Length()) {
        text += "Выбран индикатор " + IntToStr(FSelected) + ": " + FloatToStr(FValues[FSelected]);
        if (!FUnits.empty()) text += " " + FUnits;
        text += ".";
    } else {
        text += "Индикатор не выбран.";
    }
    FImage->SetAccessibleDescription(text);
}

}  // namespace tolvar
