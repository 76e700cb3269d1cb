/*
 * Carries out one WebAccess call. It picks the verb, agent, host, port and path from the
 * arguments, completes the caller's header block in place, adds the cookie line, and hands
 * everything to Detail::Perform as one Exchange. The header block is sent as separate lines. The
 * response's raw header block is replaced by 5000 blanks when it is empty or too long; its cookies
 * are then collected and, when asked, merged into the caller's cookie text. A bad host or port or
 * an invalid session returns empty bytes before the headers are completed.
 */
#include "http/WebAccess.h"

#include <vector>

#include "http/CurlExchange.h"
#include "http/HeaderHelpers.h"
#include "http/TextHelpers.h"
#include "net/Request.h"

namespace Http {
namespace {

// Indexed by the method number, whose range 0–7 WebAccess enforces before indexing.
constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr std::size_t kHeaderBufferSize = 5000;

std::vector<std::string> SplitLines(const Text& block) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Testing from <= size lets the text after the last CR LF become a line, and empty lines are
    // skipped, so "A: 1\r\n\r\nB: 2" gives two lines.
    while (from <= block.size()) {
        std::size_t at = block.find("\r\n", from);
        if (at == std::string::npos) at = block.size();
        if (at > from) lines.push_back(Detail::ListForm(block.substr(from, at - from)));
        from = at + 2;
    }
    return lines;
}

Text ChooseAgent(const Text& headers) {
    if (!ContainsText(headers, "User-Agent:", true)) return kWebAccessAgent;
    // The appended CR LF gives an agent on the last header line an end marker.
    Text agent = TrimBlanks(TextBetween(headers + "\r\n", "User-Agent:", "\r\n"));
    if (agent.empty()) agent = HeaderValue(headers);
    // The agent becomes a header line of its own: it must not carry a line break.
    const std::size_t lineBreak = agent.find_first_of("\r\n");
    if (lineBreak != Text::npos) agent = TrimBlanks(agent.substr(0, lineBreak));
    return agent;
}

}  // namespace

Bytes WebAccess(const Text& urlArgument, const WebAccessArgs& args) {
    const Text url(TextView(urlArgument));
    Text ownHeaders;
    // headers aliases the caller's block when one is supplied, so normalising and completing it
    // below rewrite the caller's text.
    Text& headers = args.extraHeaders ? *args.extraHeaders : ownHeaders;
    if (args.normaliseHeaderNames) headers = NormaliseHeaderNames(headers);

    // Out-of-range methods fall back to 0, GET.
    const int method = (args.method < 0 || args.method > 7) ? 0 : args.method;
    const std::string verb = kVerbs[method];
    // The scheme is judged by the first 8 characters, ignoring case.
    const bool secure = AsciiLower(url.substr(0, 8)) == "https://";
    const Text agent = ChooseAgent(headers);

    const Text host = UrlHost(url, false);
    int port = UrlPort(url);
    const Text path = UrlPath(url);
    // A port of 0 stands for the service's default; one beyond 16 bits names no port.
    if (port == 0) port = secure ? 443 : 80;
    if (host.empty() || port < 0 || port > 65535) return {};

    Net::Session session;
    if (!session.Valid()) return {};

    if (args.completeHeaders) {
        // An empty block starts with the Accept line, so the block never begins with CR LF.
        if (headers.empty()) headers = "Accept: */*";
        if (!ContainsText(headers, "Accept:", true)) headers += "\r\nAccept: */*";
        if (!ContainsText(headers, "Referer:", true)) headers += "\r\nReferer: " + url;
        if (!ContainsText(headers, "Accept-Language:", true)) headers += "\r\nAccept-Language: zh-cn";
        // Method 1 is POST.
        if (method == 1 && !ContainsText(headers, "Content-Type:", true))
            headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (args.cookies && !TextView(*args.cookies).empty()) {
        const Text cookies(TextView(*args.cookies));
        // A cookie text that already contains "Cookie:" is appended as it stands, as whole lines.
        headers += ContainsText(cookies, "Cookie:") ? "\r\n" + cookies : "\r\nCookie: " + cookies;
    }

    Bytes ownBody;
    Bytes& postBytes = args.postBytes ? *args.postBytes : ownBody;
    // The post text goes into the caller's byte buffer when one was supplied; GET sends no body.
    if (method != 0 && postBytes.empty()) postBytes = Text(TextView(args.postText));

    Detail::Exchange exchange;
    exchange.verb = verb;
    exchange.target = Detail::PercentEncodeUnsafe(path);
    const std::string scheme = secure ? "https://" : "http://";
    // The fragment is cut off and the port is written out, so the URL sent always carries
    // host:port.
    exchange.url = Detail::PercentEncodeUnsafe(scheme + host + ":" + std::to_string(port) +
                                               path.substr(0, path.find('#')));
    exchange.headers = SplitLines(headers);
    // libcurl would add these lines of its own; the header block alone decides.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!Detail::HasHeader(exchange.headers, name)) exchange.headers.push_back(std::string(name) + ":");
    }
    exchange.userAgent = agent;
    exchange.hasBody = method != 0;
    exchange.body = postBytes;
    exchange.followRedirects = !args.noRedirect;
    exchange.proxy = Text(TextView(args.proxy));
    exchange.proxyUse = secure ? Detail::ProxyUse::Always : Detail::ProxyUse::PlainHttpOnly;
    exchange.limits = {args.timeouts.connectMs, args.timeouts.stallMs, args.timeouts.stallMs};
    // Without a cookie text of the caller's, the caller's store sends and keeps cookies.
    if (!args.cookies) exchange.cookieJar = args.cookieStore;
    exchange.maxBodyBytes = args.maxBodyBytes;

    Detail::ExchangeResult result = Detail::Perform(session, exchange);

    // The block must fit the 5000-byte buffer with its terminating NUL, else it reads as
    // 5000 blanks, as when no response arrived at all.
    Text rawHeaders = result.rawHeaders;
    if (rawHeaders.empty() || rawHeaders.size() + 1 > kHeaderBufferSize) rawHeaders.assign(kHeaderBufferSize, ' ');
    Text responseCookies = CollectResponseCookies(rawHeaders);
    // Merging writes the combined cookies back into the caller's cookie text, and that combination
    // is what the caller receives as returned cookies.
    if (args.mergeCookies && args.cookies) responseCookies = MergeCookies(*args.cookies, responseCookies);

    if (args.returnedHeaders) *args.returnedHeaders = rawHeaders;
    if (args.returnedCookies) *args.returnedCookies = responseCookies;
    return result.body;
}

}  // namespace Http
