// A Qt widget that shows one indicator, for Qt programs that lay out
// widgets. It paints itself from its own state: the caption at the top, the
// picture of bars (4 pixels narrower and 40 lower than the widget) and the
// status line at the bottom; its minimum size is 380 x 300.
//
// Set it up through its properties and react to their signals; each signal
// fires only when its value really changes:
//  - setters take effect at once: the limits are reconciled (see TolvarCore.h),
//    the counts follow the new settings, and a repaint is scheduled;
//  - setValues only stores; redraw() takes the values, classifies and counts
//    them, sounds a tone for a warning or an alarm (unless muted) and paints;
//  - countsChanged(normal, warning, alarm) when a redraw, a clear or a setting
//    changes the counts;
//  - modeChanged(mode) when the program sets it, the user picks it from the
//    context menu, or an upper limit of zero switches control off;
//  - barSelected(index, value) when a left click selects a bar;
//  - noDataCountChanged(count) with the count of values without data;
//  - barContextMenu(index, menu) before the context menu opens over a bar,
//    for the host to add its own actions below the mode items.
// render(size) gives the picture the widget paints at that size, without
// showing it. The drawing of qualities, per-value limits and extras is the
// core's (see TolvarCore.h).
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <span>

#include <tolvar/Export.h>
#include <tolvar/Mode.h>
#include <tolvar/TolvarCore.h>

class QMenu;

