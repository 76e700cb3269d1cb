/*
 * Builds the name prompt and its confirm check. When 按钮1 is clicked, the typed text is tested: a
 * blank name brings a message and keeps the window open, and any other name is stored in
 * confirmed_ before the window accepts. Ask creates the window, runs it modally and returns
 * Confirmed().
 */
#include "app/InputWindow.h"

#include <QLineEdit>
#include <QPushButton>

#include "library/LibraryTexts.h"
#include "library/LocalLibrary.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"

namespace App {

InputWindow::InputWindow(const Text& purpose, QWidget* owner)
    : QDialog(owner), editBox1_(new QLineEdit(this)), button1_(new QPushButton(this)) {
    setObjectName(QStringLiteral("InputWindow"));
    setWindowTitle(Platform::ToQString(Library::InputWindowTitle(purpose)));
    setFixedSize(kWidth, kHeight);

    editBox1_->setObjectName(QStringLiteral("编辑框1"));
    editBox1_->setGeometry(8, 16, 288, 32);

    button1_->setObjectName(QStringLiteral("按钮1"));
    button1_->setGeometry(312, 16, 56, 32);
    button1_->setText(Platform::ToQString(Library::kConfirm));
    connect(button1_, &QPushButton::clicked, this, [this] {
        Text typed = Platform::FromQString(editBox1_->text());
        if (Library::IsBlankName(typed)) {
            // The window stays open for a name.
            Platform::ShowMessage(Library::kMessageEnterText);
            editBox1_->setFocus();
            return;
        }
        // Stored before accept() so Confirmed() holds it once exec returns.
        confirmed_ = std::move(typed);
        accept();
    });
}

std::optional<Text> InputWindow::Ask(const Text& purpose, QWidget* owner) {
    InputWindow window(purpose, owner);
    window.setWindowModality(Qt::ApplicationModal);
    // The exec result is not used; an empty confirmed_ alone shows the window closed another way.
    window.exec();
    return window.Confirmed();
}

}  // namespace App
