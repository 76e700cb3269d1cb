#pragma once

namespace TestSupport {

// While one lives, the next `count` thread starts asked for by the thread that made it fail
// as they do when the system is out of threads (EAGAIN); later ones, those of other threads
// (a server's, a sanitizer's) and all once it has gone start as usual. The process's own
// pthread_create is wrapped only in a test binary that uses this.
class FailingThreadStarts {
public:
    explicit FailingThreadStarts(int count = 1);
    ~FailingThreadStarts();
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

    // How many starts failed so far.
    int Failed() const;
};

}  // namespace TestSupport
