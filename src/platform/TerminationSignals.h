#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace Platform {

// While it lives, SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal)
// no longer end the process on the spot: `quit` runs on the thread that created the watch,
// from its event loop, so the program can close its window the usual way and store what
// it keeps on close. The signal handler only writes a byte to a pipe. One watch at a time;
// the previous handlers come back when it goes.
class TerminationSignalWatch : public QObject {
public:
    explicit TerminationSignalWatch(std::function<void()> quit);
    ~TerminationSignalWatch() override;
    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

private:
    void OnSignal();

    std::function<void()> quit_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace Platform
