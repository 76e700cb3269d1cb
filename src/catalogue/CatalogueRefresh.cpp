#include "catalogue/CatalogueRefresh.h"

#include <QMetaObject>
#include <mutex>

#include "catalogue/CatalogueChanges.h"
#include "catalogue/RecordText.h"
#include "download/DownloadTaskList.h"

#include "model/TreeModel.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"

namespace Catalogue {
namespace {

constexpr char kEntryKey[] = "test";

// A file left by the download of a fetch that went before its end may be older than the
// server's.
void RemoveLeftover(const Text& newPath) {
    if (Platform::FileExists(newPath)) Platform::DeleteFile(newPath);
}

}  // namespace

std::optional<std::string> NotACatalogue(const Bytes& bytes) {
    if (bytes.empty()) return "the body is empty";
    Platform::ProfileFile file;
    file.Parse(bytes);
    const std::int32_t count = file.NamedSectionCount();
    if (count == 0) return "the body holds no section: it is no catalogue";
    for (const std::int32_t k : {0, count - 1}) {
        const auto value = file.ValueView(std::to_string(k), kEntryKey);
        if (!value || FindRecordSeparators(*value).field[0] == std::string_view::npos)
            return "entry " + std::to_string(k) + " of " + std::to_string(count) + " is no catalogue entry";
    }
    return std::nullopt;
}

bool EndsWithLineBreak(const Text& path) {
    Bytes last;
    return Platform::ReadFileTail(path, 1, last) && last == "\n";
}

std::optional<std::string> NotACatalogueFile(const Text& path) {
    Bytes bytes;
    if (!Platform::ReadWholeFile(path, bytes)) return "the file cannot be read";
    return NotACatalogue(bytes);
}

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

CatalogueDownloads DownloadsOn(Download::DownloadTaskList& tasks, const Download::DownloadOptions& options) {
    CatalogueDownloads downloads;
    downloads.start = [&tasks, options](const Text& url, const Text& path, CatalogueDownloads::EndRoutine ended) {
        Download::Request request{.url = url, .targetPath = path, .options = options, .taskId = Download::kCatalogueTaskId};
        // The catalogue lands under its name only when whole, so a reader never sees half of it.
        request.options.writeMode = Download::WriteMode::ReplaceWhenComplete;
        request.options.maxBodyBytes = kCatalogueMaxBytes;
        // An answer without a length ends where the server closed: whole only when it ends
        // as a profile file written whole does, at a line break. With a length, the length
        // tells, and a hand-edited catalogue without a last line break still reads.
        request.options.endsWhole = [](const Text& written) { return EndsWithLineBreak(written); };
        // Checked on the download thread, before the file takes its name; the end carries
        // the reason instead of the downloader's general one.
        auto fault = std::make_shared<std::string>();
        request.options.verify = [fault](const Text& written) {
            *fault = NotACatalogueFile(written).value_or(std::string());
            return fault->empty();
        };
        CatalogueDownloads::EndRoutine reported = [fault, ended = std::move(ended)](const Download::Result& result) {
            if (result.outcome != Download::DownloadOutcome::Rejected || fault->empty()) return ended(result);
            Download::Result told = result;
            told.reason = *fault;
            ended(told);
        };
        if (Download::StartDownload(tasks, std::move(request), reported) == Download::kRefused) {
            // Only a list that is closing refuses id 0.
            reported({.taskId = Download::kCatalogueTaskId,
                      .outcome = Download::DownloadOutcome::Refused,
                      .reason = "the program is closing",
                      .path = path});
        }
    };
    downloads.running = [&tasks](const Text& path) { return tasks.IsDownloading(path); };
    return downloads;
}

// Shared by the fetch and the end routines it hands out; the fetch clears `target` under
// the lock when it goes, so no end is posted to it afterwards, and one posted before is
// dropped with the object's pending events.
struct CatalogueFetch::Relay {
    std::mutex mutex;
    CatalogueFetch* target = nullptr;

    void Post(const Download::Result& result) {
        std::lock_guard guard(mutex);
        if (!target) return;
        CatalogueFetch* fetch = target;
        QMetaObject::invokeMethod(fetch, [fetch, result] { fetch->Ended(result); }, Qt::QueuedConnection);
    }
};

CatalogueFetch::CatalogueFetch(Text runDirectory, CatalogueDownloads downloads, QObject* parent)
    : QObject(parent),
      runDirectory_(std::move(runDirectory)),
      downloads_(std::move(downloads)),
      url_(CatalogueUrl()),
      relay_(std::make_shared<Relay>()) {
    relay_->target = this;
}

CatalogueFetch::~CatalogueFetch() {
    std::lock_guard guard(relay_->mutex);
    relay_->target = nullptr;
}

bool CatalogueFetch::Running() const {
    return waiting_ || (downloads_.running && downloads_.running(RefreshDownloadPath(runDirectory_)));
}

bool CatalogueFetch::Start(std::function<void(FetchEnd)> finished) {
    if (Running()) return false;
    const Text newPath = RefreshDownloadPath(runDirectory_);
    RemoveLeftover(newPath);
    waiting_ = true;
    finished_ = std::move(finished);
    const std::shared_ptr<Relay> relay = relay_;
    bool handedOver = false;
    try {
        if (downloads_.start) {
            downloads_.start(url_, newPath, [relay](const Download::Result& result) { relay->Post(result); });
            handedOver = true;
        }
    } catch (...) {
        // A download that cannot start brings no file.
    }
    if (!handedOver) {
        Download::Result none{.outcome = Download::DownloadOutcome::Refused, .reason = "no download was started",
                              .path = newPath};
        relay->Post(none);
    }
    return true;
}

void CatalogueFetch::Ended(const Download::Result& result) {
    if (!waiting_) return;
    const Text newPath = RefreshDownloadPath(runDirectory_);
    // The download renames its file into place before it reports its end, so the file is
    // there now or never: the rename below swaps whole files only.
    const bool arrived = result.outcome == Download::DownloadOutcome::Completed && Platform::FileExists(newPath) &&
                         InstallCatalogue(newPath, runDirectory_);
    lastFailure_.clear();
    if (!arrived) {
        lastFailure_ = result.reason.empty() ? std::string("no whole catalogue arrived") : result.reason;
        qWarning("catalogue fetch: %s", lastFailure_.c_str());
    }
    waiting_ = false;
    const std::function<void(FetchEnd)> finished = std::move(finished_);
    finished_ = nullptr;
    if (finished) finished(arrived ? FetchEnd::Arrived : FetchEnd::Failed);
}

}  // namespace Catalogue
