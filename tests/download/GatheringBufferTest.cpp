/*
 * Pins down how GatheringBuffer batches incoming chunks into writes made through its callback. The
 * callback appends the bytes and records each write's size. Each table case then compares that
 * sequence of sizes and the final Capacity with expected values, and the joined output with the
 * input. The cases show the first chunk written at once and later chunks gathered until the next
 * would overflow 10240 bytes. A chunk larger than the buffer grows it and is written whole.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "download/GatheringBuffer.h"

namespace {

using Download::GatheringBuffer;

struct GatheringCase {
    const char* name;
    std::vector<std::size_t> chunks;
    std::vector<std::size_t> writes;  // sizes of the file writes, in order, after the final flush
    std::size_t capacity;             // capacity at the end
};

void PrintTo(const GatheringCase& c, std::ostream* os) { *os << c.name; }

class GatheringBufferTest : public ::testing::TestWithParam<GatheringCase> {};

TEST_P(GatheringBufferTest, WritesChunksInTheExpectedPiecesAndKeepsTheBytes) {
    const auto& c = GetParam();
    std::string input;
    std::string output;
    std::vector<std::size_t> writes;
    GatheringBuffer buffer([&](const char* data, std::size_t size) {
        output.append(data, size);
        writes.push_back(size);
        return true;
    });
    char next = 'a';
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        std::string chunk(c.chunks[i], '\0');
        // Chunks carry a running a-to-z sequence that continues across chunk borders, so a lost,
        // doubled or reordered byte breaks the output comparison.
        for (auto& ch : chunk) ch = next = static_cast<char>(next == 'z' ? 'a' : next + 1);
        input += chunk;
        ASSERT_TRUE(buffer.Add(chunk.data(), chunk.size()));
        if (i == 0) {
            // The first chunk is on disk, whole and alone, before the second one arrives.
            EXPECT_EQ(writes, std::vector<std::size_t>{c.chunks[0]});
            EXPECT_EQ(output, input);
        }
    }
    ASSERT_TRUE(buffer.Flush());
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(output, input);
}

// In NextWouldNotFit, 10 is written alone as the first chunk, 5000 and 5240 gather to exactly
// 10240, and the 1-byte chunk no longer fits, so the 10240 are written before it; the lone byte
// goes out on Flush. In GrownBufferGathersAgain, the 20000-byte buffer then gathers 5 and 7 into
// one write of 12.
INSTANTIATE_TEST_SUITE_P(
    Chunks, GatheringBufferTest,
    ::testing::Values(
        GatheringCase{"OneChunk", {100}, {100}, 10240},
        GatheringCase{"SmallChunksGathered", {100, 200, 300}, {100, 500}, 10240},
        GatheringCase{"ExactFitThenOverflow", {10, 10240, 1}, {10, 10240, 1}, 10240},
        GatheringCase{"NextWouldNotFit", {10, 5000, 5240, 1}, {10, 10240, 1}, 10240},
        GatheringCase{"SplitWhenNotFitting", {10, 5000, 6000}, {10, 5000, 6000}, 10240},
        GatheringCase{"ChunkLargerThanBufferGrowsIt", {10, 20000, 5}, {10, 20000, 5}, 20000},
        GatheringCase{"GrownBufferGathersAgain", {10, 20000, 5, 7}, {10, 20000, 12}, 20000},
        GatheringCase{"LargeFirstChunkIsWrittenAtOnce", {20000, 100}, {20000, 100}, 10240}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatheringBuffer, RefusedWriteIsReported) {
    int calls = 0;
    // The callback accepts only its first call: the first 6000 bytes are written, the second 6000
    // are gathered, and the third cannot fit beside them (12000 > 10240), so the forced write is
    // refused and Add returns false.
    GatheringBuffer buffer([&](const char*, std::size_t) { return ++calls < 2; });
    const std::string chunk(6000, 'x');
    EXPECT_TRUE(buffer.Add(chunk.data(), chunk.size()));   // first: written
    EXPECT_TRUE(buffer.Add(chunk.data(), chunk.size()));   // gathered
    EXPECT_FALSE(buffer.Add(chunk.data(), chunk.size()));  // flush of the gathered one refused
}

TEST(GatheringBuffer, EmptyFlushWritesNothing) {
    int calls = 0;
    GatheringBuffer buffer([&](const char*, std::size_t) { return ++calls > 0; });
    // With nothing gathered, Flush succeeds without calling the callback, though the callback
    // would accept.
    EXPECT_TRUE(buffer.Flush());
    EXPECT_EQ(calls, 0);
}

}  // namespace
