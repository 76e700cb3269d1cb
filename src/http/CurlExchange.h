#pragma once
#include <string>
#include <vector>

#include <cstdint>
#include <optional>

#include "net/Settings.h"
#include "platform/Text.h"

namespace Net {
class CookieJar;
class Session;
}  // namespace Net

// What the three web-access routines share on top of the request engine (net/Request.h).
// Each routine turns its arguments into an Exchange (the request line, the exact header
// lines, the body, where cookies come from); Perform then sends it hop by hop through the
// engine. Redirects are followed here rather than inside libcurl so that the proxy choice
// can change per hop and the header block stays the caller's on every hop.
namespace Http::Detail {

struct StallLimits {
    long connectMs;  // name resolution and connecting together
    long sendMs;     // no upload progress while the body is going out
    long receiveMs;  // no byte of the response (header or body) arriving
};

enum class ProxyUse { Never, Always, PlainHttpOnly };

struct Exchange {
    std::string verb = "GET";
    std::string url;     // first hop: absolute URL that libcurl can parse (no fragment)
    std::string target;  // first hop: request target in origin form, sent as it stands
    // Header lines in wire order, in libcurl's list form ("Name: value", "Name;" for an
    // empty value, "Name:" to keep libcurl from adding a line of its own).
    std::vector<std::string> headers;
    std::vector<std::string> proxyHeaders;  // to the proxy only (CONNECT and plain requests)
    bool hasBody = false;
    Bytes body;
    bool followRedirects = true;
    std::string proxy;  // host:port
    ProxyUse proxyUse = ProxyUse::Never;
    std::optional<Net::Settings::Credentials> proxyCredentials;
    std::optional<Net::Settings::Credentials> serverCredentials;
    std::string userAgent;  // sent when no header line names one; empty: none
    StallLimits limits{60000, 30000, 30000};
    // Cookies: a jar shared with other calls, or the session's own memory; neither: only
    // those in the header block.
    const Net::CookieJar* cookieJar = nullptr;
    bool sessionCookies = false;
    // Of each hop's body; one that passes it leaves the result without a body.
    std::optional<std::uint64_t> maxBodyBytes;
};

struct ExchangeResult {
    bool completed = false;  // the last hop ended without a transport error
    long status = 0;         // of the final response; 0 when none arrived
    Bytes body;              // of the final response, as far as it arrived
    std::string rawHeaders;  // status line and header lines of the final response, CR LF kept
    std::string error;       // why the last hop failed (libcurl's or the system's words); empty when it did not
};

// Every hop runs on `session`, so connections (and session cookies) carry over.
ExchangeResult Perform(Net::Session& session, const Exchange& exchange);

// Bytes that cannot stand on a request line (controls, blank, DEL, 0x80 and above) as %XX.
std::string PercentEncodeUnsafe(const std::string& target);

// Header-list helpers: whether a line of that name is in the list (ASCII case ignored),
// and the list form of a "Name: value" line.
bool HasHeader(const std::vector<std::string>& lines, const std::string& name);
std::string ListForm(const std::string& line);

}  // namespace Http::Detail
