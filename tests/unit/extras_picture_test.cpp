// What the core draws for values without data, per-value limits and a host's
// extras (band, peak, shelved mark, name and note), read back from real
// pixels and checked against the geometry TolvarCore.h writes out.
//
// Geometry used throughout, for a 596 x 360 picture: b = 324, the plot has
// rows 60 to 323, bar i columns x = 72 + 16 i to x + 7; with a full scale of
// 200 a magnitude v lies at row Y(v) = 324 - trunc(v * 264 / 200). Limits
// 150 and 180 give the full-width lines on rows 126 and 87.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <tolvar/Graphics.h>
#include <tolvar/TolvarCore.h>

#include "TestSupport.h"
#include "TolvarGeometry.h"

namespace tolvar {

namespace {

constexpr QSize kSize(596, 360);
constexpr int kB = 324, kPlotTop = 60;
constexpr QRgb kBlack = qRgb(0, 0, 0), kGrey = qRgb(128, 128, 128), kWhite = qRgb(255, 255, 255),
               kLime = qRgb(0, 255, 0), kYellow = qRgb(255, 255, 0), kRed = qRgb(255, 0, 0),
               kBand = qRgb(64, 64, 80), kAqua = qRgb(0, 255, 255);

int Y(double v) { return kB - int(std::trunc(v * 264 / 200)); }
int BarX(int i) { return 72 + 16 * i; }

QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000u; }

// The documented no-data cell of the bar at column x: grey outline, inside
// background hatched grey where (column - x) + (row - 60) is a multiple of 4.
QRgb NoDataCell(int x, int column, int row) {
    const int i = column - x;
    if (i == 0 || i == 7 || row == kPlotTop || row == kB - 1) return kGrey;
    return (i + row - kPlotTop) % 4 == 0 ? kGrey : kBlack;
}

struct ModeColours {
    Mode mode;
    QRgb lowerLine;  // 0: no lines
    QRgb small;      // the colour of a bar of 20 or 50 (below both limits)
};
const ModeColours kModes[] = {
    {Mode::Off, 0, kLime},
    {Mode::Threshold, kYellow, kLime},
    {Mode::Tolerance, kRed, kRed},
};

class ExtrasPictureTest : public ::testing::Test {
protected:
    ExtrasPictureTest() { Configure(core, Mode::Off); }
    // Full scale 200, limits 150 and 180, and the mode.
    static void Configure(TolvarCore& c, Mode mode) {
        c.setFullScale(200);
        c.setUpperLimit(180);
        c.setLowerLimit(150);
        c.setMode(mode);
    }
    // The values (with their qualities and limits) redrawn under the mode.
    static void Draw(TolvarCore& c, Mode mode, std::span<const double> values, std::span<const Quality> qualities = {},
                     std::span<const std::optional<ValueLimits>> limits = {}) {
        Configure(c, mode);
        c.setValues(values, qualities, limits);
        c.redraw();
    }
    QImage Picture() { return core.picture(kSize); }
    TolvarCore core;
};

// ---- Without anything new, nothing changes -----------------------------------------

// Good qualities, no limits of their own and empty extras draw the picture
// of plain values, in every mode and with a bar selected.
TEST_F(ExtrasPictureTest, NothingGivenDrawsThePlainPicture) {
    const std::vector<double> values = {120, 165, 185, 90, std::nan(""), 0, 199, -170};
    const std::vector<Quality> good(values.size(), Quality::Good);
    const std::vector<std::optional<ValueLimits>> none(values.size());
    const std::vector<BarExtras> empty(values.size());
    for (const ModeColours& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        TolvarCore plain;
        Draw(plain, m.mode, values);
        plain.selectBar(2);
        Configure(core, m.mode);
        core.setValues(values, good, none);
        core.setExtras(empty);
        core.redraw();
        core.selectBar(2);
        EXPECT_EQ(core.picture(kSize), plain.picture(kSize));
        EXPECT_EQ(core.render({600, 400}, Qt::white), plain.render({600, 400}, Qt::white));
        EXPECT_EQ(core.noDataCount(), 0);
        // Extras given and taken back leave nothing behind.
        const BarExtras some[] = {{"a", "b", true, 10, 190, 195}, {"c", {}, true, {}, {}, 100}};
        core.setExtras(some);
        EXPECT_NE(core.picture(kSize), plain.picture(kSize));
        // Empty extras after some (a name on the selected bar, bands, peaks)
        // leave nothing of them either.
        core.selectBar(0);
        plain.selectBar(0);
        core.setExtras(empty);
        EXPECT_EQ(core.picture(kSize), plain.picture(kSize));
        core.setExtras(some);
        core.setExtras({});
        EXPECT_EQ(core.picture(kSize), plain.picture(kSize));
    }
}

// ---- Values without data ------------------------------------------------------------

// A value without data is the hatched cell over the plot's height in every
// mode, whatever its number, and the neighbours are drawn as ever.
TEST_F(ExtrasPictureTest, ANoDataValueIsAHatchedCellInEveryMode) {
    const double values[] = {20, 190, 20};
    const Quality qualities[] = {Quality::Good, Quality::NoData, Quality::Good};
    for (const ModeColours& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        Draw(core, m.mode, values, qualities);
        const QImage p = Picture();
        for (int row = kPlotTop; row < kB; ++row) {
            if (m.lowerLine && (row == Y(150) || row == Y(180))) continue;  // the full-width lines cross it
            for (int column = BarX(1); column < BarX(1) + 8; ++column)
                ASSERT_EQ(At(p, column, row), NoDataCell(BarX(1), column, row)) << column << "," << row;
            ASSERT_EQ(At(p, BarX(1) - 1, row), kBlack) << row;
            ASSERT_EQ(At(p, BarX(1) + 8, row), kBlack) << row;
        }
        for (int bar : {0, 2}) {
            EXPECT_EQ(At(p, BarX(bar), Y(20)), m.small);
            EXPECT_EQ(At(p, BarX(bar), Y(20) - 1), kBlack);
        }
        EXPECT_EQ(core.noDataCount(), 1);
        EXPECT_EQ(core.normalCount() + core.warningCount() + core.alarmCount(), 2);
    }
}

// The legend's no-data row: after the last row shown, its square drawn like
// a no-data cell, and the rows closer when it is the fourth. The whole
// legend (columns 40 to 239, rows 4 to 55) is compared with one drawn from
// the documented places.
TEST_F(ExtrasPictureTest, TheLegendCountsNoDataAfterItsLastRow) {
    struct Case {
        const char* name;
        Mode mode;
        std::vector<double> values;
        int noDataCount;
        // The rows shown as (colour, count); the no-data row comes last.
        std::vector<std::pair<QRgb, int>> rows;
        std::vector<int> rowOf;  // the row of each, no-data last
        int pitch;
    };
    const double n = std::nan("");  // without data
    const Case cases[] = {
        {"OffOnlyNormal", Mode::Off, {100, n, n}, 2, {{kLime, 1}}, {0, 1}, 16},
        {"OffNothingButNoData", Mode::Off, {n}, 1, {}, {1}, 16},
        {"ThresholdWarningsNoAlarms", Mode::Threshold, {100, 160, n}, 1, {{kLime, 1}, {kYellow, 1}}, {0, 1, 2}, 16},
        {"ToleranceNormalAndAlarm", Mode::Tolerance, {160, 100, 190, n}, 1, {{kLime, 1}, {kRed, 2}}, {0, 1, 2}, 16},
        {"ThresholdAllThree", Mode::Threshold, {100, 160, 190, n, n, n}, 3,
         {{kLime, 1}, {kYellow, 1}, {kRed, 1}}, {0, 1, 2, 3}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Quality> qualities;
        for (double v : c.values) qualities.push_back(std::isnan(v) ? Quality::NoData : Quality::Good);
        Draw(core, c.mode, c.values, qualities);
        ASSERT_EQ(core.noDataCount(), c.noDataCount);

        TBitmap expected;
        ASSERT_TRUE(expected.SetSize(200, 52));  // columns 40..239, rows 4..55
        TCanvas* e = expected.Canvas();
        e->Brush.SetColor(clBlack);
        e->FillRect(Rect(0, 0, 200, 52));
        e->Font.Color = clWhite;
        const auto top = [&](int row) { return 8 + c.pitch * row - 4; };
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            const QRgb q = c.rows[r].first;
            e->Brush.SetColor(RGB(qRed(q), qGreen(q), qBlue(q)));
            e->FillRect(Rect(0, top(c.rowOf[r]), 8, top(c.rowOf[r]) + 8));
            e->Brush.SetStyle(bsClear);
            e->TextOut(16, top(c.rowOf[r]) - 2, "Число индикаторов : " + std::to_string(c.rows[r].second));
        }
        const int t = top(c.rowOf.back());
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const bool edge = row == 0 || row == 7 || column == 0 || column == 7;
                if (edge || (row + column) % 4 == 0) e->SetPixel(column, t + row, clGray);
            }
        e->Brush.SetStyle(bsClear);
        e->TextOut(16, t - 2, "Нет данных : " + std::to_string(c.noDataCount));

        const QImage p = Picture().copy(40, 4, 200, 52);
        EXPECT_EQ(p, expected.Image()->convertToFormat(p.format()));
    }
}

