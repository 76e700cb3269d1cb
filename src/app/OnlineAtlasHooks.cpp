#include "app/OnlineAtlasHooks.h"

#include "app/MainWindow.h"
#include "download/DownloadTaskList.h"
#include "platform/RunDirectory.h"
#include "retrieval/OnlineAtlas.h"
#include "ui/BusyIndicator.h"
#include "ui/ProgressDisplay.h"

namespace App {

void OpenOnlineAtlas(MainWindow& window) {
    Globals& state = window.State();
    Retrieval::OnlineAtlasContext context{
        .tree = window.OnlineTree(),
        .viewer = window.PdfViewer1(),
        .shareLinks = state.shareLinkList,
        .current = {state.currentShareLink, state.currentDirectLink, state.currentFileName},
        .runDirectory = Platform::RunDirectory(),
        // 图片框1 lies exactly over 进度条1 and hides it while shown.
        .showBusyIndicator = [&window](bool visible) { window.PictureBox1()->setVisible(visible); },
        .startDownload =
            [&window, &state](const Text& url, const Text& target) {
                return Download::StartDownload(state.downloadTasks, url, target,
                                               Ui::ShowDownloadProgress(window.ProgressBar1(), window.TransparentLabel1()),
                                               Download::kAtlasTaskId);
            },
        .downloadRunning = [&state] { return state.downloadTasks.Contains(Download::kAtlasTaskId); },
    };
    Retrieval::OpenOnlineAtlas(context);
}

}  // namespace App
