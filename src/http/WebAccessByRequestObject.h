#pragma once
#include <memory>
#include <mutex>

#include "platform/Text.h"

// One HTTP or HTTPS exchange through a request object, synchronous on the caller's thread,
// with the HTTP status, time-outs and proxy credentials. Failures leave empty results;
// nothing is thrown.
//     int status = 0;
//     Bytes reply = Http::WebAccessByRequestObject(url, {.method = 0, .status = &status});
namespace Http {

// A reusable request: a caller that passes the same object to several calls keeps its
// connection, its cookies (the object sends back what responses set), its time-outs, its
// proxy and its redirect switch from one call to the next. Use from one thread at a time
// (calls on the same object are serialised).
class RequestObject {
public:
    struct Timeouts {
        int resolveMs = 0;  // 0: no limit of its own
        int connectMs = 60000;
        int sendMs = 30000;
        int receiveMs = 30000;
    };

    RequestObject();
    ~RequestObject();
    RequestObject(const RequestObject&) = delete;
    RequestObject& operator=(const RequestObject&) = delete;

    bool IsValid() const;
    Timeouts GetTimeouts() const { return timeouts_; }
    void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Text& Proxy() const { return proxy_; }
    bool FollowsRedirects() const { return followRedirects_; }

private:
    friend struct RequestObjectAccess;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::mutex lock_;
    Timeouts timeouts_;
    Text proxy_;
    bool followRedirects_ = true;
};

struct RequestObjectArgs {
    int method = 0;                   // as WebAccess: 0 GET ... 7 CONNECT; others: GET
    Text postText;                    // body when postBytes is empty (sent as UTF-8)
    Text* cookies = nullptr;          // in/out; supplied (even empty): a "Cookie" header is set
    Text* returnedCookies = nullptr;  // out
    Text* extraHeaders = nullptr;     // in/out: completed and normalised in place
    Text* returnedHeaders = nullptr;  // out: header lines, each ending CR LF, then CR LF
    int* status = nullptr;            // out: 0 when no response arrived
    bool noRedirect = false;
    Bytes postBytes;                  // body when not empty
    Text proxy;                       // host:port; empty: the object's setting (none at first)
    int timeout = 0;                  // seconds; -1 keeps the object's; below 1 otherwise: 15
    Text proxyUser;
    Text proxyPassword;
    int credentialTarget = 1;         // 1: the credentials are for the proxy, 0: for the server
    RequestObject* requestObject = nullptr;  // not supplied: a fresh object for this call
    bool mergeCookies = true;
    bool completeHeaders = true;
    bool normaliseHeaderNames = true;  // applied after completion
};

Bytes WebAccessByRequestObject(const Text& url, const RequestObjectArgs& args = {});

inline constexpr const char* kRequestObjectAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace Http
