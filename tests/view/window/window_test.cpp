// The window itself, in this process: the tone switch (key, menu item, status
// bar) and a status line per source.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <map>

#include "FakeSource.h"
#include "Pictures.h"
#include <tolvar/Sound.h>
#include <tolvar/TolvarWidget.h>
#include "TestSupport.h"
#include "ToneCheck.h"
#include "StatusLine.h"
#include "ViewWindow.h"
#include "WindowOnModel.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<tolvar::test::WindowOnModel> make(bool mute, int n = 1) {
        ViewOptions o;
        o.title = "test";
        o.mute = mute;
        std::vector<std::unique_ptr<Source>> sources;
        for (int i = 0; i < n; ++i) {
            o.indicators.push_back(IndicatorSettings{});
            sources.push_back(std::make_unique<tolvar::test::FakeSource>());
        }
        auto w = std::make_unique<tolvar::test::WindowOnModel>(o, std::move(sources));
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    QStringList statusTexts(ViewWindow& w) {
        QStringList texts;
        for (QLabel* l : w.statusBar()->findChildren<QLabel*>()) texts << l->text();
        return texts;
    }
    QAction* muteAction(ViewWindow& w) {
        for (QAction* a : w.menuBar()->findChildren<QAction*>())
            if (a->text() == "&Mute tones") return a;
        return nullptr;
    }
    // The tone output of the test program, which muting must give back.
    std::shared_ptr<TToneOutput> original = GetToneOutput();
    void TearDown() override { SetToneOutput(original); }
};

// Muting is each indicator's own switch: its tones stop and start again,
// and the tone output of the process (which others may share) stays as it is.
TEST_F(WindowTest, KeyMAndTheMenuItemSilenceTheTonesAndSoundThemAgain) {
    tolvar::test::RecordedTones tones;
    const auto output = GetToneOutput();
    auto w = make(false, 2);
    QAction* mute = muteAction(*w);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_TRUE(statusTexts(*w).contains("Tones: on (M mutes)"));
    const auto indicators = w->findChildren<TolvarWidget*>();
    ASSERT_EQ(indicators.size(), 2);
    const auto soundAll = [&] {
        for (TolvarWidget* i : indicators) i->soundTone();
    };

    QTest::keyClick(w.get(), Qt::Key_M);
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(statusTexts(*w).contains("Tones: MUTED (M)"));
    soundAll();
    tolvar::test::RunEventsFor(300ms);
    EXPECT_EQ(tones->Count(), 0) << "a muted indicator sounded";
    EXPECT_EQ(GetToneOutput(), output);

    mute->trigger();
    EXPECT_FALSE(mute->isChecked());
    EXPECT_TRUE(statusTexts(*w).contains("Tones: on (M mutes)"));
    soundAll();
    EXPECT_TRUE(tones->WaitForCount(2)) << tones->Count() << " tones";
    EXPECT_EQ(GetToneOutput(), output);
}

TEST_F(WindowTest, MuteAtStartIsShownAndUndone) {
    auto w = make(true);
    EXPECT_TRUE(muteAction(*w)->isChecked());
    EXPECT_TRUE(statusTexts(*w).contains("Tones: MUTED (M)"));
    const auto indicators = w->findChildren<TolvarWidget*>();
    ASSERT_EQ(indicators.size(), 1);
    EXPECT_TRUE(indicators[0]->isMuted());
    QTest::keyClick(w.get(), Qt::Key_M);
    EXPECT_FALSE(indicators[0]->isMuted());
    EXPECT_EQ(GetToneOutput(), original);
}

// Where the tones cannot sound, the status bar says so and why, whatever M does.
TEST_F(WindowTest, TonesThatCannotSoundAreShownAsNone) {
    auto w = make(false);
    w->setTonesUnavailable("TOLVAR_MUTE is set");
    EXPECT_TRUE(statusTexts(*w).contains("Tones: none (TOLVAR_MUTE is set)")) << statusTexts(*w).join(" / ").toStdString();
    QTest::keyClick(w.get(), Qt::Key_M);
    EXPECT_TRUE(statusTexts(*w).contains("Tones: none (TOLVAR_MUTE is set)")) << statusTexts(*w).join(" / ").toStdString();
    EXPECT_FALSE(statusTexts(*w).join(" ").contains("Tones: on"));
}