// Clicking a bar without data reads out its name, "нет данных" with a grey
// square, and its note; an uncertain value says so after its units. The
// readout (columns 240 to W - 9 = 587, rows 4 to 51) is compared with one
// drawn from the documented places.
TEST_F(ExtrasPictureTest, TheReadoutOfABarTellsItsNameQualityAndNote) {
    const double values[] = {120, 165};
    const Quality qualities[] = {Quality::Uncertain, Quality::NoData};
    const BarExtras extras[] = {{"Фидер 1", {}, false, {}, {}, {}},
                                {"Фидер 2", "нет ответа от источника, 12 с", false, {}, {}, {}}};
    core.setUnits("кВт");
    core.setMode(Mode::Threshold);
    core.setValues(values, qualities);
    core.setExtras(extras);
    core.redraw();
    struct Case {
        int bar;
        QRgb square;
        std::string first, second, note;
    };
    const Case cases[] = {
        {0, kLime, "Выбран индикатор : 0 — Фидер 1", "Текущее значение : 120 кВт (недостоверно)", ""},
        {1, kGrey, "Выбран индикатор : 1 — Фидер 2", "Текущее значение : нет данных", "нет ответа от источника, 12 с"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar);
        ASSERT_TRUE(core.selectBar(c.bar));
        TBitmap expected;
        ASSERT_TRUE(expected.SetSize(348, 48));  // columns 240..587, rows 4..51
        TCanvas* e = expected.Canvas();
        e->Brush.SetColor(clBlack);
        e->FillRect(Rect(0, 0, 348, 48));
        e->Font.Color = clWhite;
        e->Brush.SetColor(clAqua);
        e->FillRect(Rect(0, 4, 8, 12));
        e->Brush.SetColor(RGB(qRed(c.square), qGreen(c.square), qBlue(c.square)));
        e->FillRect(Rect(0, 20, 8, 28));
        e->Brush.SetStyle(bsClear);
        e->TextOut(16, 2, c.first);
        e->TextOut(16, 18, c.second);
        if (!c.note.empty()) e->TextOut(16, 34, c.note);
        const QImage p = Picture().copy(240, 4, 348, 48);
        EXPECT_EQ(p, expected.Image()->convertToFormat(p.format()));
        EXPECT_EQ(At(Picture(), 72 + 16 * c.bar, 324 + 16), kAqua) << "the selection marker";
    }
    EXPECT_TRUE(std::isnan(core.selectedValue())) << "no data is never read as a number";
}

