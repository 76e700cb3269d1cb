#pragma once
#include <cstdint>
#include <optional>

#include "platform/Text.h"

// A small, strict HTTP or HTTPS exchange for documents that must be fresh: it sends
// "Cache-Control: no-cache", never uses a proxy, keeps no cookies between calls and has
// fixed time-outs. Synchronous on the caller's thread; empty bytes when the request cannot
// be set up or sent; a body cut off by a stall is returned as far as it arrived.
//     Bytes doc = Http::WebAccessNoCache(url);
namespace Http {

// Time-outs of the exchange: name resolution and connecting 5 s each, sending 5 s, waiting
// for response bytes 10 s.
struct NoCacheTimeouts {
    long resolveMs = 5000;
    long connectMs = 5000;
    long sendMs = 5000;
    long receiveMs = 10000;
};

struct WebAccessNoCacheArgs {
    Text* method = nullptr;        // in/out: upper-cased in place; not supplied: "GET"
    Text postText;                 // sent with every method when not empty
    Text* extraHeaders = nullptr;  // in/out: a "User-Agent:" line in it names the agent
    bool completeHeaders = true;
    bool noRedirect = false;
    NoCacheTimeouts timeouts;
    // The most bytes the response's body may hold; a body that passes it (announced or
    // received) is a failure and gives empty bytes, however much of it arrived. None: no
    // limit.
    std::optional<std::uint64_t> maxBodyBytes;
};

Bytes WebAccessNoCache(const Text& url, const WebAccessNoCacheArgs& args = {});

inline constexpr const char* kNoCacheAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/76.0.3809.132 Safari/537.36";

}  // namespace Http
