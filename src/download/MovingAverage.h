#pragma once
#include <array>
#include <cstdint>

#include "download/CriticalSection.h"

namespace Download {

// The mean of the last 60 transfer-rate samples (KB/s).
class MovingAverage {
public:
    static constexpr std::int32_t kCapacity = 60;

    void Add(float sample);
    // Sum kept in single precision, in slot order, like the figures shown to the user.
    // 0 before the first sample.
    float Average();
    std::int32_t Count();

private:
    CriticalSection lock_;
    std::array<float, kCapacity> samples_{};
    std::int32_t writePosition_ = 0;
    std::int32_t count_ = 0;
};

}  // namespace Download
