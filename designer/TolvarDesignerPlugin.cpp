/*
 * Describes the bar indicator to Qt Designer through fixed strings and flags, builds live
 * instances of it on request, and supplies the XML for a fresh drop.
 */
#include "TolvarDesignerPlugin.h"

#include <QIcon>

#include <tolvar/TolvarWidget.h>

namespace tolvar {

TolvarDesignerPlugin::TolvarDesignerPlugin(QObject* parent) : QObject(parent) {}

// The class name with its namespace is what forms store and uic writes.
QString TolvarDesignerPlugin::name() const { return QStringLiteral("tolvar::TolvarWidget"); }
QString TolvarDesignerPlugin::group() const { return QStringLiteral("Tolvar"); }
QString TolvarDesignerPlugin::toolTip() const { return QStringLiteral("Bar indicator with limits and alarms"); }
QString TolvarDesignerPlugin::whatsThis() const {
    return QStringLiteral("A group of measured values as bars, checked against two limits; "
                          "signals countsChanged, modeChanged and barSelected.");
}
// uic copies this path into the generated header's #include, so it must resolve on the include
// path of programs using the form.
QString TolvarDesignerPlugin::includeFile() const { return QStringLiteral("tolvar/TolvarWidget.h"); }
QIcon TolvarDesignerPlugin::icon() const { return {}; }
// False stops Designer from letting other widgets be dropped inside as children.
bool TolvarDesignerPlugin::isContainer() const { return false; }
// Ownership goes to the parent through Qt's object tree; the plugin keeps no pointer.
QWidget* TolvarDesignerPlugin::createWidget(QWidget* parent) { return new TolvarWidget(parent); }
bool TolvarDesignerPlugin::isInitialized() const { return initialized_; }
// The form editor is ignored because no extensions are registered, so repeated calls change
// nothing.
void TolvarDesignerPlugin::initialize(QDesignerFormEditorInterface*) { initialized_ = true; }

// What a new widget dropped into a form starts with: the usual size.
QString TolvarDesignerPlugin::domXml() const {
    // The class attribute must stay equal to name(), or Designer cannot match the XML to this
    // plugin.
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"tolvar::TolvarWidget\" name=\"tolvarWidget\">\n"
        "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>600</width><height>400</height></rect></property>\n"
        " </widget>\n"
        "</ui>\n");
}

}  // namespace tolvar
