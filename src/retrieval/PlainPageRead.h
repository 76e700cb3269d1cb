#pragma once
#include "platform/Text.h"

namespace Retrieval {

// The plain page read the share-link resolver starts with: one GET of `url`, redirects
// followed, nothing cached, request line "HTTP/1.0", user agent
// "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*" and no other request
// settings. Returns the body of the final response, or empty bytes on any failure. Waits at
// most 60 s for a connection and 30 s for a response that stops arriving.
Bytes ReadPlainPage(const Text& url);

inline constexpr const char kPlainPageAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace Retrieval
