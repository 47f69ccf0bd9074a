// The history window filled from a Prometheus-compatible store at the start:
// Debian's Prometheus started here on a free 127.0.0.1 port with an hour of
// 64 series written into its TSDB by promtool, and the model of one
// indicator on a fake source. The first picture's band and peak are the
// stored samples' least and greatest; nothing stored is counted or alarmed.
// A store that is not there or does not answer leaves the history empty
// with one line, and the live picture never waits for it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "Backfill.h"
#include "FakeSource.h"
#include "ModelOnFake.h"
#include "PanelModel.h"
#include "TimeSeriesStores.h"
#include "Servers.h"

namespace tolvar::view {
namespace {

using namespace std::chrono_literals;
using tolvar::test::FakeSource;
using tolvar::test::WaitUntil;

constexpr int kChannels = 64;

// A panel of one indicator of 64 channels on a fake source, under threshold
// control (150 warns, 180 alarms on 200), with an hour of history filled
// from `url`.
class BackfillTest : public ::testing::Test {
protected:
    void make(const QString& url) {
        ViewOptions o;
        IndicatorSettings s;
        s.mode = Mode::Threshold;
        s.fullScale = 200;
        s.lower = 150;
        s.upper = 180;
        s.history.windowMs = 3600 * 1000;
        s.history.backfillUrl = url;
        s.history.backfillQuery = "plant_value";
        model = tolvar::test::ModelOnFake(o, s, &source);
        QObject::connect(model.get(), &PanelModel::alarmEvents, [this](const std::vector<AlarmEvent>& e) {
            for (const AlarmEvent& x : e) events << alarmEventName(x.kind);
        });
        QObject::connect(model.get(), &PanelModel::frameReady, [this](int, const IndicatorFrame& f) { frames.push_back(f); });
        QObject::connect(model.get(), &PanelModel::redrawn, [this](int, qint64, Counts c) { counts.push_back(c); });
        QObject::connect(model.get(), &PanelModel::problemLine, [this](const QString& l) { lines << l; });
        QObject::connect(model.get(), &PanelModel::extrasChanged, [this] { filled = true; });
        model->start();
    }
    void sendLive(double v) { source->send(QVector<double>(kChannels, v)); }

    FakeSource* source = nullptr;
    std::unique_ptr<PanelModel> model;
    QStringList events, lines;
    std::vector<IndicatorFrame> frames;
    std::vector<Counts> counts;
    bool filled = false;
};

// Debian's Prometheus over a TSDB that promtool wrote from these OpenMetrics
// samples (a line each: the channel, the value, the Unix time in seconds).
struct StoredSamples {
    explicit StoredSamples(const std::vector<std::tuple<int, double, qint64>>& samples) {
        QByteArray om = "# HELP plant_value A value of the plant.\n# TYPE plant_value gauge\n";
        for (const auto& [c, v, t] : samples)
            om += "plant_value{channel=\"" + QByteArray::number(c) + "\"} " + QByteArray::number(v) + ' ' + QByteArray::number(t) + '\n';
        om += "# EOF\n";
        QFile f(dir.filePath("plant.om"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(om) == om.size());
        f.close();
        QProcess promtool;
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start("promtool", {"tsdb", "create-blocks-from", "openmetrics", f.fileName(), dir.filePath("data")});
        written = promtool.waitForFinished(60000) && promtool.exitCode() == 0;
        EXPECT_TRUE(written) << promtool.readAll().toStdString();
        if (written) prometheus.emplace("global:\n  scrape_interval: 1m\n", dir.filePath("data"));
    }
    bool ready() const { return written && prometheus && prometheus->ready(); }
    QTemporaryDir dir;
    bool written = false;
    std::optional<tolvar::test::TestPrometheus> prometheus;
};

TEST_F(BackfillTest, TheFirstPicturesBandAndPeakAreTheStoredSamples) {
    // 64 series over the last 50 minutes, one sample each 15 s, from 10 to
    // 190: below, inside and over the limits.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<double> least(kChannels, 1e9), greatest(kChannels, -1e9);
    std::vector<std::tuple<int, double, qint64>> samples;
    for (int c = 0; c < kChannels; ++c)
        for (int k = 0; k < 200; ++k) {
            const double v = std::round(100 + 90 * std::sin(k * 0.05 + c) * (0.5 + 0.5 * c / kChannels));
            least[c] = std::min(least[c], v);
            greatest[c] = std::max(greatest[c], v);
            samples.emplace_back(c, v, now - 3000 + 15 * k);
        }
    StoredSamples store(samples);
    ASSERT_TRUE(store.ready()) << store.prometheus->log().toStdString();

    make(store.prometheus->url(""));
    ASSERT_TRUE(WaitUntil([&] { return filled || !lines.isEmpty(); }, 20s));
    ASSERT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(frames.empty()) << "the store's values are no reading";
    // A live value inside every channel's stored range.
    sendLive(100);
    ASSERT_TRUE(WaitUntil([&] { return !frames.empty(); }, 10s));
    const IndicatorFrame& first = frames.front();
    ASSERT_EQ(first.extras.size(), std::size_t(kChannels));
    for (int c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_EQ(first.extras[std::size_t(c)].bandLow, least[std::size_t(c)]);
        EXPECT_EQ(first.extras[std::size_t(c)].bandHigh, greatest[std::size_t(c)]);
        EXPECT_EQ(first.extras[std::size_t(c)].peak, greatest[std::size_t(c)]);
    }
    // Counted and alarmed: the live values only, all normal.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front().normal, kChannels);
    EXPECT_EQ(counts.front().alarm, 0);
    EXPECT_EQ(counts.front().warning, 0);
    EXPECT_TRUE(events.isEmpty()) << events.join(' ').toStdString();
    // The readout says how far the store's part reaches.
    model->setClicked(0, 3);
    EXPECT_TRUE(model->extras(0)[3].note.contains("; back-filled ")) << model->extras(0)[3].note.toStdString();
}

// The source lost and back: the store's samples of the gap fill it, the
// band takes them, and still nothing stored is counted or alarmed. The
// samples lie after the start, so the window starts empty.
TEST_F(BackfillTest, AGapInTheLiveDataIsFilledOnceDataFlowsAgain) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<std::tuple<int, double, qint64>> samples;
    for (int c = 0; c < kChannels; ++c)
        for (int k = 2; k < 120; ++k) samples.emplace_back(c, k % 2 ? 193 : 7, now + k);
    StoredSamples store(samples);
    ASSERT_TRUE(store.ready()) << store.prometheus->log().toStdString();
    make(store.prometheus->url(""));
    sendLive(100);
    ASSERT_TRUE(WaitUntil([&] { return !frames.empty() && filled; }, 20s)) << lines.join('\n').toStdString();
    EXPECT_EQ(frames.back().extras[0].bandLow, 100) << "nothing stored before the start";
    filled = false;

