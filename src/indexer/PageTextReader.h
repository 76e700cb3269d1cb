#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace Indexer {

// Reads the text of every page of the PDF open at `fd`; nothing when the file is no PDF
// the engine can open, or a part of the reading died on it. `beforePage` is told each page
// before it is read (or, for the second half of a long file, as its text arrives).
//
// The PDF engine does one thing at a time in a process, so a long file is read by two
// processes at once: a child made for it reads the second half of the pages and hands
// their text over a pipe while this one reads the first half.
std::optional<std::vector<QString>> ReadPageTexts(int fd, const std::function<void(int page)>& beforePage);

}  // namespace Indexer
