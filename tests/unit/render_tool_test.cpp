// The render tool run as a program: the worked examples read back from the
// PNG it writes, its summary line, and how it answers bad arguments.
//
// Default picture 596 x 360: bar i from column 72 + 16 i, baseline 324,
// with full scale 200 a bar of v starts at row 324 - trunc(v * 264 / 200).
// At any size W x H the baseline is b = H - 36 and the plot's top row 60: a
// bar of v lies between rows b and Y = b - trunc(v * (b - 60) / 200), up
// from the baseline to Y, or down from it to Y - 1 when b < 60.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "SmallDisk.h"
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

// The result of one run. exitCode stays -1 when the tool could not be started, ran out of time or
// was ended by a signal, so a check for 0, 1 or 2 fails in those cases too.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

// Runs the tool; `prepare` may redirect its streams or set up the child.
ToolRun RenderTool(const QStringList& args, const std::function<void(QProcess&)>& prepare = {}) {
    // A runtime folder of its own keeps Qt's note about a missing one off
    // standard error, where the tool's one line is checked.
    static QTemporaryDir runtime;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    p.setProcessEnvironment(env);
    // Called before start(), because stream redirections and the child modifier take effect only
    // when the process is launched. The environment is already set, so a prepare function can
    // still replace it.
    if (prepare) prepare(p);
    p.start(QStringLiteral(TOLVAR_RENDER_PATH), args);
    ToolRun r;
    // Allows 10 s to start and 60 s to finish. The early return leaves out and err empty.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
    // After a crash exitCode() means nothing, so -1 stands in for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Drops alpha and converts to TColor, so that a pixel compares directly with constants such as
// clLime.
TColor PixelOf(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return RGB(c.red(), c.green(), c.blue());
}

struct PixelAt {
    int x, y;
    TColor colour;
};

// Uses EXPECT, so one wrong pixel does not hide the others; the message carries the coordinates
// because the loop has a single source line for all of them.
void ExpectPixels(const QImage& image, std::initializer_list<PixelAt> pixels) {
    for (const PixelAt& p : pixels) EXPECT_EQ(PixelOf(image, p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
}

class RenderToolTest : public ::testing::Test {
protected:
    // Renders with the arguments and loads the picture back.
    QImage Render(QStringList args) {
        // args is taken by value, so appending the output path leaves the caller's list alone.
        args << "-o" << png;
        last = RenderTool(args);
        EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
        // A failed run does not stop here: the load then gives a null image, which is reported as
        // a second failure, and the caller goes on. Tests that depend on the picture's size assert
        // it themselves.
        QImage image(png);
        EXPECT_FALSE(image.isNull());
        return image;
    }

    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in order of
    // declaration. Only the path is made here; no file exists until the tool writes one, which
    // gives the checks for a missing file their meaning.
    QString png = dir.filePath("picture.png");
    ToolRun last;
};

TEST_F(RenderToolTest, BarsOf190And199point999StartAtRows74And61) {
    const QImage image = Render({"--full-scale", "200", "--values", "190,199.999"});
    ASSERT_EQ(image.size(), QSize(596, 360));
    // 190 * 264 / 200 = 250.8, cut to 250, gives row 74; 199.999 gives 263.99..., cut to 263, so
    // row 61 and not 60. Rounding instead of truncation would move both tops up by one row. The
    // other points fix the bar's width at 8 columns (72 to 79, 88 to 95) and its lowest row at
    // 323, just above the baseline.
    ExpectPixels(image, {{72, 74, clLime}, {79, 74, clLime}, {72, 73, clBlack},
                         {88, 61, clLime}, {95, 61, clLime}, {88, 60, clBlack},
                         {88, 323, clLime}, {96, 200, clBlack}});
    EXPECT_TRUE(last.out.contains("\"normal\":2")) << last.out.toStdString();
}

TEST_F(RenderToolTest, AClickAtX96SelectsBar2) {
    // Column 96 is the first one past bar 1, which covers 88 to 95. The click there goes to the
    // bar that follows: bar 2, counted from zero, which starts at 72 + 16 * 2 = 104, where the
    // marker stands.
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
    // Columns 75, 91 and 107 lie three columns inside bars 0, 1 and 2. Row 300 is below the top of
    // the shortest bar, 324 - 132 = 192, so it meets all three. At column 72 the line stands clear
    // above bar 0, and 119 is in the gap after bar 2, so the yellow and red there come from the
    // lines and not from a bar.
    ExpectPixels(image, {{75, 300, clLime}, {91, 300, clYellow}, {107, 300, clRed},  // the bars
                         {72, 100, clYellow}, {119, 100, clYellow}, {120, 100, clBlack}, {72, 99, clBlack},
                         {72, 74, clRed}, {119, 74, clRed}});
    for (const char* field : {"\"normal\":1", "\"warning\":1", "\"alarm\":1", "\"mode\":\"threshold\""})
        EXPECT_TRUE(last.out.contains(field)) << field << " in " << last.out.toStdString();
}

// The same picture as above, every option written --name=value; a value
// given apart is taken whole, equals sign and all.
TEST_F(RenderToolTest, OptionsTakeTheirValueAfterAnEqualsSign) {
    // --group is given apart from its value, so the next argument, --units=V, must become the
    // caption although it looks like an option itself.
    const QImage image = Render({"--full-scale=200", "--lower=170", "--upper=190", "--mode=threshold",
                                 "--values=100,180,195", "--size=596x360", "--group", "--units=V"});
    ExpectPixels(image, {{75, 300, clLime}, {91, 300, clYellow}, {107, 300, clRed}, {72, 100, clYellow}});
    const QJsonObject json = QJsonDocument::fromJson(last.out.toUtf8()).object();
    EXPECT_EQ(json["alarm"].toInt(), 1);
    EXPECT_EQ(json["mode"].toString(), "threshold");
    EXPECT_EQ(json["caption"].toString().trimmed(), "--units=V") << "the caption as given, the indicator's margin aside";
}

// ---- Any size from 1 x 1 to 16384 x 16384 ---------------------------------------

struct SizeCase {
    const char* name;
    QSize size;
    std::initializer_list<PixelAt> pixels;  // with one bar of 100 on a full scale of 200
};

class AnySizeTest : public RenderToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AnySizeTest, ThePictureHasTheSizeAskedForAndTheIndicatorsLayout) {
    const SizeCase& c = GetParam();
    const QString size = QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height());
    const QImage image = Render({"--size", size, "--full-scale", "200", "--values", "100"});
    ASSERT_EQ(image.size(), c.size);
    ExpectPixels(image, c.pixels);
    EXPECT_TRUE(last.out.contains("\"normal\":1")) << "the value counted at every size: " << last.out.toStdString();
}

const SizeCase kSizeCases[] = {
    {"OnePixel", {1, 1}, {{0, 0, clBlack}}},
    {"SixteenSquare", {16, 16}, {{0, 0, clBlack}, {15, 15, clBlack}}},
    // b = 60: the plot has no rows and bar 0 none, but the legend's normal
    // square (columns 40 to 47, rows 8 to 15) is there.
    {"NoPlotRows80x96", {80, 96}, {{40, 8, clLime}, {47, 15, clLime}, {72, 59, clBlack}, {79, 40, clBlack}}},
    // b = 54, Y = 54 - trunc(100 * -6 / 200) = 57: bar 0 hangs on rows 54 to
    // 56; column 79 stays clear of its number, written at (72, 54).
    {"BarHangsBelowTheBaseline120x90", {120, 90}, {{79, 54, clLime}, {79, 56, clLime}, {79, 53, clBlack}, {79, 57, clBlack}}},
    // b = 164, Y = 164 - trunc(100 * 104 / 200) = 112.
    {"BelowTheSmallestWindow500x200", {500, 200}, {{72, 112, clLime}, {79, 163, clLime}, {72, 111, clBlack}, {80, 112, clBlack}}},
    {"Default596x360", {596, 360}, {{72, 192, clLime}, {79, 323, clLime}, {72, 191, clBlack}, {80, 192, clBlack}}},
    // b = 224, Y = 224 - trunc(100 * 164 / 200) = 142.
    {"SmallestWindow376x260", {376, 260}, {{72, 142, clLime}, {79, 223, clLime}, {72, 141, clBlack}}},
    // Narrower than the smallest window, higher than it: b = 464, Y = 464 - 202 = 262.
    {"NarrowAndHigh100x500", {100, 500}, {{72, 262, clLime}, {79, 463, clLime}, {72, 261, clBlack}}},
    {"WidestStrip16384x1", {16384, 1}, {{0, 0, clBlack}, {16383, 0, clBlack}}},
    {"HighestStrip1x16384", {1, 16384}, {{0, 0, clBlack}, {0, 16383, clBlack}}},
};
INSTANTIATE_TEST_SUITE_P(RenderTool, AnySizeTest, ::testing::ValuesIn(kSizeCases), ByName());

// A click on a picture below the smallest window finds its bar, and its
// marker, by that picture's own layout.
TEST_F(RenderToolTest, AClickOnASmallPictureSelectsByItsOwnLayout) {
    // 500 x 200: the plot has rows 60 to 163, the marker row of bar 1 (columns
    // 88 to 95) is b + 16 = 180 to 187.
    const QImage image = Render({"--size", "500x200", "--full-scale", "200", "--values", "10,20,30", "--click", "90,100"});
    EXPECT_TRUE(last.out.contains("\"selected\":1")) << last.out.toStdString();
    ExpectPixels(image, {{88, 180, clAqua}, {95, 187, clAqua}, {87, 180, clBlack}, {96, 180, clBlack}});
}

struct BadCase {
    const char* name;
    QStringList args;
    const char* named;  // the argument the message must name
};

// Takes the temporary folder and png path from RenderToolTest and adds the table row as parameter.
class BadArgumentsTest : public RenderToolTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadArgumentsTest, ExitTwoWithOneLineNamingTheArgumentAndNoFile) {
    const BadCase& c = GetParam();
    QStringList args = c.args;
    // In the NoOutput case the missing -o is itself the error, so it must not be added.
    if (QString(c.name) != "NoOutput") args << "-o" << png;
    const ToolRun r = RenderTool(args);
    EXPECT_EQ(r.exitCode, 2);
    // Trimming removes the final line end, so a newline still found below means a second line.
    const QString message = r.err.trimmed();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(message.contains('\n')) << "one line, not:\n" << r.err.toStdString();
    EXPECT_TRUE(message.contains(c.named)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // Arguments have to be refused before the output is touched.
    EXPECT_FALSE(QFileInfo::exists(png));
}

// The test appends -o and the path to these arguments, so in LowerWithoutValue the word after
// --lower is -o, and the message must still name --lower. EmptyAttachedValue sets an empty value
// after the equals sign apart from an absent one: it is reported as a bad size, quoted as ''.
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
    {"HelpWithAValue", {"--help=yes"}, "--help: takes no value"},
    {"EmptyAttachedValue", {"--values=1", "--size="}, "--size: bad size ''"},
};

