// The port's side of the redraw cycle: the host's setters into the core, the
// redraw and clear with their labels, menu and tone, the copy of the finished
// picture onto the image, and click-to-select.
#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"

namespace tolvar {

void SelectModeItem(TPopupMenu* AMenu, TMenuItem* AItem);

// The stored name keeps the two leading blanks, so the core hands it back with them; before the
// caption label exists the call has no effect.
void TTolvar::SetGroupName(const String& S) {
    if (!FCaptionLabel) return;
    FEngine->FGroupName = "  " + S;
    FCaptionLabel->SetCaption(FEngine->FGroupName);
    ShowGroupName();
    UpdateAccessibleText();
}

void TTolvar::SetFullScale(long double V) { FEngine->SetFullScale(V); }

void TTolvar::SetUpperLimit(long double V) { FEngine->SetUpperLimit(V); }

void TTolvar::SetLowerLimit(long double V) { FEngine->SetLowerLimit(V); }

void TTolvar::SetValues(const TArrValue& A) { FEngine->SetValues(A); }

// The host sets these two fields on the indicator while the core reads its own copies, so this
// runs before the core draws or describes.
void TTolvar::SyncHostFields() {
    FEngine->FUnits = FUnits;
    FEngine->FNormalColor = FNormalColor;
}

// A true result means control was switched off; item 0 is the off mode in kModeChoices, so the
// menu mark and status line follow.
void TTolvar::CheckLimits() {
    if (!FEngine->CheckLimits()) return;
    SelectModeItem(FMenu, FMenu->Items(0));
    FStatusLabel->SetCaption(StatusText(Mode::Off));
}

void TTolvar::ShowGroupName() {
    if (FCaptionLabel) FCaptionLabel->SetCaption(FEngine->FGroupName);
}

void TTolvar::FillBackground(TColor Color) {
    FEngine->FillBackground(Color);
    ShowBuffer();
}

// One rectangle serves as source and target, so the picture is copied unscaled; ApplySize keeps
// buffer and image equal in size.
void TTolvar::ShowBuffer() {
    if (!FImage || !FBuffer) return;
    const TRect r = Rect(0, 0, FImage->Width(), FImage->Height());
    FImage->Canvas()->CopyRect(r, *FBuffer->Canvas(), r);
}

// With no values the last picture stays. Limits are checked before the bars are drawn, and the
// counters are zeroed first because the tone test at the end reads them.
void TTolvar::Redraw() {
    TTolvarEngine& e = *FEngine;
    if (e.FValues.Length() == 0) return;
    SyncHostFields();
    ShowGroupName();
    FillBackground(e.FBackColor);
    e.ResetCounters();
    CheckLimits();
    e.DrawBars();
    e.DrawScale();
    ShowBuffer();
    UpdateAccessibleText();
    if ((e.FWarningCount != 0 || e.FAlarmCount != 0) && FBeeper) FBeeper->Resume();
}

void TTolvar::Clear() {
    SyncHostFields();
    ShowGroupName();
    FEngine->ResetCounters();
    FillBackground(FEngine->FBackColor);
    UpdateAccessibleText();
}

// A click that hits no bar keeps the old selection. The observer runs last, when picture and texts
// already show the new one.
void TTolvar::ImageMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    if (Button != mbLeft) return;
    const auto bar = FEngine->BarAt(X, Y);
    if (!bar) return;
    SyncHostFields();
    FEngine->FSelected = *bar;
    FEngine->DrawSelection();
    ShowBuffer();
    UpdateAccessibleText();
    if (FOnBarSelected) FOnBarSelected(this);
}

}  // namespace tolvar
