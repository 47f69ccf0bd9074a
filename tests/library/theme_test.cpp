// The two looks of the indicator's core, through the public API: the classic
// one as it always was, the high-performance one (Theme::Isa101) from its
// documented geometry and colours, the blink of an unacknowledged alarm's
// shape, and a check that no two states differ by colour alone for a
// colour-blind operator.
//
// Picture 596 x 360: baseline b = 324, plot rows 60 to 323 (264 rows); full
// scale 200, so Y(v) = 324 - trunc(v * 264 / 200). Bar i has columns
// x = 72 + 16 i to x + 7. A priority shape's box: columns x - 2 to x + 9, rows
// t to t + 11, t = max(60, Y(|v|) - 14); the triangle's row r covers columns
// x + 3 - r / 2 to x + 4 + r / 2; its number's text cell starts at row
// t + 2, below the apex (rows t and t + 1).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <array>
#include <cmath>
#include <vector>

#include <tolvar/TolvarCore.h>

namespace tolvar {
namespace {

const QSize kSize(596, 360);
constexpr QRgb kBack = qRgb(112, 112, 112), kNormal = qRgb(48, 48, 48), kWarning = qRgb(255, 220, 0),
               kAlarm = qRgb(230, 0, 0), kRange = qRgb(150, 150, 150), kNeutral = qRgb(176, 176, 176);

// Threshold control at 100 and 150 on a full scale of 200: the bars 50
// (normal), 120 (a warning) and 170 (an alarm).
void setUp(TolvarCore& core, Theme theme, std::vector<double> values = {50, 120, 170}) {
    core.setTheme(theme);
    core.setFullScale(200);
    core.setUpperLimit(150);
    core.setLowerLimit(100);
    core.setMode(Mode::Threshold);
    core.setValues(values);
    core.redraw();
}

bool isGrey(QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); }

int countOf(const QImage& p, QRect box, QRgb colour) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) n += p.pixel(x, y) == colour;
    return n;
}

TEST(Theme, ClassicIsTheDefaultAndComesBackPixelForPixel) {
    TolvarCore fresh, back;
    EXPECT_EQ(fresh.theme(), Theme::Classic);
    EXPECT_FALSE(fresh.stateMarks());
    setUp(fresh, Theme::Classic);
    setUp(back, Theme::Isa101);
    back.setTheme(Theme::Classic);
    EXPECT_EQ(back.picture(kSize), fresh.picture(kSize));
    // Unacknowledged marks and the blink change nothing without shapes.
    const bool unacknowledged[] = {false, true, true};
    back.setUnacknowledged(unacknowledged);
    back.setBlinkOn(false);
    EXPECT_EQ(back.picture(kSize), fresh.picture(kSize));
    // A normal colour of the host's stays across the looks.
    TolvarCore own;
    own.setNormalColor(QColor(0, 0, 255));
    own.setTheme(Theme::Isa101);
    setUp(own, Theme::Isa101, {50});
    EXPECT_EQ(own.picture(kSize).pixel(75, 320), qRgb(0, 0, 255));
}

// All normal: nothing but greys (the background, the bars, the range band,
// neutral lines and legend squares, white text), no pixel of any hue.
TEST(Theme, Isa101AllNormalHoldsNoColourAtAll) {
    TolvarCore core;
    setUp(core, Theme::Isa101, {50, 20, 90, 0.5});
    ASSERT_EQ(core.normalCount(), 4);
    const QImage p = core.picture(kSize);
    int coloured = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) coloured += !isGrey(p.pixel(x, y));
    EXPECT_EQ(coloured, 0);
    EXPECT_EQ(p.pixel(300, 100), kBack);
    EXPECT_EQ(p.pixel(75, 320), kNormal) << "bar 0";
    // The normal range under threshold control: from 0 up to the lower limit
    // (Y(100) = 192), beside the bar; above it the background.
    EXPECT_EQ(p.pixel(70, 192), kRange);
    EXPECT_EQ(p.pixel(81, 323), kRange);
    EXPECT_EQ(p.pixel(70, 191), kBack);
    // No value crosses a limit: both lines neutral (Y(100) = 192, Y(150) = 126),
    // columns 72 to 72 + 16 * 4 - 1 = 135.
    EXPECT_EQ(p.pixel(84, 192), kNeutral);
    EXPECT_EQ(p.pixel(84, 126), kNeutral);
    EXPECT_EQ(p.pixel(135, 126), kNeutral);
    // The legend: three rows always, squares at columns 40 to 47 from rows 8,
    // 24, 40: normal in its colour, the two counts of 0 neutral.
    EXPECT_EQ(p.pixel(40, 8), kNormal);
    EXPECT_EQ(p.pixel(47, 31), kNeutral);
    EXPECT_EQ(p.pixel(40, 40), kNeutral);
}

