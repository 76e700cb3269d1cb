#pragma once
#include <cstdint>
#include <optional>

#include "platform/Text.h"

namespace Net {
class CookieJar;
}

// One HTTP or HTTPS exchange, synchronous on the caller's thread, returning the response
// body (transfer coding undone, content coding kept). Every failure gives empty bytes and
// nothing is thrown; an error status is not a failure, its body is returned.
//
// Arguments after the URL come in a record so that a caller names only what it supplies:
//     Text headers = "Referer: " + link;
//     Bytes page = Http::WebAccess(url, {.extraHeaders = &headers});
// A null pointer is an argument that was not supplied; for the cookie text this differs
// from an empty one. Texts behind pointers marked in/out are rewritten in place.
namespace Http {

// Limits of a WebAccess exchange. A desktop HTTP stack never waits forever: connecting gives
// up after 60 s and a transfer that moves nothing for 30 s ends there.
struct WebAccessTimeouts {
    long connectMs = 60000;
    long stallMs = 30000;
};

struct WebAccessArgs {
    int method = 0;                     // 0 GET 1 POST 2 HEAD 3 PUT 4 OPTIONS 5 DELETE 6 TRACE 7 CONNECT; others: GET
    Text postText;                      // body when postBytes is empty and the method is not GET
    Text* cookies = nullptr;            // in/out; supplied (even empty): the cookie store is not used
    Text* returnedCookies = nullptr;    // out: name=value items the response set, "; "-joined
    Text* extraHeaders = nullptr;       // in/out: CR LF separated; on return the block as sent
    Text* returnedHeaders = nullptr;    // out: raw status line and header lines, or 5000 blanks
    bool noRedirect = false;
    Bytes* postBytes = nullptr;         // in/out: set to the post text's bytes when empty
    Text proxy;                         // host:port; for an http URL it serves plain http only
    bool mergeCookies = true;           // with cookies supplied: merge sent and received
    bool completeHeaders = true;        // add the default lines that are missing
    bool normaliseHeaderNames = true;   // capitalise header names first
    // Sends and keeps cookies when no cookie text is supplied: the caller's store, shared by
    // the calls that name it (a browser's cookies). None: nothing is kept.
    const Net::CookieJar* cookieStore = nullptr;
    WebAccessTimeouts timeouts;
    // The most bytes the response's body may hold; a body that passes it (announced or
    // received) is a failure and gives empty bytes. None: no limit.
    std::optional<std::uint64_t> maxBodyBytes;
};

Bytes WebAccess(const Text& url, const WebAccessArgs& args = {});

// A share page is a few dozen KiB of HTML; a body beyond this is not one.
inline constexpr std::uint64_t kSharePageMaxBytes = 4ull << 20;

// The agent sent when the extra headers name none.
inline constexpr const char* kWebAccessAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace Http
