// Hosting an indicator in an ordinary Qt widget tree: a plain QWidget
// adopted by a TPanel behaves like a host panel (the picture follows the
// size the layout gives, the widget cannot be squeezed below 380 x 300, and
// the indicator's parts are children of the widget); a TolvarWidget in a
// layout paints at the size it is given and cannot be squeezed either.
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

#include "TestSupport.h"
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

using namespace test;

enum class Hosting { AdoptedQWidget };

// A vertical layout of the window with a 40-pixel strip at its top, where
// a host goes below, the way an application puts one in its form.
QVBoxLayout* LayoutUnderAStrip(QWidget& window) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QLabel("strip");
    strip->setFixedHeight(40);
    layout->addWidget(strip);
    return layout;
}

// A window with an indicator host under the strip.
class EmbeddedIndicator {
public:
    explicit EmbeddedIndicator(Hosting how) {
        QVBoxLayout* layout = LayoutUnderAStrip(window);
        (void)how;
        host = new QWidget;
        panel = std::make_unique<TPanel>(host);
        t = TTolvar::CreateOnPanel(panel.get());
        owned = true;
        layout->addWidget(host);
        probe = TTolvarProbe(t);
    }
    ~EmbeddedIndicator() {
        if (owned) t->Release();
        panel.reset();
    }

    // Resizes the window and waits for the indicator to show its picture
    // at the host's new size.
    bool ResizeAndSettle(int w, int h) {
        window.resize(w, h);
        return WaitUntil(
            [&] {
                return probe.Image()->Widget()->isVisible() && !probe.ResizeTimer()->Enabled() &&
                       probe.Image()->Width() == host->width() - 4 && probe.Image()->Height() == host->height() - 40;
            },
            10000ms);
    }

    QWidget window;
    QWidget* host = nullptr;
    std::unique_ptr<TPanel> panel;
    TTolvar* t = nullptr;
    bool owned = false;
    TTolvarProbe probe{nullptr};
};

struct HostingCase {
    const char* name;
    Hosting how;
};

std::ostream& operator<<(std::ostream& out, const HostingCase& c) { return out << c.name; }

const HostingCase kHostings[] = {{"AdoptedQWidget", Hosting::AdoptedQWidget}};

class Embedding : public ::testing::TestWithParam<HostingCase> {};

TEST_P(Embedding, PictureFollowsTheSizeTheLayoutGives) {
    EmbeddedIndicator e(GetParam().how);
    e.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.window));

    // 800 x 500 window: the host gets 800 x 460 under the strip.
    ASSERT_TRUE(e.ResizeAndSettle(800, 500));
    EXPECT_EQ(e.host->size(), QSize(800, 460));
    EXPECT_EQ(e.probe.Image()->Widget()->geometry(), QRect(2, 20, 796, 420));
    EXPECT_EQ(e.probe.Buffer()->Width(), 796);
    EXPECT_EQ(e.probe.Buffer()->Height(), 420);
    EXPECT_EQ(e.probe.StatusLabel()->Top(), 460 - 18);
    EXPECT_TRUE(e.probe.StatusLabel()->Widget()->isVisible());
    EXPECT_TRUE(e.probe.CaptionLabel()->Widget()->isVisible());

    // The picture is drawn at the new size: a bar of value 100 on full scale
    // 200 reaches from the baseline 420 - 36 = 384 up to 384 - trunc(100 * 324 / 200) = 222.
    e.t->SetFullScale(200);
    e.t->SetValues({100});
    e.t->Redraw();
    TCanvas& shown = *e.probe.Image()->Picture()->Canvas();
    EXPECT_EQ(shown.Pixel(72, 383), clLime);
    EXPECT_EQ(shown.Pixel(76, 222), clLime);
    EXPECT_EQ(shown.Pixel(76, 221), clBlack);

    ASSERT_TRUE(e.ResizeAndSettle(700, 440));
    EXPECT_EQ(e.probe.Image()->Widget()->geometry(), QRect(2, 20, 696, 360));
    EXPECT_EQ(shown.Pixel(76, 324 - 132), clLime);  // 324 - trunc(100 * 264 / 200)
    EXPECT_EQ(shown.Pixel(76, 324 - 133), clBlack);
}

