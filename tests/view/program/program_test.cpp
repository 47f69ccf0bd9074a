// tolvar-view run as a program: fed through its standard input and through
// files, read back through --trace (counts, update numbers) and --snapshot.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "ViewProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvar::test;

class ViewProgram : public ::testing::Test {
protected:
    QImage Snapshot() {
        QImage image(png);
        EXPECT_FALSE(image.isNull());
        return image.convertToFormat(QImage::Format_RGB32);
    }
    void WriteFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
        QFile f(path);
        ASSERT_TRUE(f.open(mode));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QTemporaryDir dir;
    QString png = dir.filePath("view.png");
    const QStringList threshold = {"--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180"};
};

TEST_F(ViewProgram, GroupsFromStandardInputWithBadLinesBetween) {
    ViewRun run(QStringList(threshold) << "--trace" << "--snapshot" << png << "--exit-after" << "2" << "-");
    run.write("100,150,190\n");
    ASSERT_TRUE(run.waitTrace(1));
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 1);
    // A word, a group of another length, more values than the cap: each
    // refused with a line on standard error; the good values stay.
    run.write("1,volts,3\n1,2\n" + QByteArray("1 ").repeated(65537) + "\n");
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("65536"); }, 20s)) << run.stderrText().toStdString();
    EXPECT_EQ(run.trace.size(), 1u);
    run.write("20;30\t195\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 2u);
    ExpectCounts(run.trace[1], 0, 2, 2, 0, 1);
    const QString err = run.stderrText();
    EXPECT_TRUE(err.contains("tolvar-view: -: line 2: value 2 is not a number: 'volts'")) << err.toStdString();

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectBar(image, pictures[0], 0, 20, 200, kLime);
    ExpectBar(image, pictures[0], 1, 30, 200, kLime);
    ExpectBar(image, pictures[0], 2, 195, 200, kRed);
}

// The texts follow the locale: English under C.UTF-8, Russian under
// ru_RU.UTF-8. Threshold control on 200 with limits 150 and 180: 100, 160
// and 190 are one normal, one warning and one alarm bar, the legend's rows
// at (56, 6 + 16 row) of the picture.
TEST_F(ViewProgram, ThePicturesTextsFollowTheLocale) {
    struct Case {
        const char* lang;
        const char* rows[3];
    };
    const Case cases[] = {
        {"C.UTF-8", {"Normal : 1", "Warning : 1", "Alarm : 1"}},
        {"ru_RU.UTF-8", {"Число индикаторов : 1", "Число индикаторов : 1", "Число индикаторов : 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        ViewRun run(QStringList(threshold) << "--snapshot" << png << "--exit-after" << "1" << "-", [&](QProcess& p) {
            QProcessEnvironment env = p.processEnvironment();
            for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
            env.insert("LANG", c.lang);
            p.setProcessEnvironment(env);
        });
        run.write("100,160,190\n");
        ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
        const QImage image = Snapshot();
        const auto pictures = FindPictures(image);
        ASSERT_EQ(pictures.size(), 1u);
        tolvar::TBitmap picture;
        ASSERT_TRUE(CopyPicture(image, picture));
        for (int row = 0; row < 3; ++row)
            EXPECT_TRUE(TextAt(*picture.Canvas(), pictures[0].origin.x() + 56, pictures[0].origin.y() + 6 + 16 * row,
                               c.rows[row], tolvar::clWhite))
                << "row " << row;
    }
}

// Without a display, a window is not attempted: one line says what to do,
// exit status 1, instead of Qt's abort.
TEST_F(ViewProgram, AWindowWithoutADisplayIsOneLine) {
    ViewRun run(QStringList(threshold) << "-", WithoutADisplay());
    run.write("20,160,195\n");
    EXPECT_EQ(run.waitExit(), 1);
    EXPECT_EQ(run.stderrText(), "tolvar-view: no display for the window: set DISPLAY (or WAYLAND_DISPLAY), or run "
                                "without a window with --serve PORT\n");
}