// ---- Limits of one value -------------------------------------------------------------

// Marks 12 columns wide (x - 2 to x + 9) at the value's own limits, in the
// colours of the full-width lines, under control only.
TEST_F(ExtrasPictureTest, LimitsOfOneValueAreMarksAcrossItsBar) {
    const double values[] = {20, 20, 20};
    const std::optional<ValueLimits> limits[] = {std::nullopt, ValueLimits{100, 140}, std::nullopt};
    for (const ModeColours& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        Draw(core, m.mode, values, {}, limits);
        const QImage p = Picture();
        for (const auto& [row, colour] : {std::pair{Y(100), m.lowerLine}, std::pair{Y(140), m.mode == Mode::Off ? 0 : kRed}}) {
            for (int column = BarX(1) - 2; column <= BarX(1) + 9; ++column)
                EXPECT_EQ(At(p, column, row), colour ? colour : kBlack) << column << "," << row;
            EXPECT_EQ(At(p, BarX(1) - 3, row), kBlack) << row;
            EXPECT_EQ(At(p, BarX(1) + 10, row), kBlack) << row;
            EXPECT_EQ(At(p, BarX(0) + 4, row), kBlack) << "no mark on a bar without limits of its own";
        }
        // The full-width lines keep the indicator's limits.
        if (m.lowerLine) {
            EXPECT_EQ(At(p, BarX(1) + 4, Y(150)), m.lowerLine);
            EXPECT_EQ(At(p, BarX(1) + 4, Y(180)), kRed);
        }
    }
}

