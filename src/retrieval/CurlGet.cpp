#include "retrieval/CurlGet.h"

#include <curl/curl.h>

#include <string_view>

#include "net/Callbacks.h"
#include "net/EasyHandle.h"
#include "net/HeaderList.h"
#include "net/Result.h"
#include "net/Settings.h"

namespace Retrieval::Detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

struct State {
    CURL* easy = nullptr;
    const GetRequest* request = nullptr;
    Clock::time_point started = Clock::now();
    Clock::time_point lastByte = Clock::now();
    bool requestSent = false;
    bool interim = false;  // the header block being read belongs to a 1xx response
    std::string stalled;   // which phase ran out of time
    GetResult result;
};

bool OnHeader(State* state, std::string_view line) {
    state->lastByte = Clock::now();
    if (line.substr(0, 5) == "HTTP/") {
        // Each response of the exchange (an interim one, a redirect) starts a new block.
        state->result.rawHeaders.clear();
        state->result.headersComplete = false;
        const std::size_t space = line.find(' ');
        state->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    }
    state->result.rawHeaders.append(line);
    if (line == "\r\n" || line == "\n") {
        if (state->interim) return true;
        state->result.headersComplete = true;
        // The caller wants no body: end here rather than read what may be a large file.
        if (state->request->headersOnly && !state->request->followRedirects) return false;
    }
    return true;
}

bool OnBody(State* state, std::string_view bytes) {
    state->lastByte = Clock::now();
    if (state->request->headersOnly) return false;
    state->result.body.append(bytes);
    return true;
}

// Each phase has its own limit, measured from the end of the phase before. The phase times
// libcurl reports add up over redirects, so after a redirect only the native connect time-out
// and the low-speed limit watch the request.
bool WithinLimits(State* state) {
    const PhaseLimits& limits = state->request->limits;
    const Clock::time_point now = Clock::now();
    long redirects = 0;
    curl_easy_getinfo(state->easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects > 0) return true;
    curl_off_t resolved = 0, connected = 0, sent = 0;
    curl_easy_getinfo(state->easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
    curl_easy_getinfo(state->easy, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(state->easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
    const auto elapsed = duration_cast<microseconds>(now - state->started);
    const auto over = [state](const char* phase, milliseconds limit) {
        state->stalled = std::string(phase) + " took longer than " + std::to_string(limit.count()) + " ms";
        return false;
    };
    if (resolved == 0) return elapsed > limits.resolve ? over("name resolution", limits.resolve) : true;
    if (connected == 0) {
        return elapsed - microseconds(resolved) > limits.connect ? over("connecting", limits.connect) : true;
    }
    if (sent == 0) return elapsed - microseconds(connected) > limits.send ? over("sending", limits.send) : true;
    if (!state->requestSent) {
        state->requestSent = true;
        state->lastByte = state->started + microseconds(sent);
    }
    return now - state->lastByte > limits.receive ? over("waiting for the answer", limits.receive) : true;
}

}  // namespace

GetResult PerformGet(const GetRequest& request) {
    State state;
    state.request = &request;
    if (request.url.empty()) return state.result;
    Net::EasyHandle handle;
    if (!handle) return state.result;
    CURL* easy = handle.Get();
    state.easy = easy;

    Net::HeaderList headers(request.headers);
    Net::Settings settings;
    settings.httpVersion = request.httpVersion;
    settings.verifyPeer = request.verifyPeer;
    // A direct connection: neither request goes through a proxy named in the environment.
    settings.direct = true;
    settings.followRedirects = request.followRedirects;
    settings.maxRedirects = 20;
    // Native backstops, per connection: every phase up to the request going out, and a
    // response that stops arriving.
    const PhaseLimits& limits = request.limits;
    settings.connectTimeout = limits.resolve + limits.connect + limits.send;
    settings.lowSpeed = Net::Settings::LowSpeed{1, std::chrono::seconds((limits.receive.count() + 999) / 1000)};
    Net::Apply(easy, settings);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
    if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    Net::Callbacks callbacks;
    callbacks.header = [&state](std::string_view line) { return OnHeader(&state, line); };
    callbacks.body = [&state](std::string_view bytes) { return OnBody(&state, bytes); };
    callbacks.progress = [&state](const Net::TransferProgress&) { return WithinLimits(&state); };
    Net::Attach(easy, callbacks);
    if (getenv("TAVRIN_CURL_VERBOSE")) curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    state.started = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    state.result.completed = code == CURLE_OK;
    // Stopping after the header block on purpose is no failure worth a reason.
    const bool stoppedOnPurpose = code == CURLE_WRITE_ERROR && request.headersOnly && state.result.headersComplete;
    if (!stoppedOnPurpose) {
        const std::string errorText = code == CURLE_ABORTED_BY_CALLBACK && !state.stalled.empty() ? state.stalled
                                                                                                    : handle.ErrorText();
        state.result.error = Net::Conclude(easy, code, errorText, "GET " + request.url).reason;
    }
    return std::move(state.result);
}

std::string HeaderField(const std::string& rawHeaders, const std::string& name, bool& found) {
    found = false;
    std::size_t start = 0;
    while (start < rawHeaders.size()) {
        std::size_t end = rawHeaders.find('\n', start);
        if (end == std::string::npos) end = rawHeaders.size();
        std::string_view line(rawHeaders.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        found = true;
        return std::string(value);
    }
    return {};
}

}  // namespace Retrieval::Detail