TEST(ToneCheck, SaysWhyTheTonesCannotSound) {
    // This program's output is the silent one, as TOLVAR_MUTE=1 makes it.
    EXPECT_EQ(tonesUnavailable(), "TOLVAR_MUTE is set");
    EXPECT_TRUE(soundDeviceProblem("tolvar-no-such-device").startsWith("cannot open sound device \"tolvar-no-such-device\": "));
    EXPECT_EQ(soundDeviceProblem("null"), "") << "ALSA's null device always opens";

    // Tones that would sound, on the device the environment names.
    const std::shared_ptr<TToneOutput> silent = GetToneOutput();
    const QByteArray device = qgetenv("TOLVAR_SOUND_DEVICE");
    SetToneOutput(MakeAlsaToneOutput("tolvar-no-such-device"));
    qputenv("TOLVAR_SOUND_DEVICE", "tolvar-no-such-device");
    const QString why = tonesUnavailable();
    qputenv("TOLVAR_SOUND_DEVICE", "null");
    const QString none = tonesUnavailable();
    SetToneOutput(silent);
    if (device.isNull()) qunsetenv("TOLVAR_SOUND_DEVICE");
    else qputenv("TOLVAR_SOUND_DEVICE", device);
    EXPECT_TRUE(why.startsWith("cannot open sound device \"tolvar-no-such-device\": ")) << why.toStdString();
    EXPECT_EQ(none, "");
}

// A panel larger than the screen: the window stays within it, the status bar
// on it, the indicators no smaller than their least size (a 380 x 300
// picture), the grid and the status lines scrolling to the rest.
TEST_F(WindowTest, ManyIndicatorsFitTheScreenAndScroll) {
    auto w = make(false, 64);
    const QSize screen(1600, 1000);
    w->resize(w->sizeFor(screen));
    tolvar::test::RunEventsFor(100ms);
    EXPECT_LE(w->width(), screen.width());
    EXPECT_LE(w->height(), screen.height());
    EXPECT_TRUE(w->rect().contains(w->statusBar()->geometry())) << "the status bar is on screen";
    EXPECT_LE(w->statusBar()->height(), w->height() / 4);

    auto* grid = qobject_cast<QScrollArea*>(w->centralWidget());
    ASSERT_NE(grid, nullptr);
    EXPECT_GT(grid->verticalScrollBar()->maximum(), 0);
    const QList<QWidget*> cells = grid->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(cells.size(), 64);
    for (QWidget* cell : cells) {
        EXPECT_GE(cell->width(), 380);
        EXPECT_GE(cell->height(), 300);
    }
    const QList<QLabel*> lines = w->statusBar()->findChildren<QLabel*>();
    QScrollArea* statusArea = w->statusBar()->findChild<QScrollArea*>();
    ASSERT_NE(statusArea, nullptr);
    EXPECT_GT(statusArea->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(lines.size(), 65) << "a line per source and the tones";
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
    std::map<QObject*, int> paints;
};

// Only the indicators on the screen are painted; every one is counted. One
// scrolled in shows at once the latest values it was given while out of
// sight: under threshold control (150 warns, 180 alarms on 200), 190 red.
TEST_F(WindowTest, OnlyIndicatorsInSightArePaintedAndOneScrolledInIsCurrent) {
    tolvar::test::FakePanel panel(std::vector<QString>(16));
    const std::vector<tolvar::test::FakeSource*> fakes = panel.fakes;
    tolvar::test::WindowOnModel w(panel.options, std::move(panel.sources));
    w.resize(w.sizeFor(QSize(1000, 700)));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* grid = qobject_cast<QScrollArea*>(w.centralWidget());
    ASSERT_NE(grid, nullptr);
    PaintCounter counter;
    const QList<TolvarWidget*> cells = grid->widget()->findChildren<TolvarWidget*>();
    ASSERT_EQ(cells.size(), 16);
    for (TolvarWidget* cell : cells) cell->installEventFilter(&counter);
    std::vector<int> counted(16, 0);
    QObject::connect(&w.model(), &PanelModel::redrawn, [&](int i, qint64, Counts c) { counted[std::size_t(i)] = c.normal + c.warning + c.alarm; });
    w.model().start();
    for (int i = 0; i < 15; ++i) fakes[std::size_t(i)]->send({100});
    fakes[15]->send({50});
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return std::count(counted.begin(), counted.end(), 1) == 16; }, 10s));
    fakes[15]->send({190});
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return w.model().alarms().unacknowledged(15) == 1; }, 10s));
    tolvar::test::RunEventsFor(300ms);

    const QRect seen = grid->viewport()->rect();
    const auto inSight = [&](QWidget* cell) {
        return seen.intersects(QRect(cell->mapTo(grid->viewport(), QPoint(0, 0)), cell->size()));
    };
    int shown = 0;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(::testing::Message() << "indicator " << i);
        if (inSight(cells[i])) {
            ++shown;
            EXPECT_GT(counter.paints[cells[i]], 0);
        } else {
            EXPECT_EQ(counter.paints[cells[i]], 0);
        }
    }
    EXPECT_GT(shown, 0);
    ASSERT_LT(shown, 16) << "the grid is larger than the window";
    ASSERT_FALSE(inSight(cells[15]));

    grid->ensureWidgetVisible(cells[15], 0, 0);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return counter.paints[cells[15]] > 0; }, 10s));
    const QImage image = cells[15]->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto pictures = tolvar::test::FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    tolvar::test::ExpectBar(image, pictures[0], 0, 190, 200, tolvar::test::kRed);
}

