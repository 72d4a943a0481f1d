#include "discovery/netscan/netscan_server_scan.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "base/crash_record.h"
#include "base/job_queue.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_jobs.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/netscan/netscan_refresh.h"
#include "discovery/netscan/netscan_topology.h"
#include "discovery/pages/addserver_discovery.h"
#include "web/pages/discovery/discovery_results.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/scan_registry.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/tactics/work_plan.h"
#include "platform/event.h"

namespace {

std::atomic<uint32_t> g_poll_ms{500};
std::atomic<void (*)(tactic_pool&)> g_prepare{nullptr};

// The device scan each entry runs now, by entry file, under the configuration lock. A scan stopped
// by a requeue can complete after the entry's next scan has begun: its result is not the entry's.
std::map<std::string, std::string> g_current_scan;
uint64_t g_scans_started = 0;

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool is_entry(const xml_item* it) { return it->is_element() && strcasecmp(it->name, "entry") == 0; }

bool all_digits(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

kx6_networkscan_obj* list_record(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

void save(kx6_networkscan_obj* list) {
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);
}

void set_event(const std::string& name) {
  if (auto e = platform::event::open_named(name)) e->set();
}

void remove_value(xml_obj* node, const char* name) {
  if (xml_value* v = xml_find_value(node, name)) xml_remove_value(node, v);
}

void requeue(xml_obj* e) {
  xml_set_value(e, "state", "queued");
  xml_set_value(e, "checkcount", "0");
  xml_set_value(e, "state_weight", "5");
  xml_set_value(e, "action", "reinit");
}

// Stops the device scan of a "scanning" entry and queues it again with its wanted list kept.
void requeue_scanning(xml_obj* e) {
  const char* file = xml_value_text(e, "file");
  const std::string id = file ? file : "";
  set_event("serverscan_" + id);
  netscan_reset_entry_file(id.c_str(), true);
  netscan_post_entry("reinit", e);
  requeue(e);
}

xml_obj* first_scanning(xml_obj* entries) {
  for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (it->is_element() && ieq(xml_value_text(it->child, "state"), "scanning")) return it->child;
  return nullptr;
}

xml_obj* nth_entry(xml_obj* entries, unsigned n) {
  for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (is_entry(it) && n-- == 0) return it->child;
  return nullptr;
}

unsigned items_of(const xml_obj* list_tree) {
  const xml_obj* entries = xml_find_child(list_tree, "entries");
  return entries ? entries->count : 0;
}

// The worker's stop and recycle events, and whether another worker had made them already.
struct worker_events {
  std::unique_ptr<platform::event> stop, recycle;
  bool stop_existed = false, recycle_existed = false;
};

worker_events make_worker_events() {
  worker_events ev;
  ev.stop = platform::event::create_named("serverscan", true, false);
  ev.stop_existed = ev.stop && platform::last_error() == platform::ERROR_ALREADY_EXISTS;
  ev.recycle = platform::event::create_named("serverscan_recycle", true, false);
  ev.recycle_existed = ev.recycle && platform::last_error() == platform::ERROR_ALREADY_EXISTS;
  return ev;
}

void run_server_scan_worker(worker_events ev);

// The events are made before the thread starts: a cancel or a second start that follows at once
// finds them, where a thread not yet scheduled would leave the cancel unseen.
void start_worker_thread() {
  std::thread([ev = make_worker_events()]() mutable {
    fatal_guard guard("networkscan_addserver");
    run_server_scan_worker(std::move(ev));
  }).detach();
}

void sort_entries(xml_obj* entries) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "state_weight", XML_SORT_INT);
  xml_sort_key_add(&spec, "name", 0);
  xml_sort_key_add(&spec, "file", XML_SORT_INT);
  xml_sort_children(&spec, entries, "entry");
}

struct device_start {
  std::shared_ptr<platform::event> event;
  tactic_pool* pool;
};

void device_scan_thread(std::unique_ptr<device_start> start) {
  start->pool->run(start->event.get());
}

