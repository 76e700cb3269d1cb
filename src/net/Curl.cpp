/*
 * Wraps curl_global_init so it runs once, whatever thread calls first.
 */
#include "net/Curl.h"

#include <mutex>

namespace Net {

void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace Net
