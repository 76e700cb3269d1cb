#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/LibraryFile.h"
#include "platform/Text.h"

namespace Ui {
class PdfViewer;
class TreeModel;
}

namespace Library {

// Opens the input window for `purpose` (an InputPurpose value) and returns when it has
// been closed: the text confirmed with its button, or nothing when it was closed otherwise.
using NamePrompt = std::function<std::optional<Text>(const Text& purpose)>;
// Shows (true) or hides (false) the busy indicator.
using BusyIndicator = std::function<void(bool shown)>;

// The title of the input window for an InputPurpose value (empty for any other text).
Text InputWindowTitle(const Text& purpose);

// The local library of one run: the local tree 树型框2 and what the run must remember
// about it (CurrentLocalItem, InputPurpose, InputText, whether the tree holds the library).
// The shell owns one for the whole run. Paths are taken from the run directory at each call.
//
// Entering local mode runs KeepTreeForReload, then empties the tree, then Load:
// the tree of the run is kept across the reload, so a second entry loses neither the
// edits of the run nor the files first found in it.
class LocalLibrary {
public:
    explicit LocalLibrary(Ui::TreeModel& tree);
    LocalLibrary(const LocalLibrary&) = delete;
    LocalLibrary& operator=(const LocalLibrary&) = delete;

    // Before the shell empties the tree on entering local mode. Keeps the tree in memory
    // for the next Load and stores it in Data.ini; does nothing before the first Load.
    void KeepTreeForReload();
    // LoadLocalLibrary: the stored tree (kept or read from Data.ini), then every PDF of the
    // local folder without the mark at the top level; expands all; marks the new files.
    void Load();
    // SaveLocalLibrary: writes the tree to Data.ini atomically (with no items the file is
    // deleted). Leaves Data.ini alone when the tree was never loaded in this run. False
    // when the file could not be written.
    bool Save();
    // ResetLocalRecords: empties the tree, takes the mark off the files and reports.
    void Reset();

    // OpenLocalAtlas: notes the selection and shows the selected atlas in the viewer.
    void OpenLocalAtlas(Ui::PdfViewer& viewer, const BusyIndicator& busy);
    // The first step of OpenLocalAtlas: CurrentLocalItem follows the selection.
    void NoteSelection();

    // The four commands of the pop-up menu.
    void AddTopCategory(const NamePrompt& prompt);
    void AddChildCategory(const NamePrompt& prompt);
    void DeleteCategory();
    void MoveAtlas(const NamePrompt& prompt);

    // 0 before any selection in the run, -1 after a change to no selection.
    std::int32_t CurrentLocalItem() const { return currentLocalItem_.value_or(0); }
    const Text& InputPurpose() const { return inputPurpose_; }
    const Text& InputText() const { return inputText_; }
    // Whether the tree holds the library of this run (loaded, or emptied by a reset).
    bool TreeIsLibrary() const { return treeIsLibrary_; }

private:
    // Sets InputPurpose, opens the window and keeps a confirmed text as InputText.
    void Ask(const Text& purpose, const NamePrompt& prompt);
    // CurrentLocalItem when it names an item that was selected in this run.
    std::optional<std::int32_t> SelectedInRun() const;

    Ui::TreeModel& tree_;
    bool treeIsLibrary_ = false;
    std::optional<std::vector<LibraryRecord>> kept_;
    std::optional<std::int32_t> currentLocalItem_;  // nothing until the first selection
    Text inputPurpose_;
    Text inputText_;
};

}  // namespace Library
