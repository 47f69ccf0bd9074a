#include <tolvar/TolvarWidget.h>

#include <QImage>

#include <tolvar/Tolvar03.h>

#include "TolvarHooks.h"

namespace tolvar {

namespace {

// Mode and TControlMode list the modes in the same order.
TolvarWidget::Mode ModeOf(TControlMode m) {
    switch (m) {
        case cmDam: return TolvarWidget::Mode::Threshold;
        case cmLimit: return TolvarWidget::Mode::Tolerance;
        default: return TolvarWidget::Mode::Off;
    }
}

TControlMode ControlModeOf(TolvarWidget::Mode m) {
    switch (m) {
        case TolvarWidget::Mode::Threshold: return cmDam;
        case TolvarWidget::Mode::Tolerance: return cmLimit;
        default: return cmNotUse;
    }
}

}  // namespace

TolvarWidget::TolvarWidget(QWidget* parent) : QWidget(parent) {
    panel_ = std::make_unique<TPanel>(this);
    indicator_ = TTolvar::CreateOnPanel(panel_.get());
    TTolvarHooks hooks(indicator_);
    mode_ = ModeOf(hooks.Mode());
    hooks.SetOnDrawn([this](TObject*) { drawn(); });
    hooks.SetOnModePicked([this](TObject*) { followMode(); });
    hooks.SetOnBarSelected([this](TObject*) {
        TTolvarHooks h(indicator_);
        emit barSelected(h.Selected(), double(h.SelectedValue()));
    });
}

TolvarWidget::~TolvarWidget() {
    // The indicator's parts are children of this widget: release it while
    // they still exist, then let go of the panel, which leaves the widget be.
    indicator_->Release();
    indicator_ = nullptr;
    panel_.reset();
}

// A redraw may have switched control off (upper limit zero), and a menu pick
// that drew nothing still changed the mode: both come here.
void TolvarWidget::followMode() {
    const Mode now = ModeOf(TTolvarHooks(indicator_).Mode());
    if (now == mode_) return;
    mode_ = now;
    emit modeChanged(now);
}

void TolvarWidget::drawn() {
    followMode();
    emit countsChanged(normalCount(), warningCount(), alarmCount());
}

QString TolvarWidget::groupName() const { return QString::fromStdString(TTolvarHooks(indicator_).GroupName()); }
void TolvarWidget::setGroupName(const QString& name) { indicator_->SetGroupName(name.toStdString()); }

QString TolvarWidget::units() const { return QString::fromStdString(indicator_->FUnits); }
void TolvarWidget::setUnits(const QString& units) { indicator_->FUnits = units.toStdString(); }

double TolvarWidget::fullScale() const { return double(TTolvarHooks(indicator_).FullScale()); }
void TolvarWidget::setFullScale(double value) { indicator_->SetFullScale(value); }

double TolvarWidget::lowerLimit() const { return double(TTolvarHooks(indicator_).LowerLimit()); }
void TolvarWidget::setLowerLimit(double value) { indicator_->SetLowerLimit(value); }

double TolvarWidget::upperLimit() const { return double(TTolvarHooks(indicator_).UpperLimit()); }
void TolvarWidget::setUpperLimit(double value) { indicator_->SetUpperLimit(value); }

QColor TolvarWidget::normalColor() const {
    const TColor c = indicator_->FNormalColor;
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
void TolvarWidget::setNormalColor(const QColor& colour) {
    indicator_->FNormalColor = RGB(colour.red(), colour.green(), colour.blue());
}

TolvarWidget::Mode TolvarWidget::mode() const { return ModeOf(TTolvarHooks(indicator_).Mode()); }
void TolvarWidget::setMode(Mode mode) { TTolvarHooks(indicator_).PickMode(ControlModeOf(mode)); }

void TolvarWidget::setValues(const QList<double>& values) {
    setValues(std::span<const double>(values.constData(), std::size_t(values.size())));
}

void TolvarWidget::setValues(std::span<const double> values) {
    TArrValue array;
    array.SetLength(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) array[int(i)] = values[i];
    indicator_->SetValues(array);
}

int TolvarWidget::normalCount() const { return int(TTolvarHooks(indicator_).NormalCount()); }
int TolvarWidget::warningCount() const { return int(TTolvarHooks(indicator_).WarningCount()); }
int TolvarWidget::alarmCount() const { return int(TTolvarHooks(indicator_).AlarmCount()); }
QImage TolvarWidget::picture() const {
    const TBitmap* bitmap = TTolvarHooks(indicator_).Picture();
    const QImage* image = bitmap ? bitmap->Image() : nullptr;
    return image ? *image : QImage();
}

QString TolvarWidget::statusText() const { return QString::fromStdString(TTolvarHooks(indicator_).StatusText()); }

void TolvarWidget::redraw() { indicator_->Redraw(); }
void TolvarWidget::clear() { indicator_->Clear(); }

QSize TolvarWidget::sizeHint() const { return {600, 400}; }

}  // namespace tolvar
