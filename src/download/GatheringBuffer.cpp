/*
 * Joins incoming chunks into fewer sink writes: the first chunk passes straight through, later
 * ones gather until the next would overflow, and Flush writes what is left.
 */
#include "download/GatheringBuffer.h"

#include <algorithm>
#include <cstring>

namespace Download {

bool GatheringBuffer::Add(const char* data, std::size_t size) {
    if (size == 0) return true;
    if (first_) {
        first_ = false;
        buffer_.resize(std::max(capacity_, size));
        return sink_(data, size);
    }
    if (gathered_ + size > capacity_) {
        if (!Flush()) return false;
        if (size > capacity_) {
            capacity_ = size;
            buffer_.resize(capacity_);
        }
    }
    std::memcpy(buffer_.data() + gathered_, data, size);
    gathered_ += size;
    return true;
}

bool GatheringBuffer::Flush() {
    if (gathered_ == 0) return true;
    const std::size_t size = gathered_;
    // Cleared before the sink runs, so a refused write drops those bytes instead of keeping them
    // for another try.
    gathered_ = 0;
    return sink_(buffer_.data(), size);
}

}  // namespace Download
