#include "retrieval/PlainPageRead.h"

#include <curl/curl.h>

#include "platform/CodePage.h"
#include "retrieval/CurlGet.h"

namespace Retrieval {

Bytes ReadPlainPage(const Text& url) {
    using std::chrono::milliseconds;
    Detail::GetRequest request;
    request.url = Platform::TextToUtf8(url);
    request.httpVersion = CURL_HTTP_VERSION_1_0;
    request.userAgent = kPlainPageAgent;
    request.headers = {"Accept: */*"};
    request.followRedirects = true;
    request.verifyPeer = true;
    // No limits of its own: what a desktop HTTP stack waits at most.
    request.limits = {milliseconds(20000), milliseconds(20000), milliseconds(20000), milliseconds(30000)};
    Detail::GetResult result = Detail::PerformGet(request);
    return result.completed ? std::move(result.body) : Bytes();
}

}  // namespace Retrieval