// Without a display (no X, no Wayland, no platform named) the snapshot is
// still taken: the window is drawn offscreen, and that is said.
TEST_F(ViewProgram, ASnapshotWithoutADisplay) {
    ViewRun run(QStringList(threshold) << "--snapshot" << png << "--exit-after" << "1" << "-", WithoutADisplay());
    run.write("20,160,195\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("tolvar-view: no display: drawing the window offscreen for --snapshot\n"))
        << run.stderrText().toStdString();
    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectBar(image, pictures[0], 0, 20, 200, kLime);
    ExpectBar(image, pictures[0], 1, 160, 200, kYellow);
    ExpectBar(image, pictures[0], 2, 195, 200, kRed);
}

TEST_F(ViewProgram, SilenceLongerThanStaleFlattensTheBarsUntilDataComesBack) {
    // The bars go without data --stale after their values arrived, which is
    // after the check wrote them and before it reads the trace line. The
    // redraw of the data itself may come late on a busy machine: --stale is
    // long enough that it still shows the data.
    const qint64 staleMs = 2000;
    ViewRun run(QStringList(threshold) << "--stale" << "2" << "--max-fps" << "10" << "--trace" << "--snapshot" << png
                                       << "--exit-after" << "4" << "-");
    qint64 wrote = run.now();
    run.write("160,100\n");
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 0);
    EXPECT_EQ(run.trace[0].noData, 0);
    ExpectCounts(run.trace[1], 0, 0, 0, 0, 0);  // no data: in no class
    EXPECT_EQ(run.trace[1].noData, 2);
    EXPECT_GE(run.trace[1].seenMs - wrote, staleMs);
    wrote = run.now();
    run.write("170,120\n");
    ASSERT_TRUE(run.waitTrace(3));
    ExpectCounts(run.trace[2], 0, 2, 1, 1, 0);
    // A closed pipe is silence too.
    run.closeInput();
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 4u);
    ExpectCounts(run.trace[3], 0, 0, 0, 0, 0);
    EXPECT_EQ(run.trace[3].noData, 2);
    EXPECT_GE(run.trace[3].seenMs - wrote, staleMs);
    EXPECT_TRUE(run.stderrText().contains("tolvar-view: -: ended: end of input")) << run.stderrText().toStdString();

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectNoDataCell(image, pictures[0], 0);
    ExpectNoDataCell(image, pictures[0], 1);
}

TEST_F(ViewProgram, AFileFollowedAcrossTruncationAndRotation) {
    const QString data = dir.filePath("load.csv");
    WriteFile(data, "10,10\n50,175\n");
    ViewRun run(QStringList(threshold) << "--trace" << "--snapshot" << png << "--exit-after" << "3"
                                       << "file:" + data);
    ASSERT_TRUE(run.waitTrace(1));
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 0);  // the last complete line only
    WriteFile(data, "160,60\n");                 // truncated: shorter than what was read
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[1], 0, 2, 1, 1, 0);
    ASSERT_TRUE(QFile::rename(data, data + ".1"));
    WriteFile(data, "190,140\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 3u);
    ExpectCounts(run.trace[2], 0, 3, 1, 0, 1);

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectBar(image, pictures[0], 0, 190, 200, kRed);
    ExpectBar(image, pictures[0], 1, 140, 200, kLime);
}

TEST_F(ViewProgram, APanelOfTwoInTheFilesOrder) {
    const QString panel = dir.filePath("panel.ini");
    WriteFile(dir.filePath("b.csv"), "30,40,50\n");
    WriteFile(panel,
              "columns=2\n"
              "[Second by name, first in the file]\nsource=-\nmode=tolerance\nfull-scale=100\nlower=20\nupper=80\n"
              "[A]\nsource=file:b.csv\nfull-scale=-100\nnormal-color=#00FFFF\n");
    ViewRun run({"--trace", "--snapshot", png, "--exit-after", "2", panel});
    ASSERT_TRUE(run.waitTrace(1));
    ExpectCounts(run.trace[0], 1, 1, 3, 0, 0);
    run.write("10,50,90,nan\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 2u);
    ExpectCounts(run.trace[1], 0, 1, 1, 0, 2);  // nan: no data, in no class
    EXPECT_EQ(run.trace[1].noData, 1);

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].origin.y(), pictures[1].origin.y()) << "two columns: side by side";
    ExpectBar(image, pictures[0], 0, 10, 100, kRed);
    ExpectBar(image, pictures[0], 1, 50, 100, kLime);
    ExpectBar(image, pictures[0], 2, 90, 100, kRed);
    ExpectNoDataCell(image, pictures[0], 3);
    ExpectBar(image, pictures[1], 2, 50, 100, QColor(0, 255, 255));
}

