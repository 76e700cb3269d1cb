#include "retrieval/AtlasFileName.h"

#include <algorithm>
#include <string_view>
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

namespace {

bool EndsWith(const Text& name, std::string_view tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Names the program gives its own files beside an atlas: a download's part and its record,
// and an atomic write's temporary (".tmp." and six letters or digits, removed at start).
// An atlas under such a name could overwrite another download's part or be deleted as a
// left temporary. Every byte compared lies below the range of second bytes, and a "." is
// never one, so the tails cannot begin inside a double-byte character.
bool IsNameOfOwnFile(const Text& name) {
    if (EndsWith(name, ".part") || EndsWith(name, ".part.info")) return true;
    constexpr std::string_view kTemporaryMarker = ".tmp.";
    constexpr std::size_t kSuffix = 6;
    if (name.size() < kTemporaryMarker.size() + kSuffix) return false;
    const std::size_t marker = name.size() - kSuffix - kTemporaryMarker.size();
    return name.compare(marker, kTemporaryMarker.size(), kTemporaryMarker) == 0 &&
           std::all_of(name.end() - kSuffix, name.end(), IsLetterOrDigit);
}

}  // namespace

bool IsSafeAtlasFileName(const Text& name) {
    if (name.empty() || name == "." || name == ".." || IsNameOfOwnFile(name)) return false;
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