INSTANTIATE_TEST_SUITE_P(RenderTool, BadArgumentsTest, ::testing::ValuesIn(kBadCases),
                         ByName());

// Exit code 1 stands for a failure while doing the work, 2 for arguments that were refused. The
// arguments are well formed here, but the folder does not exist, and the tool is not to create it.
TEST_F(RenderToolTest, UnwritableOutputExitsOne) {
    const QString missing = dir.filePath("no-such-folder/picture.png");
    const ToolRun r = RenderTool({"--values", "1", "-o", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// Help needs no -o, and the usage goes to standard output with exit code 0, unlike the complaints
// about arguments.
TEST_F(RenderToolTest, HelpShowsTheUsage) {
    const ToolRun r = RenderTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("Usage: tolvar-render")) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(png));
}

// ---- Hostile conditions: a failure is never reported as success ------------------

// The one line on standard error: true if there is exactly one, it names
// every piece of `mentions`, and it is short and free of control bytes.
::testing::AssertionResult OneLine(const ToolRun& r, std::initializer_list<const char*> mentions) {
    const QString err = r.err;
    // Both conditions are needed: the count alone would accept text after the line end, and
    // endsWith alone would accept several lines.
    if (!err.endsWith('\n') || err.count('\n') != 1)
        return ::testing::AssertionFailure() << "not one line: " << err.toStdString();
    for (const char* m : mentions)
        if (!err.contains(QString::fromUtf8(m)))
            return ::testing::AssertionFailure() << "no '" << m << "' in: " << err.toStdString();
    // The limit catches a long argument echoed in full; it counts the line end too.
    if (err.size() > 300) return ::testing::AssertionFailure() << err.size() << " characters";
    // The line end is a control character itself, so it is cut off before the scan.
    for (QChar c : err.chopped(1))
        if (c.category() == QChar::Other_Control)
            return ::testing::AssertionFailure() << "control character " << int(c.unicode()) << " in the line";
    return ::testing::AssertionSuccess();
}

// On /dev/full opening succeeds and writing fails with ENOSPC, so the error arises only after the
// tool has its output open.
TEST_F(RenderToolTest, AFullDeviceIsAnErrorNamingTheFileAndTheReason) {
    const ToolRun r = RenderTool({"--values", "1", "-o", "/dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"'/dev/full'", "No space left on device"}));
    EXPECT_TRUE(r.out.isEmpty()) << "no summary line for a picture not written";
}

// A small disk filled to its last page, so that writing the picture meets ENOSPC.
class FullDisk : public RenderToolTest {
protected:
    void SetUp() override {
        // Mount returns the reason for a failure as text, empty on success. Where the disk cannot
        // be mounted the test is skipped, not failed, and its body does not run.
        const std::string failed = disk_.Mount(dir.filePath("disk"));
        if (!failed.empty()) GTEST_SKIP() << failed;
        target = dir.filePath("disk/picture.png");
    }
    // Kept out of SetUp so that a test can first write a picture while there is still room.
    void Fill() { ASSERT_TRUE(disk_.Fill()); }
    QStringList Entries() { return disk_.Entries(); }

    QString target;

private:
    // As a member of the derived class it is destroyed before the base's dir, so the folder that
    // holds the mount point outlives it.
    SmallDisk disk_;
};

TEST_F(FullDisk, ANewPictureIsNotLeftHalfWritten) {
    Fill();
    const ToolRun r = RenderTool({"--values", "100,150", "-o", target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"picture.png", "No space left on device"}));
    EXPECT_TRUE(r.out.isEmpty());
    // The filler is the file that used up the space. Comparing the whole listing also catches a
    // temporary file under a name the test does not know.
    EXPECT_EQ(Entries(), QStringList{"filler"}) << "no picture and no temporary file left";
}

TEST_F(FullDisk, TheOldPictureStaysWhole) {
    ASSERT_EQ(RenderTool({"--values", "100", "-o", target}).exitCode, 0);
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // Read before the disk is filled, as the reference for the comparison after the failed run.
    const QByteArray before = old.readAll();
    old.close();
    Fill();
    // Other values and another size than the first run, so that a picture written over the old one
    // could not have the same bytes.
    const ToolRun r = RenderTool({"--values", "100,150,30,80", "--size", "900x500", "-o", target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"picture.png", "No space left on device"}));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole PNG files.
    EXPECT_TRUE(old.readAll() == before) << "the good picture was changed";
    EXPECT_EQ(Entries(), (QStringList{"filler", "picture.png"})) << "no temporary file left";
}

TEST_F(RenderToolTest, AFullStandardOutputIsAnError) {
    // The picture goes to an ordinary file and can be written; only the summary line meets the
    // full device. That alone must turn the exit code to 1.
    const ToolRun r = RenderTool({"--values", "1", "-o", png}, [](QProcess& p) { p.setStandardOutputFile("/dev/full"); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"standard output", "No space left on device"}));
}

