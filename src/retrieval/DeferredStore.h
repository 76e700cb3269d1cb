#pragma once
#include <QObject>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Text.h"

namespace Retrieval {

// Keeps one file of the program's in step with what it describes without writing it on
// the owner's thread (the window's: an fsync there holds every event up). A change is only
// noted; at most once per interval the owner's state is taken (Snapshot, on the owner's
// thread) and the file made from it and replaced atomically on a writer thread of its own,
// the newest content winning over one not yet written. A content equal to what the store
// last wrote is not written again. Flush, and the destructor, store what is still due and wait
// for it, so nothing noted is lost at exit.
//
// Made, changed and flushed on one thread, which runs an event loop (the store is timed
// there).
class DeferredStore {
public:
    // The file's bytes, or nothing: no file.
    using Content = std::optional<Bytes>;
    // Run on the owner's thread when a store is due: copies what the file must describe
    // and returns the routine that makes the content from it on the writer thread.
    using Snapshot = std::function<std::function<Content()>()>;
    static constexpr std::chrono::milliseconds kDefaultInterval{500};

    DeferredStore(Text path, Snapshot snapshot, std::chrono::milliseconds interval = kDefaultInterval);
    ~DeferredStore();
    DeferredStore(const DeferredStore&) = delete;
    DeferredStore& operator=(const DeferredStore&) = delete;

    const Text& Path() const { return path_; }
    // What the file describes has changed: it is stored within the interval.
    void Changed();
    // Stores what is due now and returns once the file is written (or has failed to be).
    void Flush();
    // The number of times the file was written or removed, for whoever watches the pace.
    int Writes() const;

private:
    void TakeSnapshot();
    void Run();

    const Text path_;
    const Snapshot snapshot_;
    const std::chrono::milliseconds interval_;
    QObject context_;
    QTimer timer_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastSnapshot_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<std::function<Content()>> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    int writes_ = 0;
    // What the file holds (no file: an empty Content); nothing until the first store.
    std::optional<Content> onDisk_;
    std::thread thread_;
};

}  // namespace Retrieval
