#include "http/CurlExchange.h"

#include <curl/curl.h>

#include <chrono>

#include "net/Request.h"

namespace Http::Detail {
namespace {

constexpr int kMaxHops = 10;

std::string LineName(const std::string& line) {
    const std::size_t end = line.find_first_of(":;");
    std::string name = line.substr(0, end == std::string::npos ? line.size() : end);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}

bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && Net::StartsWithNoCase(a, b); }

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
}

struct Hop {
    std::string url;
    std::string scheme;  // "http" or "https"
    std::string host;
    std::string target;  // origin form
};

bool ParseHop(const std::string& absolute, Hop& hop) {
    CURLU* url = curl_url();
    if (!url) return false;
    const bool ok = curl_url_set(url, CURLUPART_URL, absolute.c_str(),
                                 CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK;
    if (ok) {
        hop.scheme = UrlPart(url, CURLUPART_SCHEME);
        hop.host = UrlPart(url, CURLUPART_HOST);
        std::string target = UrlPart(url, CURLUPART_PATH);
        if (target.empty()) target = "/";
        const std::string query = UrlPart(url, CURLUPART_QUERY);
        if (!query.empty()) target += "?" + query;
        hop.target = PercentEncodeUnsafe(target);
        curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
        hop.url = PercentEncodeUnsafe(UrlPart(url, CURLUPART_URL));
    }
    curl_url_cleanup(url);
    return ok && (hop.scheme == "http" || hop.scheme == "https");
}

// The authority part of an absolute URL, for the absolute-form target a proxy needs.
std::string Origin(const std::string& url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos) return {};
    const std::size_t end = url.find_first_of("/?#", sep + 3);
    return url.substr(0, end == std::string::npos ? url.size() : end);
}

}  // namespace

std::string PercentEncodeUnsafe(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool HasHeader(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        if (SameName(LineName(line), name)) return true;
    }
    return false;
}

std::string ListForm(const std::string& line) {
    // libcurl reads "Name:" with nothing after it as "do not send this header"; the ";"
    // form is how it is told to send the empty header.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    if (line.find_first_not_of(" \t", colon + 1) != std::string::npos) return line;
    return line.substr(0, colon) + ";";
}

namespace {

Net::Method MethodOf(const std::string& verb) {
    static constexpr Net::Method kMethods[] = {Net::Method::Get,     Net::Method::Post,   Net::Method::Head,
                                               Net::Method::Put,     Net::Method::Options, Net::Method::Delete,
                                               Net::Method::Trace,   Net::Method::Connect};
    for (const Net::Method method : kMethods) {
        if (Net::VerbOf(method, {}) == verb) return method;
    }
    return Net::Method::Other;
}

}  // namespace

ExchangeResult Perform(Net::Session& session, const Exchange& exchange) {
    ExchangeResult result;
    Hop hop{exchange.url, "", "", exchange.target};
    {
        const std::size_t sep = exchange.url.find("://");
        hop.scheme = sep == std::string::npos ? "" : exchange.url.substr(0, sep);
        for (char& c : hop.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        Hop parsed;
        if (ParseHop(exchange.url, parsed)) hop.host = parsed.host;
    }
    const std::string firstHost = hop.host;
    std::string verb = exchange.verb;
    bool hasBody = exchange.hasBody;

    for (int hopCount = 0;; ++hopCount) {
        const bool viaProxy = !exchange.proxy.empty() &&
                              (exchange.proxyUse == ProxyUse::Always ||
                               (exchange.proxyUse == ProxyUse::PlainHttpOnly && hop.scheme == "http"));
        Net::Request request;
        request.method = MethodOf(verb);
        request.verb = verb;
        request.url = hop.url;
        // Through a proxy a plain request names the whole URL; https goes through a tunnel.
        request.target = viaProxy && hop.scheme == "http" ? Origin(hop.url) + hop.target : hop.target;
        if (hasBody) request.body = exchange.body;
        // Certificate problems are ignored on purpose: the services this program talks to
        // are reached through links that users paste, with certificates of every quality.
        request.settings.verifyPeer = false;
        request.settings.direct = true;
        if (viaProxy) request.settings.proxy = exchange.proxy;
        request.settings.proxyCredentials = exchange.proxyCredentials;
        request.settings.serverCredentials = exchange.serverCredentials;
        request.settings.connectTimeout = std::chrono::milliseconds(exchange.limits.connectMs);
        // Connecting is the connect time-out's alone; then the body going out and the answer.
        request.settings.phases = Net::PhaseLimits{std::nullopt, std::nullopt,
                                                   std::chrono::milliseconds(exchange.limits.sendMs),
                                                   std::chrono::milliseconds(exchange.limits.receiveMs)};
        // Credentials written into the header block stay with the host they were meant for.
        const bool otherHost = !SameName(hop.host, firstHost);
        for (const std::string& line : exchange.headers) {
            const std::string name = LineName(line);
            if (otherHost && (SameName(name, "Cookie") || SameName(name, "Authorization"))) continue;
            request.headers.push_back(line);
        }
        request.proxyHeaders = exchange.proxyHeaders;
        if (!HasHeader(exchange.proxyHeaders, "Proxy-Connection")) request.proxyHeaders.push_back("Proxy-Connection:");
        request.userAgent = exchange.userAgent;
        request.cookieJar = exchange.cookieJar;
        request.sessionCookies = exchange.sessionCookies;
        request.session = &session;
        request.what = exchange.verb + " " + hop.url;
        request.maxBodyBytes = exchange.maxBodyBytes;

        Net::Response response = Net::Perform(request);
        const long status = response.status;
        result.completed = response.code == CURLE_OK;
        result.error = response.code == CURLE_OK ? std::string() : response.reason;
        result.status = status;
        result.body = std::move(response.body);
        // Nothing of a body refused for its size is read as if it were the answer.
        if (response.outcome == Net::Outcome::Refused) result.body.clear();
        result.rawHeaders = std::move(response.rawHeaders);

        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                              status == 308;
        const std::string& next = response.redirectUrl;
        if (!result.completed || !exchange.followRedirects || !redirect || next.empty() ||
            hopCount + 1 >= kMaxHops) {
            return result;
        }
        Hop nextHop;
        if (!ParseHop(next, nextHop)) return result;
        // As browsers do: a 303 turns any request into GET, a 301 or 302 turns a POST into
        // GET, and a GET carries no body.
        if ((status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST")) {
            verb = "GET";
            hasBody = false;
        }
        hop = nextHop;
    }
}

}  // namespace Http::Detail
