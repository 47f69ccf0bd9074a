// The headless indicator: the widget's settings with their reconciliation,
// the values of the last redraw, and the picture drawn by the same routines
// as the port's.
#include <tolvar/TolvarCore.h>

#include <tolvar/Graphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AsynchBeep.h"
#include "TolvarGeometry.h"
#include "TolvarEngine.h"
#include "TolvarModes.h"
#include "TolvarPainter.h"

namespace tolvar {

namespace {

// The face around the picture, as the port's panel places its parts.
constexpr int kPictureLeft = 2, kPictureTop = 20;
// At 600 x 400 the picture is 596 x 360 and covers columns 2 to 597 and rows 20 to 379; the status
// line starts at row 382.
constexpr int kPictureMarginX = 4, kPictureMarginY = 40;
constexpr int kCaptionTop = 3, kStatusFromBottom = 18;

TColor ToColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

}  // namespace

class TolvarCore::Private {
public:
    Private() {
        engine.SetGroupName(translate(kTextContext, kDefaultGroupName));
        beeper = new TAsynchBeep(true);
        beeper->FreeOnTerminate = true;
        beeper->FFrequency = 440;
        beeper->FDuration = 100;
        beeper->FPause = 50;
    }
    ~Private() {
        // A parked beeper ends at once, one in its tone cycle when the cycle
        // is over; nothing waits for it.
        beeper->TerminateAndResume();
    }

    // The limits as asked for, signs kept; the engine holds them reconciled
    // under the rule for signs.
    void Reconcile() {
        const double fullScale = double(engine.Settings().FullScale);
        const LimitRule rule = engine.Settings().SignedLimits ? LimitRule::Signed : LimitRule::Magnitudes;
        const ControlInForce c =
            reconcileControl(engine.Settings().Mode, fullScale, double(askedLower), double(askedUpper), rule);
        engine.SetLimitsInForce(c.limits.lower, c.limits.upper);
        engine.SetMode(c.mode);
        if (!askedBarLimits.empty()) {
            barLimits.assign(askedBarLimits.size(), std::nullopt);
            for (std::size_t i = 0; i < askedBarLimits.size(); ++i) {
                const std::optional<ValueLimits>& asked = askedBarLimits[i];
                if (!asked) continue;
                const ValueLimits l = reconcileValueLimits(fullScale, asked->lower, asked->upper, rule);
                barLimits[i] = TBarLimits{l.lower, l.upper};
            }
            engine.SetBarLimits(barLimits);
        }
        Recount();
    }

    void Recount() {
        if (drawn)
            engine.CountAll();
        else
            engine.ResetCounters();
    }

    // The picture at its own size onto `to`, as the port's redraw leaves it,
    // with bar `selected` selected (-1: none). The engine is only read: its
    // selection, counts and layout stay as they are.
    void Paint(TBitmap& to, int selected) const {
        to.Canvas()->Font.Name = "Tahoma";
        to.Canvas()->Font.Size = 8;
        TTolvarPainter painter(engine, to, selected);
        painter.FillBackground(engine.Colors().Back);
        if (!drawn) return;
        painter.DrawBars();
        painter.DrawScale();
    }

