// Template files (`tpl_template`) and the process-wide registry that maps dotted part names to them.
//
// A template file holds named parts, each a one-line "name=value" or a block "[name]" ... "[/name]"
// (optionally "[name dblparse=1]"); lines end with CR LF. A file may instead be protected: a
// signature, the MD5 of the rest, and the text scrambled under tpl_file_key; a wrong digest loads
// an empty file. A text that breaks the CR LF rule still yields its parts as read, and the template
// keeps why (`problem`); load() logs it once per loaded file. Parts point into the file's text; a
// template is reference counted and a part handed out keeps its template alive (release the
// template when done), so a reload never pulls text from under a rendering.
//
// The registry is filled at start-up on one thread (register, then load the folder); afterwards
// only the watcher thread changes it, by swapping a file's template under the write side of
// tpl_registry_lock(). Lookups take the read side for the walk only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct swmrg;
namespace platform {
class event;
}

class tpl_template;

struct tpl_template_part {
  const char* text;  // into the template's text
  uint32_t length;
  bool dblparse;
  tpl_template* owner;
  const char* name;
  uint32_t name_length;
};

class tpl_template {
 public:
  // Unloaded, reference count 1. `path` in the designed form; may be empty.
  explicit tpl_template(std::string path = {});
  tpl_template(const tpl_template&) = delete;
  tpl_template& operator=(const tpl_template&) = delete;

  void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one deletes the template.
  void release() noexcept;

  // Reads and parses the file (`path` only when the template has none). False when already loaded
  // or the file cannot be opened or read.
  bool load(std::string_view path = {});
  // Builds the parts over `text` (kept as the template's text). False when parts exist already.
  bool parse(std::string text);
  // Why the text did not parse as the format asks ("line 3: ..."); empty when it did.
  const std::string& problem() const { return problem_; }
  // The first part of exactly that name, with a reference taken on this template; null when none.
  const tpl_template_part* find_part(std::string_view name, bool ignore_case);
  // The file exists and is not the one loaded: another file (a replacing copy or a folder made
  // afresh), another size, last-write time or change time. The change time moves with every write
  // and cannot be set back, so a copy that keeps the old last-write time still counts. One stat.
  bool is_changed() const;

  const std::string& path() const { return path_; }
  const std::vector<tpl_template_part>& parts() const { return parts_; }
  bool loaded() const { return loaded_; }

 private:
  ~tpl_template() = default;

  // What the file was when loaded.
  struct file_stamp {
    uint32_t volume = 0;
    uint64_t index = 0, size = 0, write_time = 0, change_time = 0, creation_time = 0;
    bool operator==(const file_stamp&) const = default;
  };
  static bool stamp_of(int fd, file_stamp& stamp);

  std::atomic<int32_t> refs_{1};
  file_stamp stamp_;
  bool loaded_ = false;
  std::string path_;
  std::string text_;
  std::string problem_;
  std::vector<tpl_template_part> parts_;
};

// A part with its reference, released when the holder goes.
class tpl_part_ref {
 public:
  tpl_part_ref() = default;
  explicit tpl_part_ref(const tpl_template_part* part) : part_(part) {}
  tpl_part_ref(tpl_part_ref&& o) noexcept : part_(o.part_) { o.part_ = nullptr; }
  tpl_part_ref& operator=(tpl_part_ref&& o) noexcept {
    std::swap(part_, o.part_);
    return *this;
  }
  ~tpl_part_ref() {
    if (part_) part_->owner->release();
  }
  const tpl_template_part* get() const { return part_; }
  const tpl_template_part* operator->() const { return part_; }
  explicit operator bool() const { return part_ != nullptr; }
  std::string_view text() const { return part_ ? std::string_view(part_->text, part_->length) : std::string_view(); }

 private:
  const tpl_template_part* part_ = nullptr;
};

// The protected form's 64-bit scrambling key, shared by this reader and any writer of the form.
inline constexpr uint64_t tpl_file_key = 0x6B78'7470'6C5F'6B79ull;
// The protected form's signature.
inline constexpr unsigned char tpl_file_signature[8] = {0x74, 0x00, 0x6F, 0x01, 0x6B, 0x02, 0x37, 0x03};

// The protected form of a template text (signature, digest, scrambled text).
std::string tpl_protect_text(std::string_view text);

// The registry's lock (created with the registry, named "token_hive(<pid>)").
swmrg& tpl_registry_lock();

// Appends a registry entry for the file name; refused once the folder is loaded or when an entry's
// prefix matches the start of the name.
bool tpl_register_file(const char* file_name);
// Loads every file matching the wildcard path (".\internal\templates\*.t") once. False when done
// already or when no file matches (nothing loaded, may be called again).
bool tpl_load_files(const char* wildcard_path);
// Reloads changed registry files until `stop` is set (or, without one, forever). The registry lock
// is the one the lookups use.
void tpl_watch_folder(swmrg& lock, platform::event* stop, const char* wildcard_path);
// "<file name>, <problem>" for the file the dotted name's prefix maps to when it did not parse;
// empty when it did or none maps.
std::string tpl_file_problem(const char* dotted_name);
// The part named "<file prefix><part name>", with a reference on its template; null when none.
const tpl_template_part* tpl_find_template(const char* dotted_name);
inline tpl_part_ref tpl_find_part(const char* dotted_name) { return tpl_part_ref(tpl_find_template(dotted_name)); }

// A count that every load, reload and reset of the registry advances: a text rendered from the
// templates is current while it is the same as when the rendering began. Any thread.
uint64_t tpl_registry_generation();
// Drops every entry and clears the loaded flag (tests; start-up never calls it).
void tpl_registry_reset();
// The registry's entries in order: prefix and path of the loaded file (tests and diagnostics).
std::vector<std::pair<std::string, std::string>> tpl_registry_entries();
