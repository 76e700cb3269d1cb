/*
 * Builds the atlas request dialog and sends what it holds. The constructor makes two captions, two
 * edit boxes and two buttons through small helpers that place each one on the dialog. It then ties
 * each button's click to a submit method. Each submit method reads the boxes at the moment of the
 * click, converts the text with Platform::FromQString and hands it, with the push endpoint and a
 * wait-cursor busy signal, to the Update layer.
 */
#include "app/SubmissionWindow.h"

#include <QLabel>
#include <QLineEdit>

#include "app/UpdateWindow.h"
#include "platform/CodePage.h"
#include "ui/PushButton.h"
#include "update/Submission.h"

namespace App {
namespace {

// Each widget is made with the dialog as its parent, so the dialog deletes it; the pointers kept
// in the members never own it.
QLabel* AddLabel(QDialog& window, const QString& name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, &window);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* AddEditBox(QDialog& window, const QString& name, const QRect& geometry) {
    auto* box = new QLineEdit(&window);
    box->setObjectName(name);
    box->setGeometry(geometry);
    return box;
}

QPushButton* AddButton(QDialog& window, const QString& name, const QString& text, const QRect& geometry) {
    auto* button = new Ui::PushButton(text, &window);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // Enter in an edit box must not press a button: each one sends a request.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The members are set up in declaration order, so each widget exists when the body connects its
// signals.
SubmissionWindow::SubmissionWindow(Text pushEndpoint, QWidget* owner)
    : QDialog(owner),
      pushEndpoint_(std::move(pushEndpoint)),
      label1_(AddLabel(*this, QStringLiteral("标签1"), QStringLiteral("图集名"), QRect(8, 8, 56, 24))),
      editBox1_(AddEditBox(*this, QStringLiteral("编辑框1"), QRect(64, 8, 336, 24))),
      label2_(AddLabel(*this, QStringLiteral("标签2"), QStringLiteral("图集链接"), QRect(8, 40, 48, 24))),
      editBox2_(AddEditBox(*this, QStringLiteral("编辑框2"), QRect(64, 40, 328, 24))),
      button1_(AddButton(*this, QStringLiteral("按钮1"), QStringLiteral("提交需求（仅提供图集名）\n审核时间长"),
                         QRect(16, 72, 176, 32))),
      button2_(AddButton(*this, QStringLiteral("按钮2"), QStringLiteral("提交图集（提供图集名以及链接）\n审核时间短"),
                         QRect(208, 72, 192, 32))) {
    setObjectName(QStringLiteral("SubmissionWindow"));
    setWindowTitle(QString());
    // A fixed size keeps the hand-placed geometries, which reach x = 400, inside the 424-pixel
    // width.
    setFixedSize(kWidth, kHeight);
    connect(button1_, &QPushButton::clicked, this, &SubmissionWindow::SubmitAtlasName);
    connect(button2_, &QPushButton::clicked, this, &SubmissionWindow::SubmitAtlasNameAndLink);
}

// Only 编辑框1 is read; whatever 编辑框2 holds is ignored by this request.
void SubmissionWindow::SubmitAtlasName() {
    Update::SubmitAtlasName(Platform::FromQString(editBox1_->text()), pushEndpoint_, WaitCursorSignal());
}

void SubmissionWindow::SubmitAtlasNameAndLink() {
    Update::SubmitAtlasNameAndLink(Platform::FromQString(editBox1_->text()), Platform::FromQString(editBox2_->text()),
                                   pushEndpoint_, WaitCursorSignal());
}

// The dialog lives on this stack frame; exec runs its own event loop until the window closes, and
// the window is destroyed on return.
void SubmissionWindow::Open(Text pushEndpoint) {
    SubmissionWindow window(std::move(pushEndpoint));
    window.setWindowModality(Qt::ApplicationModal);
    window.exec();
}

}  // namespace App
