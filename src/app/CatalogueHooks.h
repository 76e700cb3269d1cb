#pragma once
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

// The line over 树型框1 that says no catalogue could be fetched; null until first needed.
// It is no item of the tree.
QLabel* CatalogueStatusLine(MainWindow& window);

}  // namespace App
