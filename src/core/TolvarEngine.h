// The indicator's core, shared by its two faces (the port TTolvar and the Qt
// widget): the settings, the values with what a host said of each, the zone
// of a value, the colour of a zone and the counts. It owns no window, label,
// menu, timer or bitmap; TTolvarPainter (TolvarPainter.h) draws its state
// onto a bitmap a face hands over, and the face shows the result.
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

// A value's quality, as <tolvar/TolvarCore.h> defines it; declared here so
// that the engine needs nothing of Qt.
enum class Quality : std::uint8_t;

// The group's name of a new indicator, as written; each face shows it in the
// language set when the face is made.
inline constexpr const char* kDefaultGroupName =
    TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", " Наименование группы индикаторов ");

// The limits one value is held to instead of the indicator's own.
struct TBarLimits {
    long double Lower = 0;
    long double Upper = 0;
};

// Four alarm limits and a set-point (as tolvar::AlarmLimits), each optional.
struct TAlarmLimits {
    std::optional<long double> LoLo, Lo, Hi, HiHi, SetPoint;
    bool AnyLimit() const { return LoLo || Lo || Hi || HiHi; }
};
struct AlarmLimits;
// The host's alarm limits, a non-number taken as none.
TAlarmLimits ToAlarmLimits(const AlarmLimits& Limits);

// The zones the four alarm limits give a value that the lower and upper
// limits judge less severely: counted and coloured as a warning and as an
// alarm. Never given under control off.
constexpr TValueZone vzBandWarning = 5, vzBandAlarm = 6;

// What a host added to one bar: its name and readout note, the shelved
// mark, the history band and the peak tick (values signed, like the bar's).
struct TBarExtras {
    String Name;
    String Note;
    bool Shelved = false;
    std::optional<long double> BandLow, BandHigh;
    std::optional<long double> Peak;
};

// What a face sets, as the rules use it: the texts, the full scale, the
// limits in force (magnitudes) and the mode they are judged under.
struct TTolvarSettings {
    String GroupName = kDefaultGroupName;  // as shown, leading blanks included
    String Units;
    long double FullScale = 0;
    long double UpperLimit = 0;
    long double LowerLimit = 0;
    TControlMode Mode = cmNotUse;
    bool ShowGrid = false;
    bool CountZero = false;  // a zero judged like any other value (ZeroRule::Judged)
    bool SignedLimits = false;  // values compared with their signs (LimitRule::Signed)
    TAlarmLimits Alarms;        // the indicator's four alarm limits and set-point
    bool Isa101 = false;        // the high-performance look (Theme::Isa101)
    bool StateMarks = false;    // priority shapes above abnormal bars in the classic look too
    bool BlinkOff = false;      // the blink's dark half: no shape above an unacknowledged bar
};

// The colour of each part of the picture.
struct TTolvarColors {
    TColor Back = clBlack;           // background; a zero bar but under tolerance control; inside a no-data cell
    TColor Scale = clWhite;          // the scale's line and ticks
    TColor Normal = clLime;
    TColor Warning = clYellow;       // also the lower limit line under threshold control
    TColor Alarm = clRed;            // also the upper limit line, and the lower one under tolerance control
    TColor NoData = clGray;          // outline and hatching of a bar without a measurement
    TColor Band = RGB(64, 64, 80);   // a bar's history band
    TColor Peak = clWhite;           // a bar's peak tick
    TColor Shelved = clWhite;        // the shelved mark under a bar
    TColor SetPoint = RGB(0, 255, 255);  // a set-point's mark across a bar
    // The high-performance look's own: the normal range behind each bar, and
    // the colour of a limit line no value crosses and of a legend square
    // whose count is 0.
    TColor RangeBand = RGB(150, 150, 150);
    TColor Neutral = RGB(176, 176, 176);

    // The palettes of the two looks.
    static TTolvarColors Classic() { return {}; }
    static TTolvarColors Isa101() {
        TTolvarColors c;
        c.Back = RGB(112, 112, 112);
        c.Normal = RGB(48, 48, 48);
        c.Warning = RGB(255, 220, 0);
        c.Alarm = RGB(230, 0, 0);
        c.NoData = RGB(224, 224, 224);
        c.Band = RGB(88, 88, 104);
        return c;
    }
};

