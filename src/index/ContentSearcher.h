#pragma once
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/ContentQuery.h"

namespace Index {

// Runs content queries on a thread of its own, the newest first: a new query cancels the
// one under way (its connection is interrupted) and what that one still had is dropped.
// Answers come through `report` on the searcher's thread; a window hands them over with
// a queued call and keeps only those of its latest query (their `query` number).
class ContentSearcher {
public:
    struct Answer {
        int query = 0;
        std::vector<ContentHit> hits;  // new ones, after those already reported
        bool finished = false;         // the last answer of this query
        bool failed = false;           // no index to search (yet), or it could not be read
        QString reason;                // why it failed, for the user
    };
    using Report = std::function<void(Answer&&)>;

    // `indexPath`: index.sqlite (file-system bytes).
    ContentSearcher(std::string indexPath, Report report);
    ~ContentSearcher();
    ContentSearcher(const ContentSearcher&) = delete;
    ContentSearcher& operator=(const ContentSearcher&) = delete;

    // Starts a query and returns its number; an empty text ends the one under way and
    // answers at once with nothing.
    int Search(const QString& text, int limit = kMaxHits);
    void Cancel();
    // Sets the index aside was rebuilt: the connection is opened anew for the next query.
    void Reopen();

private:
    void Run();

    const std::string indexPath_;
    const Report report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<int, QString>> pending_;
    int pendingLimit_ = kMaxHits;
    bool stopping_ = false;
    bool reopen_ = false;
    std::atomic<int> latest_{0};
    std::atomic<void*> running_{nullptr};  // the connection of the query under way
    std::thread thread_;
};

}  // namespace Index
