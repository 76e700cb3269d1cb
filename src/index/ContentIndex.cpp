#include "index/ContentIndex.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileSystemWatcher>
#include <QSet>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "index/IndexDatabase.h"
#include "index/PageStore.h"

namespace Index {
namespace {

// Changes in a folder come in bursts (a copy of many files, a download's part file and
// its rename): they are taken together after this pause.
constexpr int kRescanDelayMs = 300;
// A page the helper has not got through after this long is taken for one it hangs on.
constexpr int kDefaultPageTimeoutMs = 30000;
// Starting (and finding that nothing is left) is no page's fault and takes its time on a
// busy machine: only a helper that says nothing for this long is ended then.
constexpr int kStartTimeoutMs = 60000;
// Files watched one by one besides the folders; the system's limit on watches is shared
// with every other program of the user.
constexpr qsizetype kMaxWatchedFiles = 4000;
// The helper's niceness: the window and the viewer come first.
constexpr int kHelperNiceness = 15;

QString DiskString(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

}  // namespace

ContentIndex::ContentIndex(std::string dataFolder, QString indexerProgram, QObject* parent)
    : QObject(parent),
      dataFolder_(std::move(dataFolder)),
      indexerProgram_(std::move(indexerProgram)),
      watcher_(new QFileSystemWatcher(this)) {
    rescanDelay_.setSingleShot(true);
    rescanDelay_.setInterval(kRescanDelayMs);
    connect(&rescanDelay_, &QTimer::timeout, this, &ContentIndex::Rescan);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // The data folder also holds the program's own files and this index, written
        // often: of its changes, only an atlas folder made there is news for the index.
        // An atlas folder removed or renamed away reports on its own watch.
        const bool folderAdded = WatchFolders();
        if (folderAdded || path != DiskString(dataFolder_)) rescanDelay_.start();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { rescanDelay_.start(); });
    watchdog_.setSingleShot(true);
    pageTimeoutMs_ = kDefaultPageTimeoutMs;
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        if (helper_ && helper_->state() != QProcess::NotRunning) {
            hungOnPage_ = helperFile_.has_value();
            helper_->kill();
        }
    });
    searcher_ = std::make_unique<ContentSearcher>(IndexPath(), [this](ContentSearcher::Answer&& answer) {
        auto shared = std::make_shared<ContentSearcher::Answer>(std::move(answer));
        QMetaObject::invokeMethod(
            this,
            [this, shared] {
                if (shared->query != latestQuery_) return;
                if (shared->failed) emit SearchFailed(shared->query, shared->reason);
                emit Answered(shared->query, shared->hits, shared->finished);
            },
            Qt::QueuedConnection);
    });
    worker_ = std::thread([this] { RunJobs(); });
}

ContentIndex::~ContentIndex() {
    rescanDelay_.stop();
    watchdog_.stop();
    if (helper_) {
        helper_->disconnect(this);
        helper_->kill();
        helper_->waitForFinished(5000);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
    // Both threads post to this object: both end here, while it is still whole; the
    // database thread first, as it may ask the searcher to reopen.
    searcher_.reset();
}

void ContentIndex::Post(std::function<void(Database&)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void ContentIndex::RunJobs() {
    // Following the folders can wait; the window thread of the same process cannot.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHelperNiceness);
    Database db;
    for (;;) {
        std::function<void(Database&)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!db.IsOpen()) {
            const Database::Opened opened = db.Open(IndexPath());
            if (opened == Database::Opened::Rebuilt) {
                searcher_->Reopen();
                QMetaObject::invokeMethod(this, [this] { rebuilt_ = true; }, Qt::QueuedConnection);
            }
        }
        job(db);
    }
}

void ContentIndex::Start() {
    WatchFolders();
    Rescan();
}

bool ContentIndex::WatchFolders() {
    const QStringList watched = watcher_->directories();
    const QString data = DiskString(dataFolder_);
    if (!watched.contains(data)) watcher_->addPath(data);
    bool added = false;
    for (const char* folder : {kOnlineFolder, kLocalFolder}) {
        const QString path = DiskString(dataFolder_ + "/" + folder);
        if (!watched.contains(path) && QDir(path).exists()) added = watcher_->addPath(path) || added;
    }
    return added;
}

// A file written over in place changes no folder entry; only a watch on the file sees it.
void ContentIndex::WatchFiles(const QStringList& files) {
    // Looked up in a set: a list search per file would cost the window thread the square
    // of a few thousand atlases after every rescan.
    const QStringList watchedList = watcher_->files();
    const QSet<QString> watched(watchedList.cbegin(), watchedList.cend());
    QStringList wanted;
    for (const QString& file : files) {
        if (watched.size() + wanted.size() >= kMaxWatchedFiles) break;
        if (!watched.contains(file)) wanted << file;
    }
    if (!wanted.isEmpty()) watcher_->addPaths(wanted);
}

void ContentIndex::FileChanged(const QString&) {
    helperGaveUp_ = false;
    rescanDelay_.start();
}

void ContentIndex::Rescan() {
    Post([this](Database& db) { ScanAndCount(db); });
}

// On the database thread.
void ContentIndex::ScanAndCount(Database& db) {
    if (!db.IsOpen()) {
        QMetaObject::invokeMethod(this, [this] { Publish({}, false, false); }, Qt::QueuedConnection);
        return;
    }
    // One look at the folders serves the index and the file watches: each look stats
    // every atlas.
    const std::vector<DiskFile> onDisk = ScanAtlasFolders(dataFolder_);
    std::optional<FolderChanges> changes = Reconcile(db, onDisk);
    if (!changes && db.LastErrorWasCorruption()) {
        // Damaged while in use: start over with a new one.
        db.Close();
        Database::SetAside(IndexPath());
        if (db.Open(IndexPath()) != Database::Opened::Failed) {
            searcher_->Reopen();
            changes = Reconcile(db, onDisk);
        }
    }
    const IndexCounts counts = CountFiles(db);
    const bool pending = counts.done < counts.files;
    const bool changed = changes && changes->Any();
    QStringList files;
    files.reserve(static_cast<qsizetype>(onDisk.size()));
    for (const DiskFile& file : onDisk) files << DiskString(dataFolder_ + "/" + file.path.toStdString());
    QMetaObject::invokeMethod(
        this,
        [this, counts, pending, changed, files] {
            WatchFiles(files);
            if (changed) helperGaveUp_ = false;
            Publish(counts, true, pending);
            if (pending && !helperGaveUp_) StartHelper();
        },
        Qt::QueuedConnection);
}

void ContentIndex::Publish(const IndexCounts& counts, bool available, bool pending) {
    status_.files = counts.files;
    status_.done = counts.done;
    status_.scannedAtlases = counts.scannedAtlases;
    status_.available = available;
    status_.indexing = pending && !helperGaveUp_;
    emit StatusChanged();
}

void ContentIndex::StartHelper() {
    // A running helper takes the new files too: it asks the index for the next one.
    if (helper_ && helper_->state() != QProcess::NotRunning) return;
    if (!helper_) {
        helper_ = new QProcess(this);
        helper_->setProcessChannelMode(QProcess::SeparateChannels);
        helper_->setStandardErrorFile(QProcess::nullDevice());
        helper_->setChildProcessModifier([] {
            // Ends with the program however it ends, and yields to it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpriority(PRIO_PROCESS, 0, kHelperNiceness);
        });
        connect(helper_, &QProcess::readyReadStandardOutput, this, &ContentIndex::ReadHelper);
        connect(helper_, &QProcess::finished, this, &ContentIndex::HelperEnded);
        connect(helper_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) HelperEnded(-1, QProcess::CrashExit);
        });
    }
    helperFile_.reset();
    hungOnPage_ = false;
    helperOutput_.clear();
    helper_->start(indexerProgram_, QStringList{DiskString(dataFolder_)} + budget_.ToArguments());
    watchdog_.start(kStartTimeoutMs);
    status_.indexing = true;
    emit StatusChanged();
}