// Offscreen the window is held to a screen as on a desktop, the grid
// scrolling past it: 1920x1080 unless --size says otherwise. Twenty-five
// indicators at the size they ask for (600x400 each) would be larger.
TEST_F(ViewProgram, OffscreenTheWindowIsAScreensSize) {
    const QString panel = dir.filePath("panel.ini");
    WriteFile(dir.filePath("a.csv"), "30,40,50\n");
    QByteArray sections = "columns=5\n";
    for (int i = 0; i < 25; ++i) sections += "[S" + QByteArray::number(i) + "]\nsource=file:a.csv\n";
    WriteFile(panel, sections);
    for (const auto& [size, want] : {std::pair<QString, QSize>(QString(), QSize(1920, 1080)),
                                     std::pair<QString, QSize>("1024x700", QSize(1024, 700))}) {
        SCOPED_TRACE(size.toStdString());
        QStringList args{"--snapshot", png, "--exit-after", "25", panel};
        if (!size.isEmpty()) args << "--size" << size;
        ViewRun run(args);
        ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
        EXPECT_EQ(Snapshot().size(), want);
    }
}

TEST_F(ViewProgram, UpdatesFasterThanMaxFpsAreCoalescedAndTheLatestWins) {
    ViewRun run({"--max-fps", "4", "--trace", "-"});
    QByteArray burst;
    for (int k = 1; k <= 300; ++k) burst += QByteArray::number(k) + "\n";
    run.write(burst);
    ASSERT_TRUE(WaitUntil([&] { return !run.trace.empty() && run.trace.back().update == 300; }, 20s));
    EXPECT_LE(run.trace.size(), 5u);
    for (std::size_t i = 1; i < run.trace.size(); ++i)
        EXPECT_GE(run.trace[i].timeMs - run.trace[i - 1].timeMs, 249) << "redraw " << i;
}

TEST_F(ViewProgram, AnOldFilesLastLineIsStaleAtOnce) {
    const QString data = dir.filePath("old.csv");
    WriteFile(data, "160,100\n");
    {
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }
    ViewRun run(QStringList(threshold) << "--trace" << "file:" + data);
    ASSERT_TRUE(run.waitTrace(1));
    ExpectCounts(run.trace[0], 0, 1, 0, 0, 0);  // no data: in no class
    EXPECT_EQ(run.trace[0].noData, 2);
    WriteFile(data, "160,100\n", QIODevice::Append);
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[1], 0, 2, 1, 1, 0);
}

TEST_F(ViewProgram, AFileAppendedToWithoutPauseHoldsUpNoOtherIndicator) {
    WriteFile(dir.filePath("flood.csv"), "1 2 3\n");
    const QString panel = dir.filePath("panel.ini");
    WriteFile(panel, "[flood]\nsource=file:flood.csv\n[pipe]\nsource=-\n");
    ViewRun run({"--stale", "1", "--trace", panel});
    const auto redrawOf = [&](int indicator, int update) {
        for (const Trace& t : run.trace)
            if (t.indicator == indicator && t.update == update) return &t;
        return static_cast<const Trace*>(nullptr);
    };
    run.write("4 5 6\n");
    ASSERT_TRUE(WaitUntil([&] { return redrawOf(1, 1) != nullptr; }, 20s));
    const qint64 shown = redrawOf(1, 1)->timeMs;
    // 128 MiB as fast as a writer can, while the pipe says nothing.
    QProcess writer;
    writer.setWorkingDirectory(dir.path());
    writer.start("sh", {"-c", "yes '1 2 3' | head -c 134217728 >> flood.csv"});
    ASSERT_TRUE(writer.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return redrawOf(1, 0) != nullptr; }, 20s)) << "the pipe's bars never went NaN";
    EXPECT_LE(redrawOf(1, 0)->timeMs - shown, 1000 + 500) << "NaN " << redrawOf(1, 0)->timeMs - shown << " ms after the data";
    ASSERT_TRUE(WaitUntil([&] { return writer.state() == QProcess::NotRunning; }, 60s));
    // And the window is still there for the pipe.
    run.write("7 8 9\n");
    ASSERT_TRUE(WaitUntil([&] { return redrawOf(1, 2) != nullptr; }, 20s));
}

// ---- Runs that must end, and say truly how they ended ----------------------

// A source that ends or fails before its first good line: once --stale has
// passed, its empty picture counts as a redraw, and the snapshot holds it.
struct GivenUpCase {
    const char* name;
    QString source;
    std::function<void(QProcess&)> prepare;
    bool closeInput;
    QString said;  // on standard error
};

class GivenUpSource : public ViewProgram, public ::testing::WithParamInterface<GivenUpCase> {};

