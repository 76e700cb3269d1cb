#include "catalogue/CatalogueRefresh.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Wait.h"
#include "model/TreeModel.h"

namespace Catalogue {
namespace {

// "已重新下载配置文件，如无变化则无更新"
constexpr const char kRefreshedMessage[] =
    "\xD2\xD1\xD6\xD8\xD0\xC2\xCF\xC2\xD4\xD8\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xA3\xAC\xC8\xE7\xCE\xDE\xB1\xE4"
    "\xBB\xAF\xD4\xF2\xCE\xDE\xB8\xFC\xD0\xC2";
// "配置文件下载失败，已保留原有目录，请稍后重试"
constexpr const char kKeptOldMessage[] =
    "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xAC\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD"
    "\xD3\xD0\xC4\xBF\xC2\xBC\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4";
constexpr std::int32_t kPollStepMs = 100;

// The wait processes window events, so a second click on the button can arrive inside
// it; the inner refresh would otherwise delete the file the outer one is waiting for.
bool refreshRunning = false;

struct RunningMark {
    RunningMark() { refreshRunning = true; }
    ~RunningMark() { refreshRunning = false; }
};

bool WaitForFile(const Text& path, const RefreshWait& wait) {
    const std::int64_t deadline = Platform::TickCount64() + wait.limitMs;
    while (!Platform::FileExists(path)) {
        if (Platform::TickCount64() >= deadline) return false;
        // The file is renamed into place before the task leaves the list: once the fetch
        // is over, one more look decides.
        if (wait.fetching && !(*wait.fetching)(path)) return Platform::FileExists(path);
        Platform::DelayWithEvents(kPollStepMs);
    }
    return true;
}

}  // namespace

Text RefreshDownloadPath(const Text& runDirectory) { return CataloguePath(runDirectory) + ".new"; }

RefreshResult RefreshCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                               const FetchRoutine& fetch, const RefreshWait& wait) {
    if (refreshRunning) return RefreshResult::AlreadyRunning;
    RunningMark mark;

    const Text newPath = RefreshDownloadPath(runDirectory);
    // Left over from a refresh that gave up waiting; it may be older than the server's.
    if (Platform::FileExists(newPath)) Platform::DeleteFile(newPath);
    fetch(CatalogueUrl(), newPath);
    if (!WaitForFile(newPath, wait) || !Platform::ReplaceFile(newPath, CataloguePath(runDirectory))) {
        Platform::ShowMessage(kKeptOldMessage);
        return RefreshResult::KeptOld;
    }

    tree.ClearItems();
    links.clear();
    // The catalogue file exists now, so this only reads it (and marks presence).
    LoadCatalogue(tree, links, runDirectory, [](const Text&, const Text&) {});
    ExpandAll(tree);
    Platform::ShowMessage(kRefreshedMessage);
    return RefreshResult::Refreshed;
}

}  // namespace Catalogue
