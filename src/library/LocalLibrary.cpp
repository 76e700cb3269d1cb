#include "library/LocalLibrary.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "catalogue/Catalogue.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "library/Log.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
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

// The level of each record when added in order (top level: 1), as AddItem places it: a
// parent that names no item yet puts the record at the top level. Stops at the first
// record deeper than kMaxLevels and gives false.
bool WithinLevels(const std::vector<ParsedRecord>& records) {
    std::vector<int> levels;
    levels.reserve(records.size());
    for (const ParsedRecord& record : records) {
        const bool hasParent = record.parent && *record.parent >= 0 &&
                               static_cast<std::size_t>(*record.parent) < levels.size();
        const int level = hasParent ? levels[static_cast<std::size_t>(*record.parent)] + 1 : 1;
        if (level > kMaxLevels) return false;
        levels.push_back(level);
    }
    return true;
}

// Top level: 1; no item (-1): 0. An index past the end counts as a top-level item.
int LevelOf(const Model::TreeModel& tree, std::int32_t index) {
    if (index < 0) return 0;
    const Model::TreeModel::Item* item = tree.ItemAt(index);
    return item ? item->level + 1 : 1;
}

}  // namespace

bool IsBlankName(const Text& name) {
    for (std::size_t pos = 0; pos < name.size();) {
        const char c = name[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            ++pos;
        } else if (name.compare(pos, 2, "\xA1\xA1") == 0) {
            pos += 2;
        } else {
            return false;
        }
    }
    return true;
}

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

void LocalLibrary::Settle() {
    currentLocalItem_ = tree_.SelectedIndex();
    Remember();
}