// Starts the device scan of entry `e`; the lock is held on entry and released here.
void start_device_scan(xml_obj* e, const netscan_scan_settings& settings, config_lock_guard& lock,
                       kx6_networkscan_obj* list, bool& first, scan_registry* registry) {
  const std::string file = xml_get_text(e, "file", "");
  const std::string fqdn = xml_get_text(e, "fqdn", "");
  const std::string ip = xml_get_text(e, "ip", "");
  const char* community = xml_value_text(e, "community");
  const std::string entry_community = community ? community : "";
  const bool has_community = community != nullptr;
  const bool printer = ieq(xml_get_text(e, "props/type", ""), "printer");
  xml_set_value(e, "state", "scanning");
  xml_set_value(e, "state_weight", "4");
  remove_value(e, "action");
  const std::string run = g_current_scan[file] = std::to_string(++g_scans_started);
  netscan_post_entry("scanning", e);
  if (first) {
    first = false;
    netscan_set_scan_status(list, kx6_networkscan_obj::scanning);
    list->express = settings.express;
    xml_set_value_at_path(list->tree(), "config2/scanmode", settings.express ? "express" : "regular");
    list->changed = true;
  }
  lock.unlock();

  std::unique_ptr<platform::event> made = platform::event::create_named("serverscan_" + file, true, false);
  if (!made) return;
  made->reset();
  std::shared_ptr<platform::event> event(std::move(made));
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  if (!settings.kinds.empty()) {
    std::string filter = ",";
    filter += settings.kinds;
    pool->type_filter = filter;
  }
  pool->caller_tag = settings.express ? 1 : 0;
  pool->add_target((fqdn.empty() || printer) ? ip.c_str() : fqdn.c_str());
  if (has_community) pool->add_community(entry_community.c_str(), 0);
  for (const std::string& c : settings.communities) pool->add_community(c.c_str(), 0);
  for (const std::string& c : settings.credentials) pool->add_credential(c.c_str(), 1);
  if (settings.snmp_version >= 1 && settings.snmp_version <= 3) pool->snmp_version = uint16_t(settings.snmp_version);
  if (settings.snmp_version == 3) pool->add_snmpv3_credential(settings.snmpv3_credential.c_str(), 1);
  pool->prestep = [](tactic_pool& p, xml_obj* tree) { return tactics_check_windows_access(&p, tree); };
  pool->planner = tactic_plan_items;
  pool->found = [](const char* name, const xml_obj* tree) { netscan_report_found(name, tree); };
  pool->completion = netscan_device_scan_done;
  pool->stop_event = event;
  if (!file.empty()) pool->set_option("fileid", file);
  pool->set_option("scanrun", run);
  if (auto prepare = g_prepare.load()) prepare(*pool);
  pool->plan();
  int64_t id = 0;
  if (sz_to_int64(file.c_str(), id) && id != 0) {
    lock.lock_write();
    registry->add(id, pool, event);
    lock.unlock();
  }
  auto start = std::make_unique<device_start>(device_start{event, pool});
  std::thread(device_scan_thread, std::move(start)).detach();
}

}  // namespace

netscan_scan_settings netscan_read_scan_settings(const xml_obj* list_tree) {
  netscan_scan_settings s;
  const xml_obj* discover = xml_find_path(list_tree, "wiz/discover", nullptr, nullptr, false);
  if (const xml_obj* win = xml_find_path(discover, "creds/win", nullptr, nullptr, false))
    for (const xml_item* it = win->first; it; it = it->next)
      if (!it->is_element() && all_digits(it->text) && it->text[0] != '0') s.credentials.emplace_back(it->text);
  s.snmp_version = int16_t(xml_get_int(discover, "snmpver", -32768, 32767, 1));
  if (const char* v = xml_value_text(discover, "snmpver"); !v || !*v) s.snmp_version = 1;
  if (const xml_obj* v3 = xml_find_child(discover, "snmpv3cred")) {
    s.snmp_version = 3;
    s.snmpv3_credential = xml_get_text(v3, "monitoring", "");
  }
  if (const xml_obj* snmp = xml_find_path(discover, "creds/snmp", nullptr, nullptr, false))
    for (const xml_item* it = snmp->first; it; it = it->next)
      if (!it->is_element() && strcasecmp(it->name, "community") == 0 && *it->text) s.communities.emplace_back(it->text);
  s.express = std::strcmp(xml_get_text(discover, "manual", ""), "express") == 0;
  if (s.express) {
    int names = 0;
    if (const xml_obj* toscan = xml_find_child(discover, "toscan"))
      for (const xml_item* it = toscan->first; it && names < 300; it = it->next)
        if (!it->is_element() && std::strcmp(it->text, "true") == 0 && it->name[0]) {
          s.kinds += std::string(it->name + 1) + ",";
          ++names;
        }
  }
  return s;
}

void netscan_set_scan_poll_ms(uint32_t ms) { g_poll_ms = ms; }
void netscan_set_pool_preparer(void (*prepare)(tactic_pool& pool)) { g_prepare = prepare; }

