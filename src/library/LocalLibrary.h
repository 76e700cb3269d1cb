#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/LibraryFile.h"
#include "platform/Text.h"

namespace Model {
class PdfViewer;
class TreeModel;
}  // namespace Model

namespace Library {

// Opens the input window for `purpose` (an InputPurpose value) and returns when it has
// been closed: the text confirmed with its button, or nothing when it was closed otherwise.
using NamePrompt = std::function<std::optional<Text>(const Text& purpose)>;
// Shows (true) or hides (false) the busy indicator.
using BusyIndicator = std::function<void(bool shown)>;

// The title of the input window for an InputPurpose value (empty for any other text).
Text InputWindowTitle(const Text& purpose);

// The local library of one run: the local tree 树型框2 and what the run must remember
// about it. CurrentLocalItem, InputPurpose and InputText live in the shell's global state
// and are handed in by reference. The shell owns one LocalLibrary for the whole run;
// paths are taken from the run directory at each call.
//
// The local tree changes only through this class (and the shell's emptying of it on
// entering local mode), so after each of its own changes the class keeps a copy of the
// tree. A second entry into local mode rebuilds the tree from that copy, not from the
// file: it loses neither the edits of the run nor the files first found in it.
class LocalLibrary {
public:
    LocalLibrary(Model::TreeModel& tree, std::int32_t& currentLocalItem, Text& inputPurpose, Text& inputText);
    LocalLibrary(const LocalLibrary&) = delete;
    LocalLibrary& operator=(const LocalLibrary&) = delete;

    // LoadLocalLibrary, on entering local mode once the tree has been emptied: the stored
    // tree (on a later entry in the run, the tree as the run left it, which is stored in
    // Data.ini first), then every PDF of the local folder without the mark at the top
    // level; expands all; stores the tree when files were added; marks the new files.
    void Load();
    // SaveLocalLibrary: writes the tree to Data.ini atomically (with no items the file is
    // deleted). Leaves Data.ini alone when the tree was never loaded in this run. False
    // when the file could not be written.
    bool Save();
    // ResetLocalRecords: empties the tree, takes the mark off the files and reports.
    void Reset();

    // OpenLocalAtlas: notes the selection and shows the selected atlas in the viewer.
    void OpenLocalAtlas(Model::PdfViewer& viewer, const BusyIndicator& busy);
    // The first step of OpenLocalAtlas: CurrentLocalItem follows the selection.
    void NoteSelection();

    // The four commands of the pop-up menu. Adding a sub-category and deleting need an
    // item selected in this run (CurrentLocalItem is 0 before that, which would name the
    // first item without the user having chosen it).
    void AddTopCategory(const NamePrompt& prompt);
    void AddChildCategory(const NamePrompt& prompt);
    void DeleteCategory();
    void MoveAtlas(const NamePrompt& prompt);

    // Whether the tree holds the library of this run (loaded, or emptied by a reset).
    bool TreeIsLibrary() const { return treeIsLibrary_; }

private:
    // Sets InputPurpose, opens the window and keeps a confirmed text as InputText.
    void Ask(const Text& purpose, const NamePrompt& prompt);
    // CurrentLocalItem when it names an item and a selection was made in this run.
    std::optional<std::int32_t> SelectedInRun() const;
    void Remember();

    Model::TreeModel& tree_;
    std::int32_t& currentLocalItem_;
    Text& inputPurpose_;
    Text& inputText_;
    bool selectedInRun_ = false;
    bool treeIsLibrary_ = false;
    std::vector<LibraryRecord> kept_;  // the tree after the last change made here
};

}  // namespace Library
