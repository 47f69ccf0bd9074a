// Everything drawn over the bars: limit lines, the legend of counts, the
// readout and marker of the selected bar, the scale; and the bar a click hits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>
#include <tolvar/TolvarCore.h>

#include <tuple>
#include "TolvarEngine.h"
#include "TolvarGeometry.h"
#include "TolvarPainter.h"

namespace tolvar {

using detail::ClampToInt32;
using detail::kBarPitch;

namespace {

// Fixed places in the header band, independent of the picture's size.
constexpr int kLegendLeft = 40;
constexpr int kReadoutLeft = 240;
constexpr int kReadoutRight = 440;
constexpr int kSquare = 8;
constexpr int kRowPitch = 16;
constexpr int kTightRowPitch = 12;  // of a legend with four rows
constexpr int kMarkOverhang = 2;    // a limit mark's reach past each side of its bar
constexpr int kTextIndent = 16;  // from a square's left edge to its text
constexpr int kClickPlotLeft = 72;  // the plot's left edge as clicks see it
constexpr int kScaleDivisions = 10;
constexpr int kTickLength = 8;
constexpr int kLabelIndent = 12;

// The rows of counts read alike as written, told apart by their squares'
// colours; the translation names each row, told by its disambiguation.
const char* const kCountText = "Число индикаторов : ";
const char* const kNormalRow = "normal";
const char* const kWarningRow = "warning";
const char* const kAlarmRow = "alarm";
// For lupdate, which reads the texts to translate from here.
[[maybe_unused]] const char* const kCountRows[] = {
    TOLVAR_TRANSLATE_NOOP3("tolvar::TTolvar", "Число индикаторов : ", "normal"),
    TOLVAR_TRANSLATE_NOOP3("tolvar::TTolvar", "Число индикаторов : ", "warning"),
    TOLVAR_TRANSLATE_NOOP3("tolvar::TTolvar", "Число индикаторов : ", "alarm")};
const char* const kSelectedText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Выбран индикатор : ");
const char* const kValueText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Текущее значение : ");
const char* const kNoDataCountText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Нет данных : ");
const char* const kNoDataValueText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "нет данных");
const char* const kUncertainText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", " (недостоверно)");
const String kNameSeparator = " — ";

// Joins the parts of a text in a buffer that keeps its capacity, so that
// composing the texts of a redraw or a click allocates nothing. The result
// lasts until the next call with parts of the same types.
template <class... Pieces>
std::string_view Joined(const Pieces&... pieces) {
    static String text;
    text.clear();
    (text.append(pieces), ...);
    return text;
}


}  // namespace

// Right end (exclusive) of the limit lines and grid lines: 8 pixels past the
// last bar's right edge.
static int LinesEnd(const TLayoutRegion& plot, std::int32_t highIndex) {
    return ClampToInt32(plot.Left + std::int64_t(kBarPitch) * (std::int64_t(highIndex) + 1));
}

void TTolvarPainter::DrawLimitLine(long double Limit) {
    TCanvas* c = FBuffer->Canvas();
    // The picture draws magnitudes: a signed limit's line lies at its magnitude.
    const int y = ValueToY(std::fabs(Limit));
    c->MoveTo(FLayout.Plot.Left, y);
    c->LineTo(LinesEnd(FLayout.Plot, FEngine.HighIndex()), y);
}

void TTolvarPainter::DrawLimitLines() {
    const TTolvarSettings& s = FEngine.Settings();
    TColor lowerColor;
    if (s.Mode == cmDam)
        lowerColor = FColors.Warning;
    else if (s.Mode == cmLimit)
        lowerColor = FColors.Alarm;
    else
        return;
    TCanvas* c = FBuffer->Canvas();
    // Under threshold control the lower limit is crossed upwards, under
    // tolerance control downwards.
    c->Pen.Color = LineColor(lowerColor, s.Isa101 && Crossed(s.LowerLimit, s.Mode == cmDam, false));
    DrawLimitLine(s.LowerLimit);
    c->Pen.Color = LineColor(FColors.Alarm, s.Isa101 && Crossed(s.UpperLimit, true, false));
    DrawLimitLine(s.UpperLimit);
    DrawBarLimitMarks(lowerColor);
    DrawAlarmLimits();
}

