#pragma once
#include <cstdint>

class QSettings;

namespace Retrieval {

// How the atlas downloads run, as the user set them in 下载设置…; kept in the settings
// file, group [download].
struct DownloadPreferences {
    static constexpr int kMinConcurrent = 1;
    static constexpr int kMaxConcurrent = 5;
    // 1 GB/s: far above any line, low enough that the byte count never overflows.
    static constexpr int kMaxRateLimitKBps = 1024 * 1024;

    int concurrent = 3;     // downloads at once
    int rateLimitKBps = 0;  // all of them together, KB (1024 bytes) per second; 0: no cap
    bool resumeQueue = true;  // take the last run's queue up at start

    std::int64_t RateLimitBytesPerSecond() const { return std::int64_t{rateLimitKBps} * 1024; }
    bool operator==(const DownloadPreferences&) const = default;
};

// A value out of range is brought into it; one that is no number reads as the default.
DownloadPreferences ReadDownloadPreferences(QSettings& settings);
void WriteDownloadPreferences(QSettings& settings, const DownloadPreferences& preferences);

}  // namespace Retrieval
