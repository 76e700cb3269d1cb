#include "catalogue/Catalogue.h"

#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>

#include "BuildConfig.h"
#include "catalogue/RecordText.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/Wait.h"
#include "model/TreeModel.h"

namespace Catalogue {

namespace {

constexpr char kDownloadFolderName[] = "/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF";  // "/网络下载PDF"
constexpr char kEntryKey[] = "test";
constexpr std::size_t kSeparatorSize = 2;  // of "@@" and "%%"
constexpr std::int32_t kFetchWaitMs = 500;
// Sections "0" and "1" carry no link; from section 2 on, entry k's item takes link k - 1.
constexpr std::int32_t kFirstLinkedEntry = 2;

// An entry whose value has no "@@" (which includes an absent section or key) has no
// defined meaning. Skipping it would move every later item down by one and give later
// entries the wrong parents and links, so it still takes its place: an item with the text
// before any "%%", added as a child of the last item so far, which puts it at exactly the
// index entry k should have without moving any item that a later entry adds in pre-order;
// and, from section 2 on, one link (its own when it has one, else empty) so that the
// item-to-link alignment of the rest of the file holds.
void AddDamagedEntry(std::int32_t k, std::string_view value, const RecordSeparators& at, Model::TreeModel& tree,
                     ShareLinkList& links) {
    const std::int32_t last = tree.ItemCount() - 1;
    tree.AddItem(last >= 0 ? std::optional<std::int32_t>(last) : std::nullopt, Text(value.substr(0, at.link[0])));
    if (at.link[0] != std::string_view::npos || k >= kFirstLinkedEntry) links.emplace_back(RecordLink(value, at));
}

// The text from `start` up to `end` (npos: to the end of the text).
std::string_view Piece(std::string_view text, std::size_t start, std::size_t end) {
    return end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
}

// True when the download folder's listing can answer for `itemText`: its path names an
// entry of that folder itself (no "/" that would lead into a sub-folder, no NUL that
// would end the path early), and the text is plain code page 936, which comes back from
// the disk byte for byte.
bool ListingAnswersFor(const Text& itemText) {
    for (std::size_t i = 0; i < itemText.size(); ++i) {
        const auto c = static_cast<unsigned char>(itemText[i]);
        if (c == '/' || c == '\0' || c == 0x80 || c == 0xFF) return false;
        if (c < 0x80) continue;
        if (i + 1 >= itemText.size()) return false;
        const auto trail = static_cast<unsigned char>(itemText[i + 1]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
        ++i;
    }
    return true;
}

// The names in the download folder, so that a catalogue of many thousand items is marked
// with one listing instead of a file-system query per item. Nothing when the listing
// cannot stand in for those queries (an empty result may also be a folder that cannot
// be listed).
std::optional<std::unordered_set<Text>> DownloadFolderNames(const Text& runDirectory) {
    const Text folder = DownloadFolder(runDirectory);
    if (!Platform::IsDirectory(folder)) return std::unordered_set<Text>();  // nothing can be in it
    std::vector<Text> names = Platform::FindFiles(folder, "*", false);
    if (names.empty()) return std::nullopt;
    return std::unordered_set<Text>(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

}  // namespace

Text CatalogueUrl() { return Text("http://") + Build::kServer + "/ZXData.ini"; }
Text CataloguePath(const Text& runDirectory) { return runDirectory + "/ZXData.ini"; }
Text DownloadFolder(const Text& runDirectory) { return runDirectory + kDownloadFolderName; }
Text PresencePath(const Text& runDirectory, const Text& itemText) {
    return DownloadFolder(runDirectory) + "/" + itemText + ".pdf";
}

bool IsSafeItemName(const Text& itemText) {
    if (itemText.empty() || itemText == "." || itemText == "..") return false;
    for (std::size_t i = 0; i < itemText.size(); ++i) {
        const auto c = static_cast<unsigned char>(itemText[i]);
        // Byte by byte: "/", ":" and controls lie below the range of second bytes, so no
        // character hides them, and a stray one after a lone first byte still splits the
        // path once it is converted for the disk.
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':') return false;
    }
    // A backslash, though, may be the second byte of a double-byte character.
    for (std::size_t i = 0; i < itemText.size(); i += Platform::CharLength(itemText, i))
        if (itemText[i] == '\\') return false;
    return true;
}

void FillFromProfile(const Platform::ProfileFile& file, Model::TreeModel& tree, ShareLinkList& links) {
    // Every named section counts, not only those whose names would fit the platform's
    // name list: a long catalogue must not lose its tail without a word. The entries are
    // then looked up by number, not by the names listed.
    const std::int32_t count = file.NamedSectionCount();
    for (std::int32_t k = 0; k < count; ++k) {
        const Text value = file.String(std::to_string(k), kEntryKey);
        // The fields are the pieces of cutting the value at "@@" and at "%%", found in
        // place rather than cut out: a catalogue has a hundred thousand values.
        const std::string_view v(value);
        const RecordSeparators at = FindRecordSeparators(v);
        if (at.field[0] == std::string_view::npos) {
            AddDamagedEntry(k, v, at, tree, links);
            continue;
        }
        tree.AddItem(ParentOfField(Piece(v, at.field[0] + kSeparatorSize, at.field[1])),
                     Text(v.substr(0, at.field[0])));
        if (at.link[0] != std::string_view::npos) links.emplace_back(RecordLink(v, at));
    }
}

void ReadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& path) {
    Platform::ProfileFile file;
    file.Load(path);  // a file that cannot be read has no sections
    Model::TreeModel::BulkChange bulk(tree);
    FillFromProfile(file, tree, links);
}

void LoadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                   const FetchRoutine& fetch) {
    const Text path = CataloguePath(runDirectory);
    if (!Platform::PathExists(path) && fetch) {
        try {
            fetch(CatalogueUrl(), path);
        } catch (...) {
            // A fetch that cannot start leaves the file missing: the tree stays empty.
        }
        // The download goes on in the background; whatever it has written by the end of
        // the wait is read below.
        Platform::DelayWithEvents(kFetchWaitMs);
    }
    Platform::ProfileFile file;
    file.Load(path);  // a file that cannot be read has no sections
    LoadCatalogue(tree, links, runDirectory, file);
}

void LoadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                   const Platform::ProfileFile& file) {
    // The tree's views see the catalogue once, with its marks, instead of every entry and
    // every mark as it comes.
    Model::TreeModel::BulkChange bulk(tree);
    FillFromProfile(file, tree, links);
    MarkPresence(tree, runDirectory);
}

void MarkPresence(Model::TreeModel& tree, const Text& runDirectory) {
    // The first item is left without a mark: it is the catalogue's root heading. (The
    // count's own index, one past the last item, names no item and is not visited.)
    const std::int32_t count = tree.ItemCount();
    const std::optional<std::unordered_set<Text>> names =
        count > 1 ? DownloadFolderNames(runDirectory) : std::nullopt;
    for (std::int32_t j = 1; j < count; ++j) {
        const Text text = tree.ItemText(j);
        if (!IsSafeItemName(text)) {
            tree.SetItemText(j, kCrossMark + text);
            continue;
        }
        // An item is present when its path exists. The listing only rules items out; a
        // name it holds is still asked about (it may be a link that leads nowhere).
        const bool present = (names && ListingAnswersFor(text) && !names->count(text + ".pdf"))
                                 ? false
                                 : Platform::PathExists(PresencePath(runDirectory, text));
        tree.SetItemText(j, Text(present ? kCheckMark : kCrossMark) + text);
    }
}

void ExpandAll(Model::TreeModel& tree) {
    for (std::int32_t i = 0; i < tree.ItemCount(); ++i) tree.ExpandItem(i);
}

}  // namespace Catalogue
