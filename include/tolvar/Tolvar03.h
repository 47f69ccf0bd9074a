// The bar indicator: one group of measured values shown as vertical bars,
// checked against a lower and an upper limit under a control mode chosen from
// the indicator's context menu, coloured and counted (normal, warning, alarm),
// with a scale, limit lines, a legend, a readout of the clicked bar, and a
// short tone on a background thread whenever a redraw finds a warning or an
// alarm.
//
// Host interface: Create / CreateOnPanel, the setters, FUnits and
// FNormalColor, Redraw and Clear, and Release. Everything runs on the GUI
// thread except the beeper.
#pragma once

#include <memory>

#include <tolvar/ArrValue.h>
#include <tolvar/Controls.h>
#include <tolvar/Graphics.h>
#include <tolvar/Menus.h>
#include <tolvar/Threads.h>
#include <tolvar/Timers.h>
#include <tolvar/Types.h>

namespace tolvar {

// The alarm beeper and the core the picture is drawn by (private to the
// indicator).
class TAsynchBeep;
class TTolvarEngine;

class TOLVAR_EXPORT TTolvar : public TObject {
public:
    // An indicator in a stay-on-top window of its own with the given client
    // size (at least 380 x 300); the window is shown.
    static TTolvar* Create(int AClientWidth, int AClientHeight);
    // An indicator on the host's panel, which must outlive it.
    static TTolvar* CreateOnPanel(TPanel* APanel);
    // Frees the indicator and everything it created; the host's panel stays.
    void Release();

    void SetGroupName(const String& S);
    void SetFullScale(long double V);
    void SetUpperLimit(long double V);
    void SetLowerLimit(long double V);
    void SetValues(const TArrValue& A);

    void Redraw();
    void Clear();

    String FUnits;
    TColor FNormalColor = 0;

private:
    friend class TTolvarProbe;
    friend class TTolvarHooks;
    TTolvar();
    ~TTolvar() override;

    // The redraw cycle and the picture's way onto the image
    void CheckLimits();
    void ShowGroupName();
    void FillBackground(TColor Color);
    void ShowBuffer();
    // The host's public fields into the core before it draws or reads them.
    void SyncHostFields();
    void ImageMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    // Hosting
    void BuildParts();
    void BuildMenu();
    void MenuItemClick(TObject* Sender);
    void WindowClose(TObject* Sender, TCloseAction& Action);
    void WindowActivate(TObject* Sender);
    void PanelResize(TObject* Sender);
    void ResizeTimerFire(TObject* Sender);
    void ApplySize();

    // Accessibility: the image's name and description for screen readers
    void UpdateAccessibleText();

    // The item of the mode menu that picks the mode; null for no such mode.
    TMenuItem* ModeItem(TControlMode AMode) const;

    TForm* FForm = nullptr;
    TPanel* FPanel = nullptr;
    bool FOwnsPanel = false;
    TImage* FImage = nullptr;
    TBitmap* FBuffer = nullptr;
    TPopupMenu* FMenu = nullptr;
    TLabel* FCaptionLabel = nullptr;
    TLabel* FStatusLabel = nullptr;
    TTimer* FResizeTimer = nullptr;
    TAsynchBeep* FBeeper = nullptr;
    // Settings, values, layout, the current bar and the counts.
    std::unique_ptr<TTolvarEngine> FEngine;

    // Observer for the render tool, set through TTolvarHooks; empty for
    // every other host.
    TNotifyEvent FOnBarSelected;  // after a left click selected a bar
};

}  // namespace tolvar
