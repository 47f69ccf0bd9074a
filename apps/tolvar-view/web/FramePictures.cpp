#include "FramePictures.h"

#include <QGuiApplication>
#include <QPalette>

#include "IndicatorLook.h"
#include "PanelModel.h"

namespace tolvar::view {

FramePictures::FramePictures(PanelModel& model, QObject* parent)
    : QObject(parent), model_(model), background_(QGuiApplication::palette().color(QPalette::Window)) {
    for (int i = 0; i < model.size(); ++i) {
        Cell c;
        c.core = std::make_unique<TolvarCore>();
        // Nothing to hear on a server: the desktop's horn is the desktop's.
        c.core->setToneOnRedraw(false);
        c.core->setMuted(true);
        applySettings(*c.core, model.indicator(i).settings());
        c.unitsSet = model.indicator(i).settings().units.has_value();
        cells_.push_back(std::move(c));
    }
    connect(&model_, &PanelModel::frameReady, this, [this](int i, const IndicatorFrame& f) {
        Cell& c = cells_[std::size_t(i)];
        drawFrame(*c.core, f, c.unitsSet, c.extrasShown);
        model_.setBarsShown(i, c.core->barsShownAt(kSize));
    });
    connect(&model_, &PanelModel::blink, this, [this](int i, const std::vector<bool>& unacknowledged, bool on) {
        showBlink(*cells_[std::size_t(i)].core, unacknowledged, on);
    });
    connect(&model_, &PanelModel::extrasChanged, this, [this](int i) {
        Cell& c = cells_[std::size_t(i)];
        showExtras(*c.core, model_.extras(i), c.extrasShown);
    });
}

FramePictures::~FramePictures() = default;

WebPictures FramePictures::pictures() {
    return {
        [this](int i) { return cells_[std::size_t(i)].core->render(kSize, background_); },
        [this](int i, QSize size, int bar) { return cells_[std::size_t(i)].core->render(size, background_, bar); },
        [this](int i, QPoint pos, QSize size) { return cells_[std::size_t(i)].core->barAt(pos, size); },
    };
}

}  // namespace tolvar::view
