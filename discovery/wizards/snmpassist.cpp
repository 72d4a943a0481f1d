#include "discovery/wizards/snmpassist.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "base/memq.h"
#include "base/strutil.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_trap.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/snmpwiz_conditions.h"
#include "discovery/wizards/snmpwiz_scan.h"
#include "discovery/wizards/sqlwiz_requests.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr const char* kScan = "snmpassistscan";
constexpr uint32_t kUserExperience = 24;

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool same(const std::string* a, const char* b) { return a && same(a->c_str(), b); }

// The query's field, else the posted one.
const std::string* field(const char* name, const cgi_fields& query, const cgi_fields& body) {
  const std::string* q = cgi_field_find(name, query);
  return q ? q : cgi_field_find(name, body);
}
bool flag(const char* name, const cgi_fields& query, const cgi_fields& body) {
  return cgi_field_bool(name, query, false) || cgi_field_bool(name, body, false);
}

// A record id: decimal digits with an optional "-"; anything else 0.
int64_t read_id(const char* text) {
  int64_t v = 0;
  return text && sz_to_int64(text, v) ? v : 0;
}

xml_obj* wizard(xml_obj* vs) { return xml_find_path(vs, "ui2/snmpassist", nullptr, nullptr, false); }
void drop(xml_obj* node) {
  if (node) xml_free(node);
}

std::string url_encoded(const std::string& text) {
  MemQ q;
  memq_append_url_encoded(q, text);
  return q.to_string();
}

// The monitor record's tree from the wizard and its analysis (Part of the create step).
xml_ptr monitor_tree(xml_obj* vs, int64_t id, int64_t parent, xml_ptr conditions, bool math, bool delta,
                     uint32_t seconds) {
  xml_obj* w = wizard(vs);
  const xml_obj* a = xml_find_child(w, "analysis");
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", "24");
  config_apply_defaults(kUserExperience, tree.get());
  if (delta) xml_set_value_at_path(tree.get(), "nv/usedelta", "true");
  if (seconds)
    for (const char* t : {"testing/up", "testing/down", "testing/warn", "testing/lost"})
      xml_set_value_at_path(tree.get(), t, std::to_string(seconds).c_str());
  xml_set_value(tree.get(), "enabled", xml_get_text(a, "nv/enabled", "false"));
  xml_set_value_at_path(tree.get(), "stats/enabled", xml_get_text(a, "nv/statsenabled", "false"));
  xml_obj* nv = xml_make_path(tree.get(), "nv");
  for (const char* v : {"addr", "port", "community", "snmpver"}) xml_set_value(nv, v, xml_get_text(w, v, ""));
  xml_set_value(nv, "logic", xml_get_text(conditions.get(), "logic", ""));
  // A copy rather than the wizard's own: a refused record leaves the wizard as it was.
  if (const xml_obj* cred = xml_find_child(w, "snmpv3cred")) {
    drop(xml_find_child(nv, "snmpv3cred"));
    xml_add_child(nv, "snmpv3cred", xml_clone(cred));
  }
  const char* final_oid = xml_value_text(w, "finaloid");
  xml_set_value(nv, "oid", final_oid ? final_oid : xml_get_text(w, "oid", ""));
  xml_set_value_at_path(nv, "ui/name", xml_get_text(a, "monname", ""));
  const char* list = math ? "math" : "text";
  if (conditions) {
    drop(xml_find_child(nv, list));
    xml_add_child(nv, list, conditions.release());
  }
  xml_set_value(nv, "compmode", list);
  xml_set_value(tree.get(), "parentid", std::to_string(parent).c_str());
  return tree;
}

