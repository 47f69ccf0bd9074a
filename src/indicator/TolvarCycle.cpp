// The port's side of the redraw cycle: the host's setters into the core, the
// redraw and clear with their labels, menu and tone, the copy of the finished
// picture onto the image, and click-to-select.
#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"
#include "TolvarPainter.h"

namespace tolvar {

void SelectModeItem(TPopupMenu* AMenu, TMenuItem* AItem);

void TTolvar::SetGroupName(const String& S) {
    if (!FCaptionLabel) return;
    FEngine->SetGroupName("  " + S);
    FCaptionLabel->SetCaption(FEngine->Settings().GroupName);
    ShowGroupName();
    UpdateAccessibleText();
}

void TTolvar::SetFullScale(long double V) { FEngine->SetFullScale(V); }

void TTolvar::SetUpperLimit(long double V) { FEngine->SetUpperLimit(V); }

void TTolvar::SetLowerLimit(long double V) { FEngine->SetLowerLimit(V); }

void TTolvar::SetValues(const TArrValue& A) { FEngine->SetValues(A); }

void TTolvar::SyncHostFields() {
    FEngine->SetUnits(FUnits);
    FEngine->SetNormalColor(FNormalColor);
}

// A true result means control was switched off; item 0 is the off mode in kModeChoices, so the
// menu mark and status line follow.
void TTolvar::CheckLimits() {
    if (!FEngine->CheckLimits()) return;
    SelectModeItem(FMenu, FMenu->Items(0));
    FStatusLabel->SetCaption(StatusText(Mode::Off));
}

void TTolvar::ShowGroupName() {
    if (FCaptionLabel) FCaptionLabel->SetCaption(FEngine->Settings().GroupName);
}

void TTolvar::FillBackground(TColor Color) {
    TTolvarPainter(*FEngine, *FBuffer, FEngine->Selected()).FillBackground(Color);
    ShowBuffer();
}

// One rectangle serves as source and target, so the picture is copied unscaled; ApplySize keeps
// buffer and image equal in size.
void TTolvar::ShowBuffer() {
    if (!FImage || !FBuffer) return;
    const TRect r = Rect(0, 0, FImage->Width(), FImage->Height());
    FImage->Canvas()->CopyRect(r, *FBuffer->Canvas(), r);
}

// The picture's layout and counts are those of this redraw: kept by the
// engine for the clicks and reads that follow.
void TTolvar::Redraw() {
    TTolvarEngine& e = *FEngine;
    if (e.Values().Length() == 0) return;
    SyncHostFields();
    ShowGroupName();
    FillBackground(e.Colors().Back);
    e.ResetCounters();
    CheckLimits();
    TTolvarPainter picture(e, *FBuffer, e.Selected(), e.Layout());
    picture.DrawBars();
    picture.DrawScale();
    e.SetLayout(picture.Layout());
    e.SetCounts(picture.Counts());
    ShowBuffer();
    UpdateAccessibleText();
    if ((e.Counts().Warning != 0 || e.Counts().Alarm != 0) && FBeeper) FBeeper->Resume();
}

void TTolvar::Clear() {
    SyncHostFields();
    ShowGroupName();
    FEngine->ResetCounters();
    FillBackground(FEngine->Colors().Back);
    UpdateAccessibleText();
}

void TTolvar::ImageMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    if (Button != mbLeft) return;
    const auto bar = FEngine->BarAt(X, Y);
    if (!bar) return;
    SyncHostFields();
    FEngine->Select(*bar);
    TTolvarPainter(*FEngine, *FBuffer, *bar, FEngine->Layout()).DrawSelection();
    ShowBuffer();
    UpdateAccessibleText();
    if (FOnBarSelected) FOnBarSelected(this);
}

}  // namespace tolvar
