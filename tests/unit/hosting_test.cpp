// Where an indicator lives: its own window or a host's panel, the parts and
// their geometry, the mode menu and status line, following the host's size,
// closing, and Release.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <limits>
#include <thread>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

using namespace std::chrono_literals;

// ---- Own window ----------------------------------------------------------------------

// Releases an indicator made by Create when the check ends, however it ends.
struct OwnWindow {
    OwnWindow(int w, int h) : t(TTolvar::Create(w, h)), probe(t) {}
    ~OwnWindow() { t->Release(); }
    // Declared before the probe because members are initialised in declaration order: the probe is
    // built from t, so t must already hold the created indicator. The destructor releases t, so a
    // test holding an OwnWindow must not call Release on it as well.
    TTolvar* t;
    TTolvarProbe probe;
};

TEST(OwnWindowTest, Create600x400) {
    OwnWindow own(600, 400);
    TTolvarProbe& p = own.probe;
    ASSERT_NE(p.Form(), nullptr);
    QWidget* window = p.Form()->Widget();
    EXPECT_EQ(p.Form()->ClientWidth(), 600);
    EXPECT_EQ(p.Form()->ClientHeight(), 400);
    EXPECT_TRUE(p.OwnsPanel());
    EXPECT_EQ(p.Panel()->Left(), 0);
    EXPECT_EQ(p.Panel()->Top(), 0);
    EXPECT_EQ(p.Panel()->Width(), 600);
    EXPECT_EQ(p.Panel()->Height(), 400);
    // The picture keeps 2 columns free on either side and 20 rows above and below: 600 - 4 = 596
    // wide and 400 - 40 = 360 high. The status line starts 2 rows under it, at 20 + 360 + 2 = 382.
    EXPECT_EQ(p.Image()->Left(), 2);
    EXPECT_EQ(p.Image()->Top(), 20);
    EXPECT_EQ(p.Image()->Width(), 596);
    EXPECT_EQ(p.Image()->Height(), 360);
    EXPECT_EQ(p.Buffer()->Width(), 596);
    EXPECT_EQ(p.Buffer()->Height(), 360);
    EXPECT_EQ(p.StatusLabel()->Left(), 2);
    EXPECT_EQ(p.StatusLabel()->Top(), 382);
    EXPECT_EQ(p.CaptionLabel()->Left(), 2);
    EXPECT_EQ(p.CaptionLabel()->Top(), 3);
    EXPECT_EQ(p.Form()->Caption(), " Tolvar - Панель версии 3.0. ");
    EXPECT_TRUE(window->isVisible()) << "shown on return";
    // A resize hides the picture and starts a 400 ms timer. After only 50 ms of events, a showing
    // mistaken for a resize would still be seen as a hidden picture and a running timer.
    RunEventsFor(50ms);
    EXPECT_TRUE(p.Image()->Visible()) << "showing the window is no resize: the picture stays";
    EXPECT_FALSE(p.ResizeTimer()->Active());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "it must not keep the application alive";
    EXPECT_TRUE(AllPixels(*p.Image()->Picture()->Canvas(), Rect(0, 0, 596, 360), clBlack));
    EXPECT_EQ(p.StatusLabel()->Caption(), kOffText);
    EXPECT_EQ(p.CaptionLabel()->Caption(), "");
    EXPECT_EQ(p.Selected(), -1);
    // Without a screen there is no desktop to be centred on, and the check is skipped. The
    // distance is the sum of the horizontal and vertical offsets, so 40 covers, for example, 20
    // columns and 20 rows together.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        const QPoint own = window->frameGeometry().center();
        EXPECT_LE((centre - own).manhattanLength(), 40) << "centred on the desktop";
    }
}

// The client size asked of Create and the one expected back, where each side is raised to its
// minimum independently of the other.
struct ClientCase {
    const char* name;
    int askedWidth, askedHeight;
    int width, height;
};

