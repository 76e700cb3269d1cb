#pragma once
#include <QDialog>

#include "BuildConfig.h"
#include "platform/Text.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace App {

// The window of 按钮4, 424 x 146, without a title: the atlas name (编辑框1) and link
// (编辑框2) with their captions, 按钮1 sends the name alone (a request), 按钮2 the name and
// the link (a submission). Neither clears the boxes nor closes the window.
class SubmissionWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 424;
    static constexpr int kHeight = 146;

    explicit SubmissionWindow(Text pushEndpoint = Build::kPushEndpoint, QWidget* owner = nullptr);

    QLabel* Label1() const { return label1_; }
    QLineEdit* EditBox1() const { return editBox1_; }
    QLabel* Label2() const { return label2_; }
    QLineEdit* EditBox2() const { return editBox2_; }
    QPushButton* Button1() const { return button1_; }
    QPushButton* Button2() const { return button2_; }

    // Opens the window modally and returns when it has been closed.
    static void Open(Text pushEndpoint = Build::kPushEndpoint);

private:
    void SubmitAtlasName();
    void SubmitAtlasNameAndLink();

    Text pushEndpoint_;
    QLabel* label1_;
    QLineEdit* editBox1_;
    QLabel* label2_;
    QLineEdit* editBox2_;
    QPushButton* button1_;
    QPushButton* button2_;
};

}  // namespace App
