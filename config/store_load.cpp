/*
 * Loads the per-id record files in the folders below .\config into the in-memory registries and
 * makes the built-in records a folder must not lack. One loader object serves one folder for one
 * load: its run() passes each file through a fixed chain of tests, hooks supply the folder's own
 * rules, and a closing step creates what was not found. Problems become lines in the load message
 * queue and do not stop the load, so the entry functions at the end answer true whatever happens.
 * The message and write helpers at the top also serve the singleton steps, which run before these
 * loaders. The two root ids and the lists of unusable files outlive the loaders.
 */
#include "config/store_load.h"

#include "config/alert_obj.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/settings_upgrade.h"
#include "config/store_init.h"
#include "config/store_lookup.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace T = config_typeid;

// 0 means that no root group is known yet. The groups loader claims the id by exchanging it
// against 0, so the first root group it meets wins.
std::atomic<int64_t>& cfg_root_group_id() {
  static std::atomic<int64_t> id{0};
  return id;
}

std::atomic<int64_t>& cfg_root_report_id() {
  static std::atomic<int64_t> id{0};
  return id;
}

namespace {

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

std::string time_prefix() { return "[" + std::to_string(now_seconds()) + "] "; }

}  // namespace

namespace {

std::atomic<bool>& left_out_logged() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void config_load_log_left_out(bool on) { left_out_logged() = on; }

// The line reads "[seconds] config file[path]: message" followed by line_end. A null queue drops
// it, so callers need no test of their own.
void config_load_file_message(MemQ* queue, const std::string& path, const char* message, const char* line_end) {
  if (!queue) return;
  queue->append(time_prefix() + "config file[" + path + "]: " + message + line_end);
}

void config_load_line(MemQ* queue, const std::string& text) {
  if (queue) queue->append(time_prefix() + text);
}

// `what` goes in front of the fixed text: "missing root group. root group " gives "missing root
// group. root group could not be written - ...". An error of 0 is reported as a write fault, so
// that the line never explains a failure with the text for success.
void config_load_write_failed(MemQ* queue, const std::string& path, uint32_t error, const char* what,
                              const char* line_end) {
  const std::string message = std::string(what) + "could not be written - " +
                              platform::win32_error_message(error ? error : platform::ERROR_WRITE_FAULT);
  config_load_file_message(queue, path, message.c_str(), line_end);
}

// Writes the tree under the given id and queues a line on failure. The tree stays with the caller.
// A null tree answers false without a line.
bool config_load_write(MemQ* queue, xml_obj* tree, int64_t id, const char* what, const char* line_end) {
  if (!tree) return false;
  // Cleared first, so that the code read after a failure belongs to this write and not to an
  // earlier call. If the write sets none, the 0 is turned into a write fault further on.
  platform::set_last_error(platform::ERROR_SUCCESS);
  if (config_write_object_file(tree, false, id)) return true;
  // The type id is needed only to name the file in the message; a tree without one counts as type
  // 0.
  const uint32_t type_id = static_cast<uint32_t>(xml_get_int64(tree, "typeid", 0));
  config_load_write_failed(queue, config_record_path(type_id, id), platform::last_error(), what, line_end);
  return false;
}

// Writes what copy_for_save gives, not the live tree. When there is no record or no copy it
// answers false without a line.
bool config_load_write_copy(MemQ* queue, config_obj* record, const char* what, const char* line_end) {
  xml_ptr copy = record ? record->copy_for_save() : nullptr;
  return copy && config_load_write(queue, copy.get(), record->id(), what, line_end);
}

// An action object answers from its own field, any other record from "parentid" in its tree. A
// null alert, a missing value or one that is not a decimal id gives 0.
int64_t config_alert_parent_id(config_obj* alert) {
  if (auto* action = dynamic_cast<kx6_alert_obj*>(alert)) return action->profile_id;
  const xml_obj* t = alert ? alert->tree() : nullptr;
  int64_t id = 0;
  if (t && config_read_decimal_id(xml_get_text(t, "parentid", ""), id)) return id;
  return 0;
}

// Sets both places the getter may read, the object's field and the tree's "parentid"; changing
// only one would let the object and its saved file disagree. A null alert is ignored.
void config_alert_set_parent_id(config_obj* alert, int64_t profile_id) {
  if (auto* action = dynamic_cast<kx6_alert_obj*>(alert)) action->profile_id = profile_id;
  if (alert && alert->tree()) xml_set_value(alert->tree(), "parentid", std::to_string(profile_id).c_str());
}

// ---- The common loader ----

namespace {

// The part of a file name before its first '.' (at most 31 characters) as a signed decimal; 0
// without leading digits.
int64_t file_name_id(const std::string& name) {
  // When the name has no '.', find gives npos and the minimum leaves 31 characters. "12.x" gives
  // 12, "-5.x" gives -5, "12ab.x" gives 12 and "abc.x" gives 0.
  std::string head = name.substr(0, std::min(name.find('.'), size_t{31}));
  int64_t v = 0;
  bool negative = false;
  size_t i = 0;
  if (i < head.size() && (head[i] == '-' || head[i] == '+')) negative = head[i++] == '-';
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    const int d = head[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. With v =
    // 922337203685477580, a 7 still fits and gives INT64_MAX, while for an 8 the limit is
    // 922337203685477579, so the loop stops and keeps v.
    if (v > (INT64_MAX - d) / 10) break;  // overflow: keep what was read
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

// The "*.x" files of a folder below .\config in name order; none when it cannot be listed.
std::vector<std::string> record_files(const char* folder) {
  std::vector<platform::dir_entry> entries;
  std::vector<std::string> names;
  if (platform::list_directory(config_store_root() + "\\config\\" + folder, entries) != 0) return names;
  for (const platform::dir_entry& e : entries) {
    if (e.attributes & 0x10) continue;  // a folder
    const std::string& n = e.name;
    // The length test comes first because size() - 2 would wrap around for a shorter name. The
    // match is exact: "12.x.damaged" and "12.X" are not record files.
    if (n.size() >= 2 && n.compare(n.size() - 2, 2, ".x") == 0) names.push_back(n);
  }
  return names;
}

// One record file on its way in.
struct loaded_file {
  std::string path;
  // The id the file name claims; `id` is the one stored inside the file. A file is taken only when
  // the two agree.
  int64_t name_id = 0;
  int64_t id = 0;
  uint32_t type_id = 0;
  // Filled only by the monitor template reader; it stays 0 in the other folders.
  uint32_t monitor_type = 0;
  // Owned here until the record adopts it. After an adoption this is null, so later hooks must
  // work from the record or from what they noted earlier.
  xml_ptr tree;
};

// One folder's rules. Hooks answer a message (the file is then skipped) or null.
class folder_loader {
 public:
  // The three texts are kept as pointers, not copied, so they must outlive the loader; the loaders
  // here pass string literals.
  folder_loader(const char* folder, const char* wrong_type, const char* line_end)
      : folder_(folder), wrong_type_(wrong_type), line_end_(line_end) {}
  virtual ~folder_loader() = default;

  // Handles the files one after another, each with a fresh loaded_file, so one refused file does
  // not affect the next. The closing step runs even when the folder is empty or cannot be listed,
  // which is how a new store gets its built-in records.
  void run(MemQ* queue) {
    queue_ = queue;
    for (const std::string& name : record_files(folder_)) {
      loaded_file f;
      f.path = config_store_root() + "\\config\\" + folder_ + "\\" + name;
      f.name_id = file_name_id(name);
      if (!wanted(f)) continue;
      // A null answer means taken or dropped on purpose; neither leaves a line nor reaches
      // refused().
      if (const char* message = load_one(f)) {
        config_load_file_message(queue, f.path, message, line_end_);
        if (left_out_logged()) service_logger()->warn("config file {} was left out: {}", f.path, message);
        refused(f, message);
      }
    }
    finish();
  }

 protected:
  virtual bool accepts(uint32_t type_id) const = 0;
  virtual config_obj_collection& registry(uint32_t type_id) = 0;
  // Whether the file is read at all (the users reload skips loaded accounts).
  virtual bool wanted(const loaded_file&) { return true; }
  // An override that answers no tree must also set *error. load_one returns that text as its
  // message, and a null message would make the unread file pass as taken.
  virtual xml_ptr read(loaded_file& f, const char** error) {
    return config_read_object_file(f.path, &f.id, &f.type_id, error);
  }
  // After the type test, before the id tests.
  virtual const char* after_type(loaded_file&) { return nullptr; }
  // After the duplicate test, before the record is built.
  virtual const char* before_build(loaded_file&) { return nullptr; }
  // The caller takes the new record into a config_ref. Null is allowed and ends as "failed to be
  // accepted as an object".
  virtual config_obj* build(const loaded_file& f) { return config_create_object(f.type_id, f.id); }
  // Whether the record takes the tree by adoption (else it takes a copy and the loader keeps it).
  virtual bool adopt_tree() const { return true; }
  // The record took its tree; a message drops it. `keep` false drops it without a message.
  virtual const char* after_attach(loaded_file&, config_obj*, bool& keep) {
    keep = true;
    return nullptr;
  }
  virtual void finish() {}
  // A file that was not taken, after its line in the queue.
  virtual void refused(const loaded_file&, const char*) {}

  MemQ* queue_ = nullptr;

 private:
  // Takes one file through all tests and answers the reason for refusing it, or null. The order
  // matters: the hooks rely on the type being accepted, and the record enters the registry last,
  // so a refused one is never visible there.
  const char* load_one(loaded_file& f) {
    const char* error = nullptr;
    f.tree = read(f, &error);
    if (!f.tree) return error;
    // Done before the tests, so the ids of files refused further down are learned as well.
    config_ids_learn(f.id);
    if (f.id == 0 || !accepts(f.type_id)) return wrong_type_;
    // Runs before the name is compared, so this hook also sees misnamed files and must not assume
    // that f.path is the record's proper path.
    if (const char* m = after_type(f)) return m;
    // A file copied or renamed by hand stops here: "12.x" holding id 15 is refused.
    if (f.id != f.name_id) return "configid mismatch";
    // Two names in one folder can carry the same number: "12.x" and "012.x" both read as 12 and
    // pass the name test. The one listed first is kept.
    if (registry(f.type_id).contains(f.id)) return "duplicate object, by id";
    if (const char* m = before_build(f)) return m;
    // The reference owns the new record, so every early return below lets go of it.
    config_ref record(build(f));
    bool taken = false;
    if (record) {
      // With adoption, release() empties f.tree whether or not the record accepts it; otherwise
      // the record copies and f keeps the tree until the file is done.
      taken = adopt_tree() ? record->attach_tree(f.tree.release(), true) : record->attach_tree(f.tree.get(), false);
    }
    if (!taken) return "failed to be accepted as an object";
    bool keep = true;
    // Asked before the insert, so a record the hook refuses, such as a second root group, never
    // gets into the registry.
    if (const char* m = after_attach(f, record.get(), keep)) return m;
    if (keep) registry(f.type_id).insert(record.get());
    return nullptr;
  }

  const char* folder_;
  const char* wrong_type_;
  const char* line_end_;
};

// A new tree holding "id", "typeid" and "nv/ui/name".
xml_ptr named_tree(int64_t id, uint32_t type_id, const char* name) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "id", std::to_string(id).c_str());
  xml_add_value(t.get(), "typeid", std::to_string(type_id).c_str());
  if (name) xml_set_value_at_path(t.get(), "nv/ui/name", name);
  return t;
}

bool has_top_value(const xml_obj* t, const char* name) { return t && xml_find_value(t, name) != nullptr; }

// ---- Per-folder rules ----

class simple_loader : public folder_loader {
 public:
  // The registry is held by reference and the accepted types are copied into a set. This covers
  // folders whose only rules are a list of types and one registry.
  simple_loader(const char* folder, const char* wrong_type, const char* line_end, config_obj_collection& reg,
                std::initializer_list<uint32_t> types)
      : folder_loader(folder, wrong_type, line_end), reg_(reg), types_(types) {}

