#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "download/HttpDownloader.h"

namespace Model {
class TreeModel;
}
namespace Download {
class DownloadTaskList;
}

namespace Catalogue {

// "已重新下载配置文件，如无变化则无更新": the end of a refresh that brought a whole catalogue.
inline constexpr const char kRefreshedMessage[] =
    "\xD2\xD1\xD6\xD8\xD0\xC2\xCF\xC2\xD4\xD8\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xA3\xAC\xC8\xE7\xCE\xDE\xB1\xE4"
    "\xBB\xAF\xD4\xF2\xCE\xDE\xB8\xFC\xD0\xC2";
// "配置文件下载失败，已保留原有目录，请稍后重试": a refresh that brought nothing whole.
inline constexpr const char kKeptOldMessage[] =
    "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xAC\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD"
    "\xD3\xD0\xC4\xBF\xC2\xBC\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4";
// "无法获取在线目录，请检查网络连接后点击“检查在线图集更新”重试": there is no catalogue at
// all and none could be fetched.
inline constexpr const char kCatalogueUnavailableMessage[] =
    "\xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xD4\xDA\xCF\xDF\xC4\xBF\xC2\xBC\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8"
    "\xC2\xE7\xC1\xAC\xBD\xD3\xBA\xF3\xB5\xE3\xBB\xF7\xA1\xB0\xBC\xEC\xB2\xE9\xD4\xDA\xCF\xDF\xCD\xBC\xBC\xAF"
    "\xB8\xFC\xD0\xC2\xA1\xB1\xD6\xD8\xCA\xD4";
// "正在下载在线目录，请等待下载完成后再试": a refresh asked for while a fetch still runs.
inline constexpr const char kStillFetchingMessage[] =
    "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xD4\xDA\xCF\xDF\xC4\xBF\xC2\xBC\xA3\xAC\xC7\xEB\xB5\xC8\xB4\xFD\xCF\xC2"
    "\xD4\xD8\xCD\xEA\xB3\xC9\xBA\xF3\xD4\xD9\xCA\xD4";

// The most bytes a catalogue may hold: a hundred thousand entries take a few MiB.
inline constexpr std::uint64_t kCatalogueMaxBytes = 64ull << 20;

// Why the bytes fetched for the catalogue are not one, for the log; nothing when they read
// as a catalogue: at least one entry, the first (section "0") and the last (section
// "N-1" of N) each a value with "@@".
std::optional<std::string> NotACatalogue(const Bytes& bytes);
// The same for the file at `path`.
std::optional<std::string> NotACatalogueFile(const Text& path);
// Whether the file at `path` ends at a line break, as a profile file written whole does:
// what tells a catalogue sent without a length whole from one cut short (a cut rarely
// falls exactly at one).
bool EndsWithLineBreak(const Text& path);

// Where a fetch lets the new catalogue arrive: runDirectory + "/ZXData.ini.new".
Text RefreshDownloadPath(const Text& runDirectory);

// Empties the tree and the list and fills both again from ZXData.ini, with the presence
// marks, every item expanded.
void RebuildFromCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory);
// The same from ZXData.ini already read.
void RebuildFromCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                          const Platform::ProfileFile& file);

// The background download the shell runs for the catalogue.
struct CatalogueDownloads {
    using EndRoutine = std::function<void(const Download::Result& result)>;
    // Starts the download of `url` into `path` and returns at once; `ended` is called once,
    // on any thread, when it has ended (also when it could not start at all).
    std::function<void(const Text& url, const Text& path, EndRoutine ended)> start;
    std::function<bool(const Text& path)> running;  // true while a download into path runs
};

// The catalogue's downloads as the program runs them: on `tasks`, task id 0, no progress,
// written beside the target and renamed over it only when whole (sent without a length:
// ending at a line break) and when it reads as a catalogue (a page of the server's or of
// a portal instead is dropped, and the end tells why), a body beyond kCatalogueMaxBytes
// refused as it arrives. `options` are taken as they are but for the write mode, the
// checks and the limit.
CatalogueDownloads DownloadsOn(Download::DownloadTaskList& tasks, const Download::DownloadOptions& options = {});

enum class FetchEnd {
    Arrived,  // a whole catalogue came and now stands as ZXData.ini
    Failed,   // nothing whole came; ZXData.ini is as it was (or still missing)
};

// One fetch of the catalogue at a time, without ever waiting on the thread it lives on:
// the download runs in the background and tells its end by a queued call to this object's
// thread, which then puts a whole new file in place of ZXData.ini (a
// rename, so a reader sees the whole old or the whole new file; the one it replaces is
// kept as ZXData.ini.prev, see InstallCatalogue) and reports how it went.
// Destroying the object drops the report; the download itself belongs to the task list,
// and what it brings later lands in the temporary file only.
class CatalogueFetch : public QObject {
    Q_OBJECT
public:
    CatalogueFetch(Text runDirectory, CatalogueDownloads downloads, QObject* parent = nullptr);
    ~CatalogueFetch() override;
    CatalogueFetch(const CatalogueFetch&) = delete;
    CatalogueFetch& operator=(const CatalogueFetch&) = delete;

    // Where the catalogue comes from: CatalogueUrl() unless set.
    void SetUrl(Text url) { url_ = std::move(url); }
    const Text& Url() const { return url_; }
    const Text& RunDirectory() const { return runDirectory_; }

    // True from Start until the report, and while any download into the temporary file
    // still runs.
    bool Running() const;
    // Starts a fetch and returns at once; `finished` is called once, on this object's
    // thread, when it has ended. False, and nothing starts, while a fetch runs.
    bool Start(std::function<void(FetchEnd)> finished);
    // Why the last fetch brought nothing whole, in the download's words; empty after one that
    // arrived.
    const std::string& LastFailure() const { return lastFailure_; }

private:
    struct Relay;
    void Ended(const Download::Result& result);

    Text runDirectory_;
    CatalogueDownloads downloads_;
    Text url_;
    std::shared_ptr<Relay> relay_;
    std::function<void(FetchEnd)> finished_;
    bool waiting_ = false;
    std::string lastFailure_;
};

}  // namespace Catalogue
