#pragma once
// PDFs made to cost a reader much for their size, as a careless or hostile file might.
#include <QByteArray>
#include <QList>
#include <algorithm>

#include "support/PdfObjects.h"

namespace TestSupport {

inline QByteArray StreamObject(const QByteArray& entries, const QByteArray& data, bool deflate = false) {
    QByteArray body = data;
    QByteArray filter;
    if (deflate) {
        body = qCompress(data, 9).mid(4);  // qCompress puts the length before the zlib stream
        filter = " /Filter /FlateDecode";
    }
    return "<< " + entries + " /Length " + QByteArray::number(body.size()) + filter + " >>\nstream\n" + body +
           "\nendstream";
}

// A page tree whose every level names one node `fan` times: fan^levels pages from one page
// object, each showing `text` and drawing a form that draws the next form `formFan` times,
// `formDepth` forms deep (formFan^formDepth small squares a page).
inline QByteArray SharedPageTreePdf(int levels, int fan, int formDepth, int formFan, const QByteArray& text) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    qsizetype pages = 1;
    for (int level = 0; level < levels; ++level) pages *= fan;
    qsizetype count = pages;
    for (int level = 0; level < levels; ++level) {
        const QByteArray kid = QByteArray::number(objects.size() + 2) + " 0 R ";
        objects << "<< /Type /Pages /Kids [" + kid.repeated(fan) + "] /Count " + QByteArray::number(count) + " >>";
        count /= fan;
    }
    const int leaf = static_cast<int>(objects.size()) + 1;
    const int firstForm = leaf + 3;
    objects << "<< /Type /Page /Parent " + QByteArray::number(leaf - 1) +
                   " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + QByteArray::number(leaf + 2) +
                   " 0 R >> /XObject << /X " + QByteArray::number(firstForm) + " 0 R >> >> /Contents " +
                   QByteArray::number(leaf + 1) + " 0 R >>";
    objects << StreamObject("", "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET q /X Do Q");
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (int depth = 0; depth < formDepth; ++depth) {
        const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
        if (depth + 1 < formDepth)
            objects << StreamObject(form + " /Resources << /XObject << /X " + QByteArray::number(firstForm + depth + 1) +
                                        " 0 R >> >>",
                                    QByteArray("q /X Do Q ").repeated(formFan));
        else
            objects << StreamObject(form, "0 0 1 1 re f");
    }
    return AssemblePdf(objects, pages + objects.size() + 1);
}

// `pages` pages that all show one deflated content, each `repeats` times over (each time a
// little further on, so no drawing lies exactly over another): `lines` lines of `perLine`
// letters "é" (two bytes each in UTF-8) under `text`. A few kilobytes of file, much text.
// Letters are drawn `size` points large: a reader keeps only so many letters of less than
// 3 points a page, and drops the rest cheaply.
inline QByteArray FoldedPagesPdf(int pages, int lines, int perLine, const QByteArray& text, int repeats = 1,
                                 int size = 4) {
    QByteArray content = "BT /F1 10 Tf 20 770 Td (" + text + ") Tj ET BT /F1 " + QByteArray::number(size) + " Tf " +
                         QByteArray::number(size + 0.5) + " TL 5 760 Td ";
    const QByteArray line = "(" + QByteArray(perLine, '\xE9') + ") '\n";
    content += line.repeated(lines) + "ET";
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [" + QByteArray("3 0 R ").repeated(pages) + "] /Count " +
                                  QByteArray::number(pages) + " >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                              "/Contents [4 0 R " + QByteArray("6 0 R 4 0 R ").repeated(repeats - 1) + "] >>",
                              StreamObject("", content, true),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                              StreamObject("", "1 0 0 1 0.37 -0.23 cm")};
    return AssemblePdf(objects, pages + objects.size() + 1);
}

}  // namespace TestSupport
