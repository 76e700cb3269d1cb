/*
 * Implements the code page 936 text routines. A character-boundary scanner (CharLengthAt,
 * MatchesAt) underlies every search, replacement, trim and case map, so a match never starts on a
 * trail byte. Each public routine first cuts its inputs at the first NUL through TextView and then
 * works on views, with Find converting between 1-based positions and byte offsets. Utf8ToText
 * works in two stages: DecodeUtf8 turns the bytes into code points with one U+FFFD per ill-formed
 * run, then each non-ASCII code point is converted alone through iconv, so one unconvertible
 * character costs only one "?". No state is kept between calls.
 */
#include "http/TextHelpers.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace Http {
namespace {

// "#引号" in code page 936: callers write it where a marker needs a double quote.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

// A byte in 0x81–0xFE starts a double-byte character in code page 936; any other byte is a
// single-byte character.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Width of the character at pos is 2 for a lead byte that has a byte after it, else 1, so a lead
// byte at the very end counts as one character and no scan reads past the text.
std::size_t CharLengthAt(std::string_view text, std::size_t pos) {
    return (IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The marker's own character structure decides which bytes may be folded: once the lead
// bytes agree, both sides are split into characters the same way, so a trail byte that
// happens to be an ASCII letter is always compared exactly.
bool MatchesAt(std::string_view text, std::size_t pos, std::string_view marker, bool ignoreCase) {
    // Callers guarantee pos + marker.size() <= text.size(), so text[pos + j + 1] stays in range; a
    // lead byte as the marker's last byte is compared as a single byte.
    std::size_t j = 0;
    while (j < marker.size()) {
        const auto m = static_cast<unsigned char>(marker[j]);
        const auto t = static_cast<unsigned char>(text[pos + j]);
        if (IsLeadByte(m) && j + 1 < marker.size()) {
            if (m != t || marker[j + 1] != text[pos + j + 1]) return false;
            j += 2;
            continue;
        }
        // Folding only touches A–Z, so bytes at 0x80 and above compare exactly even when case is
        // ignored.
        if (ignoreCase ? FoldAscii(m) != FoldAscii(t) : m != t) return false;
        ++j;
    }
    return true;
}

int Find(std::string_view text, std::string_view marker, int startPosition, bool ignoreCase) {
    // Converts 1-based to 0-based: startPosition 5 begins the scan at byte 4, while 0 and
    // negatives begin at byte 0.
    const std::size_t start = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1;
    if (marker.empty()) return start < text.size() ? 1 : -1;
    // Stepping by whole characters keeps every candidate on a boundary, and a start beyond the
    // text runs no iteration and gives -1. Example: in the bytes B0 41 42, searching for "A" tests
    // offset 0, steps two bytes to offset 2 and finds nothing, because the 41 is a trail byte.
    for (std::size_t pos = start; pos + marker.size() <= text.size(); pos += CharLengthAt(text, pos)) {
        if (MatchesAt(text, pos, marker, ignoreCase)) return static_cast<int>(pos) + 1;
    }
    return -1;
}

Text Replace(std::string_view text, std::string_view from, std::string_view to, bool ignoreCase) {
    // An empty pattern would match everywhere without advancing, so the text comes back unchanged.
    if (from.empty()) return Text(text);
    Text out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Matches are taken left to right without overlap: replacing "aa" by "b" in "aaa" gives
        // "ba".
        if (pos + from.size() <= text.size() && MatchesAt(text, pos, from, ignoreCase)) {
            out.append(to);
            pos += from.size();
        } else {
            // Unmatched characters are copied whole, so the next match test again starts on a
            // boundary.
            const std::size_t n = CharLengthAt(text, pos);
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

// Decodes UTF-8 into code points; each maximal ill-formed subsequence becomes one U+FFFD
// (the replacement the platform decoder makes). Stops at the first NUL byte.
std::vector<char32_t> DecodeUtf8(const Bytes& in) {
    std::vector<char32_t> out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        const unsigned char c = byteAt(i);
        if (c == 0) break;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t cp = 0;
        // lo and hi bound only the first continuation byte; narrowing them for E0, ED, F0 and F4
        // rejects overlong forms, surrogates and code points above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2; cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3; cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // C0, C1, F5–FF and stray continuation bytes 80–BF each become one U+FFFD on their
            // own.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool ok = true;
        for (; k <= need; ++k) {
            // A sequence cut off by the end of the input ends as one U+FFFD that covers the
            // remaining bytes.
            if (i + k >= n) { ok = false; break; }
            const unsigned char b = byteAt(i + k);
            const unsigned char bLo = (k == 1) ? lo : 0x80;
            const unsigned char bHi = (k == 1) ? hi : 0xBF;
            if (b < bLo || b > bHi) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        // k is the index of the offending byte, so the lead byte and its valid continuations are
        // skipped but the offending byte is read again as a new start: E2 82 41 gives U+FFFD then
        // "A".
        if (!ok) {
            out.push_back(0xFFFD);
            i += k;  // the valid prefix is consumed with the lead byte
            continue;
        }
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

}  // namespace

std::string_view TextView(const Text& text) {
    // find yields npos when there is no NUL, and substr(0, npos) keeps the whole text.
    const std::size_t nul = text.find('\0');
    return std::string_view(text).substr(0, nul);
}

Text Utf8ToText(const Bytes& utf8) {
    Text out;
    if (utf8.empty()) return out;
    const std::vector<char32_t> points = DecodeUtf8(utf8);
    out.reserve(points.size() * 2);
    // One converter is opened per call and reused for every code point; if it cannot be opened,
    // the result is empty.
    iconv_t cd = iconv_open("CP936", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    for (char32_t cp : points) {
        // ASCII passes through unchanged without iconv.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // The code point is laid out little-endian to match the UTF-32LE source encoding;
        // converting each code point alone confines a failure to that character.
        char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                      static_cast<char>((cp >> 16) & 0xFF), static_cast<char>(cp >> 24)};
        char encoded[8];
        char* src = in;
        std::size_t srcLeft = 4;
        char* dst = encoded;
        std::size_t dstLeft = sizeof encoded;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            // The reset call clears the converter's state after a failure, so the next character
            // converts from a clean start.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            // Only the bytes actually written are kept: the buffer size minus what iconv left
            // unused.
            out.append(encoded, sizeof encoded - dstLeft);
        }
    }
    iconv_close(cd);
    return out;
}

int FindText(const Text& text, const Text& marker, int startPosition, bool ignoreCase) {
    return Find(TextView(text), TextView(marker), startPosition, ignoreCase);
}

Text ReplaceText(const Text& text, const Text& from, const Text& to, bool ignoreCase) {
    return Replace(TextView(text), TextView(from), TextView(to), ignoreCase);
}

Text TextBetween(const Text& text, const Text& startMarker, const Text& endMarker,
                 int startPosition, bool ignoreCase) {
    const std::string_view t = TextView(text);
    // The placeholder is replaced in the markers exactly as written, even when the search itself
    // ignores case.
    const Text start = Replace(TextView(startMarker), kQuotePlaceholder, "\"", false);
    const Text end = Replace(TextView(endMarker), kQuotePlaceholder, "\"", false);
    const int p = Find(t, start, startPosition, ignoreCase);
    if (p < 0) return {};
    // q is the 1-based position just after the start marker. Example: in "a[xy]b" with "[" and
    // "]", p = 2, q = 3 and e = 5, so the result is the 2 bytes from offset 2, "xy".
    const int q = p + static_cast<int>(start.size());
    const int e = Find(t, end, q, ignoreCase);
    // An empty end marker is "found" at position 1, before q: nothing lies between.
    if (e < q) return {};
    return Text(t.substr(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(e - q)));
}

Text TextBetweenEx(const Text& text, const Text& startMarker, const Text& endMarker,
                   bool includeStartMarker, bool includeEndMarker, bool ignoreCase) {
    const std::string_view t = TextView(text);
    const std::string_view start = TextView(startMarker);
    const std::string_view end = TextView(endMarker);
    const int p = Find(t, start, 1, ignoreCase);
    if (p < 0) return {};
    const int q = p + static_cast<int>(start.size());
    const int e = Find(t, end, q, ignoreCase);
    if (e < 0) return {};
    // With both markers kept, the same example gives first = 2 and last = 6, so "[xy]" comes back.
    const int first = includeStartMarker ? p : q;
    const int last = includeEndMarker ? e + static_cast<int>(end.size()) : e;  // exclusive
    // e < q catches an empty end marker, which Find reports at position 1.
    if (last < first || e < q) return {};
    return Text(t.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first)));
}

Text TrimBlanks(const Text& text) {
    const std::string_view t = TextView(text);
    std::vector<std::size_t> starts;
    // Character start offsets are collected first, so a full-width blank is recognised only as a
    // whole character and never from a trail byte followed by the next character's lead byte.
    for (std::size_t pos = 0; pos < t.size(); pos += CharLengthAt(t, pos)) starts.push_back(pos);
    auto isBlankAt = [&](std::size_t index) {
        const std::size_t pos = starts[index];
        const std::size_t len = (index + 1 < starts.size() ? starts[index + 1] : t.size()) - pos;
        return (len == 1 && t[pos] == ' ') ||
               (len == 2 && t[pos] == '\xA1' && t[pos + 1] == '\xA1');
    };
    std::size_t first = 0;
    std::size_t last = starts.size();  // exclusive, in characters
    while (first < last && isBlankAt(first)) ++first;
    while (last > first && isBlankAt(last - 1)) --last;
    // An empty or all-blank text gives the empty text.
    if (first == last) return {};
    const std::size_t from = starts[first];
    const std::size_t to = last < starts.size() ? starts[last] : t.size();
    return Text(t.substr(from, to - from));
}

namespace {
Text MapAscii(const Text& text, bool upper) {
    Text out(TextView(text));
    for (std::size_t pos = 0; pos < out.size();) {
        // Only single-byte characters are mapped, so a trail byte that equals an ASCII letter
        // keeps its value.
        const std::size_t n = CharLengthAt(out, pos);
        if (n == 1) {
            char& c = out[pos];
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        pos += n;
    }
    return out;
}
}  // namespace

Text AsciiLower(const Text& text) { return MapAscii(text, false); }
Text AsciiUpper(const Text& text) { return MapAscii(text, true); }

}  // namespace Http
