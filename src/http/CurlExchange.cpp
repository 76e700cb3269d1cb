#include "http/CurlExchange.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <mutex>

#include "net/Callbacks.h"
#include "net/EasyHandle.h"
#include "net/HeaderList.h"
#include "net/Result.h"
#include "net/Settings.h"

namespace Http::Detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxHops = 10;

struct SharedCookies {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    SharedCookies() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCookies*>(self)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCookies*>(self)->locks[data].unlock();
    }
};

SharedCookies& Shared() {
    Net::InitialiseOnce();
    // Never destroyed: handles on other threads may still use it while the process ends.
    static SharedCookies* shared = new SharedCookies();
    return *shared;
}

struct HopState {
    CURL* easy = nullptr;
    const StallLimits* limits = nullptr;
    bool hasBody = false;
    curl_off_t bodySize = 0;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastUploaded = -1;
    Bytes body;
    std::string rawHeaders;
    std::string stalled;  // why the progress routine ended the transfer
};

// Ends a transfer that makes no progress for longer than the limit of its phase. The time
// spent connecting is governed by the connect time-out alone.
bool WithinLimits(HopState* hop, curl_off_t uploaded) {
    const Clock::time_point now = Clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
        hop->lastActivity = now;
        return true;
    }
    if (uploaded != hop->lastUploaded) {
        hop->lastUploaded = uploaded;
        hop->lastActivity = now;
    }
    const bool sending = hop->hasBody && uploaded < hop->bodySize;
    const long limit = sending ? hop->limits->sendMs : hop->limits->receiveMs;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - hop->lastActivity);
    if (idle.count() <= limit) return true;
    hop->stalled = std::string(sending ? "nothing sent" : "nothing received") + " for longer than " +
                   std::to_string(limit) + " ms";
    return false;
}

std::string LineName(const std::string& line) {
    const std::size_t end = line.find_first_of(":;");
    std::string name = line.substr(0, end == std::string::npos ? line.size() : end);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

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

CURL* NewEasyHandle() {
    Net::InitialiseOnce();
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    Net::Settings settings;
    // Certificate problems are ignored on purpose: the services this program talks to are
    // reached through links that users paste, with certificates of every quality.
    settings.verifyPeer = false;
    // Each hop chooses its proxy, and redirects are followed hop by hop in Perform.
    settings.direct = false;
    settings.followRedirects = false;
    Net::Apply(easy, settings);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    return easy;
}

void AttachSharedCookieStore(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, Shared().share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

void ClearSharedCookieStore() {
    CURL* easy = NewEasyHandle();
    if (!easy) return;
    AttachSharedCookieStore(easy);
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(easy);
}

ExchangeResult Perform(CURL* easy, const Exchange& exchange) {
    ExchangeResult result;
    if (!easy) return result;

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
        HopState state;
        state.easy = easy;
        state.limits = &exchange.limits;
        state.hasBody = hasBody && verb != "HEAD";
        state.bodySize = static_cast<curl_off_t>(exchange.body.size());

        const bool viaProxy = !exchange.proxy.empty() &&
                              (exchange.proxyUse == ProxyUse::Always ||
                               (exchange.proxyUse == ProxyUse::PlainHttpOnly && hop.scheme == "http"));
        // Through a proxy a plain request names the whole URL; https goes through a tunnel.
        const std::string target =
            viaProxy && hop.scheme == "http" ? Origin(hop.url) + hop.target : hop.target;

        curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, viaProxy ? exchange.proxy.c_str() : "");
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));

        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (verb == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (hasBody) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, state.bodySize);
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, exchange.body.data());
            if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else if (verb != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }

        // Credentials written into the header block stay with the host they were meant for.
        const bool otherHost = !SameName(hop.host, firstHost);
        Net::HeaderList headers;
        for (const std::string& line : exchange.headers) {
            const std::string name = LineName(line);
            if (otherHost && (SameName(name, "Cookie") || SameName(name, "Authorization"))) continue;
            headers.Add(line);
        }
        Net::HeaderList proxyHeaders;
        for (const std::string& line : exchange.proxyHeaders) proxyHeaders.Add(line);
        if (!HasHeader(exchange.proxyHeaders, "Proxy-Connection")) proxyHeaders.Add("Proxy-Connection:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.Get());
        curl_easy_setopt(easy, CURLOPT_USERAGENT,
                         exchange.userAgent.empty() ? nullptr : exchange.userAgent.c_str());

        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, exchange.limits.connectMs);
        Net::Callbacks callbacks;
        callbacks.body = [&state](std::string_view bytes) {
            state.lastActivity = Clock::now();
            state.body.append(bytes);
            return true;
        };
        callbacks.header = [&state](std::string_view line) {
            state.lastActivity = Clock::now();
            // An interim response (100 Continue) is followed by the real one: keep only the last.
            if (line.substr(0, 5) == "HTTP/") state.rawHeaders.clear();
            state.rawHeaders.append(line);
            return true;
        };
        callbacks.progress = [&state](const Net::TransferProgress& progress) {
            return WithinLimits(&state, progress.uploaded);
        };
        Net::Attach(easy, callbacks);

        CURLcode code;
        std::string errorText;
        {
            Net::ErrorBuffer errors(easy);
            code = curl_easy_perform(easy);
            errorText = errors.Text();
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && !state.stalled.empty()) errorText = state.stalled;
        const Net::Result outcome = Net::Conclude(easy, code, errorText, exchange.verb + " " + hop.url);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        const std::string next = location ? location : "";

        // The handle outlives this hop; leave it pointing at nothing of ours.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);
        Net::Detach(easy);

        result.completed = code == CURLE_OK;
        result.error = outcome.reason;
        result.status = state.rawHeaders.empty() ? 0 : status;
        result.body = std::move(state.body);
        result.rawHeaders = std::move(state.rawHeaders);

        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                              status == 308;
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
