#include "indexer/PageTextReader.h"

#include <QPdfDocument>
#include <QPdfSelection>

namespace Indexer {

std::optional<std::vector<QString>> ReadPageTexts(int fd, const std::function<void(int page)>& beforePage) {
    QPdfDocument document;
    // By its descriptor: the name on disk may be in any encoding, and the file may be
    // renamed meanwhile.
    if (document.load(QStringLiteral("/proc/self/fd/%1").arg(fd)) != QPdfDocument::Error::None) return std::nullopt;
    const int count = document.pageCount();
    if (count <= 0) return std::nullopt;
    std::vector<QString> pages;
    pages.reserve(static_cast<std::size_t>(count));
    for (int page = 0; page < count; ++page) {
        if (beforePage) beforePage(page);
        pages.push_back(document.getAllText(page).text());
    }
    return pages;
}

}  // namespace Indexer
