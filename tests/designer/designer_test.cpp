// The Designer plugin as a form loader meets it: QUiLoader, pointed at the
// plugin of this build only, loads a form that holds a TolvarWidget with
// settings, on the offscreen platform. The check links none of our libraries:
// everything it sees comes through the plugin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QUiLoader>
#include <QWidget>

#include <memory>

namespace tolvar {

namespace {

TEST(DesignerPlugin, OffersTheWidgetUnderItsNamespacedName) {
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(QStringLiteral(TOLVAR_DESIGNER_PLUGIN_DIR));
    EXPECT_TRUE(loader.availableWidgets().contains("tolvar::TolvarWidget")) << loader.errorString().toStdString();
}

TEST(DesignerPlugin, AFormWithTheWidgetLoadsWithItsProperties) {
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(QStringLiteral(TOLVAR_DESIGNER_PLUGIN_DIR));
    QFile form(QStringLiteral(TOLVAR_DESIGNER_FORM));
    ASSERT_TRUE(form.open(QFile::ReadOnly));
    std::unique_ptr<QWidget> window(loader.load(&form));
    ASSERT_TRUE(window) << loader.errorString().toStdString();

    QWidget* feeders = window->findChild<QWidget*>("feeders");
    ASSERT_TRUE(feeders);
    EXPECT_STREQ(feeders->metaObject()->className(), "tolvar::TolvarWidget");
    // The group name shows with the caption's two leading blanks.
    EXPECT_EQ(feeders->property("groupName").toString(), QString("  Мощность фидеров"));
    EXPECT_EQ(feeders->property("units").toString(), QString("кВт"));
    EXPECT_EQ(feeders->property("fullScale").toDouble(), 200.0);
    EXPECT_EQ(feeders->property("upperLimit").toDouble(), 180.0);
    // A new indicator starts with control off and the minimum size of a host.
    EXPECT_EQ(feeders->property("mode").toInt(), 0);
    EXPECT_EQ(feeders->minimumSize(), QSize(380, 300));
}

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