    TTolvarEngine engine;
    long double askedUpper = 0, askedLower = 0;
    // The values, qualities and limits given, taken by the next redraw.
    TArrValue given;
    std::vector<Quality> givenQualities;
    std::vector<std::optional<ValueLimits>> givenLimits;
    std::vector<std::optional<ValueLimits>> askedBarLimits;
    // Those limits reconciled, kept for their memory from one redraw to the next.
    std::vector<std::optional<TBarLimits>> barLimits;
    bool drawn = false;
    bool muted = false;
    bool toneOnRedraw = true;
    bool normalSet = false;  // a normal colour of the host's, kept when the look changes
    TAsynchBeep* beeper = nullptr;
    // The extras last given, also held (read-only) by the engine and refilled
    // in place by the next set.
    std::shared_ptr<std::vector<TBarExtras>> extras;
    // The face render() drew last, drawn over by the next call unless it is
    // still held elsewhere.
    QImage face;
};

TolvarCore::TolvarCore() : d(std::make_unique<Private>()) {}
TolvarCore::~TolvarCore() = default;

QString TolvarCore::groupName() const { return QString::fromStdString(d->engine.Settings().GroupName); }
void TolvarCore::setGroupName(const QString& name) { d->engine.SetGroupName("  " + name.toStdString()); }

QString TolvarCore::units() const { return QString::fromStdString(d->engine.Settings().Units); }
void TolvarCore::setUnits(const QString& units) { d->engine.SetUnits(units.toStdString()); }

double TolvarCore::fullScale() const { return double(d->engine.Settings().FullScale); }
void TolvarCore::setFullScale(double value) {
    d->engine.SetFullScale(value);
    d->Reconcile();
}

double TolvarCore::lowerLimit() const { return double(d->engine.Settings().LowerLimit); }
void TolvarCore::setLowerLimit(double value) {
    d->askedLower = TTolvarEngine::SettingValue(value);
    d->Reconcile();
}

double TolvarCore::upperLimit() const { return double(d->engine.Settings().UpperLimit); }
void TolvarCore::setUpperLimit(double value) {
    d->askedUpper = TTolvarEngine::SettingValue(value);
    d->Reconcile();
}

QColor TolvarCore::normalColor() const {
    const TColor c = d->engine.Colors().Normal;
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
void TolvarCore::setNormalColor(const QColor& colour) {
    d->engine.SetNormalColor(ToColor(colour));
    d->normalSet = true;
}

ZeroRule TolvarCore::zeroRule() const { return d->engine.Settings().CountZero ? ZeroRule::Judged : ZeroRule::Uncounted; }
void TolvarCore::setZeroRule(ZeroRule rule) {
    if (rule == zeroRule()) return;
    d->engine.SetCountZero(rule == ZeroRule::Judged);
    d->Recount();
}

LimitRule TolvarCore::limitRule() const {
    return d->engine.Settings().SignedLimits ? LimitRule::Signed : LimitRule::Magnitudes;
}
void TolvarCore::setLimitRule(LimitRule rule) {
    if (rule == limitRule()) return;
    d->engine.SetSignedLimits(rule == LimitRule::Signed);
    d->Reconcile();
}

Theme TolvarCore::theme() const { return d->engine.Settings().Isa101 ? Theme::Isa101 : Theme::Classic; }
void TolvarCore::setTheme(Theme theme) {
    if (theme == this->theme()) return;
    const bool isa = theme == Theme::Isa101;
    TTolvarColors colours = isa ? TTolvarColors::Isa101() : TTolvarColors::Classic();
    if (d->normalSet) colours.Normal = d->engine.Colors().Normal;
    d->engine.SetColors(colours);
    d->engine.SetLook(isa, d->engine.Settings().StateMarks);
}

bool TolvarCore::stateMarks() const { return d->engine.Settings().StateMarks; }
void TolvarCore::setStateMarks(bool on) { d->engine.SetLook(d->engine.Settings().Isa101, on); }

void TolvarCore::setUnacknowledged(std::span<const bool> unacknowledged) {
    d->engine.SetUnacknowledged(std::vector<bool>(unacknowledged.begin(), unacknowledged.end()));
}
bool TolvarCore::blinkOn() const { return !d->engine.Settings().BlinkOff; }
void TolvarCore::setBlinkOn(bool on) { d->engine.SetBlinkOff(!on); }

AlarmLimits TolvarCore::alarmLimits() const {
    const TAlarmLimits& l = d->engine.Settings().Alarms;
    const auto number = [](const std::optional<long double>& v) {
        return v ? std::optional<double>(double(*v)) : std::nullopt;
    };
    return {number(l.LoLo), number(l.Lo), number(l.Hi), number(l.HiHi), number(l.SetPoint)};
}
void TolvarCore::setAlarmLimits(const AlarmLimits& limits) {
    d->engine.SetAlarmLimits(ToAlarmLimits(limits));
    d->Recount();
}
void TolvarCore::setValueAlarmLimits(std::span<const std::optional<AlarmLimits>> limits) {
    std::vector<std::optional<TAlarmLimits>> own;
    for (std::size_t i = 0; i < limits.size(); ++i)
        if (limits[i]) {
            own.resize(limits.size());
            for (std::size_t k = i; k < limits.size(); ++k)
                if (limits[k]) own[k] = ToAlarmLimits(*limits[k]);
            break;
        }
    d->engine.SetBarAlarmLimits(std::move(own));
    d->Recount();
}

Mode TolvarCore::mode() const { return d->engine.Settings().Mode; }
void TolvarCore::setMode(Mode mode) {
    if (mode == d->engine.Settings().Mode) return;
    d->engine.SetMode(mode);
    d->Reconcile();
}

QString TolvarCore::statusText() const { return QString::fromStdString(StatusText(d->engine.Settings().Mode)); }

void TolvarCore::setValues(std::span<const double> values, std::span<const Quality> qualities,
                           std::span<const std::optional<ValueLimits>> limits) {
    if (values.empty()) return;
    const std::size_t n = values.size();
    TArrValue a;
    a.SetLength(int(n));
    for (std::size_t i = 0; i < n; ++i) a[int(i)] = values[i];
    d->given = a;
    // Kept only when some value is not simply a measurement, so that values
    // without qualities take the quick paths.
    d->givenQualities.clear();
    const std::size_t given = std::min(n, qualities.size());
    if (std::any_of(qualities.begin(), qualities.begin() + std::ptrdiff_t(given), [](Quality q) { return q != Quality::Good; })) {
        d->givenQualities.assign(qualities.begin(), qualities.begin() + std::ptrdiff_t(given));
        d->givenQualities.resize(n, Quality::Good);
    }
    d->givenLimits.clear();
    for (std::size_t i = 0; i < limits.size() && i < n; ++i)
        if (limits[i]) {
            d->givenLimits.assign(limits.begin(), limits.begin() + std::ptrdiff_t(std::min(n, limits.size())));
            d->givenLimits.resize(n);
            break;
        }
}

bool TolvarCore::redraw() {
    if (d->given.Length() == 0) return false;
    TTolvarEngine& e = d->engine;
    e.SetValues(d->given);
    e.SetQualities(d->givenQualities);
    d->askedBarLimits = d->givenLimits;
    d->drawn = true;
    d->Reconcile();
    const TTolvarCounts& n = e.Counts();
    if ((n.Warning != 0 || n.Alarm != 0) && d->toneOnRedraw) soundTone();
    return true;
}

void TolvarCore::setExtras(std::span<const BarExtras> extras) {
    if (extras.empty()) {
        d->engine.SetExtras(nullptr);
        d->extras.reset();
        return;
    }
    // A host with history hands over a new set before every redraw: the last
    // set is refilled in place (nothing but the engine holds it, and no
    // picture is being drawn meanwhile).
    if (!d->extras) d->extras = std::make_shared<std::vector<TBarExtras>>();
    std::vector<TBarExtras>& to = *d->extras;
    to.resize(extras.size());
    const auto text = [](const QString& from, String& into) {
        if (from.isEmpty())
            into.clear();
        else
            into = from.toStdString();
    };
    const auto number = [](const std::optional<double>& from) {
        return from ? std::optional<long double>(*from) : std::nullopt;
    };
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const BarExtras& x = extras[i];
        TBarExtras& e = to[i];
        text(x.name, e.Name);
        text(x.note, e.Note);
        e.Shelved = x.shelved;
        e.BandLow = number(x.bandLow);
        e.BandHigh = number(x.bandHigh);
        e.Peak = number(x.peak);
    }
    d->engine.SetExtras(d->extras);
}

// The engine's values and the given ones are kept, so the next redraw() brings the bars back.
void TolvarCore::clear() {
    d->drawn = false;
    d->Recount();
}

bool TolvarCore::isDrawn() const { return d->drawn; }

int TolvarCore::normalCount() const { return int(d->engine.Counts().Normal); }
int TolvarCore::warningCount() const { return int(d->engine.Counts().Warning); }
int TolvarCore::alarmCount() const { return int(d->engine.Counts().Alarm); }
int TolvarCore::noDataCount() const { return int(d->engine.Counts().NoData); }

int TolvarCore::selectedBar() const { return d->engine.Selected(); }
double TolvarCore::selectedValue() const {
    const TTolvarEngine& e = d->engine;
    const int selected = e.Selected();
    if (selected < 0 || selected >= e.Values().Length() || e.ZoneOf(selected) == vzNoData) return std::nan("");
    return double(e.Values()[selected]);
}

std::optional<int> TolvarCore::barAt(QPoint pos, QSize size) const {
    if (!d->drawn) return std::nullopt;
    const TTolvarLayout layout = TTolvarLayout::Of(size.width() - kPictureMarginX, size.height() - kPictureMarginY);
    return layout.BarAt(pos.x() - kPictureLeft, pos.y() - kPictureTop, d->engine.Values().Length());
}

int TolvarCore::barsShownAt(QSize size) const {
    const int width = size.width() - kPictureMarginX;
    const TTolvarLayout layout = TTolvarLayout::Of(width, size.height() - kPictureMarginY);
    // Bar i covers the columns Plot.Left + kBarPitch i to that + kBarWidth - 1.
    const std::int64_t room = std::int64_t(width) - layout.Plot.Left - detail::kBarWidth;
    const std::int64_t whole = room < 0 ? 0 : room / detail::kBarPitch + 1;
    return int(std::min<std::int64_t>(whole, d->engine.Values().Length()));
}

bool TolvarCore::selectBar(int index) {
    if (!d->drawn || index < 0 || index >= d->engine.Values().Length()) return false;
    d->engine.Select(index);
    return true;
}

bool TolvarCore::isMuted() const { return d->muted; }
void TolvarCore::setMuted(bool muted) { d->muted = muted; }
bool TolvarCore::toneOnRedraw() const { return d->toneOnRedraw; }
void TolvarCore::setToneOnRedraw(bool on) { d->toneOnRedraw = on; }
void TolvarCore::soundTone() {
    if (!d->muted) d->beeper->Resume();
}

QImage TolvarCore::picture(QSize size) const {
    if (size.width() < 1 || size.height() < 1) return {};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // Painted in place: the picture fills every pixel of it.
    TBitmap on;
    on.Borrow(reinterpret_cast<std::uint32_t*>(image.bits()), size.width(), size.height(),
              int(image.bytesPerLine() / 4));
    d->Paint(on, d->engine.Selected());
    return image;
}

QImage TolvarCore::render(QSize size, const QColor& background) const {
    return render(size, background, d->engine.Selected());
}

QImage TolvarCore::render(QSize size, const QColor& background, int selectedBar) const {
    if (size.width() < 1 || size.height() < 1) return {};
    // The last face is drawn over again when nobody else holds it any more
    // (a widget drops its copy before asking for the next one): no new
    // memory to fault in and nothing to fill twice. A face still held is
    // left as it is, and a new one made.
    QImage& face = d->face;
    if (face.size() != size || !face.isDetached()) {
        face = QImage();
        face = QImage(size, QImage::Format_RGB32);
        if (face.isNull()) return {};
    }
    const int w = size.width(), h = size.height(), stride = int(face.bytesPerLine() / 4);
    TBitmap on;
    on.Borrow(reinterpret_cast<std::uint32_t*>(face.bits()), w, h, stride);
    TCanvas* c = on.Canvas();
    c->Brush.SetColor(ToColor(background));
    const QSize pictureSize(w - kPictureMarginX, h - kPictureMarginY);
    if (pictureSize.isEmpty()) {
        c->FillRect(Rect(0, 0, w, h));
    } else {
        // The background around the picture; the picture, painted in place,
        // fills all of its own part.
        const int pictureRight = kPictureLeft + pictureSize.width();
        const int pictureBottom = kPictureTop + pictureSize.height();
        c->FillRect(Rect(0, 0, w, kPictureTop));
        c->FillRect(Rect(0, kPictureTop, kPictureLeft, pictureBottom));
        c->FillRect(Rect(pictureRight, kPictureTop, w, pictureBottom));
        c->FillRect(Rect(0, pictureBottom, w, h));
        TBitmap picture;
        picture.Borrow(on.Bits() + std::ptrdiff_t(kPictureTop) * stride + kPictureLeft, pictureSize.width(),
                       pictureSize.height(), stride);
        d->Paint(picture, selectedBar);
    }
    c->Font.Name = "Tahoma";
    c->Font.Size = 8;
    c->Font.Color = clBlack;
    c->Brush.SetStyle(bsClear);
    c->TextOut(kPictureLeft, kCaptionTop, d->engine.Settings().GroupName);
    c->TextOut(kPictureLeft, size.height() - kStatusFromBottom, StatusText(d->engine.Settings().Mode));
    return face;
}

QString TolvarCore::accessibleName() const { return QString::fromStdString(TrimmedGroupName(d->engine)); }
QString TolvarCore::accessibleDescription() const {
    return QString::fromStdString(DescribeIndicator(d->engine, StatusText(d->engine.Settings().Mode)));
}

}  // namespace tolvar
