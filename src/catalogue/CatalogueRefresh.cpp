#include "catalogue/CatalogueRefresh.h"

#include "catalogue/CatalogueChanges.h"

#include "model/TreeModel.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "platform/Wait.h"

namespace Catalogue {
namespace {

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

// A file left by a download whose refresh had given up may be older than the server's.
void RemoveLeftover(const Text& newPath) {
    if (Platform::FileExists(newPath)) Platform::DeleteFile(newPath);
}

}  // namespace

Text RefreshDownloadPath(const Text& runDirectory) { return CataloguePath(runDirectory) + ".new"; }

void RebuildFromCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory) {
    Platform::ProfileFile file;
    file.Load(CataloguePath(runDirectory));  // a file that cannot be read has no sections
    RebuildFromCatalogue(tree, links, runDirectory, file);
}

void RebuildFromCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                          const Platform::ProfileFile& file) {
    // The views see the new tree once, marked and expanded, not every step on the way.
    Model::TreeModel::BulkChange bulk(tree);
    tree.ClearItems();
    links.clear();
    LoadCatalogue(tree, links, runDirectory, file);
    ExpandAll(tree);
}

RefreshResult RefreshCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                               const FetchRoutine& fetch, const RefreshWait& wait) {
    if (refreshRunning) return RefreshResult::AlreadyRunning;
    const Text newPath = RefreshDownloadPath(runDirectory);
    // An earlier refresh that gave up waiting still owns the download into the new file:
    // a second download into it would write the same file from two connections.
    if (wait.fetching && (*wait.fetching)(newPath)) {
        Platform::ShowMessage(kStillFetchingMessage);
        return RefreshResult::AlreadyRunning;
    }
    RunningMark mark;

    RemoveLeftover(newPath);
    fetch(CatalogueUrl(), newPath);
    if (!WaitForFile(newPath, wait) || !InstallCatalogue(newPath, runDirectory)) {
        Platform::ShowMessage(kKeptOldMessage);
        return RefreshResult::KeptOld;
    }

    RebuildFromCatalogue(tree, links, runDirectory);
    Platform::ShowMessage(kRefreshedMessage);
    return RefreshResult::Refreshed;
}

CatalogueFetch::CatalogueFetch(Text runDirectory, CatalogueDownloads downloads, QObject* parent)
    : QObject(parent), runDirectory_(std::move(runDirectory)), downloads_(std::move(downloads)), url_(CatalogueUrl()) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &CatalogueFetch::Poll);
}

CatalogueFetch::~CatalogueFetch() = default;

bool CatalogueFetch::Running() const {
    return waiting_ || (downloads_.running && downloads_.running(RefreshDownloadPath(runDirectory_)));
}

bool CatalogueFetch::Start(std::function<void(FetchEnd)> finished) {
    if (Running()) return false;
    const Text newPath = RefreshDownloadPath(runDirectory_);
    RemoveLeftover(newPath);
    waiting_ = true;
    finished_ = std::move(finished);
    try {
        if (downloads_.start) downloads_.start(url_, newPath);
    } catch (...) {
        // A download that cannot start brings no file: the first look reports the failure.
    }
    poll_.start();
    return true;
}

void CatalogueFetch::Poll() {
    const Text newPath = RefreshDownloadPath(runDirectory_);
    if (downloads_.running && downloads_.running(newPath)) return;
    poll_.stop();
    // The download renames its file into place before it leaves the task list, so the
    // file is there now or never: the rename below swaps whole files only.
    const bool arrived =
        Platform::FileExists(newPath) && InstallCatalogue(newPath, runDirectory_);
    waiting_ = false;
    const std::function<void(FetchEnd)> finished = std::move(finished_);
    finished_ = nullptr;
    if (finished) finished(arrived ? FetchEnd::Arrived : FetchEnd::Failed);
}

}  // namespace Catalogue
