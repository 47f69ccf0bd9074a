// Test entry point: one GUI application object for the whole run, and
// tones that stay silent unless a check installs its own output.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "Sound.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SetToneOutput(std::make_shared<TSilentToneOutput>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
