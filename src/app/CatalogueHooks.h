#pragma once
#include <cstdint>

#include "catalogue/CatalogueChanges.h"
#include "catalogue/CatalogueRefresh.h"

class QLabel;

namespace App {

class MainWindow;

// The window's one background fetch of the catalogue (task id 0, no progress routine),
// made on first use; a test may point it at another server with SetUrl before StartUp.
Catalogue::CatalogueFetch& CatalogueFetchOf(MainWindow& window);

// Start-up: a catalogue on disk is read at once. A missing one is fetched in the
// background with the busy sign shown, and the online tree fills when it arrives; when
// it cannot be fetched, a line over the tree says so and the refresh button retries.
// Returns without waiting either way.
void LoadCatalogueInBackground(MainWindow& window);

// 按钮5: fetches the catalogue anew in the background and rebuilds the online tree and the
// link list when a whole file has come; the old ones stay until then, and stay when none
// comes. A click while a fetch runs is refused with a message.
void RefreshCatalogue(MainWindow& window);

// The line over 树型框1 that says no catalogue could be fetched, or what the last refresh
// changed ("新增 N 项，移除 M 项，链接变更 K 项", after a refresh that changed anything);
// null until first needed. It is no item of the tree and hides none: the items start
// below it.
QLabel* CatalogueStatusLine(MainWindow& window);

// What the last refresh changed (ZXData.ini.prev against ZXData.ini, read at start and
// after every refresh); empty before the catalogue is read.
const Catalogue::CatalogueChanges& LastCatalogueChanges(MainWindow& window);
// Whether the online item carries the "新" tag (its name+link pair came with the last refresh).
bool IsNewCatalogueItem(MainWindow& window, std::int32_t index);

// 菜单 > 目录变化…: opens the window that lists the last refresh's changes, or brings it
// forward when it is open already; it stays open beside the main window.
void OpenCatalogueChangesWindow(MainWindow& window);
// Selects the online item as a click would (switching to online mode, and clearing a
// search that hides it first).
void SelectCatalogueItem(MainWindow& window, std::int32_t index);

}  // namespace App
