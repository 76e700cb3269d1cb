#pragma once

namespace App {

class MainWindow;

// Menu 菜单 > 检查更新.
void CheckForUpdate(MainWindow& window);
// 按钮4: the modal window that sends an atlas request to the author.
void OpenSubmissionWindow(MainWindow& window);

}  // namespace App
