#pragma once
#include <array>
#include <mutex>

#include "net/Curl.h"

namespace Net {

// Cookies kept across requests and threads, as a browser keeps them: what a response sets
// is sent with later requests to the same site by every request that names the jar. Its
// owner (a settings record of the caller's) keeps it alive while requests use it.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Forgets every cookie.
    void Clear();
    // Lets a handle read and write the jar for its next transfers.
    void AttachTo(CURL* easy) const;

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void Unlock(CURL*, curl_lock_data data, void* self);
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace Net