// No channel hidden without a word: the channels past the right edge of the
// picture are named on the source's status line. The picture is the widget
// less 4 columns; bar i covers its columns 72 + 16 i to 79 + 16 i.
TEST_F(WindowTest, TheStatusLineSaysWhichChannelsLiePastThePicture) {
    auto w = make(false);
    w->resize(w->sizeFor(QSize(900, 700)));
    auto* fake = static_cast<tolvar::test::FakeSource*>(w->model().source(0));
    w->model().start();
    fake->send(QVector<double>(64, 10.0));
    auto* cell = w->findChild<TolvarWidget*>();
    ASSERT_NE(cell, nullptr);
    const auto said = [&] {
        const int shown = std::min(64, (cell->width() - 4 - 80) / 16 + 1);
        return QStringLiteral("channels %1 to 63 (%2 of 64) past the picture's right edge").arg(shown).arg(64 - shown);
    };
    const auto lineSays = [&](const QString& text) {
        return statusTexts(*w).filter(text).size() == 1;
    };
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return lineSays(said()); }, 10s)) << statusTexts(*w).join(" / ").toStdString();
    // Wide enough for all 64 (80 + 16 * 63 + 4 = 1092 columns): nothing to say.
    w->resize(1400, 700);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return cell->width() >= 1092; }, 10s)) << cell->width();
    EXPECT_TRUE(tolvar::test::WaitUntil([&] { return !lineSays("past the picture"); }, 10s))
        << statusTexts(*w).join(" / ").toStdString();
}

TEST_F(WindowTest, OneStatusLinePerSourceThatFollowsItsState) {
    auto w = make(false, 2);
    w->model().start();
    EXPECT_EQ(statusTexts(*w).count("fake: waiting"), 2);
    auto* second = static_cast<tolvar::test::FakeSource*>(w->model().source(1));
    second->send({1, 2});
    EXPECT_TRUE(tolvar::test::WaitUntil(
        [&] {
            for (const QString& t : statusTexts(*w))
                if (t.startsWith("fake: waiting, last")) return true;  // stays Waiting: the fake never says otherwise
            return false;
        },
        5s))
        << statusTexts(*w).join(" / ").toStdString();
    emit second->stateChanged(SourceState::Failed, "file vanished");
    EXPECT_TRUE(tolvar::test::WaitUntil([&] { return statusTexts(*w).filter("fake: failed: file vanished, last").size() == 1; }, 5s))
        << statusTexts(*w).join(" / ").toStdString();
}

}  // namespace

