#include "web/server/tpl_registry.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/digest.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/secret.h"
#include "base/strutil.h"
#include "base/swmrg.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/folder_watch.h"
#include "platform/waitable.h"

namespace {

constexpr size_t max_block_name = 506;
constexpr size_t max_key_name = 511;

bool ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The file name's prefix: up to and including the first ".", or the whole name.
std::string prefix_of(std::string_view name) {
  size_t dot = name.find('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot + 1));
}

// The 1-based line number of `at` in the text from `base`.
size_t line_of(const char* base, const char* at) {
  size_t line = 1;
  for (const char* p = base; p < at; ++p) line += *p == '\n';
  return line;
}

// A line break without CR before `until` (the line's CR LF, or the end).
bool bare_lf_before(const char* from, const char* until) {
  return std::memchr(from, '\n', static_cast<size_t>(until - from)) != nullptr;
}

constexpr const char* lf_alone = "ends with LF alone; template lines end with CR LF";

bool starts_nocase(const char* text, const std::string& prefix) {
  return strncasecmp(text, prefix.c_str(), prefix.size()) == 0;
}

struct registry_entry {
  tpl_template* tpl;
  std::string prefix;
};

// Advanced under the registry's write lock by every change of what the lookups find.
std::atomic<uint64_t> generation{0};

struct registry {
  std::vector<registry_entry> entries;
  bool loaded = false;
  // At process exit: renderings have ended, the registry's references go.
  ~registry() {
    for (registry_entry& e : entries)
      if (e.tpl) e.tpl->release();
  }
};

registry& the_registry() {
  static registry r;
  return r;
}

}  // namespace

tpl_template::tpl_template(std::string path) : path_(std::move(path)) {}

void tpl_template::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool tpl_template::load(std::string_view path) {
  if (loaded_ || !text_.empty() || !parts_.empty()) return false;
  if (path_.empty()) path_ = std::string(path);
  if (path_.empty()) return false;
  int fd = platform::file_open(path_, 1, 1, 0);
  if (fd < 0) return false;
  stamp_of(fd, stamp_);
  std::string data;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    int64_t n = platform::file_read(fd, buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  platform::file_close(fd);
  if (!ok) return false;
  if (data.size() > 23 && std::memcmp(data.data(), tpl_file_signature, 8) == 0) {
    MD5 md5;
    md5.update(data.data() + 24, data.size() - 24);
    md5.finalize();
    if (std::memcmp(md5.digest().data(), data.data() + 8, 16) == 0) {
      std::string body = data.substr(24);
      if (!scramble_bytes(body.data(), body.size(), tpl_file_key)) body.clear();
      data = std::move(body);
    } else {
      data.clear();  // a damaged protected file has no parts
    }
  }
  loaded_ = true;
  parse(std::move(data));
  if (!problem_.empty()) service_logger()->error("template file {} not parsed as written: {}", path_, problem_);
  return true;
}

bool tpl_template::parse(std::string text) {
  if (!parts_.empty()) return false;
  text_ = std::move(text);
  const char* base = text_.c_str();
  const char* end = base + text_.size();
  const char* p = base;
  // The first break of the format; the parts stay as read.
  auto fault = [&](const char* at, const std::string& why) {
    if (problem_.empty()) problem_ = "line " + std::to_string(line_of(base, at)) + ": " + why;
  };
  auto add = [&](const char* name, size_t name_len, const char* body, size_t body_len, bool dbl) {
    parts_.push_back({body, static_cast<uint32_t>(body_len), dbl, this, name, static_cast<uint32_t>(name_len)});
  };
  while (p < end) {
    while (p < end && ws(*p)) ++p;
    if (p >= end) break;
    if (*p == ';') {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      p = lf ? lf + 1 : end;
      continue;
    }
    if (*p == '[') {
      ++p;
      while (p < end && blank(*p)) ++p;
      const char* name = p;
      while (p < end && *p != ' ' && *p != ']' && *p != '\r' && *p != '\n') ++p;
      const size_t full_len = static_cast<size_t>(p - name);
      bool dbl = false;
      if (p < end && *p == ' ') {
        while (p < end && blank(*p)) ++p;
        dbl = end - p >= 10 && strncasecmp(p, "dblparse=1", 10) == 0;
      }
      // The text starts on the next line; the end marker is CR LF "[/" name "]".
      const char* eol = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n", 2));
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* body = eol ? eol + 2 : lf ? lf + 1 : end;
      std::string marker = "\r\n[/" + std::string(name, full_len) + "]";
      const char* from = eol ? eol : body;
      const char* m = static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), marker.data(), marker.size()));
      const char* body_end = m ? std::max(m, body) : end;
      const std::string block(name, full_len);
      if (lf && (!eol || lf < eol)) fault(name - 1, "block [" + block + "] " + lf_alone);
      else if (!m) fault(name - 1, "block [" + block + "] has no end line [/" + block + "]");
      add(name, std::min(full_len, max_block_name), body, static_cast<size_t>(body_end - body), dbl);
      if (!m) break;
      const char* after = m + marker.size();
      const char* next = static_cast<const char*>(memmem(after, static_cast<size_t>(end - after), "\r\n", 2));
      p = next ? next + 2 : end;
      continue;
    }
    const char* key = p;
    while (p < end && *p != '=' && *p != '\r' && *p != '\n') ++p;
    if (p >= end || *p != '=') continue;
    const char* key_end = p;
    while (key_end > key && blank(key_end[-1])) --key_end;
    const char* value = p + 1;
    const char* eol = static_cast<const char*>(memmem(value, static_cast<size_t>(end - value), "\r\n", 2));
    const char* value_end = eol ? eol : end;
    if (bare_lf_before(value, value_end)) fault(key, lf_alone);
    add(key, std::min(static_cast<size_t>(key_end - key), max_key_name), value,
        static_cast<size_t>(value_end - value), false);
    p = eol ? eol + 2 : end;
  }
  return true;
}

