#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>

#include "platform/TerminationSignals.h"

namespace {

class TerminationSignals : public ::testing::TestWithParam<int> {};

// The signal reaches the program as a call on its own thread instead of ending it, and
// the previous handler is back once the watch is gone.
TEST_P(TerminationSignals, BecomeAQuitCallOnTheEventLoop) {
    const int signal = GetParam();
    struct sigaction before {};
    ASSERT_EQ(sigaction(signal, nullptr, &before), 0);
    {
        int calls = 0;
        Platform::TerminationSignalWatch watch([&calls] { ++calls; });
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(calls, 0);  // never from inside the signal handler
        const QDeadlineTimer deadline(10000);
        while (calls == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(calls, 1);
        ASSERT_EQ(raise(signal), 0);  // a second signal is a second request
        while (calls == 1 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(calls, 2);
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

}  // namespace