// Step 12: the monitor. Answers the redirect; the guard's write hold is released.
bool create_monitor(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user,
                    config_lock_guard& guard) {
  xml_obj* vs = session->tree();
  bool math = false, delta = false;
  uint32_t seconds = 0;
  xml_ptr conditions = snmpwiz_step(vs, math, delta, seconds);
  const xml_obj* a = xml_find_path(vs, "ui2/snmpassist/analysis", nullptr, nullptr, false);
  const int64_t id = config_new_object_id();
  int64_t parent = 0;
  const char* mode = xml_value_text(a, "createingroup");
  if (same(mode, "existing"))
    parent = read_id(xml_value_text(a, "groupparentid"));
  else if (same(mode, "new")) {
    std::string why;
    parent = snmpassist_new_device(vs, &why);
    if (!why.empty()) {
      guard.unlock();
      return cgi_redirect_rejected(c, request, keep_alive, why);
    }
  } else
    parent = read_id(xml_get_text(vs, "object/parentid", nullptr));
  xml_ptr tree = monitor_tree(vs, id, parent, std::move(conditions), math, delta, seconds);

  config_ref record(config_create_object(kUserExperience, id));
  if (!record || !record->attach_tree(tree.release(), true)) {
    guard.unlock();
    return http_redirect(c, request, keep_alive, true, "/editrejected.htm", nullptr, nullptr);
  }
  if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get())) monitor->parentid = parent;
  // A monitor that its file, or its container's, did not take is not added: the page says why and
  // the wizard stays as it was, for another try.
  std::string why;
  if (config_write_object_file(record->copy_for_save(), id)) {
    cfg_monitors().insert(record.get());
    if (parent != 0 && parent != cfg_root_group_id().load() && user && user->has_access("groups", 2)) {
      config_ref container = cfg_containers().find(parent);
      if (container && container->type_id() != config_typeid::smart_group &&
          !config_place_new(cfg_monitors(), record.get(), container.get()))
        why = cgi_placement_not_written("new monitor", "it was not added");
    }
  } else {
    why = cgi_not_written("new monitor", "it was not added");
  }
  if (!why.empty()) {
    guard.unlock();
    return cgi_redirect_rejected(c, request, keep_alive, why);
  }
  drop(wizard(vs));
  std::string key;
  crumbs_tab_key(vs, key);
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", key.empty() ? nullptr : key.c_str());
}

// The query part of a changed request's redirect (step 8).
std::string after_change(xml_obj* vs, const std::string* cmd, const cgi_fields& query, const cgi_fields& body) {
  xml_obj* w = wizard(vs);
  if (!w) return "oid=&";
  if (same(cmd, "create")) return "cmd=create&";
  if (same(cmd, "startcreate")) {
    for (const char* v : {"analysisoid", "instance", "colpos", "valpos", "rowpos"})
      if (const std::string* f = field((std::string("snmpassist/") + v).c_str(), query, body))
        xml_set_value(w, v, f->c_str());
    return "cmd=analysis&";
  }
  if (same(cmd, "analysis")) {
    if (flag("back", query, body)) {
      drop(xml_find_child(w, "analysis"));
      return "";
    }
    return flag("done", query, body) ? "cmd=done&" : "cmd=analysis&";
  }
  if (same(cmd, "done")) return "cmd=done&";
  if (same(cmd, "viewchange")) return "cmd=viewchange&";
  return "";
}

}  // namespace

int64_t snmpassist_new_device(xml_obj* vs, std::string* why) {
  xml_obj* w = xml_make_path(vs, "ui2/snmpassist");
  xml_obj* a = xml_make_path(w, "analysis");
  const int64_t id = config_new_object_id();
  const std::string text = std::to_string(id);
  xml_ptr device(xml_new());
  xml_add_value(device.get(), "id", text.c_str());
  xml_add_value(device.get(), "typeid", "3899973");
  xml_add_new_child(device.get(), "col");
  xml_add_new_child(device.get(), "depends");
  xml_set_value_at_path(device.get(), "nv/ui/name", xml_get_text(a, "newgroupname", ""));
  config_ref record(config_create_object(config_typeid::device, id));
  if (record && record->attach_tree(device.release(), true) && config_write_object_file(record->copy_for_save(), id)) {
    cfg_containers().insert(record.get());
    // One its container's file does not list would be gone after a restart: it is taken out again,
    // and the wizard stays as it was, for another try.
    if (const int64_t parent = read_id(xml_value_text(w, "parentid")))
      if (config_ref container = cfg_containers().find(parent);
          container && !config_place_new(cfg_containers(), record.get(), container.get())) {
        if (why) *why = cgi_placement_not_written("new device", "neither it nor its monitor was added");
        return 0;
      }
  }
  xml_set_value(a, "createingroup", "existing");
  xml_set_value(a, "groupparentid", text.c_str());
  return id;
}

