// The web view's own pictures (without a desktop): a click and a selection
// name a channel, so that a viewer's selected bar stays with its channel
// when the bars are sorted anew.
#include <gtest/gtest.h>

#include "FramePictures.h"
#include "ModelOnFake.h"
#include "PanelModel.h"
#include "TestSupport.h"

namespace {

using namespace tolvar;
using namespace tolvar::view;
using namespace std::chrono_literals;

// Threshold control at 150 and 180 on 200, worst first. A picture of 600 x
// 400 has its plot at (2, 20); bar i has columns 72 + 16 i to 79 + 16 i of
// the plot, and the readout's first line is at (256, 6) of it.
TEST(WebPictures, AViewersSelectionIsAChannelWhereverItsBarMoves) {
    tolvar::test::FakeSource* source = nullptr;
    auto model = tolvar::test::ModelOnFake({}, tolvar::test::SortedThreeChannels(), &source);
    FramePictures drawn(*model);
    const WebPictures pictures = drawn.pictures();
    int redraws = 0;
    QObject::connect(model.get(), &PanelModel::redrawn, [&] { ++redraws; });
    model->start();
    const auto sendAndWait = [&](QVector<double> values) {
        const int before = redraws;
        source->send(std::move(values));
        return tolvar::test::WaitUntil([&] { return redraws > before; }, 10s);
    };
    const QSize size = FramePictures::kSize;
    const QPoint firstBar(2 + 72 + 4, size.height() - 60);
    TBitmap face;
    const auto readout = [&](int channel, const String& text) {
        const QImage plot = pictures.pictureWith(0, size, channel).copy(QRect(2, 20, size.width() - 4, size.height() - 40));
        return tolvar::test::CopyPicture(plot, face) && bool(tolvar::test::TextAt(*face.Canvas(), 256, 6, text, clWhite));
    };

    ASSERT_TRUE(sendAndWait({10, 190, 20}));
    EXPECT_EQ(pictures.barAt(0, firstBar, size), 1) << "the pump's alarm is drawn first";
    EXPECT_TRUE(readout(1, "Выбран индикатор : 0 — pump"));
    ASSERT_TRUE(sendAndWait({10, 190, 195}));
    EXPECT_EQ(pictures.barAt(0, firstBar, size), 2) << "the outlet's newer alarm first";
    EXPECT_TRUE(readout(1, "Выбран индикатор : 1 — pump")) << "the pump selected at its new place";
}

}  // namespace