TColor TTolvarPainter::LineColor(TColor Colour, bool Crossed) const {
    return FEngine.Settings().Isa101 && !Crossed ? FColors.Neutral : Colour;
}

bool TTolvarPainter::Crossed(long double Limit, bool High, bool OwnLimits) const {
    const TTolvarSettings& s = FEngine.Settings();
    const long double l = s.SignedLimits ? Limit : std::fabs(Limit);
    const auto& own = FEngine.BarLimits();
    for (int i = 0; i < FEngine.Values().Length(); ++i) {
        // A bar held to limits of its own does not cross the indicator's.
        if (OwnLimits ? FEngine.HasOwnAlarmLimits(i) : std::size_t(i) < own.size() && own[std::size_t(i)]) continue;
        if (FEngine.ZoneOf(i) == vzNoData) continue;
        const long double x = FEngine.Values()[i];
        if (x == 0 && !s.CountZero) continue;
        const long double v = s.SignedLimits ? x : std::fabs(x);
        if (High ? !(v < l) : v < l) return true;
    }
    return false;
}

namespace {

// The four alarm limits of a set, each with the colour of its class.
// Each is given with whether it is a high limit.
template <class Each>
void ForEachAlarmLimit(const TAlarmLimits& L, const TTolvarColors& Colors, Each&& Do) {
    for (const auto& [limit, colour, high] :
         {std::tuple{&L.Lo, Colors.Warning, false}, std::tuple{&L.Hi, Colors.Warning, true},
          std::tuple{&L.LoLo, Colors.Alarm, false}, std::tuple{&L.HiHi, Colors.Alarm, true}})
        if (*limit) Do(**limit, colour, high);
}

}  // namespace

// The span of columns a bar's marks cover, or nothing past the picture.
std::optional<std::pair<int, int>> TTolvarPainter::MarkColumns(int Index) const {
    const std::int64_t x = FLayout.Plot.Left + std::int64_t(kBarPitch) * Index;
    if (x - kMarkOverhang >= FBuffer->Width()) return std::nullopt;
    return std::pair{ClampToInt32(x - kMarkOverhang), ClampToInt32(x + 8 + kMarkOverhang)};
}

void TTolvarPainter::DrawAlarmLimits() {
    TCanvas* c = FBuffer->Canvas();
    const bool isa = FEngine.Settings().Isa101, sign = FEngine.Settings().SignedLimits;
    ForEachAlarmLimit(FEngine.Settings().Alarms, FColors, [&](long double limit, TColor colour, bool high) {
        c->Pen.Color = LineColor(colour, isa && Crossed(limit, high, true));
        DrawLimitLine(limit);
    });
    // Only the bars with limits of their own, not every value.
    const int own = int(std::min<std::size_t>(FEngine.BarAlarmCount(), std::size_t(FEngine.Values().Length())));
    for (int i = 0; i < own; ++i) {
        if (!FEngine.HasOwnAlarmLimits(i)) continue;
        const auto columns = MarkColumns(i);
        if (!columns) break;
        const long double x = FEngine.Values()[i], v = sign ? x : std::fabs(x);
        const bool measured = FEngine.ZoneOf(i) != vzNoData;
        ForEachAlarmLimit(FEngine.AlarmLimitsOf(i), FColors, [&](long double limit, TColor colour, bool high) {
            const int y = ValueToY(std::fabs(limit));
            const long double l = sign ? limit : std::fabs(limit);
            c->Pen.Color = LineColor(colour, measured && (high ? !(v < l) : v < l));
            c->MoveTo(columns->first, y);
            c->LineTo(columns->second, y);
        });
    }
}

