/*
 * Tests the waiting helpers. DelayWithEvents must keep the Qt event loop running while it waits,
 * so queued calls and timers still fire. PathExists must answer for files and folders alike.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <chrono>

#include "platform/Wait.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(DelayWithEvents, WaitsAboutHalfToAllOfTheTimeAndHandlesEventsMeanwhile) {
    bool posted = false;
    bool timerFired = false;
    QMetaObject::invokeMethod(qApp, [&] { posted = true; }, Qt::QueuedConnection);
    // The queued call and the 50 ms timer must both run during the 500 ms wait.
    QTimer::singleShot(50, qApp, [&] { timerFired = true; });

    const auto start = Clock::now();
    Platform::DelayWithEvents(500);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    EXPECT_TRUE(posted);
    EXPECT_TRUE(timerFired);
    // Each pass takes off a millisecond besides the time passed: about 250 to 470 ms,
    // depending on the sleep granularity. Generous bounds only, the machine may be busy.
    EXPECT_GE(elapsed, 100);
    // Four times the requested delay, so this bound catches a wait that never ends rather than
    // measuring precision.
    EXPECT_LT(elapsed, 2000);
}

// A zero delay still handles queued events exactly once, and the 500 ms bound only rules out a
// real wait.
TEST(DelayWithEvents, ZeroProcessesPendingEventsOnce) {
    int calls = 0;
    QMetaObject::invokeMethod(qApp, [&] { ++calls; }, Qt::QueuedConnection);
    const auto start = Clock::now();
    Platform::DelayWithEvents(0);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 500);
}

TEST(PathExists, TrueForFilesAndFoldersFalseForNothing) {
    TestSupport::TempDir dir;
    dir.Write("sub/a.pdf", "x");
    EXPECT_TRUE(Platform::PathExists(dir.AsText()));
    EXPECT_TRUE(Platform::PathExists(dir.AsText() + "/sub"));
    EXPECT_TRUE(Platform::PathExists(dir.AsText() + "/sub/a.pdf"));
    EXPECT_FALSE(Platform::PathExists(dir.AsText() + "/sub/b.pdf"));
    EXPECT_FALSE(Platform::PathExists(dir.AsText() + "/nothing/a.pdf"));
    // An empty path counts as nothing there.
    EXPECT_FALSE(Platform::PathExists(""));
}

}  // namespace
