#include "discovery/pages/v9upgrade_page.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fnmatch.h>
#include <map>
#include <string>
#include <vector>

#include "base/strutil.h"
#include "base/timezone.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/monitor_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/store_lookup.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_refresh.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"

namespace {

constexpr const char* job_description = "performing v9upgrade on the machine";

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

std::vector<int64_t> sorted_ids(const config_unparented_set& set) {
  std::vector<int64_t> ids;
  for (const auto& [text, flag] : set) {
    int64_t id = 0;
    if (config_read_id_digits(text.c_str(), id) && id != 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

kx6_group_obj* group_of(uint32_t type_id, config_ref& hold) {
  hold = cfg_singleton_get(type_id);
  return dynamic_cast<kx6_group_obj*>(hold.get());
}

// Still waiting: the record is a member of the orphaned-objects group.
bool still_orphaned(int64_t id) {
  config_ref hold;
  kx6_group_obj* orphans = group_of(config_typeid::orphaned_group, hold);
  return orphans && orphans->children().find(id);
}

// ---- Names (no lock) ----

struct resolved_host {
  std::string name;
  std::string address;  // the first IPv4 address, when one is known
};

std::string machine_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return "localhost";
  return buffer;
}

std::string reverse_name(const std::string& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return address;
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return address;
  return host;
}

resolved_host forward(const std::string& host) {
  resolved_host r{host, {}};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return r;
  if (found->ai_canonname && *found->ai_canonname) r.name = found->ai_canonname;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text))
    r.address = text;
  freeaddrinfo(found);
  return r;
}

// The device name for a monitor's host; `names` caches the reverse look-ups of one run.
resolved_host resolve(const std::string& host, std::map<std::string, std::string>& names) {
  if (host.empty() || ieq(host.c_str(), "localhost") || host == "127.0.0.1") {
    // "localhost" names itself here, so the machine's device takes the machine's own name.
    return {machine_name(), "127.0.0.1"};
  }
  if (is_ipv4_address(host.c_str())) {
    auto it = names.find(host);
    if (it == names.end()) it = names.emplace(host, reverse_name(host)).first;
    return {it->second, host};
  }
  return forward(host);
}

// ---- Placing (write lock) ----

struct target {
  int64_t monitor_id;
  std::string host;
  resolved_host device;
};

struct run_state {
  std::map<std::string, int64_t> devices;  // device name -> device made by this run
  std::vector<int64_t> made;               // in the order they were made
  std::string not_written;                 // the first file not written, for the page, in words

  // The records stand in memory whatever their files did not take; the page says the first that
  // would be lost at the next start.
  void note(bool written, const char* what) {
    if (!written && not_written.empty())
      not_written = cgi_not_written(what, "the upgrade holds only until the service stops");
  }
};

void add_scan_entry(const resolved_host& host, int64_t device_id, run_state& run) {
  if (netscan_lookup_host_entry(host.name.c_str(), false, nullptr)) return;
  config_ref hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  if (!list || !list->tree()) return;
  xml_obj* entry = xml_add_new_child(xml_make_path(list->tree(), "entries"), "entry");
  xml_add_value(entry, "state", "scanned");
  xml_add_value(entry, "state_weight", "0");
  xml_add_value(entry, "days", "0");
  xml_add_value(entry, "name", host.name.c_str());
  if (!host.address.empty()) xml_add_value(entry, "ip", host.address.c_str());
  xml_add_value_at_path(entry, "names/name", host.name.c_str());
  xml_add_value(entry, "file", std::to_string(device_id).c_str());
  list->changed = true;
  run.note(kx6_networkscan_obj::save_if_changed(list), "scan list");
}

// A new device named `name` in the managed-devices group (the orphaned-objects group when that is
// missing); its id, 0 when no record could be made.
int64_t create_device(const resolved_host& host, run_state& run) {
  const int64_t id = config_new_object_id();
  config_ref parent_hold;
  kx6_group_obj* parent = group_of(config_typeid::managed_devices, parent_hold);
  if (!parent) parent = group_of(config_typeid::orphaned_group, parent_hold);
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "parentid", std::to_string(parent ? parent->id() : 0).c_str());
  xml_add_value(tree.get(), "typeid", std::to_string(config_typeid::device).c_str());
  xml_set_value_at_path(tree.get(), "nv/ui/name", host.name.c_str());
  config_ref record(config_create_object(config_typeid::device, id));
  if (!record || !record->attach_tree(tree.release(), true)) return 0;
  // A device that cannot be written still takes its monitors in memory.
  run.note(config_write_object_file(record->copy_for_save(), id), "device");
  cfg_containers().insert(record.get());
  if (parent) {
    config_changeset cs;
    cs.move_to_group(parent, record.get());
    run.note(cs.commit(), "managed devices group");
  }
  add_scan_entry(host, id, run);
  return id;
}

