#include "index/ContentSearcher.h"

#include <sqlite3.h>

#include "index/IndexDatabase.h"

namespace Index {
namespace {

// Asked by the engine every few thousand steps: a query no longer the newest stops even
// inside one long step (a page-by-page read for a short word that occurs nowhere).
struct Staleness {
    const std::atomic<int>* latest;
    int number;
};
int StopWhenStale(void* context) {
    const auto* s = static_cast<const Staleness*>(context);
    return s->latest->load() != s->number ? 1 : 0;
}
constexpr int kProgressSteps = 4096;

}  // namespace

ContentSearcher::ContentSearcher(std::string indexPath, Report report)
    : indexPath_(std::move(indexPath)), report_(std::move(report)), thread_([this] { Run(); }) {}

ContentSearcher::~ContentSearcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++latest_;
        if (void* db = running_.load()) sqlite3_interrupt(static_cast<sqlite3*>(db));
    }
    wake_.notify_all();
    thread_.join();
}

int ContentSearcher::Search(const QString& text, int limit) {
    std::lock_guard lock(mutex_);
    const int number = ++latest_;
    pending_.emplace(number, text);
    pendingLimit_ = limit;
    // Under the lock: the connection is not closed while it is interrupted.
    if (void* db = running_.load()) sqlite3_interrupt(static_cast<sqlite3*>(db));
    wake_.notify_all();
    return number;
}

void ContentSearcher::Cancel() {
    std::lock_guard lock(mutex_);
    ++latest_;
    pending_.reset();
    if (void* db = running_.load()) sqlite3_interrupt(static_cast<sqlite3*>(db));
}

void ContentSearcher::Reopen() {
    std::lock_guard lock(mutex_);
    reopen_ = true;
}

void ContentSearcher::Run() {
    Database db;
    for (;;) {
        std::pair<int, QString> job;
        int limit;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            limit = pendingLimit_;
            if (reopen_) db.Close();
            reopen_ = false;
        }
        const int number = job.first;
        if (job.second.trimmed().isEmpty()) {
            report_(Answer{number, {}, true, false});
            continue;
        }
        if (!db.IsOpen() && !db.OpenForReading(indexPath_)) {
            report_(Answer{number, {}, true, true, QStringLiteral("内容索引无法打开")});
            continue;
        }
        running_.store(db.Handle());
        // A query that came in before the store above did not interrupt this one.
        if (latest_.load() != number) {
            std::lock_guard lock(mutex_);
            running_.store(nullptr);
            continue;
        }
        auto stale = [this, number] { return latest_.load() != number; };
        Staleness staleness{&latest_, number};
        sqlite3_progress_handler(db.Handle(), kProgressSteps, &StopWhenStale, &staleness);
        const QueryOutcome outcome = RunContentQuery(
            db, job.second, limit,
            [&](std::vector<ContentHit>&& hits) {
                if (!stale()) report_(Answer{number, std::move(hits), false, false});
            },
            stale);
        sqlite3_progress_handler(db.Handle(), 0, nullptr, nullptr);
        {
            std::lock_guard lock(mutex_);
            running_.store(nullptr);
        }
        if (stale()) continue;
        const QString reason = outcome.complete        ? QString()
                               : outcome.error.isEmpty() ? QStringLiteral("内容索引读取出错")
                                                         : QStringLiteral("内容索引读取出错（%1）").arg(outcome.error);
        // A connection that failed is opened anew for the next query: the index may have been
        // set aside and made again meanwhile.
        if (!outcome.complete) db.Close();
        report_(Answer{number, {}, true, !outcome.complete, reason});
    }
}

}  // namespace Index
