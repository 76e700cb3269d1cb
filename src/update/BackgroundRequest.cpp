#include "update/BackgroundRequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <thread>

namespace Update {

bool RunWithEvents(const std::function<void()>& request) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        request();
        return true;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        try {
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
    // before its results go out of scope (its own time-outs bound this).
    const bool ended = done.load();
    helper.join();
    return ended;
}

}  // namespace Update
