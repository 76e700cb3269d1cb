#include "catalogue/Catalogue.h"

#include <string>

#include "BuildConfig.h"
#include "catalogue/RecordText.h"
#include "platform/ProfileFile.h"
#include "platform/Wait.h"
#include "model/TreeModel.h"

namespace Catalogue {

namespace {

constexpr char kDownloadFolderName[] = "/\xCD\xF8\xC2\xE7\xCF\xC2\xD4\xD8PDF";  // "/网络下载PDF"
constexpr char kEntryKey[] = "test";
constexpr char kFieldSeparator[] = "@@";
constexpr char kLinkSeparator[] = "%%";
constexpr std::int32_t kFetchWaitMs = 500;
// Sections "0" and "1" carry no link; from section 2 on, entry k's item takes link k - 1.
constexpr std::int32_t kFirstLinkedEntry = 2;

// The link piece of a value holding "%%": the text after the first "%%" up to the next one
// or the end. "%%" with nothing after it gives an empty link rather than no link, so every
// later link stays with its own item.
Text LinkOf(const Text& value) {
    std::vector<Text> pieces = CutText(value, kLinkSeparator);
    return pieces.size() >= 2 ? std::move(pieces[1]) : Text();
}

// An entry whose value has no "@@" (which includes an absent section or key) has no
// defined meaning. Skipping it would move every later item down by one and give later
// entries the wrong parents and links, so it still takes its place: an item with the text
// before any "%%", added as a child of the last item so far, which puts it at exactly the
// index entry k should have without moving any item that a later entry adds in pre-order;
// and, from section 2 on, one link (its own when it has one, else empty) so that the
// item-to-link alignment of the rest of the file holds.
void AddDamagedEntry(std::int32_t k, const Text& value, Model::TreeModel& tree, ShareLinkList& links) {
    const std::vector<Text> pieces = CutText(value, kLinkSeparator);
    const Text name = pieces.empty() ? Text() : pieces[0];
    const std::int32_t last = tree.ItemCount() - 1;
    tree.AddItem(last >= 0 ? std::optional<std::int32_t>(last) : std::nullopt, name);
    if (ContainsSeparator(value, kLinkSeparator))
        links.push_back(LinkOf(value));
    else if (k >= kFirstLinkedEntry)
        links.emplace_back();
}

}  // namespace

Text CatalogueUrl() { return Text("http://") + Build::kServer + "/ZXData.ini"; }
Text CataloguePath(const Text& runDirectory) { return runDirectory + "/ZXData.ini"; }
Text DownloadFolder(const Text& runDirectory) { return runDirectory + kDownloadFolderName; }
Text PresencePath(const Text& runDirectory, const Text& itemText) {
    return DownloadFolder(runDirectory) + "/" + itemText + ".pdf";
}

void FillFromProfile(const Platform::ProfileFile& file, Model::TreeModel& tree, ShareLinkList& links) {
    // Every named section counts, not only those whose names would fit the platform's
    // name list: a long catalogue must not lose its tail without a word. The entries are
    // then looked up by number, not by the names listed.
    const std::int32_t count = file.NamedSectionCount();
    for (std::int32_t k = 0; k < count; ++k) {
        const Text value = file.String(std::to_string(k), kEntryKey);
        if (!ContainsSeparator(value, kFieldSeparator)) {
            AddDamagedEntry(k, value, tree, links);
            continue;
        }
        const std::vector<Text> fields = CutText(value, kFieldSeparator);
        const Text& name = fields[0];
        const Text parentField = fields.size() >= 2 ? fields[1] : Text();
        tree.AddItem(ParentOfField(parentField), name);
        if (ContainsSeparator(value, kLinkSeparator)) links.push_back(LinkOf(value));
    }
}

void ReadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& path) {
    Platform::ProfileFile file;
    file.Load(path);  // a file that cannot be read has no sections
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
    ReadCatalogue(tree, links, path);
    MarkPresence(tree, runDirectory);
}

void MarkPresence(Model::TreeModel& tree, const Text& runDirectory) {
    // The first item is left without a mark: it is the catalogue's root heading. (The
    // count's own index, one past the last item, names no item and is not visited.)
    const std::int32_t count = tree.ItemCount();
    for (std::int32_t j = 1; j < count; ++j) {
        const Text text = tree.ItemText(j);
        const bool present = Platform::PathExists(PresencePath(runDirectory, text));
        tree.SetItemText(j, Text(present ? kCheckMark : kCrossMark) + text);
    }
}

void ExpandAll(Model::TreeModel& tree) {
    for (std::int32_t i = 0; i < tree.ItemCount(); ++i) tree.ExpandItem(i);
}

}  // namespace Catalogue