void place_monitor(const target& t, run_state& run) {
  config_ref monitor = cfg_monitors().find(t.monitor_id);
  if (!monitor || !still_orphaned(t.monitor_id)) return;
  int64_t device = 0;
  if (auto it = run.devices.find(t.host); it != run.devices.end()) device = it->second;
  else if (auto named = run.devices.find(t.device.name); named != run.devices.end()) device = named->second;
  if (!device || !cfg_containers().find(device)) {
    device = create_device(t.device, run);
    if (!device) return;
    run.devices[t.device.name] = device;
    run.made.push_back(device);
  }
  config_ref parent = cfg_containers().find(device);
  config_changeset cs;
  if (parent) cs.move_to_group(parent.get(), monitor.get());
  run.note(cs.commit(), "monitor");
}

bool movable_container(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::subnets_group:
    case config_typeid::managed_devices:
    case config_typeid::system_group:
    case config_typeid::subnet:
    case config_typeid::orphaned_group:
    case config_typeid::device:
    case config_typeid::smart_group:
    case config_typeid::group: return true;
    default: return false;
  }
}

// The new group under the root group (the orphaned-objects group when that is missing); its id, 0
// without a parent or a record.
int64_t create_group(const std::string& name, run_state& run) {
  const int64_t id = config_new_object_id();
  config_ref parent_hold = cfg_containers().find(cfg_root_group_id().load());
  auto* parent = dynamic_cast<kx6_group_obj*>(parent_hold.get());
  if (!parent) parent = group_of(config_typeid::orphaned_group, parent_hold);
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "parentid", std::to_string(parent ? parent->id() : 0).c_str());
  xml_add_value(tree.get(), "typeid", std::to_string(config_typeid::group).c_str());
  xml_set_value_at_path(tree.get(), "nv/ui/name", name.c_str());
  config_ref record(config_create_object(config_typeid::group, id));
  if (!record || !record->attach_tree(tree.release(), true)) return 0;
  run.note(config_write_object_file(record->copy_for_save(), id), "new group");
  cfg_containers().insert(record.get());
  if (!parent) return 0;
  config_changeset cs;
  cs.move_to_group(parent, record.get());
  run.note(cs.commit(), "root group");
  return id;
}

bool move_container(int64_t id, int64_t target_id, run_state& run) {
  config_ref record = cfg_containers().find(id);
  auto* container = dynamic_cast<kx6_group_obj*>(record.get());
  if (!container || !container->tree() || !movable_container(container->type_id()) || !config_id_in_use(id))
    return false;
  xml_ptr copy(xml_clone(container->tree()));
  xml_prune_empty(copy.get());
  config_id_set children, dependencies;
  xml_collect_id_set(xml_find_child(copy.get(), "col"), children);
  xml_collect_id_set(xml_find_child(copy.get(), "depends"), dependencies);
  if (!container->attach_tree(copy.release(), true)) return false;
  run.note(config_write_object_file(container->copy_for_save(), id), "group");
  config_ref orphans_hold;
  kx6_group_obj* orphans = group_of(config_typeid::orphaned_group, orphans_hold);
  if (!target_id || !cfg_containers().find(target_id)) {
    config_ref managed_hold;
    kx6_group_obj* managed = group_of(config_typeid::managed_devices, managed_hold);
    target_id = !target_id && managed ? managed->id() : (orphans ? orphans->id() : 0);
  }
  config_changeset cs;
  cs.move_between_groups(container, target_id, orphans ? orphans->id() : 0);
  kx6_group_obj::sync_members(container, dependencies, children, cs);
  run.note(cs.commit(), "group");
  return true;
}

std::string upgrade_group_name() {
  int zone = -1;
  tz_calendar cal;
  tz_detect_local(zone);
  tz_select(cal, zone);
  return "Upgraded: " + tz_format_string(cal, static_cast<uint32_t>(std::time(nullptr)), "MM/dd/yyyy");
}

// The editor copy "object" listing what waits: the monitors, then the containers.
void list_waiting(xml_obj* vs) {
  if (xml_obj* old = xml_find_child(vs, "object")) xml_free(xml_remove_child(vs, old));
  xml_obj* object = xml_add_new_child(vs, "object");
  xml_add_value(object, "typedesc", "v9upgrade");
  xml_obj* list = xml_add_new_child(object, "list");
  for (const config_unparented_set* set : {&config_unparented_monitors(), &config_unparented_containers()})
    for (int64_t id : sorted_ids(*set)) xml_add_value(list, "item", std::to_string(id).c_str());
}

}  // namespace

