#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Download {

// Gathers the small chunks a connection delivers into fewer, larger file writes. The
// first chunk is written at once (so the file shows data as soon as any arrive); later
// chunks are gathered and written when the next one would not fit. A chunk larger than
// the buffer grows it to that chunk's size.
class GatheringBuffer {
public:
    static constexpr std::size_t kInitialCapacity = 10240;
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    explicit GatheringBuffer(Sink sink) : sink_(std::move(sink)) {}

    // False when the sink refused a write.
    bool Add(const char* data, std::size_t size);
    // Writes what is gathered (at the end of the body).
    bool Flush();

    std::size_t Capacity() const { return capacity_; }
    std::size_t Gathered() const { return gathered_; }

private:
    Sink sink_;
    std::vector<char> buffer_;
    std::size_t capacity_ = kInitialCapacity;
    std::size_t gathered_ = 0;
    bool first_ = true;
};

}  // namespace Download