 protected:
  bool accepts(uint32_t type_id) const override { return types_.count(type_id) != 0; }
  config_obj_collection& registry(uint32_t) override { return reg_; }

 private:
  config_obj_collection& reg_;
  std::unordered_set<uint32_t> types_;
};

class monitors_loader : public folder_loader {
 public:
  monitors_loader() : folder_loader("monitors", "not an monitor configuration element", "\n") {}

 protected:
  bool accepts(uint32_t type_id) const override { return config_is_monitor_type(type_id); }
  config_obj_collection& registry(uint32_t) override { return cfg_monitors(); }
};

class alerts_loader : public folder_loader {
 public:
  alerts_loader() : folder_loader("alerts", "not an alert configuration element", "\n") {}

 protected:
  bool accepts(uint32_t t) const override { return config_is_alert_type(t) || t == T::alert_profile; }
  // Profiles and alerts share a folder but not a registry, so the duplicate test and the insert
  // both choose by type.
  config_obj_collection& registry(uint32_t t) override {
    return t == T::alert_profile ? cfg_profiles() : cfg_alerts();
  }
};

// The files a folder's last load did not take. Each is said once in the log: a reload that meets it
// again (the accounts' reload reads every file not loaded) stays silent about it.
class unusable_files {
 public:
  explicit unusable_files(const char* what) : what_(what) {}
  // Starts a new load: the last list becomes the one to compare with. clear() is needed because a
  // moved-from vector has no guaranteed content.
  void begin() {
    std::lock_guard<std::mutex> lock(m_);
    previous_ = std::move(files_);
    files_.clear();
  }
  // The file is listed on every load, but logged only when the previous load did not list the same
  // path with the same reason. A file refused for "configid mismatch" twice in a row is logged
  // once; if the second reason differs, it is logged again.
  void add(const std::string& path, const char* why) {
    std::lock_guard<std::mutex> lock(m_);
    files_.push_back({path, why});
    for (const config_unusable_file& f : previous_)
      if (f.path == path && f.why == why) return;
    service_logger()->error("the {} of the file {} cannot be used - {}", what_, path, why);
  }
  // Answers a copy made under the lock, so a reader can go through it while a load is adding
  // entries.
  std::vector<config_unusable_file> files() const {
    std::lock_guard<std::mutex> lock(m_);
    return files_;
  }