void TTolvarPainter::DrawSetPoints() {
    if (!FEngine.Settings().Alarms.SetPoint && FEngine.BarAlarmsEmpty()) return;
    TCanvas* c = FBuffer->Canvas();
    c->Pen.Color = FColors.SetPoint;
    for (int i = 0; i < FEngine.Values().Length(); ++i) {
        const auto columns = MarkColumns(i);
        if (!columns) break;
        const std::optional<long double> at = FEngine.AlarmLimitsOf(i).SetPoint;
        if (!at || std::isnan(*at)) continue;
        const int y = ValueToY(std::fabs(*at));
        c->MoveTo(columns->first, y);
        c->LineTo(columns->second, y);
    }
}

void TTolvarPainter::DrawBarLimitMarks(TColor LowerColor) {
    TCanvas* c = FBuffer->Canvas();
    const std::vector<std::optional<TBarLimits>>& limits = FEngine.BarLimits();
    const int n = int(std::min<std::size_t>(limits.size(), std::size_t(FEngine.Values().Length())));
    const TTolvarSettings& s = FEngine.Settings();
    for (int i = 0; i < n; ++i) {
        if (!limits[std::size_t(i)]) continue;
        const auto columns = MarkColumns(i);
        if (!columns) break;
        const auto [left, right] = *columns;
        const TBarLimits& l = *limits[std::size_t(i)];
        // Crossed by the bar's own value: past the limit, as the class says.
        const int cls = FEngine.ClassOf(i);
        const long double x = FEngine.Values()[i], v = s.SignedLimits ? x : std::fabs(x);
        const bool upperCrossed = cls >= int(ValueClass::Warning) && !(v < l.Upper);
        const bool lowerCrossed = cls >= int(ValueClass::Warning) && (s.Mode == cmDam ? !(v < l.Lower) : v < l.Lower);
        c->Pen.Color = LineColor(LowerColor, lowerCrossed);
        c->MoveTo(left, ValueToY(std::fabs(l.Lower)));
        c->LineTo(right, ValueToY(std::fabs(l.Lower)));
        c->Pen.Color = LineColor(FColors.Alarm, upperCrossed);
        c->MoveTo(left, ValueToY(std::fabs(l.Upper)));
        c->LineTo(right, ValueToY(std::fabs(l.Upper)));
    }
}

void TTolvarPainter::DrawPriorityShapes() {
    const TTolvarSettings& s = FEngine.Settings();
    if (!s.Isa101 && !s.StateMarks) return;
    TCanvas* c = FBuffer->Canvas();
    for (int i = 0; i < FEngine.Values().Length(); ++i) {
        const auto columns = MarkColumns(i);
        if (!columns) break;
        const int cls = FEngine.ClassOf(i);
        if (cls != int(ValueClass::Warning) && cls != int(ValueClass::Alarm)) continue;
        if (s.BlinkOff && FEngine.IsUnacknowledged(i)) continue;
        // The shape's 12 x 12 box: columns x - 2 to x + 9, rows t to t + 11,
        // t = Y(|v|) - 14 held to the plot's top row.
        const int left = columns->first, x = left + kMarkOverhang;
        const int barTop = std::clamp(ValueToY(std::fabs(FEngine.Values()[i])), FLayout.Plot.Top, FLayout.PlotBottom);
        const int top = std::max(FLayout.Plot.Top, barTop - 14);
        c->Brush.SetStyle(bsSolid);
        if (cls == int(ValueClass::Alarm)) {
            c->Brush.SetColor(FColors.Alarm);
            c->FillRect(Rect(left, top, left + 12, top + 12));
        } else {
            // Row r of the triangle: columns x + 3 - r / 2 to x + 4 + r / 2.
            c->Brush.SetColor(FColors.Warning);
            for (int r = 0; r < 12; ++r) c->FillRect(Rect(x + 3 - r / 2, top + r, x + 5 + r / 2, top + r + 1));
        }
        c->Brush.SetStyle(bsClear);
        c->Font.Color = cls == int(ValueClass::Alarm) ? RGB(255, 255, 255) : RGB(0, 0, 0);
        // The number in the square's middle, and low in the triangle, where it is wide.
        c->TextOut(x + 1, cls == int(ValueClass::Alarm) ? top - 1 : top + 2, cls == int(ValueClass::Alarm) ? "1" : "2");
    }
    c->Font.Color = RGB(255, 255, 255);
}

