#include "retrieval/AtlasFileName.h"

#include <vector>

#include "catalogue/Catalogue.h"
#include "http/TextHelpers.h"

namespace Retrieval {
namespace {

constexpr char kNameStart[] = "0px;\">";
constexpr char kNameEnd[] = "</div>";
constexpr std::size_t kNameWindowBytes = 99;

// Every separator ends a piece; a trailing empty piece is dropped. The search steps over
// double-byte characters, whose second byte may equal "]".
std::vector<Text> Cut(const Text& text, const Text& separator) {
    std::vector<Text> pieces;
    const std::string_view view = Http::TextView(text);
    int from = 1;
    while (from <= static_cast<int>(view.size())) {
        const int at = Http::FindText(text, separator, from);
        if (at < 0) break;
        pieces.emplace_back(view.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(at - from)));
        from = at + static_cast<int>(separator.size());
    }
    if (from <= static_cast<int>(view.size())) pieces.emplace_back(view.substr(static_cast<std::size_t>(from - 1)));
    return pieces;
}

}  // namespace

Text CutAtlasFileName(const Text& pageText) {
    const std::string_view page = Http::TextView(pageText);
    const int at = Http::FindText(pageText, kNameStart);
    if (at < 0) return {};
    const std::size_t start = static_cast<std::size_t>(at - 1) + sizeof(kNameStart) - 1;
    const Text window(page.substr(start, kNameWindowBytes));
    const int end = Http::FindText(window, kNameEnd);
    return end < 0 ? Text() : window.substr(0, static_cast<std::size_t>(end - 1));
}

bool IsSafeAtlasFileName(const Text& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // "/", "*", "?" and controls lie below the range of second bytes, so a byte test
        // cannot mistake half of a Chinese character for them.
        if (byte < 0x20 || c == '/' || c == '*' || c == '?') return false;
    }
    return !Http::ContainsText(name, "\\");
}

Text PresentLabel(const Text& label) {
    if (!Http::ContainsText(label, "]")) return Catalogue::kCheckMark + label;
    const std::vector<Text> pieces = Cut(label, "]");
    return Catalogue::kCheckMark + (pieces.size() >= 2 ? pieces[1] : Text());
}

}  // namespace Retrieval
