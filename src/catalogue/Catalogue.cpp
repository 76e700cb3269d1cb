#include "catalogue/Catalogue.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "catalogue/RecordText.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/Wait.h"
#include "model/TreeModel.h"

namespace Catalogue {

namespace {

constexpr char kDownloadFolderName[] = "/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF";  // "/网络下载PDF"
constexpr char kEntryKey[] = "test";
constexpr std::size_t kSeparatorSize = 2;  // of "@@" and "%%"
// Sections "0" and "1" carry no link; from section 2 on, entry k's item takes link k - 1.
constexpr std::int32_t kFirstLinkedEntry = 2;

// The text from `start` up to `end` (npos: to the end of the text).
std::string_view Piece(std::string_view text, std::size_t start, std::size_t end) {
    return end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
}

// What one pass over an item text tells about it as a file name:
// - safe: IsSafeItemName;
// - listed: the download folder's listing can answer for it. Its path names an entry of
//   that folder itself (no "/" that would lead into a sub-folder, no NUL that would end the
//   path early), and the text is plain code page 936, which comes back from the disk byte
//   for byte.
struct NameCheck {
    bool safe = false;
    bool listed = false;
};

NameCheck CheckName(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return {};
    NameCheck check{true, true};
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // "/", ":" and controls lie below the range of second bytes, so no character
            // hides them; a backslash, though, counts only where a character starts, as it
            // may be the second byte of a double-byte one.
            if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '\\') return {};
            ++i;
            continue;
        }
        if (c == 0x80 || c == 0xFF || i + 1 >= size) {
            // No lead byte, or one without its second byte: a character of its own.
            check.listed = false;
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        // A stray one after a lone first byte still splits the path once it is converted
        // for the disk.
        if (trail < 0x20 || trail == 0x7F || trail == '/' || trail == ':') return {};
        if (trail < 0x40 || trail == 0xFF) check.listed = false;
        i += 2;
    }
    return check;
}

// Puts the presence marks in front of item texts. The download folder is listed once, on
// the first text marked, so a catalogue of many thousand items is marked with one listing
// instead of a file-system query per item; the listing only rules items out, and a name
// it holds is still asked about (it may be a link that leads nowhere).
class PresenceMarks {
public:
    explicit PresenceMarks(const Text& runDirectory) : runDirectory_(runDirectory) {}
    PresenceMarks(const PresenceMarks&) = delete;
    PresenceMarks& operator=(const PresenceMarks&) = delete;

    // "[√]" or "[×]" + text.
    Text Marked(std::string_view text) {
        const NameCheck check = CheckName(text);
        bool present = false;
        if (check.safe) {
            if (!listed_) List();
            const bool ruledOut = names_ && check.listed && !stems_.count(text);
            present = !ruledOut && Platform::PathExists(PresencePath(runDirectory_, Text(text)));
        }
        const std::string_view mark = present ? kCheckMark : kCrossMark;
        Text marked;
        marked.reserve(mark.size() + text.size());
        marked.append(mark).append(text);
        return marked;
    }

private:
    // The names in the download folder, kept by what comes before ".pdf" (the only names
    // an item is looked for under). No listing when it cannot stand in for the queries:
    // an empty result may also be a folder that cannot be listed.
    void List() {
        listed_ = true;
        const Text folder = DownloadFolder(runDirectory_);
        if (!Platform::IsDirectory(folder)) {
            names_.emplace();  // nothing can be in it
            return;
        }
        std::vector<Text> names = Platform::FindFiles(folder, "*", false);
        if (names.empty()) return;
        names_ = std::move(names);
        constexpr std::string_view kPdf = ".pdf";
        stems_.reserve(names_->size());
        for (const Text& name : *names_) {
            const std::string_view view(name);
            if (view.size() >= kPdf.size() && view.substr(view.size() - kPdf.size()) == kPdf)
                stems_.insert(view.substr(0, view.size() - kPdf.size()));
        }
    }

    const Text& runDirectory_;
    bool listed_ = false;
    std::optional<std::vector<Text>> names_;
    std::unordered_set<std::string_view> stems_;  // into names_
};

