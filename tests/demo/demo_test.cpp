// Checks of the demo window: its layout, the test data and their sequence,
// the handlers of its buttons, timer, combo box and colour swatch; and of
// the platform pieces it brought (Random, TComboBox, TStaticText,
// TColorDialog). Offscreen; the X-window journey is in tests/e2e.
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Random.h"
#include "TestSupport.h"
#include "TolvarProbe.h"
#include "Unit1.h"

namespace tolvar {

namespace {

using test::ByName;

// The generator's rule, written out: state := state * 134775813 + 1 mod 2^32.
std::uint32_t NextState(std::uint32_t s) { return std::uint32_t(std::uint64_t(s) * 134775813u + 1u); }

// ---- Random --------------------------------------------------------------------

struct RandomCase {
    const char* name;
    // State of the generator before the draw; seedAfter is the state it must leave behind.
    std::uint32_t seed;
    std::int32_t n;
    std::int32_t result;
    std::uint32_t seedAfter;
};

class RandomRule : public ::testing::TestWithParam<RandomCase> {};

// The result is the new state times the range, shifted right by 32 bits. From seed 1 the state
// becomes 134775814; times 100 that is 13477581400, whose upper half is 3.
TEST_P(RandomRule, AdvancesTheStateThenTakesTheUpperHalfOfTheProduct) {
    const RandomCase& c = GetParam();
    RandSeed = c.seed;
    EXPECT_EQ(Random(c.n), c.result);
    EXPECT_EQ(RandSeed, c.seedAfter);
}

// The widest range guards the arithmetic: 4160191484 has its top bit set, so a signed product
// would turn the expected 2080095741 negative. The zero and negative ranges check that the state
// moves on even when the result is fixed at 0.
const RandomCase kRandomCases[] = {
    {"first_draw_from_zero", 0, 100, 0, 1},
    {"second_draw", 1, 100, 3, 134775814},
    {"state_wraps_mod_2_32", 0xFFFFFFFFu, 100, 96, 4160191484u},
    {"range_one_is_always_zero", 134775814, 1, 0, 3698175007u},
    {"widest_range", 0xFFFFFFFFu, 2147483647, 2080095741, 4160191484u},
    {"range_zero_gives_zero_and_still_advances", 1, 0, 0, 134775814},
    {"negative_range_gives_zero_and_still_advances", 1, -5, 0, 134775814},
};
INSTANTIATE_TEST_SUITE_P(Cases, RandomRule, ::testing::ValuesIn(kRandomCases), ByName());

// ---- The demo window -------------------------------------------------------------

// A fresh Form1 with the unit's variables as at program start.
class DemoWindow : public ::testing::Test {
protected:
    // RandSeed is global and keeps what the last test left in it, so it is reset to make the
    // expected values below repeatable.
    void SetUp() override {
        RandSeed = 0;
        Form1 = new TForm1;
    }
    // The delete button's handler runs first, while the form and its panel still exist, to remove
    // any indicators. The value arrays are global too and are emptied so that the next test does
    // not start with old data.
    void TearDown() override {
        Form1->btn6Click(Form1);
        delete Form1;
        Form1 = nullptr;
        PositiveValues.SetLength(0);
        NegativeValues.SetLength(0);
    }
    // Stops at the end of a short array, so missing values show up as an unequal vector and not as
    // a read past the end.
    static std::vector<long double> Head(const TArrValue& a, int n) {
        std::vector<long double> out;
        for (int i = 0; i < n && i < a.Length(); ++i) out.push_back(a[i]);
        return out;
    }
    // One tick of the feed timer with the box ticked.
    void Tick() {
        // The handler is called directly, so a tick needs neither an event loop nor a wait. It
        // does nothing unless the box is ticked.
        Form1->chk1->SetChecked(true);
        Form1->tmr1Timer(Form1->tmr1.get());
    }
};

// With the seed at 0 the first three states are 1, 134775814 and 3698175007. Their draws from a
// range of 100 are 0, 3 and 86, which added to 100 give the 100, 103 and 186 expected first.
TEST_F(DemoWindow, FirstTickFeedsBothIndicatorsTheDocumentedValues) {
    Form1->btn5Click(Form1->btn5.get());
    Tick();
    TTolvarProbe window(WindowIndicator), panel(PanelIndicator);
    // Asserted, not just expected, because the loops below index 64 and 32 elements.
    ASSERT_EQ(window.Values().Length(), 64);
    ASSERT_EQ(panel.Values().Length(), 32);
    EXPECT_EQ(Head(window.Values(), 8), (std::vector<long double>{100, 103, 186, 120, 127, 167, 131, 116}));
    // The panel's numbers are drawn after the window's 64, so this row also depends on how many
    // draws the first group takes.
    EXPECT_EQ(Head(panel.Values(), 8), (std::vector<long double>{-150, -157, -195, -168, -133, -100, -170, -198}));
    // The demo dropped its references: each indicator holds the only one.
    EXPECT_EQ(PositiveValues.Length(), 0);
    EXPECT_EQ(NegativeValues.Length(), 0);
    // A reference still held by the demo would make this count 2.
    EXPECT_EQ(window.Values().UseCount(), 1);
    EXPECT_EQ(panel.Values().UseCount(), 1);
    // Every value in range, and the bars drawn.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(window.Values()[i] >= 100 && window.Values()[i] <= 199) << i;
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(panel.Values()[i] >= -199 && panel.Values()[i] <= -100) << i;
    // Control is off in a new indicator, so values beyond a limit, such as 186 against the lower
    // limit of 170, count as normal too.
    EXPECT_EQ(window.NormalCount(), 64u);
    EXPECT_EQ(panel.NormalCount(), 32u);
}

// A tick takes its 64 + 32 draws whether or not there are indicators to receive them, and leaves
// both arrays empty.
TEST_F(DemoWindow, TicksBeforeCreateAdvanceTheSequenceAndShowNothing) {
    Tick();
    Tick();
    std::uint32_t expected = 0;
    for (int i = 0; i < 2 * 96; ++i) expected = NextState(expected);
    EXPECT_EQ(RandSeed, expected);
    EXPECT_EQ(PositiveValues.Length(), 0);
    EXPECT_EQ(NegativeValues.Length(), 0);

    // Indicators created now continue the sequence from the third tick.
    Form1->btn5Click(Form1);
    Tick();
    std::uint32_t s = expected;
    s = NextState(s);
    const long double firstPositive = 100 + std::int32_t((std::uint64_t(s) * 100) >> 32);
    // The state already stands at the tick's first draw. Sixty-four more steps reach draw 65, the
    // first one after the 64 positive values.
    for (int i = 1; i < 65; ++i) s = NextState(s);
    const long double firstNegative = -100 - std::int32_t((std::uint64_t(s) * 100) >> 32);
    EXPECT_EQ(TTolvarProbe(WindowIndicator).Values()[0], firstPositive);
    EXPECT_EQ(TTolvarProbe(PanelIndicator).Values()[0], firstNegative);
}

TEST_F(DemoWindow, TickWithTheBoxClearDoesNothing) {
    Form1->btn5Click(Form1);
    Form1->chk1->SetChecked(false);
    Form1->tmr1Timer(Form1);
    // An untouched seed proves that no number was drawn, neither by the tick nor by creating the
    // indicators.
    EXPECT_EQ(RandSeed, 0u);
    EXPECT_EQ(TTolvarProbe(WindowIndicator).Values().Length(), 0);
    EXPECT_EQ(TTolvarProbe(PanelIndicator).Values().Length(), 0);
}

// Comparing the pointers shows that the second click leaves the existing pair in place and does
// not replace it.
TEST_F(DemoWindow, CreateTwiceMakesOnePair) {
    Form1->btn5Click(Form1);
    TTolvar* window = WindowIndicator;
    TTolvar* panel = PanelIndicator;
    Form1->btn5Click(Form1);
    EXPECT_EQ(WindowIndicator, window);
    EXPECT_EQ(PanelIndicator, panel);
}

TEST_F(DemoWindow, DeleteThenCreateGivesAFreshPairUnderControlOff) {
    Form1->btn5Click(Form1);
    Tick();
    // Both modes and one colour are moved away from their defaults, so that settings carried over
    // into the new pair would be noticed.
    TTolvarProbe(WindowIndicator).Menu()->Items(1)->Click();  // threshold control
    TTolvarProbe(PanelIndicator).Menu()->Items(2)->Click();   // tolerance control
    PanelIndicator->FNormalColor = clFuchsia;

    Form1->btn6Click(Form1);
    EXPECT_EQ(WindowIndicator, nullptr);
    EXPECT_EQ(PanelIndicator, nullptr);
    // Deleting must also work with both pointers already null, which TearDown relies on as well
    // after tests that create nothing.
    Form1->btn6Click(Form1);  // nothing left to delete

    Form1->btn5Click(Form1);
    TTolvarProbe window(WindowIndicator), panel(PanelIndicator);
    EXPECT_EQ(window.Mode(), cmNotUse);
    EXPECT_EQ(panel.Mode(), cmNotUse);
    EXPECT_EQ(window.Values().Length(), 0);
    // The window indicator in a window of its own, the other on pnl1.
    EXPECT_NE(window.Form(), nullptr);
    EXPECT_EQ(panel.Form(), nullptr);
    EXPECT_EQ(panel.Panel(), Form1->pnl1.get());
    // Settings of "Создать": limits as magnitudes, the full scale with its sign.
    EXPECT_EQ(window.FullScale(), 200);
    // Only the full scale carries the sign of the group; the limits below are the same positive
    // numbers for both.
    EXPECT_EQ(panel.FullScale(), -200);
    EXPECT_EQ(window.LowerLimit(), 170);
    EXPECT_EQ(panel.LowerLimit(), 170);
    EXPECT_EQ(window.UpperLimit(), 190);
    EXPECT_EQ(panel.UpperLimit(), 190);
    EXPECT_EQ(WindowIndicator->FUnits, "кВт");
    EXPECT_EQ(PanelIndicator->FUnits, "V");
    EXPECT_EQ(WindowIndicator->FNormalColor, clLime);
    // A TColor keeps blue in the high byte and red in the low one, so this is RGB(128, 128, 255).
    EXPECT_EQ(PanelIndicator->FNormalColor, TColor(0x00FF8080));
    EXPECT_EQ(window.CaptionLabel()->Caption(), "  Тестовый набор группы индикаторов для положительных значений");
    EXPECT_EQ(panel.CaptionLabel()->Caption(), "  Тестовый набор группы индикаторов для отрицательных значений");
}

// The mode is picked before the tick, so the first values are already judged by the limits.
TEST_F(DemoWindow, WithThresholdControlTheLimitsSplitTheFirstTick) {
    Form1->btn5Click(Form1);
    TTolvarProbe(WindowIndicator).Menu()->Items(1)->Click();
    TTolvarProbe(PanelIndicator).Menu()->Items(1)->Click();
    Tick();
    // Magnitudes 170..189 are warnings, 190..199 alarms, in both groups.
    for (TTolvar* t : {WindowIndicator, PanelIndicator}) {
        TTolvarProbe p(t);
        unsigned normal = 0, warning = 0, alarm = 0;
        for (int i = 0; i < p.Values().Length(); ++i) {
            // Judged by magnitude, since the panel's values are negative: -195 is an alarm, 186 a
            // warning, -168 normal. The conditional below selects one of the three counters, and
            // the increment applies to that one.
            const long double m = p.Values()[i] < 0 ? -p.Values()[i] : p.Values()[i];
            (m >= 190 ? alarm : m >= 170 ? warning : normal)++;
        }
        EXPECT_EQ(p.NormalCount(), normal);
        EXPECT_EQ(p.WarningCount(), warning);
        EXPECT_EQ(p.AlarmCount(), alarm);
        // Keeps the test from passing emptily: with no values, or none past a limit, the
        // comparisons above could hold without showing any split.
        EXPECT_GT(warning + alarm, 0u);
    }
}

// ---- Feed interval -------------------------------------------------------------------

struct IntervalCase {
    const char* name;
    int itemIndex;  // -1: text typed that matches no item
    unsigned interval;
};

// Takes the window set-up from DemoWindow and adds the parameter through the interface class,
// because DemoWindow itself has no parameter.
class FeedInterval : public DemoWindow, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(FeedInterval, FollowsThePickedItem) {
    const IntervalCase& c = GetParam();
    if (c.itemIndex >= 0) {
        // Setting the index from code raises no click, so the handler is called by hand further
        // down.
        Form1->cbb1->SetItemIndex(c.itemIndex);
    } else {
        // Typing goes through the Qt widget underneath. The assertion makes sure that the text
        // really matches no item, or the case would test an ordinary pick.
        static_cast<QComboBox*>(Form1->cbb1->Widget())->setEditText(" 7000 ms");
        ASSERT_EQ(Form1->cbb1->ItemIndex(), -1);
    }
    Form1->cbb1Click(Form1->cbb1.get());
    EXPECT_EQ(Form1->tmr1->Interval(), c.interval);
    EXPECT_TRUE(Form1->tmr1->Active());
}

// The last case expects 1000 because that is the interval the timer starts with.
const IntervalCase kIntervalCases[] = {
    {"item_0_1000_ms", 0, 1000},   {"item_1_5000_ms", 1, 5000},   {"item_2_10000_ms", 2, 10000},
    {"item_3_50000_ms", 3, 50000}, {"typed_text_keeps_1000_ms", -1, 1000},
};
INSTANTIATE_TEST_SUITE_P(Cases, FeedInterval, ::testing::ValuesIn(kIntervalCases), ByName());

// Picking item 1 would set 5000, so the item shown at start has not been applied to the timer; the
// two agree only after a pick.
TEST_F(DemoWindow, TimerRunsAt1000MsAlthoughTheComboShows5000) {
    EXPECT_EQ(Form1->cbb1->Text(), " 5000   ms");
    EXPECT_EQ(Form1->cbb1->ItemIndex(), 1);
    EXPECT_EQ(Form1->tmr1->Interval(), 1000u);
    EXPECT_TRUE(Form1->tmr1->Active());
}

TEST_F(DemoWindow, ArrowKeyInTheComboIsAPickAndSetsTheInterval) {
    int clicks = 0;
    // The form's own handler is kept and called from the counting one, so that the interval still
    // follows the pick.
    auto handler = Form1->cbb1->OnClick;
    Form1->cbb1->OnClick = [&](TObject* s) {
        ++clicks;
        handler(s);
    };
    // Also moves the combo off its starting item 1, so that the Down key has a change to make:
    // from item 0 to item 1.
    Form1->cbb1->SetItemIndex(0);  // the program's own setting raises nothing
    EXPECT_EQ(clicks, 0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the results can be checked straight away.
    QApplication::sendEvent(Form1->cbb1->Widget(), &down);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Form1->cbb1->ItemIndex(), 1);
    EXPECT_EQ(Form1->tmr1->Interval(), 5000u);
}

// ---- Colour swatch -------------------------------------------------------------------

// Answers the next modal colour dialog from inside its own loop: records the
// colour it opened with, then confirms `pick` or cancels when there is none.
class DialogAnswer {
public:
    // The click handler does not return until its dialog closes, so the answer must be set up
    // before the click. The timer fires inside the dialog's loop every 10 ms until a colour dialog
    // is the active modal widget, then stops; one object therefore answers one dialog. The colour
    // is not copied and must outlive this object.
    explicit DialogAnswer(const QColor* pick) : pick_(pick) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            // Read before setCurrentColor below overwrites it.
            openedWith = dialog->currentColor();
            if (pick_) {
                dialog->setCurrentColor(*pick_);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        timer_.start();
    }
    // Stays an invalid colour if no dialog ever appeared, so comparing it with an expected colour
    // fails.
    QColor openedWith;

private:
    const QColor* pick_;
    // The sender of the connection above, so the connection ends together with this object and the
    // lambda cannot run with a dangling pointer.
    QTimer timer_;
};

TEST_F(DemoWindow, SwatchColourGoesToThePanelIndicatorOnly) {
    Form1->btn5Click(Form1);
    const QColor chosen(10, 20, 30);
    DialogAnswer confirm(&chosen);
    Form1->StaticText1Click(Form1->StaticText1.get());
    // The dialog first opens with black, although the swatch itself is laid out in RGB(255, 0,
    // 255); only later openings start from the last confirmed colour.
    EXPECT_EQ(confirm.openedWith, QColor(Qt::black));
    EXPECT_EQ(Form1->StaticText1->Color(), RGB(10, 20, 30));
    EXPECT_EQ(PanelIndicator->FNormalColor, RGB(10, 20, 30));
    EXPECT_EQ(WindowIndicator->FNormalColor, clLime);

    // Cancelled: nothing changes; the dialog opened with the last colour.
    DialogAnswer cancel(nullptr);
    Form1->StaticText1Click(Form1->StaticText1.get());
    EXPECT_EQ(cancel.openedWith, chosen);
    EXPECT_EQ(Form1->StaticText1->Color(), RGB(10, 20, 30));
}

// With no panel indicator to receive the colour, the handler must leave the null pointer alone.
TEST_F(DemoWindow, SwatchWithoutIndicatorsOnlyChangesItself) {
    const QColor chosen(200, 100, 50);
    DialogAnswer confirm(&chosen);
    Form1->StaticText1Click(Form1);
    EXPECT_EQ(Form1->StaticText1->Color(), RGB(200, 100, 50));
    Form1->btn5Click(Form1);
    // Indicators created afterwards start with their own default colour and do not pick up the
    // swatch's.
    EXPECT_EQ(PanelIndicator->FNormalColor, RGB(128, 128, 255));
}

// ---- Layout ----------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    // A function and not a pointer, because the table is built before any form exists; each test
    // applies it to its own Form1.
    std::function<TControl*(TForm1&)> control;
    // Right and bottom are position plus size, so btn5 at 16, 10 with the edges 95, 29 is 79 wide
    // and 19 high.
    TRect bounds;  // left, top, right, bottom in the client area
};

class Layout : public DemoWindow, public ::testing::WithParamInterface<LayoutCase> {};

// The rectangle is rebuilt from the four properties, so a mismatch shows position and size in one
// message.
TEST_P(Layout, ControlSitsWhereTheWindowWasLaidOut) {
    const LayoutCase& c = GetParam();
    TControl* control = c.control(*Form1);
    EXPECT_EQ(Rect(control->Left(), control->Top(), control->Left() + control->Width(),
                   control->Top() + control->Height()),
              c.bounds);
    EXPECT_TRUE(control->Visible());
}

const LayoutCase kLayoutCases[] = {
    {"btn5", [](TForm1& f) -> TControl* { return f.btn5.get(); }, Rect(16, 10, 95, 29)},
    {"btn6", [](TForm1& f) -> TControl* { return f.btn6.get(); }, Rect(104, 10, 183, 29)},
    {"pnl1", [](TForm1& f) -> TControl* { return f.pnl1.get(); }, Rect(16, 40, 657, 385)},
    {"cbb1", [](TForm1& f) -> TControl* { return f.cbb1.get(); }, Rect(208, 8, 305, 28)},
    {"chk1", [](TForm1& f) -> TControl* { return f.chk1.get(); }, Rect(320, 8, 401, 25)},
    {"StaticText1", [](TForm1& f) -> TControl* { return f.StaticText1.get(); }, Rect(416, 9, 433, 25)},
};
INSTANTIATE_TEST_SUITE_P(Controls, Layout, ::testing::ValuesIn(kLayoutCases), ByName());

TEST_F(DemoWindow, WindowLooksAsLaidOut) {
    QWidget* w = Form1->Widget();
    EXPECT_EQ(Form1->Caption(), "Столбиковый индикатор");
    EXPECT_EQ(w->size(), QSize(676, 402));
    EXPECT_EQ(w->pos(), QPoint(274, 275));
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(w->font().pixelSize(), 10);
    EXPECT_EQ(w->font().family(), "Tahoma");
    // The swatch's starting colour, which the colour dialog does not take over when it first
    // opens.
    EXPECT_EQ(Form1->StaticText1->Widget()->palette().color(QPalette::Window), QColor(255, 0, 255));
    EXPECT_EQ(Form1->chk1->Caption(), "Выполнять");
    EXPECT_FALSE(Form1->chk1->Checked());
    EXPECT_EQ(Form1->btn5->Caption(), "Создать");
    EXPECT_EQ(Form1->btn6->Caption(), "Удалить");
    ASSERT_EQ(Form1->cbb1->ItemCount(), 4);
    EXPECT_EQ(Form1->cbb1->Items(0), " 1000   ms");
    EXPECT_EQ(Form1->cbb1->Items(3), " 50000 ms");
    // Both sizes must be there; further ones in the icon do no harm.
    const QList<QSize> sizes = w->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
}

TEST_F(DemoWindow, TabGoesThroughTheControlsInTheirOrder) {
    // Includes pnl1 and StaticText1, which the expected order leaves out: they are looked for so
    // that the test fails if either starts taking Tab focus.
    const std::vector<QWidget*> controls = {Form1->btn5->Widget(), Form1->btn6->Widget(), Form1->pnl1->Widget(),
                                            Form1->cbb1->Widget(), Form1->chk1->Widget(),
                                            Form1->StaticText1->Widget()};
    std::vector<QWidget*> order;
    QWidget* w = Form1->btn5->Widget();
    // The focus chain is a ring, so the walk ends when it is back at btn5. It also passes through
    // widgets that are not in the list, such as the inner parts of a control, and these are
    // skipped.
    do {
        if (std::find(controls.begin(), controls.end(), w) != controls.end() && w->focusPolicy() & Qt::TabFocus)
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != Form1->btn5->Widget());
    EXPECT_EQ(order, (std::vector<QWidget*>{Form1->btn5->Widget(), Form1->btn6->Widget(), Form1->cbb1->Widget(),
                                            Form1->chk1->Widget()}));
}

// ---- Static text clicks ----------------------------------------------------------------

struct ReleaseCase {
    const char* name;
    Qt::MouseButton button;
    QPointF at;
    int clicks;
};

class StaticTextClick : public ::testing::TestWithParam<ReleaseCase> {};

// Only a release is sent, with no press before it, so the click depends on the button and on where
// it is let go.
TEST_P(StaticTextClick, RaisedByALeftReleaseOverTheText) {
    const ReleaseCase& c = GetParam();
    TStaticText text;
    // 17 wide and 16 high: the point 8, 8 lies inside, while 30, 8 is past the right edge.
    text.SetBounds(0, 0, 17, 16);
    int clicks = 0;
    text.OnClick = [&](TObject*) { ++clicks; };
    // The same point serves as local and global position. The button is the one let go, and the
    // set of buttons still held is empty.
    QMouseEvent release(QEvent::MouseButtonRelease, c.at, c.at, c.button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(text.Widget(), &release);
    EXPECT_EQ(clicks, c.clicks);
}

const ReleaseCase kReleaseCases[] = {
    {"left_inside", Qt::LeftButton, QPointF(8, 8), 1},
    {"left_released_outside", Qt::LeftButton, QPointF(30, 8), 0},
    {"right_inside", Qt::RightButton, QPointF(8, 8), 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, StaticTextClick, ::testing::ValuesIn(kReleaseCases), ByName());

// ---- Without a display ---------------------------------------------------------

struct NoDisplayCase {
    const char* name;
    // A set value goes into DISPLAY alone; the other two variables stay removed in both cases.
    const char* display;  // null: unset
};

class DemoWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// The demo runs as a process of its own because the outcome is its exit code and its standard
// error, and this process already has a running application.
TEST_P(DemoWithoutDisplay, SaysSoInOneLineAndExitsOne) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Whatever display or platform the test run itself uses must not reach the demo, or it would
    // find a screen and open its window.
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) env.remove(name);
    if (GetParam().display) env.insert("DISPLAY", GetParam().display);
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.start(TOLVAR_DEMO_PATH, {});
    // Waits up to 60 seconds; the checks below make sense only for a process that has ended.
    ASSERT_TRUE(demo.waitForFinished(60000));
    // An abort inside Qt would end the process by a signal, which counts as a crash and not as a
    // normal exit.
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit) << "Qt aborted";
    EXPECT_EQ(demo.exitCode(), 1);
    // The whole output is compared, so an extra message from Qt would fail the test as well.
    EXPECT_EQ(QString::fromUtf8(demo.readAllStandardError()),
              "tolvar-demo: no screen: set DISPLAY (an X display) or WAYLAND_DISPLAY\n");
}

// "--platform=NAME" is Qt's "-platform NAME": the choice reaches Qt, which
// names the platform it cannot find, instead of the demo looking for X.
TEST(DemoOptions, AnOptionsValueMayFollowAnEqualsSign) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display set, the demo's own check for a screen would fail, so the missing "no
    // screen" text below shows that the option was honoured first.
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) env.remove(name);
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.start(TOLVAR_DEMO_PATH, {"--platform=tolvar-no-such-platform"});
    ASSERT_TRUE(demo.waitForFinished(60000));
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    // Looks for the quoted name only, leaving the rest of Qt's wording open.
    EXPECT_TRUE(err.contains("\"tolvar-no-such-platform\"")) << err.toStdString();
    EXPECT_FALSE(err.contains("no screen")) << err.toStdString();
}

// One case has no display named at all, the other names one that does not answer; both must lead
// to the same message and exit code.
const NoDisplayCase kNoDisplayCases[] = {
    {"DisplayUnset", nullptr},
    {"NothingListensOnTheDisplay", ":4093"},
};
INSTANTIATE_TEST_SUITE_P(Demo, DemoWithoutDisplay, ::testing::ValuesIn(kNoDisplayCases), ByName());

}  // namespace

}  // namespace tolvar
