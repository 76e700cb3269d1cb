#pragma once
#include <QPushButton>

namespace Ui {

// A push button whose text wraps to the button's width and keeps its own line breaks,
// as the platform's multi-line buttons do; the window places buttons at fixed sizes that
// are narrower than some of their one-line texts.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Ui
