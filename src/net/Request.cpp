/*
 * Runs one HTTP request through libcurl and turns what happens into a Response. PerformOn picks
 * the session's handle (reset, keeping its connections and cookies) or a fresh one. Engine::Run
 * sets the options, hooks OnHeader, OnBody and WithinLimits in through Attach, and lets the Runner
 * perform the transfer. Those routines enforce headersOnly, maxBodyBytes and the phase limits by
 * returning false, and each leaves a note that Conclude reads to pick one Outcome and log it.
 */
#include "net/Request.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "net/Callbacks.h"
#include "net/CookieJar.h"
#include "net/HeaderList.h"
#include "net/Log.h"
#include "net/Result.h"
#include "net/Stop.h"

namespace Net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Statuses from here upward count as HTTP errors in Conclude.
constexpr long kFirstErrorStatus = 400;

}  // namespace

// Letters are compared case-blind: adding 32 turns 'A'..'Z' into 'a'..'z', so "Content-Type"
// matches "content-type". Every other byte must be equal.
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

// For Method::Other, the caller's verb is sent as given.
std::string VerbOf(Method method, const std::string& otherVerb) {
    switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Head: return "HEAD";
    case Method::Put: return "PUT";
    case Method::Options: return "OPTIONS";
    case Method::Delete: return "DELETE";
    case Method::Trace: return "TRACE";
    case Method::Connect: return "CONNECT";
    case Method::Other: break;
    }
    return otherVerb;
}

