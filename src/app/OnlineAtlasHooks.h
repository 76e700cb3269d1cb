#pragma once

namespace Retrieval {
class OnlineAtlases;
struct DownloadPreferences;
}

namespace App {

class MainWindow;

// Sets up the online atlases of a window once its controls exist: the download icons of
// 树型框1 and its pop-up menu 树型框1菜单 ("取消下载", "删除已下载文件"), shown when the
// right button is released over the tree.
void SetUpOnlineAtlases(MainWindow& window);

// 树型框1 OpenRequested (a click, Enter, or a keyboard selection that rested): resolve,
// download and show the selected online atlas, without holding the window up.
void OpenOnlineAtlas(MainWindow& window);
// 树型框1 SelectionChanged: the atlas opened before gives up a resolve whose download has
// not started, and the progress display follows the selection.
void OnlineSelectionMoved(MainWindow& window);

// The menu's commands, on the selected item.
void CancelAtlasDownload(MainWindow& window);
void DeleteAtlasFile(MainWindow& window);
// 重新下载: an atlas whose catalogue link changed since it was downloaded.
void RedownloadAtlas(MainWindow& window);

// Applies the download settings to the running and queued downloads at once.
void ApplyDownloadPreferences(MainWindow& window, const Retrieval::DownloadPreferences& preferences);
// At start-up: the downloads that ran or waited when the program last ended go on, unless
// the user turned that off.
void RestoreAtlasDownloads(MainWindow& window);
// After the catalogue was read into the online tree: atlases downloaded under another name
// than their catalogue's (kept in the atlas records) are marked "[√]" too.
void MarkRecordedAtlases(MainWindow& window);

// Before the window goes: cancels every atlas download and waits for them (resumable
// parts stay), and drops whatever they still report, so no message comes afterwards.
void CloseOnlineAtlases(MainWindow& window);

// For unattended runs (tests, screenshots): when the environment names an item index in
// TAVRIN_SELECT_ITEM, that online item is selected once the event loop runs and opened at
// once, as a click would.
inline constexpr char kSelectItemVariable[] = "TAVRIN_SELECT_ITEM";
void SelectItemFromEnvironment(MainWindow& window);

// The window's online atlases (made at the first use).
Retrieval::OnlineAtlases& OnlineAtlasesOf(MainWindow& window);

}  // namespace App
