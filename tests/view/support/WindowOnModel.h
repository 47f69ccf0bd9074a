// A window together with the model it shows, for the window's checks: made
// as the program makes them (the model first), and gone the other way round.
#pragma once

#include <memory>
#include <vector>

#include "FakeSource.h"
#include "PanelModel.h"
#include "ViewWindow.h"

namespace tolvar::test {

struct OwnModel {
    OwnModel(const view::ViewOptions& o, std::vector<std::unique_ptr<view::Source>> sources)
        : ownModel(o, std::move(sources)) {}
    view::PanelModel ownModel;
};

class WindowOnModel : private OwnModel, public view::ViewWindow {
public:
    WindowOnModel(const view::ViewOptions& o, std::vector<std::unique_ptr<view::Source>> sources)
        : OwnModel(o, std::move(sources)), ViewWindow(ownModel, o) {}
};

// A panel of indicators under threshold control (150 warns, 180 alarms on
// 200), one titled after each of `titles`, each fed by hand.
struct FakePanel {
    explicit FakePanel(const std::vector<QString>& titles) {
        for (const QString& title : titles) {
            view::IndicatorSettings s;
            s.title = title;
            s.mode = Mode::Threshold;
            s.fullScale = 200;
            s.lower = 150;
            s.upper = 180;
            options.indicators.push_back(s);
            auto fake = std::make_unique<FakeSource>();
            fakes.push_back(fake.get());
            sources.push_back(std::move(fake));
        }
    }
    view::ViewOptions options;
    std::vector<std::unique_ptr<view::Source>> sources;  // handed to the model
    std::vector<FakeSource*> fakes;
};

}  // namespace tolvar::test
