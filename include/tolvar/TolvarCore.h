// The indicator without a window: its settings, reconciled as they are set;
// the values of the last redraw, classified and counted; and its picture at
// any size. TolvarWidget is this core with a widget around it; a program
// that draws pictures without showing them (reports, web frames) uses the
// core alone. Needs a QGuiApplication for the texts in the picture.
//
// The rules, as the widget documents them:
//  - Limits are magnitudes (unless LimitRule::Signed). The upper one is held to the full scale's
//    magnitude, the lower one to the upper one; what was asked for is kept,
//    so a later, larger full scale lets a held limit back up to it. An upper
//    limit of zero zeroes the lower one and keeps control off.
//  - A setting that is not a number is taken as zero; infinities are kept.
//  - setValues only stores; redraw() takes the values stored, classifies and
//    counts them, and sounds a tone when it finds a warning or an alarm.
//    Settings changed after a redraw count and show at once.
//  - A value without a measurement (Quality::NoData) is never drawn or
//    counted as one: it is drawn as a no-data cell in every mode and counted
//    in noDataCount() alone. Without qualities every value is a measurement,
//    and NaN is drawn flat and counted as an alarm under control.
//  - Without qualities, per-value limits and extras, every picture is as it
//    was before they existed.
//
// Where the picture puts things, in its own pixels (W x H; columns from the
// left, rows from the top, both ends of a range included):
//  - The plot has rows 60 to b - 1, b = H - 36; the footer starts at row b.
//    Bar i has columns x to x + 7, x = 72 + 16 i, and a magnitude v lies at
//    row Y(v) = b - trunc(v * (b - 60) / |full scale|); a bar of v fills rows
//    Y(|v|) to b - 1. Its number is written at (x, b).
//  - A value without data: instead of its bar, a cell over the plot's full
//    height in every mode. Grey (128, 128, 128) outline on columns x and
//    x + 7 and rows 60 and b - 1; inside, the background, hatched grey where
//    (column - x) + (row - 60) is a multiple of 4.
//  - Limits of its own (threshold and tolerance control only): a mark on
//    row Y(lower) and one on row Y(upper) of its reconciled limits, columns
//    x - 2 to x + 9, in the colours of the full-width lines (lower yellow
//    under threshold control, red under tolerance; upper red). Drawn after
//    the bars and the full-width lines.
//  - Four alarm limits (threshold and tolerance control only): a line
//    across the plot on row Y(|limit|), columns 72 to 72 + 16 n - 1 for n
//    bars, like the lower and upper lines: hi and lo in the warning colour
//    (yellow), hihi and lolo in the alarm colour (red); a bar's own, a mark
//    on columns x - 2 to x + 9 instead. Drawn after the lower and upper lines.
//  - Priority shape (Theme::Isa101, or state marks): above each warning and
//    alarm bar, a 12 x 12 box on columns x - 2 to x + 9 and rows t to
//    t + 11, t = max(60, Y(|v|) - 14): an alarm a filled square in the alarm
//    colour with "1" in white, a warning a triangle in the warning colour
//    whose row r (0 to 11) covers columns x + 3 - r / 2 to x + 4 + r / 2,
//    with "2" in black; the number's text cell at (x + 1, t - 1) in the
//    square, (x + 1, t + 2) in the triangle. Drawn after
//    the marks; left out while the blink is off for an unacknowledged bar.
//  - Theme::Isa101: background (112, 112, 112), normal bars (48, 48, 48),
//    warning (255, 220, 0), alarm (230, 0, 0), no data (224, 224, 224);
//    under control the normal range (between the limits under tolerance
//    control, below the lower one under threshold control, within lo and hi)
//    as a (150, 150, 150) band on columns x - 2 to x + 9 behind the bar and
//    its history band; a limit line or mark no value crosses (176, 176, 176);
//    the legend always shows its three rows, normal, warning, alarm at
//    t = 8 + 16 k (12 k with values without data, whose row is 3), a square
//    (176, 176, 176) while its count is 0.
//  - Set-point (every mode): a cyan (0, 255, 255) mark on row Y(|set-point|),
//    columns x - 2 to x + 9 of every bar, drawn last of the marks.
//  - History band: columns x - 2 to x + 9, rows max(Y(hi), 60) to
//    min(Y(lo), b) - 1 in (64, 64, 80), where lo to hi are the magnitudes
//    its signed ends cover (0 to the larger one when the ends differ in sign
//    or one is 0; else the smaller to the larger). Drawn before the bar.
//  - Peak tick: row Y(|peak|) held to 60 to b - 1, columns x - 2 to x + 9,
//    white. Drawn before the bar, so the bar covers it where it reaches.
//  - Shelved: a white hollow square on columns x to x + 7 and rows b + 24 to
//    b + 31 (outline only), under the bar's number and the selection strip.
//  - Legend: row k of the legend has its 8 x 8 square at columns 40 to 47
//    from row t = 8 + 16 k and its text at (56, t - 2): normal in row 0,
//    warnings in row 1, alarms in row 2 (row 1 without warnings). With values
//    without data, a row "Нет данных : N" follows the last row shown (row 1
//    when there are neither warnings nor alarms), its square drawn like a
//    no-data cell (grey outline, hatched from (40, t)); when it is row 3, every
//    row has t = 8 + 12 k. The legend is blanked on columns 40 to 239 and rows
//    4 to 51, to row 55 with values without data.
//  - Readout of the selected bar: "Выбран индикатор : i" at (256, 6), with
//    " — " and the bar's name after it when it has one; "Текущее значение : "
//    and the value with the units at (256, 22), "нет данных" instead for a
//    value without data (its square grey), and " (недостоверно)" after an
//    uncertain one; the bar's note at (256, 38). With a name or a note the
//    readout is blanked up to column W - 9 instead of 439.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <tolvar/Export.h>
#include <tolvar/Mode.h>

