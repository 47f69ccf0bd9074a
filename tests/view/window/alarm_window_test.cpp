// The alarms in the window: the list's rows, the key A, and a bar's menu
// acknowledging and shelving one channel.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <tolvar/TolvarWidget.h>

#include "AlarmList.h"
#include "FakeSource.h"
#include "TestSupport.h"
#include "ViewWindow.h"
#include "WindowOnModel.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using namespace std::chrono_literals;

// An indicator under threshold control: 150 warns, 180 alarms on 200.
IndicatorSettings Threshold() {
    IndicatorSettings s;
    s.mode = Mode::Threshold;
    s.fullScale = 200;
    s.lower = 150;
    s.upper = 180;
    return s;
}

class AlarmWindow : public ::testing::Test {
protected:
    // Two indicators under threshold control (150 warns, 180 alarms on 200);
    // the first's channels named tank and pump.
    void SetUp() override {
        tolvar::test::FakePanel panel({"Tanks", "Pumps"});
        ViewOptions& o = panel.options;
        o.title = "alarms";
        o.indicators[0].names = {"tank", "pump"};
        fakes = panel.fakes;
        w = std::make_unique<tolvar::test::WindowOnModel>(o, std::move(panel.sources));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->model().start();
    }
    // The list's rows as it shows them (folded ones left out): "indicator
    // channel severity value limit state".
    QStringList rows() {
        QStringList out;
        QTableWidget* t = w->alarmList()->table();
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->isRowHidden(r)) continue;
            QStringList cells;
            for (int k = 1; k < t->columnCount(); ++k) cells << t->item(r, k)->text();
            out << cells.join(' ');
        }
        return out;
    }
    bool waitRows(const QStringList& want) {
        return tolvar::test::WaitUntil([&] { return rows() == want; }, 10s);
    }
    // The bar's menu as the widget hands it to the window before it opens.
    QAction* barAction(int indicator, int bar, const QString& text, QMenu& menu) {
        auto widgets = w->findChildren<TolvarWidget*>();
        emit widgets[indicator]->barContextMenu(bar, &menu);
        for (QAction* a : menu.actions()) {
            if (a->text() == text) return a;
            if (a->menu())
                for (QAction* sub : a->menu()->actions())
                    if (a->text() + " / " + sub->text() == text) return sub;
        }
        return nullptr;
    }
    const AlarmRecord& record(int indicator, int channel) { return *w->model().alarms().record(indicator, channel); }

    std::vector<tolvar::test::FakeSource*> fakes;
    std::unique_ptr<tolvar::test::WindowOnModel> w;
};

TEST_F(AlarmWindow, TheListShowsNewestFirstAndKeyAAcknowledgesEverything) {
    fakes[0]->send({190, 100});
    ASSERT_TRUE(waitRows({"Tanks tank alarm 190 high 180 unacknowledged"})) << rows().join(" / ").toStdString();
    // Raised as the reading came: the next one a millisecond later at least,
    // so that it is the newer.
    const qint64 raised = nowMs();
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return nowMs() > raised; }, 10s));
    fakes[1]->send({160});
    ASSERT_TRUE(waitRows({"Pumps 0 warning 160 high 150 unacknowledged", "Tanks tank alarm 190 high 180 unacknowledged"}))
        << rows().join(" / ").toStdString();

    QTest::keyClick(w.get(), Qt::Key_A);
    EXPECT_TRUE(waitRows({"Pumps 0 warning 160 high 150 acknowledged", "Tanks tank alarm 190 high 180 acknowledged"}))
        << rows().join(" / ").toStdString();
    EXPECT_FALSE(w->model().alarms().anyUnacknowledged());

    // Back inside after acknowledgement: gone from the list.
    fakes[0]->send({100, 100});
    EXPECT_TRUE(waitRows({"Pumps 0 warning 160 high 150 acknowledged"})) << rows().join(" / ").toStdString();
    // Cleared before anyone acknowledged it: it stays, latched, until someone does.
    fakes[0]->send({100, 195});
    ASSERT_TRUE(waitRows({"Tanks pump alarm 195 high 180 unacknowledged", "Pumps 0 warning 160 high 150 acknowledged"}));
    fakes[0]->send({100, 100});
    ASSERT_TRUE(waitRows({"Tanks pump alarm 100 high 180 cleared-unacknowledged", "Pumps 0 warning 160 high 150 acknowledged"}))
        << rows().join(" / ").toStdString();
    w->alarmList()->table()->selectRow(0);
    emit w->alarmList()->acknowledgeRequested(0, 1);
    EXPECT_TRUE(waitRows({"Pumps 0 warning 160 high 150 acknowledged"})) << rows().join(" / ").toStdString();
}