TEST_P(Embedding, LayoutCannotSqueezeTheHostBelowTheIndicatorsMinimum) {
    EmbeddedIndicator e(GetParam().how);
    EXPECT_EQ(e.host->minimumSize(), QSize(380, 300));
    // The window's layout takes it up: strip 40 + host 300.
    EXPECT_EQ(e.window.minimumSizeHint(), QSize(380, 340));
    e.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.window));
    e.window.resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.host->size(), QSize(380, 300));
}

TEST_P(Embedding, IndicatorPartsAreChildrenOfTheHost) {
    EmbeddedIndicator e(GetParam().how);
    for (TControl* part : {static_cast<TControl*>(e.probe.Image()), static_cast<TControl*>(e.probe.StatusLabel()),
                           static_cast<TControl*>(e.probe.CaptionLabel())})
        EXPECT_EQ(part->Widget()->parentWidget(), e.host);
    EXPECT_EQ(e.probe.Form(), nullptr);
    EXPECT_FALSE(e.probe.OwnsPanel());
}

INSTANTIATE_TEST_SUITE_P(Hostings, Embedding, ::testing::ValuesIn(kHostings),
                         [](const auto& info) { return std::string(info.param.name); });

// A TolvarWidget under a 40-pixel strip: it paints at the size the layout
// gives it at once, and the layout cannot squeeze it below 380 x 300.
TEST(TolvarWidget, PaintsAtTheSizeTheLayoutGives) {
    QWidget window;
    auto* w = new TolvarWidget;
    LayoutUnderAStrip(window)->addWidget(w);
    EXPECT_EQ(w->minimumSize(), QSize(380, 300));
    EXPECT_EQ(window.minimumSizeHint(), QSize(380, 340));
    w->setFullScale(200);
    w->setValues(QList<double>{100});
    w->redraw();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // 800 x 500 window: the widget gets 800 x 460, its picture 796 x 420 at
    // (2, 20). A bar of 100 on full scale 200 reaches from the baseline
    // 420 - 36 = 384 up to 384 - trunc(100 * 324 / 200) = 222.
    window.resize(800, 500);
    ASSERT_TRUE(WaitUntil([&] { return w->size() == QSize(800, 460); }));
    QImage shown = w->grab().toImage();
    EXPECT_EQ(shown.pixel(2 + 72, 20 + 383), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(2 + 76, 20 + 222), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(2 + 76, 20 + 221), qRgb(0, 0, 0));

    window.resize(100, 100);
    ASSERT_TRUE(WaitUntil([&] { return w->size() == QSize(380, 300); }));
    // Picture 376 x 260: baseline 224, the bar rises trunc(100 * 164 / 200) = 82 rows.
    shown = w->grab().toImage();
    EXPECT_EQ(shown.pixel(2 + 76, 20 + 224 - 82), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(2 + 76, 20 + 224 - 83), qRgb(0, 0, 0));
}

// Deleting the widget stops its beeper, whatever it was doing.
TEST(TolvarWidget, DeletingTheWidgetStopsItsBeeper) {
    RecordedTones tones;
    tones->Hold();
    const long threads = TThread::ThreadsRunning();
    auto* w = new TolvarWidget;
    w->setFullScale(200);
    w->setUpperLimit(100);
    w->setMode(TolvarWidget::Mode::Threshold);
    w->setValues(QList<double>{150});
    w->redraw();  // counts an alarm and starts the beeper
    ASSERT_TRUE(tones->WaitForCount(1));
    delete w;  // inside its tone
    tones->Release();
    EXPECT_TRUE(WaitForBeeperThreads(threads)) << "the beeper outlived its widget";
    EXPECT_EQ(tones->Count(), 1);
}

// After Release, a host that keeps its adopted widget can resize it freely.
TEST(AdoptedQWidget, KeepsWorkingAfterTheIndicatorIsReleased) {
    QWidget host;
    host.resize(600, 400);
    {
        TPanel panel(&host);
        TTolvar::CreateOnPanel(&panel)->Release();
    }
    EXPECT_TRUE(host.findChildren<QWidget*>().isEmpty());
    host.show();
    host.resize(500, 350);
    RunEventsFor(500ms);
    EXPECT_EQ(host.size(), QSize(500, 350));
}

}  // namespace

}  // namespace tolvar
