#include "app/LocalLibraryHooks.h"

#include "app/InputWindow.h"
#include "app/MainWindow.h"
#include "library/LibraryTexts.h"
#include "library/LocalLibrary.h"
#include "ui/BusyIndicator.h"
#include "ui/TreeView.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"

namespace App {
namespace {

Library::LocalLibrary& LibraryOf(MainWindow& window) { return window.LocalLibrary(); }

// Runs a command that changes the local tree; afterwards the highlighted row is the item
// the library acts on next (the view moves its highlight on its own when rows go). When
// that item is gone, so is the atlas the viewer showed for it: a viewer still showing a
// deleted atlas would pass for the highlighted one.
template <typename Command>
void Changing(MainWindow& window, Command command) {
    command(LibraryOf(window));
    window.TreeBox2()->ShowModelSelection();
    if (window.LocalTree().SelectedIndex() < 0) window.PdfViewer2().OpenDocument(Text());
}

// The input window is owned by the main window for the two add commands; the move opens
// it without an owner.
Library::NamePrompt PromptOf(MainWindow& window) {
    return [&window](const Text& purpose) {
        return InputWindow::Ask(purpose, purpose == Library::kPurposeMove ? nullptr : &window);
    };
}

}  // namespace

void LoadLocalLibrary(MainWindow& window) {
    Changing(window, [](Library::LocalLibrary& library) { library.Load(); });
}

void OpenLocalAtlas(MainWindow& window) {
    LibraryOf(window).OpenLocalAtlas(window.PdfViewer2(), [&window](bool shown) {
        window.HoldBusySign(MainWindow::BusyWith::LocalAtlas, shown);
        // The open runs on this thread: paint the sign now rather than after it.
        if (shown) window.PictureBox1()->repaint();
    });
}

void SaveLocalLibrary(MainWindow& window) { LibraryOf(window).SaveOnClose(); }

void ReportUnsavedLocalLibrary() { Library::ReportUnsavedLibrary(); }

void ResetLocalRecords(MainWindow& window) {
    Changing(window, [](Library::LocalLibrary& library) { library.Reset(); });
}

void AddTopCategory(MainWindow& window) {
    Changing(window, [&window](Library::LocalLibrary& library) { library.AddTopCategory(PromptOf(window)); });
}

void AddChildCategory(MainWindow& window) {
    Changing(window, [&window](Library::LocalLibrary& library) { library.AddChildCategory(PromptOf(window)); });
}

void DeleteCategory(MainWindow& window) {
    Changing(window, [](Library::LocalLibrary& library) { library.DeleteCategory(); });
}

void MoveAtlas(MainWindow& window) {
    Changing(window, [&window](Library::LocalLibrary& library) { library.MoveAtlas(PromptOf(window)); });
}

}  // namespace App
