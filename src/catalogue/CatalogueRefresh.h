#pragma once
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "catalogue/Catalogue.h"

namespace Model {
class TreeModel;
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

inline constexpr std::int32_t kRefreshWaitMs = 10000;

struct RefreshWait {
    std::int32_t limitMs = kRefreshWaitMs;
    // True while the fetch into the given path still runs; with it the wait ends as soon
    // as a failed fetch has given up, instead of at the limit, and a refresh is refused
    // while the download of an earlier one that gave up waiting still runs.
    std::optional<std::function<bool(const Text& path)>> fetching;
};

enum class RefreshResult {
    Refreshed,       // a complete new catalogue replaced the old one; tree and list rebuilt
    KeptOld,         // nothing complete arrived in time; file, tree and list are unchanged
    AlreadyRunning,  // a refresh was still waiting (a second click during the wait), or the
                     // download of one that gave up still runs (the user is told)
};

// Fetches the catalogue into a temporary file beside ZXData.ini, waits for it with window
// events processed (bounded by `wait`), and only when it arrived whole replaces ZXData.ini
// with it and rebuilds the tree and the link list from it; tells the user either way.
// `fetch` must let the file at the path it is given appear only once the download is
// complete (the shell's fetch writes under another name and renames at the end).
// A refresh that gives up waiting leaves its download running: it may still land in the
// temporary file, never in ZXData.ini, and no other fetch into that file starts meanwhile.
RefreshResult RefreshCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                               const FetchRoutine& fetch, const RefreshWait& wait = {});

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
    FetchRoutine start;                            // starts the download and returns at once
    std::function<bool(const Text& path)> running;  // true while the download into path runs
};

enum class FetchEnd {
    Arrived,  // a whole catalogue came and now stands as ZXData.ini
    Failed,   // nothing whole came; ZXData.ini is as it was (or still missing)
};

// One fetch of the catalogue at a time, without ever waiting on the thread it lives on:
// the download runs in the background, this object looks at it from its own thread's
// event loop, and when it has ended puts a whole new file in place of ZXData.ini (a
// rename, so a reader sees the whole old or the whole new file; the one it replaces is
// kept as ZXData.ini.prev, see InstallCatalogue) and reports how it went.
// Destroying the object drops the report; the download itself belongs to the task list,
// and what it brings later lands in the temporary file only.
class CatalogueFetch : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 50;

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

private:
    void Poll();

    Text runDirectory_;
    CatalogueDownloads downloads_;
    Text url_;
    QTimer poll_;
    std::function<void(FetchEnd)> finished_;
    bool waiting_ = false;
};

}  // namespace Catalogue