TEST(Theme, Isa101GivesEachAbnormalBarItsShapeAndColoursTheLinesCrossed) {
    TolvarCore core;
    setUp(core, Theme::Isa101);
    const QImage p = core.picture(kSize);
    // Bar 1 (x = 88), 120, a warning: Y(120) = 166, t = 152.
    struct {
        int x, y;
        bool amber;
    } const triangle[] = {{91, 152, true}, {92, 152, true}, {90, 152, false}, {93, 152, false},
                          {86, 163, true}, {97, 163, true}, {85, 163, false}, {98, 163, false},
                          {88, 158, true}, {95, 158, true}, {87, 158, false}, {96, 158, false}};
    for (const auto& px : triangle)
        EXPECT_EQ(p.pixel(px.x, px.y) == kWarning, px.amber) << "(" << px.x << ", " << px.y << ")";
    EXPECT_GT(countOf(p, QRect(86, 152, 12, 12), qRgb(0, 0, 0)), 0) << "its number, in black";
    EXPECT_EQ(p.pixel(90, 300), kWarning) << "the bar";
    // Bar 2 (x = 104), 170, an alarm: Y(170) = 100, t = 86: a square on
    // columns 102 to 113, rows 86 to 97.
    for (const QPoint corner : {QPoint(102, 86), QPoint(113, 86), QPoint(102, 97), QPoint(113, 97)})
        EXPECT_EQ(p.pixel(corner), kAlarm) << corner.x() << ", " << corner.y();
    for (const QPoint outside : {QPoint(101, 86), QPoint(114, 97), QPoint(102, 85), QPoint(102, 98)})
        EXPECT_EQ(p.pixel(outside), kBack) << outside.x() << ", " << outside.y();
    EXPECT_GT(countOf(p, QRect(103, 87, 10, 10), qRgb(255, 255, 255)), 0) << "its number, in white";
    EXPECT_EQ(p.pixel(107, 300), kAlarm);
    // No shape over a normal bar: bar 0 (x = 72), 50, Y(50) = 258, t = 244.
    EXPECT_EQ(countOf(p, QRect(70, 244, 12, 12), kWarning) + countOf(p, QRect(70, 244, 12, 12), kAlarm), 0);
    // Lines crossed take their colours: the lower limit by 120 and 170
    // (warning), the upper by 170 (alarm). Column 84 lies between bars.
    EXPECT_EQ(p.pixel(84, 192), kWarning);
    EXPECT_EQ(p.pixel(84, 126), kAlarm);
}

// An unacknowledged alarm's shape blinks: the host's two halves of each
// second give two pictures that differ in the shape's box alone; once
// acknowledged the shape is steady.
TEST(Theme, AnUnacknowledgedShapeBlinksAndAnAcknowledgedOneIsSteady) {
    TolvarCore core;
    setUp(core, Theme::Isa101);
    const bool unacknowledged[] = {false, false, true};
    core.setUnacknowledged(unacknowledged);
    EXPECT_TRUE(core.blinkOn());
    const QImage on = core.picture(kSize);
    core.setBlinkOn(false);
    const QImage off = core.picture(kSize);
    const QRect box(102, 86, 12, 12);
    int differing = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x)
            if (on.pixel(x, y) != off.pixel(x, y)) {
                ++differing;
                EXPECT_TRUE(box.contains(x, y)) << "(" << x << ", " << y << ") outside the shape";
            }
    EXPECT_GT(differing, 100);
    EXPECT_EQ(off.pixel(102, 86), kBack);
    EXPECT_EQ(off.pixel(91, 152), kWarning) << "the acknowledged warning stays";
    core.setUnacknowledged({});
    EXPECT_EQ(core.picture(kSize), on) << "acknowledged: steady whatever the half";
}

