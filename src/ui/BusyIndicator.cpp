/*
 * Draws an animated busy bar. A timer runs only while the widget is shown; each tick moves frame_
 * on through kCells frames and asks for a repaint. Each paint renders the current frame into a
 * fixed-size transparent image and draws it centred in the widget.
 */
#include "ui/BusyIndicator.h"

#include <QImage>
#include <QPainter>
#include <QTimerEvent>

namespace Ui {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QImage BusyIndicator::RenderFrame(int frame) {
    QImage image(kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Eight 7-pixel cells with 1-pixel gaps (8 * 8 + 1 = 65); a dark cell runs from left
    // to right with a fading tail of lighter greys behind it.
    static constexpr int kGreys[] = {0x50, 0x78, 0xA0, 0xC0};
    const int head = frame % kCells;
    for (int cell = 0; cell < kCells; ++cell) {
        // Counts how far this cell trails the head, with wrap-around; adding kCells keeps the
        // difference from going negative. With head 1, cell 1 gets 0x50 and cell 0 gets 0x78.
        // Cells four or more behind get the lightest grey, 0xDC.
        const int behind = (head - cell + kCells) % kCells;
        const int grey = behind < 4 ? kGreys[behind] : 0xDC;
        painter.fillRect(1 + cell * 8, 1, 7, kImageHeight - 2, QColor(grey, grey, grey));
    }
    return image;
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The image is centred; when the widget is smaller than the image, it is cut off on both
    // sides.
    const QPoint origin((width() - kImageWidth) / 2, (height() - kImageHeight) / 2);
    painter.drawImage(origin, RenderFrame(frame_));
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ticks only while the widget is visible, so a hidden indicator does no work.
    timer_.start(kFrameMs, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    // Events from other timers go to the base class.
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The wrap keeps frame_ in 0..kCells-1.
    frame_ = (frame_ + 1) % kCells;
    update();
}

}  // namespace Ui