long Answer::Status() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string Answer::Header(const char* name) const {
    curl_header* header = nullptr;
    // Index 0 with request -1 asks for the first field of that name in the last response of the
    // exchange, redirects included. The result is empty when there is no such field.
    if (curl_easy_header(easy_, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value) return {};
    return header->value;
}

std::int64_t Answer::ContentLength() const {
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

void Answer::Refuse(std::string reason, int systemError) {
    refusal_ = std::move(reason);
    systemError_ = systemError;
}

namespace {

// This is the answer when no easy handle could be had: it carries libcurl's out-of-memory code and
// is logged like a failed transfer.
Response NoHandle(const Request& request) {
    Response response;
    response.code = CURLE_OUT_OF_MEMORY;
    response.reason = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    const std::string what =
        request.what.empty() ? VerbOf(request.method, request.verb) + " " + request.url : request.what;
    qCWarning(lcNet, "%s: %s", what.c_str(), response.reason.c_str());
    return response;
}

}  // namespace

// One request on one handle: its callbacks, its watch over the phase limits, and what
// becomes of it.
struct Engine {
    const Request& request;
    CURL* easy;
    // The jar the request reads and writes: its own, or its session's.
    const CookieJar* jar = nullptr;
    Answer answer;
    Response response;
    Clock::time_point started = Clock::now();
    Clock::time_point lastActivity = Clock::now();
    bool requestSent = false;
    bool interim = false;  // the header block being read belongs to a 1xx response
    bool stoppedAtHeaders = false;
    curl_off_t lastUploaded = -1;
    curl_off_t bodySize = 0;
    std::string stalled;  // which limit ended the transfer
    std::uint64_t bodyReceived = 0;  // of the response being read
    std::string overLimit;           // why the body was refused for its size

    // The body's size is read once here; SetMethod and WithinLimits both use it.
    Engine(const Request& r, CURL* e) : request(r), easy(e), jar(r.cookieJar), answer(e) {
        bodySize = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
    }

    bool OnHeader(std::string_view line) {
        lastActivity = Clock::now();
        if (line.substr(0, 5) == "HTTP/") {
            // Each response of the exchange (an interim one, a redirect) starts a new block.
            response.rawHeaders.clear();
            response.headersComplete = false;
            const std::size_t space = line.find(' ');
            // The first digit of the status code decides. In "HTTP/1.1 100 Continue" the space is
            // at 8 and '1' at 9, so the block is interim and its blank line does not complete the
            // headers.
            interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
            // The body count restarts with each response, so one response's bytes never count
            // against the next.
            bodyReceived = 0;
        }
        response.rawHeaders.append(line);
        // A blank line ends a block. Returning false from here makes libcurl fail with
        // CURLE_WRITE_ERROR.
        if ((line == "\r\n" || line == "\n") && !interim) {
            response.headersComplete = true;
            if (!AnnouncedLengthFits()) return false;
            // Nothing of the body is wanted: end here rather than read what may be a large file.
            if (request.headersOnly && !request.settings.followRedirects) {
                // Conclude counts a transfer that ends here, after complete headers, as whole.
                stoppedAtHeaders = true;
                return false;
            }
        }
        return true;
    }

    // A body announced beyond the limit is refused before any of it is read. Only a body
    // that will be read counts: not a HEAD's, and not a redirect's that libcurl follows.
    bool AnnouncedLengthFits() {
        if (!request.maxBodyBytes || request.headersOnly || request.method == Method::Head) return true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (request.settings.followRedirects && status >= 300 && status < 400) return true;
        // libcurl has read the header block's Content-Length by now; -1: none, or not a length.
        const std::int64_t announced = answer.ContentLength();
        if (announced < 0) return true;
        const auto length = static_cast<std::uint64_t>(announced);
        // Example: with a limit of 1,000,000 and an announced length of 2,000,000, the body is
        // refused and Conclude reports overLimit as Refused.
        if (length <= *request.maxBodyBytes) return true;
        overLimit = "the body's announced length of " + std::to_string(length) + " bytes passes the limit of " +
                    std::to_string(*request.maxBodyBytes) + " bytes";
        return false;
    }

    bool OnBody(std::string_view bytes) {
        lastActivity = Clock::now();
        // A headers-only request that OnHeader let run on, because it follows redirects, ends at
        // its first body byte.
        if (request.headersOnly) {
            stoppedAtHeaders = true;
            return false;
        }
        // Counted before the bytes are kept anywhere: a body that never ends grows nothing.
        bodyReceived += bytes.size();
        // Example: with a limit of 10 and chunks of 6 and 6, the second chunk brings the count to
        // 12 and ends the transfer, though the first 6 bytes are already kept.
        if (request.maxBodyBytes && bodyReceived > *request.maxBodyBytes) {
            overLimit = "the body passed the limit of " + std::to_string(*request.maxBodyBytes) + " bytes";
            return false;
        }
        if (!request.sink) {
            response.body.append(bytes);
            return true;
        }
        // The sink may refuse by returning false or by calling Refuse on the Answer; either ends
        // the transfer.
        return request.sink(answer, bytes) && answer.refusal_.empty();
    }

    bool Over(const char* phase, milliseconds limit) {
        // Returning false aborts the transfer through the progress routine, and the note tells
        // Conclude that a limit ended it, not a stop.
        stalled = std::string(phase) + " took longer than " + std::to_string(limit.count()) + " ms";
        return false;
    }

    // Each phase has its own limit, measured from the end of the phase before. The phase
    // times libcurl reports add up over redirects, so after one only its own limits watch.
    bool WithinLimits(const TransferProgress& progress) {
        if (!request.settings.phases) return true;
        const PhaseLimits& limits = *request.settings.phases;
        long redirects = 0;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        if (redirects > 0) return true;
        const Clock::time_point now = Clock::now();
        curl_off_t resolved = 0, connected = 0, sent = 0;
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
        const auto elapsed = duration_cast<microseconds>(now - started);
        const auto exceeded = [](const std::optional<milliseconds>& limit, microseconds spent) {
            return limit && spent > *limit;
        };
        // libcurl reports a phase time of 0 until that phase ends, so the first zero names the
        // phase under way. Example: names resolved at 20 ms and 520 ms elapsed means 500 ms spent
        // connecting, which passes a connect limit of 400 ms.
        if (resolved == 0) return exceeded(limits.resolve, elapsed) ? Over("name resolution", *limits.resolve) : true;
        if (connected == 0) {
            return exceeded(limits.connect, elapsed - microseconds(resolved)) ? Over("connecting", *limits.connect)
                                                                              : true;
        }
        if (sent == 0) {
            return exceeded(limits.send, elapsed - microseconds(connected)) ? Over("sending", *limits.send) : true;
        }
        // This runs once: the receive limit then counts from the moment the request went out,
        // unless later activity was already seen.
        if (!requestSent) {
            requestSent = true;
            lastActivity = std::max(lastActivity, started + microseconds(sent));
        }
        if (progress.uploaded != lastUploaded) {
            lastUploaded = progress.uploaded;
            lastActivity = now;
        }
        // A body going out is watched by the send limit, the answer by the receive limit.
        const bool sending = request.body && request.method != Method::Head && progress.uploaded < bodySize;
        const std::optional<milliseconds>& limit = sending ? limits.send : limits.receive;
        if (!exceeded(limit, duration_cast<microseconds>(now - lastActivity))) return true;
        return Over(sending ? "sending the body" : "waiting for the answer", *limit);
    }

    void SetMethod() {
        const std::string verb = VerbOf(request.method, request.verb);
        if (request.method == Method::Head) {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.body) {
            // The size is set first so that COPYPOSTFIELDS copies that many bytes, zero bytes
            // included; libcurl keeps its own copy.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
            // A body sent with another verb, such as PUT, keeps libcurl's POST body handling but
            // goes out under the verb given.
            if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else if (verb != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
    }

    void Conclude(CURLcode code, const std::string& errorText, bool interrupted) {
        // The limit's note replaces libcurl's error text only when a limit aborted the transfer.
        const Result result =
            Describe(easy, code, code == CURLE_ABORTED_BY_CALLBACK && !stalled.empty() ? stalled : errorText);
        response.code = code;
        response.systemError = result.systemError;
        response.reason = result.reason;
        // When no header block was read, the status is 0 whatever libcurl reports.
        response.status = response.rawHeaders.empty() ? 0 : result.status;
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        // This is libcurl's URL for a redirect in the last response, if that response has one.
        if (location) response.redirectUrl = location;

        const bool whole = code == CURLE_OK || (stoppedAtHeaders && response.headersComplete);
        // The first matching case wins. An abort with no limit note came from the stop check in
        // the progress routine.
        if (interrupted || (code == CURLE_ABORTED_BY_CALLBACK && stalled.empty())) {
            response.outcome = Outcome::Stopped;
        } else if (!answer.refusal_.empty()) {
            response.outcome = Outcome::Refused;
            response.reason = answer.refusal_;
            response.systemError = answer.systemError_;
        } else if (!overLimit.empty()) {
            response.outcome = Outcome::Refused;
            response.reason = overLimit;
            response.systemError = 0;
        } else if (response.headersComplete && response.status >= kFirstErrorStatus &&
                   (whole || code == CURLE_WRITE_ERROR)) {
            // A write error counts here too, so a sink that returns false on an error page still
            // yields HttpError.
            response.outcome = Outcome::HttpError;
            response.reason = "HTTP status " + std::to_string(response.status);
            const std::size_t lineEnd = response.rawHeaders.find_first_of("\r\n");
            const std::string statusLine = response.rawHeaders.substr(0, lineEnd);
            // The reason phrase starts after the second space: "HTTP/1.1 404 Not Found" gives
            // "HTTP status 404 Not Found", and a line with no phrase adds nothing.
            const std::size_t phrase = statusLine.find(' ', statusLine.find(' ') + 1);
            if (phrase != std::string::npos && phrase + 1 < statusLine.size())
                response.reason += " " + statusLine.substr(phrase + 1);
        } else if (whole) {
            response.outcome = Outcome::Completed;
            response.reason.clear();
        } else if (code == CURLE_WRITE_ERROR && request.sink) {
            response.outcome = Outcome::Refused;
        } else if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_ABORTED_BY_CALLBACK) {
            response.outcome = Outcome::TimedOut;
        } else {
            response.outcome = Outcome::Failed;
        }

        const std::string what =
            request.what.empty() ? VerbOf(request.method, request.verb) + " " + request.url : request.what;
        if (response.outcome == Outcome::Completed) {
            qCDebug(lcNet, "%s: done, status %ld", what.c_str(), response.status);
        } else {
            qCWarning(lcNet, "%s: %s", what.c_str(), response.reason.c_str());
        }
    }

    Response Run(Runner& runner) {
        // The settings go first; any option set below overrides the same option if Apply set it.
        Apply(easy, request.settings);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        if (!request.target.empty()) curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.target.c_str());
        SetMethod();
        // Both lists live on this frame until the handle's pointers to them are cleared after the
        // transfer.
        HeaderList headers(request.headers);
        HeaderList proxyHeaders(request.proxyHeaders);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
        if (!request.proxyHeaders.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.Get());
            // SEPARATE keeps server headers out of the proxy's CONNECT and proxy headers out of
            // the server's request.
            curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
        }
        // Suppressing them means a proxy's answer to CONNECT never reaches OnHeader, so rawHeaders
        // holds server responses only.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
        if (request.receiveBufferBytes > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, request.receiveBufferBytes);
        // Without a jar, sessionCookies turns on cookies kept in this handle alone, for this
        // transfer and its redirects.
        if (jar) jar->AttachTo(easy);
        else if (request.sessionCookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        if (std::getenv("TAVRIN_CURL_VERBOSE")) curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

        // The record lives until Detach below, and its lambdas call back into this Engine.
        Callbacks callbacks;
        callbacks.header = [this](std::string_view line) { return OnHeader(line); };
        callbacks.body = [this](std::string_view bytes) { return OnBody(bytes); };
        callbacks.progress = [this](const TransferProgress& progress) { return WithinLimits(progress); };
        Attach(easy, callbacks);

        std::int64_t appliedLimit = -1;
        // The runner calls this between steps. It reads the speed limit again and sets it only
        // when it has changed, turning a negative value into 0, libcurl's value for no limit.
        // appliedLimit starts at -1, so the first call always sets the option.
        const auto betweenSteps = [&] {
            const std::int64_t limit = std::max<std::int64_t>(request.receiveLimit(), 0);
            if (limit == appliedLimit) return;
            appliedLimit = limit;
            curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limit));
        };

        CURLcode code;
        std::string errorText;
        {
            // The buffer lives only in this block, and its text is copied out before the
            // destructor unhooks it.
            ErrorBuffer errors(easy);
            // Timing restarts here, after the set-up, so the phase limits count transfer time
            // only.
            started = lastActivity = Clock::now();
            if (request.receiveLimit) {
                betweenSteps();
                code = runner.Perform(easy, betweenSteps);
            } else {
                code = runner.Perform(easy);
            }
            errorText = errors.Text();
        }
        // A failure during an interruption or a raised stop counts as stopped, whatever code
        // libcurl gave.
        const bool interrupted = code != CURLE_OK && (runner.Interrupted() || StopRaised());
        Conclude(code, errorText, interrupted);

        // A handle that lives on points at nothing of this request's.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);
        if (jar) {
            curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
            // Frees the handle's list of cookie files; the cookies stay in the jar.
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
        }
        Detach(easy);
        // response is a member, so it has to be moved out explicitly.
        return std::move(response);
    }

    static Response PerformOn(const Request& request, Runner& runner) {
        // The request's own stop counts while it runs; without one the thread's scope does.
        std::optional<StopScope> scope;
        if (request.stop) scope.emplace(*request.stop);
        if (request.session) {
            Session& session = *request.session;
            if (!session.easy_) return NoHandle(request);
            // Options go, connections and the session's cookies stay.
            curl_easy_reset(session.easy_.Get());
            Engine engine(request, session.easy_.Get());
            // The session's jar serves a request that brings none of its own and asks for session
            // cookies.
            if (!engine.jar && request.sessionCookies) engine.jar = &session.cookies_;
            return engine.Run(session.runner_);
        }
        // A fresh handle for this request alone, cleaned up on return.
        EasyHandle easy;
        if (!easy) return NoHandle(request);
        return Engine(request, easy.Get()).Run(runner);
    }
};


Response Perform(const Request& request) {
    // Each call gets a Runner of its own.
    Runner runner;
    return Engine::PerformOn(request, runner);
}

Response Perform(const Request& request, Runner& runner) { return Engine::PerformOn(request, runner); }

// Returns the value of the first line whose name matches case-blind and is followed directly by
// ':', trimmed of spaces and tabs. Example: "Content-Length:  42 \r\n" with the name
// "content-length" gives "42".
std::optional<std::string> HeaderField(const std::string& rawHeaders, std::string_view name) {
    std::size_t start = 0;
    while (start < rawHeaders.size()) {
        std::size_t end = rawHeaders.find('\n', start);
        if (end == std::string::npos) end = rawHeaders.size();
        std::string_view line(rawHeaders.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // line.size() must exceed name.size() so the ':' check stays in range. An empty value
        // returns an empty string, not nullopt.
        if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace Net
