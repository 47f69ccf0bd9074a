// tolvar-view run as a program: fed through its standard input and through
// files, read back through --trace (counts, update numbers) and --snapshot.
//
// Pictures: each indicator's picture is found in the window's snapshot as its
// black rectangle, W x H. The indicator's documented layout puts bar i at
// columns 72 + 16 i to 79 + 16 i of the picture, standing on row H - 36, with
// the plot H - 96 rows high: a bar of value v on full scale F starts at row
// H - 36 - trunc(v * (H - 96) / F). NaN bars are flat.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using tolvar::test::WaitUntil;

const QColor kBlack(0, 0, 0), kLime(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0);

struct Trace {
    int indicator, update, normal, warning, alarm;
    qint64 timeMs;
};

// One run of the program; killed at the end of the check whatever happens.
class ViewRun {
public:
    explicit ViewRun(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TOLVAR_MUTE", "1");
        p_.setProcessEnvironment(env);
        QObject::connect(&p_, &QProcess::readyReadStandardOutput, [this] { readTrace(); });
        p_.start(QStringLiteral(TOLVAR_VIEW_PATH), args);
        EXPECT_TRUE(p_.waitForStarted(10000));
    }
    ~ViewRun() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(10000);
        }
    }
    void write(const QByteArray& bytes) {
        p_.write(bytes);
        p_.waitForBytesWritten(10000);
    }
    void closeInput() { p_.closeWriteChannel(); }
    bool waitTrace(int n) { return WaitUntil([&] { return int(trace.size()) >= n; }, 20s); }
    // The exit status, or -1 when it did not end by itself in time.
    int waitExit() {
        if (!WaitUntil([&] { return p_.state() == QProcess::NotRunning; }, 30s)) return -1;
        readTrace();
        err += QString::fromUtf8(p_.readAllStandardError());
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    QString stderrText() {
        err += QString::fromUtf8(p_.readAllStandardError());
        return err;
    }

    std::vector<Trace> trace;

private:
    void readTrace() {
        while (p_.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(p_.readLine()).object();
            EXPECT_EQ(o.size(), 6) << "keys: indicator, update, normal, warning, alarm, time_ms";
            trace.push_back({o["indicator"].toInt(-1), o["update"].toInt(-1), o["normal"].toInt(-1),
                             o["warning"].toInt(-1), o["alarm"].toInt(-1), qint64(o["time_ms"].toDouble(-1))});
        }
    }
    QProcess p_;
    QString err;
};

// An indicator's picture inside the window's snapshot.
struct Picture {
    QPoint origin;
    QSize size;
};

// The pictures, left to right then top to bottom: black runs of at least
// 300 pixels mark their top rows (no text or bar makes one that long).
std::vector<Picture> FindPictures(const QImage& image) {
    std::vector<Picture> found;
    auto inside = [&](int x, int y) {
        for (const Picture& p : found)
            if (QRect(p.origin, p.size).contains(x, y)) return true;
        return false;
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != kBlack || inside(x, y)) continue;
            int w = 0;
            while (x + w < image.width() && image.pixelColor(x + w, y) == kBlack) ++w;
            if (w < 300) {
                x += w;
                continue;
            }
            int h = 0;
            while (y + h < image.height() && image.pixelColor(x, y + h) == kBlack) ++h;
            found.push_back({{x, y}, {w, h}});
            x += w;
        }
    }
    std::sort(found.begin(), found.end(), [](const Picture& a, const Picture& b) {
        return std::pair(a.origin.y(), a.origin.x()) < std::pair(b.origin.y(), b.origin.x());
    });
    return found;
}

// Checks bar i of the picture: its colour from the top row the layout gives
// down to the baseline, black on the row above. A colour of black: a flat bar.
void ExpectBar(const QImage& image, const Picture& p, int i, double value, double fullScale, const QColor& colour) {
    const int H = p.size.height();
    const int baseline = H - 36;
    const int top = colour == kBlack ? baseline : baseline - int(std::trunc(value * (H - 96) / fullScale));
    const int left = p.origin.x() + 72 + 16 * i;
    const int y0 = p.origin.y();
    SCOPED_TRACE(testing::Message() << "bar " << i << " of value " << value << ", top row " << top);
    for (int x : {left, left + 7}) {
        EXPECT_EQ(image.pixelColor(x, y0 + top - 1), kBlack) << "above the bar, column " << x;
        if (colour != kBlack) {
            EXPECT_EQ(image.pixelColor(x, y0 + top), colour) << "top row, column " << x;
            EXPECT_EQ(image.pixelColor(x, y0 + baseline - 1), colour) << "bottom row, column " << x;
        }
    }
}

void ExpectCounts(const Trace& t, int indicator, int update, int normal, int warning, int alarm) {
    EXPECT_EQ(t.indicator, indicator);
    EXPECT_EQ(t.update, update);
    EXPECT_EQ(t.normal, normal);
    EXPECT_EQ(t.warning, warning);
    EXPECT_EQ(t.alarm, alarm);
}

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

TEST_F(ViewProgram, SilenceLongerThanStaleFlattensTheBarsUntilDataComesBack) {
    // A redraw comes within 1/10 s of its data, and NaN 0.5 s after the data:
    // so at least 0.4 s after the redraw of the data.
    ViewRun run(QStringList(threshold) << "--stale" << "0.5" << "--max-fps" << "10" << "--trace" << "--snapshot" << png
                                       << "--exit-after" << "4" << "-");
    run.write("160,100\n");
    ASSERT_TRUE(run.waitTrace(2));
    ExpectCounts(run.trace[0], 0, 1, 1, 1, 0);
    ExpectCounts(run.trace[1], 0, 0, 0, 0, 2);  // NaN: alarms under control
    EXPECT_GE(run.trace[1].timeMs - run.trace[0].timeMs, 400);
    run.write("170,120\n");
    ASSERT_TRUE(run.waitTrace(3));
    ExpectCounts(run.trace[2], 0, 2, 1, 1, 0);
    // A closed pipe is silence too.
    run.closeInput();
    ASSERT_EQ(run.waitExit(), 0) << run.stderrText().toStdString();
    ASSERT_EQ(run.trace.size(), 4u);
    ExpectCounts(run.trace[3], 0, 0, 0, 0, 2);
    EXPECT_GE(run.trace[3].timeMs - run.trace[2].timeMs, 400);
    EXPECT_TRUE(run.stderrText().contains("tolvar-view: -: ended: end of input")) << run.stderrText().toStdString();

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    ExpectBar(image, pictures[0], 0, 0, 200, kBlack);
    ExpectBar(image, pictures[0], 1, 0, 200, kBlack);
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
    ExpectCounts(run.trace[1], 0, 1, 1, 0, 3);

    const QImage image = Snapshot();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].origin.y(), pictures[1].origin.y()) << "two columns: side by side";
    ExpectBar(image, pictures[0], 0, 10, 100, kRed);
    ExpectBar(image, pictures[0], 1, 50, 100, kLime);
    ExpectBar(image, pictures[0], 2, 90, 100, kRed);
    ExpectBar(image, pictures[0], 3, 0, 100, kBlack);
    ExpectBar(image, pictures[1], 2, 50, 100, QColor(0, 255, 255));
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
};
INSTANTIATE_TEST_SUITE_P(Arguments, ViewUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
