#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace Indexer {

// Reads the text of every page of the PDF open at `fd`; nothing when the file is no PDF
// the engine can open. `beforePage` is told each page before it is read.
std::optional<std::vector<QString>> ReadPageTexts(int fd, const std::function<void(int page)>& beforePage);

}  // namespace Indexer
