// One GUI application object for all checks of a test program. Without a
// platform chosen by the environment the checks run offscreen, also when
// the build lists the tests.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <tolvar/Language.h>
#include <tolvar/Sound.h>
#include <tolvar/SysUtils.h>

int main(int argc, char** argv) {
    // A first thread, at once joined: ThreadSanitizer starts a helper thread
    // of its own at the first thread creation, which the checks that compare
    // thread counts must not see appear mid-check.
    std::thread([] {}).join();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Number texts are checked with '.' unless a check sets another separator.
    tolvar::SetDecimalSeparator('.');
    // Texts as written, whatever the machine's locale; the checks of the
    // translation set the language themselves.
    tolvar::setLanguage(tolvar::Language::Russian);
    // No check sounds on the machine's sound card; those that listen install
    // their own output.
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    return RUN_ALL_TESTS();
}
