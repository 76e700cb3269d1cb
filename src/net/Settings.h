#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "net/Curl.h"

namespace Net {

// The settings every transfer of the program chooses from: protocol, certificate checks,
// proxy, redirects and time limits. Always set: http and https only, no signals (the
// handles run on threads of their own).
struct Settings {
    long httpVersion = CURL_HTTP_VERSION_1_1;  // a CURL_HTTP_VERSION_* value
    // Off: certificate problems are ignored (the web-access routines do that on purpose).
    bool verifyPeer = true;
    std::string certificateAuthorityFile;  // PEM; empty: the system's authorities
    // A direct connection, whatever proxy the environment names. Off: the caller sets
    // the proxy itself.
    bool direct = true;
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
};

void Apply(CURL* easy, const Settings& settings);

}  // namespace Net
