// The pictures of a web view without a desktop: one headless indicator per
// section, set up and drawn from the model's frames as the window's widgets
// are, at the size a desktop indicator asks for.
#pragma once

#include <QColor>
#include <QObject>
#include <QSize>

#include <memory>
#include <vector>

#include <tolvar/TolvarCore.h>

#include "IndicatorLook.h"
#include "WebServer.h"

namespace tolvar::view {

class PanelModel;

class FramePictures : public QObject {
    Q_OBJECT
public:
    // A desktop indicator's own size: what a headless one is drawn at.
    static constexpr QSize kSize{600, 400};

    explicit FramePictures(PanelModel& model, QObject* parent = nullptr);
    ~FramePictures() override;

    // For the web view; valid while this lives.
    WebPictures pictures();

private:
    void addCell(int i);
    struct Cell {
        std::unique_ptr<TolvarCore> core;
        bool unitsSet = false;
        bool extrasShown = false;
        BarPlaces places;  // the web's clicks and selections are by channel
        std::vector<bool> unacknowledged;  // the last blink's, by channel
        bool blinkOn = true;
    };

    PanelModel& model_;
    std::vector<Cell> cells_;
    QColor background_;
};

}  // namespace tolvar::view
