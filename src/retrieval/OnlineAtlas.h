#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "catalogue/Catalogue.h"
#include "platform/Text.h"
#include "retrieval/ShareLinkResolver.h"

namespace Model {
class PdfViewer;
class TreeModel;
}  // namespace Model

namespace Retrieval {

// The shell's three texts for the atlas being opened; each keeps its value until the next open.
struct CurrentAtlas {
    Text& shareLink;   // copied from the share-link list
    Text& directLink;  // what the resolver made of it (may be empty)
    Text& fileName;    // the name the share page shows (may be empty)
};

struct OpenTimings {
    std::int32_t downloadChecks = 10;
    std::chrono::milliseconds checkDelay{500};
    std::chrono::milliseconds openDelay{500};
    // Attempts to open the file once no download is running any more (a file that is
    // still arriving is retried for as long as its download runs).
    std::int32_t openAttemptsWhenIdle = 10;
};

// What the handler needs from the main window and the shell. The window is reached only
// through these, so this area stays free of widgets.
struct OnlineAtlasContext {
    Model::TreeModel& tree;    // the online tree (树型框1)
    Model::PdfViewer& viewer;  // the online viewer (PDF浏览器1)
    const Catalogue::ShareLinkList& shareLinks;
    CurrentAtlas current;
    Text runDirectory;
    // Shows or hides the busy indicator 图片框1, which lies over the progress bar.
    std::function<void(bool visible)> showBusyIndicator;
    // Starts the atlas download (task id 1, progress to the main window); -1 when a
    // download with that id is still running.
    std::function<std::int32_t(const Text& url, const Text& target)> startDownload;
    // Whether the atlas download (task id 1) is still running.
    std::function<bool()> downloadRunning;
    Text shareServiceRoot = ShareServiceRoot();
    OpenTimings timings;
    ProbeTimeouts probeTimeouts;
};

enum class OpenOutcome {
    Opened,         // the file is shown in the viewer
    Deferred,       // another open was running; this selection is taken up when it ends
    NoLink,         // the selected item has no share link (a category): nothing was requested
    UnsafeName,     // the share page named no usable file: refused with the link error
    NotDownloaded,  // the file did not appear within the download checks, or its download
                    // broke off and removed it before the viewer took it: link error shown
    NotOpened,      // the viewer never accepted the file: message shown
};

// Handler of the online tree's SelectionChanged: resolves the selected atlas's share link,
// learns its file name from the share page, downloads it into 网络下载PDF unless it is
// there, marks the item "[√]" and shows the file in the online viewer. Runs on the window
// thread and waits with window events processed. The network requests run on a helper
// thread meanwhile, so the window and the busy indicator stay alive.
//
// Only one open runs at a time. A selection made while one runs is not acted on then (the
// running open completes undisturbed and marks and shows its own atlas); when it ends, if
// the tree's selection has moved to another item, that item is opened next.
OpenOutcome OpenOnlineAtlas(OnlineAtlasContext& context);

// The two steps of an open, for the item at `index`.
void FetchAtlasFileName(OnlineAtlasContext& context);
OpenOutcome DownloadAndShowAtlas(OnlineAtlasContext& context, std::int32_t index);

// The atlas file: 网络下载PDF + "/" + the name, used unchanged.
Text AtlasFilePath(const Text& runDirectory, const Text& fileName);

// "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试"
extern const char kLinkErrorMessage[];
// "无法打开图集文件：" + name + "\r\n文件可能不完整或已损坏，请删除“运行目录/网络下载PDF/”中的该文件后重新打开"
Text NotOpenedMessage(const Text& fileName);

// The browser header block sent when the share page is read for the file name.
extern const char kBrowserHeaders[];

}  // namespace Retrieval
