#include "catalogue/Catalogue.h"

#include "BuildConfig.h"
#include "ui/TreeModel.h"

namespace Catalogue {

Text CatalogueUrl() { return Text("http://") + Build::kServer + "/ZXData.ini"; }
Text CataloguePath(const Text& runDirectory) { return runDirectory + "/ZXData.ini"; }

// Placeholders until the catalogue reader lands.
void LoadCatalogue(Ui::TreeModel&, ShareLinkList&, const Text&, const FetchRoutine&) {}
void MarkPresence(Ui::TreeModel&, const Text&) {}
void ExpandAll(Ui::TreeModel& tree) {
    for (std::int32_t i = 0; i < tree.ItemCount(); ++i) tree.ExpandItem(i);
}

}  // namespace Catalogue