// The list names an indicator by its panel section or its group, and one
// named by neither by its place: never by its source's whole URL, which took
// the column's width from the severity and the state.
TEST(AlarmListNames, AnIndicatorIsNamedNeverByItsUrl) {
    ViewOptions o;
    o.title = "names";
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<tolvar::test::FakeSource*> fakes;
    for (int i = 0; i < 4; ++i) {
        IndicatorSettings s = Threshold();
        s.source = "mqtt://127.0.0.1:42713/plant/feeders/+";
        o.indicators.push_back(s);
        auto fake = std::make_unique<tolvar::test::FakeSource>();
        fakes.push_back(fake.get());
        sources.push_back(std::move(fake));
    }
    o.indicators[0].title = "Tanks";
    o.indicators[1].group = "Feeders, kW";
    // The command line's one source is its own group when none is given.
    o.indicators[3].group = o.indicators[3].source;
    tolvar::test::WindowOnModel w(o, std::move(sources));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.model().start();
    for (tolvar::test::FakeSource* f : fakes) f->send({190});
    QTableWidget* t = w.alarmList()->table();
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 1)->text();
        out.sort();
        return out;
    };
    EXPECT_TRUE(tolvar::test::WaitUntil([&] { return names() == QStringList{"Feeders, kW", "Indicator 3", "Indicator 4", "Tanks"}; }, 10s))
        << names().join(" / ").toStdString();
}

TEST_F(AlarmWindow, ABarsMenuAcknowledgesAndShelvesItsChannelOnly) {
    fakes[0]->send({190, 185});
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return w->model().alarms().unacknowledged(0) == 2; }, 10s));
    {
        QMenu menu;
        QAction* ack = barAction(0, 1, "Acknowledge pump", menu);
        ASSERT_NE(ack, nullptr);
        ASSERT_TRUE(ack->isEnabled());
        ack->trigger();
    }
    EXPECT_EQ(record(0, 1).state, AlarmState::Acknowledged);
    EXPECT_EQ(record(0, 0).state, AlarmState::Unacknowledged);
    {
        QMenu menu;
        QAction* shelve = barAction(0, 0, "Shelve tank / For 15 min", menu);
        ASSERT_NE(shelve, nullptr);
        const qint64 before = nowMs();
        shelve->trigger();
        EXPECT_GE(record(0, 0).shelvedUntil, before + 15 * 60000);
        EXPECT_LE(record(0, 0).shelvedUntil, nowMs() + 15 * 60000);
    }
    EXPECT_EQ(w->model().alarms().unacknowledged(0), 0) << "a shelved alarm does not sound";
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return rows().size() == 2 && rows()[0].startsWith("Tanks tank  190  shelved until "); }, 10s))
        << rows().join(" / ").toStdString();
    {
        QMenu menu;
        EXPECT_EQ(barAction(0, 0, "Shelve tank / For 1 h", menu), nullptr) << "already shelved";
        QAction* unshelve = barAction(0, 0, "Unshelve tank", menu);
        ASSERT_NE(unshelve, nullptr);
        unshelve->trigger();
    }
    // Still out when it comes back: raised anew.
    EXPECT_EQ(record(0, 0).state, AlarmState::Unacknowledged);
    EXPECT_EQ(record(0, 0).shelvedUntil, -1);
}