class CreateSizeTest : public ::testing::TestWithParam<ClientCase> {};

// The picture and the buffer must follow the raised size, not the one asked for: asking for 100 x
// 500 gives a client area of 380 x 500 and so a picture of 376 x 460.
TEST_P(CreateSizeTest, ClientAreaIsAtLeast380x300) {
    const ClientCase& c = GetParam();
    OwnWindow own(c.askedWidth, c.askedHeight);
    EXPECT_EQ(own.probe.Form()->ClientWidth(), c.width);
    EXPECT_EQ(own.probe.Form()->ClientHeight(), c.height);
    EXPECT_EQ(own.probe.Image()->Width(), c.width - 4);
    EXPECT_EQ(own.probe.Image()->Height(), c.height - 40);
    EXPECT_EQ(own.probe.Buffer()->Width(), c.width - 4);
    EXPECT_EQ(own.probe.Buffer()->Height(), c.height - 40);
}

const ClientCase kClientCases[] = {
    {"AsAsked", 600, 400, 600, 400},
    {"NarrowRaisedTo380", 100, 500, 380, 500},
    {"ExactlyTheMinimum", 380, 300, 380, 300},
    {"JustBelowTheMinimum", 379, 299, 380, 300},
    {"Negative", -5, -5, 380, 300},
};

INSTANTIATE_TEST_SUITE_P(Hosting, CreateSizeTest, ::testing::ValuesIn(kClientCases),
                         ByName());

TEST(OwnWindowTest, ClosingMinimisesAndTheIndicatorLivesOn) {
    OwnWindow own(600, 400);
    QPointer<QWidget> window = own.probe.Form()->Widget();
    own.probe.Form()->Close();
    // The wait ends on either outcome, and the null check comes first so that the form is not
    // asked about a window already destroyed. The assertion after it then tells the two outcomes
    // apart.
    EXPECT_TRUE(WaitUntil([&] { return window.isNull() || own.probe.Form()->Minimized(); }, 10s));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(own.probe.Form()->Minimized());
    own.t->SetFullScale(200);
    own.t->SetValues({150});
    own.t->Redraw();
    // With 360 buffer rows the baseline is 324 and the scale 264 rows high, so 150 of 200 reaches
    // up to row 324 - 198 = 126. Column 75 lies within the first bar (72 to 79) and row 200 well
    // below its top; control is off, hence lime.
    EXPECT_EQ(own.probe.Buffer()->Canvas()->Pixel(75, 200), clLime) << "it keeps working";
}

