#include "app/OnlineAtlasHooks.h"

#include "app/MainWindow.h"

namespace App {

// Empty until the online atlas retrieval lands.
void OpenOnlineAtlas(MainWindow&) {}

}  // namespace App