 private:
  const char* what_;
  mutable std::mutex m_;
  std::vector<config_unusable_file> files_, previous_;
};

// Static because the loaders are temporary objects: the list must still be there for readers after
// a load, and for the next load to compare with.
unusable_files& unusable_credentials() {
  static unusable_files files("credential");
  return files;
}
unusable_files& unusable_accounts() {
  static unusable_files files("account");
  return files;
}

class credentials_loader : public folder_loader {
 public:
  // Constructing the loader, not running it, starts the new list, so each load needs its own
  // loader object.
  credentials_loader() : folder_loader("cred", "not a credential configuration element", "\r\n") {
    unusable_credentials().begin();
  }

 protected:
  // A credential that is not loaded cannot be used: the log and the credentials page say so.
  void refused(const loaded_file& f, const char* message) override { unusable_credentials().add(f.path, message); }
  bool accepts(uint32_t t) const override { return t == T::credential; }
  config_obj_collection& registry(uint32_t) override { return cfg_credentials(); }
  // No secret stays in a record file: they belong to the credentials database.
  const char* after_type(loaded_file& f) override {
    // Cleans the tree before the record is built from it, so the secrets reach neither memory nor
    // a later save. Without an "nv" element there is nothing to remove.
    xml_obj* nv = xml_find_child(f.tree.get(), "nv");
    bool removed = false;
    for (const char* name : {"secret0", "secret1", "confirmpassword", "secret2"}) {
      // Loops because a name may occur more than once and each pass removes just one value.
      while (xml_value* v = nv ? xml_find_value(nv, name) : nullptr) {
        xml_remove_value(nv, v);
        removed = true;
      }
    }
    // Written by id, so only a file that carries its own id's name is rewritten: a misnamed copy
    // would otherwise overwrite the genuine record's file.
    if (removed && f.path == config_record_path(T::credential, f.id))
      config_load_write(queue_, f.tree.get(), f.id, "", "\r\n");
    // A failed rewrite has its line in the queue but does not refuse the credential; the tree in
    // memory is already stripped.
    return nullptr;
  }
  bool adopt_tree() const override { return false; }
};

class groups_loader : public folder_loader {
 public:
  groups_loader() : folder_loader("groups", "not a group configuration element", "\n") {}

