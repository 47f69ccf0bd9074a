/*
 * Wraps TolvarCore in a Qt widget: the settings live in the core, and the getters read them from
 * there. Most setters go through Private::Change, which compares the core before and after, marks
 * the cached face stale, schedules a repaint and emits the signals that are due. paintEvent
 * renders the face again when it is stale or of the wrong size, and otherwise draws the cached
 * image. setValues goes straight to the core, so redraw() has to follow it before a new face is
 * rendered. Mouse and menu handlers ask the core which bar lies under the pointer.
 */
#include <tolvar/TolvarWidget.h>

#include <QAccessible>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <tolvar/Language.h>

#include "TolvarModes.h"

namespace tolvar {

namespace {

constexpr QSize kMinimumSize(380, 300);

// Every property a signal reports, to compare before and after a change.
struct Properties {
    QString groupName, units;
    double fullScale, lowerLimit, upperLimit;
    QColor normalColor;
    Mode mode;
    int normal, warning, alarm, noData;
    int selected;
};

}  // namespace

class TolvarWidget::Private {
public:
    explicit Private(TolvarWidget* owner) : q(owner) {}

    // Runs `apply` on the core, then tells what it changed: each signal for a
    // real change only, the screen reader's texts, and a repaint.
    template <class Apply>
    void Change(Apply&& apply) {
        // Must be taken before apply() runs, as the signals below depend on the difference between
        // the two snapshots.
        const Properties b = Snapshot();
        apply();
        const Properties a = Snapshot();
        // The stale mark, the repaint request and the accessible texts come before the first
        // signal, so a slot that queries or paints the widget already meets the new state.
        // update() only queues a paint, so several changes in a row cost one rendering.
        faceCurrent = false;
        q->update();
        q->setAccessibleName(core.accessibleName());
        q->setAccessibleDescription(core.accessibleDescription());
        if (a.groupName != b.groupName) emit q->groupNameChanged(a.groupName);
        if (a.units != b.units) emit q->unitsChanged(a.units);
        if (a.fullScale != b.fullScale) emit q->fullScaleChanged(a.fullScale);
        if (a.lowerLimit != b.lowerLimit) emit q->lowerLimitChanged(a.lowerLimit);
        if (a.upperLimit != b.upperLimit) emit q->upperLimitChanged(a.upperLimit);
        if (a.normalColor != b.normalColor) emit q->normalColorChanged(a.normalColor);
        if (a.mode != b.mode) emit q->modeChanged(a.mode);
        // The three counts travel in one signal, sent once even if all of them moved; the count
        // without data has a signal of its own.
        if (a.normal != b.normal || a.warning != b.warning || a.alarm != b.alarm)
            emit q->countsChanged(a.normal, a.warning, a.alarm);
        if (a.noData != b.noData) emit q->noDataCountChanged(a.noData);
    }

    // Fills Properties by position, so this order must match the order of its members. Neighbours
    // of the same type, such as the two limits or the counts, would swap without a compile error.
    Properties Snapshot() const {
        return {core.groupName(), core.units(), core.fullScale(), core.lowerLimit(), core.upperLimit(),
                core.normalColor(), core.mode(), core.normalCount(), core.warningCount(), core.alarmCount(),
                core.noDataCount(), core.selectedBar()};
    }

    // Texts in the user's language unless the program has set one; chosen
    // before the core, which takes its default group name in that language.
    static bool ChooseLanguage() { return languageSet() || setLanguage(localeLanguage()); }

    // Back pointer to the widget that owns this object; not owned here.
    TolvarWidget* q;
    // Members are initialised in the order they are declared, so this must stay above core. The
    // value itself only serves to make the call happen at that moment.
    bool languageChosen = ChooseLanguage();
    TolvarCore core;
    // What paintEvent shows: the face at the widget's size, rendered again
    // after any change.
    mutable QImage face;
    // Cleared by Change, a resize and a palette change; set again by paintEvent alone.
    mutable bool faceCurrent = false;
};

// With WA_OpaquePaintEvent Qt does not clear the background first, so paintEvent has to cover the
// whole widget itself. The accessible texts are set here because Change, which otherwise refreshes
// them, has not run yet.
TolvarWidget::TolvarWidget(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kMinimumSize);
    setAccessibleName(d->core.accessibleName());
    setAccessibleDescription(d->core.accessibleDescription());
}

// Defaulted here, where Private is a complete type, because the unique_ptr needs that to delete
// it.
TolvarWidget::~TolvarWidget() = default;

