// A Qt widget that carries one indicator, for Qt programs that lay out
// widgets rather than our panels.
//
// Put it in any layout, or promote a placeholder QWidget of a Designer form to
// it (header "TolvarWidget.h"); then talk to the indicator through
// indicator(). The widget behaves like a host panel in panel mode: the
// indicator follows every change of the widget's size (a layout, a splitter,
// the user dragging the window), hides its picture while the size changes and
// redraws it once 400 ms later, and the widget's minimum size becomes
// 380 x 300 so that no layout squeezes it further.
//
// The indicator lives exactly as long as the widget: it is built by the
// constructor and released by the destructor, so never call Release on it.
//
// Hosting on a widget the program already has, without this class, takes two
// lines: a TPanel adopting the widget (TPanel(QWidget*), which never deletes
// it) and TTolvar::CreateOnPanel on that panel; release the indicator, then
// the panel, before the widget goes.
#pragma once

#include <QWidget>

#include <memory>

class TPanel;
class TTolvar;

class TolvarWidget : public QWidget {
public:
    explicit TolvarWidget(QWidget* parent = nullptr);
    ~TolvarWidget() override;

    // The indicator on this widget; valid for the widget's whole life.
    TTolvar* indicator() const { return indicator_; }

    // The size an indicator is usually given: 600 x 400.
    QSize sizeHint() const override;

private:
    std::unique_ptr<TPanel> panel_;
    TTolvar* indicator_ = nullptr;
};