bool v9upgrade_monitor_target(const kx6_monitor_obj* monitor, std::string& host) {
  const xml_obj* tree = monitor ? monitor->tree() : nullptr;
  if (!tree) return false;
  const uint32_t type = monitor->type_id();
  auto text = [&](const char* path) { return std::string(xml_get_text(tree, path, "")); };
  if (type <= 33 && type != 18) {
    host = text("nv/addr");
    return true;
  }
  if (type == 18) {
    const xml_obj* list = xml_find_path(tree, "nv/nslist", nullptr, nullptr, false);
    for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
      if (!it->is_element() && it->name[0] != '@') {
        host = it->text ? it->text : "";
        return true;
      }
    return false;
  }
  if ((type >= 35 && type <= 42) || type == 200 || type == 206) {
    const std::string tactic = text("nv/tactic");
    if (fnmatch("snmp*", tactic.c_str(), FNM_CASEFOLD) == 0) host = text("nv/addr");
    else if (strcasecmp(tactic.c_str(), "local") == 0) host = "127.0.0.1";
    else host = text("nv/target");
    return true;
  }
  if (type == 201 || type == 209 || type == 210 || type == 214 || type == 215) {
    host = text("nv/target");
    return true;
  }
  if (type == 207 || type == 208) {
    host.clear();
    const xml_obj* env = xml_find_path(tree, "nv/dbenv", nullptr, nullptr, false);
    for (const xml_item* it = env ? env->first : nullptr; it; it = it->next)
      if (it->is_element() && ieq(xml_value_text(it->child, "name"), "Data Source")) {
        host = xml_get_text(it->child, "value", "");
        break;
      }
    return true;
  }
  return false;
}

xml_ptr v9upgrade_run() {
  std::vector<target> targets;
  std::vector<int64_t> containers;
  config_lock_guard guard("v9upgrade");
  guard.lock_write();
  for (int64_t id : sorted_ids(config_unparented_monitors())) {
    config_ref record = cfg_monitors().find(id);
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
    if (!monitor || !still_orphaned(id)) continue;
    std::string host;
    v9upgrade_monitor_target(monitor, host);
    targets.push_back({id, host, {}});
  }
  for (int64_t id : sorted_ids(config_unparented_containers()))
    if (cfg_containers().find(id) && still_orphaned(id)) containers.push_back(id);
  guard.unlock();

  std::map<std::string, std::string> names;
  for (target& t : targets) t.device = resolve(t.host, names);
  const std::string group_name = containers.empty() ? std::string() : upgrade_group_name();

  run_state run;
  guard.lock_write();
  for (const target& t : targets) place_monitor(t, run);
  std::erase_if(containers, [](int64_t id) { return !still_orphaned(id); });
  if (!containers.empty()) {
    const int64_t group = create_group(group_name, run);
    for (int64_t id : containers) move_container(id, group, run);
  }
  guard.unlock();

  xml_ptr results(xml_new());
  xml_add_value(results.get(), "retcode", "1");
  if (!run.not_written.empty()) xml_add_value(results.get(), "notsaved", run.not_written.c_str());
  xml_obj* upgrade = xml_add_new_child(results.get(), "upgrade");
  for (size_t i = 0; i < run.made.size(); ++i)
    xml_add_value(upgrade, ("u" + std::to_string(i)).c_str(), std::to_string(run.made[i]).c_str());
  return results;
}

bool cgi_device_v9upgrade(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cancel_field = cgi_field_find("cancel", query);
  const bool cancel = cancel_field && ieq(cancel_field->c_str(), "true");
  const std::string* event_field = cgi_field_find("event", query);
  const std::string event = event_field && (*event_field == "new" || *event_field == "cancel") ? *event_field : "";
  config_lock_guard guard("v9upgrade page");
  guard.lock_write();
  if (!user || !user->has_access("users", USER_RIGHT_LIST)) {
    const access_refusal refusal =
        access_refusal_admin_only(user, "users", "v9upgrade", "upgrade the records of an older version");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  if (!session) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  xml_obj* vs = session->tree();
  bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (cancel) {
    config_unparented_monitors().clear();
    config_unparented_containers().clear();
    // The page's copy of the lists goes too, so the next load lists nothing.
    if (ieq(xml_get_text(vs, "object/typedesc", ""), "v9upgrade")) list_waiting(vs);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "self", "firstpage");
  }
  if (event == "cancel") {
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "device", "v9upgrade");
  }
  if (event == "new") {
    page_job_start(session, session->id(), job_description, "v9upgrade", [] { return v9upgrade_run(); });
    changed = true;
  } else if (!changed) {
    cgi_pending_to_once(vs);
  }
  if (!ieq(xml_get_text(vs, "object/typedesc", ""), "v9upgrade")) list_waiting(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "device", "v9upgrade");

  guard.lock_read();
  const char* word = page_job_status_word(session);
  const std::string status = word ? word : "";
  guard.unlock();
  cgi_page_vars values;
  if (!status.empty()) values.emplace_back(".eventstatus", status);
  return cgi_render_page(c, keep_alive, session, user, "v9upgrade", "device", "v9upgrade", {},
                         status.empty() ? "si_discover.v9upgrade" : "si_discover.v9upgrade.event", true, values);
}