QString TolvarWidget::groupName() const { return d->core.groupName(); }
QString TolvarWidget::units() const { return d->core.units(); }
double TolvarWidget::fullScale() const { return d->core.fullScale(); }
double TolvarWidget::lowerLimit() const { return d->core.lowerLimit(); }
double TolvarWidget::upperLimit() const { return d->core.upperLimit(); }
QColor TolvarWidget::normalColor() const { return d->core.normalColor(); }
TolvarWidget::Mode TolvarWidget::mode() const { return d->core.mode(); }
bool TolvarWidget::isMuted() const { return d->core.isMuted(); }
int TolvarWidget::normalCount() const { return d->core.normalCount(); }
int TolvarWidget::warningCount() const { return d->core.warningCount(); }
int TolvarWidget::alarmCount() const { return d->core.alarmCount(); }
int TolvarWidget::noDataCount() const { return d->core.noDataCount(); }
bool TolvarWidget::toneOnRedraw() const { return d->core.toneOnRedraw(); }
QString TolvarWidget::statusText() const { return d->core.statusText(); }

// These setters have no test for an equal value: setting the same one again still renders a new
// face, but Change then finds no difference and emits nothing.
void TolvarWidget::setGroupName(const QString& name) { d->Change([&] { d->core.setGroupName(name); }); }
void TolvarWidget::setUnits(const QString& units) { d->Change([&] { d->core.setUnits(units); }); }
void TolvarWidget::setFullScale(double value) { d->Change([&] { d->core.setFullScale(value); }); }
void TolvarWidget::setLowerLimit(double value) { d->Change([&] { d->core.setLowerLimit(value); }); }
void TolvarWidget::setUpperLimit(double value) { d->Change([&] { d->core.setUpperLimit(value); }); }
void TolvarWidget::setNormalColor(const QColor& colour) { d->Change([&] { d->core.setNormalColor(colour); }); }
LimitRule TolvarWidget::limitRule() const { return d->core.limitRule(); }
// The rule has no signal of its own. What it alters in the counts is reported by Change.
void TolvarWidget::setLimitRule(LimitRule rule) {
    if (rule == d->core.limitRule()) return;
    d->Change([&] { d->core.setLimitRule(rule); });
}

Theme TolvarWidget::theme() const { return d->core.theme(); }
// The theme is not part of Properties, so its signal is sent by hand; the early return keeps it to
// real changes.
void TolvarWidget::setTheme(Theme theme) {
    if (theme == d->core.theme()) return;
    d->Change([&] { d->core.setTheme(theme); });
    emit themeChanged(theme);
}
bool TolvarWidget::stateMarks() const { return d->core.stateMarks(); }
void TolvarWidget::setStateMarks(bool on) { d->Change([&] { d->core.setStateMarks(on); }); }
void TolvarWidget::setUnacknowledged(std::span<const bool> unacknowledged) {
    d->Change([&] { d->core.setUnacknowledged(unacknowledged); });
}
bool TolvarWidget::blinkOn() const { return d->core.blinkOn(); }
// Repeating the current phase returns early and so costs no rendering.
void TolvarWidget::setBlinkOn(bool on) {
    if (on == d->core.blinkOn()) return;
    d->Change([&] { d->core.setBlinkOn(on); });
}

AlarmLimits TolvarWidget::alarmLimits() const { return d->core.alarmLimits(); }
void TolvarWidget::setAlarmLimits(const AlarmLimits& limits) {
    d->Change([&] { d->core.setAlarmLimits(limits); });
}
void TolvarWidget::setValueAlarmLimits(std::span<const std::optional<AlarmLimits>> limits) {
    d->Change([&] { d->core.setValueAlarmLimits(limits); });
}

ZeroRule TolvarWidget::zeroRule() const { return d->core.zeroRule(); }
void TolvarWidget::setZeroRule(ZeroRule rule) {
    if (rule == d->core.zeroRule()) return;
    d->Change([&] { d->core.setZeroRule(rule); });
}
void TolvarWidget::setMode(Mode mode) {
    if (mode == d->core.mode()) return;
    d->Change([&] { d->core.setMode(mode); });
}

// Bypasses Change: no repaint is requested, and the signal is emitted here after the core has the
// new state.
void TolvarWidget::setMuted(bool muted) {
    if (muted == d->core.isMuted()) return;
    d->core.setMuted(muted);
    emit mutedChanged(muted);
}

void TolvarWidget::setToneOnRedraw(bool on) {
    if (on == d->core.toneOnRedraw()) return;
    d->core.setToneOnRedraw(on);
    emit toneOnRedrawChanged(on);
}

void TolvarWidget::soundTone() { d->core.soundTone(); }

void TolvarWidget::setExtras(std::span<const BarExtras> extras) {
    d->Change([&] { d->core.setExtras(extras); });
}

