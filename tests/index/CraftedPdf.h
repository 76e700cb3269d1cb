#pragma once
// PDFs made to cost a reader much for their size, as a careless or hostile file might.
#include <QByteArray>
#include <QList>
#include <algorithm>

namespace TestSupport {

// Objects numbered from 1 (the first the catalogue), a cross-reference table and a trailer
// whose /Size claims `declaredObjects`: a reader believes a page count only up to the
// number of objects a file says it has.
inline QByteArray AssembleClaimingPdf(const QList<QByteArray>& objects, qsizetype declaredObjects) {
    QByteArray pdf = "%PDF-1.5\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(std::max(declaredObjects, objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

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
    return AssembleClaimingPdf(objects, pages + objects.size() + 1);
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
    return AssembleClaimingPdf(objects, pages + objects.size() + 1);
}

}  // namespace TestSupport
