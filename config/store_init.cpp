#include "config/store_init.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "base/file_obj.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/dashboard_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/tasksindex_obj.h"
#include "config/type_ids.h"
#include "config/updateinfo_obj.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace T = config_typeid;

int64_t config_new_id_now() {
  // The high half comes from the same counter as every other new id, so ids never collide.
  const int64_t base = config_new_object_id();
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  return static_cast<int64_t>((static_cast<uint64_t>(base) & 0xFFFFFFFF00000000ull) | now);
}

// ---- Content generators ----

namespace {

struct generator_default {
  const char* name;
  const char* value;
};
constexpr generator_default default_generators[] = {
    {"SNMP Trap", "%capture[bindings-raw]%"},
    {"Event Log", "%capture[1]%"},
    {"File Watching", "%capture[1]%"},
};

void append_generator(xml_obj* generators, const generator_default& g) {
  xml_obj* e = xml_add_new_child(generators, "generator");
  xml_add_value(e, "id", std::to_string(config_new_id_now()).c_str());
  xml_add_value(e, "name", g.name);
  xml_add_value(e, "value", g.value);
  xml_add_value(e, "separator", "\\r\\n");  // the four characters, not a line end
}

}  // namespace

xml_obj* cgen_add_default_generators(xml_obj* tree) {
  if (!tree) return tree;
  xml_obj* generators = xml_find_child(tree, "generators");
  if (!generators) {
    generators = xml_add_new_child(tree, "generators");
    for (const generator_default& g : default_generators) append_generator(generators, g);
    return tree;
  }
  for (const generator_default& g : default_generators) {
    bool present = false;
    for (xml_item* it = generators->first; it && !present; it = it->next) {
      if (!it->is_element()) continue;
      const xml_value* name = xml_find_value(it->child, "name");
      present = name && std::strcmp(name->text, g.name) == 0;
    }
    if (!present) append_generator(generators, g);
  }
  return tree;
}

// ---- The singleton steps ----

