#include "config/record_file.h"
#include "config/record_batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "base/digest.h"
#include "base/error_text.h"
#include "base/file_replace.h"
#include "base/file_obj.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/outcome_note.h"
#include "base/parallel_for.h"
#include "base/secret.h"
#include "config/type_ids.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}
std::string& root_folder() {
  static std::string folder = ".";
  return folder;
}

std::atomic<config_history_forget_fn>& history_forget() {
  static std::atomic<config_history_forget_fn> fn{nullptr};
  return fn;
}

std::string below_root(std::string_view relative) {
  std::string path = config_store_root();
  path += '\\';
  path += relative;
  return path;
}

// An optional '-' followed by decimal digits only; the empty text passes (and reads as 0).
bool decimal_text(const char* s, bool sign_allowed) {
  if (sign_allowed && *s == '-') ++s;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The value of a text that passed decimal_text, within [min, max]; false beyond it.
bool decimal_value(const char* s, int64_t min, int64_t max, int64_t& out) {
  const bool negative = *s == '-';
  if (negative) ++s;
  // Accumulate towards the sign so that INT64_MIN itself is reachable.
  int64_t v = 0;
  for (; *s; ++s) {
    const int d = *s - '0';
    if (negative) {
      if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return false;
      v = v * 10 - d;
    } else {
      if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// The root's value `name` as a number of the given range, or false.
bool root_number(const xml_obj* root, const char* name, int64_t min, int64_t max, int64_t& out) {
  const xml_value* v = xml_find_value(root, name);
  return v && v->text && decimal_text(v->text, true) && decimal_value(v->text, min, max, out);
}

// 32-bit fields: negative texts wrap as a C conversion would; beyond 32 bits is refused.
constexpr int64_t min32 = std::numeric_limits<int32_t>::min();
constexpr int64_t max32 = std::numeric_limits<uint32_t>::max();

// The record in `q` (the file's whole bytes, consumed).
xml_ptr decode_record(MemQ& q, int64_t* id, uint32_t* type_id, uint32_t* monitor_type, const char** error) {
  if (id) *id = 0;
  if (type_id) *type_id = 0;
  if (monitor_type) *monitor_type = 0;
  if (error) *error = nullptr;
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return xml_ptr();
  };

  uint8_t head[config_file_header_size];
  if (q.count() > config_file_header_size - 1 && q.peek(head, sizeof head, 0)) {
    uint32_t m1, m2;
    std::memcpy(&m1, head, 4);
    std::memcpy(&m2, head + 4, 4);
    if (m1 == config_file_magic1 && m2 == config_file_magic2) {
      q.discard(config_file_header_size);
      MD5 md5;
      q.for_each_piece([&md5](std::span<const char> piece) { md5.update(piece.data(), piece.size()); });
      md5.finalize();
      if (std::memcmp(md5.digest().data(), head + 8, 16) != 0) return fail(config_file_error_checksum);
      if (!memq_scramble(q, config_file_key)) return fail(config_file_error_read);
    }
  }

  const std::string text = q.read_string();
  xml_ptr tree(xml_parse(text.c_str()));
  if (!tree) return fail(config_file_error_xml);

  int64_t id_value = 0, type_value = 0, monitor_value = 0;
  if (!root_number(tree.get(), "id", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                   id_value) ||
      !root_number(tree.get(), "typeid", min32, max32, type_value) ||
      (monitor_type && !root_number(tree.get(), "monitortype", min32, max32, monitor_value)))
    return fail(config_file_error_fields);

  if (id) *id = id_value;
  if (type_id) *type_id = static_cast<uint32_t>(type_value);
  if (monitor_type) *monitor_type = static_cast<uint32_t>(monitor_value);
  return tree;
}

xml_ptr read_record(std::string_view path, int64_t* id, uint32_t* type_id, uint32_t* monitor_type,
                    const char** error) {
  auto fail = [&](const char* text) {
    if (id) *id = 0;
    if (type_id) *type_id = 0;
    if (monitor_type) *monitor_type = 0;
    if (error) *error = text;
    return xml_ptr();
  };
  file_obj file;
  if (!file.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read))
    return fail(config_file_error_open);
  const uint64_t size = file.size();
  if (size >= (uint64_t{1} << 32)) return fail(config_file_error_read);
  MemQ q;
  if (size && !q.fill_from(&file, static_cast<uint32_t>(size))) return fail(config_file_error_read);
  if (q.count() != size) return fail(config_file_error_read);
  file.close();
  return decode_record(q, id, type_id, monitor_type, error);
}

// The folder and file name of a record's main file; false when the kind has none.
bool record_location(uint32_t type_id, int64_t id, std::string& folder, std::string& name) {
  const config_file_kind* kind = config_file_kind_of(type_id);
  if (!kind) return false;
  if (kind->folder) {
    folder = below_root(std::string("config\\") + kind->folder);
    name = std::to_string(id) + ".x";
  } else {
    folder = below_root("config");
    name = kind->singleton;
  }
  return true;
}

}  // namespace

std::string config_store_root() {
  std::lock_guard<std::mutex> lock(root_mutex());
  return root_folder();
}

void config_set_store_root(std::string folder) {
  std::lock_guard<std::mutex> lock(root_mutex());
  root_folder() = folder.empty() ? "." : std::move(folder);
}

std::string config_record_path(uint32_t type_id, int64_t id) {
  std::string folder, name;
  if (!record_location(type_id, id, folder, name)) return {};
  return folder + "\\" + name;
}

xml_ptr config_read_object_file(std::string_view path, int64_t* id, uint32_t* type_id, const char** error) {
  return read_record(path, id, type_id, nullptr, error);
}

xml_ptr config_decode_object_file(MemQ& bytes, int64_t* id, uint32_t* type_id, const char** error) {
  return decode_record(bytes, id, type_id, nullptr, error);
}

xml_ptr config_read_mtemplate_file(std::string_view path, int64_t* id, uint32_t* type_id,
                                   uint32_t* monitor_type, const char** error) {
  uint32_t ignored = 0;
  return read_record(path, id, type_id, monitor_type ? monitor_type : &ignored, error);
}

namespace {

// One record file as it will be written: built whole in memory before anything touches the disk.
struct record_image {
  std::string folder, path;
  MemQ body;
  uint8_t header[config_file_header_size];
  bool private_file = false;
};

// The folders a batch has made (and, for account files, closed to others) already: each is made
// once per batch instead of once per file, which cost several system calls a file.
struct folders_made {
  std::mutex m;
  std::vector<std::string> done;
  bool has(const std::string& folder) {
    std::lock_guard<std::mutex> held(m);
    return std::find(done.begin(), done.end(), folder) != done.end();
  }
  void add(const std::string& folder) {
    std::lock_guard<std::mutex> held(m);
    if (std::find(done.begin(), done.end(), folder) == done.end()) done.push_back(folder);
  }
};

bool make_image(const xml_obj* tree, int64_t id, record_image& out, folders_made* made = nullptr) {
  if (!tree) return false;
  const xml_value* type_value = xml_find_value(tree, "typeid");
  int64_t type_id = 0;
  if (!type_value || !decimal_text(type_value->text, false) ||
      !decimal_value(type_value->text, 0, max32, type_id))
    return false;
  const config_file_kind* kind = config_file_kind_of(static_cast<uint32_t>(type_id));
  if (!kind) return false;
  std::string name;
  record_location(static_cast<uint32_t>(type_id), id, out.folder, name);
  out.path = out.folder + "\\" + name;
  // Account files hold HTTP Digest values, which are password-equivalent: their folder and files
  // are the service user's alone.
  out.private_file = type_id == config_typeid::user || type_id == config_typeid::administrator;
  if (!made || !made->has(out.folder)) {
    if (kind->folder && !make_dirs(out.folder)) return false;
    if (out.private_file && ::chmod(platform::native_path(out.folder).c_str(), 0700) != 0) {
      platform::set_last_error_from_errno();
      return false;
    }
    if (made) made->add(out.folder);
  }

  xml_write(out.body, const_cast<xml_obj*>(tree), kind->root, true, -1);
  if (!memq_scramble(out.body, config_file_key)) return false;
  MD5 md5;
  out.body.for_each_piece([&md5](std::span<const char> piece) { md5.update(piece.data(), piece.size()); });
  md5.finalize();
  const uint32_t m1 = config_file_magic1, m2 = config_file_magic2;  // little-endian, as the host
  std::memcpy(out.header, &m1, 4);
  std::memcpy(out.header + 4, &m2, 4);
  std::memcpy(out.header + 8, md5.digest().data(), 16);
  return true;
}

// The order of the writes of one record. A write or delete takes a ticket when its image is taken
// (under the store's lock, so tickets follow the order of the changes in memory); a file is renamed
// into place or deleted only when no later ticket has already put its own there. The newest ticket
// of each path lives in one of several stripes, each with its own lock held around the rename or
// delete, so writers of different records never wait for each other's disk and taking a ticket never
// waits for a disk at all. While no write is under way the stripes are empty.
struct write_order {
  std::mutex m;  // the counts below; taken before a stripe's lock, never while one is held
  std::condition_variable idle;
  uint64_t last_ticket = 0;
  size_t in_flight = 0;
  size_t batches = 0;
  struct stripe {
    std::mutex m;
    std::unordered_map<std::string, uint64_t> newest;
  };
  std::array<stripe, 64> stripes;
};

write_order& order() {
  static write_order o;
  return o;
}

uint64_t take_ticket(bool batch = false) {
  write_order& o = order();
  std::lock_guard<std::mutex> held(o.m);
  ++o.in_flight;
  if (batch) ++o.batches;
  return ++o.last_ticket;
}

void return_tickets(size_t count, bool batch = false) {
  write_order& o = order();
  std::lock_guard<std::mutex> held(o.m);
  o.in_flight -= count;
  if (o.in_flight == 0)
    for (write_order::stripe& s : o.stripes) {
      std::lock_guard<std::mutex> in(s.m);
      s.newest.clear();
    }
  if (batch && --o.batches == 0) o.idle.notify_all();
}

// Runs `apply` (rename or delete at `path`) unless a later ticket got there first; a write that
// came too late counts as done, since a newer image of the record is in place.
template <class Apply>
bool apply_in_order(const std::string& path, uint64_t ticket, Apply apply, bool& skipped) {
  write_order::stripe& s = order().stripes[std::hash<std::string>()(path) % order().stripes.size()];
  std::lock_guard<std::mutex> held(s.m);
  uint64_t& newest = s.newest[path];
  skipped = newest > ticket;
  if (skipped) return true;
  newest = ticket;
  return apply();
}

// Renames a flushed new file into place in ticket order (the folder is flushed by the caller).
bool commit_in_order(const std::string& temp, const std::string& path, uint64_t ticket) {
  bool skipped = false;
  const bool ok = apply_in_order(path, ticket, [&] { return file_replace_commit(temp, path); }, skipped);
  if (skipped) platform::delete_file(temp);
  return ok;
}

}  // namespace

namespace {

// The error of the step that just failed on this thread; a step that set none is a write fault.
uint32_t failure_error() {
  const uint32_t e = platform::last_error();
  return e ? e : platform::ERROR_WRITE_FAULT;
}

// The log's line of a record file that could not be written.
std::string write_failure(int64_t id, const std::string& path, uint32_t error) {
  return "the file of record " + std::to_string(id) + " could not be written to " + path + " - " +
         win32_error_text(error);
}

// Whether the outcome of writing `path` is to be said: a failure once per change of its cause, and
// the first write that goes after failures.
bool write_outcome_changed(const std::string& path, const std::string& failure) {
  return outcome_changed("record file " + path, failure);
}

}  // namespace

bool config_write_object_file(xml_obj* tree, bool free_tree, int64_t id) {
  xml_ptr owned(free_tree ? tree : nullptr);
  const uint64_t ticket = take_ticket();
  record_image image;
  std::string temp;
  platform::set_last_error(0);  // a tree refused before any system call has no error of its own
  const bool ok = make_image(tree, id, image) &&
                  file_replace_prepare(image.path, image.body, image.private_file,
                                       std::span<const uint8_t>(image.header, config_file_header_size), temp) &&
                  commit_in_order(temp, image.path, ticket) &&
                  file_replace_folder_flush(image.folder);  // until the rename is on the disk, it is not saved
  return_tickets(1);
  // A tree without a kind that has a file names no file: that is the caller's error, not the disk's.
  if (!image.path.empty()) {
    const uint32_t error = ok ? 0 : failure_error();
    const std::string failure = ok ? std::string() : write_failure(id, image.path, error);
    if (write_outcome_changed(image.path, failure)) {
      if (ok) service_logger()->info("the file of record {} is written again: {}", id, image.path);
      else service_logger()->error("{}", failure);
    }
    platform::set_last_error(error);
  }
  return ok;
}

namespace {

// The batch's threads: they mostly wait for the disk, which takes many files at once faster than
// one after another.
constexpr size_t batch_threads = 8;

}  // namespace

config_record_batch::~config_record_batch() {
  if (!entries_.empty()) write();
}

void config_record_batch::reserve(size_t count) { entries_.reserve(entries_.size() + count); }

void config_record_batch::add(xml_ptr tree, int64_t id) {
  if (entries_.empty()) take_ticket(true);  // held until write(): the order table lives that long
  const auto [at, fresh] = index_.try_emplace(id, entries_.size());
  if (fresh) {
    entries_.push_back({std::move(tree), id, take_ticket(), false, 0});
    return;
  }
  // The earlier tree is never written: the entry takes the later one and its moment. Its old ticket
  // goes back at once; the batch's own keeps the order table alive.
  entry& e = entries_[at->second];
  e.tree = std::move(tree);
  e.ticket = take_ticket();
  return_tickets(1);
}

std::vector<int64_t> config_record_batch::write(std::vector<uint32_t>* errors) {
  std::vector<int64_t> failed;
  if (errors) errors->clear();
  if (entries_.empty()) return failed;
  const size_t n = entries_.size();
  // Every file's bytes reach the disk before the rename that makes it current, and every folder's
  // entries after the last rename in it, as for a single write; only the waiting is shared. All new
  // files are written, then flushed together (one flush of their file system), and then renamed.
  struct file {
    std::string folder, path;
    file_replace_pending pending;
    bool old_left = false;  // a file no record needs is left at pending.temp
    bool private_file = false;
  };
  std::vector<file> files(n);
  folders_made made;
  file_replace_group group;
  group.watch(config_store_root());  // where it cannot, each file is flushed on its own
  parallel_team team(std::min(batch_threads, n));
  team.run(n, [&](size_t i) {
    entry& e = entries_[i];
    file& f = files[i];
    record_image image;
    platform::set_last_error(0);  // a tree refused before any system call has no error of its own
    e.ok = make_image(e.tree.get(), e.id, image, &made) &&
           file_replace_write(image.path, image.body, image.private_file,
                              std::span<const uint8_t>(image.header, config_file_header_size), f.pending) &&
           group.add(f.pending);
    if (!e.ok) e.error = failure_error();
    e.tree.reset();
    f.folder = std::move(image.folder);
    f.path = std::move(image.path);
    f.private_file = image.private_file;
  });
  if (!group.flush()) {
    // None of the new files is known to be on the disk: every old file stays.
    const uint32_t flush_error = failure_error();
    team.run(n, [&](size_t i) {
      if (entries_[i].ok) {
        file_replace_abandon(files[i].pending);
        entries_[i].error = flush_error;
      }
      entries_[i].ok = false;
    });
  }
  team.run(n, [&](size_t i) {
    entry& e = entries_[i];
    file& f = files[i];
    if (!e.ok) return;
    bool skipped = false;
    e.ok = apply_in_order(
        f.path, e.ticket, [&] { return file_replace_swap(f.pending.temp, f.path, f.old_left); }, skipped);
    if (!e.ok) e.error = failure_error();
    f.old_left |= skipped;  // the new file unused, under its temporary name
  });
  // Each folder's renames reach the disk before its files count as written: a folder whose flush
  // fails fails every file renamed into it (the new files are in place, but a power loss may bring
  // the old ones back).
  std::vector<std::pair<std::string, uint32_t>> folders;  // folder -> its flush's error (0: flushed)
  for (size_t i = 0; i < n; ++i)
    if (entries_[i].ok && std::find_if(folders.begin(), folders.end(), [&](const auto& f) {
                            return f.first == files[i].folder;
                          }) == folders.end())
      folders.emplace_back(files[i].folder, 0);
  for (auto& [folder, error] : folders)
    if (!file_replace_folder_flush(folder)) error = failure_error();
  for (size_t i = 0; i < n; ++i) {
    if (!entries_[i].ok) continue;
    const auto at = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == files[i].folder; });
    if (at->second) {
      entries_[i].ok = false;
      entries_[i].error = at->second;
    }
  }
  // What the log says: the failures whose cause changed, one line per error however many files it
  // stopped (a full disk stops them all), and how many files are written again.
  struct said_failure {
    uint32_t error;
    size_t count;
    size_t first;  // the entry named in the line
  };
  std::vector<said_failure> said;
  size_t recovered = 0, recovered_first = 0;
  for (size_t i = 0; i < n; ++i) {
    const entry& e = entries_[i];
    if (!e.ok) {
      failed.push_back(e.id);
      if (errors) errors->push_back(e.error);
    }
    if (files[i].path.empty()) continue;  // no kind with a file: nothing on the disk failed
    if (!write_outcome_changed(files[i].path, e.ok ? std::string() : write_failure(e.id, files[i].path, e.error)))
      continue;
    if (e.ok) {
      if (recovered++ == 0) recovered_first = i;
      continue;
    }
    auto same = std::find_if(said.begin(), said.end(), [&](const said_failure& f) { return f.error == e.error; });
    if (same == said.end()) said.push_back({e.error, 1, i});
    else ++same->count;
  }
  for (const said_failure& f : said) {
    const entry& e = entries_[f.first];
    if (f.count == 1) service_logger()->error("{}", write_failure(e.id, files[f.first].path, f.error));
    else
      service_logger()->error("{} record files could not be written, the first that of record {} to {} - {}", f.count,
                              e.id, files[f.first].path, win32_error_text(f.error));
  }
  if (recovered == 1)
    service_logger()->info("the file of record {} is written again: {}", entries_[recovered_first].id,
                           files[recovered_first].path);
  else if (recovered > 1)
    service_logger()->info("{} record files are written again, the first that of record {}: {}", recovered,
                           entries_[recovered_first].id, files[recovered_first].path);
  // What the temporary names hold now is no record's file: kept as spares for the next writes
  // instead of deleted here (the deletions took the folder's lock once per file); one a crash
  // leaves is removed at the next start.
  for (file& f : files)
    if (f.old_left) file_replace_keep_spare(std::move(f.pending.temp), f.private_file);
  entries_.clear();
  index_.clear();
  return_tickets(n + 1, true);  // the entries' tickets and the batch's own
  return failed;
}