    emit source->stateChanged(SourceState::Failed, "gone");
    ASSERT_TRUE(WaitUntil([&] { return events.contains("data-lost"); }, 10s));
    // Until the store holds samples of the gap: past the next whole seconds.
    const qint64 lostAt = nowMs();
    ASSERT_TRUE(WaitUntil([&] { return nowMs() - lostAt >= 4000; }, 10s));
    emit source->stateChanged(SourceState::Receiving, "");
    sendLive(100);
    ASSERT_TRUE(WaitUntil([&] { return filled || lines.size() > 0; }, 20s));
    ASSERT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    ASSERT_TRUE(WaitUntil([&] { return frames.back().extras[0].bandLow == 7; }, 10s));
    EXPECT_EQ(frames.back().extras[0].bandHigh, 193);
    EXPECT_EQ(counts.back().normal, kChannels);
    EXPECT_FALSE(events.contains("raised")) << events.join(' ').toStdString();
    EXPECT_EQ(events.count("data-restored"), 1) << events.join(' ').toStdString();
}

// InfluxDB 1.x, through InfluxQL with Grafana's placeholders: the first
// picture's band and peak are the stored points' least and greatest.
TEST_F(BackfillTest, InfluxDbFillsTheWindowToo) {
    tolvar::test::TestInfluxDb influx("plant");
    ASSERT_TRUE(influx.ready()) << influx.log().toStdString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray points;
    std::vector<double> least(kChannels, 1e9), greatest(kChannels, -1e9);
    for (int c = 0; c < kChannels; ++c)
        for (int k = 0; k < 40; ++k) {
            const double v = 20 + (k * 37 + c * 11) % 161;
            least[std::size_t(c)] = std::min(least[std::size_t(c)], v);
            greatest[std::size_t(c)] = std::max(greatest[std::size_t(c)], v);
            points += "plant_value,channel=" + QByteArray::number(c) + " value=" + QByteArray::number(v) + ' ' +
                      QByteArray::number(now - 3000 + 60 * k) + '\n';
        }
    ASSERT_TRUE(influx.write(points)) << influx.log().toStdString();
    ViewOptions o;
    IndicatorSettings s;
    s.fullScale = 200;
    s.history.windowMs = 3600 * 1000;
    s.history.backfillUrl = influx.url("/query?db=plant");
    s.history.backfillQuery = R"(SELECT last("value") FROM "plant_value" WHERE $timeFilter GROUP BY time($interval), "channel")";
    model = tolvar::test::ModelOnFake(o, s, &source);
    QObject::connect(model.get(), &PanelModel::frameReady, [this](int, const IndicatorFrame& f) { frames.push_back(f); });
    QObject::connect(model.get(), &PanelModel::problemLine, [this](const QString& l) { lines << l; });
    QObject::connect(model.get(), &PanelModel::extrasChanged, [this] { filled = true; });
    model->start();
    ASSERT_TRUE(WaitUntil([&] { return filled || !lines.isEmpty(); }, 20s));
    ASSERT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    sendLive(100);
    ASSERT_TRUE(WaitUntil([&] { return !frames.empty(); }, 10s));
    for (int c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_EQ(frames.front().extras[std::size_t(c)].bandLow, std::min(100.0, least[std::size_t(c)]));
        EXPECT_EQ(frames.front().extras[std::size_t(c)].bandHigh, std::max(100.0, greatest[std::size_t(c)]));
    }
}

// A store that refuses the connection, and one whose connect hangs: one
// line each, the history empty, and the live picture drawn before the line.
TEST_F(BackfillTest, AStoreDownOrSlowLeavesTheHistoryEmptyWithOneLine) {
    struct Case {
        const char* name;
        const char* said;
    } cases[] = {{"nothing listens", "cannot reach"}, {"the connect hangs", "no answer from"}};
    tolvar::test::HangingPort hanging;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = QByteArray(c.name) == "nothing listens" ? tolvar::test::freePort() : hanging.port();
        frames.clear();
        lines.clear();
        make(QStringLiteral("http://127.0.0.1:%1").arg(port));
        sendLive(100);
        ASSERT_TRUE(WaitUntil([&] { return !lines.isEmpty(); }, 20s));
        ASSERT_FALSE(frames.empty()) << "the live picture waited for the store";
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(c.said)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("the history starts empty")) << lines[0].toStdString();
        sendLive(120);
        ASSERT_TRUE(WaitUntil([&] { return frames.size() >= 2; }, 10s));
        EXPECT_EQ(frames.back().extras[0].bandLow, 100);
        EXPECT_EQ(frames.back().extras[0].bandHigh, 120);
        EXPECT_EQ(lines.size(), 1);
    }
}

