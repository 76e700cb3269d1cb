#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace TestSupport {

// A PDF with one page per entry, each line of text drawn large enough to be found; an
// empty entry is a page without text (a scanned sheet, as far as the index can tell).
inline QByteArray MakeTextPdf(const QList<QStringList>& pages) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(20);
        painter.setFont(font);
        for (qsizetype page = 0; page < pages.size(); ++page) {
            if (page > 0) writer.newPage();
            int y = 800;
            for (const QString& line : pages[page]) {
                painter.drawText(QPointF(400, y), line);
                y += 1200;
            }
            if (pages[page].isEmpty()) painter.drawRect(QRectF(400, 400, 2000, 2000));
        }
    }
    return bytes;
}

}  // namespace TestSupport
