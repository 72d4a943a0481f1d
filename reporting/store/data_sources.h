// The data sources of reports: the monitoring service's folder of current statistics files (hot,
// ".tlog"), the store's day files (permanent, ".plog" in ".\dbstore") and further folders that the
// `sources` element of catalog.xml names. Each source keeps a table of its files with what is
// needed to choose and order them; `enumerate_store_files` hands every file relevant to a time
// range, permanent files by day and level first, then hot files by creation time (then earliest
// record), to a handler.
//
// Linux file names keep their case: paths and names are compared as they are (after the full path
// is formed), not lower-cased. Rescans add files and never drop them; a file that vanished fails to
// open later and is skipped. Set-up before the report link starts; everything else on the job
// thread (the tables take no locks; references are counted atomically by shared_ptr).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/xml.h"

namespace rptstore {

class v8rptsrv_fs_dir;

class v8rptsrv_fs_file {
 public:
  const std::string& name() const { return name_; }
  uint32_t time_key() const { return time_key_; }
  uint64_t sort_key() const { return sort_key_; }
  // The earliest record time its header gave when it was listed: orders hot files of one second.
  uint32_t earliest() const { return earliest_; }
  uint32_t id_low() const { return id_low_; }
  uint32_t id_high() const { return id_high_; }
  v8rptsrv_fs_dir* owner() const { return owner_; }
  bool owner_is_hot() const;

 private:
  friend class v8rptsrv_fs_dir;
  v8rptsrv_fs_dir* owner_ = nullptr;
  std::string name_;
  uint32_t id_low_ = 0, id_high_ = 0;
  uint32_t time_key_ = 0;
  uint64_t sort_key_ = 0;
  uint32_t earliest_ = 0xFFFFFFFF;
};
using fs_file_ref = std::shared_ptr<v8rptsrv_fs_file>;

class v8rptsrv_fs_dir {
 public:
  v8rptsrv_fs_dir(std::string path, bool hot) : path_(std::move(path)), hot_(hot) {}
  // Lists "*.tlog" (hot) or "*.plog" files not seen before.
  void rescan();
  // The files relevant to [from, to]: permanent ones by day, hot ones unless the newest permanent
  // day covers the range's end.
  void collect(uint32_t from, uint32_t to, std::vector<fs_file_ref>& out) const;
  // "- dir: <path>" and one "  - file: <name>, utc: <key>" line per file, to standard output.
  void dump() const;
  const std::string& path() const { return path_; }
  bool is_hot() const { return hot_; }
  size_t file_count() const { return files_.size(); }

 private:
  std::string path_;  // full native path
  bool hot_;
  std::map<std::string, fs_file_ref> files_;
};
using fs_dir_ref = std::shared_ptr<v8rptsrv_fs_dir>;

// The visitor of `enumerate_store_files`.
class v8rptsrv_filehandler {
 public:
  virtual ~v8rptsrv_filehandler() = default;
  // An open handle (any non-null token) or null to skip the file.
  virtual void* open_file(const std::string& path, uint32_t from, uint32_t to) = 0;
  virtual void close_file(void* handle) = 0;
  virtual bool process_file(void* handle) = 0;  // false ends the enumeration
  virtual void finish_files() = 0;
};

// Builds the list from catalog.xml's tree (or none); false when it exists already.
bool data_sources_setup(const xml_obj* catalogue);
// Empties the list (shut-down; tests).
void data_sources_clear();
std::vector<fs_dir_ref> data_sources();
void data_sources_rescan();
// Rescans the hot sources only: a render sees the statistics files the monitoring service opened
// since the last scan (new day files wait for the promotion that makes them).
void data_sources_rescan_hot();
// The largest day number below 23741 (the bound of `tlogcommit`) of any permanent file seen.
uint32_t newest_permanent_day();
// Creates ".\dbstore" below the program folder; false when it cannot be made.
bool ensure_store_root();
std::string store_root();
bool enumerate_store_files(uint32_t from, uint32_t to, v8rptsrv_filehandler* handler);

}  // namespace rptstore
