// The render tool run as a program: the worked examples read back from the
// PNG it writes, its summary line, and how it answers bad arguments.
//
// Default picture 596 x 360: bar i from column 72 + 16 i, baseline 324,
// with full scale 200 a bar of v starts at row 324 - trunc(v * 264 / 200).
#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun RenderTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TOLVAR_RENDER_PATH), args);
    ToolRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TColor PixelOf(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return RGB(c.red(), c.green(), c.blue());
}

struct PixelAt {
    int x, y;
    TColor colour;
};

void ExpectPixels(const QImage& image, std::initializer_list<PixelAt> pixels) {
    for (const PixelAt& p : pixels) EXPECT_EQ(PixelOf(image, p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
}

class RenderToolTest : public ::testing::Test {
protected:
    // Renders with the arguments and loads the picture back.
    QImage Render(QStringList args) {
        args << "-o" << png;
        last = RenderTool(args);
        EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
        QImage image(png);
        EXPECT_FALSE(image.isNull());
        return image;
    }

    QTemporaryDir dir;
    QString png = dir.filePath("picture.png");
    ToolRun last;
};

TEST_F(RenderToolTest, BarsOf190And199point999StartAtRows74And61) {
    const QImage image = Render({"--full-scale", "200", "--values", "190,199.999"});
    ASSERT_EQ(image.size(), QSize(596, 360));
    ExpectPixels(image, {{72, 74, clLime}, {79, 74, clLime}, {72, 73, clBlack},
                         {88, 61, clLime}, {95, 61, clLime}, {88, 60, clBlack},
                         {88, 323, clLime}, {96, 200, clBlack}});
    EXPECT_TRUE(last.out.contains("\"normal\":2")) << last.out.toStdString();
}

TEST_F(RenderToolTest, AClickAtX96SelectsBar2) {
    const QImage image = Render({"--full-scale", "200", "--values", "10,20,30,40", "--click", "96,200"});
    EXPECT_TRUE(last.out.contains("\"selected\":2")) << last.out.toStdString();
    // The marker: columns 104 to 111, rows 340 to 347.
    ExpectPixels(image, {{104, 340, clAqua}, {111, 347, clAqua}, {103, 340, clBlack}, {112, 340, clBlack}});
}

// Lower line at ValueToY(170) = 324 - trunc(170 * 264 / 200) = 324 - 224 = 100,
// upper line at 324 - trunc(250.8) = 74; both end at column 72 + 16 * 2 + 15.
TEST_F(RenderToolTest, ThresholdControlPaints100_180_195GreenYellowRed) {
    const QImage image = Render({"--full-scale", "200", "--lower", "170", "--upper", "190", "--mode", "threshold",
                                 "--values", "100,180,195"});
    ExpectPixels(image, {{75, 300, clLime}, {91, 300, clYellow}, {107, 300, clRed},  // the bars
                         {72, 100, clYellow}, {119, 100, clYellow}, {120, 100, clBlack}, {72, 99, clBlack},
                         {72, 74, clRed}, {119, 74, clRed}});
    for (const char* field : {"\"normal\":1", "\"warning\":1", "\"alarm\":1", "\"mode\":\"threshold\""})
        EXPECT_TRUE(last.out.contains(field)) << field << " in " << last.out.toStdString();
}

struct BadCase {
    const char* name;
    QStringList args;
    const char* named;  // the argument the message must name
};

class BadArgumentsTest : public RenderToolTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadArgumentsTest, ExitTwoWithOneLineNamingTheArgumentAndNoFile) {
    const BadCase& c = GetParam();
    QStringList args = c.args;
    if (QString(c.name) != "NoOutput") args << "-o" << png;
    const ToolRun r = RenderTool(args);
    EXPECT_EQ(r.exitCode, 2);
    const QString message = r.err.trimmed();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(message.contains('\n')) << "one line, not:\n" << r.err.toStdString();
    EXPECT_TRUE(message.contains(c.named)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(png));
}

const BadCase kBadCases[] = {
    {"SizeZero", {"--size", "0x5"}, "--size"},
    {"SizeWithoutX", {"--size", "100"}, "--size"},
    {"SizeTooLarge", {"--size", "20000x10"}, "--size"},
    {"UnknownMode", {"--mode", "fast"}, "--mode"},
    {"ValueNotANumber", {"--values", "1,x"}, "--values"},
    {"FullScaleNotANumber", {"--full-scale", "abc"}, "--full-scale"},
    {"LowerWithoutValue", {"--lower"}, "--lower"},
    {"UnknownOption", {"--bogus"}, "--bogus"},
    {"NoOutput", {"--values", "1"}, "-o"},
    {"ClickWithoutY", {"--click", "5"}, "--click"},
    {"ColourByName", {"--normal-color", "red"}, "--normal-color"},
    {"NegativeRedraws", {"--redraws", "-1"}, "--redraws"},
};

INSTANTIATE_TEST_SUITE_P(RenderTool, BadArgumentsTest, ::testing::ValuesIn(kBadCases),
                         ByName());

TEST_F(RenderToolTest, UnwritableOutputExitsOne) {
    const QString missing = dir.filePath("no-such-folder/picture.png");
    const ToolRun r = RenderTool({"--values", "1", "-o", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(RenderToolTest, HelpShowsTheUsage) {
    const ToolRun r = RenderTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("usage: tolvar-render")) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(png));
}

}  // namespace

}  // namespace tolvar