// Twelve alarms of one indicator at once are a flood (more than 10 in 10
// minutes): one row says so, its alarms folded under it until it is
// double-clicked; acknowledging it acknowledges every one of them.
TEST_F(AlarmWindow, AFloodIsOneRowThatUnfoldsAndAcknowledgesItsAlarms) {
    fakes[1]->send({160});
    fakes[0]->send(QVector<double>(12, 190));
    const auto flooded = [&] {
        const QStringList r = rows();
        return r.size() == 2 && r[0].startsWith("Tanks  flood   flood: 12 raised, ") && r[1].startsWith("Pumps 0 warning");
    };
    ASSERT_TRUE(tolvar::test::WaitUntil(flooded, 10s)) << rows().join(" / ").toStdString();
    QTableWidget* t = w->alarmList()->table();
    // The row says how to open it; the alarms' own rows need no such word.
    EXPECT_TRUE(t->item(0, 6)->toolTip().contains("double-click")) << t->item(0, 6)->toolTip().toStdString();
    EXPECT_TRUE(t->item(1 + 12, 0)->toolTip().isEmpty());
    emit t->cellDoubleClicked(0, 0);
    EXPECT_EQ(rows().size(), 1 + 12 + 1) << "unfolded";
    EXPECT_TRUE(rows()[1].startsWith("Tanks tank alarm 190 high 180 unacknowledged")) << rows()[1].toStdString();
    emit t->cellDoubleClicked(0, 0);
    EXPECT_TRUE(flooded()) << "folded again";

    t->selectRow(0);
    QPushButton* acknowledge = nullptr;
    for (QPushButton* b : w->alarmList()->findChildren<QPushButton*>())
        if (b->text() == "&Acknowledge") acknowledge = b;
    ASSERT_NE(acknowledge, nullptr);
    acknowledge->click();
    EXPECT_EQ(w->model().alarms().unacknowledged(0), 0);
    EXPECT_EQ(w->model().alarms().unacknowledged(1), 1) << "the other indicator's alarm is no part of the flood";
    emit t->cellDoubleClicked(0, 0);
    ASSERT_TRUE(tolvar::test::WaitUntil([&] { return rows().filter(QRegularExpression("^Tanks .* high 180 acknowledged$")).size() == 12; }, 10s))
        << rows().join(" / ").toStdString();
}

// The list's columns fit their texts as a table's own fit does, as texts
// widen, narrow and come back and as rows come and go. (The last column
// stretches to the table's width and is left out.)
TEST(AlarmListColumns, FitTheirTextsAsQtsOwnFitDoes) {
    AlarmList list;
    const auto row = [](const char* value, const char* state) {
        return AlarmRow{0, 1, 1, false, {"2027-01-02 12:00:00", "Tanks", "tank", "alarm", value, "180", state}};
    };
    const std::vector<std::vector<AlarmRow>> updates = {
        {row("190", "unacknowledged")},
        {row("190.123456", "unacknowledged"), row("185", "acknowledged")},
        {row("190.123456", "cleared, unacknowledged"), row("19", "acknowledged")},
        {row("19", "acknowledged"), row("18", "acknowledged")},  // the widest value left: narrower
        {row("190.123456", "unacknowledged"), row("18", "acknowledged")},  // measured before
        {},
    };
    QTableWidget* shown = list.table();
    for (std::size_t u = 0; u < updates.size(); ++u) {
        SCOPED_TRACE(::testing::Message() << "update " << u);
        list.show(updates[u]);
        QTableWidget fitted(int(updates[u].size()), shown->columnCount());
        QStringList headings;
        for (int k = 0; k < shown->columnCount(); ++k) headings << shown->horizontalHeaderItem(k)->text();
        fitted.setHorizontalHeaderLabels(headings);
        fitted.verticalHeader()->hide();
        fitted.setWordWrap(false);
        for (int r = 0; r < fitted.rowCount(); ++r)
            for (int k = 0; k < fitted.columnCount(); ++k)
                fitted.setItem(r, k, new QTableWidgetItem(updates[u][std::size_t(r)].cells[k]));
        fitted.resizeColumnsToContents();
        for (int k = 0; k + 1 < shown->columnCount(); ++k) EXPECT_EQ(shown->columnWidth(k), fitted.columnWidth(k)) << "column " << k;
    }
}

}  // namespace
