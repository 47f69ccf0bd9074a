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

#include <cstdint>
#include <memory>
#include <vector>

#include <tolvar/Controls.h>
#include <tolvar/Graphics.h>
#include <tolvar/Menus.h>
#include <tolvar/Threads.h>
#include <tolvar/Timers.h>
#include <tolvar/Types.h>

namespace tolvar {

// A shared array of extended values, one per bar. Copies share the storage;
// SetLength gives this variable storage of its own first when it is shared.
class TOLVAR_EXPORT TArrValue {
public:
    TArrValue() = default;
    TArrValue(std::initializer_list<long double> values)
        : FData(std::make_shared<std::vector<long double>>(values)) {}

    int Length() const { return FData ? int(FData->size()) : 0; }
    void SetLength(int n);
    long double& operator[](int i) { return (*FData)[std::size_t(i)]; }
    long double operator[](int i) const { return (*FData)[std::size_t(i)]; }
    const long double* Data() const { return FData ? FData->data() : nullptr; }
    // How many variables share this storage (0 for an empty array).
    long UseCount() const { return FData.use_count(); }

private:
    std::shared_ptr<std::vector<long double>> FData;
};

enum TControlMode : std::uint8_t { cmNotUse = 0, cmDam = 1, cmLimit = 2 };

// Where a magnitude lies against the limits. Classify yields only these four;
// ZoneColor and CountBar accept any integer.
using TValueZone = std::int32_t;
constexpr TValueZone vzZero = 0, vzBelowLower = 1, vzBetween = 2, vzAboveUpper = 3;

struct TLayoutRegion {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
};

// The alarm beeper (private to the indicator).
class TAsynchBeep;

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
    TTolvar() = default;
    ~TTolvar() override = default;

    // State and rules
    void CheckLimits();
    void ShowGroupName();
    void ResetCounters();
    TValueZone Classify(long double X) const;
    TColor ZoneColor(TValueZone Zone) const;
    void CountBar(TValueZone Zone);
    void CountBars(TValueZone Zone, std::uint32_t N);
    void ClassifyAndCount(int First, int Last);

    // Picture
    void ComputeLayout();
    std::int32_t ValueToY(long double X) const;
    void LoadCurrentBar(int Index);
    void DrawBar();
    void DrawBars();
    void FillBackground(TColor Color);
    void ShowBuffer();

    // Overlays
    void DrawLimitLines();
    void DrawLimitLine(long double Limit);
    void DrawLegend();
    void DrawLegendRow(int Position, TColor Color, std::uint32_t Count);
    void DrawSelection();
    void DrawScale();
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
    TLayoutRegion FHeader, FFooter, FScale, FPlot;
    std::int32_t FPlotBottom = 0;
    TColor FBackColor = 0;
    TColor FScaleColor = 0;
    // FNormalColor is public, written by the host.
    TColor FWarningColor = 0;
    TColor FAlarmColor = 0;
    String FGroupName;
    // FUnits is public, written by the host.
    long double FFullScale = 0;
    TArrValue FValues;
    std::int32_t FHighIndex = 0;
    long double FUpperLimit = 0;
    long double FLowerLimit = 0;
    TControlMode FMode = cmNotUse;
    std::int32_t FSelected = 0;
    std::int32_t FCurIndex = 0;
    long double FCurValue = 0;
    std::int32_t FCurX = 0;
    TValueZone FCurZone = 0;
    TColor FCurColor = 0;
    std::uint32_t FNormalCount = 0;
    std::uint32_t FWarningCount = 0;
    std::uint32_t FAlarmCount = 0;
    bool FShowGrid = false;

    // Observers for the Qt widget that carries the indicator, set through
    // TTolvarHooks; empty for every other host.
    TNotifyEvent FOnDrawn;        // after a Redraw that drew, and after Clear
    TNotifyEvent FOnModePicked;   // after a pick from the mode menu took effect
    TNotifyEvent FOnBarSelected;  // after a left click selected a bar
};

}  // namespace tolvar
