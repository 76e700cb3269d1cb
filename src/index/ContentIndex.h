#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "index/ContentSearcher.h"
#include "index/FolderScan.h"
#include "index/ReadBudget.h"

class QFileSystemWatcher;

namespace Index {

class Database;

// The content index of one data folder, kept by the program while it runs: made and
// brought in line with 网络下载PDF and 本地储存PDF at Start, and again whenever either
// folder changes (a finished download, a file dropped in, deleted or renamed) or a caller
// says a file changed. The text of new and changed atlases is read by the helper program
// tavrin-indexer, started when there is work, at low priority, and ended with this object;
// a file on which it crashes or hangs, or that goes over its ReadBudget, is recorded
// unreadable and not tried again until it changes. Database work runs on a thread of this object's own, searches on another; the
// object itself belongs to the thread that made it (the window's) and reports there.
class ContentIndex : public QObject {
    Q_OBJECT
public:
    struct Status {
        int files = 0;           // atlases on disk known to the index
        int done = 0;            // of them read (or found unreadable)
        int scannedAtlases = 0;  // read atlases with pages without text
        bool indexing = false;   // text is being read now
        bool available = false;  // an index could be opened
    };

    // `dataFolder`: the program's data folder (file-system bytes); `indexerProgram`: the
    // helper's file.
    ContentIndex(std::string dataFolder, QString indexerProgram, QObject* parent = nullptr);
    ~ContentIndex() override;

    void Start();
    // A file in one of the folders was written, renamed or removed (after a download, say):
    // the folders are looked at again soon. The folder watch sees the same; this is for
    // callers that know first.
    void FileChanged(const QString& path);
    // Looks at the folders again now (also what the watch and FileChanged lead to).
    void Rescan();

    const Status& CurrentStatus() const { return status_; }
    std::string IndexPath() const { return dataFolder_ + "/" + kIndexFileName; }
    const std::string& DataFolder() const { return dataFolder_; }

    // Newest wins: answers of earlier queries are dropped before they reach Answered.
    int Search(const QString& text);
    void CancelSearch();

    // The longest a page may take before the helper is taken for hung and ended.
    void SetPageTimeout(int milliseconds) { pageTimeoutMs_ = milliseconds; }
    // What reading one file may cost; for the helper started next.
    void SetReadBudget(const ReadBudget& budget) { budget_ = budget; }
    // How the last open of the index went (for the log and the tests).
    bool RebuiltAtStart() const { return rebuilt_; }

signals:
    void StatusChanged();
    // Hits of the latest query, after those already given; `finished` with the last.
    void Answered(int query, const std::vector<Index::ContentHit>& hits, bool finished);
    // The latest query failed, with the reason for the user; its last Answered follows.
    void SearchFailed(int query, const QString& reason);
    // The helper ended on a file it could not get through (crash, hang or bad exit).
    void HelperFailed(const QByteArray& path);

private:
    static constexpr char kIndexFileName[] = "index.sqlite";

    void Post(std::function<void(Database&)> job);
    void RunJobs();
    void ScanAndCount(Database& db);
    void Publish(const IndexCounts& counts, bool available, bool pending);
    void StartHelper();
    void ReadHelper();
    void HelperEnded(int exitCode, QProcess::ExitStatus status);
    // Whether an atlas folder was newly taken into the watch.
    bool WatchFolders();
    void WatchFiles(const QStringList& files);

    const std::string dataFolder_;
    const QString indexerProgram_;
    Status status_;
    bool rebuilt_ = false;

    // The database thread: jobs in order, each with the thread's own connection.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Database&)>> jobs_;
    bool stopping_ = false;
    std::thread worker_;

    std::unique_ptr<ContentSearcher> searcher_;
    int latestQuery_ = 0;

    QFileSystemWatcher* watcher_;
    QTimer rescanDelay_;
    QProcess* helper_ = nullptr;
    QByteArray helperOutput_;
    std::optional<std::int64_t> helperFile_;  // the file the helper is reading
    bool helperGaveUp_ = false;  // ended without a file to blame: not started again until a change
    QTimer watchdog_;
    bool hungOnPage_ = false;  // the watchdog ended the helper on a file's page
    int pageTimeoutMs_;
    ReadBudget budget_;
};

}  // namespace Index
