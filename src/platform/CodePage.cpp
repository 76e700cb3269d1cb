/*
 * Converts between the program's GB18030 text and UTF-8 or UTF-16 through iconv. All conversions
 * share one loop that grows the output buffer and, when given a replacement, swaps each unreadable
 * input unit for it. UTF-8 is checked by hand, so Utf8ToTextExactly rejects bad input before iconv
 * sees it. The QString helpers go through UTF-16 in little-endian byte order.
 */
#include "platform/CodePage.h"

#include <QString>
#include <cerrno>
#include <iconv.h>

namespace Platform {

namespace {

// The one iconv loop of the program. Input iconv cannot read is skipped `unitSize` bytes at
// a time, each skipped unit replaced by `*replacement`; without a replacement the whole
// conversion fails instead. Nothing when iconv does not know one of the encodings.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& input, std::size_t unitSize,
                                   const std::string* replacement) {
    std::string out;
    const std::size_t inSize = input.size();
    // Empty input, or a zero unit size, gives an empty string without opening a converter.
    if (inSize == 0 || unitSize == 0) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes per input byte plus a margin fit most conversions in one pass; otherwise
    // E2BIG doubles the buffer.
    out.resize(inSize * 4 + 16);
    char* src = const_cast<char*>(input.data());
    std::size_t srcLeft = inSize;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            // The write position is kept as an offset because the resize may move the buffer.
            const std::size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: skip one unit of the source and put the replacement in its place.
        if (!replacement) {
            ok = false;
            break;
        }
        if (dstLeft < replacement->size()) {
            const std::size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2 + replacement->size());
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        // The last unit may be shorter than unitSize, so at most the bytes left are skipped.
        const std::size_t skip = srcLeft < unitSize ? srcLeft : unitSize;
        src += skip;
        srcLeft -= skip;
        std::copy(replacement->begin(), replacement->end(), dst);
        dst += replacement->size();
        dstLeft -= replacement->size();
        // Resets the converter's shift state after the skip, so the next call starts from the
        // initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

// Converts without replacing anything: nothing when iconv meets input it cannot read.
std::optional<std::string> ConvertExactly(const char* to, const char* from, const std::string& input) {
    return Convert(to, from, input, 1, nullptr);
}

}  // namespace

std::string ConvertEncoding(const char* to, const char* from, const std::string& input,
                            std::size_t unitSize, const std::string& replacement) {
    return Convert(to, from, input, unitSize, &replacement).value_or(std::string());
}

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Only the second byte has a narrowed range: for example, E0 80 80 is refused because 0x80
        // is below 0xA0.
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is malformed.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

// Valid exactly when the text converts to UTF-8 with nothing left to replace.
bool IsValidCodePageText(const Text& text) { return ConvertExactly("UTF-8", "GB18030", text).has_value(); }

std::optional<Text> Utf8ToTextExactly(const std::string& utf8) {
    // The hand check runs first, so input is refused by the rules of IsValidUtf8 whatever iconv
    // itself would accept.
    if (!IsValidUtf8(utf8)) return std::nullopt;
    return ConvertExactly("GB18030", "UTF-8", utf8);
}

std::string TextToUtf8(const Text& text) {
    return ConvertEncoding("UTF-8", "GB18030", text, 1, "\xEF\xBF\xBD");
}

Text Utf8ToTextLossless(const std::string& utf8) {
    return ConvertEncoding("GB18030", "UTF-8", utf8, 1, "?");
}

std::u16string TextToUtf16(const Text& text) {
    const std::string raw =
        ConvertEncoding("UTF-16LE", "GB18030", text, 1, std::string("\xFD\xFF", 2));
    // Each two bytes make one code unit, low byte first; for example, bytes 41 00 give u'A'. An
    // odd trailing byte is dropped by the division.
    std::u16string out(raw.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                       (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return out;
}

Text Utf16ToText(const std::u16string& utf16) {
    std::string raw(utf16.size() * 2, '\0');
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        raw[2 * i] = static_cast<char>(utf16[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
    }
    // A unit size of 2 skips a whole 16-bit unit the converter cannot read and puts one '?' in its
    // place.
    return ConvertEncoding("GB18030", "UTF-16LE", raw, 2, "?");
}

QString ToQString(const Text& text) {
    const std::u16string u = TextToUtf16(text);
    // QChar and char16_t share a 16-bit layout, so the units are handed over as they stand.
    return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

Text FromQString(const QString& text) {
    return Utf16ToText(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                      static_cast<std::size_t>(text.size())));
}

}  // namespace Platform
