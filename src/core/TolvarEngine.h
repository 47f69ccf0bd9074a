// The indicator's core, shared by its two faces (the port TTolvar and the Qt
// widget): the settings, the zone of a value and the three counters, the
// layout of the picture, and the drawing of bars, limit lines, legend,
// readout and scale onto an off-screen bitmap. It owns no window, label,
// menu or timer; a face hands it the bitmap to draw on and shows the result.
//
// Its routines keep the indicator's own structure: a bar goes from one
// routine to the next through the current-bar fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolvar/ArrValue.h>
#include <tolvar/Graphics.h>
#include <tolvar/Language.h>
#include <tolvar/Types.h>

namespace tolvar {

// The group's name of a new indicator, as written; each face shows it in the
// language set when the face is made.
inline constexpr const char* kDefaultGroupName =
    TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", " Наименование группы индикаторов ");

// The limits one value is held to instead of the indicator's own.
struct TBarLimits {
    long double Lower = 0;
    long double Upper = 0;
};

// What a host added to one bar: its name and readout note, the shelved
// mark, the history band and the peak tick (values signed, like the bar's).
struct TBarExtras {
    String Name;
    String Note;
    bool Shelved = false;
    std::optional<long double> BandLow, BandHigh;
    std::optional<long double> Peak;
};

class TOLVAR_EXPORT TTolvarEngine {
public:
    TTolvarEngine() = default;
    TTolvarEngine(const TTolvarEngine&) = default;
    TTolvarEngine& operator=(const TTolvarEngine&) = default;

    // One rule for non-numbers in the settings: a limit or a full scale that
    // is not a number is taken as zero.
    static long double SettingValue(long double v);

    void SetFullScale(long double V);
    void SetUpperLimit(long double V);
    void SetLowerLimit(long double V);
    // Takes the array (an empty one changes nothing) and drops any qualities
    // and per-value limits; returns false for an empty array.
    bool SetValues(const TArrValue& A);

    // Holds the upper limit to the full scale's magnitude and the lower one
    // to the upper one. An upper limit of zero instead zeroes the lower one
    // and switches control off; returns true then.
    bool CheckLimits();
    void ResetCounters();
    TValueZone Classify(long double X) const;
    // The zone of bar Index: vzNoData without a measurement, else its
    // magnitude against its own limits if it has some, else Classify.
    TValueZone ZoneOf(int Index) const;
    TColor ZoneColor(TValueZone Zone) const;
    void CountBar(TValueZone Zone);
    void CountBars(TValueZone Zone, std::uint32_t N);
    void ClassifyAndCount(int First, int Last);
    // The counts of every bar, as a redraw finds them.
    void CountAll();

    // Layout of a picture of the given size (of FBuffer's without one).
    void ComputeLayout(int Width, int Height);
    void ComputeLayout();
    std::int32_t ValueToY(long double X) const;
    void LoadCurrentBar(int Index);
    // The current bar: its band and peak tick, then the bar (or its no-data
    // cell), its number and its shelved mark.
    void DrawBar();
    // Band and peak tick of the current bar, whose bar (or no-data cell)
    // starts at row BarTop and is drawn over them.
    void DrawBand(const TBarExtras& X, std::int32_t BarTop);
    void DrawNoDataCell();
    void DrawShelvedMark();
    // The extras of bar Index, or none.
    const TBarExtras* ExtrasOf(int Index) const;
    void DrawBars();
    void FillBackground(TColor Color);
    void DrawLimitLines();
    void DrawLimitLine(long double Limit);
    // The marks of the bars held to limits of their own.
    void DrawBarLimitMarks(TColor LowerColor);
    void DrawLegend();
    void DrawLegendRow(int Top, TColor Color, std::uint32_t Count);
    void DrawNoDataLegendRow(int Top);
    void DrawSelection();
    void DrawScale();
    // The bar a left click at (X, Y) of the picture selects under the
    // current layout; nothing outside the plot's rows or the bars.
    std::optional<int> BarAt(int X, int Y) const;

    TBitmap* FBuffer = nullptr;  // the picture drawn on; the face's
    TLayoutRegion FHeader, FFooter, FScale, FPlot;
    std::int32_t FPlotBottom = 0;
    TColor FBackColor = clBlack;
    TColor FScaleColor = clWhite;
    TColor FNormalColor = clLime;
    TColor FWarningColor = clYellow;
    TColor FAlarmColor = clRed;
    TColor FNoDataColor = clGray;
    TColor FBandColor = RGB(64, 64, 80);
    TColor FPeakColor = clWhite;
    TColor FShelvedColor = clWhite;
    String FGroupName = kDefaultGroupName;
    String FUnits;
    long double FFullScale = 0;
    TArrValue FValues;
    // Empty, or one entry per value: false for a value without a measurement.
    std::vector<bool> FMeasured;
    // Empty, or one entry per value: the limits that value is held to.
    std::vector<std::optional<TBarLimits>> FBarLimits;
    // Empty, or one entry per value: true for an uncertain measurement.
    std::vector<bool> FUncertain;
    // What the host added to the first bars, or null; kept across new
    // values, and shared by the copies a picture is drawn with.
    std::shared_ptr<const std::vector<TBarExtras>> FExtras;
    std::int32_t FHighIndex = 0;
    long double FUpperLimit = 0;
    long double FLowerLimit = 0;
    TControlMode FMode = cmNotUse;
    std::int32_t FSelected = -1;
    std::int32_t FCurIndex = 0;
    long double FCurValue = 0;
    std::int32_t FCurX = 0;
    TValueZone FCurZone = 0;
    TColor FCurColor = 0;
    std::uint32_t FNormalCount = 0;
    std::uint32_t FWarningCount = 0;
    std::uint32_t FAlarmCount = 0;
    std::uint32_t FNoDataCount = 0;
    bool FShowGrid = false;
};

// The group name without its blanks, and what a screen reader says of the
// indicator under the given status line.
TOLVAR_EXPORT String TrimmedGroupName(const TTolvarEngine& e);
TOLVAR_EXPORT String DescribeIndicator(const TTolvarEngine& e, const String& status);

}  // namespace tolvar
