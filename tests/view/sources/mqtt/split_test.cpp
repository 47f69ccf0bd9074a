// A split section over a real Mosquitto broker that the test starts: a
// thousand topics of forty devices, each device an indicator of its own made
// as its first topic comes, and every channel in some indicator's picture,
// in the overview, and none past a picture's edge.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QtEndian>

#include "FramePictures.h"
#include "PanelModel.h"
#include "Servers.h"
#include "SourceFactory.h"
#include "ViewOptions.h"
#include "ViewWindow.h"
#include "WebServer.h"

using namespace tolvar::view;
using namespace tolvar::test;

namespace {

constexpr int kDevices = 40, kChannels = 25;  // 25 bars fit a picture of the usual 600 pixels
constexpr int kBound = 20000;

// The panel of one split section on the broker, as the program reads it
// (with these options first), and its sources.
struct SplitPanel {
    SplitPanel(const TestBroker& broker, QStringList args) {
        const QString panel = dir.filePath("plant.ini");
        QFile f(panel);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Plant]\nsource=mqtt://127.0.0.1:%1/plant/#\nsplit=level:2\n").arg(broker.port()).toUtf8());
        f.close();
        QString error;
        options = parseCommandLine(args << panel, &error);
        EXPECT_TRUE(options) << error.toStdString();
        if (!options) return;
        for (const IndicatorSettings& s : options->indicators) {
            sources.push_back(makeSource(s.source, s.sourceOptions, &error));
            EXPECT_TRUE(sources.back()) << error.toStdString();
        }
    }
    QTemporaryDir dir;
    std::optional<ViewOptions> options;
    std::vector<std::unique_ptr<Source>> sources;
};

// Each device's topics, "plant/devDD/chCC", its value DD * 100 + CC.
QList<std::pair<QString, QByteArray>> Topics(int devices, int channels) {
    QList<std::pair<QString, QByteArray>> messages;
    for (int d = 0; d < devices; ++d)
        for (int c = 0; c < channels; ++c)
            messages.append({QStringLiteral("plant/dev%1/ch%2").arg(d, 2, 10, QLatin1Char('0')).arg(c, 2, 10, QLatin1Char('0')),
                             QByteArray::number(d * 100 + c)});
    return messages;
}

// Published again until `heard`: a subscription takes a moment to reach the broker.
bool PublishUntil(const TestBroker& broker, const QList<std::pair<QString, QByteArray>>& messages,
                  const std::function<bool()>& heard) {
    TestPublisher pub(broker.port());
    for (int round = 0; round < 40; ++round) {
        if (!pub.publishAll(messages)) return false;
        if (waitUntil(heard, 500)) return true;
    }
    return false;
}

TEST(SplitOverMqtt, EveryChannelOfAThousandTopicsInSomeIndicatorAndInSight) {
    TestBroker broker{{.passwords = false, .tls = false, .extra = {}, .certFile = {}}};
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    SplitPanel panel(broker, {"--stale", "600"});
    ASSERT_TRUE(panel.options);
    const ViewOptions& options = *panel.options;
    PanelModel model(options, std::move(panel.sources));
    ViewWindow window(model, options);
    window.resize(1920, 1080);
    window.show();
    model.start();

    const auto allMeasured = [&] {
        const std::vector<OverviewCell> cells = model.overview();
        return cells.size() == std::size_t(kDevices * kChannels) &&
               std::none_of(cells.begin(), cells.end(), [](const OverviewCell& c) { return c.state == ChannelState::NoData; });
    };
    ASSERT_TRUE(PublishUntil(broker, Topics(kDevices, kChannels), allMeasured))
        << model.overview().size() << " channels in the overview";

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

// Served without a window (a headless --serve), the indicators a split
// makes go out to the web view's clients as frames of their own, after the
// section's own indicator 0.
TEST(SplitOverMqtt, TheWebViewGetsTheIndicatorsASplitMakes) {
    TestBroker broker{{.passwords = false, .tls = false, .extra = {}, .certFile = {}}};
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    SplitPanel panel(broker, {"--stale", "600", "--serve", "0"});
    ASSERT_TRUE(panel.options);
    const ViewOptions& options = *panel.options;
    PanelModel model(options, std::move(panel.sources));
    FramePictures drawn(model);
    QString error;
    const auto server = servePanel(model, drawn.pictures(), options, &error);
    ASSERT_TRUE(server) << error.toStdString();
    QWebSocket client;
    QSet<quint32> framed;
    QObject::connect(&client, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& m) { framed.insert(qFromBigEndian<quint32>(m.constData())); });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket").arg(server->port())));
    request.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(server->port()).toLatin1());
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, kBound));
    model.start();

    constexpr int kFew = 4;
    ASSERT_TRUE(PublishUntil(broker, Topics(kFew, 3), [&] { return model.size() == 1 + kFew; }));
    EXPECT_TRUE(waitUntil([&] {
        for (quint32 i = 1; i <= quint32(kFew); ++i)
            if (!framed.contains(i)) return false;
        return true;
    }, kBound)) << framed.size() << " indicators framed";
}

}  // namespace