namespace tolvar {

// What a value is: a measurement, no data (never heard, stale, lost, marked
// bad by its source), or a measurement its source is unsure of. An uncertain
// value is drawn and counted as a measurement; the readout says it is
// uncertain.
enum class Quality : std::uint8_t { Good, NoData, Uncertain };

// Limits that one value is held to instead of the indicator's own;
// magnitudes, reconciled like the indicator's.
struct ValueLimits {
    double lower = 0;
    double upper = 0;
};

// How a redraw judges one value, as it counts it:
//  - NoData: a value without a measurement, counted in noDataCount() alone;
//  - Uncounted: a zero (or negative zero) under threshold or tolerance
//    control, counted nowhere (tolerance control paints it in the alarm
//    colour all the same);
//  - else Normal, Warning or Alarm by the mode and its magnitude against the
//    limits in force: control off counts every measurement normal.
// The picture's counts and anything else that judges values (a host's
// alarms) go through this one rule, so the two can never disagree.
enum class ValueClass : std::uint8_t { Uncounted, Normal, Warning, Alarm, NoData };

// What a zero is under control: counted nowhere (the indicator's own rule,
// kept for its callers), or judged like any other value, so that under
// tolerance control a zero below a lower limit above zero counts as an alarm
// (an empty tank below its lower limit) and under threshold control a zero
// counts as normal. Control off counts it normal either way.
enum class ZeroRule : std::uint8_t { Uncounted, Judged };

// What the limits are: magnitudes (the indicator's own rule, kept for its
// callers: a value's magnitude against limits taken by their magnitudes, so
// -160 is past an upper limit of 150 and -60 between 50 and 150), or signed,
// so that a value is compared with its sign against limits with theirs
// (-60 is below a lower limit of 50; -20 between -50 and 0). Signed limits
// are reconciled into the full scale's range on both sides (-|full scale| to
// |full scale|), the lower one held to the upper one; control is off only
// when both are zero. The picture draws magnitudes, so a limit's line lies
// at the row of its magnitude either way.
enum class LimitRule : std::uint8_t { Magnitudes, Signed };

// Four alarm limits beside the lower and upper ones, and a set-point, all
// optional (none: nothing changes). Under threshold or tolerance control a
// value at or above hi is a warning and at or above hihi an alarm; below lo a
// warning and below lolo an alarm: the tie goes as it goes for the upper and
// lower limits. A value's class is the worse of what these and the lower and
// upper limits make of it, so without lower and upper limits (control kept on
// by an upper limit of the full scale, say) they judge alone. Compared by the
// limit rule: magnitudes against magnitudes, or signed. Taken as given (a
// non-number is none), not held to the full scale. The set-point is no
// limit: it is only drawn, in every mode.
struct AlarmLimits {
    std::optional<double> lolo, lo, hi, hihi;
    std::optional<double> setpoint;
};

// The control an indicator holds: its mode and its limits, reconciled.
struct ControlInForce {
    Mode mode = Mode::Off;
    ValueLimits limits;
};
// The indicator's reconciliation of what was asked for: limits taken as
// magnitudes (a non-number as zero), the upper one held to the full scale's
// magnitude, the lower one to the upper one; an upper limit of zero zeroes
// the lower one and keeps control off.
TOLVAR_EXPORT ControlInForce reconcileControl(Mode mode, double fullScale, double lower, double upper);
// A value's own limits, reconciled the same way; they never change the mode.
TOLVAR_EXPORT ValueLimits reconcileValueLimits(double fullScale, double lower, double upper);
// The same under a rule for the limits' signs (LimitRule::Magnitudes: as above).
TOLVAR_EXPORT ControlInForce reconcileControl(Mode mode, double fullScale, double lower, double upper,
                                              LimitRule rule);
TOLVAR_EXPORT ValueLimits reconcileValueLimits(double fullScale, double lower, double upper, LimitRule rule);
// The class of one value under `mode` and the limits in force (as the two
// functions above give them). A NaN that is called a measurement lies past
// every limit, as the picture counts it.
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value,
                                       Quality quality = Quality::Good);
