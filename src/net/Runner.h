#pragma once
#include <atomic>
#include <chrono>

#include "net/Curl.h"

namespace Net {

// Runs transfers on the calling thread in a way another thread can interrupt at once
// (a blocking curl_easy_perform cannot be woken). Interrupt is sticky: every later
// Perform returns CURLE_ABORTED_BY_CALLBACK without sending anything.
class Runner {
public:
    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    CURLcode Perform(CURL* easy);
    // Safe from any thread, also before and after Perform.
    void Interrupt();
    bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    CURLM* multi_ = nullptr;
    std::atomic<bool> interrupted_{false};
};

}  // namespace Net