bool netscan_start_server_scan() {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) return false;
  if (auto running = platform::event::open_named("serverscan")) {
    xml_obj* e = first_scanning(xml_find_child(list->tree(), "entries"));
    if (e && all_digits(xml_value_text(e, "file"))) requeue_scanning(e);
    if (auto recycle = platform::event::open_named("serverscan_recycle")) {
      recycle->set();
      running->reset();
    }
    return true;
  }
  netscan_post_worker(true);
  netscan_refresh_list(xml_find_child(list->tree(), "entries"));
  save(list);
  start_worker_thread();
  return true;
}

bool netscan_cancel_scan() {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) return false;
  if (list->scan_status == kx6_networkscan_obj::scanning) netscan_set_scan_status(list, kx6_networkscan_obj::cancelled);
  set_event("serverscan");
  xml_obj* entries = xml_find_child(list->tree(), "entries");
  while (xml_obj* e = first_scanning(entries)) {
    if (!all_digits(xml_value_text(e, "file"))) break;
    requeue_scanning(e);
  }
  return true;
}

bool netscan_rescan_entries(const std::vector<std::pair<std::string, std::string>>& fields, const char* days,
                            const char* command) {
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) return false;
  list->express = false;
  if (xml_obj* discover = xml_find_path(list->tree(), "wiz/discover", nullptr, nullptr, false))
    remove_value(discover, "manual");
  xml_obj* entries = xml_find_child(list->tree(), "entries");
  if (days) {
    uint64_t d = 0;
    if (!sz_to_uint64(days, d)) d = 0;
    for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
      if (!it->is_element() || !xml_value_text(it->child, "file")) continue;
      uint64_t entry_days = 0;
      if (const char* t = xml_value_text(it->child, "days"); !t || !sz_to_uint64(t, entry_days)) entry_days = 0;
      if (entry_days < d) continue;
      netscan_reset_entry_file(xml_value_text(it->child, "file"), true);
      netscan_post_entry("reinit", it->child);
      requeue(it->child);
    }
  }
  const std::string cmd = command ? command : "";
  for (const auto& [name, value] : fields) {
    const char* digits = value.c_str() + (value[0] == '-' ? 1 : 0);
    if (!all_digits(digits)) continue;
    xml_obj* e = xml_find_child_with_value(entries, nullptr, "file", value.c_str(), true);
    if (!e) continue;
    if (ieq(xml_value_text(e, "state"), "scanning")) set_event("serverscan_" + value);
    requeue(e);
    const char* file = xml_value_text(e, "file");
    if (!all_digits(file)) continue;
    const std::string id = file;
    if (cmd == "include") {
      netscan_reset_entry_file(id.c_str(), true);
      job_queue_post_named(NETSCAN_JOB_ENTRY, "include", netscan_entry_job_id(e));
    } else if (cmd == "rescan") {
      netscan_reset_entry_file(id.c_str(), true);
      netscan_post_entry("reinit", e);
    } else if (cmd == "del") {
      netscan_delete_entry_file(id.c_str());
      netscan_post_entry("deleted", e);
      xml_free(xml_remove_child(entries, e));
    }
    save(list);
  }
  if (platform::event::open_named("serverscan")) return true;
  start_worker_thread();
  return true;
}

bool netscan_report_found(const char* text, const xml_obj* probe) {
  if (!text || !*text) return false;
  const char* address = xml_get_text(probe, "nv/addr", nullptr);
  if (!address) address = xml_get_text(probe, "nv/target", nullptr);
  netscan_post_found(address, text);
  return true;
}

void netscan_server_scan_worker() { run_server_scan_worker(make_worker_events()); }