namespace {

struct device_type_default {
  const char* caption;
  const char* value;
};
constexpr device_type_default default_device_types[] = {
    {"Router", "router"},         {"Hub / Switch", "hub_sw"},
    {"Workstation", "workstation"}, {"Server", "server"},
    {"Domaincontroller", "domaincontroller"}, {"Printer", "printer"},
    {"Firewall", "firewall"},     {"Unknown", "unknown"},
};

constexpr uint32_t recommended_types[] = {0,  2,  4,  7,  8,  16, 17,  27,  28,  29,  35,
                                          36, 37, 38, 39, 40, 41, 200, 209, 214, 215, 210};

// Backup extensions of older versions, in the order they are looked for.
constexpr const char* old_backup_extensions[] = {".kx9backup", ".kx8backup", ".kx7backup", ".kx6backup",
                                                 ".kx5backup"};

struct singleton_kind {
  uint32_t type_id;
  const char* file;
  const char* refused;  // the record refused the file's tree
  const char* missing;  // missing, unreadable or of another kind
  void (*fill)(xml_obj* tree);  // default content besides "id" and "typeid"
};

void fill_nothing(xml_obj*) {}
void fill_server_settings(xml_obj* t) { xml_add_value(t, "startwizard", "true"); }
void fill_cgen(xml_obj* t) { cgen_add_default_generators(t); }
template <uint32_t Type>
void fill_defaults(xml_obj* t) {
  config_apply_defaults(Type, t, false);
}
template <uint32_t Type>
void fill_named(xml_obj* t);
template <>
void fill_named<T::orphaned_group>(xml_obj* t) {
  xml_set_value_at_path(t, "nv/ui/name", "Orphaned Objects");
  config_apply_defaults(T::orphaned_group, t, false);
}
template <>
void fill_named<T::managed_devices>(xml_obj* t) {
  xml_set_value_at_path(t, "nv/ui/name", "All Managed Devices");
  config_apply_defaults(T::managed_devices, t, false);
}
template <>
void fill_named<T::subnets_group>(xml_obj* t) {
  xml_set_value_at_path(t, "nv/ui/name", "All Subnets");
  config_apply_defaults(T::subnets_group, t, false);
}
// A default dashboard: its subtype and the default layout of its kind (the group dashboard has the
// home layout without the get-started cell).
template <uint32_t Type>
void fill_dashboard(xml_obj* t) {
  const char* subtype = Type == T::default_monitor_dashboard  ? "monitor"
                        : Type == T::default_device_dashboard ? "device"
                        : Type == T::default_group_dashboard  ? "group"
                                                              : "home";
  xml_add_value(t, "subtype", subtype);
  xml_add_new_child(t, "layout");
  if (Type == T::default_monitor_dashboard) kx8_dashboard_obj::fill_monitor_layout(t);
  else if (Type == T::default_device_dashboard) kx8_dashboard_obj::fill_device_layout(t);
  else kx8_dashboard_obj::fill_home_layout(t, Type == T::default_home_dashboard);
}

// The stored kinds in the order they are handled (the two kept in memory only are made in between).
constexpr singleton_kind kinds[] = {
    {T::server_settings, "serversettings.x", "failed to load server settings: forcing default server settings",
     nullptr, fill_server_settings},
    {T::log_settings, "logsettings.x", "failed to load log settings: forcing default log settings", nullptr,
     fill_nothing},
    {T::network_list, "networklist.x", "failed to load network list: forcing empty settings", nullptr, fill_nothing},
    {T::content_generator, "cgensettings.x", "failed to load cgen settings: forcing default cgen settings", nullptr,
     fill_cgen},
    {T::network_scan, "networkscan.x", "failed to load network scan: forcing empty settings", nullptr,
     fill_defaults<T::network_scan>},
    {T::whiteboard, "whiteboard.x", "failed to load whiteboard: forcing empty settings", nullptr,
     fill_defaults<T::whiteboard>},
    {T::internal_maint, "internalmaint.x", "failed to load internal recurring maintenance: forcing empty settings",
     nullptr, fill_defaults<T::internal_maint>},
    {T::quirks, "quirks.x", "failed to load quirks settings: forcing empty settings", nullptr,
     fill_defaults<T::quirks>},
    {T::orphaned_group, "orphaned.x", "failed to load orphaned items settings",
     "failed to load orphaned items: forcing default orphaned items", fill_named<T::orphaned_group>},
    {T::managed_devices, "manageddevices.x", "failed to load managed devices settings",
     "failed to load managed devices: forcing default managed devices", fill_named<T::managed_devices>},
    {T::subnets_group, "subnets.x", "failed to load subnets group", "failed to load subnets group: forcing default settings",
     fill_named<T::subnets_group>},
    {T::default_home_dashboard, "defdash_home.x", "failed to load default home dashbaord: forcing default settings",
     "failed to load default home dashboard: forcing default settings", fill_dashboard<T::default_home_dashboard>},
    {T::default_group_dashboard, "defdash_group.x", "failed to load default group dashbaord: forcing default settings",
     "failed to load default group dashboard: forcing default settings", fill_dashboard<T::default_group_dashboard>},
    {T::default_device_dashboard, "defdash_device.x",
     "failed to load default device dashbaord: forcing default settings",
     "failed to load default device dashboard: forcing default settings", fill_dashboard<T::default_device_dashboard>},
    {T::default_monitor_dashboard, "defdash_monitor.x",
     "failed to load default monitor dashbaord: forcing default settings",
     "failed to load default monitor dashboard: forcing default settings",
     fill_dashboard<T::default_monitor_dashboard>},
    {T::discovery_recs, "discovrecs.x", "failed to load discovery recommendations: forcing empty settings", nullptr,
     fill_defaults<T::discovery_recs>},
    {T::update_settings, "updatesettings.x", "failed to load update settings: forcing default update settings",
     nullptr, fill_nothing},
};

const singleton_kind& kind_of(uint32_t type_id) {
  for (const singleton_kind& k : kinds)
    if (k.type_id == type_id) return k;
  return kinds[0];  // not reached: every caller names a listed kind
}

std::string singleton_path(const singleton_kind& k) { return config_store_root() + "\\config\\" + k.file; }

// A new tree holding "id" and "typeid".
xml_ptr new_record_tree(int64_t id, uint32_t type_id) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "id", std::to_string(id).c_str());
  xml_add_value(t.get(), "typeid", std::to_string(type_id).c_str());
  return t;
}

