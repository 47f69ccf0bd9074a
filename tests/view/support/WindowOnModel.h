// A window together with the model it shows, for the window's checks: made
// as the program makes them (the model first), and gone the other way round.
#pragma once

#include <memory>
#include <vector>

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

}  // namespace tolvar::test
