// A split section over a real Mosquitto broker that the test starts: a
// thousand topics of forty devices, each device an indicator of its own made
// as its first topic comes, and every channel in some indicator's picture,
// in the overview, and none past a picture's edge.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "PanelModel.h"
#include "Servers.h"
#include "SourceFactory.h"
#include "ViewOptions.h"
#include "ViewWindow.h"

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

constexpr int kDevices = 40, kChannels = 25;  // 25 bars fit a picture of the usual 600 pixels
constexpr int kBound = 20000;

TEST(SplitOverMqtt, EveryChannelOfAThousandTopicsInSomeIndicatorAndInSight) {
    TestBroker broker{{.passwords = false, .tls = false, .extra = {}, .certFile = {}}};
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    QTemporaryDir dir;
    const QString panel = dir.filePath("plant.ini");
    {
        QFile f(panel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Plant]\nsource=mqtt://127.0.0.1:%1/plant/#\nsplit=level:2\n").arg(broker.port()).toUtf8());
    }
    QString error;
    auto options = parseCommandLine({"--stale", "600", panel}, &error);
    ASSERT_TRUE(options) << error.toStdString();
    std::vector<std::unique_ptr<Source>> sources;
    for (const IndicatorSettings& s : options->indicators) {
        sources.push_back(makeSource(s.source, s.sourceOptions, &error));
        ASSERT_TRUE(sources.back()) << error.toStdString();
    }
    PanelModel model(*options, std::move(sources));
    ViewWindow window(model, *options);
    window.resize(1920, 1080);
    window.show();
    model.start();

    QList<std::pair<QString, QByteArray>> messages;
    for (int d = 0; d < kDevices; ++d)
        for (int c = 0; c < kChannels; ++c)
            messages.append({QStringLiteral("plant/dev%1/ch%2").arg(d, 2, 10, QLatin1Char('0')).arg(c, 2, 10, QLatin1Char('0')),
                             QByteArray::number(d * 100 + c)});
    const auto allMeasured = [&] {
        const std::vector<OverviewCell> cells = model.overview();
        return cells.size() == std::size_t(kDevices * kChannels) &&
               std::none_of(cells.begin(), cells.end(), [](const OverviewCell& c) { return c.state == ChannelState::NoData; });
    };
    TestPublisher pub(broker.port());
    // Published again until heard: a subscription takes a moment to reach the broker.
    bool heard = false;
    for (int round = 0; round < 40 && !heard; ++round) {
        ASSERT_TRUE(pub.publishAll(messages));
        heard = waitUntil(allMeasured, 500);
    }
    ASSERT_TRUE(heard) << model.overview().size() << " channels in the overview";

    ASSERT_EQ(model.size(), 1 + kDevices) << "the section's own, and one for each device";
    QSet<QString> titles;
    for (int i = 1; i < model.size(); ++i) titles.insert(model.indicator(i).title());
    for (int d = 0; d < kDevices; ++d) EXPECT_TRUE(titles.contains(QStringLiteral("dev%1").arg(d, 2, 10, QLatin1Char('0')))) << d;
    // Every channel in its device's picture, counted there, and none outside it.
    const auto drawnWhole = [&] {
        for (int i = 1; i < model.size(); ++i) {
            const Counts& c = model.indicator(i).lastCounts();
            if (c.normal + c.warning + c.alarm != kChannels) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(drawnWhole, kBound));
    const auto noneOutside = [&] {
        for (int i = 0; i < model.size(); ++i)
            if (model.statusLine(i).contains("past the picture")) return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(noneOutside, kBound)) << model.statusLine(1).toStdString();
    EXPECT_EQ(model.indicator(0).lastCounts().normal, 0) << "no channel left without a device";
}

}  // namespace
