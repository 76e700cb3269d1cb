#pragma once
#include <atomic>
#include <functional>

namespace Update {

// Runs `request` on a helper thread of its own and returns once it has ended and the
// thread has been joined. On the window thread the wait handles window events meanwhile,
// so the windows answer, timers tick and other handlers can run inside this call; off it
// (or without an application object) `request` simply runs on the calling thread.
// `request` must not touch a widget. Waits end in the reverse order of their start: a
// handler that runs inside this wait and waits itself (a modal window, a request of its
// own) holds this call until it is done.
//
// False when the wait was ended from outside before the request had ended: the program
// is closing, and the caller should show nothing more.
bool RunWithEvents(const std::function<void()>& request);

// Held by a handler while it waits, so that the same handler started again inside the
// wait (a second click) can see that and step back.
class OneAtATime {
public:
    explicit OneAtATime(std::atomic<bool>& running) : running_(running), held_(!running.exchange(true)) {}
    ~OneAtATime() {
        if (held_) running_.store(false);
    }
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;

    bool Held() const { return held_; }

private:
    std::atomic<bool>& running_;
    bool held_;
};

}  // namespace Update
