// The info document the reporting service describes itself with ("<info>...</info>": run times and
// render counters, version, the job queue, the palettes), and the task "rptupdateinfo" that pushes
// chosen parts of it as "cinfo.1" to the default connection.
//
// Built on connection and task threads; it takes the job-queue lock and the palette lock one after
// the other, never both. Pushes go through the process's task manager.
#pragma once

#include "base/memq.h"

#include <cstdint>

enum : uint32_t {
  info_runtime = 1,
  info_version = 2,
  info_queue = 4,
  info_palettes = 8,
  info_then_runtime_only = 16,  // after the first push a periodic push keeps info_runtime (and bits above 16)
  info_all = 255,
};

// Appends the parts the flags choose; the caller writes "<info>" before and "</info>" after.
void build_info_document(MemQ& out, uint32_t flags);
// "<info>" + build_info_document + "</info>".
void build_info_message(MemQ& out, uint32_t flags);

// Body of "rptupdateinfo": `user` carries the flags.
void push_info_task(void* user);
// Schedules "rptupdateinfo" with the flags, due `delay` seconds from now, every `period` seconds (0:
// once), under `key` (0: none; a key replaces the queued push of that key and ends a running one).
void rpt_info_schedule(uint32_t flags, uint32_t delay, uint32_t period, int64_t key);
