#include "app/LocalLibraryHooks.h"

#include "app/MainWindow.h"

namespace App {

// Empty until the local library lands.
void LoadLocalLibrary(MainWindow&) {}
void OpenLocalAtlas(MainWindow&) {}
void SaveLocalLibrary(MainWindow&) {}
void ResetLocalRecords(MainWindow&) {}
void AddTopCategory(MainWindow&) {}
void AddChildCategory(MainWindow&) {}
void DeleteCategory(MainWindow&) {}
void MoveAtlas(MainWindow&) {}

}  // namespace App
