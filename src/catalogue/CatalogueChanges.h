#pragma once
#include <cstdint>
#include <vector>

#include "platform/Text.h"

namespace Platform {
class ProfileFile;
}

// What one refresh changed in the online catalogue.
//
// An item is known by its name within its category path (the names of its ancestors, top
// down), so the same name under another category is another item. Between two catalogues:
// - an item whose name and link both stood at that place before is unchanged, wherever its
//   section number or its place among its siblings went (a reorder changes nothing);
// - an item whose name stood there with another link is re-linked;
// - otherwise an item of the new catalogue is added and one of the old is removed. A
//   renamed item (same link, other name) is therefore one removed and one added, as is
//   an item moved to another category: to the user it is a name they have not seen there.
// Categories are items like atlases. An item whose name+link pair is new at its place
// (the added and the re-linked ones) is what the tree marks as new.
namespace Catalogue {

// One item of a catalogue as the comparison sees it.
struct CatalogueItem {
    std::vector<Text> categories;  // the names of its ancestors, top down
    Text name;                     // as the catalogue writes it (no presence mark)
    Text link;                     // empty for an entry without "%%"
    std::int32_t index = -1;       // its index in the tree the catalogue fills
};

enum class ChangeKind { Added, Removed, Relinked };

struct CatalogueChange {
    ChangeKind kind = ChangeKind::Added;
    std::vector<Text> categories;
    Text name;
    Text oldLink;  // empty for an added item
    Text newLink;  // empty for a removed item
    // The item's index in the new catalogue's tree; -1 for a removed item.
    std::int32_t index = -1;
};

struct CatalogueChanges {
    // Each in the order of the catalogue the items stand in (removed: the old one).
    std::vector<CatalogueChange> added;
    std::vector<CatalogueChange> removed;
    std::vector<CatalogueChange> relinked;

    bool Empty() const { return added.empty() && removed.empty() && relinked.empty(); }
    // Indices, in the new tree, of the items whose name+link pair is new (added and
    // re-linked), ascending.
    std::vector<std::int32_t> NewItems() const;
};

// The items of a catalogue, in entry order, read by the same rules that fill the online
// tree (parents, damaged entries); each knows its index in that tree.
std::vector<CatalogueItem> CatalogueItemsOf(const Platform::ProfileFile& file);
// The same from a file; none when it is missing or cannot be read.
std::vector<CatalogueItem> ReadCatalogueItems(const Text& path);

CatalogueChanges CompareCatalogues(const std::vector<CatalogueItem>& before,
                                   const std::vector<CatalogueItem>& after);

// "新增 N 项，移除 M 项，链接变更 K 项"
Text ChangeSummary(const CatalogueChanges& changes);

// runDirectory + "/ZXData.ini.prev": the catalogue the last refresh replaced.
Text PreviousCataloguePath(const Text& runDirectory);

// Puts the whole new catalogue at `newPath` in place of ZXData.ini. The file it replaces is
// kept as ZXData.ini.prev first (written whole beside it and renamed), so a crash at any
// point leaves ZXData.ini whole and ZXData.ini.prev either the older catalogue or the
// current one. When there was no catalogue, or it cannot be kept, no ZXData.ini.prev stays:
// an older one would report changes this catalogue never had. False when ZXData.ini could
// not be replaced (it is then as it was).
bool InstallCatalogue(const Text& newPath, const Text& runDirectory);

// The changes between ZXData.ini.prev and ZXData.ini: what the last refresh brought.
// None without ZXData.ini.prev.
CatalogueChanges LastRefreshChanges(const Text& runDirectory);
// The same with ZXData.ini already read (`current`), as the tree is filled from it.
CatalogueChanges LastRefreshChanges(const Text& runDirectory, const Platform::ProfileFile& current);

}  // namespace Catalogue