// The span views the list's own storage, so no copy is made on the way to the overload below.
void TolvarWidget::setValues(const QList<double>& values) {
    setValues(std::span<const double>(values.constData(), std::size_t(values.size())));
}

// Unlike the setters that use Change, this requests no repaint and emits no signal; redraw() does
// that for the new values.
void TolvarWidget::setValues(std::span<const double> values, std::span<const Quality> qualities,
                             std::span<const std::optional<ValueLimits>> limits) {
    d->core.setValues(values, qualities, limits);
}

void TolvarWidget::redraw() {
    d->Change([&] { d->core.redraw(); });
}

void TolvarWidget::clear() {
    d->Change([&] { d->core.clear(); });
}

QImage TolvarWidget::render(QSize size) const { return render(size, d->core.selectedBar()); }

// The background comes from the widget's palette, which is why changeEvent drops the cached face
// when the palette changes.
QImage TolvarWidget::render(QSize size, int selectedBar) const {
    return d->core.render(size, palette().color(QPalette::Window), selectedBar);
}

// Sized from the widget less a fixed margin: at the 600 by 400 size hint the core is asked for 596
// by 360.
QImage TolvarWidget::picture() const { return d->core.picture(size() - QSize(4, 40)); }

std::optional<int> TolvarWidget::barAt(QPoint pos, QSize size) const { return d->core.barAt(pos, size); }

int TolvarWidget::barsShown() const { return d->core.barsShownAt(size()); }

int TolvarWidget::selectedBar() const { return d->core.selectedBar(); }

// A negative index stands for no selection, so asking again for the current state returns true for
// a bar and false for none. Otherwise the core decides. barSelected is not emitted from here, only
// from a mouse press.
bool TolvarWidget::selectBar(int index) {
    if (index == d->core.selectedBar()) return index >= 0;
    bool selected = false;
    d->Change([&] { selected = d->core.selectBar(index); });
    return selected;
}

QSize TolvarWidget::sizeHint() const { return {600, 400}; }

void TolvarWidget::paintEvent(QPaintEvent*) {
    // A null image measures 0 by 0, so if rendering failed the size test makes the next paint try
    // again, although faceCurrent is set.
    if (!d->faceCurrent || d->face.size() != size()) {
        // Let go of the last face first, so that the core draws the new
        // one over it instead of in memory of its own.
        d->face = QImage();
        d->face = render(size());
        d->faceCurrent = true;
    }
    QPainter p(this);
    // Shown pixel for pixel; on a scaled screen each pixel becomes a block.
    if (!d->face.isNull())
        p.drawImage(0, 0, d->face);
    else
        p.fillRect(rect(), palette().window());
}

void TolvarWidget::resizeEvent(QResizeEvent*) {
    d->faceCurrent = false;
    update();
}

// Only the palette matters to the cached face; the base class still gets every event.
void TolvarWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        d->faceCurrent = false;
        update();
    }
    QWidget::changeEvent(event);
}

void TolvarWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const auto bar = d->core.barAt(event->position().toPoint(), size());
    if (!bar) return;
    // Pressing the bar that is already selected still runs this and emits barSelected again,
    // unlike selectBar(), which returns early. The value is read after the change, so it belongs
    // to the pressed bar.
    d->Change([&] { d->core.selectBar(*bar); });
    emit barSelected(*bar, d->core.selectedValue());
}

// popup() returns at once and the menu deletes itself on closing, taking the group and the actions
// with it. The handlers therefore run after this function has ended and may hold only copies of
// its locals, as with picked.
void TolvarWidget::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* group = new QActionGroup(menu);
    for (const TModeChoice& choice : kModeChoices) {
        QAction* item = menu->addAction(QString::fromStdString(translate(kTextContext, choice.Caption)));
        item->setObjectName(QString::fromUtf8(choice.Name));
        item->setCheckable(true);
        item->setChecked(choice.Mode == mode());
        group->addAction(item);
        const Mode picked = choice.Mode;
        connect(item, &QAction::triggered, this, [this, picked] { setMode(picked); });
    }
    // Receivers connected directly add their own actions to the menu during the emit. A higher
    // count afterwards shows that they did: the first added action then sits at index modeItems,
    // and the separator goes in front of it. Without additions no separator appears.
    if (const auto bar = d->core.barAt(event->pos(), size())) {
        const qsizetype modeItems = menu->actions().size();
        emit barContextMenu(*bar, menu);
        if (menu->actions().size() > modeItems) menu->insertSeparator(menu->actions().at(modeItems));
    }
    menu->popup(event->globalPos());
}

}  // namespace tolvar