// State marks give the classic look the same shapes in its own colours.
TEST(Theme, ClassicStateMarksAreTheShapesInTheClassicColours) {
    TolvarCore core;
    setUp(core, Theme::Classic);
    EXPECT_EQ(core.picture(kSize).pixel(91, 152), qRgb(0, 0, 0));
    core.setStateMarks(true);
    const QImage p = core.picture(kSize);
    EXPECT_EQ(p.pixel(91, 152), qRgb(255, 255, 0));
    EXPECT_EQ(p.pixel(90, 152), qRgb(0, 0, 0));
    EXPECT_EQ(p.pixel(102, 86), qRgb(255, 0, 0));
    EXPECT_EQ(p.pixel(75, 300), qRgb(0, 255, 0)) << "the bars keep their colours";
}

// Machado, Oliveira and Fernandes (2009), severity 1, on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix kProtanopia = {{{0.152286, 1.052583, -0.204868},
                                 {0.114503, 0.786281, 0.099216},
                                 {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia = {{{0.367322, 0.860646, -0.227968},
                                   {0.280085, 0.672501, 0.047413},
                                   {-0.011820, 0.042940, 0.968881}}};

double linear(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// CIE L*a*b* (D65) of a linear RGB colour, clipped to the gamut.
std::array<double, 3> lab(std::array<double, 3> rgb) {
    for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
    const double X = 0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2];
    const double Y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double Z = 0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2];
    const auto f = [](double t) {
        constexpr double d = 6.0 / 29;
        return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
    };
    const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// ΔE76 between two colours as a viewer sees them (no matrix: normal vision).
double deltaE(QRgb a, QRgb b, const Matrix* m) {
    const auto seen = [&](QRgb c) {
        std::array<double, 3> v = {linear(qRed(c)), linear(qGreen(c)), linear(qBlue(c))};
        if (m) {
            const std::array<double, 3> in = v;
            for (int i = 0; i < 3; ++i) v[i] = (*m)[i][0] * in[0] + (*m)[i][1] * in[1] + (*m)[i][2] * in[2];
        }
        return lab(v);
    };
    const auto p = seen(a), q = seen(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// The bars' colours as drawn, and whether each state has a shape of its own
// (no shape for normal, the triangle and the square): taken from pictures,
// not from the palette.
struct Look {
    QRgb normal, warning, alarm;
    bool shapes;
};

Look lookOf(Theme theme, bool marks) {
    TolvarCore core;
    core.setStateMarks(marks);
    setUp(core, theme);
    const QImage p = core.picture(kSize);
    return {p.pixel(75, 320), p.pixel(91, 320), p.pixel(107, 320),
            p.pixel(91, 152) == p.pixel(91, 320) && p.pixel(102, 86) == p.pixel(107, 320)};
}

// Each pair of states differs by ΔE76 >= 40 under both simulations, or by
// shape. The classic colours alone fail it (normal and warning are 20 apart
// under deuteranopia, 8 under protanopia), which is what the state marks are for.
TEST(Theme, NoTwoStatesDifferByColourAloneForAColourBlindOperator) {
    const auto passes = [](const Look& l, std::string* why) {
        bool ok = true;
        for (const auto& [a, b, name] : {std::tuple{l.normal, l.warning, "normal/warning"},
                                         std::tuple{l.normal, l.alarm, "normal/alarm"},
                                         std::tuple{l.warning, l.alarm, "warning/alarm"}}) {
            const double p = deltaE(a, b, &kProtanopia), d = deltaE(a, b, &kDeuteranopia);
            *why += std::string(name) + ": protanopia " + std::to_string(p) + ", deuteranopia " + std::to_string(d) + "\n";
            ok = ok && ((p >= 40 && d >= 40) || l.shapes);
        }
        return ok;
    };
    std::string why;
    const Look isa = lookOf(Theme::Isa101, false);
    EXPECT_TRUE(isa.shapes);
    EXPECT_TRUE(passes(isa, &why)) << why;
    // The high-performance colours pass by colour alone too.
    EXPECT_TRUE(passes(Look{isa.normal, isa.warning, isa.alarm, false}, &why)) << why;
    EXPECT_TRUE(passes(lookOf(Theme::Classic, true), &why)) << why;
    const Look classic = lookOf(Theme::Classic, false);
    EXPECT_FALSE(classic.shapes);
    EXPECT_FALSE(passes(classic, &why));
    EXPECT_NEAR(deltaE(classic.normal, classic.warning, nullptr), 66, 0.5);
    EXPECT_NEAR(deltaE(classic.normal, classic.warning, &kDeuteranopia), 20, 0.5);
    EXPECT_NEAR(deltaE(classic.normal, classic.warning, &kProtanopia), 8, 0.5);
}

}  // namespace
}  // namespace tolvar