namespace {

void run_server_scan_worker(worker_events ev) {
  std::unique_ptr<platform::event>& stop = ev.stop;
  std::unique_ptr<platform::event>& recycle = ev.recycle;
  const bool stop_existed = ev.stop_existed, recycle_existed = ev.recycle_existed;
  if (!stop || !recycle) return;
  config_lock_guard lock("serverscan");
  lock.lock_write();
  scan_registry* registry = scan_registry::acquire();
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  bool started_any = false;
  if (!list) {
    registry->release();
    lock.unlock();
    return;
  }
  if (stop_existed && recycle_existed) {
    // Another worker runs: leave everything to it.
    registry->release();
    lock.unlock();
    return;
  }
  netscan_scan_settings settings = netscan_read_scan_settings(list->tree());
  if (settings.express)
    if (xml_obj* m = xml_find_child(list->tree(), "montypes")) xml_free(xml_remove_child(list->tree(), m));
  if (xml_obj* discover = xml_find_path(list->tree(), "wiz/discover", nullptr, nullptr, false))
    if (!settings.express)
      if (xml_obj* toscan = xml_find_child(discover, "toscan")) xml_free(xml_remove_child(discover, toscan));
  unsigned n = items_of(list->tree());
  lock.unlock();

  bool first = true;
  for (bool again = true; again;) {
    again = false;
    bool pass_started = false;
    unsigned i = 0;
    for (;;) {
      lock.lock_write();
      if (recycle->is_set()) {
        n = items_of(list->tree());
        sort_entries(xml_find_child(list->tree(), "entries"));
        save(list);
        lock.unlock();
        if (auto ack = platform::event::open_named("serverscan_recycle_ack")) ack->set();
        recycle->reset();
        i = 0;
        pass_started = false;
        continue;
      }
      if (stop->is_set()) {
        netscan_set_scan_status(list, kx6_networkscan_obj::cancelled);
        lock.unlock();
        break;
      }
      registry->mark_signalled();
      if (registry->count_running() < scan_registry::limit) {
        if (i >= n) {
          const bool busy = registry->count_running() > 0;
          lock.unlock();
          if (!busy) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_ms.load()));
          continue;
        }
        n = items_of(list->tree());
        xml_obj* e = nth_entry(xml_find_child(list->tree(), "entries"), i++);
        if (e && xml_value_text(e, "file") &&
            (ieq(xml_value_text(e, "state"), "queued") || ieq(xml_value_text(e, "action"), "reinit"))) {
          start_device_scan(e, settings, lock, list, first, registry);
          pass_started = started_any = true;
        } else {
          lock.unlock();
        }
        continue;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_ms.load()));
    }
    if (stop->is_set()) break;
    if (pass_started) again = true;
  }

  lock.lock_write();
  // Sessions the scan-list page left waiting for this scan: end each one's event unless the session
  // has gone on to another.
  for (const auto& [session_id, event_id] : list->take_waiting_sessions()) {
    config_ref found = cfg_sessions().find(session_id);
    auto* session = dynamic_cast<kx6_viewstate_obj*>(found.get());
    if (session && session->get_event_id() == event_id) session->end_event();
  }
  if (started_any && list->scan_status != kx6_networkscan_obj::cancelled) {
    netscan_set_scan_status(list, kx6_networkscan_obj::done);
    kx6_networkscan_obj::save_if_changed(list);
  }
  stop->reset();
  recycle->reset();
  stop.reset();
  recycle.reset();
  registry->release();
  lock.unlock();
  if (started_any) netscan_post_worker(false);
}

}  // namespace

