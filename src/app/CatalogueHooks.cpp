#include "app/CatalogueHooks.h"

#include "app/MainWindow.h"

namespace App {

// Empty until the download engine lands: a missing catalogue stays missing.
Catalogue::FetchRoutine CatalogueFetchRoutine(MainWindow&) {
    return [](const Text&, const Text&) {};
}

void RefreshCatalogue(MainWindow&) {}

}  // namespace App
