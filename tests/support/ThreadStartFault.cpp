#include "support/ThreadStartFault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<int> failuresLeft{0};
std::atomic<int> failed{0};
// The thread whose starts fail; set before failuresLeft, read after it.
pthread_t owner{};

using CreateRoutine = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Defined in the test binary, so the C++ runtime's thread starts come here first.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    static const auto next = reinterpret_cast<CreateRoutine>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = failuresLeft.load();
    while (left > 0 && pthread_equal(pthread_self(), owner)) {
        if (failuresLeft.compare_exchange_weak(left, left - 1)) {
            ++failed;
            return EAGAIN;
        }
    }
    return next(thread, attributes, routine, argument);
}

namespace TestSupport {

FailingThreadStarts::FailingThreadStarts(int count) {
    failed = 0;
    owner = pthread_self();
    failuresLeft = count;
}

FailingThreadStarts::~FailingThreadStarts() { failuresLeft = 0; }

int FailingThreadStarts::Failed() const { return failed.load(); }

}  // namespace TestSupport
