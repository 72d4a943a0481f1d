// The C library's allocator settings for a process with many short-lived worker threads.
//
// By default glibc gives threads their own malloc arenas, up to eight per core, and an arena's
// pages stay with the process after its thread ends; under a pool whose threads come and go the
// resident size then follows the threads rather than the data. Call once at start-up, before the
// worker threads begin; the threads then share at most `arenas` arenas (each thread keeps its
// small per-thread cache). False (with errno set) when the library refused the setting.
#pragma once

namespace platform {

bool malloc_bound_arenas(int arenas);

// Gives the free pages of every arena back to the system (malloc_trim). The pages of a large
// request freed among live allocations otherwise stay resident; for after such a request, not per
// call (it walks every arena). Does nothing under AddressSanitizer, whose allocator serves all.
void malloc_release_free();

}  // namespace platform
