#pragma once
#include <chrono>

#include "platform/Text.h"

namespace Retrieval {

// Limits of the plain page read: none of its own, so what a desktop HTTP stack waits at
// most. Each phase is measured from the end of the one before.
struct PlainPageLimits {
    std::chrono::milliseconds resolve{20000};
    std::chrono::milliseconds connect{20000};
    std::chrono::milliseconds send{20000};
    std::chrono::milliseconds receive{30000};
};

// The plain page read the share-link resolver starts with: one GET of `url`, redirects
// followed, nothing cached, request line "HTTP/1.0", user agent
// "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*" and no other request
// settings. Returns the body of the final response, or empty bytes on any failure.
Bytes ReadPlainPage(const Text& url, const PlainPageLimits& limits = {});

inline constexpr const char kPlainPageAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace Retrieval
