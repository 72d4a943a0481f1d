#include "web/soap/soap_status.h"

#include <cstring>
#include <iterator>
#include <unordered_set>

#include "base/crash_record.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/user_obj.h"
#include "web/pages/status/status_data.h"
#include "web/server/access_refusal.h"
#include "web/server/http_request.h"
#include "web/soap/soap_auth.h"
#include "web/soap/soap_endpoint.h"
#include "web/soap/soap_envelope.h"
#include "web/soap/soap_names.h"

namespace {

bool is_root(const config_obj* g) { return g->type_id() == config_typeid::root_group; }

void add_u(xml_obj* node, const char* name, uint64_t v) { xml_add_value(node, name, std::to_string(v).c_str()); }

const char* name_of(const config_obj* r) {
  return r->tree() ? xml_get_text(r->tree(), "nv/ui/name", nullptr) : nullptr;
}

// The summary of a container with its rank "s" first: the state and counts every view shows
// (kx6_group_obj::judge), in this service's words ("unknown" where the pages say there is no state
// to judge). Under the read lock.
xml_ptr summary(kx6_group_obj* g, group_visit_set&) {
  const kx6_group_obj::judged_state j = kx6_group_obj::judge(g);
  const char* status = j.order == 0   ? "lost"
                       : j.order == 1 ? "down"
                       : j.order == 2 ? "warn"
                       : j.order == 6 ? "up"
                                      : "unknown";
  const unsigned rank = j.order <= 1 ? 0 : j.order == 2 ? 2 : j.order == 6 ? 6 : 7;
  xml_ptr t(xml_new());
  add_u(t.get(), "s", rank);
  xml_add_value(t.get(), "id", std::to_string(g->id()).c_str());
  xml_add_value(t.get(), "status", status);
  xml_add_value(t.get(), "isroot", is_root(g) ? "true" : "false");
  if (const char* name = name_of(g)) xml_add_value(t.get(), "name", name);
  const group_counts& m = j.members;
  const group_counts& d = j.dependencies;
  add_u(t.get(), "m_total", m.total);
  add_u(t.get(), "d_total", d.total);
  // Every count is written, zeros too: a client reads a missing count as a fault, not as none.
  const uint32_t values[] = {m.lost, d.lost, m.down, d.down, m.warn, d.warn, m.ok, d.ok, m.offline, d.offline};
  const char* names[] = {"m_lost", "d_lost", "m_down", "d_down", "m_warn", "d_warn", "m_ok", "d_ok", "m_offline", "d_offline"};
  for (size_t i = 0; i < std::size(values); ++i) add_u(t.get(), names[i], values[i]);
  return t;
}

// The member and dependency monitors of GetMonitors: those the container's summary counts
// (kx6_group_obj::judge, through every container below it), the root group's members every monitor.
struct listed_monitors {
  std::vector<int64_t> members, dependencies;
};
listed_monitors listed_of(kx6_group_obj* g) {
  kx6_group_obj::judged_state j = kx6_group_obj::judge(g);
  listed_monitors out{std::move(j.member_ids), std::move(j.dependency_ids)};
  if (status_counts_every_monitor(g)) {
    out.members.clear();
    for (const config_obj_collection::entry& e : cfg_monitors().entries()) out.members.push_back(e.id);
  }
  return out;
}

void drop_rank(xml_obj* tree) {
  for (xml_item* it = tree->first; it; it = it->next)
    if (it->is_element())
      if (xml_value* s = xml_find_value(it->child, "s")) xml_remove_value(it->child, s);
}

// The service's status texts: a listening monitor is "up".
const char* status_text(uint32_t state) {
  return state == MONITOR_LISTENING ? "up" : kx6_monitor_obj::state_name(state);
}

bool trouble(uint32_t state) {
  const char* name = status_text(state);
  return !std::strcmp(name, "warn") || !std::strcmp(name, "down") || !std::strcmp(name, "lost") ||
         !std::strcmp(name, "unknown");
}

// A monitor's name as the status pages show it to the caller: an account that may not view the
// monitor reads its id there, so the name it may not see is not given here either.
std::string shown_name(const kx6_monitor_obj* m, const kx6_user_obj* caller) {
  return kx6_user_obj::name_shown_to(m, caller);
}

void monitor_line(xml_obj* list, const kx6_monitor_obj* m, bool member, bool depend, const kx6_user_obj* caller) {
  xml_obj* e = xml_add_new_child(list, "rtMonitor");
  const uint32_t state = m->state.load();
  add_u(e, "s", kx6_monitor_obj::state_order_of(state));
  xml_add_value(e, "id", std::to_string(m->id()).c_str());
  xml_add_value(e, "status", status_text(state));
  xml_add_value(e, "name", shown_name(m, caller).c_str());
  sz_ptr type;
  xml_add_value(e, "type", const_cast<kx6_monitor_obj*>(m)->get_property(".mon.type", type) && type ? type.get() : "");
  xml_add_value(e, "isdepend", depend ? "true" : "false");
  xml_add_value(e, "ismember", member ? "true" : "false");
}

const char* const* status_table() { return kx_soap_status_actions; }

}  // namespace