void config_record_writes_settle() {
  write_order& o = order();
  std::unique_lock<std::mutex> held(o.m);
  o.idle.wait(held, [&] { return o.batches == 0; });
}

bool config_write_object_file(xml_ptr tree, int64_t id) { return config_write_object_file(tree.release(), true, id); }

bool config_delete_object_file(uint32_t type_id, int64_t id) {
  const config_file_kind* kind = config_file_kind_of(type_id);
  if (!kind) return false;
  const std::string id_text = std::to_string(id);

  if (kind->map_pictures) {
    const std::string stem = below_root("config\\maps\\") + id_text + ".";
    for (const char* ext : {"xml", "png", "gif", "jpg", "jpeg"}) platform::delete_file(stem + ext);
  }
  if (config_is_monitor_type(type_id)) {
    if (config_history_forget_fn forget = history_forget().load(std::memory_order_acquire)) forget(id);
  }

  const std::string path = config_record_path(type_id, id);
  const uint64_t ticket = take_ticket();
  bool skipped = false, removed = false;
  bool deleted = apply_in_order(
      path, ticket, [&] { return removed = platform::delete_file(path); }, skipped);
  // The removal reaches the disk before it counts, or the next start would load the record again.
  if (removed && !file_replace_folder_flush(file_replace_folder_of(path))) deleted = false;
  return_tickets(1);
  const uint32_t err = deleted ? 0 : platform::last_error();
  // A file that was not there is no failure of the disk; the caller decides what it means.
  if (err != 2 && err != 3) {
    const std::string failure =
        deleted ? std::string()
                : "the file of record " + id_text + " could not be deleted: " + path + " - " + win32_error_text(err);
    if (outcome_changed("record file " + path, failure)) {
      if (deleted) service_logger()->info("the file of record {} is deleted: {}", id, path);
      else service_logger()->error("{}", failure);
    }
  }
  if (kind->state_file && id != 0) file_replace_remove(below_root("state\\") + id_text + ".state");
  platform::set_last_error(err);
  return deleted;
}

void config_set_history_forget(config_history_forget_fn fn) {
  history_forget().store(fn, std::memory_order_release);
}
