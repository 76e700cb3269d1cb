#include "update/BackgroundRequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <thread>

#include "net/Stop.h"

namespace Update {

bool RunWithEvents(const std::function<void()>& request) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        request();
        return true;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        try {
            const Net::StopScope scope(stop);
            request();
        } catch (...) {
            // The requests report failures as empty results; nothing may end the wait early.
        }
        done.store(true);
        // Posted to the loop's thread: also a quit that comes before exec() starts is seen.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // The application asks every loop to end when it quits; the request still has to end
    // before its results go out of scope. It is told to stop, so its transfers end within
    // about a second instead of at their time-outs.
    const bool ended = done.load();
    if (!ended) stop.store(true, std::memory_order_release);
    helper.join();
    return ended;
}

}  // namespace Update
