#include "retrieval/DeferredStore.h"

#include <QLoggingCategory>
#include <algorithm>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Retrieval {
namespace {

Q_LOGGING_CATEGORY(lcStore, "tavrin.store", QtInfoMsg)

}  // namespace

DeferredStore::DeferredStore(Text path, Snapshot snapshot, std::chrono::milliseconds interval)
    : path_(std::move(path)), snapshot_(std::move(snapshot)), interval_(interval) {
    // What the file holds is learnt from the first store, not read here: its owner has just
    // read it at start, on the window thread, and a second read there costs more than one
    // write on the writer's thread.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { TakeSnapshot(); });
    thread_ = std::thread([this] { Run(); });
}

DeferredStore::~DeferredStore() {
    Flush();
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DeferredStore::Changed() {
    dirty_ = true;
    if (timer_.isActive()) return;
    // The first change after a quiet spell is stored at once; later ones wait out the
    // interval since the last store, and all that came meanwhile go in one write.
    const auto since = std::chrono::steady_clock::now() - lastSnapshot_;
    const auto wait = std::max(std::chrono::milliseconds(0),
                               interval_ - std::chrono::duration_cast<std::chrono::milliseconds>(since));
    timer_.start(static_cast<int>(wait.count()));
}

void DeferredStore::TakeSnapshot() {
    if (!dirty_) return;
    dirty_ = false;
    lastSnapshot_ = std::chrono::steady_clock::now();
    std::function<Content()> make = snapshot_();
    {
        std::lock_guard guard(mutex_);
        pending_ = std::move(make);
    }
    wake_.notify_all();
}

void DeferredStore::Flush() {
    timer_.stop();
    TakeSnapshot();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

int DeferredStore::Writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

void DeferredStore::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        std::function<Content()> make = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        const std::optional<Content> known = onDisk_;
        lock.unlock();

        const Content content = make();
        bool stored = true;
        bool wrote = false;
        if (!known || content != *known) {
            wrote = true;
            stored = content ? Platform::WriteFileAtomically(path_, *content)
                             : Platform::DeleteFile(path_) || !Platform::FileExists(path_);
            if (!stored) qCWarning(lcStore, "cannot store %s", Platform::TextToUtf8(path_).c_str());
        }

        lock.lock();
        // A file that could not be stored is of unknown content: the next change writes it.
        if (stored) onDisk_ = content;
        else onDisk_.reset();
        if (wrote) ++writes_;
        writing_ = false;
        if (!pending_) idle_.notify_all();
    }
}

}  // namespace Retrieval