// A record of the factory's class holding a copy of `tree`; a plain record when the class refuses
// it, so the kind always has a current record.
config_ref record_with_tree(uint32_t type_id, int64_t id, xml_obj* tree) {
  config_ref r(config_create_object(type_id, id));
  if (r && r->attach_tree(tree, false)) return r;
  r.reset(new config_obj(id, type_id));
  r->attach_tree(tree, false);
  return r;
}

// Reads a kind's file; the tree when usable (read, id not 0, the kind's type id).
xml_ptr read_usable(const singleton_kind& k, int64_t& id) {
  uint32_t type = 0;
  const char* error = nullptr;
  xml_ptr tree = config_read_object_file(singleton_path(k), &id, &type, &error);
  if (tree) config_ids_learn(id);
  if (!tree || id == 0 || type != k.type_id) return nullptr;
  return tree;
}

// The default record of a kind: a line, a new id, the default tree, current, written.
config_obj* make_default(MemQ* queue, const singleton_kind& k, const char* message) {
  config_load_file_message(queue, singleton_path(k), message, "\n");
  const int64_t id = config_new_id();
  xml_ptr tree = new_record_tree(id, k.type_id);
  k.fill(tree.get());
  config_ref r = record_with_tree(k.type_id, id, tree.get());
  cfg_singleton_set(r->type_id(), r.get());
  config_load_write_copy(queue, r.get());  // a failure has its line; the next start makes it again
  return r.get();  // the singletons hold it
}

// A file that is there but cannot be used would be overwritten by the defaults and lost: it is
// kept beside them under another name, said in the loader's lines and the service log.
void set_aside_damaged(MemQ* queue, const singleton_kind& k) {
  const std::string path = singleton_path(k);
  if (platform::file_attributes(path) == platform::INVALID_FILE_ATTRIBUTES) return;
  std::string target;
  for (int n = 0; n < 100; ++n) {
    target = path + (n ? "." + std::to_string(n) : std::string()) + ".damaged";
    if (platform::file_attributes(target) != platform::INVALID_FILE_ATTRIBUTES) continue;
    if (platform::move_file_replace(path, target)) {
      config_load_file_message(queue, path, ("damaged: kept as " + target + "; the defaults take its place").c_str(), "\n");
      service_logger()->error("config file {} is damaged: kept as {}; the defaults take its place", path, target);
      return;
    }
    break;
  }
  service_logger()->error("config file {} is damaged and could not be kept under another name - {}", path,
                          platform::win32_error_message(platform::last_error()));
}

// Loads one stored kind. `prepare` may change a usable tree before the record takes it;
// `write_back` writes the taken tree back to the file. Answers the current record and whether it
// came from the file.
config_obj* load_singleton(MemQ* queue, const singleton_kind& k, bool& from_file,
                           void (*prepare)(xml_obj*) = nullptr, bool write_back = false) {
  from_file = false;
  int64_t id = 0;
  xml_ptr tree = read_usable(k, id);
  if (!tree) {
    set_aside_damaged(queue, k);
    return make_default(queue, k, k.missing ? k.missing : k.refused);
  }
  if (prepare) prepare(tree.get());
  config_ref r(config_create_object(k.type_id, id));
  const bool taken = r && (write_back ? r->attach_tree(tree.get(), false) : r->attach_tree(tree.release(), true));
  if (!taken) {
    set_aside_damaged(queue, k);
    return make_default(queue, k, k.refused);
  }
  cfg_singleton_set(r->type_id(), r.get());
  if (write_back) config_load_write(queue, tree.get(), id);
  from_file = true;
  return r.get();
}

// Step 1's second pass: the file is read again; a missing "sso_enabled" reads "false" (in memory
// only) and a missing device type list is added and written.
void server_settings_second_pass(MemQ* queue) {
  const singleton_kind& k = kind_of(T::server_settings);
  int64_t id = 0;
  if (xml_ptr tree = read_usable(k, id)) {
    config_ref r(config_create_object(k.type_id, id));
    if (r && r->attach_tree(tree.release(), true)) cfg_singleton_set(r->type_id(), r.get());
  }
  config_ref current = cfg_singleton_get(T::server_settings);
  xml_obj* t = current ? current->tree() : nullptr;
  if (!t) return;
  if (!xml_find_value(t, "sso_enabled")) xml_add_value(t, "sso_enabled", "false");
  if (!xml_find_child(t, "devicetypes")) {
    xml_obj* types = xml_add_new_child(t, "devicetypes");
    for (size_t i = 0; i < std::size(default_device_types); ++i) {
      xml_obj* e = xml_add_new_child(types, ("type" + std::to_string(i)).c_str());
      xml_add_value(e, "caption", default_device_types[i].caption);
      xml_add_value(e, "value", default_device_types[i].value);
    }
    config_ref again = record_with_tree(k.type_id, current->id(), t);
    cfg_singleton_set(again->type_id(), again.get());
    config_load_write_copy(queue, again.get());
  }
}

