#include "discovery/pages/addserver_scan.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/strutil.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/netscan/netscan_refresh.h"
#include "discovery/pages/addserver_discovery.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/tactics/work_plan.h"
#include "platform/event.h"
#include "web/pages/page_job.h"

namespace {

std::atomic<void (*)(tactic_pool&)> g_prepare{nullptr};

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

xml_ptr success_only(const char* word) {
  xml_ptr r(xml_new());
  xml_set_value(r.get(), "scansuccess", word);
  return r;
}

kx6_networkscan_obj* scan_list(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  return dynamic_cast<kx6_networkscan_obj*>(hold.get());
}

xml_obj* list_entries(kx6_networkscan_obj* list) {
  return list && list->tree() ? xml_find_child(list->tree(), "entries") : nullptr;
}

// A name's resolution as the list look-up takes it; false when it gives no address.
bool resolve_name(const std::string& name, netscan_host_record& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  host.address_length = 4;
  host.name = found->ai_canonname ? found->ai_canonname : name;
  if (host.name != name) host.aliases.push_back(name);
  ::freeaddrinfo(found);
  return true;
}

void replace_child(xml_obj* parent, const char* name, xml_obj* child) {
  xml_free_children(parent, name);
  if (child) xml_add_child(parent, name, child);
}

// The scan kind's name of an instance three levels up, "set" read as "services".
std::string kind_of(const xml_obj* instance) {
  const xml_obj* p = instance;
  for (int i = 0; i < 3 && p; ++i) p = p->parent;
  if (!p || !p->parent) return {};
  for (const xml_item* it = p->parent->first; it; it = it->next)
    if (it->is_element() && it->child == p) return it->name;
  return {};
}

struct fixed_box {
  const char* pattern;
  const char* tactic;
};
constexpr fixed_box fixed_boxes[] = {
    {"*/PING", "PING:16;"},
    {"*/exchangescan/*", "type:209;"},
    {"*/exchange2007scan/*", "type:214;"},
    {"*/windowsscan/*", "type:215;"},
    {"*/sqlserverscan/*", "type:210;"},
};

void add_checked(xml_obj* vs, const std::string& tactic) {
  xml_obj* checked = xml_make_path(vs, "addserver/checkedmonitors");
  if (!xml_find_value_eq(checked, "checked", tactic.c_str())) xml_add_value(checked, "checked", tactic.c_str());
}

class default_checks : public xml_obj_descendcb {
 public:
  explicit default_checks(xml_obj* vs) : vs_(vs) {}
  bool on_value(xml_obj*, xml_value* v, const char* path) override {
    const std::string p = path ? path : "";
    const std::string suffix = "/ischecked";
    if (p.size() <= suffix.size() || p.compare(p.size() - suffix.size(), std::string::npos, suffix) != 0) return true;
    if (!v || !ieq(v->text, "true")) return true;
    const std::string key = p.substr(0, p.size() - suffix.size());
    const std::string tactic = addserver_box_tactic(vs_, key, true);
    if (tactic.empty()) return true;
    xml_set_value_at_path(vs_, ("addserver/checkboxes/" + p).c_str(), "true");
    add_checked(vs_, tactic);
    return true;
  }
  bool on_child(xml_obj*, const char*) override { return true; }

 private:
  xml_obj* vs_;
};

}  // namespace

void addserver_set_pool_preparer(void (*prepare)(tactic_pool& pool)) { g_prepare.store(prepare); }

void addserver_rebuild_recommendations(xml_obj* vs) {
  xml_obj* results = xml_find_path(vs, "event/results", nullptr, nullptr, false);
  if (!results) return;
  xml_obj* tactics = xml_make_path(results, "addserver/tactics");
  monrec_table index;
  monrec_write_recommendations(results, tactics, &index, true);
  monrec_create_summary(vs, &index);
  // An empty choice is a choice too: the defaults are not marked again.
  xml_make_path(vs, "event/createsummary");
  monrec_read_choices(vs);
}

std::string addserver_box_tactic(const xml_obj* vs, const std::string& key, bool only_chosen) {
  for (const fixed_box& f : fixed_boxes)
    if (wildcard_match_nocase(key.c_str(), f.pattern)) return f.tactic;
  if (key.empty() || key.size() > 1000) return {};
  const xml_obj* instance = xml_find_path(vs, key.c_str(), nullptr, nullptr, false);
  if (!instance || !instance->parent) return {};
  const xml_obj* two_up = instance->parent->parent;
  const char* tactic = xml_value_text(two_up, "tactic");
  if (!tactic) return monrec_tactic_string(instance, xml_value_text(instance->parent, "type"), nullptr);
  const std::string kind = kind_of(instance);
  if (kind.empty()) return {};
  if (only_chosen) {
    const std::string slot = kind == "set" ? "services" : kind;
    const char* chosen = xml_get_text(vs, ("addserver/tactics/" + slot).c_str(), nullptr);
    if (!chosen || std::strcmp(chosen, tactic) != 0) return {};
  }
  return monrec_tactic_string(instance, kind.c_str(), tactic);
}

