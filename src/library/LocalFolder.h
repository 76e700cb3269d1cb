#pragma once
#include <optional>
#include <vector>

#include "platform/Text.h"

// The local folder and the names of the files in it.
namespace Library {

// runDirectory + "/Data.ini"
Text LibraryFilePath(const Text& runDirectory);
// runDirectory + "/本地储存PDF"
Text LocalFolderPath(const Text& runDirectory);
// runDirectory + "/本地储存PDF/[√]" + itemText: the file an item of the local tree shows.
Text LocalAtlasPath(const Text& runDirectory, const Text& itemText);

// Bare names of the files (not folders; hidden files included) in `folder` that match
// `pattern`, in the order the file system lists them; no sorting, no sub-folders. With
// "*.pdf" these are the names ending in ".pdf" in any letter case.
std::vector<Text> ListPdfFiles(const Text& folder, const Text& pattern);

// Whether `path` may be the target of a rename: an absolute path ("/" first) whose
// file-name part (after the last "/") is not empty, not "." or "..", and holds no NUL.
bool IsValidNewPath(const Text& path);
// Renames `oldPath` to `newPath` when the new path is valid; never replaces an existing
// file. True when the file now has the new name.
bool RenameChecked(const Text& oldPath, const Text& newPath);

// Whether `name` carries the mark "[√]" anywhere (double-byte characters stepped over).
bool HasCheckMark(const Text& name);

// The name a marked file gets back on a reset: the text between the first "]" that is
// followed somewhere by ".pdf" and the first ".pdf" after it, then ".pdf". When no "]" is
// followed by a lower-case ".pdf" (as in "[√]D.PDF"), the extension is looked for in any
// letter case and kept as it is written ("D.PDF"). Nothing when no "]" is followed by an
// extension at all, or when the base would be empty (the bare name ".pdf").
std::optional<Text> UnmarkedName(const Text& name);

}  // namespace Library