TEST(OwnWindowTest, ActivationPutsTheWindowOnTopAgain) {
    OwnWindow own(600, 400);
    TForm* form = own.probe.Form();
    form->SetFormStyle(fsNormal);
    // The flag must really be gone first, or the last two checks would pass even if the handler
    // did nothing.
    ASSERT_FALSE(form->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(bool(form->OnActivate));
    // The handler is called directly, so the result does not depend on whether the window system
    // grants the window activation.
    form->OnActivate(form);
    EXPECT_TRUE(form->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form->FormStyle(), fsStayOnTop);
}

TEST(OwnWindowTest, ReleaseFreesTheWindowAndItsPanel) {
    TTolvar* t = TTolvar::Create(600, 400);
    TTolvarProbe p(t);
    // A QPointer turns null when its widget is destroyed, where a plain pointer would dangle. No
    // events run between Release and the checks, so a deletion merely postponed to the event loop
    // would fail them.
    QPointer<QWidget> window = p.Form()->Widget();
    QPointer<QWidget> panel = p.Panel()->Widget();
    QPointer<QWidget> image = p.Image()->Widget();
    t->Release();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(image.isNull());
}

// ---- Panel mode --------------------------------------------------------------------------

TEST(PanelModeTest, CreateOnPanel641x345) {
    PanelIndicator host(641, 345);
    TTolvarProbe& p = host.probe;
    // On a host's panel no form is made, and the indicator works on the very panel it was given
    // without owning it.
    EXPECT_EQ(p.Form(), nullptr);
    EXPECT_FALSE(p.OwnsPanel());
    EXPECT_EQ(p.Panel(), &host.panel);
    EXPECT_EQ(p.Image()->Left(), 2);
    EXPECT_EQ(p.Image()->Top(), 20);
    // The same margins as in an own window: 641 - 4 = 637 and 345 - 40 = 305, with the status line
    // at 20 + 305 + 2 = 327.
    EXPECT_EQ(p.Image()->Width(), 637);
    EXPECT_EQ(p.Image()->Height(), 305);
    EXPECT_EQ(p.Buffer()->Width(), 637);
    EXPECT_EQ(p.Buffer()->Height(), 305);
    EXPECT_EQ(p.StatusLabel()->Left(), 2);
    EXPECT_EQ(p.StatusLabel()->Top(), 327);
    EXPECT_EQ(p.CaptionLabel()->Left(), 2);
    EXPECT_EQ(p.CaptionLabel()->Top(), 3);
    EXPECT_EQ(host.panel.MinWidth(), 380);
    EXPECT_EQ(host.panel.MinHeight(), 300);
    EXPECT_EQ(host.panel.Anchors(), TAnchors(akLeft | akTop | akRight | akBottom));
    EXPECT_TRUE(AllPixels(host.Shown(), Rect(0, 0, 637, 305), clBlack));
    EXPECT_EQ(p.StatusLabel()->Caption(), kOffText);
}

// The demo's layout: a 641 x 345 panel at (16, 40) in a 692 x 441 window
// keeps 35 columns and 56 rows to the window's right and bottom edges.
TEST(PanelModeTest, ThePanelFollowsItsParentOnAllFourSidesDownToItsMinimum) {
    TPanel window;
    window.SetBounds(0, 0, 692, 441);
    TPanel panel;
    panel.SetParent(&window);
    panel.SetBounds(16, 40, 641, 345);
    TTolvar* t = TTolvar::CreateOnPanel(&panel);

    // The window grows by 100 both ways and the panel, held at all four sides, grows with it: 641
    // + 100 = 741 and 345 + 100 = 445.
    window.SetBounds(0, 0, 792, 541);
    EXPECT_EQ(panel.Left(), 16);
    EXPECT_EQ(panel.Top(), 40);
    EXPECT_EQ(panel.Width(), 741);
    EXPECT_EQ(panel.Height(), 445);

    // Keeping its distances would leave the panel 300 - 16 - 35 = 249 columns and 200 - 40 - 56 =
    // 104 rows. The minimum wins on both sides, so the panel reaches beyond its parent.
    window.SetBounds(0, 0, 300, 200);
    EXPECT_EQ(panel.Width(), 380);
    EXPECT_EQ(panel.Height(), 300);
    t->Release();
}

// ---- Menu and status line --------------------------------------------------------------------

class MenuTest : public ::testing::Test, public PanelIndicator {
protected:
    // These limits sort the values used below: 100 lies under both, 180 between them and 195 over
    // both.
    MenuTest() {
        t->SetFullScale(200);
        t->SetLowerLimit(170);
        t->SetUpperLimit(190);
    }
};

TEST_F(MenuTest, ThreeItemsInOrderTheFirstChecked) {
    TPopupMenu* menu = probe.Menu();
    ASSERT_EQ(menu->Count(), 3);
    EXPECT_EQ(menu->Items(0)->Caption(), "Отключить контроль");
    EXPECT_EQ(menu->Items(1)->Caption(), "Пороговый контроль");
    EXPECT_EQ(menu->Items(2)->Caption(), "Допусковый контроль");
    EXPECT_EQ(probe.Image()->PopupMenu, menu);
    EXPECT_TRUE(menu->AutoPopup());
    ExpectMenuFollowsMode();
}

TEST_F(MenuTest, ARightClickOpensTheMenuWithItsLeftEdgeAtThePointer) {
    QWidget* image = probe.Image()->Widget();
    const QPoint global(150, 120);
    // The event carries the position both in the image and on the screen. The local one is derived
    // from the global one so that the two agree, and the menu is expected at the global one.
    QContextMenuEvent request(QContextMenuEvent::Mouse, image->mapFromGlobal(global), global);
    QCoreApplication::sendEvent(image, &request);
    ASSERT_TRUE(probe.Menu()->IsOpen());
    EXPECT_EQ(probe.Menu()->Menu()->geometry().left(), global.x());
    EXPECT_EQ(probe.Menu()->Menu()->geometry().top(), global.y());
    EXPECT_EQ(probe.Selected(), -1) << "the right button selects nothing";
    // Closed by hand so that the open popup does not outlive the check.
    probe.Menu()->Menu()->close();
}

TEST_F(MenuTest, LabelsSizeThemselvesToTheirText) {
    const int offWidth = probe.StatusLabel()->Width();
    EXPECT_GT(offWidth, 0);
    EXPECT_LT(offWidth, 596) << "sized to the text, not to the panel";
    // Two names are compared rather than exact widths, since the width of a text depends on the
    // font.
    t->SetGroupName("A");
    const int shortWidth = probe.CaptionLabel()->Width();
    t->SetGroupName("A much longer name for the group of indicators");
    EXPECT_GT(probe.CaptionLabel()->Width(), shortWidth);
    EXPECT_EQ(probe.CaptionLabel()->Left(), 2) << "only the top-left corner stays";
    EXPECT_EQ(probe.CaptionLabel()->Top(), 3);
}

TEST_F(MenuTest, CheckedItemFollowsTheModeAfterEveryClickAndEveryReconciliation) {
    Show({100, 180, 195});
    // The tolerance tag comes twice in a row on purpose: picking the item already checked must
    // leave it checked. Tags run one ahead of the mode's number, so tag 1 is mode 0.
    for (int tag : {kTagDam, kTagLimit, kTagLimit, kTagOff, kTagDam}) {
        SCOPED_TRACE(tag);
        PickMode(tag);
        EXPECT_EQ(int(probe.Mode()), tag - 1);
        ExpectMenuFollowsMode();
    }
    // A new limit alone is not what is tested here; it is the redraw that finds the upper limit at
    // zero and switches control off, and the menu has to follow although nobody clicked.
    t->SetUpperLimit(0);
    t->Redraw();
    EXPECT_EQ(probe.Mode(), cmNotUse);
    ExpectMenuFollowsMode();
    PickMode(kTagLimit);  // turned back off by the redraw it starts
    EXPECT_EQ(probe.Mode(), cmNotUse);
    ExpectMenuFollowsMode();
}

TEST_F(MenuTest, APickRedrawsThePicture) {
    Show({180});
    // 180 lies between the limits, so the same pixel is lime without control and yellow under the
    // threshold. No redraw is asked for here, so the change of colour can only come from the pick.
    ASSERT_EQ(BufferPixel(75, 300), clLime);
    PickMode(kTagDam);
    EXPECT_EQ(BufferPixel(75, 300), clYellow);
    EXPECT_EQ(Shown().Pixel(75, 300), clYellow) << "and shows it";
}

TEST_F(MenuTest, ItemsWithUnknownTagsDoNothing) {
    Show({180});
    PickMode(kTagDam);
    const QImage before = *probe.Buffer()->Image();
    for (int tag : {0, 4, -1}) {
        // The tolerance item is given a tag outside 1 to 3 and triggered. Mode, status line, ticks
        // and pixels must all stay as the threshold pick left them.
        probe.Menu()->Items(2)->Tag = tag;
        probe.Menu()->Items(2)->Action()->trigger();
        EXPECT_EQ(probe.Mode(), cmDam);
        EXPECT_EQ(probe.StatusLabel()->Caption(), kDamText);
        ExpectMenuFollowsMode();
        EXPECT_FALSE(probe.Menu()->Items(2)->Checked()) << "tag " << tag;
        EXPECT_TRUE(*probe.Buffer()->Image() == before);
    }
}

struct PickCase {
    const char* name;
    long double upper;
    // Whether values are set before the pick. This decides whether the pick redraws, and so
    // whether an upper limit of zero gets to switch control off.
    bool values;
    int tag;
    TControlMode mode;
    String status;
};

class StatusAfterPickTest : public MenuTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(StatusAfterPickTest, StatusLineShowsTheResult) {
    const PickCase& c = GetParam();
    t->SetUpperLimit(c.upper);
    // No redraw is requested after this, which leaves it to the pick to start the one that settles
    // the mode.
    if (c.values) t->SetValues({100, 180});
    PickMode(c.tag);
    EXPECT_EQ(probe.Mode(), c.mode);
    EXPECT_EQ(probe.StatusLabel()->Caption(), c.status);
    ExpectMenuFollowsMode();
}

const PickCase kPickCases[] = {
    {"Threshold", 190, true, kTagDam, cmDam, kDamText},
    {"Tolerance", 190, true, kTagLimit, cmLimit, kLimitText},
    {"Off", 190, true, kTagOff, cmNotUse, kOffText},
    // The redraw that the pick starts switches control off again, and the
    // status line says so.
    {"ThresholdWithUpperZero", 0, true, kTagDam, cmNotUse, kOffText},
    {"ToleranceWithUpperZero", 0, true, kTagLimit, cmNotUse, kOffText},
    // Without values there is no redraw, so nothing switches it off.
    {"ThresholdWithUpperZeroNoValues", 0, false, kTagDam, cmDam, kDamText},
    {"ToleranceNoValues", 190, false, kTagLimit, cmLimit, kLimitText},
};

INSTANTIATE_TEST_SUITE_P(Hosting, StatusAfterPickTest, ::testing::ValuesIn(kPickCases),
                         ByName());

// ---- Following the host's size -------------------------------------------------------------------

class ResizeTest : public ::testing::Test, public PanelIndicator {
protected:
    // Not the opposite of ShownAgain: with only some of the three parts visible both are false, so
    // a picture half hidden or half shown fails either check.
    bool Hidden() {
        return !probe.Image()->Visible() && !probe.StatusLabel()->Visible() && !probe.CaptionLabel()->Visible();
    }
    bool ShownAgain() {
        return probe.Image()->Visible() && probe.StatusLabel()->Visible() && probe.CaptionLabel()->Visible();
    }
    long long MsSince(Clock::time_point t0) {
        // The cast drops fractions, so 399.9 ms counts as 399 and fails a check for at least 400.
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
    // Unlike sleep_until this keeps events running, so the resize timer can fire while the test
    // waits.
    void RunUntil(Clock::time_point at) { RunEventsFor(std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now())); }
};

// Resize events at 0, 100, 300 and 500 ms: the picture hides at 0, shows at
// about 400 drawn at the size of that moment, hides at 500 and shows again
// at about 900. A bar of 100 on a full scale of 200 starts at row
// baseline - trunc(100 * scaleHeight / 200), with baseline = H - 36 and
// scaleHeight = H - 96 for a buffer H rows high.
TEST_F(ResizeTest, HidesAtOnceAndRedrawsOnce400msAfterTheEventThatHidIt) {
    t->SetFullScale(200);
    Show({100, 100});
    ASSERT_TRUE(ShownAgain());

    // Taken before the resize, so the time measured includes the whole of the timer's period and
    // cannot come out shorter than it.
    const auto t0 = Clock::now();
    panel.SetBounds(0, 0, 620, 420);
    EXPECT_TRUE(Hidden()) << "hidden at the first event";
    // No events run between the resizes, so the timer cannot fire among
    // them however late this thread is scheduled.
    std::this_thread::sleep_until(t0 + 100ms);
    panel.SetBounds(0, 0, 640, 440);
    std::this_thread::sleep_until(t0 + 300ms);
    const auto last = Clock::now();
    panel.SetBounds(0, 0, 660, 460);
    EXPECT_TRUE(Hidden());

    ASSERT_TRUE(WaitUntil([&] { return ShownAgain(); }, 10s)) << "not shown again";
    EXPECT_GE(MsSince(t0), 400) << "shown again before the 400 ms of the first event were over";
    // A timer restarted by the last event would fire 400 ms after it at the
    // earliest; the first event's is due 100 ms after it.
    EXPECT_LT(Clock::now() - last, 400ms) << "the events at 100 and 300 ms restarted or postponed the timer";
    // The size of the moment, 660 x 460: buffer 656 x 420, baseline 384, bar top 384 - 162 = 222.
    EXPECT_EQ(probe.Buffer()->Width(), 656);
    EXPECT_EQ(probe.Buffer()->Height(), 420);
    EXPECT_EQ(probe.Image()->Width(), 656);
    EXPECT_EQ(probe.Image()->Height(), 420);
    EXPECT_EQ(probe.StatusLabel()->Top(), 442);
    // The bar's first row and the black one above it pin its top exactly; a picture drawn at one
    // of the earlier sizes would have it elsewhere.
    EXPECT_EQ(Shown().Pixel(72, 222), clLime);
    EXPECT_EQ(Shown().Pixel(72, 221), clBlack);
    EXPECT_TRUE(*probe.Image()->Picture()->Image() == *probe.Buffer()->Image());

    RunUntil(t0 + 500ms);
    // Read afresh instead of assuming t0 + 500 ms, because on a busy machine the moment may come
    // later.
    const auto again = Clock::now();
    panel.SetBounds(0, 0, 680, 480);
    EXPECT_TRUE(Hidden()) << "hidden again at 500 ms";
    ASSERT_TRUE(WaitUntil([&] { return ShownAgain(); }, 10s));
    EXPECT_GE(MsSince(again), 400);
    // 680 x 480: buffer 676 x 440, baseline 404, bar top 404 - 172 = 232.
    EXPECT_EQ(probe.Buffer()->Width(), 676);
    EXPECT_EQ(probe.Buffer()->Height(), 440);
    EXPECT_EQ(Shown().Pixel(72, 232), clLime);
    EXPECT_EQ(Shown().Pixel(72, 231), clBlack);
}

TEST_F(ResizeTest, WithoutValuesPartsTakeTheirNewSizeButNothingIsDrawn) {
    panel.SetBounds(0, 0, 700, 500);
    ASSERT_TRUE(Hidden());
    ASSERT_TRUE(WaitUntil([&] { return ShownAgain(); }, 10s));
    EXPECT_EQ(probe.Image()->Width(), 696);
    EXPECT_EQ(probe.Image()->Height(), 460);
    EXPECT_EQ(probe.Image()->Left(), 2);
    EXPECT_EQ(probe.Image()->Top(), 20);
    EXPECT_EQ(probe.Buffer()->Width(), 696);
    EXPECT_EQ(probe.Buffer()->Height(), 460);
    EXPECT_EQ(probe.StatusLabel()->Left(), 2);
    EXPECT_EQ(probe.StatusLabel()->Top(), 482);
    // The parts are resized by the timer alone, while the plot's layout is computed by a redraw,
    // which needs values.
    EXPECT_EQ(probe.PlotBottom(), 0) << "no redraw, so no layout";
}

TEST_F(ResizeTest, ReleaseWhileHiddenCancelsTheRedraw) {
    t->SetFullScale(200);
    Show({100});
    panel.SetBounds(0, 0, 700, 500);
    ASSERT_TRUE(Hidden());
    t->Release();
    // The fixture outlives the indicator, so its pointer is cleared at once. The wait that follows
    // is longer than the timer's 400 ms, which gives a timer left running the time to fire.
    t = nullptr;
    RunEventsFor(600ms);  // the freed timer must not fire into the freed indicator
    EXPECT_EQ(panel.Width(), 700);
}

// ---- Release ---------------------------------------------------------------------------------

TEST(ReleaseTest, TheHostPanelSurvivesWithoutTheIndicatorsParts) {
    PanelIndicator host;
    host.t->SetFullScale(200);
    host.Show({100});
    QPointer<QWidget> image = host.probe.Image()->Widget();
    host.t->Release();
    host.t = nullptr;
    ASSERT_NE(host.panel.Widget(), nullptr);
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(host.panel.Widget()->findChildren<QWidget*>().isEmpty()) << "image and labels are gone";
    EXPECT_EQ(host.panel.MinWidth(), 380);
    EXPECT_EQ(host.panel.MinHeight(), 300);
    EXPECT_EQ(host.panel.Anchors(), TAnchors(akLeft | akTop | akRight | akBottom));
    // A handler left behind would be called by the SetBounds below and reach into the freed
    // indicator. The minimum size and the anchors hold no such reference and stay on the panel.
    EXPECT_FALSE(bool(host.panel.OnResize)) << "the handler of the released indicator is removed";
    host.panel.SetBounds(0, 0, 800, 600);  // harmless now
    RunEventsFor(600ms);
    EXPECT_EQ(host.panel.Width(), 800);
}

TEST(ReleaseTest, ReleaseTakesAtLeast20ms) {
    PanelIndicator host;
    // The clock starts after the indicator is built, so only Release is measured.
    const auto start = Clock::now();
    host.t->Release();
    host.t = nullptr;
    EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(ReleaseTest, CreateReleaseCyclesLeaveTheThreadCountWhereItStarted) {
    RecordedTones tones;
    auto cycle = [&](int round) {
        TPanel panel;
        panel.SetBounds(0, 0, 641, 345);
        TTolvar* inPanel = TTolvar::CreateOnPanel(&panel);
        TTolvar* inWindow = TTolvar::Create(600, 400);
        for (TTolvar* t : {inPanel, inWindow}) {
            t->SetFullScale(200);
            t->SetLowerLimit(170);
            t->SetUpperLimit(190);
            TTolvarProbe p(t);
            // Switches to threshold control before any values are set. The redraw below then finds
            // 195 over the upper limit of 190, which makes the beeper sound.
            p.Menu()->Items(1)->Action()->trigger();
            t->SetValues({100, 195});
            t->Redraw();
        }
        // Both beepers sound; release one in its tone and one parked.
        tones->WaitForCount(2 * (round + 1), 10s);
        inPanel->Release();
        TAsynchBeep* beeper = TTolvarProbe(inWindow).Beeper();
        // The result is not checked: should the beeper not park within 10 s, it is released all
        // the same and the thread counts decide.
        WaitUntil([beeper] { return beeper->Parked(); }, 10s);
        inWindow->Release();
    };
    // Beeper threads are counted before the first round, all threads only after it, once the
    // beepers have gone. Threads the GUI starts once and keeps are thus part of the second
    // baseline and do not look like leaks.
    const long beepers = TThread::ThreadsRunning();
    cycle(0);  // the first round also starts whatever the GUI keeps running
    RunEventsFor(500ms);
    ASSERT_TRUE(WaitForBeeperThreads(beepers));
    const int threads = ThreadCount();
    for (int round = 1; round <= 4; ++round) cycle(round);
    EXPECT_TRUE(WaitForBeeperThreads(beepers)) << "beeper threads: " << TThread::ThreadsRunning() << ", at start "
                                               << beepers;
    EXPECT_TRUE(WaitForThreadCount(threads)) << "threads: " << ThreadCount() << ", at start " << threads;
}

}  // namespace

}  // namespace tolvar
