#pragma once

namespace Platform {

// Called once, first thing in the program's main: lets the heap grow in large steps that
// the kernel may back with transparent huge pages (where the system grants them on
// request), and keeps memory that is freed for the next use instead of handing it back.
// Filling the online tree from a catalogue of a hundred thousand entries touches some
// fifty megabytes of new memory; in 4 KB pages that is over ten thousand page faults, which
// on a virtual machine cost more than reading the catalogue itself. Nothing changes where
// huge pages are off or the allocator is not glibc's; a failed request is harmless.
void UseLargeHeapPages();

}  // namespace Platform
