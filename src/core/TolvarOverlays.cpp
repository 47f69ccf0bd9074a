// Everything drawn over the bars: limit lines, the legend of counts, the
// readout and marker of the selected bar, the scale; and the bar a click hits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>
#include "TolvarEngine.h"
#include "TolvarGeometry.h"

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

const char* const kCountText = TOLVAR_TRANSLATE_NOOP("tolvar::TTolvar", "Число индикаторов : ");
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

void TTolvarEngine::DrawLimitLine(long double Limit) {
    TCanvas* c = FBuffer->Canvas();
    const int y = ValueToY(Limit);
    c->MoveTo(FPlot.Left, y);
    c->LineTo(LinesEnd(FPlot, FHighIndex), y);
}

void TTolvarEngine::DrawLimitLines() {
    TColor lowerColor;
    if (FMode == cmDam)
        lowerColor = FWarningColor;
    else if (FMode == cmLimit)
        lowerColor = FAlarmColor;
    else
        return;
    TCanvas* c = FBuffer->Canvas();
    c->Pen.Color = lowerColor;
    DrawLimitLine(FLowerLimit);
    c->Pen.Color = FAlarmColor;
    DrawLimitLine(FUpperLimit);
    DrawBarLimitMarks(lowerColor);
}

void TTolvarEngine::DrawBarLimitMarks(TColor LowerColor) {
    TCanvas* c = FBuffer->Canvas();
    const int n = int(std::min<std::size_t>(FBarLimits.size(), std::size_t(FValues.Length())));
    for (int i = 0; i < n; ++i) {
        if (!FBarLimits[std::size_t(i)]) continue;
        const std::int64_t x = FPlot.Left + std::int64_t(kBarPitch) * i;
        if (x - kMarkOverhang >= FBuffer->Width()) break;
        const int left = ClampToInt32(x - kMarkOverhang), right = ClampToInt32(x + 8 + kMarkOverhang);
        const TBarLimits& l = *FBarLimits[std::size_t(i)];
        c->Pen.Color = LowerColor;
        c->MoveTo(left, ValueToY(l.Lower));
        c->LineTo(right, ValueToY(l.Lower));
        c->Pen.Color = FAlarmColor;
        c->MoveTo(left, ValueToY(l.Upper));
        c->LineTo(right, ValueToY(l.Upper));
    }
}

void TTolvarEngine::DrawLegendRow(int Top, TColor Color, std::uint32_t Count) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(Color);
    c->FillRect(Rect(kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare));
    c->Brush.SetStyle(bsClear);
    c->TextOut(kLegendLeft + kTextIndent, Top - 2, Joined(translate(kTextContext, kCountText), IntToStr(Count)));
}

void TTolvarEngine::DrawNoDataLegendRow(int Top) {
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetColor(FBackColor);
    c->Pen.Color = FNoDataColor;
    c->Rectangle(kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare);
    HatchInside(*c, kLegendLeft, Top, kLegendLeft + kSquare, Top + kSquare, FNoDataColor);
    c->Brush.SetStyle(bsClear);
    c->TextOut(kLegendLeft + kTextIndent, Top - 2, Joined(translate(kTextContext, kNoDataCountText), IntToStr(FNoDataCount)));
}

void TTolvarEngine::DrawLegend() {
    TCanvas* c = FBuffer->Canvas();
    // Rows: normal first, then warning, then alarm (in the warning row's
    // place when there are no warnings), then no data after the last row
    // shown. A fourth row brings the rows closer and the legend lower.
    const int alarmRow = FWarningCount != 0 ? 2 : 1;
    const int noDataRow = FAlarmCount != 0 ? alarmRow + 1 : FWarningCount != 0 ? 2 : 1;
    const bool noData = FNoDataCount != 0;
    const int pitch = noData && noDataRow == 3 ? kTightRowPitch : kRowPitch;
    const int bottom = FHeader.Top + FHeader.Height - (noData ? 4 : 8);
    const auto rowTop = [&](int row) { return FHeader.Top + 4 + pitch * row; };
    c->Brush.SetStyle(bsSolid);
    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(kLegendLeft, FHeader.Top, kReadoutLeft, bottom));
    if (FNormalCount != 0) DrawLegendRow(rowTop(0), FNormalColor, FNormalCount);
    if (FWarningCount != 0) DrawLegendRow(rowTop(1), FWarningColor, FWarningCount);
    if (FAlarmCount != 0) DrawLegendRow(rowTop(alarmRow), FAlarmColor, FAlarmCount);
    if (noData) DrawNoDataLegendRow(rowTop(noDataRow));
}