void ContentIndex::ReadHelper() {
    helperOutput_ += helper_->readAllStandardOutput();
    bool progressed = false;
    for (qsizetype end; (end = helperOutput_.indexOf('\n')) >= 0;) {
        const QList<QByteArray> parts = helperOutput_.left(end).split(' ');
        helperOutput_.remove(0, end + 1);
        // The time a page may take runs from the line that starts it.
        const bool onPage = parts.size() >= 2 && (parts[0] == "FILE" || parts[0] == "PAGE");
        watchdog_.start(onPage ? pageTimeoutMs_ : kStartTimeoutMs);
        if (parts.size() >= 2 && parts[0] == "FILE") helperFile_ = parts[1].toLongLong();
        if (parts.size() >= 2 && parts[0] == "FAIL") helperFile_.reset();  // the index, not the file
        if (parts.size() >= 2 && parts[0] == "TURN") helperFile_.reset();  // left for now, not done
        if (parts.size() >= 2 && parts[0] == "DONE") {
            helperFile_.reset();
            progressed = true;
        }
    }
    if (progressed) {
        ++status_.done;
        status_.done = std::min(status_.done, status_.files);
        emit StatusChanged();
        // The exact counts (a file may have been found scanned) follow from the database.
        Post([this](Database& db) {
            const IndexCounts counts = CountFiles(db);
            QMetaObject::invokeMethod(
                this,
                [this, counts] {
                    status_.files = counts.files;
                    status_.done = counts.done;
                    status_.scannedAtlases = counts.scannedAtlases;
                    emit StatusChanged();
                },
                Qt::QueuedConnection);
        });
    }
}

void ContentIndex::HelperEnded(int exitCode, QProcess::ExitStatus status) {
    watchdog_.stop();
    if (helper_->bytesAvailable() > 0) ReadHelper();
    const bool clean = status == QProcess::NormalExit && exitCode == 0;
    if (!clean) {
        if (helperFile_) {
            // The file it was on stops it: recorded unreadable, as it is on disk now.
            const std::int64_t id = *helperFile_;
            helperFile_.reset();
            const QString reason = hungOnPage_ ? QStringLiteral("读取一页超过 %1 秒").arg(pageTimeoutMs_ / 1000.0)
                                               : QStringLiteral("读取时出错");
            Post([this, id, reason](Database& db) {
                Statement row(db.Handle(), "SELECT path, size, mtime FROM files WHERE id=?1");
                if (row.Bind(1, id).Step() != SQLITE_ROW) return;
                const PendingFile file{id, row.Blob(0), row.Int(1), row.Int(2)};
                row.Reset();
                MarkUnreadable(db, file, reason);
                QMetaObject::invokeMethod(this, [this, path = file.path] { emit HelperFailed(path); },
                                          Qt::QueuedConnection);
            });
        } else {
            // Not a file's fault (it could not start, or the index could not be written):
            // trying again at once would fail the same way.
            helperGaveUp_ = true;
        }
    }
    // What changed meanwhile, and whether anything is left to read.
    Rescan();
}

int ContentIndex::Search(const QString& text) {
    latestQuery_ = searcher_->Search(text);
    return latestQuery_;
}

void ContentIndex::CancelSearch() {
    searcher_->Cancel();
    latestQuery_ = -1;
}

}  // namespace Index
