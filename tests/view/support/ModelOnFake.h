// The panel's model of one indicator on a source the check feeds by hand.
#pragma once

#include <memory>
#include <vector>

#include "FakeSource.h"
#include "PanelModel.h"

namespace tolvar::test {

// The model of one indicator with these settings on a new fake source,
// which *source is set to; not started.
inline std::unique_ptr<view::PanelModel> ModelOnFake(view::ViewOptions o, const view::IndicatorSettings& s,
                                                     FakeSource** source) {
    o.indicators.push_back(s);
    std::vector<std::unique_ptr<view::Source>> sources;
    auto fake = std::make_unique<FakeSource>();
    *source = fake.get();
    sources.push_back(std::move(fake));
    return std::make_unique<view::PanelModel>(o, std::move(sources));
}

// Three named channels (inlet, pump, outlet) under threshold control at 150
// and 180 on 200, their bars sorted worst first.
inline view::IndicatorSettings SortedThreeChannels() {
    view::IndicatorSettings s;
    s.names = {"inlet", "pump", "outlet"};
    s.mode = Mode::Threshold;
    s.fullScale = 200;
    s.lower = 150;
    s.upper = 180;
    s.sort = view::BarSort::WorstFirst;
    return s;
}

}  // namespace tolvar::test