const tpl_template_part* tpl_template::find_part(std::string_view name, bool ignore_case) {
  for (const tpl_template_part& part : parts_) {
    if (part.name_length != name.size()) continue;
    if (ignore_case ? strncasecmp(part.name, name.data(), name.size()) == 0
                    : std::memcmp(part.name, name.data(), name.size()) == 0) {
      add_ref();
      return &part;
    }
  }
  return nullptr;
}

bool tpl_template::stamp_of(int fd, file_stamp& stamp) {
  platform::file_info info;
  if (!platform::file_get_info(fd, info)) return false;
  stamp = {info.volume_serial, info.file_index,  info.size,
           info.last_write_time, info.change_time, info.creation_time};
  return true;
}

bool tpl_template::is_changed() const {
  if (path_.empty()) return false;
  const int fd = platform::file_open(path_, 0, 7, 0);
  if (fd < 0) return false;
  file_stamp now;
  const bool known = stamp_of(fd, now);
  platform::file_close(fd);
  return known && now != stamp_;
}

std::string tpl_protect_text(std::string_view text) {
  std::string body(text);
  scramble_bytes(body.data(), body.size(), tpl_file_key);
  MD5 md5;
  md5.update(body.data(), body.size());
  md5.finalize();
  std::string out(reinterpret_cast<const char*>(tpl_file_signature), 8);
  out.append(reinterpret_cast<const char*>(md5.digest().data()), 16);
  out += body;
  return out;
}

swmrg& tpl_registry_lock() {
  static swmrg* lock = [] {
    auto* g = new swmrg;
    swmrg_create(*g, ("token_hive(" + std::to_string(static_cast<unsigned>(getpid())) + ")").c_str());
    return g;
  }();
  return *lock;
}

