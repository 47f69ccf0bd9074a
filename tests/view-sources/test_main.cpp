/*
 * Gives the linked tests a Qt application and registers Reading for queued signals.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Source.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qRegisterMetaType<tolvar::view::Reading>();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
