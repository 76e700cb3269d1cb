#include "library/LocalLibrary.h"

#include <unordered_set>

#include "catalogue/Catalogue.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "platform/MessageBox.h"
#include "platform/RunDirectory.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"

namespace Library {
namespace {

bool ContainsPdfIgnoringCase(const Text& text) {
    for (std::size_t pos = 0; pos + 4 <= text.size(); ++pos) {
        if (text[pos] != '.') continue;
        const char p = text[pos + 1], d = text[pos + 2], f = text[pos + 3];
        if ((p == 'p' || p == 'P') && (d == 'd' || d == 'D') && (f == 'f' || f == 'F')) return true;
    }
    return false;
}

}  // namespace

Text InputWindowTitle(const Text& purpose) {
    if (purpose == kPurposeMove) return kTitleMove;
    if (purpose == kPurposeAddTop) return kTitleAddTop;
    if (purpose == kPurposeAddChild) return kTitleAddChild;
    return Text();
}

LocalLibrary::LocalLibrary(Model::TreeModel& tree, std::int32_t& currentLocalItem, Text& inputPurpose,
                           Text& inputText)
    : tree_(tree), currentLocalItem_(currentLocalItem), inputPurpose_(inputPurpose), inputText_(inputText) {}

void LocalLibrary::Remember() { kept_ = RecordsOfTree(tree_); }

void LocalLibrary::Load() {
    const Text runDirectory = Platform::RunDirectory();
    bool mayStore = true;
    if (tree_.ItemCount() > 0) tree_.ClearItems();
    if (treeIsLibrary_) {
        AddRecords(tree_, kept_);
        Save();
    } else {
        const LibraryFileContent stored = ReadLibraryFile(LibraryFilePath(runDirectory));
        // A library file that exists but cannot be read must not be replaced by a tree
        // that lacks its items, nor may files be marked that it would then not list.
        mayStore = stored.status != ReadStatus::Unreadable;
        for (const ParsedRecord& record : stored.records) tree_.AddItem(record.parent, record.text);
    }

    const Text folder = LocalFolderPath(runDirectory);
    std::unordered_set<Text> texts;
    for (std::int32_t i = 0; i < tree_.ItemCount(); ++i) texts.insert(tree_.ItemText(i));
    std::vector<Text> unmarked;
    bool added = false;
    for (Text& name : ListPdfFiles(folder, kPdfPattern)) {
        if (HasCheckMark(name)) continue;
        // An item of the same text already shows the file "[√]" + name, so a file whose
        // mark could not be given last time (its marked twin exists, or the folder is
        // read-only) must not pile up one more item at every entry.
        if (texts.insert(name).second) {
            tree_.AddItem(std::nullopt, name);
            added = true;
        }
        unmarked.push_back(std::move(name));
    }
    Catalogue::ExpandAll(tree_);
    treeIsLibrary_ = mayStore;
    Remember();
    if (!mayStore) return;

    // Stored before the files are marked: a crash in between leaves unmarked files, which
    // the next entry finds again, instead of marked files that no stored item names.
    if (added) Save();
    const Text prefix = folder + "/";
    for (const Text& name : unmarked) RenameChecked(prefix + name, prefix + kCheckMark + name);
}

bool LocalLibrary::Save() {
    if (!treeIsLibrary_) return true;
    return WriteLibraryFile(LibraryFilePath(Platform::RunDirectory()), RecordsOfTree(tree_));
}

void LocalLibrary::Reset() {
    tree_.ClearItems();
    // The emptied tree is what the next close stores: a library file without items.
    treeIsLibrary_ = true;
    kept_.clear();
    const Text prefix = LocalFolderPath(Platform::RunDirectory()) + "/";
    for (const Text& name : ListPdfFiles(prefix, kPdfPattern)) {
        if (!HasCheckMark(name)) continue;
        if (const std::optional<Text> unmarked = UnmarkedName(name)) RenameChecked(prefix + name, prefix + *unmarked);
    }
    Platform::ShowMessage(kMessageResetDone);
}

void LocalLibrary::NoteSelection() {
    currentLocalItem_ = tree_.SelectedIndex();
    selectedInRun_ = true;
}

void LocalLibrary::OpenLocalAtlas(Model::PdfViewer& viewer, const BusyIndicator& busy) {
    NoteSelection();
    if (busy) busy(true);
    const Text text = tree_.ItemText(tree_.SelectedIndex());
    const Text runDirectory = Platform::RunDirectory();
    viewer.SetWorkFolder(runDirectory);
    viewer.OpenDocument(LocalAtlasPath(runDirectory, text));
    viewer.FinishOpenFirst();
    viewer.FinishOpenSecond();
    if (busy) busy(false);
}

void LocalLibrary::Ask(const Text& purpose, const NamePrompt& prompt) {
    inputPurpose_ = purpose;
    if (!prompt) return;
    if (std::optional<Text> confirmed = prompt(purpose)) inputText_ = std::move(*confirmed);
}

std::optional<std::int32_t> LocalLibrary::SelectedInRun() const {
    if (!selectedInRun_ || currentLocalItem_ < 0 || currentLocalItem_ >= tree_.ItemCount()) return std::nullopt;
    return currentLocalItem_;
}

void LocalLibrary::AddTopCategory(const NamePrompt& prompt) {
    Ask(kPurposeAddTop, prompt);
    tree_.AddItem(std::nullopt, inputText_, true);
    Remember();
}

void LocalLibrary::AddChildCategory(const NamePrompt& prompt) {
    if (!SelectedInRun()) {
        Platform::ShowMessage(kMessageSelectFirst);
        return;
    }
    Ask(kPurposeAddChild, prompt);
    tree_.AddItem(currentLocalItem_, inputText_, true);
    Remember();
}

void LocalLibrary::DeleteCategory() {
    const std::optional<std::int32_t> current = SelectedInRun();
    if (!current) {
        Platform::ShowMessage(kMessageSelectFirst);
        return;
    }
    tree_.DeleteItem(*current);
    Remember();
}

void LocalLibrary::MoveAtlas(const NamePrompt& prompt) {
    inputPurpose_ = kPurposeMove;
    if (!ContainsPdfIgnoringCase(tree_.ItemText(tree_.SelectedIndex()))) {
        Platform::ShowMessage(kMessageOnlyPdf);
        return;
    }
    Ask(kPurposeMove, prompt);

    const std::int32_t selected = tree_.SelectedIndex();
    const Model::TreeModel::Item* atlas = tree_.ItemAt(selected);
    if (!atlas) return;
    const std::int32_t end = selected + atlas->subtreeSize;
    std::int32_t target = -1;
    bool insideOnly = false;
    for (std::int32_t i = 0; i < tree_.ItemCount(); ++i) {
        if (tree_.ItemText(i) != inputText_) continue;
        if (i >= selected && i < end) {
            insideOnly = true;  // the atlas itself or an item below it
            continue;
        }
        target = i;
        break;
    }
    if (target < 0) {
        Platform::ShowMessage(insideOnly ? kMessageMoveIntoItself : kMessageNoSuchCategory);
        return;
    }

    // The atlas moves with whatever was put below it, so nothing drops out of the tree.
    struct Moved {
        Text text;
        bool bold;
        std::int32_t parentOffset;  // from the atlas; -1 for the atlas itself
    };
    std::vector<Moved> moved;
    for (std::int32_t i = selected; i < end; ++i)
        moved.push_back(Moved{tree_.ItemText(i), tree_.IsBold(i), i == selected ? -1 : tree_.ParentIndex(i) - selected});
    const std::int32_t root = tree_.AddItem(target, moved.front().text);
    // Each copy lands as the last child of a parent on the copy's rightmost path, so the
    // copy is laid out in the same pre-order: offset k lands at root + k.
    for (std::size_t k = 1; k < moved.size(); ++k)
        tree_.AddItem(root + moved[k].parentOffset, moved[k].text, moved[k].bold);
    tree_.DeleteItem(tree_.SelectedIndex());
    Remember();
}

}  // namespace Library