void TTolvarEngine::DrawSelection() {
    // A selection left beyond a shorter array is kept but not shown; it
    // shows again once the array is long enough.
    if (FSelected < 0 || FSelected >= FValues.Length()) return;
    TCanvas* c = FBuffer->Canvas();
    c->Brush.SetStyle(bsSolid);

    const int stripTop = FFooter.Top + 16, stripBottom = FFooter.Top + 24;
    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(FPlot.Left, stripTop, ClampToInt32(std::int64_t(FPlot.Left) + FPlot.Width), stripBottom));
    const int m = ClampToInt32(FPlot.Left + std::int64_t(kBarPitch) * FSelected);
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(m, stripTop, ClampToInt32(std::int64_t(m) + kSquare), stripBottom));

    // A name or a note may reach past the readout's usual right edge, to
    // the header's.
    const TBarExtras* extras = ExtrasOf(FSelected);
    const bool wide = extras && (!extras->Name.empty() || !extras->Note.empty());
    const int right = wide ? std::max(kReadoutRight, FHeader.Left + FHeader.Width) : kReadoutRight;
    c->Brush.SetColor(FBackColor);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top, right, FHeader.Top + FHeader.Height - 8));
    c->Brush.SetColor(clAqua);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top + 4, kReadoutLeft + kSquare, FHeader.Top + 12));
    c->Brush.SetStyle(bsClear);
    if (extras && !extras->Name.empty())
        c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 2,
                   Joined(translate(kTextContext, kSelectedText), IntToStr(FSelected), kNameSeparator, extras->Name));
    else
        c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 2, Joined(translate(kTextContext, kSelectedText), IntToStr(FSelected)));

    LoadCurrentBar(FSelected);

    c->Brush.SetColor(FCurColor);
    c->FillRect(Rect(kReadoutLeft, FHeader.Top + 20, kReadoutLeft + kSquare, FHeader.Top + 28));
    c->Brush.SetStyle(bsClear);
    if (FCurZone == vzNoData)
        c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 18, Joined(translate(kTextContext, kValueText), translate(kTextContext, kNoDataValueText)));
    else if (!FUncertain.empty() && FUncertain[std::size_t(FSelected)])
        c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 18,
                   Joined(translate(kTextContext, kValueText), FloatToStr(FCurValue), " ", FUnits, translate(kTextContext, kUncertainText)));
    else
        c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 18,
                   Joined(translate(kTextContext, kValueText), FloatToStr(FCurValue), " ", FUnits));
    if (extras && !extras->Note.empty()) c->TextOut(kReadoutLeft + kTextIndent, FHeader.Top + 34, extras->Note);
}

void TTolvarEngine::DrawScale() {
    TCanvas* c = FBuffer->Canvas();
    const TLayoutRegion& S = FScale;
    const int base = S.Top + S.Height;
    const int step = int(Round(S.Height / (long double)kScaleDivisions));
    const long double tenth = FFullScale / kScaleDivisions;

    c->Pen.Color = FScaleColor;
    c->MoveTo(S.Left, base - kScaleDivisions * step);
    c->LineTo(S.Left, base);
    for (int i = 0; i <= kScaleDivisions; ++i) {
        c->Pen.Color = FScaleColor;
        const int y = base - i * step;
        c->MoveTo(S.Left, y);
        c->LineTo(S.Left + kTickLength, y);
        c->TextOut(S.Left + kLabelIndent, y - 4, Format("%5.2f", tenth * i));
        if (FShowGrid) {
            c->Pen.Color = clGray;
            c->MoveTo(FPlot.Left, y);
            c->LineTo(LinesEnd(FPlot, FHighIndex), y);
        }
    }
}

std::optional<int> TTolvarEngine::BarAt(int X, int Y) const {
    if (Y < FPlot.Top || std::int64_t(Y) > std::int64_t(FPlotBottom) + 16) return std::nullopt;
    const std::int64_t i = Round((std::int64_t(X) - kClickPlotLeft) / (long double)kBarPitch);
    if (i < 0 || i > std::int64_t(FValues.Length()) - 1) return std::nullopt;
    return int(i);
}

}  // namespace tolvar