void addserver_mark_default_checks(xml_obj* vs, const xml_obj* checkboxes) {
  if (!vs || !checkboxes) return;
  xml_make_path(vs, "addserver/checkedmonitors");
  // The walk reads a copy: the boxes may lie inside the view state the marks change.
  xml_ptr copy(xml_clone(checkboxes));
  default_checks walker(vs);
  xml_walk(walker, copy.get());
  // A monitor that the store has at the address now is not ticked, whatever the scan chose (an
  // earlier scan shown again chose before it was made): Create would make it twice.
  monrec_table existing;
  const char* addr = xml_get_text(vs, "addserver/addr", nullptr);
  monrec_existing_tactics(addr && *addr ? addr : xml_get_text(vs, "existingaddserver/addr", nullptr), &existing);
  xml_obj* checked = xml_find_path(vs, "addserver/checkedmonitors", nullptr, nullptr, false);
  for (xml_item* it = checked ? checked->first : nullptr; it;) {
    xml_item* next = it->next;
    if (!it->is_element() && existing.has(it->text)) xml_remove_value(checked, it);
    it = next;
  }
}

bool addserver_scan_has_results(const xml_obj* results) {
  bool any = false;
  for (const xml_item* it = results ? results->first : nullptr; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
    const char* type = xml_get_text(it->child, "type", "");
    if (!std::strcmp(type, "PING") || !std::strcmp(type, "TCP") || !std::strcmp(type, "UDP")) {
      any = true;
      continue;
    }
    if (!std::strcmp(type, "services")) {
      config_store_hold hold("addserver services", true);
      monrec_apply_service_instances(it->child, true, nullptr, true);
    }
    if (netscan_tactics_succeeded(it->child)) any = true;
  }
  return any;
}

bool addserver_present_stored_scan(const xml_obj* entry, const char* target, kx6_viewstate_obj* session) {
  const char* file = xml_value_text(entry, "file");
  if (!file || !session) return false;
  xml_ptr scan = netscan_load_entry(file);
  if (!scan) return false;
  const std::string file_text = file;
  const std::string name = xml_get_text(entry, "name", "");
  xml_set_value(scan.get(), "scanexists", "true");
  if (!session->tree()) session->attach_tree(xml_new(), true);
  const int64_t event_id = session->begin_event(session->id(), "addserver");
  if (!session->set_event_results(event_id, std::move(scan))) return false;
  xml_obj* vs = session->tree();
  addserver_rebuild_recommendations(vs);
  xml_obj* results = xml_find_path(vs, "event/results", nullptr, nullptr, false);
  xml_obj* settings = xml_find_child(results, "addserver");
  xml_obj* existing = settings ? xml_remove_child(results, settings) : xml_new();
  replace_child(vs, "existingaddserver", existing);
  xml_set_value(existing, "file", file_text.c_str());
  xml_set_value(existing, "scanid", file_text.c_str());
  xml_set_value(existing, "newgroupname", name.c_str());
  xml_set_value(existing, "addr", target ? target : "");
  // The event is new: it has no summary of a choice yet, so the stored defaults are ticked.
  addserver_mark_default_checks(vs, xml_find_child(existing, "checkboxes"));
  return true;
}

