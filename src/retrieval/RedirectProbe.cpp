#include "retrieval/RedirectProbe.h"

#include "net/Request.h"
#include "platform/CodePage.h"

namespace Retrieval {

Text ProbeRedirect(const Text& url, const ProbeTimeouts& timeouts) {
    Net::Request request;
    // The URL leaves the program as UTF-8, as the platform's request object sends it.
    request.url = Platform::TextToUtf8(url);
    if (request.url.empty()) return {};
    // The user agent goes into the list rather than libcurl's own option so that the four
    // lines keep their order; "Host" is libcurl's own and comes first.
    request.headers = {
        std::string("User-Agent: ") + kProbeUserAgent,
        "Accept-Language: zh-cn",
        "Connection: Keep-Alive",
        std::string("Accept: ") + kProbeAccept,
    };
    request.settings.followRedirects = false;
    request.headersOnly = true;
    Net::LimitEveryPhase(request.settings, {timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive});

    const Net::Response response = Net::Perform(request);
    if (!response.headersComplete) return {};
    const std::optional<std::string> location = Net::HeaderField(response.rawHeaders, "Location");
    return location ? Platform::Utf8ToTextLossless(*location) : Text();
}

}  // namespace Retrieval
