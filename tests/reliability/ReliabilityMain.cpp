// Test entry point: one GUI application object for the whole run, and
// tones that stay silent unless a check installs its own output.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <tolvar/Sound.h>

int main(int argc, char** argv) {
    // A first thread, at once joined: a sanitizer's runtime starts a helper
    // thread of its own at the first thread creation, which must not be
    // counted against the checks that compare thread counts.
    std::thread([] {}).join();
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
