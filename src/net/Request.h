#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Curl.h"
#include "net/CookieJar.h"
#include "net/EasyHandle.h"
#include "net/Runner.h"
#include "net/Settings.h"

// The program's one way to make an HTTP request: a Request record goes in, Perform runs it
// on the calling thread through a Runner (under the request's stop, if it names one, else
// under the thread's Net::StopScope) and a Response record comes out. Every failed request
// is logged here, once, with its reason; callers log none of them again.
//     Net::Request request;
//     request.url = "http://host/a";
//     request.headers = {"Accept: */*"};
//     const Net::Response response = Net::Perform(request);
//     if (response.outcome == Net::Outcome::Completed) Use(response.body);
namespace Net {

class CookieJar;

enum class Method { Get, Post, Head, Put, Options, Delete, Trace, Connect, Other };

// The verb of a method; for Method::Other the request's own verb.
std::string VerbOf(Method method, const std::string& otherVerb);

// A handle that lives across requests, as one browser tab does: its connections stay open
// for the next request and, when a request asks for session cookies, its cookies are kept.
// One request at a time.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool Valid() const { return static_cast<bool>(easy_); }

private:
    friend struct Engine;
    EasyHandle easy_;
    Runner runner_;  // its connection cache is what keeps the connections
    // The session's own cookies live in a jar rather than in the handle, so the handle can
    // be let go of them before each reset (libcurl loses the handle's list of cookie files
    // on a reset without freeing it).
    CookieJar cookies_;
};

// The response while it arrives, for a request's sink.
class Answer {
public:
    explicit Answer(CURL* easy) : easy_(easy) {}
    long Status() const;
    // The value of the last response's header `name`; empty when it has none.
    std::string Header(const char* name) const;
    // The announced length of the body; -1 when none was announced.
    std::int64_t ContentLength() const;
    // Ends the transfer (the sink then returns false) and makes `reason` the request's
    // failure; `systemError` is the errno behind it, 0 when none.
    void Refuse(std::string reason, int systemError = 0);

private:
    friend struct Engine;
    CURL* easy_;
    std::string refusal_;
    int systemError_ = 0;
};

struct Request {
    Method method = Method::Get;
    std::string verb;  // Method::Other only
    std::string url;   // absolute URL that libcurl parses
    // The request target sent as it stands (origin or absolute form); empty: the URL's.
    std::string target;
    // The exact header block, in wire order and libcurl's list form ("Name: value",
    // "Name;" for an empty value, "Name:" to keep libcurl from adding a line of its own).
    std::vector<std::string> headers;
    std::vector<std::string> proxyHeaders;  // to the proxy only (CONNECT, plain requests)
    std::string userAgent;                  // sent when no header line names one; empty: none
    std::optional<std::string> body;        // present: sent, even when empty (not with HEAD)
    Settings settings;
    // Cookies: a jar shared with other requests, or (with a session) the session's own;
    // neither: no cookie is kept or sent but those in the header block.
    const CookieJar* cookieJar = nullptr;
    bool sessionCookies = false;
    Session* session = nullptr;  // none: a handle of its own for this request
    // Ends the transfer once the final response's header block is complete; the body is
    // never read.
    bool headersOnly = false;
    // Takes the body of the final response as it arrives; false ends the transfer. Empty:
    // the body is collected in the response.
    std::function<bool(Answer& answer, std::string_view bytes)> sink;
    // The most bytes the final response's body may hold (after any content coding is undone).
    // The body is refused (Outcome::Refused, with the reason) as soon as its announced
    // length or the bytes received pass it, before they reach the sink or the response.
    // None: no limit.
    std::optional<std::uint64_t> maxBodyBytes;
    // Bytes per second the transfer may receive (0: no limit), asked before every step.
    std::function<std::int64_t()> receiveLimit;
    long receiveBufferBytes = 0;  // 0: libcurl's own
    // Another thread raises it to end the transfer at once. None: the thread's StopScope.
    const std::atomic<bool>* stop = nullptr;
    std::string what;  // how the log names the request; empty: the verb and the URL
};

enum class Outcome {
    Completed,  // a response arrived whole (or its header block, when that was all asked for)
    HttpError,  // the final response has an error status (400 and above)
    Refused,    // the sink refused the body (Answer::Refuse, or it returned false), or the
                // body passed the request's maxBodyBytes
    TimedOut,   // a phase limit, libcurl's connect time-out or its low-speed limit
    Stopped,    // the stop, the thread's StopScope or the runner's Interrupt ended it
    Failed,     // any other failure: no connection, a broken one, a malformed URL
};

struct Response {
    Outcome outcome = Outcome::Failed;
    long status = 0;                // of the final response; 0 when none arrived
    std::string rawHeaders;         // its status line and header lines, CR LF kept
    bool headersComplete = false;   // a whole header block of the final response arrived
    std::string body;               // without a sink: the body as far as it arrived
    std::string redirectUrl;        // the Location of a redirect that was not followed
    std::string reason;             // why it failed, in libcurl's or the system's words
    CURLcode code = CURLE_OK;       // libcurl's code
    int systemError = 0;            // errno behind the failure; 0: none

    bool Ok() const { return outcome == Outcome::Completed; }
};

Response Perform(const Request& request);
// The same on the caller's runner, which another thread may Interrupt. A request with a
// session runs on the session's runner instead.
Response Perform(const Request& request, Runner& runner);

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The value of the first line named `name` (ASCII case ignored) in a raw header block,
// without surrounding blanks and tabs; absent when there is none.
std::optional<std::string> HeaderField(const std::string& rawHeaders, std::string_view name);

}  // namespace Net
