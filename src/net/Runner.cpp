/*
 * Drives one easy handle at a time through a private multi handle on the calling thread. It polls
 * for at most kPollMs per wait, so Interrupt, called from any thread, sets a sticky flag and also
 * wakes the current wait.
 */
#include "net/Runner.h"

namespace Net {
namespace {
// How long a wait for the network lasts before the interruption flag is looked at
// again; an interruption also wakes the wait at once.
constexpr int kPollMs = 1000;
}  // namespace

Runner::Runner() {
    InitialiseOnce();
    multi_ = curl_multi_init();
}

Runner::~Runner() {
    if (multi_) curl_multi_cleanup(multi_);
}

void Runner::Interrupt() {
    interrupted_.store(true, std::memory_order_release);
    if (multi_) curl_multi_wakeup(multi_);
}

CURLcode Runner::Perform(CURL* easy) { return Perform(easy, {}); }

CURLcode Runner::Perform(CURL* easy, const std::function<void()>& betweenSteps) {
    if (!multi_ || !easy) return CURLE_FAILED_INIT;
    if (Interrupted()) return CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    // The result stays CURLE_ABORTED_BY_CALLBACK when the loop ends through an interrupt before
    // libcurl reports the transfer done.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!Interrupted()) {
        if (betweenSteps) betweenSteps();
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            }
            break;
        }
        if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The handle is removed on every path out of the loop, so the same easy handle can be added
    // again by a later Perform.
    curl_multi_remove_handle(multi_, easy);
    return result;
}

}  // namespace Net
