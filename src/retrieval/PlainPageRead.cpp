/*
 * Fetches one share page for the resolver: it builds a single request from the URL and the phase
 * limits, runs it through Net::Perform, and keeps the body only when a response came back.
 */
#include "retrieval/PlainPageRead.h"

#include "http/WebAccess.h"
#include "net/Request.h"
#include "platform/CodePage.h"

namespace Retrieval {

Bytes ReadPlainPage(const Text& url, const PlainPageLimits& limits) {
    Net::Request request;
    request.url = Platform::TextToUtf8(url);
    if (request.url.empty()) return {};
    request.settings.httpVersion = CURL_HTTP_VERSION_1_0;
    request.userAgent = kPlainPageAgent;
    request.headers = {"Accept: */*"};
    request.settings.followRedirects = true;
    request.settings.maxRedirects = 20;
    request.maxBodyBytes = Http::kSharePageMaxBytes;
    Net::LimitEveryPhase(request.settings, {limits.resolve, limits.connect, limits.send, limits.receive});
    Net::Response response = Net::Perform(request);
    // An HTTP error status still returns the server's body; every other failure gives empty bytes.
    return response.outcome == Net::Outcome::Completed || response.outcome == Net::Outcome::HttpError
               ? std::move(response.body)
               : Bytes();
}

}  // namespace Retrieval
