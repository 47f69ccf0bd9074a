// The indicator without a window: its settings, reconciled as they are set;
// the values of the last redraw, classified and counted; and its picture at
// any size. TolvarWidget is this core with a widget around it; a program
// that draws pictures without showing them (reports, web frames) uses the
// core alone. Needs a QGuiApplication for the texts in the picture.
//
// The rules, as the widget documents them:
//  - Limits are magnitudes. The upper one is held to the full scale's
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
// The class of one value under `mode` and the limits in force (as the two
// functions above give them). A NaN that is called a measurement lies past
// every limit, as the picture counts it.
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value,
                                       Quality quality = Quality::Good);
// The same under a rule for zeros.
TOLVAR_EXPORT ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality,
                                       ZeroRule zeros);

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