// ---- History band and peak tick, and the shelved mark ---------------------------------

// Every pixel of a picture with bands, peaks and a shelved mark is the one
// of the same picture without them, except where the documented band, tick
// and mark lie outside the bar and the full-width lines.
TEST_F(ExtrasPictureTest, BandPeakAndShelvedMarkLieBehindAndBesideTheBar) {
    const double values[] = {50, 10, -50, 30, 20};
    const std::optional<ValueLimits> limits[] = {ValueLimits{100, 110}, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt};
    // Bar 0: 40..120 and a peak at 130; bar 1: a signed band holding zero
    // (0..60); bar 2: negative ends (40..120), peak -130; bar 3: beyond full
    // scale, held to the plot; bar 4: shelved only.
    const BarExtras extras[] = {{{}, {}, false, 40, 120, 130},
                                {{}, {}, false, -30, 60, {}},
                                {{}, {}, false, -120, -40, -130},
                                {{}, {}, false, 150, 400, 500},
                                {{}, {}, true, {}, {}, {}}};
    struct Span {
        int top, bottom;  // rows, bottom excluded
    };
    const Span bands[] = {{Y(120), Y(40)}, {Y(60), kB}, {Y(120), Y(40)}, {kPlotTop, Y(150)}, {0, 0}};
    const int peaks[] = {Y(130), -1, Y(130), kPlotTop, -1};
    for (const ModeColours& m : kModes) {
        SCOPED_TRACE(ModeName(m.mode));
        TolvarCore plain;
        for (TolvarCore* c : {&plain, &core}) Draw(*c, m.mode, values, {}, limits);
        core.setExtras(extras);
        const QImage p = Picture(), without = plain.picture(kSize);
        const auto expected = [&](int column, int row) -> QRgb {
            const QRgb before = At(without, column, row);
            if (m.lowerLine && (row == Y(150) || row == Y(180))) return before;  // lines on top
            if (m.lowerLine && (row == Y(100) || row == Y(110)) && column >= BarX(0) - 2 && column <= BarX(0) + 9)
                return before;  // bar 0's own marks on top
            for (int i = 0; i < 5; ++i) {
                const int x = BarX(i);
                if (i == 4 && column >= x && column <= x + 7 && row >= kB + 24 && row <= kB + 31)
                    return (column == x || column == x + 7 || row == kB + 24 || row == kB + 31) ? kWhite : before;
                if (column < x - 2 || column > x + 9) continue;
                const bool inBar = column >= x && column <= x + 7 && row >= Y(std::fabs(values[i])) && row < kB;
                if (inBar) return before;
                if (row == peaks[i]) return kWhite;
                if (row >= bands[i].top && row < bands[i].bottom) return kBand;
            }
            return before;
        };
        for (int row = 0; row < kSize.height(); ++row)
            for (int column = 0; column < kSize.width(); ++column)
                ASSERT_EQ(At(p, column, row), expected(column, row)) << column << "," << row;
        // The bars themselves, in their mode's colour.
        EXPECT_EQ(At(p, BarX(0), Y(50)), m.small);
        EXPECT_EQ(At(p, BarX(2) + 7, kB - 1), m.small);
    }
}

