// The page texts read with poppler, the text engine of pdftotext: several times faster
// than Qt PDF on long files, whose engine loads and frees each page's objects through an
// allocator that hands memory back to the system page by page.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "indexer/PdfText.h"

namespace Indexer {
namespace {

class PopplerPdfText final : public PdfText {
public:
    explicit PopplerPdfText(std::unique_ptr<poppler::document> document) : document_(std::move(document)) {}

    int PageCount() const override { return document_->pages(); }

    std::string PageText(int page) override {
        const std::unique_ptr<poppler::page> read(document_->create_page(page));
        if (!read) return {};
        // Reading order, as pdftotext gives it: the physical layout pads columns with
        // spaces, the raw order splits words that the PDF draws out of order.
        const poppler::byte_array utf8 =
            read->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        std::string text(utf8.begin(), utf8.end());
        // poppler ends each page as pdftotext ends it in one text file, with line ends and
        // a form feed; here a page is a record of its own.
        while (!text.empty() && (text.back() == '\f' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

private:
    std::unique_ptr<poppler::document> document_;
};

}  // namespace

std::unique_ptr<PdfText> OpenPdfText(const QString& path) {
    // A damaged file makes poppler complain on stderr for every broken object; the
    // program judges a file by what could be read, not by the complaints.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.toStdString()));
    if (!document || document->is_locked() || document->pages() <= 0) return nullptr;
    return std::make_unique<PopplerPdfText>(std::move(document));
}

}  // namespace Indexer
