// An indicator on a host panel of 600 x 400, so its picture is 596 x 360:
// header top 4, plot from x 72 and y 60, baseline 324, bar i at x 72 + 16 i.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

#include <tolvar/Controls.h>
#include "TolvarProbe.h"

namespace tolvar {

namespace reliability {

constexpr int kBaseline = 324;
constexpr int BarLeft(int i) { return 72 + 16 * i; }

class IndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<TPanel>();
        host_->SetBounds(0, 0, 600, 400);
        tolvar_ = TTolvar::CreateOnPanel(host_.get());
    }
    void TearDown() override {
        if (tolvar_) tolvar_->Release();
        tolvar_ = nullptr;
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, 0);
    }

    TTolvarProbe probe() const { return TTolvarProbe(tolvar_); }
    TCanvas* picture() const { return probe().Buffer()->Canvas(); }

    // Picks a control mode through the menu: 0 off, 1 threshold, 2 tolerance.
    void PickMode(int position) { probe().Menu()->Items(position)->Click(); }

    std::unique_ptr<TPanel> host_;
    TTolvar* tolvar_ = nullptr;
};

}  // namespace reliability

}  // namespace tolvar
