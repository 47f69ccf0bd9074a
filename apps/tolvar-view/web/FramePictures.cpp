/*
 * Keeps one headless indicator per section of the model and draws it whenever the model signals a
 * new frame, a blink or changed extras. Each cell remembers what its last updates left behind, so
 * a later signal can build on it. The callbacks from pictures() render or hit-test that current
 * state on request. The section number is the index into cells_ throughout, so cells must be added
 * in section order.
 */
#include "FramePictures.h"

#include <QGuiApplication>
#include <QPalette>

#include "IndicatorLook.h"
#include "PanelModel.h"

namespace tolvar::view {

FramePictures::FramePictures(PanelModel& model, QObject* parent)
    : QObject(parent), model_(model), background_(QGuiApplication::palette().color(QPalette::Window)) {
    for (int i = 0; i < model.size(); ++i) addCell(i);
    // A split section's indicator made as its first channel came.
    connect(&model_, &PanelModel::indicatorAdded, this, &FramePictures::addCell);
    connect(&model_, &PanelModel::frameReady, this, [this](int i, const IndicatorFrame& f) {
        Cell& c = cells_[std::size_t(i)];
        // When drawFrame reports true, the last blink state is put back from the cell, because the
        // blink signal comes separately from the frame.
        if (drawFrame(*c.core, f, c.unitsSet, c.extrasShown, c.places)) showBlink(*c.core, c.unacknowledged, c.blinkOn, c.places);
        // Counted at kSize, even though the second picture callback can render at another size.
        model_.setBarsShown(i, c.core->barsShownAt(kSize));
    });
    connect(&model_, &PanelModel::blink, this, [this](int i, const std::vector<bool>& unacknowledged, bool on) {
        Cell& c = cells_[std::size_t(i)];
        c.unacknowledged = unacknowledged;
        c.blinkOn = on;
        showBlink(*c.core, unacknowledged, on, c.places);
    });
    connect(&model_, &PanelModel::extrasChanged, this, [this](int i) {
        Cell& c = cells_[std::size_t(i)];
        showExtras(*c.core, model_.extras(i), c.extrasShown, c.places);
    });
}

FramePictures::~FramePictures() = default;

void FramePictures::addCell(int i) {
    Cell c;
    c.core = std::make_unique<TolvarCore>();
    // Nothing to hear on a server: the desktop's horn is the desktop's.
    c.core->setToneOnRedraw(false);
    c.core->setMuted(true);
    applySettings(*c.core, model_.indicator(i).settings());
    c.unitsSet = model_.indicator(i).settings().units.has_value();
    // Appending gives the cell index i only if i equals cells_.size() beforehand; otherwise later
    // signals would reach another section's indicator.
    cells_.push_back(std::move(c));
}

WebPictures FramePictures::pictures() {
    return {
        [this](int i) { return cells_[std::size_t(i)].core->render(kSize, background_); },
        // The web view's selection is a channel: it stays on it when the bars are sorted anew.
        [this](int i, QSize size, int channel) {
            const Cell& c = cells_[std::size_t(i)];
            return c.core->render(size, background_, c.places.barOf(channel));
        },
        [this](int i, QPoint pos, QSize size) -> std::optional<int> {
            const Cell& c = cells_[std::size_t(i)];
            // No bar under the point gives nullopt; otherwise the bar's position is turned back
            // into its channel.
            const auto bar = c.core->barAt(pos, size);
            return bar ? std::optional<int>(c.places.channelAt(*bar)) : std::nullopt;
        },
    };
}

}  // namespace tolvar::view
