#pragma once
#include "platform/Text.h"

namespace Retrieval {

// The file name the share page shows: the text after the first "0px;\">" up to the first
// "</div>", looked for only in the 99 bytes after that marker. Empty when either is missing.
Text CutAtlasFileName(const Text& pageText);

// Whether a name taken from a remote page may be used as a file name inside the download
// folder: not empty, not "." or "..", and free of "/", "\", the wildcards "*" and "?" (the
// existence test must not match another file) and control characters, and not ending as
// the program's own files beside an atlas do (".part", ".part.info", ".tmp." and six
// letters or digits). A name that fails could write outside the folder, open the wrong
// file, or overwrite or lose a file of the program's.
bool IsSafeAtlasFileName(const Text& name);

// The label of an item whose atlas is now present: "[√]" followed by the text between the
// label's first "]" and the next "]" (or the end), so "[×]A" becomes "[√]A". A label
// without any "]" keeps all of its text behind the mark.
Text PresentLabel(const Text& label);

}  // namespace Retrieval
