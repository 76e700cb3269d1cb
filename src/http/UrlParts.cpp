/*
 * Converts program text to and from UTF-16 little-endian bytes in a chosen code page, and splits
 * absolute http and https URLs into scheme, host, port, path, and query with fragment. Code page
 * 936 goes through the platform's own text routines, and any other code page goes through
 * Platform::ConvertEncoding by name; in both cases 16-bit units are assembled or split byte by
 * byte. CrackUrl works on the text up to its first NUL and runs every check before it writes any
 * output.
 */
#include "http/UrlParts.h"

#include "http/TextHelpers.h"
#include "platform/CodePage.h"

namespace Http {
namespace {

std::string CodePageName(int codePage) {
    // 65001 maps to the name "UTF-8"; any other number becomes "CP" plus its digits, so 1252 gives
    // "CP1252".
    if (codePage == 65001) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

}  // namespace

Bytes TextToWide(const Text& text, std::optional<int> codePage, int* count) {
    const Text t(TextView(text));
    if (t.empty()) return {};
    const int cp = codePage.value_or(936);
    std::u16string units;
    if (cp == 936) {
        units = Platform::TextToUtf16(t);
    } else {
        const std::string raw =
            Platform::ConvertEncoding("UTF-16LE", CodePageName(cp).c_str(), t, 1, std::string("\xFD\xFF", 2));
        // An odd trailing byte of the converted output is dropped by the division.
        units.resize(raw.size() / 2);
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                             (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    }
    // One extra zeroed unit terminates the result: "ab" gives 6 bytes, the last two zero.
    Bytes out((units.size() + 1) * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = static_cast<char>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    if (count) *count = static_cast<int>(units.size());
    return out;
}

Text WideToText(const Bytes& utf16, std::optional<int> codePage) {
    std::u16string units;
    // The condition i + 1 < size leaves out an odd last byte.
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                                 (static_cast<unsigned char>(utf16[i + 1]) << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    if (units.empty()) return {};
    const int cp = codePage.value_or(936);
    if (cp == 936) return Platform::Utf16ToText(units);
    // The units are laid out again as little-endian bytes, the form ConvertEncoding reads as
    // UTF-16LE.
    std::string raw(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        raw[2 * i] = static_cast<char>(units[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return Platform::ConvertEncoding(CodePageName(cp).c_str(), "UTF-16LE", raw, 2, "?");
}

bool CrackUrl(const Text& url, UrlScheme& scheme, Text& host, std::uint16_t& port, Text& path,
              Text& extra) {
    const Text t(TextView(url));
    const std::size_t sep = t.find("://");
    if (sep == Text::npos) return false;
    const Text schemeText = AsciiLower(t.substr(0, sep));
    UrlScheme s;
    if (schemeText == "http") s = UrlScheme::Http;
    else if (schemeText == "https") s = UrlScheme::Https;
    else return false;

    const std::size_t authorityStart = sep + 3;
    std::size_t authorityEnd = t.find_first_of("/?#", authorityStart);
    if (authorityEnd == Text::npos) authorityEnd = t.size();
    Text authority = t.substr(authorityStart, authorityEnd - authorityStart);
    const std::size_t at = authority.rfind('@');
    // Cutting at the last "@" means an "@" inside the user info does not split the host.
    if (at != Text::npos) authority.erase(0, at + 1);

    Text hostPart = authority;
    long portNumber = s == UrlScheme::Https ? 443 : 80;
    // A colon after any IPv6 bracket separates the port.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // Example: in "[::1]:8443" the colon comes after the bracket, giving host "[::1]" and port
    // 8443, while "[::1]" alone keeps the scheme's default.
    if (colon != Text::npos && (bracket == Text::npos || colon > bracket)) {
        hostPart = authority.substr(0, colon);
        const Text digits = authority.substr(colon + 1);
        // Allowing at most five digits keeps the accumulation far from overflow before the range
        // check.
        if (digits.empty() || digits.size() > 5) return false;
        portNumber = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            portNumber = portNumber * 10 + (c - '0');
        }
        if (portNumber < 1 || portNumber > 65535) return false;
    }
    if (hostPart.empty()) return false;

    // The search starts at authorityEnd; when the authority ends at "?" or "#", the path is empty
    // and becomes "/".
    const std::size_t extraStart = t.find_first_of("?#", authorityEnd);
    const std::size_t pathEnd = extraStart == Text::npos ? t.size() : extraStart;
    Text pathPart = t.substr(authorityEnd, pathEnd - authorityEnd);
    if (pathPart.empty()) pathPart = "/";

    scheme = s;
    host = hostPart;
    port = static_cast<std::uint16_t>(portNumber);
    path = pathPart;
    extra = extraStart == Text::npos ? Text() : t.substr(extraStart);
    return true;
}

}  // namespace Http
