#include "platform/HeapPages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

namespace {
// How far the heap grows at once, and how far it is then asked to be backed by huge pages.
constexpr std::size_t kHeapStep = std::size_t{128} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

void UseLargeHeapPages() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // Blocks up to 32 MB (a catalogue file is read whole) come from the heap too, not from
    // mappings of their own that are faulted in anew each time; the heap grows by kHeapStep
    // and is trimmed only when far more than that lies free at its top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
    // One block larger than what is free at the heap's top makes it grow by the step now,
    // so that the whole step can be asked for at once.
    void* block = std::malloc(1 << 20);
    if (!block) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    std::free(block);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace Platform
