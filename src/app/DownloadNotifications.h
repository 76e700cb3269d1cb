#pragma once
#include <cstdint>

namespace Retrieval {
enum class OpenOutcome;
}
namespace Ui {
class DesktopNotifier;
}

namespace App {

class MainWindow;

// A desktop notification when an atlas download ends while the main window is not the
// active window: "<name> 下载完成" or "<name> 下载失败". Clicking it brings the window
// forward and selects the atlas. Fed by the online atlases' events:
// - an item's download state changed: an item seen queued or downloading is one whose
//   end is told (an atlas that was on disk already, or whose link gave nothing, is not);
// - an open came to an end: completed (also when the viewer then could not open the
//   file) or failed is told, a cancelled download is not.
void NoteAtlasDownloadState(MainWindow& window, std::int32_t index);
void NotifyAtlasConcluded(MainWindow& window, std::int32_t index, Retrieval::OpenOutcome outcome);

// The window's notifier (made at its first use).
Ui::DesktopNotifier& DesktopNotifierOf(MainWindow& window);

}  // namespace App