xml_ptr soap_groups_status() {
  xml_ptr list(xml_new());
  {
    config_store_hold hold("soapstatus", false);
    group_visit_set visit;
    for (config_obj* r : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(r)) xml_add_child(list.get(), "rtGroup", summary(g, visit).release());
  }
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "s", XML_SORT_INT);
  xml_sort_key_add(&spec, "name", 0);
  xml_sort_children(&spec, list.get(), "rtGroup");
  drop_rank(list.get());
  return list;
}

bool soap_group_status(xml_ptr& out, int64_t id, const kx6_user_obj* caller) {
  out.reset();
  config_store_hold hold("soapstatus", false);
  config_ref r = cfg_containers().find(id);
  kx6_group_obj* g = config_as_group(r.get());
  if (!g) return false;
  group_visit_set visit;
  out = summary(g, visit);
  if (caller && xml_find_value(out.get(), "name"))
    xml_set_value(out.get(), "name", kx6_user_obj::name_shown_to(g, caller).c_str());
  return true;
}

xml_ptr soap_group_monitors_status(bool trouble_only, int64_t id, const kx6_user_obj* caller) {
  xml_ptr list;
  {
    config_store_hold hold("soapstatus", false);
    config_ref r = cfg_containers().find(id);
    kx6_group_obj* g = config_as_group(r.get());
    if (!g) return nullptr;
    list.reset(xml_new());
    const listed_monitors listed = listed_of(g);
    const std::unordered_set<int64_t> depends(listed.dependencies.begin(), listed.dependencies.end());
    std::unordered_set<int64_t> seen;
    for (int64_t id : listed.members) {
      const auto* m = dynamic_cast<const kx6_monitor_obj*>(cfg_monitors().peek(id));
      if (!m || !seen.insert(id).second) continue;
      if (trouble_only && !trouble(m->state.load())) continue;
      monitor_line(list.get(), m, true, depends.count(id) != 0, caller);
    }
    for (int64_t id : listed.dependencies) {
      const auto* m = dynamic_cast<const kx6_monitor_obj*>(cfg_monitors().peek(id));
      if (!m || seen.count(id)) continue;
      if (trouble_only && !trouble(m->state.load())) continue;
      monitor_line(list.get(), m, false, true, caller);
    }
  }
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "s", XML_SORT_INT);
  xml_sort_key_add(&spec, "isdepend", XML_SORT_DESC);
  xml_sort_key_add(&spec, "name", 0);
  xml_sort_children(&spec, list.get(), "rtMonitor");
  drop_rank(list.get());
  return list;
}

