#include "platform/CodePage.h"

#include <QString>
#include <cerrno>
#include <iconv.h>

namespace Platform {

std::string ConvertEncoding(const char* to, const char* from, const std::string& input,
                            std::size_t unitSize, const std::string& replacement) {
    std::string out;
    const char* in = input.data();
    const std::size_t inSize = input.size();
    if (inSize == 0 || unitSize == 0) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    out.resize(inSize * 4 + 16);
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inSize;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            const std::size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: skip one unit of the source and put a replacement in its place.
        if (dstLeft < replacement.size()) {
            const std::size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2 + replacement.size());
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        const std::size_t skip = srcLeft < unitSize ? srcLeft : unitSize;
        src += skip;
        srcLeft -= skip;
        std::copy(replacement.begin(), replacement.end(), dst);
        dst += replacement.size();
        dstLeft -= replacement.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - dstLeft);
    iconv_close(cd);
    return out;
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
    return ConvertEncoding("GB18030", "UTF-16LE", raw, 2, "?");
}

QString ToQString(const Text& text) {
    const std::u16string u = TextToUtf16(text);
    return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

Text FromQString(const QString& text) {
    return Utf16ToText(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                      static_cast<std::size_t>(text.size())));
}

}  // namespace Platform
