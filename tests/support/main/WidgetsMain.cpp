#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

// Widget tests: ctest sets QT_QPA_PLATFORM=offscreen, so no display is needed.
int main(int argc, char** argv) {
    // Where the program and its components were built, unless the caller says otherwise.
    setenv("TAVRIN_BIN_DIR", TAVRIN_TEST_BIN_DIR, 0);
    setenv("TAVRIN_SOURCE_DIR", TAVRIN_TEST_SOURCE_DIR, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