namespace {

// The units a source reports (a Sparkplug node's BIRTH) are the indicator's,
// unless the settings give their own.
TEST(WindowUnits, TheSourcesUnitsStandWhereTheSettingsGiveNone) {
    ViewOptions o;
    o.title = "units";
    std::vector<std::unique_ptr<Source>> sources;
    o.indicators.push_back(IndicatorSettings{});
    o.indicators.push_back(IndicatorSettings{});
    o.indicators.back().units = "bar";
    for (int i = 0; i < 2; ++i) sources.push_back(std::make_unique<tolvar::test::FakeSource>());
    tolvar::test::WindowOnModel w(o, std::move(sources));
    const auto indicators = w.findChildren<TolvarWidget*>();
    ASSERT_EQ(indicators.size(), 2);
    Reading r;
    r.values = {1.0};
    r.stamps = {nowMs()};
    r.units = "kPa";
    int redraws = 0;
    QObject::connect(&w.model(), &PanelModel::redrawn, [&] { ++redraws; });
    for (int i = 0; i < 2; ++i) emit w.model().source(i)->reading(r);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return redraws == 2; }, 10s));
    EXPECT_EQ(indicators[0]->units(), "kPa");
    EXPECT_EQ(indicators[1]->units(), "bar");
    // A reading without units leaves the last ones.
    r.units.clear();
    r.values = {2.0};
    emit w.model().source(0)->reading(r);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return redraws == 3; }, 10s));
    EXPECT_EQ(indicators[0]->units(), "kPa");
}

// A status line too long for its width shows its words up to the last that
// fits and "…", never part of a word or a number; the whole text is its
// tool tip, and stays its text.
TEST(StatusLine, ShortensAtWholeWordsWithTheWholeTextInTheToolTip) {
    const QString line = "mqtt://127.0.0.1:42713/plant/feeders: receiving, last 18:16:04, 1.0/s";
    const QStringList words = line.split(' ');
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const int full = fm.horizontalAdvance(line);
    EXPECT_EQ(elideAtWord(line, fm, full), line);
    for (int width : {0, fm.horizontalAdvance(words[0]) - 1, fm.horizontalAdvance(words[0] + " …"), full / 2, full - 1}) {
        const QString shown = elideAtWord(line, fm, width);
        ASSERT_TRUE(shown.endsWith("…")) << width;
        const QString kept = shown.chopped(1).trimmed();
        // Whole words of the line, as many as fit.
        int n = 0;
        while (n < words.size() && QStringList(words.mid(0, n + 1)).join(' ') != kept) ++n;
        if (!kept.isEmpty()) {
            ASSERT_LT(n, words.size()) << "not whole words: " << shown.toStdString();
            EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
            EXPECT_GT(fm.horizontalAdvance(QStringList(words.mid(0, n + 2)).join(' ') + " …"), width) << shown.toStdString();
        } else {
            EXPECT_GT(fm.horizontalAdvance(words[0] + " …"), width) << "the first word would fit at " << width;
        }
    }

    StatusLine label;
    label.setFont(font);
    label.setLine(line);
    label.show();
    label.resize(full / 2, 20);
    EXPECT_EQ(label.text(), line);
    EXPECT_EQ(label.toolTip(), line);
    EXPECT_TRUE(label.shown().endsWith("…"));
    label.resize(full + 20, 20);
    EXPECT_EQ(label.shown(), line);
    EXPECT_EQ(label.toolTip(), "") << "nothing hidden, no tool tip";
}

// The bars are numbered from 0 under the plot; a channel the user named is
// named in the readout of its bar, after its number: "... : 1 — pump" at
// the readout's place, (256, 6) of the picture, the picture at (2, 20) of
// the widget, in the picture font (Tahoma, 8 points).
TEST(WindowReadout, NamesTheSelectedBarByItsChannel) {
    ViewOptions o;
    o.title = "names";
    IndicatorSettings s;
    s.fullScale = 10;
    s.names = {"inlet", "pump", "outlet"};
    o.indicators.push_back(s);
    std::vector<std::unique_ptr<Source>> sources;
    auto fake = std::make_unique<tolvar::test::FakeSource>();
    tolvar::test::FakeSource* feed = fake.get();
    sources.push_back(std::move(fake));
    tolvar::test::WindowOnModel w(o, std::move(sources));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.model().start();
    feed->send({1, 2, 3});
    TBitmap face;
    auto readout = [&](int bar, const String& text) {
        return tolvar::test::CopyPicture(w.picture(0, QSize(600, 400), bar), face) && bool(tolvar::test::TextAt(*face.Canvas(), 2 + 256, 20 + 6, text, clWhite));
    };
    EXPECT_TRUE(tolvar::test::WaitUntil([&] { return readout(1, "Выбран индикатор : 1 — pump"); }, 10s));
    EXPECT_TRUE(readout(2, "Выбран индикатор : 2 — outlet"));
}

}  // namespace
