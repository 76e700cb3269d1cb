#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>

// Tests run with an application object so that event processing and queued calls work.
int main(int argc, char** argv) {
    // Where the program and its components were built, unless the caller says otherwise.
    setenv("TAVRIN_BIN_DIR", TAVRIN_TEST_BIN_DIR, 0);
    setenv("TAVRIN_SOURCE_DIR", TAVRIN_TEST_SOURCE_DIR, 0);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