// Which channel a series of the answer is: its label's value among the
// channels' names, or a channel number for a channel without a name of its
// own; a value that names no channel, a number whose channel has another
// name, and a series without the label are left out, never mixed into a
// channel they are not.
TEST(BackfillAnswer, ASeriesGoesToTheChannelItsLabelNames) {
    struct Case {
        const char* name;
        QStringList names;                  // the channels' names, in bar order
        std::vector<const char*> labels;    // each series' label value, nullptr for none
        std::vector<int> channel;           // each series' channel, -1 left out
    } const cases[] = {
        {"names pick their channels", {"1", "2", "3", "4"}, {"4", "1"}, {3, 0}},
        {"numbers without names", {}, {"0", "2"}, {0, 2}},
        {"a number past the names is a channel without a name", {"a", "b"}, {"3", "a"}, {3, 0}},
        {"a number of a named channel is no name", {"2", "3", "4", "5"}, {"1", "3"}, {-1, 1}},
        {"a feeder outside the panel's names", {"2", "3", "4", "5"}, {"0", "2"}, {-1, 0}},
        {"a number of an unnamed channel among named ones", {"a", "", "c"}, {"1"}, {1}},
        {"a series without the label", {"a", ""}, {nullptr, "a"}, {-1, 0}},
        {"a word that names nothing", {"a"}, {"z"}, {-1}},
    };
    constexpr qint64 kWall = 1'800'000'000'000;  // the same moment on both clocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray result;
        for (std::size_t k = 0; k < c.labels.size(); ++k) {
            QJsonObject metric{{"__name__", "feeder_current_amperes"}};
            if (c.labels[k]) metric.insert("feeder", c.labels[k]);
            // Series k holds the value 100 + k, at one time for all.
            result.append(QJsonObject{{"metric", metric},
                                      {"values", QJsonArray{QJsonArray{double(kWall - 5000) / 1000, QString::number(100 + k)}}}});
        }
        const QJsonObject answer{{"status", "success"}, {"data", QJsonObject{{"resultType", "matrix"}, {"result", result}}}};
        QString error;
        const auto rows = parseQueryRange(QJsonDocument(answer).toJson(), "feeder", c.names, kWall, kWall, &error);
        ASSERT_TRUE(rows) << error.toStdString();
        EXPECT_EQ(rows->series, int(c.labels.size()));
        const int leftOut = int(std::count(c.channel.begin(), c.channel.end(), -1));
        EXPECT_EQ(rows->unmatched, leftOut);
        if (leftOut == int(c.labels.size())) {
            EXPECT_TRUE(rows->rows.empty());
            continue;
        }
        ASSERT_EQ(rows->rows.size(), 1u);
        ASSERT_EQ(rows->times, std::vector<qint64>{kWall - 5000});
        const QVector<double>& row = rows->rows.front();
        for (std::size_t k = 0; k < c.labels.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "series " << k);
            if (c.channel[k] < 0) continue;
            ASSERT_LT(c.channel[k], row.size());
            EXPECT_EQ(row[c.channel[k]], 100 + double(k));
        }
        // Every other channel has nothing of the store.
        int filled = 0;
        for (double v : row) filled += !std::isnan(v);
        EXPECT_EQ(filled, int(c.labels.size()) - leftOut);
    }
}

}  // namespace
}  // namespace tolvar::view
