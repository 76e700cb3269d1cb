#include "app/UpdateHooks.h"

#include "app/MainWindow.h"

namespace App {

// Empty until the update check and the submission window land.
void CheckForUpdate(MainWindow&) {}
void OpenSubmissionWindow(MainWindow&) {}

}  // namespace App
