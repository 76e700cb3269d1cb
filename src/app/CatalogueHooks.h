#pragma once
#include "catalogue/Catalogue.h"

namespace App {

class MainWindow;

// The background download that LoadCatalogue starts when the catalogue file is missing
// (task id 0, no progress routine).
Catalogue::FetchRoutine CatalogueFetchRoutine(MainWindow& window);
// 按钮5: fetch the catalogue anew and rebuild the online tree and the link list.
void RefreshCatalogue(MainWindow& window);

}  // namespace App
