#include "retrieval/RedirectProbe.h"

#include <curl/curl.h>

#include "platform/CodePage.h"
#include "retrieval/CurlGet.h"

namespace Retrieval {

Text ProbeRedirect(const Text& url, const ProbeTimeouts& timeouts) {
    Detail::GetRequest request;
    // The URL leaves the program as UTF-8, as the platform's request object sends it.
    request.url = Platform::TextToUtf8(url);
    request.httpVersion = CURL_HTTP_VERSION_1_1;
    // The user agent goes into the list rather than CURLOPT_USERAGENT so that the four
    // lines keep their order; "Host" is libcurl's own and comes first.
    request.headers = {
        std::string("User-Agent: ") + kProbeUserAgent,
        "Accept-Language: zh-cn",
        "Connection: Keep-Alive",
        std::string("Accept: ") + kProbeAccept,
    };
    request.followRedirects = false;
    request.verifyPeer = true;
    request.headersOnly = true;
    request.limits = {timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive};

    const Detail::GetResult result = Detail::PerformGet(request);
    if (!result.headersComplete) return {};
    bool found = false;
    const std::string location = Detail::HeaderField(result.rawHeaders, "Location", found);
    return found ? Platform::Utf8ToTextLossless(location) : Text();
}

}  // namespace Retrieval