TEST_P(GivenUpSource, DrawsTheStalePictureAndExits) {
    const GivenUpCase& c = GetParam();
    ViewRun run({"--stale", "0.3", "--trace", "--snapshot", png, "--exit-after", "1", c.source}, c.prepare);
    if (c.closeInput) run.closeInput();
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 1u);
    ExpectCounts(run.trace[0], 0, 0, 0, 0, 0);
    EXPECT_GE(run.trace[0].timeMs, 300) << "not before --stale has passed";
    EXPECT_TRUE(run.stderrText().contains(c.said)) << run.stderrText().toStdString();
    EXPECT_FALSE(QImage(png).isNull());
}

const GivenUpCase kGivenUp[] = {
    // With standard input closed, the first descriptor the program opens
    // would take its place: it must never be read as the input.
    {"ClosedStandardInput", "-", [](QProcess& p) { p.setChildProcessModifier([] { ::close(STDIN_FILENO); }); }, false,
     "tolvar-view: -: ended: standard input is closed"},
    {"EmptyStandardInput", "-", {}, true, "tolvar-view: -: ended: end of input"},
};
INSTANTIATE_TEST_SUITE_P(Sources, GivenUpSource, ::testing::ValuesIn(kGivenUp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewProgram, NoRedrawWithinTheTimeoutIsOneLineAndExitOne) {
    ViewRun run({"--trace", "--snapshot", png, "--exit-after", "1", "--timeout", "0.5", "-"});
    ASSERT_EQ(run.waitExit(), 1) << run.stderrText().toStdString();
    const QString err = run.stderrText();
    EXPECT_EQ(err, "tolvar-view: --timeout: redraw 1 did not come within 0.5 s (0 so far)\n") << err.toStdString();
    EXPECT_TRUE(run.trace.empty());
    EXPECT_FALSE(QFile::exists(png));
}

TEST_F(ViewProgram, ASnapshotThatCannotBeWrittenIsOneLineAndExitOne) {
    ViewRun run({"--snapshot", "/dev/full", "--exit-after", "1", "-"});
    run.write("1,2,3\n");
    ASSERT_EQ(run.waitExit(), 1) << run.stderrText().toStdString();
    const QString err = run.stderrText();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith("tolvar-view: --snapshot: cannot write '/dev/full': No space left on device"))
        << err.toStdString();
}

// On a full disk the snapshot fails whole: the picture already there stays as it was.
TEST_F(ViewProgram, ASnapshotOnAFullDiskLeavesTheOldPictureWhole) {
    SmallDisk disk;
    const std::string failed = disk.Mount(dir.filePath("disk"));
    if (!failed.empty()) GTEST_SKIP() << failed;
    const QString target = dir.filePath("disk/view.png");
    {
        ViewRun first({"--snapshot", target, "--exit-after", "1", "-"});
        first.write("1\n");
        ASSERT_EQ(first.waitExit(), 0) << first.stderrText().toStdString();
    }
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();
    ASSERT_TRUE(disk.Fill());
    ViewRun run({"--snapshot", target, "--exit-after", "1", "-"});
    run.write("1,2,3,4,5,6,7,8\n");
    ASSERT_EQ(run.waitExit(), 1) << run.stderrText().toStdString();
    EXPECT_TRUE(run.stderrText().contains("No space left on device")) << run.stderrText().toStdString();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll() == before) << "the good picture was changed";
    EXPECT_EQ(disk.Entries(), (QStringList{"filler", "view.png"})) << "no temporary file left";
}

// Each ends the view through its event loop: the sources stop, standard
// output is flushed, and one line names the signal.
struct SignalCase {
    const char* name;
    int signal;
    int status;
};

class EndingSignal : public ViewProgram, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, EndsTheViewWithOneLineAndItsStatus) {
    const SignalCase& c = GetParam();
    ViewRun run({"--trace", "-"});
    run.write("1,2\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), c.signal), 0);
    ASSERT_EQ(run.waitExit(), c.status) << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText(), QStringLiteral("tolvar-view: ended by %1\n").arg(c.name));
}

const SignalCase kSignals[] = {{"SIGTERM", SIGTERM, 0}, {"SIGINT", SIGINT, 0}};
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A hang-up asks for the files to be opened again (after logrotate), not
// for the end: said in one line, and the view runs on.
TEST_F(ViewProgram, AHangUpEndsNothing) {
    ViewRun run({"--trace", "-"});
    run.write("1,2\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return run.stderrText().contains("SIGHUP"); }, 20s));
    run.write("3,4\n");
    ASSERT_TRUE(run.waitTrace(2)) << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText(), "tolvar-view: SIGHUP: no journal or recording to reopen; the view goes on\n"
                                "tolvar-view: ended by SIGTERM\n");
}

