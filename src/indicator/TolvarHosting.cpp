// Where an indicator lives and how long: its own stay-on-top window or a
// host's panel, the parts it creates, the control-mode menu, following the
// host's size, and Release.
#include <algorithm>

#include <tolvar/Sound.h>
#include <tolvar/Tolvar03.h>

#include "AsynchBeep.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"

namespace tolvar {

namespace {

constexpr int kMinClientWidth = 380;
constexpr int kMinClientHeight = 300;
constexpr unsigned kResizeDelayMs = 400;

}  // namespace

TTolvar::TTolvar() : FEngine(std::make_unique<TTolvarEngine>()) {}
TTolvar::~TTolvar() = default;

TTolvar* TTolvar::Create(int AClientWidth, int AClientHeight) {
    auto* t = new TTolvar;
    t->FForm = new TForm;
    TForm* form = t->FForm;
    form->SetBorderIcons(biSystemMenu | biMinimize | biMaximize);
    form->OnClose = [t](TObject* sender, TCloseAction& action) { t->WindowClose(sender, action); };
    form->OnShow = [](TObject*) {};
    form->OnHide = [](TObject*) {};
    form->OnDeactivate = [](TObject*) {};
    form->OnActivate = [t](TObject* sender) { t->WindowActivate(sender); };
    form->SetCaption(translate(kTextContext, TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", " Tolvar - Панель версии 3.0. ")));
    form->Position = poDesktopCenter;
    form->SetFormStyle(fsStayOnTop);
    form->AutoSize = false;
    form->SetClientWidth(std::max(AClientWidth, kMinClientWidth));
    form->SetClientHeight(std::max(AClientHeight, kMinClientHeight));
    form->SetMinWidth(kMinClientWidth);
    form->SetMinHeight(kMinClientHeight);

    t->FPanel = new TPanel;
    t->FPanel->SetParent(form);
    t->FPanel->SetBounds(0, 0, form->ClientWidth(), form->ClientHeight());
    t->FPanel->SetAlign(alClient);
    t->FOwnsPanel = true;
    t->BuildParts();
    form->Show();
    return t;
}

TTolvar* TTolvar::CreateOnPanel(TPanel* APanel) {
    auto* t = new TTolvar;
    t->FOwnsPanel = false;
    t->FPanel = APanel;
    APanel->SetMinHeight(kMinClientHeight);
    APanel->SetMinWidth(kMinClientWidth);
    APanel->SetAnchors(akLeft | akTop | akRight | akBottom);
    t->BuildParts();
    return t;
}

void TTolvar::BuildParts() {
    const int W = FPanel->Width(), H = FPanel->Height();

    FImage = new TImage;
    FImage->SetParent(FPanel);
    FImage->SetBounds(2, 20, W - 4, H - 40);
    FImage->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        ImageMouseDown(s, b, sh, x, y);
    };

    BuildMenu();

    FBuffer = new TBitmap;
    FBuffer->PixelFormat = pf24bit;
    FBuffer->SetHeight(FImage->Height());
    FBuffer->SetWidth(FImage->Width());
    FBuffer->Canvas()->Font.Name = "Tahoma";
    FBuffer->Canvas()->Font.Size = 8;

    FStatusLabel = new TLabel;
    FStatusLabel->SetParent(FPanel);
    FStatusLabel->SetBounds(2, H - 18, W - 4, 16);
    FStatusLabel->SetAutoSize(true);
    FStatusLabel->SetFontColor(clBlack);

    FCaptionLabel = new TLabel;
    FCaptionLabel->SetParent(FPanel);
    FCaptionLabel->SetBounds(2, 3, W - 4, 16);
    FCaptionLabel->SetAutoSize(true);
    FCaptionLabel->SetFontColor(clBlack);

    FResizeTimer = new TTimer;
    FResizeTimer->SetEnabled(false);
    FResizeTimer->SetOnTimer([this](TObject* s) { ResizeTimerFire(s); });

    FPanel->OnResize = [this](TObject* s) { PanelResize(s); };

    TTolvarEngine& e = *FEngine;
    e.SetLimitsInForce(0, 0);
    e.SetMode(cmNotUse);
    FStatusLabel->SetCaption(StatusText(Mode::Off));
    FNormalColor = clLime;
    TTolvarColors colors = e.Colors();
    colors.Back = clBlack;
    colors.Scale = clWhite;
    colors.Normal = FNormalColor;
    colors.Warning = clYellow;
    colors.Alarm = clRed;
    e.SetColors(colors);
    e.Select(-1);
    e.SetGroupName(translate(kTextContext, kDefaultGroupName));

    FBeeper = new TAsynchBeep(true);
    FBeeper->FreeOnTerminate = true;
    FBeeper->FFrequency = 440;
    FBeeper->FDuration = 100;
    FBeeper->FPause = 50;

    e.SetShowGrid(false);
    FillBackground(e.Colors().Back);
    UpdateAccessibleText();
}

void TTolvar::BuildMenu() {
    auto click = [this](TObject* s) { MenuItemClick(s); };
    std::vector<TMenuItem*> items;
    for (const TModeChoice& choice : kModeChoices) {
        const bool first = items.empty();
        TMenuItem* item = NewItem(translate(kTextContext, choice.Caption), 0, first, true, click, 0, choice.Name);
        item->Tag = choice.Tag;
        if (first) item->SetRadioItem(true);
        items.push_back(item);
    }
    FMenu = NewPopupMenu("Menu", paLeft, true, items);
    FImage->PopupMenu = FMenu;
}

TMenuItem* TTolvar::ModeItem(TControlMode AMode) const {
    const auto choice = std::find_if(std::begin(kModeChoices), std::end(kModeChoices),
                                     [AMode](const TModeChoice& m) { return m.Mode == AMode; });
    if (choice == std::end(kModeChoices) || !FMenu) return nullptr;
    for (int i = 0; i < FMenu->Count(); ++i)
        if (FMenu->Items(i)->Tag == choice->Tag) return FMenu->Items(i);
    return nullptr;
}

void SelectModeItem(TPopupMenu* AMenu, TMenuItem* AItem) {
    for (int i = 0; i < AMenu->Count(); ++i) {
        AMenu->Items(i)->SetRadioItem(false);
        AMenu->Items(i)->SetChecked(false);
    }
    AItem->SetRadioItem(true);
    AItem->SetChecked(true);
}

void TTolvar::MenuItemClick(TObject* Sender) {
    auto* item = static_cast<TMenuItem*>(Sender);
    const auto choice = std::find_if(std::begin(kModeChoices), std::end(kModeChoices),
                                     [item](const TModeChoice& m) { return m.Tag == item->Tag; });
    if (choice == std::end(kModeChoices)) return;
    SelectModeItem(FMenu, item);
    item->SetChecked(true);
    FEngine->SetMode(choice->Mode);
    // The picked text goes up before the redraw, so that a redraw which
    // switches control off (upper limit zero) leaves the off text showing.
    FStatusLabel->SetCaption(StatusText(choice->Mode));
    Redraw();
    UpdateAccessibleText();  // also when there are no values to redraw
}

void TTolvar::WindowClose(TObject*, TCloseAction& Action) { Action = caMinimize; }

void TTolvar::WindowActivate(TObject*) { FForm->SetFormStyle(fsStayOnTop); }

void TTolvar::PanelResize(TObject*) {
    if (FImage->Visible()) {
        FCaptionLabel->Hide();
        FStatusLabel->Hide();
        FImage->Hide();
        FResizeTimer->SetEnabled(true);
    }
    FResizeTimer->SetInterval(kResizeDelayMs);
}

void TTolvar::ResizeTimerFire(TObject*) {
    FResizeTimer->SetEnabled(false);
    ApplySize();
}

void TTolvar::ApplySize() {
    const int W = FPanel->Width(), H = FPanel->Height();
    TBitmap* picture = FImage->Picture();
    const int oldW = picture->Width(), oldH = picture->Height();
    // Without the memory for a picture of the new size, the picture and the
    // buffer keep their last size and the program goes on. A picture that
    // has grown already is freed before it takes its old size again, so
    // that the memory for that is there.
    if (picture->SetSize(W - 4, H - 40) && !FBuffer->SetSize(picture->Width(), picture->Height())) {
        picture->SetSize(0, 0);
        picture->SetSize(oldW, oldH);
        FBuffer->SetSize(picture->Width(), picture->Height());
    }
    FImage->SetWidth(picture->Width());
    FImage->SetHeight(picture->Height());
    FStatusLabel->SetBounds(2, H - 18, W - 4, 16);
    Redraw();
    FImage->Show();
    FStatusLabel->Show();
    FCaptionLabel->Show();
}

void TTolvar::Release() {
    delete FResizeTimer;
    FResizeTimer = nullptr;
    if (FImage) FImage->PopupMenu = nullptr;
    delete FMenu;
    FMenu = nullptr;
    delete FStatusLabel;
    FStatusLabel = nullptr;
    delete FCaptionLabel;
    FCaptionLabel = nullptr;
    delete FBuffer;
    FBuffer = nullptr;
    delete FImage;
    FImage = nullptr;
    if (FPanel) {
        if (FOwnsPanel)
            delete FPanel;
        else
            FPanel->OnResize = nullptr;  // the host's panel must not call back into a freed indicator
        FPanel = nullptr;
    }
    delete FForm;
    FForm = nullptr;
    if (FBeeper) {
        // Stop request, then a wake-up: a parked beeper ends at once, one in
        // its tone cycle ends when the cycle is over, and one never started
        // is freed without a thread. Nothing waits for it.
        FBeeper->TerminateAndResume();
        FBeeper = nullptr;
    }
    Sleep(20);
    delete this;
}

}  // namespace tolvar
