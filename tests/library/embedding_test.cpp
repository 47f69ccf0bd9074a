// Hosting an indicator in an ordinary Qt widget tree: a TolvarWidget in a
// layout, and a plain QWidget adopted by a TPanel. Both must behave like a
// host panel: the picture follows the size the layout gives, the widget
// cannot be squeezed below 380 x 300, and the indicator's parts are children
// of the widget.
#include <QBoxLayout>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>

#include "TestSupport.h"
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

using namespace test;

enum class Hosting { Widget, AdoptedQWidget };

// A window with an indicator host in a vertical layout under a 40-pixel
// strip, the way an application puts one in its form.
class EmbeddedIndicator {
public:
    explicit EmbeddedIndicator(Hosting how) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* strip = new QLabel("strip");
        strip->setFixedHeight(40);
        layout->addWidget(strip);
        if (how == Hosting::Widget) {
            auto* w = new TolvarWidget;
            host = w;
            t = w->indicator();
        } else {
            host = new QWidget;
            panel = std::make_unique<TPanel>(host);
            t = TTolvar::CreateOnPanel(panel.get());
            owned = true;
        }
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

const HostingCase kHostings[] = {{"TolvarWidget", Hosting::Widget}, {"AdoptedQWidget", Hosting::AdoptedQWidget}};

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

// Deleting the widget releases its indicator: the parts go with it and the
// beeper is told to stop, whatever state the picture was in.
TEST(TolvarWidget, DeletingTheWidgetReleasesTheIndicatorMidResize) {
    auto* w = new TolvarWidget;
    w->resize(600, 400);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const long threads = TThread::ThreadsRunning();
    TTolvar* t = w->indicator();
    t->SetFullScale(200);
    t->SetUpperLimit(100);
    t->SetValues({150});
    t->Redraw();  // counts an alarm and starts the beeper
    w->resize(700, 450);  // the picture hides and waits for the resize timer
    QPointer<QWidget> image = TTolvarProbe(t).Image()->Widget();
    delete w;
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(WaitForBeeperThreads(threads)) << "the beeper outlived its widget";
    RunEventsFor(500ms);  // a resize timer left running would fire here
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