xml_ptr addserver_scan_run(kx6_viewstate_obj* session, xml_ptr settings, bool forced) {
  if (!settings) settings.reset(xml_new());
  xml_obj* s = settings.get();
  const std::string addr = xml_get_text(s, "addr", "");
  if (addr.empty()) return success_only("already_in_progress");
  const bool ipv4 = is_ipv4_address(addr.c_str());
  netscan_host_record host;
  const bool resolved = !ipv4 && resolve_name(addr, host);
  if (!ipv4 && !resolved && !forced) return success_only("false");

  std::string scanid = xml_get_text(s, "scanid", "");
  std::string entry_file;
  bool found = false;
  {
    config_store_hold hold("addserver scan", false);
    config_ref list_hold;
    kx6_networkscan_obj* list = scan_list(list_hold);
    const xml_obj* e = nullptr;
    if (list) {
      if (forced) e = netscan_lookup_host_entry(addr.c_str(), false, nullptr);
      else if (!scanid.empty()) e = netscan_entry_by_file(list_entries(list), scanid.c_str());
      else e = netscan_lookup_host_entry(addr.c_str(), ipv4 || resolved, resolved ? &host : nullptr);
    }
    found = e != nullptr;
    if (e) entry_file = xml_get_text(e, "file", "");
  }
  if (found && !forced) {
    if (scanid.empty() && !entry_file.empty()) {
      scanid = entry_file;
      xml_set_value(s, "scanid", scanid.c_str());
    }
    config_store_hold hold("addserver scan", true);
    config_ref list_hold;
    const xml_obj* e = netscan_entry_by_file(list_entries(scan_list(list_hold)), entry_file.c_str());
    if (e && addserver_present_stored_scan(e, addr.c_str(), session)) return nullptr;
  }

  tactic_pool* pool = tactic_pool::make();
  tactic_pool_ref hold_pool(pool);
  xml_ptr request(xml_new());
  xml_obj* creds = xml_make_path(request.get(), "creds");
  if (const xml_obj* list = xml_find_child(s, "credentials"))
    for (const xml_item* it = list->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* id = xml_get_text(it->child, "and0/cred", nullptr);
      if (!netscan_id_usable(id)) continue;
      pool->add_credential(id, 1);
      xml_add_value(xml_make_path(creds, "win"), "item", id);
    }
  const std::string version = xml_get_text(s, "snmpver", "");
  if (version == "1" || version == "2" || version == "3") pool->snmp_version = uint16_t(version[0] - '0');
  if (version == "3")
    if (const xml_obj* v3 = xml_find_child(s, "snmpv3cred")) pool->add_snmpv3_credential(xml_get_text(v3, "monitoring", "0"), 1);
  if (const xml_obj* list = xml_find_child(s, "communities"))
    for (const xml_item* it = list->first; it; it = it->next) {
      if (it->is_element() || std::strcmp(it->name, "community") != 0) continue;
      pool->add_community(it->text, 0);
      xml_add_value(xml_make_path(creds, "snmp"), "community", it->text);
    }

  xml_ptr topology = discovery_range_from_fields(addr.c_str(), request.get());
  const xml_obj* node = xml_find_path(topology.get(), "nodes/node", nullptr, nullptr, false);
  std::string extra_community;
  bool has_extra = false;
  if (topology) {
    if (const char* c = xml_get_text(node, "snmpauth/credentials/community", nullptr)) extra_community = c, has_extra = true;
    const std::string snmp_name = xml_get_text(node, "@snmpname", "");
    if (!forced && !snmp_name.empty()) {
      config_store_hold hold("addserver scan", true);
      const xml_obj* e = netscan_lookup_host_entry(snmp_name.c_str(), false, nullptr);
      if (e && addserver_present_stored_scan(e, snmp_name.c_str(), session)) return nullptr;
    }
    if (ieq(xml_get_text(node, "@vendorString", ""), "microsoft")) {
      pool->set_option("dowmi", "true");
      pool->set_option("dorpc", "true");
    }
  } else if (const char* c = xml_value_text(s, "community")) {
    extra_community = c;
    has_extra = true;
  }
  pool->add_target(addr.c_str());
  if (has_extra && !extra_community.empty()) pool->add_community(extra_community.c_str(), 1);
  pool->prestep = [](tactic_pool& p, xml_obj* tree) { return tactics_check_windows_access(&p, tree); };
  pool->planner = tactic_plan_items;
  if (!scanid.empty()) pool->set_option("fileid", scanid);
  if (auto prepare = g_prepare.load()) prepare(*pool);
  xml_ptr results;
  if (pool->plan()) {
    std::unique_ptr<platform::event> done = platform::event::create(true, false);
    pool->add_ref();  // the run's own, which it releases
    pool->run(done.get());
  }
  {
    kx::critical_section_lock g(pool->lock);
    results.reset(pool->results ? xml_clone(pool->results.get()) : xml_new());
  }

  const bool usable = addserver_scan_has_results(results.get());
  config_store_hold hold("addserver scan", true);
  config_ref list_hold;
  kx6_networkscan_obj* list = scan_list(list_hold);
  if (!usable || !list || !list->tree()) {
    xml_set_value(results.get(), "scansuccess", usable ? "true" : "false");
    return results;
  }
  xml_set_value(results.get(), "scansuccess", "true");
  xml_ptr entry(xml_new());
  if (topology) {
    if (!scanid.empty()) {
      xml_set_value(entry.get(), "file", scanid.c_str());
      xml_set_value(entry.get(), "id", scanid.c_str());
    }
    discovery_results_to_scan_list(topology.get(), results.get(), entry.get());
  } else {
    xml_set_value(entry.get(), "ip", addr.c_str());
    xml_set_value_at_path(results.get(), "addserver/addr", addr.c_str());
    xml_set_value_at_path(results.get(), "addserver/newgroupname", addr.c_str());
  }
  xml_obj* entries = xml_make_path(list->tree(), "entries");
  if (!scanid.empty())
    if (xml_obj* old = netscan_entry_by_file(entries, scanid.c_str())) xml_free(xml_remove_child(entries, old));
  const int count = monrec_choose_instances(entry.get(), results.get(), "/entry", nullptr, nullptr);
  const std::string count_text = std::to_string(count);
  xml_set_value(entry.get(), "checkcount", count_text.c_str());
  xml_set_value(results.get(), "checkcount", count_text.c_str());
  int64_t id = 0;
  if (!scanid.empty()) sz_to_int64(scanid.c_str(), id);
  netscan_set_entry_state(entry.get(), "scanned", results.get(), id);
  xml_add_child(entries, "entry", entry.release());
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);
  return results;
}

int64_t addserver_scan_start(kx6_viewstate_obj* session, xml_ptr settings, bool forced) {
  if (!session) return 0;
  std::shared_ptr<xml_obj> copy(settings.release(), xml_free);
  return page_job_start(session, session->id(), "addserver", "addserver", [session, copy, forced]() {
    return addserver_scan_run(session, xml_ptr(copy ? xml_clone(copy.get()) : xml_new()), forced);
  });
}
