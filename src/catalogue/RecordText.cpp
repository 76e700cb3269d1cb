/*
 * Splits and searches text written in code page 936 for the catalogue's record values, finds the
 * "@@" field and "%%" link separators, cuts the link out, and reads numbers that may use
 * full-width forms. Every scan steps one whole character at a time, by Platform::CharLength or by
 * the lead-byte table. This keeps a separator from ever matching on the second byte of a
 * double-byte character. FindRecordSeparators feeds RecordLink, and ParentOfField reads its field
 * through LeadingInteger.
 */
#include "catalogue/RecordText.h"

#include <array>
#include <limits>

#include "platform/CodePage.h"

namespace Catalogue {
namespace {

// Full-width forms in code page 936: blank A1A1, digits A3B0..A3B9, plus A3AB, minus A3AD.
constexpr unsigned char kFullWidthLead = 0xA3;

// Needs pos inside text and a non-empty separator; comparing the first byte first skips most calls
// to compare.
bool AtSeparator(const Text& text, std::size_t pos, const Text& separator) {
    return text[pos] == separator[0] && text.compare(pos, separator.size(), separator) == 0;
}

}  // namespace

std::vector<Text> CutText(const Text& text, const Text& separator) {
    std::vector<Text> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    std::size_t pos = 0;
    // Adjacent separators keep the empty piece between them, but a trailing separator adds no
    // empty last piece: "a,,b," cut at "," gives "a", "", "b".
    while (pos < text.size()) {
        if (AtSeparator(text, pos, separator)) {
            pieces.push_back(text.substr(start, pos - start));
            pos += separator.size();
            start = pos;
        } else {
            pos += Platform::CharLength(text, pos);
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// An empty separator is never found; matches count only at character starts, as in CutText.
bool ContainsSeparator(const Text& text, const Text& separator) {
    if (separator.empty()) return false;
    for (std::size_t pos = 0; pos < text.size(); pos += Platform::CharLength(text, pos))
        if (AtSeparator(text, pos, separator)) return true;
    return false;
}

RecordSeparators FindRecordSeparators(std::string_view value) {
    // Both separators are two equal ASCII bytes, neither of them part of the other, so one
    // pass steps over the same characters as a pass for each would. The step at each byte
    // comes from a table: 2 at a lead byte with its second byte, 1 at any other byte, and
    // 0 at "@" and "%", the only bytes that need a second look.
    static constexpr auto kStep = [] {
        std::array<unsigned char, 256> step{};
        for (int c = 0; c < 256; ++c) step[static_cast<std::size_t>(c)] = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        step['@'] = 0;
        step['%'] = 0;
        return step;
    }();
    RecordSeparators found;
    int fields = 0;
    int links = 0;
    const std::size_t size = value.size();
    std::size_t pos = 0;
    while (pos < size) {
        const auto c = static_cast<unsigned char>(value[pos]);
        const unsigned step = kStep[c];
        if (step != 0) {
            // A lead byte that is the last byte steps past the end, which ends the pass.
            pos += step;
            continue;
        }
        // A doubled byte is taken as a pair and stepped over whole, so "%%%%" yields two link
        // separators, at 0 and 2. A lone "@" or "%", or one at the very end, moves on by one byte.
        if (pos + 1 < size && static_cast<unsigned char>(value[pos + 1]) == c) {
            if (c == '@' && fields < 2) found.field[fields++] = pos;
            if (c == '%' && links < 2) found.link[links++] = pos;
            // Only the first two of each kind are kept; the pass may stop once all four are known.
            if (fields == 2 && links == 2) break;
            pos += 2;
            continue;
        }
        ++pos;
    }
    return found;
}

// The link runs from after the first "%%" to the second one, or to the end: "a%%x%%b" has link[0]
// 1 and link[1] 4, so it gives "x".
std::string_view RecordLink(std::string_view value, const RecordSeparators& at) {
    if (at.link[0] == std::string_view::npos) return {};
    const std::size_t start = at.link[0] + 2;
    return at.link[1] == std::string_view::npos ? value.substr(start) : value.substr(start, at.link[1] - start);
}

// Leading ASCII whitespace and full-width blanks are skipped, then an optional sign in either
// width, then digits in either width; text without digits gives 0.
std::int32_t LeadingInteger(std::string_view text) {
    std::size_t pos = 0;
    auto fullWidth = [&](unsigned char trail) {
        return pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == kFullWidthLead &&
               static_cast<unsigned char>(text[pos + 1]) == trail;
    };
    for (;;) {
        if (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' ||
                                  text[pos] == '\n' || text[pos] == '\v' || text[pos] == '\f')) {
            ++pos;
        } else if (pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == 0xA1 &&
                   static_cast<unsigned char>(text[pos + 1]) == 0xA1) {
            pos += 2;
        } else {
            break;
        }
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    } else if (fullWidth(0xAB) || fullWidth(0xAD)) {
        negative = static_cast<unsigned char>(text[pos + 1]) == 0xAD;
        pos += 2;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kCeiling = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    while (pos < text.size()) {
        int digit;
        if (text[pos] >= '0' && text[pos] <= '9') {
            digit = text[pos] - '0';
            ++pos;
        } else if (pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == kFullWidthLead &&
                   static_cast<unsigned char>(text[pos + 1]) >= 0xB0 &&
                   static_cast<unsigned char>(text[pos + 1]) <= 0xB9) {
            digit = static_cast<unsigned char>(text[pos + 1]) - 0xB0;
            pos += 2;
        } else {
            break;
        }
        // Stopping at kCeiling (2^31) keeps the int64 from overflowing while letting "-2147483648"
        // come out exact.
        if (value < kCeiling) value = value * 10 + digit;
    }
    // The last step may pass the ceiling; after clamping, "2147483648" gives 2147483647 and
    // "-99999999999" gives -2147483648.
    if (value > kCeiling) value = kCeiling;
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParentOfField(std::string_view field) {
    // Only the exact text "-1" means no parent; any other text is read by LeadingInteger.
    if (field == "-1") return std::nullopt;
    return LeadingInteger(field);
}

}  // namespace Catalogue
