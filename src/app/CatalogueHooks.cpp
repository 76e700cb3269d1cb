#include "app/CatalogueHooks.h"

#include "app/MainWindow.h"
#include "catalogue/CatalogueRefresh.h"
#include "download/DownloadTaskList.h"
#include "platform/Clock.h"
#include "platform/RunDirectory.h"
#include "platform/Wait.h"

namespace App {
namespace {

constexpr std::int32_t kStartUpFetchLimitMs = 10000;
constexpr std::int32_t kStartUpPollMs = 50;

// The catalogue lands under its name only when whole, so a reader never sees half of it.
void StartCatalogueDownload(Download::DownloadTaskList& tasks, const Text& url, const Text& path) {
    Download::DownloadOptions options;
    options.writeMode = Download::WriteMode::ReplaceWhenComplete;
    Download::StartDownload(tasks, url, path, std::nullopt, Download::kCatalogueTaskId, options);
}

}  // namespace

Catalogue::FetchRoutine CatalogueFetchRoutine(MainWindow& window) {
    Download::DownloadTaskList& tasks = window.State().downloadTasks;
    return [&tasks](const Text& url, const Text& path) {
        StartCatalogueDownload(tasks, url, path);
        // The catalogue is read right after this returns: wait (bounded) for the task to
        // end, so that a fetch slower than the reader's short wait still fills the tree.
        const std::int64_t deadline = Platform::TickCount64() + kStartUpFetchLimitMs;
        while (tasks.IsDownloading(path) && Platform::TickCount64() < deadline) {
            Platform::DelayWithEvents(kStartUpPollMs);
        }
    };
}

void RefreshCatalogue(MainWindow& window) {
    Download::DownloadTaskList& tasks = window.State().downloadTasks;
    Catalogue::RefreshWait wait;
    wait.fetching = [&tasks](const Text& path) { return tasks.IsDownloading(path); };
    Catalogue::RefreshCatalogue(
        window.OnlineTree(), window.State().shareLinkList, Platform::RunDirectory(),
        [&tasks](const Text& url, const Text& path) { StartCatalogueDownload(tasks, url, path); }, wait);
}

}  // namespace App
