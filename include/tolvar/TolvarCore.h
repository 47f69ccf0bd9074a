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
//  - A value without a measurement (Quality::NoData) is neither drawn nor
//    counted. Without qualities every value is a measurement, and NaN is
//    drawn flat and counted as an alarm under control.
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

// What a value is: a measurement, or no data (never heard, stale, lost).
enum class Quality : std::uint8_t { Good, NoData };

// Limits that one value is held to instead of the indicator's own;
// magnitudes, reconciled like the indicator's.
struct ValueLimits {
    double lower = 0;
    double upper = 0;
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
    Mode mode() const;
    void setMode(Mode mode);
    // The status line under the picture: the control mode in words.
    QString statusText() const;

    // One bar per value; an empty list changes nothing. qualities and limits
    // are empty or give one entry per value (entries past the values are
    // ignored, missing ones are measurements with the indicator's limits).
    void setValues(std::span<const double> values, std::span<const Quality> qualities = {},
                   std::span<const std::optional<ValueLimits>> limits = {});

    // Takes the stored values, classifies and counts them, and sounds a tone
    // for a warning or an alarm unless muted. False, changing nothing,
    // before any values were given.
    bool redraw();
    // Blanks the picture and zeroes the counts; the values stay.
    void clear();
    // True from a redraw until the next clear.
    bool isDrawn() const;

    int normalCount() const;
    int warningCount() const;
    int alarmCount() const;

    // The selected bar (-1 for none) and its value.
    int selectedBar() const;
    double selectedValue() const;
    // The bar a left click at `pos` of a picture of the whole `size` selects.
    std::optional<int> barAt(QPoint pos, QSize size) const;
    // Selects a bar of the last redraw; false for one outside it.
    bool selectBar(int index);

    bool isMuted() const;
    void setMuted(bool muted);

    // The whole face at `size`: the caption at (2, 3), the picture of
    // (width - 4) x (height - 40) pixels at (2, 20) and the status line at
    // (2, height - 18), on `background`. Null when the memory for it cannot
    // be had.
    QImage render(QSize size, const QColor& background) const;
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
