#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "net/Curl.h"

namespace Net {

// Limits of the phases of one request, each measured from the end of the phase before; a
// phase that makes no progress for longer than its limit ends the request as timed out.
// An absent limit leaves the phase to libcurl's own time-outs. After a redirect that libcurl
// follows itself only those apply (its phase times then add up over the hops).
struct PhaseLimits {
    std::optional<std::chrono::milliseconds> resolve;  // name resolution
    std::optional<std::chrono::milliseconds> connect;  // TCP connect, once the name is known
    // From connected until the request has gone out (TLS included), and afterwards while
    // a request body goes out without progress.
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;  // no byte of the response arriving
};

// The settings every transfer of the program chooses from: protocol, certificate checks,
// proxy, redirects and time limits. Always set: http and https only, no signals (the
// handles run on threads of their own).
struct Settings {
    long httpVersion = CURL_HTTP_VERSION_1_1;  // a CURL_HTTP_VERSION_* value
    // Off: certificate problems are ignored (the web-access routines do that on purpose).
    bool verifyPeer = true;
    std::string certificateAuthorityFile;  // PEM; empty: the system's authorities
    // A direct connection, whatever proxy the environment names, unless `proxy` names
    // one. Off: the caller sets the proxy itself (or the environment does).
    bool direct = true;
    std::string proxy;  // host:port of an HTTP proxy; empty: none of the caller's
    struct Credentials {
        std::string user;
        std::string password;
    };
    std::optional<Credentials> proxyCredentials;   // answered to the proxy's challenge
    std::optional<Credentials> serverCredentials;  // answered to the server's challenge
    bool followRedirects = false;
    long maxRedirects = 10;
    // Name resolution and connecting, TLS handshake included.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // The transfer ends when fewer than `bytesPerSecond` arrive for `period`.
    struct LowSpeed {
        long bytesPerSecond = 1;
        std::chrono::seconds period{60};
    };
    std::optional<LowSpeed> lowSpeed;
    // Watched by the request engine (Net::Perform) only.
    std::optional<PhaseLimits> phases;
};

void Apply(CURL* easy, const Settings& settings);

// Watches every phase of `limits` (all four given) and backs them with libcurl's own limits,
// per connection: every phase up to the request going out, and an answer that stops arriving.
void LimitEveryPhase(Settings& settings, const PhaseLimits& limits);

}  // namespace Net
