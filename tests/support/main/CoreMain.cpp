#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests run with an application object so that event processing and queued calls work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