bool soap_monitor_status(xml_ptr& out, int64_t id, const kx6_user_obj* caller) {
  out.reset(xml_new());
  config_store_hold hold("soapstatus", false);
  config_ref r = cfg_monitors().find(id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  xml_add_value(out.get(), "GetMonitorResult", m ? "true" : "false");
  if (!m) {
    xml_add_value(out.get(), "name", "");
    xml_add_value(out.get(), "status", "unknown");
    return false;
  }
  xml_add_value(out.get(), "name", shown_name(m, caller).c_str());
  sz_ptr type;
  xml_add_value(out.get(), "type", m->get_property(".mon.type", type) && type ? type.get() : "");
  xml_add_value(out.get(), "status", status_text(m->state.load()));
  return true;
}

bool soap_status_match(const xml_obj* request, void*) {
  return soap_match_action(kx_soap_status_path, status_table(), soap_status_action_count, request) >= 0;
}

bool soap_status_dispatch(xml_obj* request, wsTcp& c, bool keep_alive, MemQ& body) {
  const soap_login login = soap_authenticate(request, kx_soap_status_path, false);
  if (!login.user) return soap_challenge(c, keep_alive, login.stale, soap_stale_style::status);
  const int action = soap_match_action(kx_soap_status_path, status_table(), soap_status_action_count, request);
  const char* raw = http_field(request, "soapaction");
  soap_request reader;
  try {
    if (action < 0) throw kx7Soap_Fault{raw ? raw : "", "unknown rpc name", ""};
    if (!reader.load(body))
      throw kx7Soap_Fault{raw ? raw : "", "xml parse error at byte: " + std::to_string(reader.error_position()), ""};
    const char* name = soap_status_action_names[action];
    const xml_obj* fn = reader.function_node(name);
    int64_t id = 0;
    bool trouble_only = false;
    if (action == KX_SOAP_GET_GROUP || action == KX_SOAP_GET_MONITOR) id = soap_read_long(name, fn, "id");
    if (action == KX_SOAP_GET_MONITORS) {
      id = soap_read_long(name, fn, "groupid");
      trouble_only = soap_read_bool(name, fn, "bTroubleOnly");
    }
    // A missing right is named as the pages name it, in the account editor's words.
    bool allowed;
    access_refusal refusal;
    {
      config_store_hold hold("soapstatus", false);
      const auto* u = dynamic_cast<const kx6_user_obj*>(login.user.get());
      allowed = u && u->has_access("stats", USER_RIGHT_LIST);
      if (!allowed) refusal = access_refusal_of(u, "stats", name, USER_RIGHT_LIST);
    }
    if (!allowed) {
      access_refusal_log(request, refusal);
      throw kx7Soap_Fault{name, soap_forbidden_reason(refusal.sentence), "", soap_fault_form::refused};
    }
    const auto* caller = dynamic_cast<const kx6_user_obj*>(login.user.get());
    switch (action) {
      case KX_SOAP_GET_GROUPS: return soap_reply_tree(c, keep_alive, name, nullptr, soap_groups_status());
      case KX_SOAP_GET_MONITORS:
        return soap_reply_tree(c, keep_alive, name, nullptr, soap_group_monitors_status(trouble_only, id, caller));
      case KX_SOAP_GET_GROUP: {
        xml_ptr info;
        const bool found = soap_group_status(info, id, caller);
        std::string text = soap_reply_bool_text(name, found);
        if (found) {
          if (xml_value* s = xml_find_value(info.get(), "s")) xml_remove_value(info.get(), s);
          text.insert(text.rfind("</GetGroupResponse>"), xml_to_string(info.get(), "info", true, -1));
        }
        return soap_send_xml(c, keep_alive, text);
      }
      case KX_SOAP_GET_MONITOR: {
        xml_ptr values;
        const bool found = soap_monitor_status(values, id, caller);
        // The result element stands once: the tree's own copy of it is left out.
        if (xml_value* result = xml_find_value(values.get(), "GetMonitorResult")) xml_remove_value(values.get(), result);
        std::string text = soap_reply_bool_text(name, found);
        text.insert(text.rfind("</GetMonitorResponse>"), xml_to_string(values.get(), nullptr, true, -1));
        return soap_send_xml(c, keep_alive, text);
      }
      default: throw kx7Soap_Fault{raw ? raw : "", "unknown rpc name", ""};
    }
  } catch (const kx7Soap_Fault& f) {
    return soap_send_fault(c, keep_alive, f);
  }
}

bool soap_status_guarded(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void*) {
  fatal_guard guard("soapstatus");
  if (const char* action = http_field(request, "soapaction")) guard.set_field("action", action);
  const bool again = soap_status_dispatch(request, c, keep_alive, body);
  soap_release_large_request(body);
  return again;
}
