// The start-up cross-checks, the monitor re-ordering by target and the whole start-up load.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/hierarchy_link.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/report_obj.h"
#include "config/settings_upgrade.h"
#include "config/store_init.h"
#include "config/tasksindex_obj.h"
#include "config/status_version.h"
#include "config/store_load.h"
#include "config/type_ids.h"

namespace T = config_typeid;

namespace {

// The member collection a cross-check fills in a record (a profile's alerts or its assigned groups
// and monitors, a report's listed groups and monitors or its groups, a schedule's members). Each
// record class that keeps one joins here; a record without it keeps only its stored id list.
enum class member_list { profile_alerts, profile_listing, report_listing, report_groups, maint_listing };

config_obj_collection* member_collection(config_obj* owner, member_list which) {
  if (auto* profile = dynamic_cast<kx6_profile_obj*>(owner)) {
    if (which == member_list::profile_alerts) return &profile->alerts;
    if (which == member_list::profile_listing) return &profile->listing;
  }
  if (auto* report = dynamic_cast<kx6_report_obj*>(owner)) {
    if (which == member_list::report_listing) return &report->monitor_listing;
    if (which == member_list::report_groups) return &report->group_listing;
  }
  if (auto* maint = dynamic_cast<kx6_maintenance_obj*>(owner))
    if (which == member_list::maint_listing) return &maint->listing;
  return nullptr;
}

void join(config_obj* owner, member_list which, config_obj* member) {
  if (config_obj_collection* c = member_collection(owner, which)) c->insert(member);
}

bool is_member(config_obj* owner, member_list which, int64_t id) {
  config_obj_collection* c = member_collection(owner, which);
  return c && c->contains(id);
}

// The ids of the values directly inside `element` of the record's tree, in order.
std::vector<int64_t> listed_ids(const config_obj* r, const char* element) {
  std::vector<int64_t> ids;
  const xml_obj* t = r->tree();
  const xml_obj* list = t ? xml_find_child(t, element) : nullptr;
  if (!list) return ids;
  for (const xml_item* it = list->first; it; it = it->next) {
    if (it->is_element()) continue;
    int64_t id = 0;
    if (!config_read_decimal_id(it->text, id)) id = 0;
    ids.push_back(id);
  }
  return ids;
}

config_ref find_group_or_monitor(int64_t id) {
  if (id == 0) return nullptr;
  if (config_ref r = cfg_containers().find(id)) return r;
  return cfg_monitors().find(id);
}

std::string line(const char* format, int64_t a, int64_t b) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(std::time(nullptr)), static_cast<long long>(a),
                static_cast<long long>(b));
  return buffer;
}

void report(MemQ* queue, const char* format, int64_t a, int64_t b) {
  if (queue) queue->append(line(format, a, b));
}

}  // namespace

bool config_check_maintenance(MemQ* queue) {
  for (config_obj* m : cfg_maints().get_all()) {
    for (int64_t id : listed_ids(m, "listing")) {
      if (config_ref r = find_group_or_monitor(id))
        join(m, member_list::maint_listing, r.get());
      else
        report(queue, "[%u] maintenance schedule(%lld) refers to missing group/monitor(%lld)\n", m->id(), id);
    }
  }
  return true;
}

bool config_check_profiles(MemQ* queue) {
  for (config_obj* a : cfg_alerts().get_all()) {
    const int64_t parent = config_alert_parent_id(a);
    if (parent != 0 && !cfg_profiles().contains(parent)) {
      report(queue, "[%u] alert(%lld) refers to missing parent(%lld)\n", a->id(), parent);
      config_alert_set_parent_id(a, 0);
    }
  }
  config_obj_array profiles = cfg_profiles().get_all();
  for (config_obj* p : profiles) {
    std::unordered_set<int64_t> joined;  // also without a collection, an alert is taken once
    for (int64_t id : listed_ids(p, "col")) {
      if (is_member(p, member_list::profile_alerts, id) || (id != 0 && joined.count(id))) continue;
      config_ref alert = id ? cfg_alerts().find(id) : nullptr;
      if (!alert) {
        report(queue, "[%u] profile(%lld) refers to missing alert(%lld)\n", p->id(), id);
        continue;
      }
      const int64_t parent = config_alert_parent_id(alert.get());
      if (parent == 0 || parent == p->id()) {
        config_alert_set_parent_id(alert.get(), p->id());
        join(p, member_list::profile_alerts, alert.get());
        joined.insert(id);
      } else {
        report(queue, "[%u] profile(%lld) refers to an alert used by another profile(%lld)\n", p->id(), id);
      }
    }
  }
  for (config_obj* p : profiles) {
    for (int64_t id : listed_ids(p, "listing")) {
      if (config_ref r = find_group_or_monitor(id))
        join(p, member_list::profile_listing, r.get());
      else
        report(queue, "[%u] profile(%lld) refers to missing group/monitor(%lld)\n", p->id(), id);
    }
  }
  return true;
}

