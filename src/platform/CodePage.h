#pragma once
#include <optional>
#include <string>
#include <string_view>
#include "platform/Text.h"

class QString;

// Conversions at the edges of the program: UTF-8 for the file system and the network,
// UTF-16 for the toolkit. Text going out is read as GB18030, which keeps every byte
// sequence of code page 936 and covers the rest of Unicode, so any file name survives a
// round trip. Invalid input bytes never make a conversion fail: they are replaced.
namespace Platform {

// Converts `in` between any two encodings iconv knows. Input it cannot read is skipped
// `unitSize` bytes at a time, each skipped unit replaced by `replacement` (already in the
// target encoding). Empty when iconv does not know one of the encodings.
std::string ConvertEncoding(const char* to, const char* from, const std::string& in,
                            std::size_t unitSize, const std::string& replacement);

std::string TextToUtf8(const Text& text);
Text Utf8ToTextLossless(const std::string& utf8);  // GB18030 for characters outside 936
std::u16string TextToUtf16(const Text& text);
Text Utf16ToText(const std::u16string& utf16);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
// True when no byte has its high bit set: the same text in every encoding the program meets.
inline bool IsAscii(const std::string& bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
bool IsValidUtf8(const std::string& bytes);
// Whether `text` is valid code page text: 936, or GB18030 for characters outside it.
bool IsValidCodePageText(const Text& text);
// UTF-8 to code page text; nothing when `utf8` is not valid UTF-8 (no replacement).
std::optional<Text> Utf8ToTextExactly(const std::string& utf8);

QString ToQString(const Text& text);
Text FromQString(const QString& text);

// Length in bytes of the character that starts at text[pos] under the GBK stepping rule:
// 2 for a lead byte 0x81..0xFE followed by any byte, else 1 (never past the end).
inline std::size_t CharLength(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    return (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) ? 2 : 1;
}
inline std::size_t CharLength(const Text& text, std::size_t pos) { return CharLength(std::string_view(text), pos); }

}  // namespace Platform