TEST_F(RenderToolTest, AClosedStandardOutputIsAnError) {
    // The modifier runs in the child between fork and exec, so it closes the tool's standard
    // output and leaves the test's own open.
    const ToolRun r = RenderTool({"--values", "1", "-o", png},
                                 [](QProcess& p) { p.setChildProcessModifier([] { ::close(STDOUT_FILENO); }); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"standard output", "closed"}));
}

TEST_F(RenderToolTest, AGroupNameThatIsNotUtf8GivesValidJson) {
    // Raw bytes 0xFF 0xFE cannot pass through a QString: a shell makes them.
    QTemporaryDir runtime;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    p.setProcessEnvironment(env);
    // The shell receives the tool's path as $0 and the picture's path as $1, which avoids quoting
    // them. printf turns the octal escapes 377 and 376 into the bytes 0xFF and 0xFE, and exec
    // replaces the shell, so the exit code read below is the tool's own.
    p.start("/bin/sh", {"-c", "exec \"$0\" --group \"$(printf '\\377\\376')\" --values 1 -o \"$1\"",
                        TOLVAR_RENDER_PATH, png});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QJsonParseError error;
    // Qt's parser rejects invalid UTF-8, so parsing without error already shows that the raw bytes
    // were not passed through; the caption must hold U+FFFD in their place.
    const QJsonDocument json = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(json.object().value("caption").toString().contains(QChar(0xFFFD)))
        << json.toJson(QJsonDocument::Compact).toStdString();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A 16384 x 16384 picture and the buffer it is drawn in take 1 GiB each.
struct MemoryCase {
    const char* name;
    rlim_t addressSpace;
};

class MemoryTest : public RenderToolTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, APictureTooLargeForTheMemoryIsAnError) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit allows";
    const rlim_t bytes = GetParam().addressSpace;
    const ToolRun r = RenderTool({"--size", "16384x16384", "--values", "1", "-o", png}, [bytes](QProcess& p) {
        p.setChildProcessModifier([bytes] {
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    });
    EXPECT_EQ(r.exitCode, 1) << "not aborted";
    EXPECT_TRUE(r.err.endsWith("tolvar-render: --size 16384x16384: not enough memory for a picture of that size\n"))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(png));
}

