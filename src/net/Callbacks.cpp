/*
 * Adapts libcurl's C callbacks to a Callbacks record. The record's address travels as libcurl's
 * user pointer, and each static routine casts it back and forwards the bytes as a string_view.
 * Attach installs the routines before a transfer. Detach swaps in routines that touch nothing of
 * the caller's, so the record must live from Attach until the transfer ends.
 */
#include "net/Callbacks.h"

#include "net/Stop.h"

namespace Net {
namespace {

// Returning anything but the full length makes libcurl end the transfer with CURLE_WRITE_ERROR, so
// a refusal returns 0.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    return static_cast<Callbacks*>(user)->body(std::string_view(data, length)) ? length : 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    return static_cast<Callbacks*>(user)->header(std::string_view(data, length)) ? length : 0;
}

// Dropping the body when nobody wants it: libcurl would otherwise write it to stdout.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded) {
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK. The stop is checked before anything
    // else, so it works even when no progress routine is set.
    if (StopRaised()) return 1;
    const auto* callbacks = static_cast<Callbacks*>(user);
    if (!callbacks->progress) return 0;
    const TransferProgress progress{downloadTotal, downloaded, uploadTotal, uploaded};
    return callbacks->progress(progress) ? 0 : 1;
}

}  // namespace

void Attach(CURL* easy, Callbacks& callbacks) {
    if (callbacks.body) {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &callbacks);
    } else {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    }
    if (callbacks.header) {
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &callbacks);
    }
    // Always there: a stop raised from another thread (Net::StopScope) is heard here.
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &callbacks);
    // Unless NOPROGRESS is off, libcurl never calls the progress routine, and the stop would go
    // unheard.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

void Detach(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
}

}  // namespace Net
