#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/Text.h"

// One GET on libcurl for the retrieval's own two requests (the plain page read and the
// redirect probe), which differ from the web-access routines in what they send and in
// their time-outs. Internal to this area.
namespace Retrieval::Detail {

// Limits of each phase of a request. A phase that makes no progress for longer than its
// limit ends the request as failed.
struct PhaseLimits {
    std::chrono::milliseconds resolve;  // name resolution
    std::chrono::milliseconds connect;  // TCP connect, after the name is known
    std::chrono::milliseconds send;     // from connected until the request has gone out (TLS included)
    std::chrono::milliseconds receive;  // no byte of the response arriving
};

struct GetRequest {
    std::string url;
    long httpVersion = 0;              // a CURL_HTTP_VERSION_* value
    std::vector<std::string> headers;  // exact lines, in order; "Name:" suppresses libcurl's own
    std::string userAgent;             // empty: none
    bool followRedirects = false;
    bool verifyPeer = true;
    bool headersOnly = false;  // stop once the first response's header block is complete
    PhaseLimits limits;
};

struct GetResult {
    bool headersComplete = false;  // a whole header block of the final response arrived
    bool completed = false;        // the transfer ended without an error
    std::string rawHeaders;        // of the final response
    Bytes body;
    std::string error;             // why the request failed (libcurl's or the system's words); empty otherwise
};

GetResult PerformGet(const GetRequest& request);

// The value of the first header line named `name` (ASCII case ignored) in a raw header
// block, without surrounding blanks and tabs; empty when there is none.
std::string HeaderField(const std::string& rawHeaders, const std::string& name, bool& found);

}  // namespace Retrieval::Detail