bool tpl_register_file(const char* file_name) {
  registry& r = the_registry();
  if (!file_name || r.loaded) return false;
  for (const registry_entry& e : r.entries)
    if (starts_nocase(file_name, e.prefix)) return false;
  r.entries.push_back({new tpl_template(), prefix_of(file_name)});
  generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool tpl_load_files(const char* wildcard_path) {
  registry& r = the_registry();
  if (!wildcard_path || r.loaded) return false;
  std::string_view w(wildcard_path);
  size_t cut = w.find_last_of("\\/");
  std::string folder(cut == std::string_view::npos ? std::string_view(".") : w.substr(0, cut));
  std::string pattern(cut == std::string_view::npos ? w : w.substr(cut + 1));
  std::vector<platform::dir_entry> listing;
  if (platform::list_directory(folder, listing) != 0) return false;
  std::vector<std::string> names;
  for (const platform::dir_entry& d : listing)
    if (!(d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) && wildcard_match_nocase(d.name.c_str(), pattern.c_str()))
      names.push_back(d.name);
  if (names.empty()) return false;
  swmrg_wait_to_write(tpl_registry_lock(), platform::INFINITE);
  for (const std::string& name : names) {
    std::string path = folder + "\\" + name;
    bool matched = false;
    for (registry_entry& e : r.entries) {
      if (e.tpl && starts_nocase(name.c_str(), e.prefix)) {
        e.tpl->load(path);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    auto* t = new tpl_template(path);
    if (t->load()) r.entries.push_back({t, prefix_of(name)});
    else t->release();
  }
  r.loaded = true;
  generation.fetch_add(1, std::memory_order_acq_rel);
  swmrg_done_writing(tpl_registry_lock());
  return true;
}

std::string tpl_file_problem(const char* name) {
  std::string problem;
  if (!name) return problem;
  swmrg& lock = tpl_registry_lock();
  swmrg_wait_to_read(lock, platform::INFINITE);
  for (registry_entry& e : the_registry().entries) {
    if (e.tpl && starts_nocase(name, e.prefix)) {
      if (!e.tpl->problem().empty()) {
        const std::string& path = e.tpl->path();
        const size_t cut = path.find_last_of("\\/");
        problem = (cut == std::string::npos ? path : path.substr(cut + 1)) + ", " + e.tpl->problem();
      }
      break;
    }
  }
  swmrg_done_reading(lock);
  return problem;
}

const tpl_template_part* tpl_find_template(const char* name) {
  if (!name) return nullptr;
  registry& r = the_registry();
  swmrg& lock = tpl_registry_lock();
  swmrg_wait_to_read(lock, platform::INFINITE);
  const tpl_template_part* part = nullptr;
  for (registry_entry& e : r.entries) {
    if (e.tpl && starts_nocase(name, e.prefix)) {
      part = e.tpl->find_part(name + e.prefix.size(), true);
      break;
    }
  }
  swmrg_done_reading(lock);
  return part;
}

void tpl_watch_folder(swmrg& lock, platform::event* stop, const char* wildcard_path) {
  if (!wildcard_path) return;
  std::string_view w(wildcard_path);
  size_t cut = w.find_last_of("\\/");
  std::string folder(cut == std::string_view::npos ? std::string_view(".") : w.substr(0, cut));
  std::unique_ptr<platform::folder_watch> watch = platform::folder_watch::open(folder);
  if (!watch) return;
  for (;;) {
    uint32_t r = stop ? platform::wait_for_multiple({watch.get(), stop}, false, platform::INFINITE)
                      : platform::wait_for_single(*watch, platform::INFINITE);
    if (r != platform::WAIT_OBJECT_0) break;
    // Re-armed before reading, so a write during the reload wakes the next round.
    watch->rearm();
    // An editor's successive writes settle first; a stop request ends the pause.
    if (stop && platform::wait_for_single(*stop, 1000) == platform::WAIT_OBJECT_0) break;
    if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    swmrg_wait_to_write(lock, platform::INFINITE);
    for (registry_entry& e : the_registry().entries) {
      if (!e.tpl || !e.tpl->is_changed()) continue;
      auto* fresh = new tpl_template(e.tpl->path());
      if (fresh->load()) {
        e.tpl->release();  // renderings still holding parts keep it alive
        e.tpl = fresh;
        generation.fetch_add(1, std::memory_order_acq_rel);
      } else {
        fresh->release();
      }
    }
    swmrg_done_writing(lock);
  }
  watch->close();
}

uint64_t tpl_registry_generation() { return generation.load(std::memory_order_acquire); }

void tpl_registry_reset() {
  registry& r = the_registry();
  swmrg_wait_to_write(tpl_registry_lock(), platform::INFINITE);
  for (registry_entry& e : r.entries)
    if (e.tpl) e.tpl->release();
  r.entries.clear();
  r.loaded = false;
  generation.fetch_add(1, std::memory_order_acq_rel);
  swmrg_done_writing(tpl_registry_lock());
}

std::vector<std::pair<std::string, std::string>> tpl_registry_entries() {
  std::vector<std::pair<std::string, std::string>> out;
  swmrg_wait_to_read(tpl_registry_lock(), platform::INFINITE);
  for (const registry_entry& e : the_registry().entries) out.emplace_back(e.prefix, e.tpl ? e.tpl->path() : "");
  swmrg_done_reading(tpl_registry_lock());
  return out;
}