void TTolvarPainter::DrawLegendRow(int Top, TColor Color, const char* Row, std::uint32_t Count) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(Color);
    c->FillRect(Rect(kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare));
    c->Brush.SetStyle(bsClear);
    c->TextOut(kLegendLeft + kTextIndent, Top - 2, Joined(translate(kTextContext, kCountText, Row), IntToStr(Count)));
}

void TTolvarPainter::DrawNoDataLegendRow(int Top) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(FColors.Back);
    c->Pen.Color = FColors.NoData;
    c->Rectangle(kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare);
    HatchInside(*c, kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare, FColors.NoData);
    c->Brush.SetStyle(bsClear);
    c->TextOut(kLegendLeft + kTextIndent, Top - 2, Joined(translate(kTextContext, kNoDataCountText), IntToStr(FCounts.NoData)));
}

void TTolvarPainter::DrawLegend() {
    TCanvas* c = FBuffer->Canvas();
    const TTolvarCounts& n = FCounts;
    const TLayoutRegion& H = FLayout.Header;
    // Rows: normal first, then warning, then alarm (in the warning row's
    // place when there are no warnings), then no data after the last row
    // shown. A fourth row brings the rows closer and the legend lower.
    const int alarmRow = n.Warning != 0 ? 2 : 1;
    const int noDataRow = n.Alarm != 0 ? alarmRow + 1 : n.Warning != 0 ? 2 : 1;
    const bool noData = n.NoData != 0;
    const int pitch = noData && noDataRow == 3 ? kTightRowPitch : kRowPitch;
    const int bottom = H.Top + H.Height - (noData ? 4 : 8);
    const auto rowTop = [&](int row) { return H.Top + 4 + pitch * row; };
    c->Brush.SetStyle(bsSolid);
    c->Brush.SetColor(FColors.Back);
    c->FillRect(Rect(kLegendLeft, H.Top, kReadoutLeft, bottom));
    if (FEngine.Settings().Isa101) {
        // Every row, each in its place; a square neutral while its count is 0.
        const auto square = [&](TColor colour, std::uint32_t count) { return count != 0 ? colour : FColors.Neutral; };
        const int tight = noData ? kTightRowPitch : kRowPitch;
        const auto at = [&](int row) { return H.Top + 4 + tight * row; };
        DrawLegendRow(at(0), square(FColors.Normal, n.Normal), kNormalRow, n.Normal);
        DrawLegendRow(at(1), square(FColors.Warning, n.Warning), kWarningRow, n.Warning);
        DrawLegendRow(at(2), square(FColors.Alarm, n.Alarm), kAlarmRow, n.Alarm);
        if (noData) DrawNoDataLegendRow(at(3));
        return;
    }
    if (n.Normal != 0) DrawLegendRow(rowTop(0), FColors.Normal, kNormalRow, n.Normal);
    if (n.Warning != 0) DrawLegendRow(rowTop(1), FColors.Warning, kWarningRow, n.Warning);
    if (n.Alarm != 0) DrawLegendRow(rowTop(alarmRow), FColors.Alarm, kAlarmRow, n.Alarm);
    if (noData) DrawNoDataLegendRow(rowTop(noDataRow));
}