 protected:
  // Orphaned and smart groups are accepted here only so that after_type can refuse them with the
  // more exact "wrong file location for object".
  bool accepts(uint32_t t) const override {
    switch (t) {
      case T::subnets_group: case T::managed_devices: case T::system_group: case T::subnet: case T::device:
      case T::group: case T::root_group: case T::orphaned_group: case T::smart_group: return true;
      default: return false;
    }
  }
  config_obj_collection& registry(uint32_t) override { return cfg_containers(); }
  const char* after_type(loaded_file& f) override {
    if (f.type_id == T::orphaned_group || f.type_id == T::smart_group) return "wrong file location for object";
    return nullptr;
  }
  const char* after_attach(loaded_file&, config_obj* r, bool& keep) override {
    keep = true;
    if (r->type_id() != T::root_group) return nullptr;
    int64_t expected = 0;
    // Succeeds only while the id is still 0, so the first root group claims it and any other one
    // is refused.
    if (!cfg_root_group_id().compare_exchange_strong(expected, r->id())) return "duplicate root group";
    return nullptr;
  }
  // Makes a root group when no file supplied one. It is registered before it is written, so this
  // run has a root group even if the write fails.
  void finish() override {
    if (cfg_root_group_id().load() != 0) return;
    const int64_t id = config_new_id();
    cfg_root_group_id() = id;
    xml_ptr tree = named_tree(id, T::root_group, "Global Group");
    config_ref r(config_create_object(T::root_group, id));
    if (!r || !r->attach_tree(tree.get(), false)) {
      // A plain record stands in when the factory's class cannot be made or refuses the tree,
      // since groups cannot go without their root.
      r.reset(new config_obj(id, T::root_group));
      r->attach_tree(tree.get(), false);
    }
    cfg_containers().insert(r.get());
    // A root group whose file could not be written is made again at the next start; its line says
    // so instead of "created".
    if (!config_load_write_copy(queue_, r.get(), "missing root group. root group ")) return;
    config_load_line(queue_, "missing root group. root group created.\n");
    // The root group's map starts with the sample picture (only for a stored root group, so a
    // failed start leaves no picture of a group that will not exist).
    const std::string maps = config_store_root() + "\\config\\maps";
    make_dirs(maps);
    const std::string picture = maps + "\\" + std::to_string(id) + ".gif";
    if (platform::file_attributes(picture) == platform::INVALID_FILE_ATTRIBUTES)
      copy_file_contents(config_store_root() + "\\wwwroot\\cfg\\images\\samplemap_bg.gif", picture);
  }

