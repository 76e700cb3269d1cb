#include "app/LocalLibraryHooks.h"

#include <map>
#include <memory>

#include "app/InputWindow.h"
#include "app/MainWindow.h"
#include "library/LibraryTexts.h"
#include "library/LocalLibrary.h"
#include "ui/BusyIndicator.h"
#include "model/PdfViewer.h"

namespace App {
namespace {

// One local library per main window, made at its first use and gone with the window (after
// the window's last hook, the close-time save, has run).
Library::LocalLibrary& LibraryOf(MainWindow& window) {
    static std::map<const MainWindow*, std::unique_ptr<Library::LocalLibrary>> libraries;
    std::unique_ptr<Library::LocalLibrary>& slot = libraries[&window];
    if (!slot) {
        Globals& state = window.State();
        slot = std::make_unique<Library::LocalLibrary>(window.LocalTree(), state.currentLocalItem,
                                                       state.inputPurpose, state.inputText);
        const MainWindow* key = &window;
        QObject::connect(&window, &QObject::destroyed, [key] { libraries.erase(key); });
    }
    return *slot;
}

// The input window is owned by the main window for the two add commands; the move opens
// it without an owner.
Library::NamePrompt PromptOf(MainWindow& window) {
    return [&window](const Text& purpose) {
        return InputWindow::Ask(purpose, purpose == Library::kPurposeMove ? nullptr : &window);
    };
}

}  // namespace

void LoadLocalLibrary(MainWindow& window) { LibraryOf(window).Load(); }

void OpenLocalAtlas(MainWindow& window) {
    LibraryOf(window).OpenLocalAtlas(window.PdfViewer2(), [&window](bool shown) {
        Ui::BusyIndicator* indicator = window.PictureBox1();
        if (!shown) {
            indicator->hide();
            return;
        }
        indicator->show();
        // The open runs on this thread: paint the sign now rather than after it.
        indicator->repaint();
    });
}

void SaveLocalLibrary(MainWindow& window) { LibraryOf(window).Save(); }

void ResetLocalRecords(MainWindow& window) { LibraryOf(window).Reset(); }

void AddTopCategory(MainWindow& window) { LibraryOf(window).AddTopCategory(PromptOf(window)); }

void AddChildCategory(MainWindow& window) { LibraryOf(window).AddChildCategory(PromptOf(window)); }

void DeleteCategory(MainWindow& window) { LibraryOf(window).DeleteCategory(); }

void MoveAtlas(MainWindow& window) { LibraryOf(window).MoveAtlas(PromptOf(window)); }

}  // namespace App
