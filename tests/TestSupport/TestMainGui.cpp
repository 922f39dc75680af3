/*
 * Isolates the environment before QApplication exists, then runs the registered tests with widgets
 * available.
 */
#include "TestSupport/TestEnvironment.h"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    KivoTest::isolateEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
