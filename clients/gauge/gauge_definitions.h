// Gauge definitions: the styles of ".\internal\gauges\gauges.xml" (size, scale, angles, needle, hub,
// scale numbers, tick rings, captions, background picture) and the render job of one picture request,
// which builds a `CRadial` from a named style and paints it.
//
// After loading only "Gauge" elements of type "Radial" with a `Style` remain; one without `Id` gets
// the CRC-32 register (no final inversion) of its style as id. Names of elements and attributes
// compare ignoring case; settings apply in document order after `CRadial::AutoSize`.
//
// The process-wide definitions are loaded once at start-up, before the web server runs, and read
// without a lock afterwards by any number of request threads. A render job and its control belong to
// the one thread that made them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/xml.h"
#include "clients/gauge/radial.h"

struct gauge_render_job {
  int32_t result = 0;               // the status of the last control operation
  std::unique_ptr<CRadial> gauge;   // none until a definition is applied
};

class gauge_definitions {
 public:
  // Reads and filters the file (designed path). False when already loaded (nothing changes), or when
  // the file cannot be opened or parsed (nothing is loaded).
  bool load(const std::string& path);
  bool loaded() const noexcept { return tree_.load(std::memory_order_acquire) != nullptr; }
  // The kept Gauge elements (null before a load).
  const xml_obj* tree() const noexcept { return tree_.load(std::memory_order_acquire); }
  // Frees the tree; only when no request reads it any more (the service's shut-down).
  void clear();
  ~gauge_definitions() { clear(); }

 private:
  std::atomic<xml_obj*> tree_{nullptr};
};

// The process-wide definitions, and their one load from ".\internal\gauges\gauges.xml" (its folder is
// made first). False when they were loaded before or the file is missing or broken.
gauge_definitions& gauge_process_definitions();
bool gauges_load_definitions();
// At shut-down, after the web server: the definitions, and the canvas library's process-wide caches.
void gauges_free_definitions();

// Builds the job's control from the Gauge whose `Id` or else `Style` equals name (ignoring case) and
// paints it. False when there is no name, no such Gauge, a Ticks or Label without a usable `Index`;
// the job may hold a control then, which its destruction frees.
bool gauge_apply_definition(gauge_render_job& job, const char* name, const gauge_definitions& from);
bool gauge_apply_definition(gauge_render_job& job, const char* name);