const MemoryCase kMemoryCases[] = {
    {"NeitherFits600MB", 600ul << 20},
    // The program itself takes well under 500 MB: the first image fits, the
    // second does not.
    {"OnlyOneFits1600MB", 1600ul << 20},
};
INSTANTIATE_TEST_SUITE_P(RenderTool, MemoryTest, ::testing::ValuesIn(kMemoryCases), ByName());

TEST_F(RenderToolTest, EndlessValuesOnStandardInputStopAtTheCap) {
    QProcess yes;
    const ToolRun r = RenderTool({"--values", "-", "-o", png}, [&](QProcess& p) {
        // The pipe has to be set up before either process starts; this lambda runs before
        // RenderTool starts the tool.
        yes.setStandardOutputProcess(&p);
        yes.start("yes", {"1"});
    });
    // This program has no end of its own, so it is stopped explicitly and waited for.
    yes.kill();
    yes.waitForFinished(10000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r, {"--values: more than 1000000 values (standard input)"}));
    EXPECT_FALSE(QFileInfo::exists(png));
}

TEST_F(RenderToolTest, AnEndlessTokenOnStandardInputIsCutShort) {
    // /dev/zero gives zero bytes without end and without a separator, so the reader meets one
    // token that does not finish. It must give up at a length limit, not wait for the end, and
    // show the bytes escaped. Unlike too many values this counts as a bad argument: exit code 2,
    // not 1.
    const ToolRun r = RenderTool({"--values", "-", "-o", png}, [](QProcess& p) { p.setStandardInputFile("/dev/zero"); });
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(OneLine(r, {"--values: not a number: '\\x00\\x00", "longer than 4096 bytes"}));
}

