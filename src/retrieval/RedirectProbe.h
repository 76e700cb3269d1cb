#pragma once
#include <chrono>

#include "platform/Text.h"

namespace Retrieval {

// Time-outs of one probe; each phase is measured from the end of the one before.
struct ProbeTimeouts {
    std::chrono::milliseconds resolve{5000};
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{5000};
};

// Sends one GET to `url` without following redirects and returns the value of the
// Location header of whatever response comes back (any status), as program text; the
// empty text when there is none or the request fails in any way. Sends exactly these
// headers, in this order: User-Agent (MSIE 6.0 on Windows NT 5.1), Accept-Language zh-cn,
// Connection Keep-Alive, Accept (the image list, then */*). Certificates are checked, as
// the platform's request object does by default. Blocks the calling thread for at most
// the sum of the time-outs; the response body is never read.
Text ProbeRedirect(const Text& url, const ProbeTimeouts& timeouts = {});

inline constexpr const char kProbeUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";
inline constexpr const char kProbeAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/x-silverlight, */*";

}  // namespace Retrieval
