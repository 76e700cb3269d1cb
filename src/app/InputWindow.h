#pragma once
#include <QDialog>
#include <optional>

#include "platform/Text.h"

class QLineEdit;
class QPushButton;

namespace App {

// The window in which the category editing commands ask for a name: 380 x 90, an edit
// box 编辑框1 and the button 按钮1 "确定". Its title is set when it is created, from the
// InputPurpose it is opened for.
class InputWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 90;

    InputWindow(const Text& purpose, QWidget* owner);

    QLineEdit* EditBox1() const { return editBox1_; }
    QPushButton* Button1() const { return button1_; }
    // The text of 编辑框1 when 按钮1 closed the window; nothing when the window was closed
    // any other way (close box, Esc). 按钮1 refuses a name that is empty or only blanks
    // with a message and leaves the window open.
    const std::optional<Text>& Confirmed() const { return confirmed_; }

    // Opens the window modally for `purpose` with `owner` (none: nullptr) and returns when
    // it has been closed: Confirmed() of that window.
    static std::optional<Text> Ask(const Text& purpose, QWidget* owner);

private:
    QLineEdit* editBox1_;
    QPushButton* button1_;
    std::optional<Text> confirmed_;
};

}  // namespace App
