/*
 * Turns termination signals into event-loop calls through a self-pipe: the handler writes one
 * byte, a socket notifier on the read end wakes the creating thread, and OnSignal drains the pipe
 * and calls quit. The destructor restores the handlers saved in gPrevious before closing the pipe.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t gWriteEnd = -1;
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];

void OnTerminationSignal(int) {
    // Saved and restored so the interrupted code sees its own errno after the write.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else is safe to do here.
    if (gWriteEnd >= 0) {
        const ssize_t n = write(gWriteEnd, &byte, 1);
        (void)n;
    }
    errno = saved;
}

}  // namespace

TerminationSignalWatch::TerminationSignalWatch(std::function<void()> quit) : quit_(std::move(quit)) {
    // Without a pipe no handler is installed and pipe_ stays -1, which the destructor checks.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignalWatch::OnSignal);
    gWriteEnd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

TerminationSignalWatch::~TerminationSignalWatch() {
    if (pipe_[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    gWriteEnd = -1;
    delete notifier_;
    close(pipe_[0]);
    close(pipe_[1]);
}

void TerminationSignalWatch::OnSignal() {
    char buffer[64];
    // Reads until the pipe is empty, so signals that arrive together lead to one quit call.
    while (read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
    if (quit_) quit_();
}

}  // namespace Platform
