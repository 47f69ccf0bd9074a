// A Qt widget that carries one indicator, for Qt programs that lay out
// widgets rather than our panels.
//
// Put it in any layout, or drop it into a Designer form; set it up through
// its properties and react to its signals:
//  - countsChanged(normal, warning, alarm) after every redraw and clear;
//  - modeChanged(mode) whenever the control mode changes, whether the user
//    picked it from the context menu, the program set it, or a redraw
//    switched control off because the upper limit is zero;
//  - barSelected(index, value) when a left click selects a bar.
// Setters only store, as the indicator's own do: new settings and values
// appear at the next redraw(); setGroupName alone shows at once. Setting the
// mode is picking its menu item: the menu's check, the status line and a
// redraw follow.
//
// The widget behaves like a host panel: the indicator follows every change of
// the widget's size, hides its picture while the size changes and redraws it
// once 400 ms later, and the widget's minimum size becomes 380 x 300. The
// indicator lives exactly as long as the widget (never Release it); reach the
// rest of its interface through indicator().
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <span>

#include <tolvar/Export.h>

namespace tolvar {

class TPanel;
class TTolvar;

class TOLVAR_EXPORT TolvarWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName)
    Q_PROPERTY(QString units READ units WRITE setUnits)
    Q_PROPERTY(double fullScale READ fullScale WRITE setFullScale)
    Q_PROPERTY(double lowerLimit READ lowerLimit WRITE setLowerLimit)
    Q_PROPERTY(double upperLimit READ upperLimit WRITE setUpperLimit)
    Q_PROPERTY(QColor normalColor READ normalColor WRITE setNormalColor)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int normalCount READ normalCount NOTIFY countsChanged)
    Q_PROPERTY(int warningCount READ warningCount NOTIFY countsChanged)
    Q_PROPERTY(int alarmCount READ alarmCount NOTIFY countsChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY modeChanged)

public:
    // The control modes of the context menu, in its order.
    enum class Mode { Off, Threshold, Tolerance };
    Q_ENUM(Mode)

    explicit TolvarWidget(QWidget* parent = nullptr);
    ~TolvarWidget() override;

    // The indicator on this widget; valid for the widget's whole life.
    TTolvar* indicator() const { return indicator_; }

    // The caption above the picture.
    QString groupName() const;
    void setGroupName(const QString& name);
    // Written after the value in the readout of the clicked bar.
    QString units() const;
    void setUnits(const QString& units);
    // The value at the top of the plot; its sign is kept.
    double fullScale() const;
    void setFullScale(double value);
    // The limits, stored as magnitudes; a redraw holds the upper one to the
    // full scale's magnitude and the lower one to the upper one.
    double lowerLimit() const;
    void setLowerLimit(double value);
    double upperLimit() const;
    void setUpperLimit(double value);
    // The colour of the normal bars (green at first).
    QColor normalColor() const;
    void setNormalColor(const QColor& colour);

    Mode mode() const;
    void setMode(Mode mode);

    // One bar per value; NaN is allowed (drawn flat, counted as an alarm under
    // control), and an empty list changes nothing.
    void setValues(const QList<double>& values);
    void setValues(std::span<const double> values);

    // The counts of the last redraw (0 after clear()).
    int normalCount() const;
    int warningCount() const;
    int alarmCount() const;
    // The status line under the picture: the control mode in words.
    QString statusText() const;

    // The picture as last drawn, pixel for pixel at its own size (which lags
    // the widget's by the 400 ms debounce, and stays at its last size when a
    // larger one cannot be allocated). Null before the first picture exists.
    QImage picture() const;

    // The size an indicator is usually given: 600 x 400.
    QSize sizeHint() const override;

public slots:
    // Draws the picture from the current settings and values; nothing until
    // values have been given. Sounds a tone when it counts a warning or an alarm.
    void redraw();
    // Blanks the picture and zeroes the counts; the values stay.
    void clear();

signals:
    void countsChanged(int normal, int warning, int alarm);
    void modeChanged(tolvar::TolvarWidget::Mode mode);
    void barSelected(int index, double value);

private:
    void followMode();
    void drawn();

    std::unique_ptr<TPanel> panel_;
    TTolvar* indicator_ = nullptr;
    Mode mode_ = Mode::Off;
};

}  // namespace tolvar