bool cgi_monitors_snmpassist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  // 1. The fields.
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* event = cgi_field_find("event", query);
  const std::string* cmd = field("cmd", query, body);
  const std::string* oid_field = field("oid", query, body);
  const std::string* parentid = cgi_field_find("parentid", query);
  const std::string* deviceip = cgi_field_find("deviceip", query);
  const std::string* selectparentid = cgi_field_find("selectparentid", query);
  const bool scan = cgi_field_bool("scan", query, false);

  config_lock_guard guard("snmpassist");
  guard.lock_write();
  xml_obj* vs = session->tree();
  // Layout, "clearvs", the posted tree paths and "once" (steps 1 and 4).
  bool changed = cgi_viewstate_update(request, query, body, vs, true);
  // Picking a value and leaving the analysis change the wizard's state even when a plain link asks.
  if (same(cmd, "startcreate") || (same(cmd, "analysis") && flag("back", query, body))) changed = true;

  // 2. The parent container of a new device.
  if (xml_obj* w = wizard(vs); w && parentid && !parentid->empty()) {
    xml_set_value(w, "parentid", parentid->c_str());
    changed = true;
  }

  // 3. Cancel.
  if (cancel || same(event, "cancel")) {
    const std::string remembered = std::string(xml_get_text(vs, "object/parentid", "")).substr(0, 63);
    session->end_event();
    changed = true;
    if (!event) {
      drop(wizard(vs));
      guard.unlock();
      // The remembered id came from the view state, which forms may write: it goes out encoded.
      const std::string part = "parentid=" + url_encoded(remembered) + "&";
      return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.c_str());
    }
  }

  // 5. The transposed form of an older answer.
  if (same(cmd, "viewchange") && same(xml_get_text(vs, "ui2/snmpassist/vertical", nullptr), "true"))
    if (xml_obj* answer = xml_find_path(vs, "event/results/scanresult", nullptr, nullptr, false))
      if (!xml_find_child(answer, "verticalResults")) snmpwiz_table_to_tree(answer);

  // 6. The scan.
  bool started = false;
  if (scan) {
    // Only a scan still running is kept: a finished one would otherwise block every later scan.
    const bool running = session->event_status() == 2 && session->event_desc_is(kScan) &&
                         session->get_event_sponsor() == session->id() && !event;
    if (!running) {
      session->end_event();
      xml_obj* w = xml_make_path(vs, "ui2/snmpassist");
      xml_set_value(w, "translatefailed", "false");
      const char* oid = xml_value_text(w, "oid");
      if (oid && *oid && !snmp_oid_is_numeric(oid)) {
        mibdb_client mib;
        if (!mib.get_oid_path(oid)) {
          xml_set_value(w, "translatefailed", "true");
          guard.unlock();
          return cgi_redirect_action(c, request, keep_alive, "monitors", "snmpassist");
        }
      }
      wizard_start_job(kScan, session, "ui2", "snmpassist",
                       [](xml_obj* ui2, int64_t account) { return snmpassist_scan_job(ui2, account); },
                       "Unable to start the scan.");
      started = changed = true;
    }
  }
  if (!started && !changed) cgi_pending_to_once(vs);

  // 7. A new OID starts the wizard afresh.
  if (oid_field) {
    drop(wizard(vs));
    xml_obj* w = xml_make_path(vs, "ui2/snmpassist");
    xml_set_value(w, "oid", oid_field->c_str());
    if (deviceip && !deviceip->empty()) xml_set_value(w, "addr", deviceip->c_str());
    if (selectparentid && !selectparentid->empty()) {
      xml_set_value(w, "selectparentid", "true");
      drop(xml_find_child(vs, "object"));
    }
    session->end_event();
  }

  // 8. A change goes back to the page.
  if (changed) {
    const std::string part = after_change(vs, cmd, query, body);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", "snmpassist", part.empty() ? nullptr : part.c_str());
  }

  // 9. An empty wizard for a view state that has none.
  if (xml_find_child(vs, "ui2") && !wizard(vs)) xml_make_path(vs, "ui2/snmpassist");
  // 10. The analysis.
  if (same(cmd, "analysis")) {
    mibdb_client mib;
    snmpassist_analysis(vs, mib);
  }
  // 11. The write lock once more, as the create step expects it fresh.
  guard.unlock();
  if (guard.write_holds() || guard.read_holds())
    std::printf(guard.write_holds() ? "[%s] write lock open while going for write\n"
                                    : "[%s] read lock open while going for write\n",
                "snmpassist");
  guard.lock_write();
  // 12. The monitor.
  if (same(cmd, "create")) return create_monitor(c, request, keep_alive, session, user, guard);

  // 13. The page.
  guard.unlock();
  const char* status = nullptr;
  bool own = false, has_wizard = false;
  {
    config_store_hold hold("snmpassist page", false);
    status = page_job_status_word(session);
    own = session->get_event_sponsor() == session->id() && session->event_desc_is(kScan);
    has_wizard = wizard(session->tree()) != nullptr;
  }
  if (!status) status = "rejected";
  const tpl_name_table& names = snmpassist_templates;  // main, event, analysis, done
  const char* part = names[0];
  if (oid_field || !has_wizard)
    part = names[0];
  else if (same(cmd, "analysis"))
    part = names[2];
  else if (same(cmd, "done"))
    part = names[3];
  else if (own)
    part = names[1];
  const cgi_page_vars vars{{"hhint", "tool4"}, {"is.devices", "true"}};
  return cgi_render_page(c, keep_alive, session, user, "SNMP Monitor Wizard", "monitors", "snmpassist", vars, part,
                         false, {{".eventstatus", status}});
}
