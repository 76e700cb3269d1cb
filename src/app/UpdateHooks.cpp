/*
 * Connects the main window's menu entry and 按钮4 to the update check and the submission dialog.
 */
#include "app/UpdateHooks.h"

#include <QLabel>

#include "app/MainWindow.h"
#include "app/SubmissionWindow.h"
#include "app/UpdateWindow.h"
#include "platform/CodePage.h"
#include "update/UpdateCheck.h"

namespace App {

// The check gets the text of TransparentLabel3 and a callback that opens the update window on the
// shared download task list.
void CheckForUpdate(MainWindow& window) {
    Update::UpdateContext context;
    context.busy = WaitCursorSignal();
    Globals& state = window.State();
    Update::CheckForUpdate(Platform::FromQString(window.TransparentLabel3()->text()),
                           [&state] { UpdateWindow::Open(state.downloadTasks); }, context);
}

void OpenSubmissionWindow(MainWindow&) { SubmissionWindow::Open(); }

}  // namespace App