// The same under a rule for zeros.
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality,
                                       ZeroRule zeros);
// The same under rules for zeros and for the limits' signs: with signed
// limits the value is compared with its sign.
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality,
                                       ZeroRule zeros, LimitRule limits);
// The same with four alarm limits as well (see AlarmLimits).
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, const AlarmLimits& alarms, double value,
                                       Quality quality, ZeroRule zeros, LimitRule limits);

// What a host may add to a bar. All optional; unused, every picture stays as
// it is without extras.
struct BarExtras {
    QString name;  // the channel's name, shown in the readout of the clicked bar
    QString note;  // more readout text for that bar: why it has no data and the
                   // age of its last good value; the history window's figures
    bool shelved = false;                     // drawn with the shelved mark
    std::optional<double> bandLow, bandHigh;  // history band behind the bar (signed, like values)
    std::optional<double> peak;               // peak-hold tick across the bar (signed)
};

class TOLVAR_EXPORT TolvarCore {
public:
    TolvarCore();
    ~TolvarCore();
    TolvarCore(const TolvarCore&) = delete;
    TolvarCore& operator=(const TolvarCore&) = delete;

    // The caption above the picture, as drawn (with two leading blanks).
    QString groupName() const;
    void setGroupName(const QString& name);
    QString units() const;
    void setUnits(const QString& units);
    double fullScale() const;
    void setFullScale(double value);
    // The limits in force, after reconciliation.
    double lowerLimit() const;
    void setLowerLimit(double value);
    double upperLimit() const;
    void setUpperLimit(double value);
    QColor normalColor() const;
    void setNormalColor(const QColor& colour);
    // How zeros are counted (default Uncounted).
    ZeroRule zeroRule() const;
    void setZeroRule(ZeroRule rule);
    // Whether the limits are magnitudes or signed (default Magnitudes). The
    // limits asked for keep their signs, so either rule can be set later.
    LimitRule limitRule() const;
    void setLimitRule(LimitRule rule);
    // The four alarm limits and the set-point (none at first).
    AlarmLimits alarmLimits() const;
    void setAlarmLimits(const AlarmLimits& limits);
    // Per value: its own four limits and set-point instead of the
    // indicator's (each one given replaces the indicator's, one not given is
    // the indicator's), kept until replaced, also by later redraws; entries
    // past the values are ignored. An empty list removes them.
    void setValueAlarmLimits(std::span<const std::optional<AlarmLimits>> limits);
    // The look (Theme::Classic at first, every picture as it always was).
    // Setting it sets the colours of that look; a normal colour set after it wins.
    Theme theme() const;
    void setTheme(Theme theme);
    // Priority shapes above the warning and alarm bars in the classic look
    // too, so that no state differs from another by colour alone (default
    // off; the high-performance look always has them).
    bool stateMarks() const;
    void setStateMarks(bool on);
    // Per value: whether its alarm is unacknowledged, so that its priority
    // shape blinks; kept until replaced ({} for none). The host keeps the
    // blink's time: setBlinkOn(false) for the dark half of each second (the
    // shapes of unacknowledged bars left out), true for the other; true at
    // first. An acknowledged alarm's shape is steady.
    void setUnacknowledged(std::span<const bool> unacknowledged);
    bool blinkOn() const;
    void setBlinkOn(bool on);
    Mode mode() const;
    void setMode(Mode mode);
    // The status line under the picture: the control mode in words.
    QString statusText() const;

