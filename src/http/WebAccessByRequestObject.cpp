/*
 * Sends one HTTP or HTTPS request through a RequestObject, either the caller's or one made for
 * this call, and returns the response body. The object is locked for the whole call. Time-outs,
 * the proxy and the redirect switch are stored on the object first, and later steps read them back
 * from it. The caller's headers are completed, split and filtered, and proxy or server credentials
 * are attached. One Detail::Exchange then runs on the object's session, and headers, status and
 * cookies go back through the optional out-pointers in args.
 */
#include "http/WebAccessByRequestObject.h"

#include <climits>
#include <utility>
#include <vector>

#include "http/CurlExchange.h"
#include "http/HeaderHelpers.h"
#include "http/TextHelpers.h"
#include "http/UrlParts.h"
#include "net/Request.h"
#include "platform/CodePage.h"

namespace Http {

// Holds the session that carries the object's connection and cookies from one call to the next.
struct RequestObject::Handle {
    Net::Session session;
};

RequestObject::RequestObject() : handle_(std::make_unique<Handle>()) {}
RequestObject::~RequestObject() = default;
bool RequestObject::IsValid() const { return handle_ && handle_->session.Valid(); }

// Friend of RequestObject: it gives this file the private session, lock, proxy and redirect switch
// that the public interface does not expose.
struct RequestObjectAccess {
    static Net::Session& Session(RequestObject& object) { return object.handle_->session; }
    static std::mutex& Lock(RequestObject& object) { return object.lock_; }
    static void SetProxy(RequestObject& object, const Text& proxy) { object.proxy_ = proxy; }
    static void DisableRedirects(RequestObject& object) { object.followRedirects_ = false; }
};

namespace {

// Indexed by the clamped method number, so 0 is GET, 1 POST and 7 CONNECT.
constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

// What the object accepts as a request header: a token for a name, no line break anywhere.
bool AcceptableHeader(const Text& name, const Text& value) {
    if (name.empty()) return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == 0x7F) return false;
    }
    return value.find_first_of("\r\n") == Text::npos;
}

// An empty value goes out as "Name;", libcurl's form for sending a header with no value; a bare
// "Name:" would drop the header instead.
std::string WireLine(const Text& name, const Text& value) {
    if (value.empty()) return Platform::TextToUtf8(name) + ";";
    return Detail::ListForm(Platform::TextToUtf8(name + ": " + value));
}

}  // namespace

