#include <gtest/gtest.h>

#include "download/MovingAverage.h"

namespace {

// The mean of samples first..last, summed in single precision in slot order.
float ExpectedMean(int first, int last) {
    float sum = 0.0f;
    for (int v = first; v <= last; ++v) sum += static_cast<float>(v);
    return sum / static_cast<float>(last - first + 1);
}

struct AverageCase {
    int added;      // samples 1, 2, ..., added
    int firstKept;  // the oldest sample still counted
    int count;
};

class MovingAverageTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(MovingAverageTest, KeepsTheLastSixtySamples) {
    const auto& c = GetParam();
    Download::MovingAverage average;
    for (int v = 1; v <= c.added; ++v) average.Add(static_cast<float>(v));
    EXPECT_EQ(average.Count(), c.count);
    // Slot order after a wrap differs from age order; the sum is the same set of values.
    EXPECT_FLOAT_EQ(average.Average(), ExpectedMean(c.firstKept, c.added));
}

INSTANTIATE_TEST_SUITE_P(Samples, MovingAverageTest,
                         ::testing::Values(AverageCase{1, 1, 1}, AverageCase{2, 1, 2}, AverageCase{59, 1, 59},
                                           AverageCase{60, 1, 60}, AverageCase{61, 2, 60},
                                           AverageCase{150, 91, 60}));

TEST(MovingAverage, NoSampleAveragesToZero) {
    Download::MovingAverage average;
    EXPECT_EQ(average.Average(), 0.0f);
}

}  // namespace