// The bars counted in each class. Count is the one rule of the counts: the
// class a zone falls in under a mode, zeros uncounted under control, bars
// without a measurement as no data in every mode. A count wraps around at
// 2^32 as that many single counts would.
struct TOLVAR_EXPORT TTolvarCounts {
    std::uint32_t Normal = 0;
    std::uint32_t Warning = 0;
    std::uint32_t Alarm = 0;
    std::uint32_t NoData = 0;

    void Count(TControlMode Mode, TValueZone Zone, std::uint32_t N = 1);
};

// The regions of a picture of one size, and what the rows and columns of
// that picture stand for.
struct TOLVAR_EXPORT TTolvarLayout {
    TLayoutRegion Header, Footer, Scale, Plot;
    std::int32_t PlotBottom = 0;  // the baseline: the row below the plot's last

    static TTolvarLayout Of(int Width, int Height);
    // The row a magnitude X reaches under the full scale.
    std::int32_t ValueToY(long double FullScale, long double X) const;
    // The bar of Count bars that a left click at (X, Y) selects; nothing
    // outside the plot's rows (and the numbers' row below them) or the bars.
    std::optional<int> BarAt(int X, int Y, int Count) const;
};

class TOLVAR_EXPORT TTolvarEngine {
public:
    TTolvarEngine() = default;
    // One state per face: a picture is drawn from it in place, never from a copy.
    TTolvarEngine(const TTolvarEngine&) = delete;
    TTolvarEngine& operator=(const TTolvarEngine&) = delete;

    // One rule for non-numbers in the settings: a limit or a full scale that
    // is not a number is taken as zero.
    static long double SettingValue(long double v);

    const TTolvarSettings& Settings() const { return FSettings; }
    void SetGroupName(String Name) { FSettings.GroupName = std::move(Name); }
    void SetUnits(const String& Units) { FSettings.Units = Units; }
    void SetFullScale(long double V);
    void SetUpperLimit(long double V);
    void SetLowerLimit(long double V);
    void SetMode(TControlMode Mode) { FSettings.Mode = Mode; }
    void SetShowGrid(bool Show) { FSettings.ShowGrid = Show; }
    void SetCountZero(bool Count) { FSettings.CountZero = Count; }
    void SetSignedLimits(bool Signed) { FSettings.SignedLimits = Signed; }
    void SetLook(bool Isa101, bool StateMarks) {
        FSettings.Isa101 = Isa101;
        FSettings.StateMarks = StateMarks;
    }
    void SetBlinkOff(bool Off) { FSettings.BlinkOff = Off; }
    // Empty, or an entry per value: whether its alarm is unacknowledged (its
    // priority shape blinks). Kept across new values.
    void SetUnacknowledged(std::vector<bool> Unacknowledged) { FUnacknowledged = std::move(Unacknowledged); }
    bool IsUnacknowledged(int Index) const {
        return Index >= 0 && std::size_t(Index) < FUnacknowledged.size() && FUnacknowledged[std::size_t(Index)];
    }
    // The class bar Index is counted in (ValueClass as a number: see ClassOf).
    int ClassOf(int Index) const;
    void SetAlarmLimits(const TAlarmLimits& Limits) {
        FSettings.Alarms = Limits;
        FAlarmLimitsGiven = Limits.AnyLimit() || !FBarAlarms.empty();
    }
    // Empty, or an entry per value: its own alarm limits and set-point, each
    // given one in place of the indicator's. Kept across new values.
    void SetBarAlarmLimits(std::vector<std::optional<TAlarmLimits>> Limits) {
        FBarAlarms = std::move(Limits);
        FAlarmLimitsGiven = FSettings.Alarms.AnyLimit() || !FBarAlarms.empty();
    }
    // The alarm limits and set-point bar Index is held to.
    TAlarmLimits AlarmLimitsOf(int Index) const;
    bool BarAlarmsEmpty() const { return FBarAlarms.empty(); }
    std::size_t BarAlarmCount() const { return FBarAlarms.size(); }
    bool HasOwnAlarmLimits(int Index) const {
        return Index >= 0 && std::size_t(Index) < FBarAlarms.size() && FBarAlarms[std::size_t(Index)].has_value();
    }
    // Limits a face reconciled by its own rule (magnitudes), taken as they are.
    void SetLimitsInForce(long double Lower, long double Upper);
    // Holds the upper limit to the full scale's magnitude and the lower one
    // to the upper one. An upper limit of zero instead zeroes the lower one
    // and switches control off; returns true then.
    bool CheckLimits();

