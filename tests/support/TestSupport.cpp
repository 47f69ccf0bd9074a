/*
 * Drives a TTolvar indicator as a user would and observes the results: pixels, menu marks, thread
 * counts and tones. Waiting on general conditions is done by polling, with Qt events processed
 * between looks, and the thread-count waits are built on that. PanelIndicator creates one
 * indicator on its panel, reaches its parts through a probe and releases it at the end.
 * RecordingToneOutput may be played on one thread and read on another, so its tone list, ended
 * count and hold share one lock and one condition variable; its waits process no Qt events.
 */
#include "TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace tolvar {

namespace test {

// Keeps Qt events flowing for at least the span. A zero span processes nothing.
void RunEventsFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return WaitUntil(pred, Clock::now() + timeout);
}

// The condition is tested before any event is processed, so one that already holds returns at
// once, even with the deadline past.
bool WaitUntil(const std::function<bool()>& pred, Clock::time_point end) {
    while (!pred()) {
        // A last look after the deadline: the condition may have come true since the test above,
        // for instance when this thread was scheduled late.
        if (Clock::now() >= end) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One "Name:   value ..." line of /proc/self/status; -1 if missing.
static long StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The match must start at column 0 and include the colon, so a longer field name that begins
    // the same way is not taken. stol skips the blanks before the number and stops at a unit such
    // as kB.
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

int ThreadCount() { return int(StatusField("Threads")); }

long ResidentKiB() { return StatusField("VmRSS"); }
long VirtualKiB() { return StatusField("VmSize"); }

// Fewer than n threads also passes, since threads counted in the baseline may themselves have
// ended meanwhile.
bool WaitForThreadCount(int n, std::chrono::milliseconds timeout) {
    return WaitUntil([n] { return ThreadCount() <= n; }, timeout);
}

bool WaitForBeeperThreads(long n, std::chrono::milliseconds timeout) {
    return WaitUntil([n] { return TThread::ThreadsRunning() <= n; }, timeout);
}

// sendEvent returns only after the widget has handled the event, so a menu built by the handler
// can be found straight away. The result is null if the widget has no QMenu below it.
QMenu* OpenContextMenu(QWidget& widget, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget.mapToGlobal(at));
    QCoreApplication::sendEvent(&widget, &event);
    return widget.findChild<QMenu*>();
}

bool CopyPicture(const QImage& picture, TBitmap& to) {
    // RGB32 fixes four bytes per pixel, which the row copy below relies on. Rows are copied one by
    // one because the two pictures may pad their rows differently.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull() || !to.SetSize(rgb.width(), rgb.height())) return false;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(to.Bits() + std::ptrdiff_t(y) * to.Stride(), rgb.constScanLine(y), std::size_t(rgb.width()) * 4);
    to.Canvas()->Font.Name = "Tahoma";
    to.Canvas()->Font.Size = 8;
    return true;
}

::testing::AssertionResult TextAt(TCanvas& canvas, int x, int y, const String& text, TColor colour) {
    // The reference: the text alone, in the canvas's font, on a black
    // picture with a margin on every side.
    const int margin = 8;
    TBitmap scratch;
    // A one-pixel picture is enough to measure the text; the real size follows from that. Text 30
    // wide and 11 high gives a picture of 46 by 27.
    scratch.SetSize(1, 1);
    TCanvas& ref = *scratch.Canvas();
    ref.Font = canvas.Font;
    const int w = ref.TextWidth(text), h = ref.TextHeight(text);
    scratch.SetSize(w + 2 * margin, h + 2 * margin);
    ref.Brush.SetColor(clBlack);
    ref.FillRect(Rect(0, 0, scratch.Width(), scratch.Height()));
    ref.Font.Color = clWhite;
    ref.Brush.SetStyle(bsClear);
    ref.TextOut(margin, margin, text);

    int glyphs = 0, wrong = 0;
    int firstX = 0, firstY = 0;
    for (int dy = 0; dy < h; ++dy)
        for (int dx = 0; dx < w; ++dx) {
            // Only pure white counts as part of a glyph; a blended edge pixel would count as
            // background.
            const bool glyph = ref.Pixel(margin + dx, margin + dy) == clWhite;
            glyphs += glyph;
            const TColor got = canvas.Pixel(x + dx, y + dy);
            if (got == -1) continue;  // outside the picture: cut off
            // Fails both ways: a glyph pixel lacking the colour, or a background pixel that has
            // it. The text must therefore stand on a background of another colour.
            if (glyph != (got == colour)) {
                if (wrong++ == 0) firstX = x + dx, firstY = y + dy;
            }
        }
    // Without glyph pixels the comparison would pass on any area free of the colour, so that is an
    // error unless the text is empty or all spaces.
    if (glyphs == 0 && !text.empty() && text.find_first_not_of(' ') != String::npos)
        return ::testing::AssertionFailure() << "the reference rendering of \"" << text << "\" has no pixels";
    if (wrong)
        return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << ", " << y << "): " << wrong
                                             << " pixels differ, first at (" << firstX << ", " << firstY << ")";
    return ::testing::AssertionSuccess();
}

// Right and Bottom are exclusive. An empty rectangle gives false here but true in AllPixels.
bool AnyPixel(TCanvas& canvas, const TRect& r, TColor colour) {
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            if (canvas.Pixel(x, y) == colour) return true;
    return false;
}

bool AllPixels(TCanvas& canvas, const TRect& r, TColor colour) {
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            if (canvas.Pixel(x, y) != colour) return false;
    return true;
}

// ---- PanelIndicator ----------------------------------------------------------

PanelIndicator::PanelIndicator(int panelWidth, int panelHeight) {
    panel.SetBounds(0, 0, panelWidth, panelHeight);
    t = TTolvar::CreateOnPanel(&panel);
    probe = TTolvarProbe(t);
}

PanelIndicator::~PanelIndicator() { ReleaseIndicator(); }

// Can be called more than once: the pointer is cleared, so the destructor's call after an early
// release does not release again.
void PanelIndicator::ReleaseIndicator() {
    if (t) t->Release();
    t = nullptr;
    // Deferred deletions of the freed parts happen here, not in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PanelIndicator::Show(const TArrValue& values) {
    t->SetValues(values);
    t->Redraw();
}

void PanelIndicator::PickMode(int tag) {
    TPopupMenu* menu = probe.Menu();
    for (int i = 0; i < menu->Count(); ++i)
        if (menu->Items(i)->Tag == tag) {
            // Triggers the item's action, so the mode changes through the menu's own handler. Only
            // the first item with the tag is used.
            menu->Items(i)->Action()->trigger();
            return;
        }
    ADD_FAILURE() << "no menu item with tag " << tag;
}

void PanelIndicator::ExpectMenuFollowsMode() {
    int checked = 0, radio = 0, checkedTag = 0;
    for (int i = 0; i < probe.Menu()->Count(); ++i) {
        TMenuItem* item = probe.Menu()->Items(i);
        checked += item->Checked();
        radio += item->RadioItem();
        if (item->Checked()) checkedTag = item->Tag;
    }
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(radio, 1);
    // Tags run one ahead of the modes: mode 0 needs the item with tag 1 checked. With nothing
    // checked, checkedTag stays 0.
    EXPECT_EQ(checkedTag, int(probe.Mode()) + 1);
}

void PanelIndicator::ClickImage(int x, int y, Qt::MouseButton button) {
    QWidget* w = probe.Image()->Widget();
    const QPointF local(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(local), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The buttons argument is the state after the event, so it names the button on the press and
    // none on the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, w->mapToGlobal(local), button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// ---- RecordingToneOutput -------------------------------------------------------

void RecordingToneOutput::Play(unsigned frequencyHz, unsigned durationMs) {
    const auto start = Clock::now();
    std::size_t index = 0;
    {
        std::unique_lock lock(lock_);
        // The tone is remembered by index, not by reference, because the lock is given up below
        // and another push_back could move the elements.
        index = tones_.size();
        tones_.push_back({frequencyHz, durationMs, start, {}, std::this_thread::get_id()});
        changed_.notify_all();
        // The tone is listed before this wait, so WaitForCount sees it while it is still held.
        // Without a hold, or once its deadline has passed, the wait ends at once.
        changed_.wait_until(lock, heldUntil_, [this] { return !held_; });
    }
    // Sleeps without the lock so that readers are not blocked. Time spent held counts towards the
    // duration: a 100 ms tone released after 30 ms sleeps 70 more, one released after 200 ms not
    // at all.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(durationMs));
    std::lock_guard lock(lock_);
    tones_[index].end = Clock::now();
    ++ended_;
    changed_.notify_all();
}

int RecordingToneOutput::Count() const {
    std::lock_guard lock(lock_);
    return int(tones_.size());
}

int RecordingToneOutput::Ended() const {
    std::lock_guard lock(lock_);
    return ended_;
}

// Returns a copy, which later tones cannot change. A tone still sounding has its end at the
// clock's zero point.
std::vector<RecordingToneOutput::Tone> RecordingToneOutput::Tones() const {
    std::lock_guard lock(lock_);
    return tones_;
}

// Satisfied when the nth tone starts; WaitForEnded is the one that waits until tones are over.
bool RecordingToneOutput::WaitForCount(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return int(tones_.size()) >= n; });
}

bool RecordingToneOutput::WaitForEnded(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return ended_ >= n; });
}

void RecordingToneOutput::Hold(std::chrono::milliseconds atMost) {
    std::lock_guard lock(lock_);
    held_ = true;
    // The limit runs from this call, not from the start of the tone it holds.
    heldUntil_ = Clock::now() + atMost;
}

void RecordingToneOutput::Release() {
    std::lock_guard lock(lock_);
    held_ = false;
    changed_.notify_all();
}

RecordedTones::RecordedTones() : output_(std::make_shared<RecordingToneOutput>()) { SetToneOutput(output_); }

RecordedTones::~RecordedTones() {
    // Lifts any hold first, so a thread waiting in Play can finish its tone without staying there
    // until the hold's limit.
    output_->Release();
    SetToneOutput(std::make_shared<TSilentToneOutput>());
}

}  // namespace test

}  // namespace tolvar
