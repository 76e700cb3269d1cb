#include "retrieval/CurlGet.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace Retrieval::Detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    GetResult result;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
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
        if (state->interim) return length;
        state->result.headersComplete = true;
        // The caller wants no body: end here rather than read what may be a large file.
        if (state->request->headersOnly && !state->request->followRedirects) return 0;
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    state->lastByte = Clock::now();
    if (state->request->headersOnly) return 0;
    state->result.body.append(data, size * count);
    return size * count;
}

// Each phase has its own limit, measured from the end of the phase before. The phase times
// libcurl reports add up over redirects, so after a redirect only the native connect time-out
// and the low-speed limit watch the request.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<State*>(user);
    const PhaseLimits& limits = state->request->limits;
    const Clock::time_point now = Clock::now();
    long redirects = 0;
    curl_easy_getinfo(state->easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects > 0) return 0;
    curl_off_t resolved = 0, connected = 0, sent = 0;
    curl_easy_getinfo(state->easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
    curl_easy_getinfo(state->easy, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(state->easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
    const auto elapsed = duration_cast<microseconds>(now - state->started);
    if (resolved == 0) return elapsed > limits.resolve ? 1 : 0;
    if (connected == 0) return elapsed - microseconds(resolved) > limits.connect ? 1 : 0;
    if (sent == 0) return elapsed - microseconds(connected) > limits.send ? 1 : 0;
    if (!state->requestSent) {
        state->requestSent = true;
        state->lastByte = state->started + microseconds(sent);
    }
    return now - state->lastByte > limits.receive ? 1 : 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

GetResult PerformGet(const GetRequest& request) {
    GlobalInit();
    State state;
    state.request = &request;
    if (request.url.empty()) return state.result;
    CURL* easy = curl_easy_init();
    if (!easy) return state.result;
    state.easy = easy;

    HeaderList headers;
    for (const std::string& line : request.headers) {
        if (curl_slist* grown = curl_slist_append(headers.list, line.c_str())) headers.list = grown;
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request.httpVersion);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // A direct connection: neither request goes through a proxy named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, request.verifyPeer ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, request.verifyPeer ? 2L : 0L);
    // Native backstops, per connection: every phase up to the request going out, and a
    // response that stops arriving.
    const PhaseLimits& limits = request.limits;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((limits.resolve + limits.connect + limits.send).count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((limits.receive.count() + 999) / 1000));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    if (getenv("TAVRIN_CURL_VERBOSE")) curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    state.started = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    state.result.completed = code == CURLE_OK;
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