    const TTolvarColors& Colors() const { return FColors; }
    void SetColors(const TTolvarColors& Colors) { FColors = Colors; }
    void SetNormalColor(TColor Color) { FColors.Normal = Color; }

    // Takes the array (an empty one changes nothing) and drops any qualities
    // and per-value limits; returns false for an empty array.
    bool SetValues(const TArrValue& A);
    // Empty, or one entry per value: how far each value is a measurement
    // (empty: every value is one).
    void SetQualities(std::vector<Quality> Qualities) { FQualities = std::move(Qualities); }
    // Empty, or one entry per value: the limits that value is held to.
    void SetBarLimits(const std::vector<std::optional<TBarLimits>>& Limits) { FBarLimits = Limits; }
    // What the host added to the first bars, or null; kept across new values.
    void SetExtras(std::shared_ptr<const std::vector<TBarExtras>> Extras) { FExtras = std::move(Extras); }
    const TArrValue& Values() const { return FValues; }
    std::int32_t HighIndex() const { return FHighIndex; }
    bool IsUncertain(int Index) const;
    // Empty, or one entry per value: its own limits, or none for the indicator's.
    const std::vector<std::optional<TBarLimits>>& BarLimits() const { return FBarLimits; }
    // The extras of bar Index, or null.
    const TBarExtras* ExtrasOf(int Index) const;

    // The selected bar, -1 for none; one past a shorter array is kept.
    std::int32_t Selected() const { return FSelected; }
    void Select(std::int32_t Index) { FSelected = Index; }

    TValueZone Classify(long double X) const;
    // The zone of bar Index: vzNoData without a measurement, else its
    // magnitude (with signed limits, its value) against its own limits if it
    // has some, else against the indicator's.
    TValueZone ZoneOf(int Index) const;
    // A zero's zone where zeros are judged: below a lower limit above zero,
    // else (signed limits) at or above an upper limit of zero or less, else
    // between the limits.
    static TValueZone ZeroZone(long double Lower, long double Upper, bool Signed) {
        return Lower > 0 ? vzBelowLower : Signed && !(Upper > 0) ? vzAboveUpper : vzBetween;
    }
    TValueZone JudgedZone(TValueZone Zone, long double Lower, long double Upper) const;
    // The same without an upper limit, as magnitudes judge a zero (kept for
    // the library's earlier callers).
    TValueZone JudgedZone(TValueZone Zone, long double Lower) const;
    TColor ZoneColor(TValueZone Zone) const;

    // The counts of the last count or redraw.
    const TTolvarCounts& Counts() const { return FCounts; }
    void ResetCounters() { FCounts = {}; }
    void CountBar(TValueZone Zone) { FCounts.Count(FSettings.Mode, Zone); }
    // The counts a redraw found, as it drew the bars.
    void SetCounts(const TTolvarCounts& Counts) { FCounts = Counts; }
    // Adds the counts of bars First to Last - 1 to Into, as counting them
    // one by one would.
    void ClassifyAndCount(int First, int Last, TTolvarCounts& Into) const;
    // The counts of every bar, as a redraw finds them.
    void CountAll();

    // The layout of the picture a face drew last and keeps showing; its
    // clicks are judged by it. Zero until then.
    const TTolvarLayout& Layout() const { return FLayout; }
    void SetLayout(const TTolvarLayout& Layout) { FLayout = Layout; }
    std::optional<int> BarAt(int X, int Y) const { return FLayout.BarAt(X, Y, FValues.Length()); }

private:
    TTolvarSettings FSettings;
    TTolvarColors FColors;
    TArrValue FValues;
    std::int32_t FHighIndex = 0;
    // Empty, or one entry per value (see SetQualities, SetBarLimits).
    std::vector<Quality> FQualities;
    std::vector<std::optional<TBarLimits>> FBarLimits;
    std::vector<std::optional<TAlarmLimits>> FBarAlarms;
    bool FAlarmLimitsGiven = false;  // some alarm limit, the indicator's or a bar's: ZoneOf looks at them
    std::vector<bool> FUnacknowledged;
    std::shared_ptr<const std::vector<TBarExtras>> FExtras;
    std::int32_t FSelected = -1;
    TTolvarCounts FCounts;
    TTolvarLayout FLayout;
};

// The group name without its blanks, and what a screen reader says of the
// indicator under the given status line.
TOLVAR_EXPORT String TrimmedGroupName(const TTolvarEngine& e);
TOLVAR_EXPORT String DescribeIndicator(const TTolvarEngine& e, const String& status);

}  // namespace tolvar
