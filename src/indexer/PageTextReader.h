#pragma once
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Indexer {

class PdfText;

// Reads the text of a PDF's pages in order, handing each page on as it is read, so the
// caller can store them as they come and stop at any page.
//
// The PDF engine does one thing at a time in a process, so a long run of pages is read by
// two processes at once: a child made for it reads every other short run of pages and
// hands their text over a pipe while this one reads the runs between; the pages still
// come out in order.
class PageTextReader {
public:
    enum class End {
        Finished,  // every page asked for was handed on
        Stopped,   // the caller said stop
        Damaged,   // the part of the reading in the child died on the file
    };
    // `page` is about to be read (or, for a page of the child's, waited for).
    using BeforePage = std::function<void(int page)>;
    // A page's text in UTF-8, cut to the longest whole characters within the page limit;
    // false stops the reading.
    using OnPage = std::function<bool(int page, std::string&& text)>;

    PageTextReader();
    ~PageTextReader();
    PageTextReader(const PageTextReader&) = delete;
    PageTextReader& operator=(const PageTextReader&) = delete;

    // Opens the PDF open at `fd`; false when it is no PDF the engine can open.
    bool Open(int fd);
    int PageCount() const;
    // Reads pages [first, end) of the open file, each cut to `pageTextBytes`.
    End Read(int first, int end, std::size_t pageTextBytes, const BeforePage& beforePage, const OnPage& onPage);

private:
    QString path_;
    std::unique_ptr<PdfText> document_;
};

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
void CutUtf8(std::string& text, std::size_t limit);

}  // namespace Indexer
