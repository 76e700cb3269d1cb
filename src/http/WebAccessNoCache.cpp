/*
 * Sends one request that asks for a fresh copy and returns only the response body. It runs on a
 * session made for this call alone and never uses a proxy. Its time-outs come from args. Parsing
 * of the URL and checking of the verb happen before the session is made; either failing returns
 * empty bytes.
 */
#include "http/WebAccessNoCache.h"

#include "http/CurlExchange.h"
#include "http/TextHelpers.h"
#include "http/UrlParts.h"
#include "net/Request.h"
#include "platform/CodePage.h"

namespace Http {
Bytes WebAccessNoCache(const Text& urlArgument, const WebAccessNoCacheArgs& args) {
    const Text url(TextView(urlArgument));
    Text verb = "GET";
    if (args.method) {
        *args.method = AsciiUpper(*args.method);
        verb = *args.method;
    }
    Text agent;
    if (args.extraHeaders)
        agent = TrimBlanks(TextBetweenEx(*args.extraHeaders + "\r\n", "User-Agent:", "\r\n", false, false, true));
    if (agent.empty()) agent = kNoCacheAgent;

    UrlScheme scheme;
    Text host, path, extra;
    std::uint16_t port = 0;
    if (!CrackUrl(url, scheme, host, port, path, extra)) return {};
    // A verb goes out as a token: anything with blanks or line breaks in it is refused.
    if (verb.empty() || verb.find_first_of(" \t\r\n") != Text::npos) return {};

    Net::Session session;
    if (!session.Valid()) return {};

    Text ownHeaders;
    Text& headers = args.extraHeaders ? *args.extraHeaders : ownHeaders;
    if (args.completeHeaders) {
        if (!ContainsText(headers, "Accept:", true)) headers += "\r\nAccept: */*";
        if (!ContainsText(headers, "Referer:", true)) headers += "\r\nReferer: " + url;
        if (!ContainsText(headers, "Accept-Language:", true)) headers += "\r\nAccept-Language: zh-cn";
        if (verb == "POST" && !ContainsText(headers, "Content-Type:", true))
            headers += "\r\nContent-Type: application/x-www-form-urlencoded";
        // Matched with the trailing space, so "Cache-Control:" written without a space still gets
        // a second line added.
        if (!ContainsText(headers, "Cache-Control: ", true)) headers += "\r\nCache-Control: no-cache";
    }

    // This routine hands texts to the platform as UTF-16, which leaves in UTF-8.
    const std::string utf8Target = Platform::TextToUtf8(path + extra);
    const std::string utf8Host = Platform::TextToUtf8(host);
    Detail::Exchange exchange;
    exchange.verb = verb;
    exchange.target = Detail::PercentEncodeUnsafe(utf8Target);
    exchange.url = Detail::PercentEncodeUnsafe(
        std::string(scheme == UrlScheme::Https ? "https://" : "http://") + utf8Host + ":" +
        std::to_string(port) + utf8Target.substr(0, utf8Target.find('#')));
    for (std::size_t from = 0; from <= headers.size();) {
        std::size_t at = headers.find("\r\n", from);
        if (at == Text::npos) at = headers.size();
        // Empty lines, such as the one before the first added header, are skipped.
        if (at > from) exchange.headers.push_back(Detail::ListForm(Platform::TextToUtf8(headers.substr(from, at - from))));
        from = at + 2;
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!Detail::HasHeader(exchange.headers, name)) exchange.headers.push_back(std::string(name) + ":");
    }
    exchange.userAgent = Platform::TextToUtf8(agent);
    const Text postText(TextView(args.postText));
    // A body goes out with any verb, GET included, whenever postText is not empty.
    exchange.hasBody = !postText.empty();
    exchange.body = postText;
    exchange.followRedirects = !args.noRedirect;
    exchange.proxyUse = Detail::ProxyUse::Never;
    const NoCacheTimeouts& limits = args.timeouts;
    // With the defaults, resolve plus connect gives a single 10000 ms limit.
    exchange.limits = {limits.resolveMs + limits.connectMs, limits.sendMs, limits.receiveMs};
    // Cookies live in this call's session only, so redirects within the call keep them.
    exchange.sessionCookies = true;
    exchange.maxBodyBytes = args.maxBodyBytes;
    return Detail::Perform(session, exchange).body;
}

}  // namespace Http
