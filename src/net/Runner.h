#pragma once
#include <atomic>
#include <chrono>
#include <functional>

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
    // The same, calling `betweenSteps` on this thread before each step of the transfer
    // (at least about once a second): where options that libcurl reads afresh at every
    // step, such as a receive limit, may be changed while it runs.
    CURLcode Perform(CURL* easy, const std::function<void()>& betweenSteps);
    // Safe from any thread, also before and after Perform.
    void Interrupt();
    bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    CURLM* multi_ = nullptr;
    std::atomic<bool> interrupted_{false};
};

}  // namespace Net
