#pragma once

namespace App {

class MainWindow;

// The local library's handlers, called by the main window.
void LoadLocalLibrary(MainWindow& window);   // after SwitchToLocalMode has emptied 树型框2
void OpenLocalAtlas(MainWindow& window);     // 树型框2 SelectionChanged
void SaveLocalLibrary(MainWindow& window);   // the main window is about to be destroyed
// At start: tells the user that the last close could not store the local library.
void ReportUnsavedLocalLibrary();
void ResetLocalRecords(MainWindow& window);  // 按钮3
// The four commands of the pop-up menu 树型框2菜单.
void AddTopCategory(MainWindow& window);    // "添加父分类"
void AddChildCategory(MainWindow& window);  // "添加子分类"
void DeleteCategory(MainWindow& window);    // "删除此分类"
void MoveAtlas(MainWindow& window);         // "移动到..."

}  // namespace App
