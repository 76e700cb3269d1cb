#pragma once

namespace App {

class MainWindow;

// 树型框1 SelectionChanged: resolve, download and show the selected online atlas.
void OpenOnlineAtlas(MainWindow& window);

}  // namespace App
