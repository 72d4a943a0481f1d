/*
 * Keeps one process-wide list of source folders, each with a table of its files, and passes the
 * files that matter for a time range to a handler in a fixed order. Set-up fills the list once;
 * rescans then add files and raise the shared newest permanent day, which decides whether hot
 * files are still needed. Enumeration collects from every source, sorts, and opens, processes and
 * closes one file at a time.
 */
#include "reporting/store/data_sources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/file_obj.h"
#include "base/stats_block_writer.h"
#include "platform/file.h"
#include "reporting/store/store_helpers.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/tlog_commit.h"

namespace rptstore {

namespace {

// Day numbers from here on are refused as `tlogcommit` values, so no promoted file carries one.
constexpr uint32_t day_bound = 23741;

// The newest day is shared by all folders and is raised by their scans even before set-up stores
// the folder list here.
struct source_list {
  std::vector<fs_dir_ref> sources;
  bool made = false;
  uint32_t newest_day = 0;
};
source_list& list() {
  static source_list l;
  return l;
}

// The full native form of a designed path, relative ones taken from the program folder.
std::string full_path(std::string path) {
  sanitize_path(path);
  if (path.empty()) return {};
  if (path[0] != '\\') path = store_path(path);
  return platform::full_native_path(path);
}

bool read_header(const std::string& path, uint8_t* header) {
  file_obj f;
  if (!f.open(path, file_obj::hint_random, file_obj::mode_read, file_obj::share_read_write)) return false;
  return file_read_all(f, header, stats_log_header_size) && stats_header_magic_ok(header);
}

}  // namespace

bool v8rptsrv_fs_file::owner_is_hot() const { return owner_ && owner_->is_hot(); }

// A file that fails a check stays out of the table and is tried again at the next rescan. One
// already listed keeps the header values of its first listing.
void v8rptsrv_fs_dir::rescan() {
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(path_, entries) != 0) return;
  for (const platform::dir_entry& e : entries) {
    if (e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!ends_with_nocase(e.name, hot_ ? ".tlog" : ".plog")) continue;
    if (files_.count(e.name)) continue;
    auto file = std::make_shared<v8rptsrv_fs_file>();
    // A plain back pointer: a file reference may use its owner only while the folder object lives.
    file->owner_ = this;
    file->name_ = e.name;
    uint32_t day = 0;
    if (!hot_) {
      // The day is what follows the last "_" up to the next ".".
      const size_t us = e.name.rfind('_');
      if (us == std::string::npos) continue;
      const size_t dot = e.name.find('.', us + 1);
      const std::string digits = e.name.substr(us + 1, dot == std::string::npos ? std::string::npos : dot - us - 1);
      if (digits.empty() || digits.size() > 31 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // At most ten digits keep std::stoull from throwing out_of_range; the next check drops
      // values over 32 bits, such as 4294967296.
      if (digits.size() > 10) continue;
      const uint64_t value = std::stoull(digits);
      if (value > 0xFFFFFFFFull) continue;
      day = static_cast<uint32_t>(value);
    }
    uint8_t header[stats_log_header_size];
    if (!read_header(path_ + "/" + e.name, header)) continue;
    file->id_low_ = stats_get32(header + 24);
    file->id_high_ = stats_get32(header + 28);
    file->earliest_ = stats_get32(header + 16);
    if (hot_) {
      file->time_key_ = stats_get32(header + 12);
      file->sort_key_ = file->time_key_;
    } else {
      // Names without the "fix" prefix get level 5; "fix" without a digit after it gets 0.
      uint32_t level = 5;
      if (e.name.size() >= 3 && (e.name.compare(0, 3, "fix") == 0)) {
        const char c = e.name.size() > 3 ? e.name[3] : '\0';
        level = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0;
      }
      file->time_key_ = day;
      // The name fix3_20000.plog gives 200003 and sorts before a level 5 file of that day, 200005.
      // The 64-bit product cannot overflow.
      file->sort_key_ = static_cast<uint64_t>(day) * 10 + level;
      // Days at or past the bound are listed but not counted here, as one large number would make
      // collect leave out all hot files.
      if (day < day_bound && day > list().newest_day) list().newest_day = day;
    }
    files_.emplace(e.name, std::move(file));
  }
}

void v8rptsrv_fs_dir::collect(uint32_t from, uint32_t to, std::vector<fs_file_ref>& out) const {
  if (hot_) {
    // Compares with the start of the newest day: for day 20000, a range ending at 1728000000 takes
    // no hot file, one ending a second later takes them all. The product needs 64 bits.
    if (static_cast<uint64_t>(list().newest_day) * 86400 >= to) return;
    for (const auto& f : files_) out.push_back(f.second);
    return;
  }
  // Both ends are rounded down to whole days and included, so a range within one day still finds
  // that day's files.
  const uint32_t first = from / 86400, last = to / 86400;
  for (const auto& f : files_)
    if (f.second->time_key() >= first && f.second->time_key() <= last) out.push_back(f.second);
}

void v8rptsrv_fs_dir::dump() const {
  std::printf("- dir: %s\n", path_.c_str());
  for (const auto& f : files_) std::printf("  - file: %s, utc: %u\n", f.first.c_str(), f.second->time_key());
  std::fflush(stdout);
}

bool data_sources_setup(const xml_obj* catalogue) {
  source_list& l = list();
  if (l.made) return false;
  // A roll killed half way leaves samples in both its promoted files and their day files.
  finish_interrupted_roll();
  std::vector<fs_dir_ref> made;
  // The first entry for a path wins: the two built-in folders, added first, keep their hot or
  // permanent kind even if the catalogue names them again.
  auto add = [&](const std::string& path, bool hot) {
    if (path.empty()) return;
    for (const fs_dir_ref& s : made)
      if (s->path() == path) return;
    auto dir = std::make_shared<v8rptsrv_fs_dir>(path, hot);
    dir->rescan();
    made.push_back(std::move(dir));
  };
  add(full_path("dbtmp"), true);
  add(full_path("dbstore"), false);
  const xml_obj* sources = nullptr;
  if (catalogue)
    for (const xml_item* it = catalogue->first; it && !sources; it = it->next)
      if (it->is_element() && std::strcmp(it->name, "sources") == 0) sources = it->child;
  if (sources) {
    for (const xml_item* it = sources->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* path = xml_value_text(it->child, "path");
      const char* type = xml_value_text(it->child, "type");
      if (!path || !*path) continue;
      const std::string full = full_path(path);
      if (full.empty() || full.size() > 512) continue;
      // A missing or different type makes the folder permanent.
      add(full, type && strcasecmp(type, "v8hot") == 0);
    }
  }
  l.sources = std::move(made);
  l.made = true;
  return true;
}

void data_sources_clear() {
  source_list& l = list();
  l.sources.clear();
  l.made = false;
  // A day left over from the old list would make collect hide hot files after the next set-up.
  l.newest_day = 0;
}

// Returns a copy, whose references keep the folders alive while the caller walks them.
std::vector<fs_dir_ref> data_sources() { return list().sources; }

void data_sources_rescan() {
  for (const fs_dir_ref& s : data_sources()) s->rescan();
}

void data_sources_rescan_hot() {
  for (const fs_dir_ref& s : data_sources())
    if (s->is_hot()) s->rescan();
}

uint32_t newest_permanent_day() { return list().newest_day; }

std::string store_root() { return store_path("dbstore"); }

bool ensure_store_root() { return make_dirs(store_root()); }

// Answers true without calling finish_files when no file matches; otherwise the answer is that of
// the last file processed, and files that do not open leave it unchanged.
bool enumerate_store_files(uint32_t from, uint32_t to, v8rptsrv_filehandler* handler) {
  if (!list().made || !handler) return false;
  std::vector<fs_file_ref> files;
  for (const fs_dir_ref& s : list().sources) s->collect(from, to, files);
  if (files.empty()) return true;
  // Hot files' keys are creation times, far above every day × 10 + level: permanent files come first.
  std::stable_sort(files.begin(), files.end(),
                   [](const fs_file_ref& a, const fs_file_ref& b) {
                     if (a->sort_key() != b->sort_key()) return a->sort_key() < b->sort_key();
                     // Permanent files with equal keys compare equal, so the stable sort leaves
                     // them in source order, then by name.
                     return a->owner_is_hot() && b->owner_is_hot() && a->earliest() < b->earliest();
                   });
  bool result = true;
  for (const fs_file_ref& f : files) {
    std::string path = f->owner()->path() + "/" + f->name();
    void* handle = handler->open_file(path, from, to);
    if (!handle) continue;
    result = handler->process_file(handle);
    handler->close_file(handle);
    // The handle is already closed here, and finish_files still runs after an early end.
    if (!result) break;
  }
  handler->finish_files();
  return result;
}

}  // namespace rptstore