 private:
  // Whole-file copy through a temporary file (file_replace), so a failed copy leaves no half
  // picture; a failed write has its line. A missing source copies nothing.
  void copy_file_contents(const std::string& from, const std::string& to) {
    file_obj in;
    if (!in.open(from, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return;
    const uint64_t size = in.size();
    // The size is narrowed to 32 bits below, so a source of 2 GiB or more is not copied.
    if (size >= (uint64_t{1} << 31)) return;
    MemQ data;
    // An empty source skips the read, as there is nothing to fill, and produces an empty picture.
    if (size && !data.fill_from(&in, static_cast<uint32_t>(size))) return;
    in.close();
    if (!file_replace(to, data, false)) config_load_write_failed(queue_, to, platform::last_error());
  }
};

class reports_loader : public folder_loader {
 public:
  reports_loader() : folder_loader("reports", "not a report configuration element", "\r\n") {}

 protected:
  bool accepts(uint32_t t) const override { return t == T::todisk_report || t == T::email_report; }
  config_obj_collection& registry(uint32_t) override { return cfg_reports(); }
  // The factory gives no root report: only this loader builds one.
  config_obj* build(const loaded_file& f) override {
    // Built directly, as the root kind needs the report class. The closing step uses the same
    // function, so a loaded and a newly made root report have the same class.
    if (f.type_id == T::todisk_report) return new_root_report(f.id);
    return folder_loader::build(f);
  }
  const char* after_attach(loaded_file&, config_obj* r, bool& keep) override {
    keep = true;
    if (r->type_id() != T::todisk_report) return nullptr;
    int64_t expected = 0;
    if (!cfg_root_report_id().compare_exchange_strong(expected, r->id())) return "duplicate root report";
    return nullptr;
  }
  // Works like the missing root group: claimed and registered first, then written. The "created"
  // line appears only when the file was stored; otherwise the write helper has already queued the
  // failure with the same beginning.
  void finish() override {
    if (cfg_root_report_id().load() != 0) return;
    const int64_t id = config_new_id();
    cfg_root_report_id() = id;
    xml_ptr tree = named_tree(id, T::todisk_report, "Historic Reports Generator");
    config_apply_defaults(T::todisk_report, tree.get(), false);
    config_ref r(new_root_report(id));
    r->attach_tree(tree.get(), false);
    cfg_reports().insert(r.get());
    if (config_load_write_copy(queue_, r.get(), "missing root report. root report "))
      config_load_line(queue_, "missing root report. root report created.\n");
  }

 private:
  static config_obj* new_root_report(int64_t id) { return new kx6_report_obj(id, T::todisk_report); }
};

struct system_template {
  const char* systype;
  const char* syshandle;
  const char* name;
};
// systype stays null here because the closing step pairs each entry with "device" and with
// "group": 8 entries give 16 templates, and "system.status" makes 17.
constexpr system_template template_handles[] = {
    {nullptr, "cpu-utilization", "CPU Utilization"},       {nullptr, "disk-utilization", "Disk Utilization"},
    {nullptr, "if-utilization", "Interface Traffic"},      {nullptr, "memory-utilization", "Memory Utilization"},
    {nullptr, "ping-availability", "Ping Availability"},   {nullptr, "ping-rtt", "Ping Response Time"},
    {nullptr, "monitor-availability", "Monitor Availability"}, {nullptr, "monitor-downtime", "Monitor Downtime"},
};

class rtemplates_loader : public folder_loader {
 public:
  rtemplates_loader() : folder_loader("rtemplates", "not a rtemplate configuration element", "\r\n") {}

 protected:
  bool accepts(uint32_t t) const override { return t == T::default_report || t == T::report_template; }
  config_obj_collection& registry(uint32_t) override { return cfg_rtemplates(); }
  // Only the system's own templates must be unique, by their key. Templates of the other kind are
  // kept without being entered in keys_.
  const char* after_attach(loaded_file&, config_obj* r, bool& keep) override {
    keep = true;
    if (r->type_id() != T::default_report) return nullptr;
    if (!keys_.insert(system_key(r)).second) return "duplicate system rtemplate element";
    return nullptr;
  }
  void finish() override {
    for (const char* systype : {"device", "group"})
      for (const system_template& s : template_handles) create(systype, s.syshandle, s.name);
    create("system", "status", "System Status");
  }

 private:
  // A property that is not answered, or is answered with null text, counts as empty.
  static std::string property_text(config_obj* r, const char* key) {
    sz_ptr text;
    return r->get_property(key, text) && text ? std::string(text.get()) : std::string();
  }
  // The record's systype and syshandle; a plain record answers them from its tree.
  static std::string system_key(config_obj* r) {
    // The key joins both parts, for example "device.cpu-utilization", and must be formed just as
    // in create(), or an existing template would be made a second time. The tree is consulted only
    // when both properties are empty.
    std::string systype = property_text(r, ".rt.systype");
    std::string handle = property_text(r, ".rt.syshandle");
    if (systype.empty() && handle.empty() && r->tree()) {
      systype = xml_get_text(r->tree(), "systype", "");
      handle = xml_get_text(r->tree(), "syshandle", "");
    }
    return systype + "." + handle;
  }
  void create(const char* systype, const char* handle, const char* name) {
    // Already loaded from a file, so nothing is made. This keeps a restart from adding new copies.
    if (keys_.count(std::string(systype) + "." + handle)) return;
    const int64_t id = config_new_id();
    xml_ptr tree(xml_new());
    xml_add_value(tree.get(), "id", std::to_string(id).c_str());
    xml_add_value(tree.get(), "typeid", std::to_string(T::default_report).c_str());
    xml_add_value(tree.get(), "systype", systype);
    xml_add_value(tree.get(), "syshandle", handle);
    xml_set_value_at_path(tree.get(), "nv/ui/name", name);
    config_apply_defaults(T::default_report, tree.get(), false);
    config_ref r(config_create_object(T::default_report, id));
    if (!r || !r->attach_tree(tree.get(), false)) {
      config_load_line(queue_, "system rtemplate[]: failed to create system rtemplate\r\n");
      return;
    }
    keys_.insert(std::string(systype) + "." + handle);
    // The result is not needed: a template that could not be written still serves this run, and
    // with no file to load, the next start makes it again under a new id.
    config_load_write_copy(queue_, r.get(), "", "\r\n");
    cfg_rtemplates().insert(r.get());
  }

  std::unordered_set<std::string> keys_;
};

class mtemplates_loader : public folder_loader {
 public:
  mtemplates_loader() : folder_loader("mtemplates", "not a montor template element", "\r\n") {}

 protected:
  bool accepts(uint32_t t) const override { return t == T::default_mtemplate || t == T::custom_mtemplate; }
  config_obj_collection& registry(uint32_t) override { return cfg_mtemplates(); }
  // Uses the template reader because the monitor kind is needed as well; after_attach and the
  // closing step go by it.
  xml_ptr read(loaded_file& f, const char** error) override {
    return config_read_mtemplate_file(f.path, &f.id, &f.type_id, &f.monitor_type, error);
  }
  // Custom templates are always kept. For default ones the kind is tested before emplace, so an
  // unknown kind is not recorded; emplace leaves an existing entry alone, so the first file listed
  // for a kind wins.
  const char* after_attach(loaded_file& f, config_obj*, bool& keep) override {
    keep = true;
    if (f.type_id != T::default_mtemplate) return nullptr;
    // One default template per monitor kind; a second one, and one of a kind beyond the monitors,
    // is dropped without a message.
    keep = config_is_monitor_type(f.monitor_type) && types_.emplace(f.monitor_type, f.path).second;
    return nullptr;
  }
  void finish() override {
    for (uint32_t type = 0; type <= 217; ++type) {
      // The kinds 0 to 42, 200 to 203 and 206 to 217, 59 in all. They must also satisfy
      // config_is_monitor_type: a kind listed here but refused there would have its file dropped
      // at each load and another one written.
      const bool listed = type <= 42 || (type >= 200 && type <= 203) || (type >= 206 && type <= 217);
      if (!listed || types_.count(type)) continue;
      const int64_t id = config_new_id();
      xml_ptr tree(xml_new());
      xml_add_value(tree.get(), "id", std::to_string(id).c_str());
      xml_add_value(tree.get(), "typeid", std::to_string(T::default_mtemplate).c_str());
      xml_add_value(tree.get(), "monitortype", std::to_string(type).c_str());
      xml_set_value_at_path(tree.get(), "nv/ui/name", config_type_name(type));
      config_ref r(config_create_object(T::default_mtemplate, id));
      // A kind whose record cannot be made is passed over without a line; the others still get
      // theirs.
      if (!r || !r->attach_tree(tree.get(), false)) continue;
      types_.emplace(type, std::string());
      cfg_mtemplates().insert(r.get());
      config_load_write_copy(queue_, r.get(), "", "\r\n");
    }
  }

 private:
  std::unordered_map<uint32_t, std::string> types_;  // monitor kind -> the file of its default template
};

class users_loader : public folder_loader {
 public:
  explicit users_loader(bool reload) : folder_loader("users", "not a user configuration element", "\n"), reload_(reload) {
    unusable_accounts().begin();
  }

 protected:
  // An account that is not loaded cannot sign in: the log and the users list say so.
  void refused(const loaded_file& f, const char* message) override { unusable_accounts().add(f.path, message); }
  bool accepts(uint32_t t) const override { return t == T::user || t == T::administrator; }
  config_obj_collection& registry(uint32_t) override { return cfg_users(); }
  // A reload skips files whose number is a loaded account. Names without a number are always read:
  // they cannot pass the id tests, but reading them again keeps them on the new list of unusable
  // files.
  bool wanted(const loaded_file& f) override { return !reload_ || f.name_id == 0 || !cfg_users().contains(f.name_id); }
  // The last point at which the file's tree can be examined, since the record adopts it next.
  // Whether it held a password or a salt is therefore noted in members for after_attach; both are
  // set anew for each file that gets that far.
  const char* before_build(loaded_file& f) override {
    const char* name = xml_get_text(f.tree.get(), "nv/ui/name", nullptr);
    if (!name || !*name) return "missing required field: account name";
    // Compared with the accounts taken so far, so of two files with one name the first listed is
    // kept.
    if (config_user_name_taken(name)) return "duplicate account, by name";
    had_password_ = has_top_value(f.tree.get(), "password");
    had_salt_ = has_top_value(f.tree.get(), "salt");
    return nullptr;
  }
  const char* after_attach(loaded_file&, config_obj* r, bool& keep) override {
    keep = true;
    auto* user = dynamic_cast<kx6_user_obj*>(r);
    // The record's own wish to be rewritten counts only in the first load, not in a reload.
    const bool changed = !reload_ && user && user->rewrite_pending();
    // The file image never holds the plain password.
    if (had_password_ || !had_salt_ || changed) config_load_write_copy(queue_, r);
    return nullptr;
  }

 private:
  bool reload_;
  bool had_password_ = false;
  bool had_salt_ = false;
};

}  // namespace

bool config_load_users(MemQ* queue) {
  users_loader(false).run(queue);
  return true;
}

// Adds accounts whose files have appeared or become usable since the last load. Accounts already
// loaded are neither refreshed nor removed.
bool config_reload_users(MemQ* queue) {
  users_loader(true).run(queue);
  return true;
}

bool config_load_credentials(MemQ* queue) {
  credentials_loader().run(queue);
  return true;
}

std::vector<config_unusable_file> config_unusable_credentials() { return unusable_credentials().files(); }

std::vector<config_unusable_file> config_unusable_accounts() { return unusable_accounts().files(); }

bool config_load_maintenance(MemQ* queue) {
  simple_loader("maints", "not a maintenance configuration element", "\r\n", cfg_maints(), {T::maintenance}).run(queue);
  return true;
}

// Smart groups go into the same registry as the groups folder, which refuses that type. An id used
// in both folders is therefore a duplicate for whichever folder loads second.
bool config_load_filters(MemQ* queue) {
  simple_loader("filters", "not a filter configuration element", "\r\n", cfg_containers(), {T::smart_group}).run(queue);
  return true;
}

bool config_load_monitors(MemQ* queue) {
  monitors_loader().run(queue);
  return true;
}

bool config_load_groups(MemQ* queue) {
  groups_loader().run(queue);
  return true;
}

bool config_load_alerts(MemQ* queue) {
  alerts_loader().run(queue);
  return true;
}

bool config_load_reports(MemQ* queue) {
  reports_loader().run(queue);
  return true;
}

bool config_load_report_templates(MemQ* queue) {
  rtemplates_loader().run(queue);
  return true;
}

bool config_load_monitor_templates(MemQ* queue) {
  mtemplates_loader().run(queue);
  return true;
}

// Takes ordinary dashboards only. The four default ones have other type ids and are loaded as
// singletons from their own files.
bool config_load_dashboards(MemQ* queue) {
  simple_loader("dashboards", "not a dashboard configuration element", "\r\n", cfg_dashboards(), {T::dashboard})
      .run(queue);
  return true;
}