// An entry whose value has no "@@" (which includes an absent section or key) has no
// defined meaning. Skipping it would move every later item down by one and give later
// entries the wrong parents and links, so it still takes its place: an item with the text
// before any "%%", added as a child of the last item so far, which puts it at exactly the
// index entry k should have without moving any item that a later entry adds in pre-order;
// and, from section 2 on, one link (its own when it has one, else empty) so that the
// item-to-link alignment of the rest of the file holds.
void AddDamagedEntry(std::int32_t k, std::string_view value, const RecordSeparators& at, Text text,
                     Model::TreeModel& tree, ShareLinkList& links) {
    const std::int32_t last = tree.ItemCount() - 1;
    tree.AddItem(last >= 0 ? std::optional<std::int32_t>(last) : std::nullopt, std::move(text));
    if (at.link[0] != std::string_view::npos || k >= kFirstLinkedEntry) links.emplace_back(RecordLink(value, at));
}

// FillFromProfile, with each entry's text marked as it is added when `marks` are given
// (into a tree that starts empty: the first entry's item is the catalogue's root heading,
// item 0 for good, and goes without a mark).
void FillEntries(const Platform::ProfileFile& file, Model::TreeModel& tree, ShareLinkList& links,
                 PresenceMarks* marks) {
    // Every named section counts, not only those whose names would fit the platform's
    // name list: a long catalogue must not lose its tail without a word. The entries are
    // then looked up by number, not by the names listed.
    const std::int32_t count = file.NamedSectionCount();
    links.reserve(links.size() + static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) {
        // The fields are the pieces of cutting the value at "@@" and at "%%", found in
        // place rather than cut out: a catalogue has a hundred thousand values.
        const std::string_view v = file.ValueView(std::to_string(k), kEntryKey).value_or(std::string_view());
        const RecordSeparators at = FindRecordSeparators(v);
        const bool damaged = at.field[0] == std::string_view::npos;
        const std::string_view name = v.substr(0, damaged ? at.link[0] : at.field[0]);
        Text text = marks && k > 0 ? marks->Marked(name) : Text(name);
        if (damaged) {
            AddDamagedEntry(k, v, at, std::move(text), tree, links);
            continue;
        }
        tree.AddItem(ParentOfField(Piece(v, at.field[0] + kSeparatorSize, at.field[1])), std::move(text));
        if (at.link[0] != std::string_view::npos) links.emplace_back(RecordLink(v, at));
    }
}

}  // namespace

Text CatalogueUrl() { return Text("http://") + Build::kServer + "/ZXData.ini"; }
Text CataloguePath(const Text& runDirectory) { return runDirectory + "/ZXData.ini"; }
Text DownloadFolder(const Text& runDirectory) { return runDirectory + kDownloadFolderName; }
Text PresencePath(const Text& runDirectory, const Text& itemText) {
    return DownloadFolder(runDirectory) + "/" + itemText + ".pdf";
}

bool IsSafeItemName(const Text& itemText) { return CheckName(itemText).safe; }

void FillFromProfile(const Platform::ProfileFile& file, Model::TreeModel& tree, ShareLinkList& links) {
    FillEntries(file, tree, links, nullptr);
}

void LoadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                   const Platform::ProfileFile& file) {
    // The tree's views see the catalogue once, with its marks, instead of every entry and
    // every mark as it comes.
    Model::TreeModel::BulkChange bulk(tree);
    if (tree.ItemCount() > 0) {
        // Items already there are marked with the rest, after them.
        FillFromProfile(file, tree, links);
        MarkPresence(tree, runDirectory);
        return;
    }
    // Each text is marked as its item is made, while it is at hand: the catalogue is not
    // walked a second time, nor every text copied once more.
    PresenceMarks marks(runDirectory);
    FillEntries(file, tree, links, &marks);
}

void MarkPresence(Model::TreeModel& tree, const Text& runDirectory) {
    // The first item is left without a mark: it is the catalogue's root heading. (The
    // count's own index, one past the last item, names no item and is not visited.)
    PresenceMarks marks(runDirectory);
    for (std::int32_t j = 1; j < tree.ItemCount(); ++j) tree.SetItemText(j, marks.Marked(tree.ItemAt(j)->text));
}

void ExpandAll(Model::TreeModel& tree) {
    for (std::int32_t i = 0; i < tree.ItemCount(); ++i) tree.ExpandItem(i);
}

}  // namespace Catalogue