void netscan_device_scan_done(tactic_pool& pool) {
  config_lock_guard lock("serverscan_done");
  lock.lock_write();
  config_ref hold;
  kx6_networkscan_obj* list = list_record(hold);
  if (!list) {
    lock.unlock();
    return;
  }
  xml_ptr r;
  {
    kx::critical_section_lock g(pool.lock);
    r.reset(pool.results ? xml_clone(pool.results.get()) : xml_new());
  }
  const bool express = pool.caller_tag == 1;
  xml_ptr d;
  if (express) {
    xml_make_path(r.get(), "express");
    d.reset(xml_new());
    xml_set_value(d.get(), "id", std::to_string(config_new_object_id()).c_str());
    xml_set_value(d.get(), "typeid", std::to_string(config_typeid::discovery_recs).c_str());
    config_apply_defaults(config_typeid::discovery_recs, d.get());
  }
  const std::string f = pool.option("fileid") ? *pool.option("fileid") : "";
  const std::string target = pool.first_target() ? pool.first_target() : "";
  const std::string* run = pool.option("scanrun");
  auto superseded = [&] {
    auto current = g_current_scan.find(f);
    return run && current != g_current_scan.end() && *run != current->second;
  };
  auto find_entry = [&]() -> xml_obj* {
    return f.empty() ? nullptr
                     : xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "file", f.c_str(), false);
  };
  // An entry that no longer shows this scan (a cancel or a second start requeued it) or that a later
  // scan has taken up keeps what it shows.
  auto stale = [&](const xml_obj* entry) {
    return (entry && !ieq(xml_value_text(entry, "state"), "scanning")) || superseded();
  };
  xml_obj* e = find_entry();
  if (stale(e)) {
    lock.unlock();
    return;
  }
  if (e) {
    netscan_record_scan_result(r.get(), e, f.c_str(), target.c_str(), 1, d.get());
    xml_ptr creds(xml_new());
    for (unsigned k = 0; tactic_access_record* c = pool.find_community(k, TACTIC_QUERY_ALL); ++k)
      if (c->state == 1) xml_add_value(xml_make_path(creds.get(), "snmp"), "community", c->text.c_str());
    for (unsigned k = 0; tactic_access_record* c = pool.find_credential(k, TACTIC_QUERY_ALL); ++k)
      if (c->state == 1) xml_add_value(xml_make_path(creds.get(), "win"), "item", c->text.c_str());
    lock.unlock();
    xml_ptr topology = discovery_range_from_fields(target.c_str(), creds.get());
    lock.lock_write();
    e = find_entry();
    if (stale(e)) {
      lock.unlock();
      return;
    }
    if (topology && e) {
      discovery_results_to_scan_list(topology.get(), r.get(), e);
    }
  }
  xml_make_path(list->tree(), "config");
  if (std::strcmp(xml_get_text(r.get(), "scansuccess", ""), "true") == 0 && e) {
    xml_set_value(e, "state", "scanned");
    xml_set_value(e, "state_weight", "3");
    netscan_post_entry("scanned", e);
    if (express) {
      xml_obj* list_types = xml_make_path(list->tree(), "montypes");
      xml_ptr m = netscan_load_entry(f.c_str());
      if (m) {
        xml_set_value(m.get(), "snmpver", std::to_string(pool.snmp_version).c_str());
        if (tactic_access_record* v3 = pool.find_snmpv3_credential(0, TACTIC_QUERY_USABLE)) {
          xml_set_value_at_path(m.get(), "addserver/snmpver", "3");
          xml_set_value_at_path(m.get(), "addserver/snmpv3cred/monitoring", v3->text.c_str());
        }
        if (std::strcmp(xml_get_text(m.get(), "scansuccess", ""), "true") == 0) {
          monrec_table index;
          monrec_write_recommendations(m.get(), xml_make_path(m.get(), "addserver/tactics"), &index, true);
          if (xml_obj* old = xml_find_child(m.get(), "montypes")) xml_free(xml_remove_child(m.get(), old));
          xml_add_child(m.get(), "montypes", xml_clone(list_types));
          xml_set_value_at_path(m.get(), "addserver/scanid", f.c_str());
          const xml_obj* checked = xml_find_path(m.get(), "addserver/checkedmonitors", nullptr, nullptr, false);
          xml_ptr checked_copy(checked ? xml_clone(checked) : xml_new());
          monrec_create_checked(m.get(), checked_copy.get(), d.get(), &index);
          if (xml_obj* made = xml_find_child(m.get(), "montypes")) {
            xml_free(xml_remove_child(list->tree(), list_types));
            xml_add_child(list->tree(), "montypes", xml_remove_child(m.get(), made));
          }
          netscan_record_scan_result(m.get(), e, f.c_str(), target.c_str(), 1, d.get());
          netscan_save_entry_file(f.c_str(), m.get());
        }
      }
    }
  } else if (e || !f.empty()) {
    if (e) {
      xml_set_value(e, "state", "error");
      xml_set_value(e, "state_weight", "1");
    }
    if (!f.empty()) {
      int64_t id = 0;
      sz_to_int64(f.c_str(), id);
      job_queue_post_named(NETSCAN_JOB_ENTRY, "error", id);
    }
  }
  if (list->scan_status == kx6_networkscan_obj::scanning) {
    ++list->devices_scanned;
    xml_set_value_at_path(list->tree(), "config2/devicesscanned", std::to_string(list->devices_scanned).c_str());
  }
  if (e)
    if (xml_obj* ports = xml_find_child(e, "ports")) xml_free(xml_remove_child(e, ports));
  save(list);
  lock.unlock();
}

void netscan_install_discovery_hooks() {
  discovery_result_hooks& h = discovery_result_hooks_table();
  h.running = [] { return discovery_manager_global().running(); };
  h.begin_status = discovery_begin_status;
  h.stop = discovery_queue_stop;
  h.status = [](std::string& text) {
    uint32_t seconds = 0, count = 0;
    return discovery_get_status_if_newer(0, 0, text, seconds, count);
  };
  h.topology = [] { return discovery_get_topology(); };
  netscan_set_os_guesser([](uint32_t vendor, const char* description) { return discovery_guess_os(vendor, description); });
}
