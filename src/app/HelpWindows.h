#pragma once
#include <QString>
#include <memory>

class QDialog;

namespace App {

// The two help windows and the about window. They have no handlers of their own; the
// user closes them. The main window opens each modally (MainWindow::Open...Window).
std::unique_ptr<QDialog> CreateOnlineHelpWindow();
std::unique_ptr<QDialog> CreateLocalHelpWindow();
std::unique_ptr<QDialog> CreateAboutWindow();

// The label texts of the help windows, line breaks as "\n".
QString OnlineHelpText();
QString LocalHelpText();

}  // namespace App
