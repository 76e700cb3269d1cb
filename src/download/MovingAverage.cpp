/*
 * Keeps a fixed ring of the newest rate samples behind a lock. Add overwrites the oldest slot once
 * all 60 are filled. Average divides the sum of the filled slots by their count.
 */
#include "download/MovingAverage.h"

#include <mutex>

namespace Download {

void MovingAverage::Add(float sample) {
    std::lock_guard guard(lock_);
    // Wraps before writing, so the 61st sample lands in slot 0 over the oldest one.
    if (writePosition_ == kCapacity) writePosition_ = 0;
    samples_[static_cast<std::size_t>(writePosition_++)] = sample;
    if (count_ < kCapacity) ++count_;
}

float MovingAverage::Average() {
    std::lock_guard guard(lock_);
    if (count_ == 0) return 0.0f;
    float sum = 0.0f;
    for (std::int32_t i = 0; i < count_; ++i) sum += samples_[static_cast<std::size_t>(i)];
    return sum / static_cast<float>(count_);
}

std::int32_t MovingAverage::Count() {
    std::lock_guard guard(lock_);
    return count_;
}

}  // namespace Download