bool config_check_reports(MemQ* queue) {
  for (config_obj* r : cfg_reports().get_all()) {
    for (int64_t id : listed_ids(r, "listing_m")) {
      if (config_ref m = find_group_or_monitor(id))
        join(r, member_list::report_listing, m.get());
      else
        report(queue, "[%u] report(%lld) refers to missing group/monitor(%lld)\n", r->id(), id);
    }
    for (int64_t id : listed_ids(r, "listing_g")) {
      if (config_ref g = id ? cfg_containers().find(id) : nullptr)
        join(r, member_list::report_groups, g.get());
      else
        report(queue, "[%u] report(%lld) refers to missing group(%lld)\n", r->id(), id);
    }
  }
  return true;
}

void config_index_monitors_by_target() {
  struct entry {
    uint32_t key = 0;
    config_obj* monitor = nullptr;
    bool flag = false;
  };
  config_obj_array snapshot = cfg_monitors().get_all();
  std::vector<entry> entries;
  entries.reserve(snapshot.size());
  std::unordered_map<std::string, uint32_t> last_key;  // lower-cased target -> its last key
  uint32_t largest = 0, plain = 0;
  for (config_obj* m : snapshot) {
    entry e;
    e.monitor = m;
    const uint32_t type = m->type_id();
    sz_ptr target;
    const bool has_target = (type == 206 || type == 200) &&
                            ((m->get_property(".mon.nv/target", target) && target) ||
                             (m->get_property("nv/target", target) && target));  // plain records
    if (has_target) {
      std::string key = target.get();
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto it = last_key.find(key);
      e.key = it == last_key.end() ? 1 : it->second + 2;
      last_key[key] = e.key;
      e.flag = true;
      largest = std::max(largest, e.key);
    } else if (type != 206 && type != 200 && type != T::snmp_trap) {
      ++plain;
    }
    entries.push_back(e);
  }
  if (largest / 2 == 0) return;
  const uint32_t step = plain / (largest / 2);
  uint32_t key = 0, position = 0;
  for (entry& e : entries) {
    if (e.flag) continue;
    if (position + 1 < step) {
      e.key = key;
      ++position;
    } else {
      key += 2;
      e.key = key;
      position = 0;
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.key < b.key; });
  cfg_monitors().clear();
  for (const entry& e : entries) cfg_monitors().insert(e.monitor);
}

void config_load_store(MemQ* queue, uint32_t* previous_build) {
  uint32_t build = 0;
  config_load_log_left_out(true);
  config_store_init(queue, build);
  config_load_users(queue);
  config_load_credentials(queue);
  config_load_maintenance(queue);
  config_load_filters(queue);
  config_load_monitors(queue);
  config_load_groups(queue);
  config_load_alerts(queue);
  config_load_reports(queue);
  config_load_report_templates(queue);
  config_load_monitor_templates(queue);
  config_load_dashboards(queue);
  config_load_log_left_out(false);
  config_link_hierarchy();
  config_check_maintenance(queue);
  config_check_profiles(queue);
  config_check_reports(queue);
  config_settings_upgrade_once(build);
  if (previous_build) *previous_build = build;
  config_status_advance();
}

void config_store_reset_for_tests() {
  tasksindex_stop_watch();
  for (config_obj_collection* c :
       {static_cast<config_obj_collection*>(&cfg_monitors()), static_cast<config_obj_collection*>(&cfg_mtemplates()),
        &cfg_containers(), &cfg_alerts(), &cfg_profiles(), &cfg_credentials(), &cfg_dashboards(), &cfg_maints(),
        &cfg_reports(), &cfg_rtemplates(), &cfg_users()})
    c->clear();
  cfg_singletons_clear();
  cfg_root_group_id() = 0;
  cfg_root_report_id() = 0;
  config_status_advance();
}