Bytes WebAccessByRequestObject(const Text& urlArgument, const RequestObjectArgs& args) {
    const Text url(TextView(urlArgument));
    // Out-of-range methods fall back to GET; for example, 9 and -2 both send GET.
    const int method = (args.method < 0 || args.method > 7) ? 0 : args.method;
    const std::string verb = kVerbs[method];

    std::unique_ptr<RequestObject> ownObject;
    RequestObject* object = args.requestObject;
    if (!object) {
        ownObject = std::make_unique<RequestObject>();
        object = ownObject.get();
    }
    // An object whose session could not be made yields empty bytes before anything is locked or
    // changed, and the out-pointers are left untouched.
    if (!object->IsValid()) return {};
    // Held to the end, so two calls on one shared object run one after the other.
    std::lock_guard<std::mutex> objectLock(RequestObjectAccess::Lock(*object));

    if (args.timeout != -1) {
        // A timeout of 0 gives 15 s, so all four limits become 15000 ms. The cap at INT_MAX / 1000
        // keeps the multiplication by 1000 from overflowing.
        const int seconds = args.timeout < 1 ? 15 : std::min(args.timeout, INT_MAX / 1000);
        const int ms = seconds * 1000;
        object->SetTimeouts({ms, ms, ms, ms});
    }
    const Text proxy(TextView(args.proxy));
    // Stored on the object: an empty proxy keeps whatever an earlier call set.
    if (!proxy.empty()) RequestObjectAccess::SetProxy(*object, proxy);

    // Open: a URL the object cannot split makes the later Send fail; the rest carries on.
    UrlScheme scheme;
    Text host, path, extra;
    std::uint16_t port = 0;
    const bool opened = CrackUrl(url, scheme, host, port, path, extra);
    // Turns redirects off on the object itself, so a shared object keeps them off in its later
    // calls too.
    if (args.noRedirect) RequestObjectAccess::DisableRedirects(*object);

    Text ownHeaders;
    // Completion and normalisation write into the caller's text when one is supplied.
    Text& headers = args.extraHeaders ? *args.extraHeaders : ownHeaders;
    if (args.completeHeaders) {
        if (!ContainsText(headers, "Accept:", true)) headers += "\r\nAccept: */*";
        if (!ContainsText(headers, "Referer:", true)) headers += "\r\nReferer: " + url;
        if (!ContainsText(headers, "Accept-Language:", true)) headers += "\r\nAccept-Language: zh-cn";
        if (!ContainsText(headers, "User-Agent:", true)) headers += std::string("\r\n") + kRequestObjectAgentLine;
        if (method == 1 && !ContainsText(headers, "Content-Type:", true))
            headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (args.normaliseHeaderNames) headers = NormaliseHeaderNames(headers);

    // Credentials belong to this request only; nothing of an earlier call's stays.
    Detail::Exchange exchange;
    const Text proxyUser(TextView(args.proxyUser));
    const Text proxyPassword(TextView(args.proxyPassword));
    // Credentials need a proxy given in this very call, even when the object still holds one from
    // before. A credentialTarget other than 0 or 1 sends none.
    if (!proxy.empty() && !proxyUser.empty()) {
        const std::string user = Platform::TextToUtf8(proxyUser);
        const std::string password = Platform::TextToUtf8(proxyPassword);
        if (args.credentialTarget == 1) {
            exchange.proxyCredentials = Net::Settings::Credentials{user, password};
            // Sent to the proxy only (the CONNECT of a tunnel, or a plain request it
            // forwards), never into the tunnel where the server would read it.
            exchange.proxyHeaders.push_back(
                "Proxy-Authorization: Basic " + Base64Encode(proxyUser + ":" + proxyPassword));
        } else if (args.credentialTarget == 0) {
            exchange.serverCredentials = Net::Settings::Credentials{user, password};
        }
    }

    std::vector<std::pair<Text, Text>> objectHeaders;
    // Supplied cookies always give a Cookie header, even when they are empty. A leading "Cookie:"
    // is stripped and the stripped text is written back to the caller.
    if (args.cookies) {
        if (!TextView(*args.cookies).empty() && ContainsText(*args.cookies, "Cookie:", true))
            *args.cookies = ReplaceText(*args.cookies, "Cookie:", "", true);
        objectHeaders.emplace_back("Cookie", Text(TextView(*args.cookies)));
    }
    // Text without CR LF is taken as a single header line. An empty name is dropped later by
    // AcceptableHeader.
    if (headers.find("\r\n") == Text::npos) {
        objectHeaders.emplace_back(HeaderName(headers), HeaderValue(headers));
    } else {
        // Runs to size() inclusive so that a last line without CR LF is read. For "A: 1\r\nB: 2"
        // (11 chars), the line "A: 1" leaves from at 6, then "B: 2" leaves from at 13 and the loop
        // ends. The leading CR LF added by completion gives an empty first line, which is skipped.
        for (std::size_t from = 0; from <= headers.size();) {
            std::size_t at = headers.find("\r\n", from);
            if (at == Text::npos) at = headers.size();
            const Text line = headers.substr(from, at - from);
            from = at + 2;
            if (line.empty()) continue;
            const Text name = HeaderName(line);
            const Text value = HeaderValue(line);
            if (name == "Connection" && value == "keep-alive") continue;
            objectHeaders.emplace_back(name, value);
        }
    }
    for (const auto& [name, value] : objectHeaders) {
        // Headers with a bad name or a line break in the value are dropped silently.
        if (AcceptableHeader(name, value)) exchange.headers.push_back(WireLine(name, value));
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!Detail::HasHeader(exchange.headers, name)) exchange.headers.push_back(std::string(name) + ":");
    }

    // postBytes wins when it is not empty; otherwise postText is sent as UTF-8.
    const Bytes body = !args.postBytes.empty() ? args.postBytes : Platform::TextToUtf8(Text(TextView(args.postText)));

    Detail::ExchangeResult result;
    // When the URL could not be split, nothing is sent and result stays default-constructed, so
    // the outputs below come out empty.
    if (opened) {
        // The object hands texts on as UTF-16; the URL leaves in UTF-8.
        const std::string target = Platform::TextToUtf8(path + extra);
        exchange.verb = verb;
        exchange.target = Detail::PercentEncodeUnsafe(target);
        exchange.url = Detail::PercentEncodeUnsafe(
            std::string(scheme == UrlScheme::Https ? "https://" : "http://") + Platform::TextToUtf8(host) +
            ":" + std::to_string(port) + target.substr(0, target.find('#')));
        // Every verb other than GET and HEAD carries a body, even an empty one.
        exchange.hasBody = !body.empty() || (verb != "GET" && verb != "HEAD");
        exchange.body = body;
        exchange.followRedirects = object->FollowsRedirects();
        exchange.proxy = object->Proxy();
        exchange.proxyUse = exchange.proxy.empty() ? Detail::ProxyUse::Never : Detail::ProxyUse::Always;
        const RequestObject::Timeouts t = object->GetTimeouts();
        // Resolve and connect limits are summed in long, so the defaults 0 + 60000 give 60000 ms.
        exchange.limits = {static_cast<long>(t.resolveMs) + t.connectMs, t.sendMs, t.receiveMs};
        // The object keeps the cookies that responses set, as a browser session does.
        exchange.sessionCookies = true;
        result = Detail::Perform(RequestObjectAccess::Session(*object), exchange);
    }

    Bytes responseBody;
    Text allHeaders;
    int status = 0;
    if (result.completed) {
        responseBody = std::move(result.body);
        // The header lines without the status line, as the object lists them.
        const std::size_t firstLineEnd = result.rawHeaders.find('\n');
        // "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" gives "A: b\r\n\r\n".
        allHeaders = firstLineEnd == std::string::npos ? Text() : result.rawHeaders.substr(firstLineEnd + 1);
        status = static_cast<int>(result.status);
    }
    Text responseCookies = CollectResponseCookies(allHeaders);
    if (args.mergeCookies && args.cookies) responseCookies = MergeCookies(*args.cookies, responseCookies);

    // Written on every call that reaches this point, so a failed call leaves status 0 and empty
    // texts.
    if (args.returnedHeaders) *args.returnedHeaders = allHeaders;
    if (args.status) *args.status = status;
    if (args.returnedCookies) *args.returnedCookies = responseCookies;
    return responseBody;
}

}  // namespace Http