// The band and the tick where they meet the bar's own row, beside a cell
// without data, and at the right edge of the picture, where their columns
// x - 2 to x + 9 are cut off: one bar with extras per case, every pixel
// checked against the same picture without them.
TEST_F(ExtrasPictureTest, BandAndPeakAtTheBarsOwnRowBesideNoDataAndAtTheRightEdge) {
    struct Case {
        const char* name;
        int width;
        int bar;  // every bar up to it has the value 50
        Quality quality;
        BarExtras extras;
        int bandTop, bandBottom, peak;  // rows, bandBottom excluded
    };
    const Case cases[] = {
        // Band 40..50 and peak 50 on a bar of 50: its top row is theirs.
        {"band and peak at the bar's value", 596, 0, Quality::Good, {{}, {}, false, 40, 50, 50}, Y(50), Y(40), Y(50)},
        // A cell without data over the plot's height; the band and the tick
        // lie at their own rows beside it, whatever number the cell has.
        {"beside a cell without data", 596, 1, Quality::NoData, {{}, {}, false, 40, 50, 50}, Y(50), Y(40), Y(50)},
        // Bar 32 (x = 584): at width 584 only its left side shows, at 588
        // also four of its columns, at 590 all but its right side.
        {"only the left side in the picture", 584, 32, Quality::Good, {{}, {}, false, 40, 120, 130}, Y(120), Y(40), Y(130)},
        {"the bar cut by the edge", 588, 32, Quality::Good, {{}, {}, false, 40, 120, 130}, Y(120), Y(40), Y(130)},
        {"the right side cut off", 592, 32, Quality::Good, {{}, {}, false, 40, 120, 130}, Y(120), Y(40), Y(130)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> values;
        std::vector<Quality> qualities;
        std::vector<BarExtras> extras;
        for (int i = 0; i <= k.bar; ++i) {
            values.push_back(50);
            qualities.push_back(i == k.bar ? k.quality : Quality::Good);
            extras.push_back(i == k.bar ? k.extras : BarExtras{});
        }
        TolvarCore plain, with;
        for (TolvarCore* c : {&plain, &with}) {
            c->setFullScale(200);
            c->setMode(Mode::Off);
            c->setValues(values, qualities);
            c->redraw();
        }
        with.setExtras(extras);
        const QSize size(k.width, kSize.height());
        const QImage p = with.picture(size), without = plain.picture(size);
        const int x = BarX(k.bar), barTop = k.quality == Quality::NoData ? kPlotTop : Y(50);
        for (int row = 0; row < size.height(); ++row)
            for (int column = 0; column < size.width(); ++column) {
                QRgb expected = At(without, column, row);
                const bool inBar = column >= x && column <= x + 7 && row >= barTop && row < kB;
                if (column >= x - 2 && column <= x + 9 && !inBar) {
                    if (row == k.peak)
                        expected = kWhite;
                    else if (row >= k.bandTop && row < k.bandBottom)
                        expected = kBand;
                }
                ASSERT_EQ(At(p, column, row), expected) << column << "," << row;
            }
    }
}

// ---- Pictures of another selection ----------------------------------------------------

TEST_F(ExtrasPictureTest, RenderOfAnotherSelectionLeavesTheCoresOwn) {
    const double values[] = {120, 165, 185};
    Draw(core, Mode::Threshold, values);
    ASSERT_TRUE(core.selectBar(0));
    const QImage own = core.render({600, 400}, Qt::white);
    const QImage second = core.render({600, 400}, Qt::white, 1), none = core.render({600, 400}, Qt::white, -1);
    EXPECT_EQ(core.selectedBar(), 0);
    EXPECT_EQ(core.render({600, 400}, Qt::white), own);
    EXPECT_EQ(core.render({600, 400}, Qt::white, 9), none) << "a bar outside the values selects nothing";
    ASSERT_TRUE(core.selectBar(1));
    EXPECT_EQ(core.render({600, 400}, Qt::white), second);
}

// render() draws a face over the last one once the caller has let go of it.
// A face drawn over must be what a new core draws (the old background, bars
// and readout all gone), and a face still held must never change.
TEST_F(ExtrasPictureTest, AFaceDrawnOverIsAsNewAndOneStillHeldStaysAsItWas) {
    constexpr QSize kFace(600, 400);
    const std::vector<double> many = {120, 165, 185, 90, 199, -170, 30, 60, 175, 10};
    const std::vector<double> few = {40, std::nan("")};
    const std::vector<Quality> fewQualities = {Quality::Good, Quality::NoData};
    const auto drawFew = [&](TolvarCore& c) {
        Draw(c, Mode::Tolerance, few, fewQualities);
        c.selectBar(1);
    };
    TolvarCore fresh;
    drawFew(fresh);
    const QImage expected = fresh.render(kFace, Qt::red);
    // Around the picture of (600 - 4) x (400 - 40) at (2, 20): the background.
    for (const QPoint p : {QPoint(0, 0), QPoint(599, 19), QPoint(1, 200), QPoint(598, 200), QPoint(300, 380),
                           QPoint(599, 399)})
        ASSERT_EQ(At(expected, p.x(), p.y()), qRgb(255, 0, 0)) << p.x() << "," << p.y();
    ASSERT_EQ(At(expected, 2, 20), kBlack) << "the picture's own background at its corner";

    Draw(core, Mode::Threshold, many);
    core.selectBar(8);
    core.render(kFace, Qt::white);  // let go of at once
    drawFew(core);
    EXPECT_EQ(core.render(kFace, Qt::red), expected) << "drawn over the face let go of";

    QImage held = core.render(kFace, Qt::white);
    const QImage heldPixels = held.copy();
    Draw(core, Mode::Threshold, many);
    const QImage next = core.render(kFace, Qt::blue);
    EXPECT_EQ(held, heldPixels) << "a face still held was drawn over";
    EXPECT_NE(next, held);
    held = QImage();
    drawFew(core);
    EXPECT_EQ(core.render(kFace, Qt::red), expected);
    EXPECT_EQ(next.pixel(0, 0) | 0xFF000000u, qRgb(0, 0, 255)) << "the second face, held too, is kept as it was";
}

// ---- The row of a value ----------------------------------------------------------------

// The quick truncation the rows are computed with is a cast's, right next to
// whole numbers above all, where rounding to a double crosses them.
TEST(TruncExactlyTest, AgreesWithACastAroundWholeNumbers) {
    for (long double n : {0.0L, 1.0L, 157.0L, 264.0L, 1099511627776.0L, 4503599627370495.0L, 4503599627370496.0L,
                          9007199254740993.0L, 1e18L}) {
        for (long double p : {n, std::nextafter(n, 0.0L), std::nextafter(n, 2 * n + 1), n + 0.5L, n - 0.5L,
                              n + 0.25L, n - 1e-6L}) {
            for (long double q : {p, -p}) {
                SCOPED_TRACE(::testing::Message() << static_cast<double>(q));
                EXPECT_EQ(detail::TruncExactly(q), static_cast<std::int64_t>(q));
            }
        }
    }
}

}  // namespace

}  // namespace tolvar