void LocalLibrary::Load() {
    const Text runDirectory = Platform::RunDirectory();
    bool mayStore = true;
    // Why the tree cannot be stored this time; the user hears of it once per entry.
    std::optional<Text> failure;
    if (tree_.ItemCount() > 0) tree_.ClearItems();
    std::int32_t reselect = -1;
    if (treeIsLibrary_) {
        // The tree the run left; the item selected then is still the one in the viewer.
        if (currentLocalItem_ >= 0 && static_cast<std::size_t>(currentLocalItem_) < kept_.size())
            reselect = currentLocalItem_;
        AddRecords(tree_, kept_);
        if (!Save()) failure = saveFailure_;
    } else {
        const Text path = LibraryFilePath(runDirectory);
        const LibraryFileContent stored = ReadLibraryFile(path);
        // A library file that exists but cannot be read must not be replaced by a tree
        // that lacks its items, nor may files be marked that it would then not list.
        if (stored.status == ReadStatus::Unreadable) {
            mayStore = false;
            failure = stored.reason;
            qCWarning(lcLibrary, "%s cannot be read: %s", Platform::TextToUtf8(path).c_str(),
                      Platform::TextToUtf8(stored.reason).c_str());
        }
        if (stored.encoding == FileEncoding::Unknown) {
            // Read byte for byte; the close-time save writes those bytes back, but the file
            // as it was is kept beside it in case it meant something else (written once:
            // a backup that already holds these bytes is left as it is).
            const Text backup = runDirectory + "/" + kLibraryBackupFileName;
            Bytes backedUp;
            errno = 0;
            const bool kept = (Platform::ReadWholeFile(backup, backedUp) && backedUp == stored.original) ||
                              Platform::WriteFileAtomically(backup, stored.original);
            if (!kept) {
                mayStore = false;
                failure = SystemReason(errno != 0 ? errno : EIO);
                qCWarning(lcLibrary, "%s cannot be written: %s", Platform::TextToUtf8(backup).c_str(),
                          Platform::TextToUtf8(*failure).c_str());
            }
            Platform::ShowMessage(kMessageUnknownEncoding);
        }
        if (!WithinLevels(stored.records)) {
            mayStore = false;
            Platform::ShowMessage(kMessageTooDeepFile);
        } else {
            for (const ParsedRecord& record : stored.records) tree_.AddItem(record.parent, record.text);
        }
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
    tree_.SetSelectedIndex(reselect);
    treeIsLibrary_ = mayStore;
    Settle();

    // Stored before the files are marked: a crash in between leaves unmarked files, which
    // the next entry finds again, instead of marked files that no stored item names. A
    // failed store marks nothing for the same reason.
    if (mayStore && !failure && added && !Save()) failure = saveFailure_;
    if (failure) {
        Platform::ShowMessage(kMessageSaveFailed + *failure);
        return;
    }
    if (!mayStore) return;
    const Text prefix = folder + "/";
    for (const Text& name : unmarked) RenameChecked(prefix + name, prefix + kCheckMark + name);
}

bool LocalLibrary::Save() {
    if (!treeIsLibrary_) return true;
    const Text path = LibraryFilePath(Platform::RunDirectory());
    if (WriteLibraryFile(path, RecordsOfTree(tree_), &saveFailure_)) {
        saveFailure_.clear();
        return true;
    }
    qCWarning(lcLibrary, "%s cannot be stored: %s", Platform::TextToUtf8(path).c_str(),
              Platform::TextToUtf8(saveFailure_).c_str());
    return false;
}

bool LocalLibrary::SaveOnClose() {
    if (Save()) return true;
    // Written atomically like every file of the program; when even this fails (a full
    // disk), the log is all that is left.
    const Text marker = Platform::RunDirectory() + "/" + kUnsavedMarkerFileName;
    if (!Platform::WriteFileAtomically(marker, saveFailure_))
        qCWarning(lcLibrary, "%s cannot be written either", Platform::TextToUtf8(marker).c_str());
    return false;
}

void ReportUnsavedLibrary() {
    const Text marker = Platform::RunDirectory() + "/" + kUnsavedMarkerFileName;
    Bytes reason;
    if (!Platform::FileExists(marker)) return;
    if (!Platform::ReadWholeFile(marker, reason)) reason.clear();
    Platform::ShowMessage(kMessageSaveFailed + reason);
    Platform::DeleteFile(marker);
}

void LocalLibrary::Reset() {
    tree_.ClearItems();
    // The emptied tree is what the next close stores: a library file without items.
    treeIsLibrary_ = true;
    Settle();
    const Text prefix = LocalFolderPath(Platform::RunDirectory()) + "/";
    for (const Text& name : ListPdfFiles(prefix, kPdfPattern)) {
        if (!HasCheckMark(name)) continue;
        if (const std::optional<Text> unmarked = UnmarkedName(name)) RenameChecked(prefix + name, prefix + *unmarked);
    }
    Platform::ShowMessage(kMessageResetDone);
}

void LocalLibrary::NoteSelection() { currentLocalItem_ = tree_.SelectedIndex(); }

void LocalLibrary::OpenLocalAtlas(Model::PdfViewer& viewer, const BusyIndicator& busy) {
    NoteSelection();
    if (busy) busy(true);
    const Text text = tree_.ItemText(tree_.SelectedIndex());
    const Text runDirectory = Platform::RunDirectory();
    viewer.SetWorkFolder(runDirectory);
    // The viewer finds the file by its own bytes, also where its name is not UTF-8.
    viewer.OpenDocument(LocalAtlasPath(runDirectory, text));
    viewer.FinishOpenFirst();
    viewer.FinishOpenSecond();
    if (busy) busy(false);
}

std::optional<Text> LocalLibrary::Ask(const Text& purpose, const NamePrompt& prompt) {
    inputPurpose_ = purpose;
    if (!prompt) return std::nullopt;
    std::optional<Text> confirmed = prompt(purpose);
    if (!confirmed) return std::nullopt;
    if (IsBlankName(*confirmed)) {
        Platform::ShowMessage(kMessageEnterText);
        return std::nullopt;
    }
    inputText_ = *confirmed;
    return confirmed;
}

std::optional<std::int32_t> LocalLibrary::SelectedOrAsk() const {
    const std::int32_t selected = tree_.SelectedIndex();
    if (selected >= 0) return selected;
    Platform::ShowMessage(kMessageSelectFirst);
    return std::nullopt;
}

void LocalLibrary::AddTopCategory(const NamePrompt& prompt) {
    const std::optional<Text> name = Ask(kPurposeAddTop, prompt);
    if (!name) return;
    tree_.AddItem(std::nullopt, *name, true);
    Settle();
}

void LocalLibrary::AddChildCategory(const NamePrompt& prompt) {
    const std::optional<std::int32_t> parent = SelectedOrAsk();
    if (!parent) return;
    if (LevelOf(tree_, *parent) >= kMaxLevels) {
        Platform::ShowMessage(kMessageTooDeep);
        return;
    }
    const std::optional<Text> name = Ask(kPurposeAddChild, prompt);
    if (!name) return;
    tree_.AddItem(*parent, *name, true);
    Settle();
}

void LocalLibrary::DeleteCategory() {
    const std::optional<std::int32_t> current = SelectedOrAsk();
    if (!current) return;
    tree_.DeleteItem(*current);
    Settle();
}

void LocalLibrary::MoveAtlas(const NamePrompt& prompt) {
    inputPurpose_ = kPurposeMove;
    const std::optional<std::int32_t> current = SelectedOrAsk();
    if (!current) return;
    if (!ContainsPdfIgnoringCase(tree_.ItemText(*current))) {
        Platform::ShowMessage(kMessageOnlyPdf);
        return;
    }
    const std::optional<Text> name = Ask(kPurposeMove, prompt);
    if (!name) return;

    const std::int32_t selected = tree_.SelectedIndex();
    const Model::TreeModel::Item* atlas = tree_.ItemAt(selected);
    if (!atlas) return;
    const std::int32_t end = selected + tree_.SubtreeSize(atlas);
    std::int32_t target = -1;
    bool insideOnly = false;
    for (std::int32_t i = 0; i < tree_.ItemCount(); ++i) {
        if (tree_.ItemText(i) != *name) continue;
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
    int height = 0;
    const int atlasLevel = LevelOf(tree_, selected);
    for (std::int32_t i = selected; i < end; ++i) {
        moved.push_back(Moved{tree_.ItemText(i), tree_.IsBold(i), i == selected ? -1 : tree_.ParentIndex(i) - selected});
        height = std::max(height, LevelOf(tree_, i) - atlasLevel + 1);
    }
    if (LevelOf(tree_, target) + height > kMaxLevels) {
        Platform::ShowMessage(kMessageTooDeep);
        return;
    }
    const std::int32_t root = tree_.AddItem(target, moved.front().text);
    // Each copy lands as the last child of a parent on the copy's rightmost path, so the
    // copy is laid out in the same pre-order: offset k lands at root + k.
    for (std::size_t k = 1; k < moved.size(); ++k)
        tree_.AddItem(root + moved[k].parentOffset, moved[k].text, moved[k].bold);
    // The selection goes with the atlas to its new place before the old one goes.
    tree_.SetSelectedIndex(root);
    tree_.DeleteItem(atlas->index);
    Settle();
}

}  // namespace Library