// A record kept in memory only, rebuilt at every start.
void build_memory_singleton(uint32_t type_id, bool report_info) {
  const int64_t id = report_info ? config_new_id_now() : config_new_id();
  xml_ptr tree = new_record_tree(id, type_id);
  if (report_info) {
    xml_add_value(tree.get(), "connected", "false");
    xml_add_value(tree.get(), "infoset", "false");
  } else {
    config_apply_defaults(type_id, tree.get(), false);
  }
  config_ref r = record_with_tree(type_id, id, tree.get());
  cfg_singleton_set(r->type_id(), r.get());
}

// Step 8: a backup location naming an older version's extension loses the version digit.
void internal_maint_fix_backup(MemQ* queue, config_obj* r) {
  xml_ptr copy = r->copy_for_save();
  xml_obj* parent = nullptr;
  xml_value* loc = copy ? xml_lookup(copy.get(), "nv/tasks/backup/loc", &parent) : nullptr;
  if (!loc) return;
  std::string text = loc->text;
  for (const char* ext : old_backup_extensions) {
    const char* at = strcasestr(text.c_str(), ext);
    if (!at) continue;
    text.erase(static_cast<size_t>(at - text.c_str()) + 3, 1);  // ".kx9backup" -> ".kxbackup"
    xml_set_value(parent, "loc", text.c_str());
    if (r->attach_tree(copy.get(), false)) config_load_write(queue, copy.get(), r->id());
    return;
  }
}

// Step 18: every recommended kind has its element; the file is rewritten at every start.
// A new installation's discovery recommendations written before the service first ran carry this
// mark: this computer's services are added at that start, as for a new default.
constexpr const char* services_pending_mark = "seedservices";

// Step 18 for a usable file: whether it still waits for this computer's services (the mark is taken
// off, so the file written next no longer has it).
bool discovery_recs_take_pending_mark(config_obj* r) {
  xml_obj* t = r ? r->tree() : nullptr;
  xml_value* mark = t ? xml_find_value(t, services_pending_mark) : nullptr;
  if (!mark) return false;
  xml_remove_value(t, mark);
  return true;
}

void discovery_recs_complete(MemQ* queue, config_obj* r) {
  xml_obj* t = r->tree();
  if (!t) return;
  xml_obj* monitors = xml_make_path(t, "nv/monitors");
  for (uint32_t type : recommended_types) {
    const std::string name = "u" + std::to_string(type);
    if (xml_find_child(monitors, name.c_str())) continue;
    xml_add_value(xml_add_new_child(monitors, name.c_str()), "recommend", "true");
  }
  config_load_write_copy(queue, r);
}

// Step 19: the build the previous run recorded, then the running build is recorded.
uint32_t update_settings_note_build(MemQ* queue, config_obj* r) {
  xml_obj* t = r->tree();
  if (!t) return 0;
  const uint32_t previous = static_cast<uint32_t>(xml_get_int64(t, "lastbuild", 0));
  const std::string running = std::to_string(config_running_build);
  bool changed = false;
  if (auto* tracker = dynamic_cast<kx6_updateinfo_obj*>(r)) tracker->normalize(changed);
  if (std::strcmp(xml_get_text(t, "branch", ""), "1") != 0) {
    xml_set_value(t, "branch", "1");
    changed = true;
  }
  if (running != xml_get_text(t, "lastbuild", "")) {
    xml_set_value(t, "lastbuild", running.c_str());
    changed = true;
  }
  if (changed) config_load_write_copy(queue, r);
  return previous;
}

}  // namespace

namespace {
config_store_hooks g_store_hooks;
}  // namespace

void config_store_set_hooks(const config_store_hooks& hooks) { g_store_hooks = hooks; }