    // One bar per value; an empty list changes nothing. qualities and limits
    // are empty or give one entry per value (entries past the values are
    // ignored, missing ones are measurements with the indicator's limits).
    void setValues(std::span<const double> values, std::span<const Quality> qualities = {},
                   std::span<const std::optional<ValueLimits>> limits = {});

    // One entry per value, shown at once and kept until replaced (also by
    // later redraws); entries past the values are ignored, missing ones add
    // nothing. An empty list removes every extra.
    void setExtras(std::span<const BarExtras> extras);

    // Takes the stored values, classifies and counts them, and sounds a tone
    // for a warning or an alarm unless muted or toneOnRedraw() is off. False,
    // changing nothing, before any values were given.
    bool redraw();
    // Blanks the picture and zeroes the counts; the values stay.
    void clear();
    // True from a redraw until the next clear.
    bool isDrawn() const;

    int normalCount() const;
    int warningCount() const;
    int alarmCount() const;
    // The values of the last redraw without a measurement (0 after clear()).
    int noDataCount() const;

    // The selected bar (-1 for none) and its value (NaN for a bar without a
    // measurement).
    int selectedBar() const;
    double selectedValue() const;
    // The bar a left click at `pos` of a picture of the whole `size` selects.
    std::optional<int> barAt(QPoint pos, QSize size) const;
    // How many of the values a picture of the whole `size` shows as whole
    // bars: the first ones; the rest lie past its right edge, drawn in part
    // or not at all (they are counted all the same).
    int barsShownAt(QSize size) const;
    // Selects a bar of the last redraw; false for one outside it.
    bool selectBar(int index);

    bool isMuted() const;
    void setMuted(bool muted);
    // True (the default): redraw() sounds the indicator's tone when it finds
    // a warning or an alarm. False: redraw() never sounds, and the host
    // decides with soundTone().
    bool toneOnRedraw() const;
    void setToneOnRedraw(bool on);
    // The indicator's tone (440 Hz, 100 ms), once, now; nothing when muted.
    void soundTone();

    // The whole face at `size`: the caption at (2, 3), the picture of
    // (width - 4) x (height - 40) pixels at (2, 20) and the status line at
    // (2, height - 18), on `background`. Null when the memory for it cannot
    // be had. The core keeps the face it gave last and draws the next one
    // over it when the caller has let go of it; a face still held is never
    // changed.
    QImage render(QSize size, const QColor& background) const;
    // The same with bar `selectedBar` selected (-1: none), leaving the core's
    // own selection as it is; a bar outside the last redraw selects nothing.
    QImage render(QSize size, const QColor& background, int selectedBar) const;
    // The picture alone, at its own size.
    QImage picture(QSize size) const;

    // What a screen reader says: the group, and the mode, the counts and the
    // selected bar.
    QString accessibleName() const;
    QString accessibleDescription() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

}  // namespace tolvar
