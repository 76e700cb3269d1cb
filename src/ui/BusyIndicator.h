#pragma once
#include <QBasicTimer>
#include <QWidget>

namespace Ui {

// The busy sign shown while an atlas is being opened: a looping strip of grey cells,
// 65 x 10 pixels, centred in the control. It animates only while it is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kImageWidth = 65;
    static constexpr int kImageHeight = 10;
    static constexpr int kCells = 8;
    static constexpr int kFrameMs = 90;

    explicit BusyIndicator(QWidget* parent = nullptr);
    int Frame() const { return frame_; }
    bool Animating() const { return timer_.isActive(); }
    // The picture of one frame, as drawn in the control.
    static QImage RenderFrame(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int frame_ = 0;
};

}  // namespace Ui
