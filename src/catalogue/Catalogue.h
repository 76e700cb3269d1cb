#pragma once
#include <cstddef>
#include <vector>

#include "platform/Text.h"

namespace Model {
class TreeModel;
}
namespace Platform {
class ProfileFile;
}

namespace Catalogue {

// Share links in catalogue order: the online item with index i takes link number i - 1,
// counted from 1 (so the first link belongs to item 2).
using ShareLinkList = std::vector<Text>;

// "http://" + the program's server + "/ZXData.ini"
Text CatalogueUrl();
// runDirectory + "/ZXData.ini"
Text CataloguePath(const Text& runDirectory);

// Reads ZXData.ini, already loaded by the caller (who also compares it with the one it
// replaced, so a catalogue of a hundred thousand entries is not read twice), into the
// tree and the link list, and puts the presence marks on the items. Entries are numbered
// like tree items, so an entry that breaks the format still takes its item (and, from
// section 2 on, its link slot, empty when it has no link) rather than shifting every
// later item and link. A missing catalogue is fetched by the shell in the background.
void LoadCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                   const Platform::ProfileFile& file);
void MarkPresence(Model::TreeModel& tree, const Text& runDirectory);
void ExpandAll(Model::TreeModel& tree);

// Presence marks put in front of item texts and local file names: "[√]" and "[×]".
inline constexpr const char kCheckMark[] = "[\xA1\xCC]";
inline constexpr const char kCrossMark[] = "[\xA1\xC1]";
// runDirectory + "/网络下载PDF", the folder downloaded atlases are kept in.
Text DownloadFolder(const Text& runDirectory);
// DownloadFolder + "/" + item text + ".pdf": where an atlas's PDF is looked for. Only for
// an item text that IsSafeItemName accepts; any other would name a path elsewhere.
Text PresencePath(const Text& runDirectory, const Text& itemText);
// Whether an item text, made into a path as above, names an entry of the download folder
// itself: not empty, not "." or "..", and free of "/" and "\" (either kind of separator),
// ":" (a drive such as "C:", or a stream) and control bytes. The catalogue comes over plain
// http, so a text that fails is never used as a path: its item is marked absent, nothing
// is looked for, opened or deleted under it.
bool IsSafeItemName(const Text& itemText);

// Appends the entries of a catalogue already read to the tree and its links to the list,
// without marks. The number of entries is the number of named
// sections in the file, all of them: a catalogue is never cut at the length of the
// platform's section-name list (204800 bytes hold only 35985 numbered sections).
// Each entry adds one item, reported to the tree's observer as it is added (the comparison
// of two catalogues follows the entries that way); a caller with a view wraps it in a
// TreeModel::BulkChange.
void FillFromProfile(const Platform::ProfileFile& file, Model::TreeModel& tree, ShareLinkList& links);

}  // namespace Catalogue
