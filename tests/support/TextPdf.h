#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace TestSupport {

// How large the text is drawn and how far apart its lines stand, in the writer's units.
struct TextPdfLook {
    int pointSize = 20;
    int lineStep = 1200;
};

// A PDF with one page per entry, each line of text drawn large enough to be found; an
// empty entry is a page without text (a scanned sheet, as far as the index can tell).
inline QByteArray MakeTextPdf(const QList<QStringList>& pages, TextPdfLook look = {}) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(look.pointSize);
        painter.setFont(font);
        for (qsizetype page = 0; page < pages.size(); ++page) {
            if (page > 0) writer.newPage();
            int y = 800;
            for (const QString& line : pages[page]) {
                painter.drawText(QPointF(400, y), line);
                y += look.lineStep;
            }
            if (pages[page].isEmpty()) painter.drawRect(QRectF(400, 400, 2000, 2000));
        }
    }
    return bytes;
}

}  // namespace TestSupport