namespace tolvar {

class TOLVAR_EXPORT TolvarWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString units READ units WRITE setUnits NOTIFY unitsChanged)
    Q_PROPERTY(double fullScale READ fullScale WRITE setFullScale NOTIFY fullScaleChanged)
    Q_PROPERTY(double lowerLimit READ lowerLimit WRITE setLowerLimit NOTIFY lowerLimitChanged)
    Q_PROPERTY(double upperLimit READ upperLimit WRITE setUpperLimit NOTIFY upperLimitChanged)
    Q_PROPERTY(QColor normalColor READ normalColor WRITE setNormalColor NOTIFY normalColorChanged)
    Q_PROPERTY(tolvar::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(tolvar::Theme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool toneOnRedraw READ toneOnRedraw WRITE setToneOnRedraw NOTIFY toneOnRedrawChanged)
    Q_PROPERTY(int normalCount READ normalCount NOTIFY countsChanged)
    Q_PROPERTY(int warningCount READ warningCount NOTIFY countsChanged)
    Q_PROPERTY(int alarmCount READ alarmCount NOTIFY countsChanged)
    Q_PROPERTY(int noDataCount READ noDataCount NOTIFY noDataCountChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY modeChanged)

public:
    // The control modes of the context menu, in its order.
    using Mode = tolvar::Mode;

    explicit TolvarWidget(QWidget* parent = nullptr);
    ~TolvarWidget() override;

    // The caption above the picture, as drawn (two leading blanks added).
    QString groupName() const;
    void setGroupName(const QString& name);
    // Written after the value in the readout of the clicked bar.
    QString units() const;
    void setUnits(const QString& units);
    // The value at the top of the plot; its sign is kept.
    double fullScale() const;
    void setFullScale(double value);
    // The limits in force: magnitudes, the upper one held to the full
    // scale's magnitude and the lower one to the upper one.
    double lowerLimit() const;
    void setLowerLimit(double value);
    double upperLimit() const;
    void setUpperLimit(double value);
    // The colour of the normal bars (green at first).
    QColor normalColor() const;
    void setNormalColor(const QColor& colour);
    // How zeros are counted (default ZeroRule::Uncounted, the indicator's own rule).
    ZeroRule zeroRule() const;
    void setZeroRule(ZeroRule rule);
    // Whether the limits are magnitudes (the default, the indicator's own
    // rule) or signed; see LimitRule.
    LimitRule limitRule() const;
    void setLimitRule(LimitRule rule);
    // Four alarm limits and a set-point, the indicator's and per value; see
    // AlarmLimits and TolvarCore.
    AlarmLimits alarmLimits() const;
    void setAlarmLimits(const AlarmLimits& limits);
    void setValueAlarmLimits(std::span<const std::optional<AlarmLimits>> limits);
    // The look, the classic one's state marks, and the blink of the priority
    // shapes of unacknowledged alarms; see TolvarCore.
    Theme theme() const;
    void setTheme(Theme theme);
    bool stateMarks() const;
    void setStateMarks(bool on);
    void setUnacknowledged(std::span<const bool> unacknowledged);
    bool blinkOn() const;
    void setBlinkOn(bool on);

    Mode mode() const;
    void setMode(Mode mode);

    // Silences this widget's tones (other indicators still sound).
    bool isMuted() const;
    void setMuted(bool muted);
    // True (the default): redraw() sounds the tone for a warning or an
    // alarm. False: it never does, and the host sounds it with soundTone().
    bool toneOnRedraw() const;
    void setToneOnRedraw(bool on);

    // One bar per value, taken by the next redraw(); an empty list changes
    // nothing. NaN is drawn flat and counted as an alarm under control. The
    // qualities (no data is neither drawn nor counted) and per-value limits
    // are optional, one entry per value.
    void setValues(const QList<double>& values);
    void setValues(std::span<const double> values, std::span<const Quality> qualities = {},
                   std::span<const std::optional<ValueLimits>> limits = {});
    // Names, notes, shelved marks, history bands and peaks, one entry per
    // value; shown at once and kept until replaced ({} removes them).
    void setExtras(std::span<const BarExtras> extras);

    // The counts of the values last redrawn under the current settings (0
    // before the first redraw and after clear()).
    int normalCount() const;
    int warningCount() const;
    int alarmCount() const;
    // The values last redrawn without data (0 before the first redraw and
    // after clear()).
    int noDataCount() const;
    // The status line under the picture: the control mode in words.
    QString statusText() const;

    // What the widget paints at the given size, pixel for pixel; null when
    // the memory for it cannot be had.
    QImage render(QSize size) const;
    // The same with bar `selectedBar` selected (-1: none); the widget's own
    // selection stays.
    QImage render(QSize size, int selectedBar) const;
    // The picture of bars alone at the widget's current size.
    QImage picture() const;
    // The bar a left click at `pos` of the widget, drawn at `size`, selects;
    // nothing is selected by asking.
    std::optional<int> barAt(QPoint pos, QSize size) const;
    // How many of the values its picture at its size shows as whole bars;
    // the rest lie past the right edge.
    int barsShown() const;
    // The selected bar (-1: none), and another selected by the program, as
    // a click would but without barSelected (a host that moves a channel to
    // another bar keeps it selected); false, changing nothing, for a bar
    // outside the last redraw.
    int selectedBar() const;
    bool selectBar(int index);

    // The size an indicator is usually given: 600 x 400.
    QSize sizeHint() const override;

public slots:
    // Takes the values, classifies and counts them, sounds a tone for a
    // warning or an alarm, and paints; nothing before values were given.
    void redraw();
    // Blanks the picture and zeroes the counts; the values stay.
    void clear();
    // The indicator's tone, once, now; nothing when muted.
    void soundTone();

signals:
    void groupNameChanged(const QString& name);
    void unitsChanged(const QString& units);
    void fullScaleChanged(double value);
    void themeChanged(tolvar::Theme theme);
    void lowerLimitChanged(double value);
    void upperLimitChanged(double value);
    void normalColorChanged(const QColor& colour);
    void modeChanged(tolvar::Mode mode);
    void mutedChanged(bool muted);
    void countsChanged(int normal, int warning, int alarm);
    void barSelected(int index, double value);
    void noDataCountChanged(int count);
    void toneOnRedrawChanged(bool on);
    // The context menu over bar `index` is about to open; `menu` holds the
    // mode items, and what the host adds comes after a separator.
    void barContextMenu(int index, QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

}  // namespace tolvar
