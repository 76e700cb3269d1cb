#pragma once
#include <QString>

#include "platform/Text.h"

namespace Ui {
struct PdfViewerLoadResult;
}

namespace App {

// Set when message boxes must not wait for a person (automated runs): each message then
// only goes to standard error, where it is written in any case.
inline constexpr char kNoMessageBoxesVariable[] = "TAVRIN_NO_MESSAGE_BOXES";

// Makes Chinese texts render on a machine whose default font lacks the characters: picks
// an installed CJK family as the application font.
void UseChineseFont();
// Installs the message handler that shows the program's message box ("信息：", one OK
// button, modal for the application, no owner). Safe to call from any thread: the box is
// shown on the window thread and the caller waits for it.
void InstallMessageBox();
// Removes what writes of the program left half-made when an earlier run died: the
// temporaries of its own files in the data folder and of the part records in the download
// folder. Anything else of a temporary's shape (another program's, the user's) stays.
// Only for the one copy of the program that holds the data folder.
void RemoveLeftTemporaries(const Text& runDirectory);
// The message shown when the viewer component cannot be loaded; it names the file.
Text MissingViewerMessage(const Ui::PdfViewerLoadResult& result);

}  // namespace App
