/*
 * Provides text helpers for header blocks, URLs and cookie strings. Header lines are split on CR
 * LF and cookie lists on "; ". UrlPort and UrlPath build on UrlHost, and MergeCookies builds on
 * CookieName and RemoveDuplicateItems. Positions returned by FindText are treated as 1-based, with
 * a negative value for not found, which is why each substr here subtracts one.
 */
#include "http/HeaderHelpers.h"

#include <cstdlib>
#include <vector>

#include "http/TextHelpers.h"

namespace Http {
namespace {

const Text kCrLf = "\r\n";

// Splits at every separator: two in a row give an empty piece, a trailing empty piece is
// dropped and the empty text gives no pieces.
std::vector<Text> Split(const Text& text, const Text& separator) {
    std::vector<Text> pieces;
    const Text t(TextView(text));
    if (t.empty()) return pieces;
    int from = 1;
    while (from <= static_cast<int>(t.size())) {
        const int at = FindText(t, separator, from);
        if (at < 0) {
            // No separator left: the rest of the text is the last piece, e.g. "a\r\nb" gives "a"
            // then "b".
            pieces.push_back(t.substr(static_cast<std::size_t>(from - 1)));
            break;
        }
        pieces.push_back(t.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(at - from)));
        // A separator at the very end moves from past the end, which is how the trailing empty
        // piece is dropped.
        from = at + static_cast<int>(separator.size());
    }
    return pieces;
}

Text Join(const std::vector<Text>& items, const Text& separator) {
    Text out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

bool EndsWith(const Text& text, const Text& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Lines without a colon are dropped, and in each name a lowercase letter at the start or right
// after a hyphen is raised, e.g. "x-forwarded-for: a" becomes "X-Forwarded-For: a"; other letters
// and the value stay as they are.
Text NormaliseHeaderNames(const Text& headers) {
    std::vector<Text> kept;
    for (Text line : Split(headers, kCrLf)) {
        const std::size_t colon = line.find(':');
        if (colon == Text::npos) continue;
        bool capitalise = true;
        for (std::size_t i = 0; i < colon; ++i) {
            char& c = line[i];
            if (capitalise && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            capitalise = (c == '-');
        }
        kept.push_back(line);
    }
    return Join(kept, kCrLf);
}

Text HeaderValue(const Text& line) {
    const Text t(TextView(line));
    const std::size_t colon = t.find(':');
    // No colon gives an empty value; otherwise everything after the first colon, so "Host: a:80"
    // yields "a:80".
    if (colon == Text::npos) return {};
    return TrimBlanks(t.substr(colon + 1));
}

Text HeaderName(const Text& line) {
    const Text t(TextView(line));
    const std::size_t colon = t.find(':');
    if (colon == Text::npos) return {};
    return TrimBlanks(t.substr(0, colon));
}

Text TextBefore(const Text& text, const Text& marker) {
    const int at = FindText(text, marker);
    if (at < 0) return {};
    // The text before the first marker, e.g. "Set-Cookie: a=1" with ": " has the marker at 11 and
    // gives "Set-Cookie"; empty also when the marker is missing.
    return Text(TextView(text).substr(0, static_cast<std::size_t>(at - 1)));
}

Text UrlHost(const Text& url, bool withPort) {
    Text t = AsciiLower(url);
    // The appended slash leaves a "/" after the host even for a bare "example.com".
    if (!EndsWith(t, "/")) t += "/";
    Text scheme = "https://";
    if (t.compare(0, 8, "https://") != 0) {
        scheme = "http://";
        if (!ContainsText(t, scheme)) t = scheme + t;
    }
    Text host = TextBetween(t, scheme, "/");
    if (!withPort) {
        const std::size_t colon = host.find(':');
        if (colon != Text::npos) host.resize(colon);
    }
    return host;
}

int UrlPort(const Text& url) {
    const Text host = UrlHost(url, true);
    const std::size_t colon = host.rfind(':');
    if (colon != Text::npos) {
        // Leading digits only, as an integer conversion of "81abc" reads 81.
        long port = 0;
        for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
            port = port * 10 + (host[i] - '0');
            // Stops adding digits past 1000000 so a long run of digits cannot overflow; "host:"
            // with no digits gives 0.
            if (port > 1000000) break;
        }
        return static_cast<int>(port);
    }
    // No colon: 443 when the URL starts with "https" in any case, else 80.
    return AsciiLower(Text(TextView(url)).substr(0, 5)) == "https" ? 443 : 80;
}

Text UrlPath(const Text& url) {
    const Text t(TextView(url));
    // The host is looked for after the scheme: a short host name ("t", "p") would
    // otherwise be found inside "http" itself.
    const int schemeAt = FindText(t, "://");
    const int hostAt = FindText(t, UrlHost(t, false), schemeAt > 0 ? schemeAt + 3 : 1, true);
    const int slash = FindText(t, "/", hostAt < 1 ? 1 : hostAt);
    if (hostAt < 0 || slash < 0) return "/";
    return t.substr(static_cast<std::size_t>(slash - 1));
}

Text CookieName(const Text& item) {
    const Text t(TextView(item));
    // An item without "=" yields the whole item trimmed.
    return TrimBlanks(t.substr(0, t.find('=')));
}

Text RemoveDuplicateItems(const Text& text, const Text& separator) {
    std::vector<Text> kept;
    for (const Text& item : Split(text, separator)) {
        bool seen = false;
        for (const Text& k : kept) seen = seen || k == item;
        // Only the first of exactly equal items is kept, in their original order.
        if (!seen) kept.push_back(item);
    }
    return Join(kept, separator);
}

// Both arguments are rewritten: trimmed, and cookies receives the merged result. New items come
// first, then old ones whose name no new item has, e.g. "a=1; b=2" merged with "b=3" gives "b=3;
// a=1". An item ending in "=deleted" replaces the old one and is then removed.
Text MergeCookies(Text& cookies, Text& newCookies) {
    const Text kSeparator = "; ";
    cookies = TrimBlanks(cookies);
    // The space turns a trailing ";" into a trailing "; " separator, which Split then drops
    // instead of leaving ";" inside the last item.
    if (EndsWith(cookies, ";")) cookies += " ";
    newCookies = TrimBlanks(newCookies);
    if (EndsWith(newCookies, ";")) newCookies += " ";

    std::vector<Text> merged = Split(newCookies, kSeparator);
    const std::vector<Text> fresh = merged;
    for (const Text& old : Split(cookies, kSeparator)) {
        const Text name = CookieName(old);
        bool replaced = false;
        for (const Text& item : fresh) replaced = replaced || CookieName(item) == name;
        if (!replaced) merged.push_back(old);
    }
    std::vector<Text> alive;
    for (const Text& item : merged) {
        if (!EndsWith(item, "=deleted")) alive.push_back(item);
    }
    cookies = RemoveDuplicateItems(Join(alive, kSeparator), kSeparator);
    return cookies;
}

Text CollectResponseCookies(const Text& rawHeaders) {
    Text result;
    for (const Text& line : Split(rawHeaders, kCrLf)) {
        // Only lines whose name is exactly "Set-Cookie", in that case and followed by ": ", count.
        if (TextBefore(line, ": ") != "Set-Cookie") continue;
        Text item;
        if (line.find(';') != Text::npos) {
            item = TrimBlanks(TextBetween(line, "Set-Cookie:", ";"));
        } else {
            item = TrimBlanks(ReplaceText(line, "Set-Cookie:", "", true));
        }
        result += item + "; ";
    }
    // Removes the "; " after the last item.
    if (result.size() >= 2) result.resize(result.size() - 2);
    return result;
}

Text Base64Encode(const Bytes& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Text out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned group = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // Padding: one leftover byte gives two "=", two give one, e.g. "Ma" becomes "TWE="; empty
        // input gives empty text.
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace Http
