// Helpers shared by the checks: an indicator on a host panel of a chosen
// size, reading pixels, matching drawn text, running the event loop,
// counting the process's threads, and a tone output that records tones
// instead of playing them.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>

class QMenu;
class QWidget;

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tolvar/Sound.h>
#include "TolvarProbe.h"

namespace tolvar {

namespace test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A host panel of 600 x 400 gives the indicator a 596 x 360 picture: the
// image and the buffer lose 4 columns and 40 rows to the labels and margins.
constexpr int kPanelWidth = 600;
constexpr int kPanelHeight = 400;

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Geometry of the 596 x 360 picture: bar i from column 72 + 16 i, standing
// on the baseline row 324.
constexpr int kBaseline = 324;
constexpr int BarLeft(int i) { return 72 + 16 * i; }

// Names the instances of a parameterised check after the `name` member of
// their case.
struct ByName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// Menu tags of the three control modes and the status texts they show.
constexpr int kTagOff = 1, kTagDam = 2, kTagLimit = 3;
inline const String kOffText = "Контроль значений на индикаторах ОТКЛЮЧЕН";
inline const String kDamText = "ПОРОГОВЫЙ контроль значений на индикаторах";
inline const String kLimitText = "ДОПУСКОВЫЙ контроль значений на индикаторах";

// Runs the Qt event loop for the given time.
void RunEventsFor(std::chrono::milliseconds span);
// Runs the event loop until pred holds or the time is up; returns pred().
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
bool WaitUntil(const std::function<bool()>& pred, Clock::time_point deadline);

// Threads of this process and its resident memory in KiB, from /proc/self/status.
int ThreadCount();
long ResidentKiB();
// The size of this process's address space, in KiB.
long VirtualKiB();
// Waits (running the event loop) until the thread count is back to n or
// below: threads the runtime or the GUI started may end meanwhile.
bool WaitForThreadCount(int n, std::chrono::milliseconds timeout = 10s);
// Waits (running the event loop) until no more than n threads started by
// TThread objects (the beepers) are still running.
bool WaitForBeeperThreads(long n, std::chrono::milliseconds timeout = 10s);

// Checks that text drawn in colour with its cell's top-left corner at (x, y)
// is what the canvas shows: inside the text cell, exactly the glyph pixels
// of the text (rendered once on a scratch picture in the same font) have
// that colour.
::testing::AssertionResult TextAt(TCanvas& canvas, int x, int y, const String& text, TColor colour);

// A picture (a widget's face, a PNG the programs wrote) as a canvas for
// TextAt, in the indicator's font (Tahoma, 8 points). False when it cannot
// be held.
bool CopyPicture(const QImage& picture, TBitmap& to);

// Asks the widget for its context menu as a right click at `at` would, and
// gives the menu it opened (null when none).
QMenu* OpenContextMenu(QWidget& widget, QPoint at);

// True if any pixel of the rectangle (right column and bottom row excluded)
// has the colour.
bool AnyPixel(TCanvas& canvas, const TRect& r, TColor colour);
// True if every pixel of the rectangle has the colour.
bool AllPixels(TCanvas& canvas, const TRect& r, TColor colour);

// An indicator on a host panel, built in the constructor and released in
// the destructor. Test fixtures derive from it next to their gtest base.
class PanelIndicator {
public:
    explicit PanelIndicator(int panelWidth = kPanelWidth, int panelHeight = kPanelHeight);
    virtual ~PanelIndicator();
    // Releases the indicator before the fixture ends (a check that releases
    // it itself sets t to null instead).
    void ReleaseIndicator();

    // Hands the values over and redraws, as a host does on each new set.
    void Show(const TArrValue& values);
    // Chooses the menu item with this tag, as the user does.
    void PickMode(int tag);
    // Exactly one menu item is checked and carries the radio mark, and it is
    // the item of the current mode.
    void ExpectMenuFollowsMode();
    // A click on the image at (x, y), delivered as a mouse press.
    void ClickImage(int x, int y, Qt::MouseButton button = Qt::LeftButton);

    TCanvas& Buffer() { return *probe.Buffer()->Canvas(); }
    TCanvas& Shown() { return *probe.Image()->Picture()->Canvas(); }
    TColor BufferPixel(int x, int y) { return Buffer().Pixel(x, y); }

    TPanel panel;
    TTolvar* t = nullptr;
    TTolvarProbe probe{nullptr};
};

// The fixture of a gtest check of one indicator on a 600 x 400 panel.
class IndicatorTest : public ::testing::Test, public PanelIndicator {
protected:
    void TearDown() override { ReleaseIndicator(); }
};

// Plays nothing: records each tone when it starts, with the thread that
// plays it (one beeper thread per indicator), and when it ends, and spends its
// duration from the start. While held, a tone waits (after being recorded)
// until released, so a check can act while the beeper is inside a tone. A
// hold ends by itself after a while, so a code path that wrongly waits for
// the tone fails the check instead of hanging it.
class RecordingToneOutput : public TToneOutput {
public:
    struct Tone {
        unsigned frequency;
        unsigned duration;
        Clock::time_point start;
        Clock::time_point end;  // default until the tone has ended
        std::thread::id thread;
    };

    void Play(unsigned frequencyHz, unsigned durationMs) override;

    // Tones started so far, and those of them that have ended.
    int Count() const;
    int Ended() const;
    // Every tone started so far, in the order they started.
    std::vector<Tone> Tones() const;
    // Wait until n tones have started, or ended; false on timeout.
    bool WaitForCount(int n, std::chrono::milliseconds timeout = 10s);
    bool WaitForEnded(int n, std::chrono::milliseconds timeout = 10s);
    void Hold(std::chrono::milliseconds atMost = std::chrono::milliseconds(1500));
    void Release();

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Tone> tones_;
    int ended_ = 0;
    bool held_ = false;
    Clock::time_point heldUntil_{};
};

// Installs a recording tone output for the life of the object and puts a
// silent one back afterwards.
class RecordedTones {
public:
    RecordedTones();
    ~RecordedTones();
    RecordingToneOutput& operator*() { return *output_; }
    RecordingToneOutput* operator->() { return output_.get(); }

private:
    std::shared_ptr<RecordingToneOutput> output_;
};

}  // namespace test

}  // namespace tolvar
