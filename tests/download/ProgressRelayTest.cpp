// One download's progress reports on their way to the window: order kept, a waiting
// Running report replaced by a newer one, the others never dropped, one wake per batch.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "download/ProgressRelay.h"

namespace {

using Download::ProgressRelay;
using Download::ProgressReport;
using Download::ProgressState;

// One-letter aliases for Started, Running, Finished and Failed keep the case tables below on one
// line each.
constexpr auto S = ProgressState::Started;
constexpr auto R = ProgressState::Running;
constexpr auto F = ProgressState::Finished;
constexpr auto X = ProgressState::Failed;

// Only state and received are set; the relay tests look at nothing else.
ProgressReport Report(ProgressState state, std::int64_t received) {
    ProgressReport report;
    report.state = state;
    report.received = received;
    return report;
}

// The two fields the tests compare; the defaulted == lets EXPECT_EQ compare whole vectors of them.
struct Taken {
    ProgressState state;
    std::int64_t received;
    bool operator==(const Taken&) const = default;
};

std::vector<Taken> Of(const std::vector<ProgressReport>& reports) {
    std::vector<Taken> out;
    for (const auto& r : reports) out.push_back({r.state, r.received});
    return out;
}

struct RelayCase {
    const char* name;
    std::vector<Taken> pushed;
    std::vector<Taken> taken;
};

class ProgressRelayCases : public ::testing::TestWithParam<RelayCase> {};

// All pushes go in before one Take. The callback must fire once for the whole batch, or never when
// nothing was pushed. The second, empty Take shows that the first one drained the queue.
TEST_P(ProgressRelayCases, TakesTheWaitingReportsInOrderWithOneWake) {
    int wakes = 0;
    auto relay = std::make_shared<ProgressRelay>([&wakes](std::shared_ptr<ProgressRelay>) { ++wakes; });
    for (const Taken& t : GetParam().pushed) relay->Push(Report(t.state, t.received));
    EXPECT_EQ(Of(relay->Take()), GetParam().taken);
    EXPECT_EQ(wakes, GetParam().pushed.empty() ? 0 : 1);
    EXPECT_TRUE(relay->Take().empty());
}

// Example: S0, R10, R20, R30, F40 comes out as S0, R30, F40, because waiting Running reports
// collapse into the newest. In R1, F2, R3, R4 the F sits between them, so R1 stays and only R3
// gives way to R4.
INSTANTIATE_TEST_SUITE_P(
    Batches, ProgressRelayCases,
    ::testing::Values(
        RelayCase{"Nothing", {}, {}},
        RelayCase{"RunningReplacedByTheNewest", {{S, 0}, {R, 10}, {R, 20}, {R, 30}, {F, 40}}, {{S, 0}, {R, 30}, {F, 40}}},
        RelayCase{"StartedAndEndsNeverDropped", {{S, 0}, {S, 0}, {X, 5}, {F, 5}}, {{S, 0}, {S, 0}, {X, 5}, {F, 5}}},
        RelayCase{"RunningAfterAnEndIsKept", {{R, 1}, {F, 2}, {R, 3}, {R, 4}}, {{R, 1}, {F, 2}, {R, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A push after Take wakes again, and the callback receives the very shared_ptr the test holds.
TEST(ProgressRelay, WakesAgainForTheNextBatchAndGivesItsRelay) {
    std::vector<std::shared_ptr<ProgressRelay>> woken;
    auto relay = std::make_shared<ProgressRelay>([&woken](std::shared_ptr<ProgressRelay> r) { woken.push_back(r); });
    relay->Push(Report(S, 0));
    relay->Push(Report(R, 1));
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(woken[0], relay);
    EXPECT_EQ(relay->Take().size(), 2u);
    relay->Push(Report(R, 2));
    EXPECT_EQ(woken.size(), 2u);
}

// Two threads report at once (the transfer's and the report timer's) while a third takes:
// every end report arrives, and each thread's Running figures never go backwards.
TEST(ProgressRelay, ReportsFromTwoThreadsKeepTheirOrderAndTheirEnds) {
    // Atomic because the wake callback can run on either pushing thread.
    std::atomic<int> wakes{0};
    auto relay = std::make_shared<ProgressRelay>([&wakes](std::shared_ptr<ProgressRelay>) { ++wakes; });
    constexpr int kEach = 20000;
    std::atomic<int> running{2};
    auto pusher = [&](std::int64_t base) {
        // Every 1000th report is Finished, giving each thread 20 ends. received is base+i, so it
        // rises strictly and the two threads' ranges never overlap.
        for (int i = 1; i <= kEach; ++i) relay->Push(Report(i % 1000 == 0 ? F : R, base + i));
        --running;
    };
    std::thread a(pusher, 0);
    std::thread b(pusher, 1000000);
    std::vector<ProgressReport> taken;
    int batches = 0;
    for (;;) {
        // Read before Take: if both pushers had already ended, an empty batch means nothing can
        // still arrive. Reading after Take could stop early while a late push is still queued.
        const bool pushersDone = running.load() == 0;
        std::vector<ProgressReport> batch = relay->Take();
        if (!batch.empty()) {
            ++batches;
            taken.insert(taken.end(), batch.begin(), batch.end());
        } else if (pushersDone) {
            break;  // nothing came after both had ended
        } else {
            std::this_thread::yield();
        }
    }
    a.join();
    b.join();
    std::int64_t last[2] = {0, 0};
    int ends = 0;
    for (const ProgressReport& r : taken) {
        const int who = r.received >= 1000000 ? 1 : 0;
        EXPECT_GT(r.received, last[who]);
        last[who] = r.received;
        if (r.state == F) ++ends;
    }
    // 2 * 20000 / 1000 = 40 ends, none of them merged away.
    EXPECT_EQ(ends, 2 * kEach / 1000);
    // i = 20000 is itself a Finished report, so each thread's last value must arrive.
    EXPECT_EQ(last[0], kEach);
    EXPECT_EQ(last[1], 1000000 + kEach);
    // Every non-empty batch was preceded by at least one wake.
    EXPECT_LE(batches, wakes.load());
}

}  // namespace
