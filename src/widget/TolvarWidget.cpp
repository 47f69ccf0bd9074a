#include "TolvarWidget.h"

#include "Tolvar03.h"

TolvarWidget::TolvarWidget(QWidget* parent) : QWidget(parent) {
    panel_ = std::make_unique<TPanel>(this);
    indicator_ = TTolvar::CreateOnPanel(panel_.get());
}

TolvarWidget::~TolvarWidget() {
    // The indicator's parts are children of this widget: release it while
    // they still exist, then let go of the panel, which leaves the widget be.
    indicator_->Release();
    indicator_ = nullptr;
    panel_.reset();
}

QSize TolvarWidget::sizeHint() const { return {600, 400}; }