void TTolvarPainter::DrawSelection() {
    // A selection left beyond a shorter array is kept but not shown; it
    // shows again once the array is long enough.
    if (FSelected < 0 || FSelected >= FEngine.Values().Length()) return;
    TCanvas* c = FBuffer->Canvas();
    const TLayoutRegion &H = FLayout.Header, &P = FLayout.Plot;
    c->Brush.SetStyle(bsSolid);

    const int stripTop = FLayout.Footer.Top + 16, stripBottom = FLayout.Footer.Top + 24;
    c->Brush.SetColor(FColors.Back);
    c->FillRect(Rect(P.Left, stripTop, ClampToInt32(std::int64_t(P.Left) + P.Width), stripBottom));
    const int m = ClampToInt32(P.Left + std::int64_t(kBarPitch) * FSelected);
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(m, stripTop, ClampToInt32(std::int64_t(m) + kSquare), stripBottom));

    // A name or a note may reach past the readout's usual right edge, to
    // the header's.
    const TBarExtras* extras = FEngine.ExtrasOf(FSelected);
    const bool wide = extras && (!extras->Name.empty() || !extras->Note.empty());
    const int right = wide ? std::max(kReadoutRight, H.Left + H.Width) : kReadoutRight;
    c->Brush.SetColor(FColors.Back);
    c->FillRect(Rect(kReadoutLeft, H.Top, right, H.Top + H.Height - 8));
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(kReadoutLeft, H.Top + 4, kReadoutLeft + kSquare, H.Top + 12));
    c->Brush.SetStyle(bsClear);
    if (extras && !extras->Name.empty())
        c->TextOut(kReadoutLeft + kTextIndent, H.Top + 2,
                   Joined(translate(kTextContext, kSelectedText), IntToStr(FSelected), kNameSeparator, extras->Name));
    else
        c->TextOut(kReadoutLeft + kTextIndent, H.Top + 2, Joined(translate(kTextContext, kSelectedText), IntToStr(FSelected)));

    LoadCurrentBar(FSelected);

    const String& units = FEngine.Settings().Units;
    c->Brush.SetColor(FCurColor);
    c->FillRect(Rect(kReadoutLeft, H.Top + 20, kReadoutLeft + kSquare, H.Top + 28));
    c->Brush.SetStyle(bsClear);
    if (FCurZone == vzNoData)
        c->TextOut(kReadoutLeft + kTextIndent, H.Top + 18, Joined(translate(kTextContext, kValueText), translate(kTextContext, kNoDataValueText)));
    else if (FEngine.IsUncertain(FSelected))
        c->TextOut(kReadoutLeft + kTextIndent, H.Top + 18,
                   Joined(translate(kTextContext, kValueText), FloatToStr(FCurValue), " ", units, translate(kTextContext, kUncertainText)));
    else
        c->TextOut(kReadoutLeft + kTextIndent, H.Top + 18,
                   Joined(translate(kTextContext, kValueText), FloatToStr(FCurValue), " ", units));
    if (extras && !extras->Note.empty()) c->TextOut(kReadoutLeft + kTextIndent, H.Top + 34, extras->Note);
}

void TTolvarPainter::DrawScale() {
    TCanvas* c = FBuffer->Canvas();
    const TTolvarSettings& s = FEngine.Settings();
    const TLayoutRegion& S = FLayout.Scale;
    const int base = S.Top + S.Height;
    const int step = int(Round(S.Height / (long double)kScaleDivisions));
    const long double tenth = s.FullScale / kScaleDivisions;

    c->Pen.Color = FColors.Scale;
    c->MoveTo(S.Left, base - kScaleDivisions * step);
    c->LineTo(S.Left, base);
    for (int i = 0; i <= kScaleDivisions; ++i) {
        c->Pen.Color = FColors.Scale;
        const int y = base - i * step;
        c->MoveTo(S.Left, y);
        c->LineTo(S.Left + kTickLength, y);
        c->TextOut(S.Left + kLabelIndent, y - 4, Format("%5.2f", tenth * i));
        if (s.ShowGrid) {
            c->Pen.Color = clGray;
            c->MoveTo(FLayout.Plot.Left, y);
            c->LineTo(LinesEnd(FLayout.Plot, FEngine.HighIndex()), y);
        }
    }
}

std::optional<int> TTolvarLayout::BarAt(int X, int Y, int Count) const {
    if (Y < Plot.Top || std::int64_t(Y) > std::int64_t(PlotBottom) + 16) return std::nullopt;
    const std::int64_t i = Round((std::int64_t(X) - kClickPlotLeft) / (long double)kBarPitch);
    if (i < 0 || i > std::int64_t(Count) - 1) return std::nullopt;
    return int(i);
}

}  // namespace tolvar
