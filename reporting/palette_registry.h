// The palette registry: the built-in palette (first entry, no name) and one palette per XML file of
// the palette folder, loaded at start-up, reloaded when a file's time stamp or size changes, and
// forgotten when its file is gone; plus the folder watch that asks for a load after changes.
//
// Every change and read happens under the registry's lock. A borrower takes its own reference to a
// palette inside the lock, so a palette replaced or removed meanwhile lives on until it is released.
#pragma once

#include "platform/waitable.h"
#include "reporting/report_palette.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

inline constexpr uint64_t palette_file_limit = 4194304;

// The tree of the built-in palette: one element per data kind with `color` and `border-color`.
xml_ptr builtin_palette_tree();

class palette_registry {
 public:
  explicit palette_registry(std::string folder = ".\\palettes") : folder_(std::move(folder)) {}
  ~palette_registry();
  palette_registry(const palette_registry&) = delete;
  palette_registry& operator=(const palette_registry&) = delete;

  // One pass over the folder's "*.xml" files (case ignored). Answers whether the palette list changed
  // in a pass that did not make the built-in palette (the first one does).
  bool load();
  // The palette of that name (case ignored), else the built-in one, with a reference for the caller;
  // null only before the first load.
  report_palette* borrow(const char* name);
  // Calls `fn` for each palette in registry order, under the lock.
  void visit(const std::function<void(const report_palette&)>& fn);
  size_t size();
  const std::string& folder() const { return folder_; }

 private:
  struct entry {
    std::string name;  // the normalised file name; empty for the built-in palette
    uint64_t write_time = 0;
    uint32_t size = 0;
    report_palette* palette = nullptr;  // one reference
  };
  std::string folder_;
  std::mutex lock_;
  std::vector<entry> entries_;
};

// The service's registry over ".\palettes".
palette_registry& palette_registry_global();

// The palette name of a file: up to its first '.', blanks and tabs trimmed, lower case.
std::string palette_name_of(const std::string& file_name);

// Waits for changes of file names and last-write times in the folder (not its sub-folders) until
// `stop` is set (null: no stop), calling `changed` after each. Returns at once when the folder
// cannot be watched.
void palette_folder_watch(const std::string& folder, platform::waitable* stop, const std::function<void()>& changed);
