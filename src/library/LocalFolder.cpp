/*
 * Builds the paths of the library file and the local PDF folder from the run directory, and
 * handles the file names inside that folder. It lists PDFs, renames only to a checked target, and
 * finds or strips the check-mark prefix. Name searches step over whole characters with
 * Platform::CharLength, so a match never starts inside a double-byte character.
 */
#include "library/LocalFolder.h"

#include "library/LibraryTexts.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Library {
namespace {

// Folds only ASCII letters; every byte of a double-byte character is left unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAt(const Text& text, std::size_t pos, const Text& what, bool ignoreCase) {
    // A match that would run past the end of the text fails here, before any byte beyond the end
    // is read.
    if (pos + what.size() > text.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i) {
        const char a = text[pos + i];
        const char b = what[i];
        if (ignoreCase ? Lower(a) != Lower(b) : a != b) return false;
    }
    return true;
}

// First position at or after `from` (a character boundary) where `what` starts on a
// character boundary; npos when there is none.
std::size_t FindFrom(const Text& text, const Text& what, std::size_t from, bool ignoreCase) {
    for (std::size_t pos = from; pos < text.size(); pos += Platform::CharLength(text, pos))
        if (SameAt(text, pos, what, ignoreCase)) return pos;
    return Text::npos;
}

}  // namespace

Text LibraryFilePath(const Text& runDirectory) { return runDirectory + "/" + kLibraryFileName; }

Text LocalFolderPath(const Text& runDirectory) { return runDirectory + "/" + kLocalFolderName; }

Text LocalAtlasPath(const Text& runDirectory, const Text& itemText) {
    return LocalFolderPath(runDirectory) + "/" + kCheckMark + itemText;
}

std::vector<Text> ListPdfFiles(const Text& folder, const Text& pattern) {
    Text searched = folder;
    // A single "/" is added when missing, so "dir" and "dir/" search the same place.
    if (searched.empty() || searched.back() != '/') searched += '/';
    return Platform::FindFiles(searched, pattern, true);
}

bool IsValidNewPath(const Text& path) {
    if (path.empty() || path.front() != '/') return false;
    const Text name = path.substr(path.rfind('/') + 1);
    // For example, "/a/.." is rejected for its name "..", "/a/" for its empty name, and a relative
    // "a.pdf" for the missing leading "/".
    return !name.empty() && name != "." && name != ".." && name.find('\0') == Text::npos;
}

bool RenameChecked(const Text& oldPath, const Text& newPath) {
    if (!IsValidNewPath(newPath)) return false;
    return Platform::MoveFile(oldPath, newPath);
}

bool HasCheckMark(const Text& name) { return FindFrom(name, kCheckMark, 0, false) != Text::npos; }

std::optional<Text> UnmarkedName(const Text& name) {
    // The exact lower-case ".pdf" is tried first; the case-insensitive pass runs only when no
    // exact match follows the "]".
    for (const bool ignoreCase : {false, true}) {
        // Only the first "]" needs trying: any later one has fewer places after it.
        const std::size_t bracket = FindFrom(name, "]", 0, false);
        if (bracket == Text::npos) return std::nullopt;
        const std::size_t baseStart = bracket + 1;
        const std::size_t extension = FindFrom(name, kPdfExtension, baseStart, ignoreCase);
        if (extension == Text::npos) continue;
        // An empty base would leave the bare, hidden name ".pdf".
        if (extension == baseStart) return std::nullopt;
        // Everything after the first extension is dropped, so "[x]a.pdf.pdf" gives "a.pdf", and
        // "[x]Map.Pdf" keeps ".Pdf".
        return name.substr(baseStart, extension - baseStart) + name.substr(extension, 4);
    }
    return std::nullopt;
}

}  // namespace Library