TEST_F(RenderToolTest, ADenormalValueIsAccepted) {
    // With an 80-bit long double 1e-4950 lies between the smallest denormal, about 3.6e-4951, and
    // the smallest normal number, about 3.4e-4932. Conversion may flag such a value as a range
    // error although the result is usable.
    Render({"--full-scale", "200", "--values", "1e-4950"});
    EXPECT_TRUE(last.out.contains("\"normal\":1")) << last.out.toStdString();
}

struct EchoCase {
    const char* name;
    QString value;
    // Refers to an array that lives as long as the static table below, so the copies of a case
    // that the test framework makes stay valid.
    std::initializer_list<const char*> mentions;
};

class EchoedValueTest : public RenderToolTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoedValueTest, OneShortLineWithControlBytesEscaped) {
    // The value is passed as an argument of its own, so -1e5000 must be read as a value in spite
    // of its leading dash.
    const ToolRun r = RenderTool({"--values", GetParam().value, "-o", png});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(OneLine(r, GetParam().mentions));
    EXPECT_FALSE(QFileInfo::exists(png));
}

// 1e5000 is beyond the largest long double, about 1.2e4932, and 1e-5000 below the smallest
// denormal, so it is refused and not turned into zero. The long token has 100005 characters and
// must be cut to fit the 300 that OneLine allows, with its escape byte written out as text.
const EchoCase kEchoCases[] = {
    {"Overflow", "1e5000", {"--values: out of range: '1e5000'"}},
    {"NegativeOverflow", "-1e5000", {"out of range: '-1e5000'"}},
    {"UnderflowPastTheDenormals", "1e-5000", {"out of range: '1e-5000'"}},
    {"LongTokenWithAnEscapeSequence", "\x1b[31m" + QString(100000, 'x'), {"not a number: '\\x1b[31mxxxx", "xxx...'"}},
};
INSTANTIATE_TEST_SUITE_P(RenderTool, EchoedValueTest, ::testing::ValuesIn(kEchoCases), ByName());

}  // namespace

}  // namespace tolvar