bool config_store_init(MemQ* queue, uint32_t& previous_build) {
  previous_build = 0;
  bool from_file = false;

  // 1. Server settings, then their second pass.
  load_singleton(queue, kind_of(T::server_settings), from_file);
  server_settings_second_pass(queue);
  // 2. Report connection info.
  build_memory_singleton(T::report_connection, true);
  // 3, 4.
  load_singleton(queue, kind_of(T::log_settings), from_file);
  load_singleton(queue, kind_of(T::network_list), from_file);
  // 5. The file always ends up holding the default generators.
  load_singleton(queue, kind_of(T::content_generator), from_file, fill_cgen, true);
  // 6. A scan the last stop interrupted was repaired by the record; the repair is saved at once.
  config_obj* scan = load_singleton(queue, kind_of(T::network_scan), from_file);
  if (from_file && g_store_hooks.repair_scan_list) {
    g_store_hooks.repair_scan_list();
  } else if (auto* s = from_file ? dynamic_cast<kx6_networkscan_obj*>(scan) : nullptr; s && s->changed) {
    platform::set_last_error(platform::ERROR_SUCCESS);
    if (!kx6_networkscan_obj::save_if_changed(s))
      config_load_write_failed(queue, config_record_path(s->type_id(), s->id()), platform::last_error());
  }
  // 7, 8.
  load_singleton(queue, kind_of(T::whiteboard), from_file);
  config_obj* maint = load_singleton(queue, kind_of(T::internal_maint), from_file);
  if (from_file) internal_maint_fix_backup(queue, maint);
  // 9. Tasks index: the task definitions, then the folder watch.
  build_memory_singleton(T::tasks_index, false);
  if (config_ref tasks = cfg_singleton_get(T::tasks_index)) {
    config_lock_guard lock("tasksindex");
    lock.lock_write();
    tasksindex_rebuild(tasks.get());
    lock.unlock();
  }
  tasksindex_start_watch();
  // 10 to 17.
  for (uint32_t type : {T::quirks, T::orphaned_group, T::managed_devices, T::subnets_group, T::default_home_dashboard,
                        T::default_group_dashboard, T::default_device_dashboard, T::default_monitor_dashboard})
    load_singleton(queue, kind_of(type), from_file);
  // 18.
  config_obj* recs = load_singleton(queue, kind_of(T::discovery_recs), from_file);
  const bool seed = !from_file || discovery_recs_take_pending_mark(recs);
  if (from_file) discovery_recs_complete(queue, recs);
  if (seed && g_store_hooks.seed_service_catalogue) g_store_hooks.seed_service_catalogue();
  // 19.
  config_obj* update = load_singleton(queue, kind_of(T::update_settings), from_file);
  previous_build = update_settings_note_build(queue, update);
  return true;
}

namespace {

// Whether .\config\reports holds the root report (the historic reports generator), which the
// reports loader makes when none is stored.
bool root_report_stored() {
  const std::string folder = config_store_root() + "\\config\\reports";
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return false;
  for (const platform::dir_entry& e : entries) {
    if (e.name.size() < 2 || e.name.compare(e.name.size() - 2, 2, ".x") != 0) continue;
    int64_t id = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    if (config_read_object_file(folder + "\\" + e.name, &id, &type, &error) && type == T::todisk_report) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> config_store_write_missing_defaults() {
  std::vector<std::string> failed;
  if (!root_report_stored()) {
    const int64_t id = config_new_id();
    xml_ptr tree = new_record_tree(id, T::todisk_report);
    xml_set_value_at_path(tree.get(), "nv/ui/name", "Historic Reports Generator");
    config_apply_defaults(T::todisk_report, tree.get(), false);
    const std::string path = config_record_path(T::todisk_report, id);
    if (!make_dirs_for_file(path) || !config_write_object_file(std::move(tree), id)) failed.push_back(path);
  }
  for (const singleton_kind& k : kinds) {
    const std::string path = singleton_path(k);
    if (platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES) continue;
    const int64_t id = config_new_id();
    xml_ptr tree = new_record_tree(id, k.type_id);
    k.fill(tree.get());
    if (k.type_id == T::discovery_recs) xml_add_value(tree.get(), services_pending_mark, "true");
    if (!config_write_object_file(std::move(tree), id)) failed.push_back(path);
  }
  return failed;
}
