#include "update/UpdateDocument.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "script/JsonDocument.h"
#include "update/UpdateTexts.h"

namespace Update {

Text UpdateDocumentUrl(const Text& server) { return "http://" + server + kUpdateDocumentPath; }

std::optional<UpdateDocument> ParseUpdateDocument(Bytes body) {
    // The document is text: it ends at its first NUL.
    body.resize(std::min(body.size(), body.find('\0')));
    if (body.empty()) return std::nullopt;

    // Decoding first, instead of reading the UTF-8 bytes as code page 936 and decoding
    // "content" afterwards: read as 936, a UTF-8 lead byte followed by an ASCII byte below
    // 0x40 ("中1") is no character and would be lost before the decode could see it.
    Script::JsonDocument document;
    if (!document.Parse(Platform::Utf8ToTextLossless(body))) return std::nullopt;
    // A page that parses (an error page in JSON, another document) but names no edition
    // is not the update document: saying "no update" on it would hide the failure.
    if (document.TypeOf(kEditionMember) == 0) return std::nullopt;
    return UpdateDocument{document.GetText(kEditionMember), document.GetText(kContentMember),
                          document.GetText(kAddressMember), document.GetText(kDigestMember),
                          document.GetText(kSignatureMember)};
}

bool IsNewerEdition(const Text& edition, const Text& current) {
    return std::lexicographical_compare(
        current.begin(), current.end(), edition.begin(), edition.end(),
        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

}  // namespace Update
