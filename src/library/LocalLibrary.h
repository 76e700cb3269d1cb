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

// Whether a name typed into the input window is empty or only blanks: half-width (space,
// tab and the other ASCII white space) or the full-width blank "　" (0xA1 0xA1).
bool IsBlankName(const Text& name);

// The local library of one run: the local tree 树型框2 and what the run must remember
// about it. CurrentLocalItem, InputPurpose and InputText live in the shell's global state
// and are handed in by reference. The shell owns one LocalLibrary for the whole run;
// paths are taken from the run directory at each call.
//
// The item a command acts on is the tree's selection, the row the view highlights.
// CurrentLocalItem follows it through every change made here (moves, additions, deletions,
// the reset and the rebuild on entering local mode): it is -1 once the selected item has
// gone, and the commands that need an item then ask for one.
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
    // Data.ini first, and the item that was selected is selected again), then every PDF
    // of the local folder without the mark at the top level; expands all; stores the tree
    // when files were added; marks the new files.
    //
    // A Data.ini in UTF-8 is read as such (it is stored back in the code page). One whose
    // encoding cannot be told is read byte for byte, copied to Data.ini.bak first, and the
    // user is told. One whose items nest deeper than kMaxLevels is not loaded at all and
    // is left as it is.
    //
    // When the tree cannot be stored (Data.ini cannot be written, or exists but cannot be
    // read), no file is marked: a marked file that no stored item names would vanish from
    // the tree at the next start. The user is told once, with the system's reason.
    void Load();
    // SaveLocalLibrary: writes the tree to Data.ini atomically (with no items the file is
    // deleted). Leaves Data.ini alone when the tree was never loaded in this run. False
    // when the file could not be written (the reason is logged).
    bool Save();
    // The save when the program closes: a failure is logged and left in a marker beside
    // Data.ini for the next start to show (ReportUnsavedLibrary).
    bool SaveOnClose();
    // ResetLocalRecords: empties the tree, takes the mark off the files and reports.
    void Reset();

    // OpenLocalAtlas: notes the selection and shows the selected atlas in the viewer.
    void OpenLocalAtlas(Model::PdfViewer& viewer, const BusyIndicator& busy);
    // The first step of OpenLocalAtlas: CurrentLocalItem follows the selection.
    void NoteSelection();

    // The four commands of the pop-up menu. Adding a sub-category, deleting and moving
    // need a selected item. A closed input window cancels the command; an empty or blank
    // name is refused. A moved atlas stays selected at its new place.
    void AddTopCategory(const NamePrompt& prompt);
    void AddChildCategory(const NamePrompt& prompt);
    void DeleteCategory();
    void MoveAtlas(const NamePrompt& prompt);

    // Whether the tree holds the library of this run (loaded, or emptied by a reset).
    bool TreeIsLibrary() const { return treeIsLibrary_; }

private:
    // Sets InputPurpose, opens the window and keeps a confirmed text as InputText; nothing
    // when the window was closed without confirming or the name is blank (refused with
    // a message).
    std::optional<Text> Ask(const Text& purpose, const NamePrompt& prompt);
    // The selected item, or a message asking for one.
    std::optional<std::int32_t> SelectedOrAsk() const;
    // After a change made here: CurrentLocalItem follows the selection, the tree is kept.
    void Settle();
    void Remember();

    Model::TreeModel& tree_;
    std::int32_t& currentLocalItem_;
    Text& inputPurpose_;
    Text& inputText_;
    bool treeIsLibrary_ = false;
    std::vector<LibraryRecord> kept_;  // the tree after the last change made here
    Text saveFailure_;                 // the reason the last save failed
};

// At start: shows the failure of the last close-time save, if one is on record, and
// removes the record once it has been shown.
void ReportUnsavedLibrary();

}  // namespace Library