// Under nohup the hang-up is ignored, and stays so: the view runs on.
TEST_F(ViewProgram, AnIgnoredHangUpStaysIgnored) {
    ViewRun run({"--trace", "-"}, [](QProcess& p) { p.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); }); });
    run.write("1,2\n");
    ASSERT_TRUE(run.waitTrace(1)) << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGHUP), 0);
    // Still running: it draws the next line, and then ends by SIGTERM as ever.
    run.write("3,4\n");
    ASSERT_TRUE(run.waitTrace(2)) << run.stderrText().toStdString();
    ASSERT_EQ(::kill(pid_t(run.pid()), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    EXPECT_EQ(run.stderrText(), "tolvar-view: ended by SIGTERM\n");
}

// Qt's notes about its platform (no runtime folder, hints the offscreen
// platform lacks) are no concern of the user's: standard error stays empty.
TEST_F(ViewProgram, QtsOwnNotesStayOffStandardError) {
    ViewRun run({"--snapshot", png, "--exit-after", "1", "-"}, [](QProcess& p) {
        QProcessEnvironment env = p.processEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        p.setProcessEnvironment(env);
    });
    run.write("1,2\n");
    ASSERT_EQ(run.waitExit(), 0);
    EXPECT_EQ(run.stderrText(), "");
}

TEST_F(ViewProgram, OptionsTakeTheirValueAfterAnEqualsSign) {
    ViewRun run({"--trace", "--mode=threshold", "--full-scale=200", "--lower=150", "--upper=180", "--snapshot=" + png,
                 "--exit-after=1", "-"});
    run.write("100,150,190\n");
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 1u);
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 1);
    ExpectOnePicture(png, 200, {{100, kLime}, {150, kYellow}, {190, kRed}});
}

struct UsageCase {
    const char* name;
    QStringList args;
    QByteArray panel;  // written to panel.ini when not empty
    QString message;
};

class ViewUsage : public ViewProgram, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ViewUsage, ExitsTwoWithOneLineAndNoWindow) {
    const UsageCase& c = GetParam();
    QStringList args = c.args;
    if (!c.panel.isEmpty()) {
        WriteFile(dir.filePath("panel.ini"), c.panel);
        args << dir.filePath("panel.ini");
    }
    ViewRun run(args << "--trace" << "--exit-after" << "1");
    ASSERT_EQ(run.waitExit(), 2);
    const QString err = run.stderrText();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith("tolvar-view: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
    EXPECT_TRUE(run.trace.empty());
}

const UsageCase kUsage[] = {
    {"UnknownScheme", {"modbus+udp://plc"}, "", "unknown scheme 'modbus+udp'"},
    {"MalformedFileUrl", {"file://host/x"}, "", "not a local file URL"},
    {"NumberWithComma", {"--full-scale", "1,5", "-"}, "", "--full-scale: not a number: '1,5'"},
    {"MissingPanelFile", {"nothing-here.ini"}, "", "panel file 'nothing-here.ini'"},
    {"PanelWithoutSource", {}, "[A]\nmode=off\n", "[A]: no source="},
    {"PanelWithUnknownScheme", {}, "[A]\nsource=ftp://x\n", "[A]: 'ftp://x': unknown scheme 'ftp'"},
    // A rate so low that the pause between redraws overflows into none at all.
    {"RateBelowTheLeast", {"--max-fps", "1e-300", "-"}, "", "--max-fps: bad rate '1e-300' (want 0.01 to 1000)"},
    {"FlagWithAValue", {"--mute=yes", "-"}, "", "--mute: takes no value: '--mute=yes'"},
    {"PanelWithASectionTwice", {}, "[A]\nsource=-\n[A]\nsource=file:a\n", "line 3: [A] again (the first is on line 1)"},
    {"PanelValueWithBackslashN", {}, "[A]\nsource=-\nupper=1\\n2\n", "line 3: [A]: upper: not a number: '1\\n2'"},
    {"ModbusPasswordNotEchoed", {"modbus://me:hunter2@plc/1"}, "", "tolvar-view: modbus://me:***@plc/1: Modbus TCP has no login"},
    {"ModbusPortOutOfRange", {}, "[A]\nsource=modbus://plc:70000/1\n", "modbus://plc:70000/1: port 70000 out of range (1 to 65535)"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ViewUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
