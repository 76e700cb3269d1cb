#pragma once
#include <QByteArray>
#include <QList>
#include <algorithm>

namespace TestSupport {

// A PDF file of the given objects, numbered from 1 in order (the first must be the
// catalogue), with its cross-reference table and trailer: enough for any reader. The
// trailer's /Size claims `declaredObjects` when that is more than there are (a reader
// believes a page count only up to the number of objects a file says it has).
inline QByteArray AssemblePdf(const QList<QByteArray>& objects, qsizetype declaredObjects = 0) {
    QByteArray pdf = "%PDF-1.4\n";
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

}  // namespace TestSupport
