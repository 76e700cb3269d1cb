#pragma once
#include <QString>
#include <memory>
#include <string>

namespace Indexer {

// One PDF open for reading its text a page at a time. The reader knows the PDF engine only
// through this, so the engine can be changed in one file.
class PdfText {
public:
    virtual ~PdfText() = default;
    virtual int PageCount() const = 0;
    // The page's text in UTF-8, in reading order; empty for a page that has none or that
    // the engine cannot read.
    virtual std::string PageText(int page) = 0;
};

// Nothing when the file is no PDF the engine can open, has no pages, or asks for a
// password.
std::unique_ptr<PdfText> OpenPdfText(const QString& path);

}  // namespace Indexer
