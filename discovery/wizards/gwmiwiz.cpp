#include "discovery/wizards/gwmiwiz.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/impersonation.h"
#include "clients/wmi_connection.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/sqlwiz.h"
#include "monitors/wmi_generic_probe.h"

namespace {

constexpr uint32_t kBudgetMs = 600000;
constexpr size_t kMaxText = 511;  // paths and statements are built in 512-byte buffers
constexpr const char* kStep[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};

struct request_kind {
  const char* name;
  int kind;
  const char* element;  // where the results of a success stay in the state
  const char* failure;
  xml_ptr (*job)(xml_obj*, int64_t);
};

constexpr request_kind kRequests[] = {
    {"getnamespaces", 1, "namespaces", "Could not get namespaces.", gwmiwiz_job_getnamespaces},
    {"getclasses", 2, "classes", "Could not get classes.", gwmiwiz_job_getclasses},
    {"getproperties", 3, "properties", "Could not get properties.", gwmiwiz_job_getproperties},
    {"getinstances", 4, "instances", "Could not get instances.", gwmiwiz_job_getinstances},
    {"execquery", 5, "query", "Could not get instances.", gwmiwiz_job_execquery},
};

const request_kind* request_of(int kind) {
  for (const request_kind& r : kRequests)
    if (r.kind == kind) return &r;
  return nullptr;
}

xml_obj* state_of(kx6_viewstate_obj* session) { return xml_make_path(gwmiwiz_state_tree(session), "wiz/gwmiwiz"); }

// A connection of one routine; false when the path is too long or the connect fails.
struct wmi_session {
  wmi_connection c;
  bool open(const char* server, const char* name_space, cred_access* credential) {
    const std::string path = std::string("\\\\") + (server ? server : "") + "\\" + (name_space ? name_space : "");
    if (path.size() > kMaxText) return false;
    c.set_budget(kBudgetMs);
    if (credential && c.set_identity(*credential) != 0) return false;
    return c.connect(path);
  }
};

void add_entry(xml_obj* tree, const char* element, const std::string& name, const char* extra = nullptr) {
  xml_obj* e = xml_add_new_child(tree, element);
  xml_add_value(e, "id", std::to_string(viewstate_new_event_id()).c_str());
  xml_add_value(e, "name", name.c_str());
  if (extra) xml_add_value(e, "extra", extra);
}

void finish_list(xml_obj* tree, const char* element) {
  xml_remove_values_at_path(tree, "total");
  xml_add_value(tree, "total", std::to_string(xml_count_elements(tree, element)).c_str());
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "name", 0);
  xml_sort_children(&spec, tree, nullptr);
}

bool nonempty(const char* v) { return v && *v; }

// "SELECT p FROM c [WHERE k='v']" as written (without WQL's doubled backslashes).
std::string undoubled(const std::string& wql) {
  std::string out;
  for (size_t i = 0; i < wql.size(); ++i) {
    out += wql[i];
    if (wql[i] == '\\' && i + 1 < wql.size() && wql[i + 1] == '\\') ++i;
  }
  return out;
}

// The common frame of the jobs: credential, inputs, listing, results.
xml_ptr run_job(xml_obj* state, int64_t account, int kind,
                const std::function<bool(const xml_obj* nv, xml_obj* tree, cred_access* credential)>& listing,
                std::initializer_list<const char*> needed) {
  xml_ptr results(xml_new());
  const xml_obj* nv = state ? xml_find_child(state, "nv") : nullptr;
  const int64_t id = xml_get_int64(nv, "cred/monitoring", 0);
  sqlwiz_credential holder;
  xml_ptr errors;
  if (!gwmiwiz_apply_credential(holder, id, errors, account)) {
    if (id != 0) return results;  // a chosen credential that cannot be used: an empty answer
    errors.reset();
  }
  for (const char* n : needed)
    if (!nonempty(xml_get_text(nv, n, nullptr))) return results;
  if (listing(nv, results.get(), holder.login())) {
    xml_set_value(results.get(), "servercheck_result", "1");
    return results;
  }
  xml_set_value(results.get(), "servercheck_result", "0");
  xml_set_value(results.get(), "errortext", request_of(kind)->failure);
  if (errors) xml_add_child_static_name(results.get(), "errors", errors.release());
  return results;
}

const char* text(const xml_obj* nv, const char* name) { return xml_get_text(nv, name, nullptr); }

}  // namespace

xml_obj* gwmiwiz_state_tree(kx6_viewstate_obj* session) {
  xml_obj* tree = session ? session->tree() : nullptr;
  if (tree) xml_make_path(tree, "wiz/gwmiwiz/nv");
  return tree;
}

bool gwmiwiz_apply_credential(sqlwiz_credential& holder, int64_t id, xml_ptr& errors, int64_t account) {
  bool impersonated = false;
  return wizard_apply_credential(holder, nullptr, id, impersonated, errors, account, "GWMIState");
}

// ---- listings ----------------------------------------------------------------------------------

bool gwmiwiz_walk_namespaces(const char* server, const char* name_space, xml_obj* tree, cred_access* credential,
                             int64_t& count) {
  const std::string here = name_space ? name_space : "ROOT";
  wmi_session s;
  if (!s.open(server, here.c_str(), credential)) return false;
  std::unique_ptr<wmi_result> r = s.c.exec_query("select * from __NAMESPACE");
  if (!r) return false;
  std::vector<std::string> found;
  while (r->next()) {
    std::string name;
    if (r->get_text("Name", name, false)) found.push_back(here + "\\" + name);
  }
  s.c.release();
  for (const std::string& path : found) {
    add_entry(tree, "namespace", path);
    ++count;
    gwmiwiz_walk_namespaces(server, path.c_str(), tree, credential, count);
  }
  return true;
}

bool gwmiwiz_get_namespaces(const char* server, xml_obj* tree, cred_access* credential) {
  int64_t count = 0;
  gwmiwiz_walk_namespaces(server, nullptr, tree, credential, count);
  finish_list(tree, "namespace");
  return count > 0;
}

bool gwmiwiz_get_classes(const char* server, const char* name_space, xml_obj* tree, cred_access* credential) {
  wmi_session s;
  if (!s.open(server, name_space, credential)) return false;
  std::unique_ptr<wmi_result> r = s.c.exec_query("select * from meta_class");
  if (!r) return false;
  while (r->next()) {
    std::string name, dynamic, fixed;
    if (!r->get_text("__CLASS", name, false)) continue;
    r->get_bool_text("dynamic", dynamic);
    r->get_bool_text("static", fixed);
    if (dynamic == "true" || fixed == "true") add_entry(tree, "class", name);
  }
  finish_list(tree, "class");
  return true;
}

bool gwmiwiz_get_properties(const char* server, const char* name_space, const char* class_name, xml_obj* tree,
                            cred_access* credential) {
  std::string checked;  // the class must be a plain identifier
  if (!gwmi_query_text("x", class_name ? class_name : "", "", "", checked)) return false;
  const std::string wql = "SELECT * FROM " + std::string(class_name);
  wmi_session s;
  if (!s.open(server, name_space, credential)) return false;
  std::unique_ptr<wmi_result> r = s.c.exec_query(wql);
  if (!r || !r->next()) return false;
  std::vector<std::string> names;
  if (!r->property_names(true, names)) return false;
  for (const std::string& n : names) add_entry(tree, "property", n);
  finish_list(tree, "property");
  return true;
}

bool gwmiwiz_get_instances(const char* server, const char* name_space, const char* class_name, const char* property,
                           xml_obj* tree, cred_access* credential) {
  wmi_session s;
  if (!s.open(server, name_space, credential)) return false;
  for (const char* key : {"DeviceID", "Name", property}) {
    std::string wql;
    if (!key || !gwmi_query_text(key, class_name ? class_name : "", "", "", wql)) return false;
    std::unique_ptr<wmi_result> r = s.c.exec_query(wql);
    if (!r) return false;
    bool any = false;
    while (r->next()) {
      std::string v;
      if (r->get_text(key, v, false)) {
        add_entry(tree, "instance", v, key);
        any = true;
      } else if (r->hresult() < 0 && r->hresult() != platform::WBEM_E_NOT_FOUND &&
                 r->hresult() != platform::WBEM_E_TYPE_MISMATCH) {
        return false;
      }
    }
    if (any) {
      finish_list(tree, "instance");
      return true;
    }
  }
  return false;
}

bool gwmiwiz_exec_query(const char* server, const char* name_space, const char* class_name, const char* property,
                        const char* instance, const char* instance_property, xml_obj* tree, cred_access* credential) {
  std::string wql;
  if (!gwmi_query_text(property ? property : "", class_name ? class_name : "", instance_property ? instance_property : "",
                       instance ? instance : "", wql))
    return false;
  wmi_session s;
  if (!s.open(server, name_space, credential)) return false;
  std::unique_ptr<wmi_result> r = s.c.exec_query(wql);
  if (!r || !r->next()) return false;
  xml_add_value(tree, "id", std::to_string(viewstate_new_event_id()).c_str());
  xml_add_value(tree, "execquery", undoubled(wql).c_str());
  int64_t i64;
  int32_t i32;
  int16_t i16;
  std::string v;
  char buffer[32];
  if (r->get_int64(property, i64, true)) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64, i64);
    v = buffer;
  } else if (r->get_int32(property, i32, true)) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu32, static_cast<uint32_t>(i32));
    v = buffer;
  } else if (r->get_int16(property, i16)) {
    std::snprintf(buffer, sizeof buffer, "%d", i16);
    v = buffer;
  } else if (!r->get_text(property, v, false)) {
    return !(r->hresult() < 0 && r->hresult() != platform::WBEM_E_TYPE_MISMATCH);
  }
  xml_add_value(tree, "result", v.c_str());
  return true;
}

// ---- jobs --------------------------------------------------------------------------------------

xml_ptr gwmiwiz_job_getnamespaces(xml_obj* state, int64_t account) {
  return run_job(state, account, 1, [](const xml_obj* nv, xml_obj* tree, cred_access* c) {
    return gwmiwiz_get_namespaces(text(nv, "server"), tree, c);
  }, {"server"});
}

xml_ptr gwmiwiz_job_getclasses(xml_obj* state, int64_t account) {
  return run_job(state, account, 2, [](const xml_obj* nv, xml_obj* tree, cred_access* c) {
    return gwmiwiz_get_classes(text(nv, "server"), text(nv, "namespace"), tree, c);
  }, {"server", "namespace"});
}

xml_ptr gwmiwiz_job_getproperties(xml_obj* state, int64_t account) {
  return run_job(state, account, 3, [](const xml_obj* nv, xml_obj* tree, cred_access* c) {
    return gwmiwiz_get_properties(text(nv, "server"), text(nv, "namespace"), text(nv, "class"), tree, c);
  }, {"server", "namespace", "class"});
}

xml_ptr gwmiwiz_job_getinstances(xml_obj* state, int64_t account) {
  return run_job(state, account, 4, [](const xml_obj* nv, xml_obj* tree, cred_access* c) {
    return gwmiwiz_get_instances(text(nv, "server"), text(nv, "namespace"), text(nv, "class"), text(nv, "property"),
                                 tree, c);
  }, {"server", "namespace", "class", "property"});
}

xml_ptr gwmiwiz_job_execquery(xml_obj* state, int64_t account) {
  return run_job(state, account, 5, [](const xml_obj* nv, xml_obj* tree, cred_access* c) {
    return gwmiwiz_exec_query(text(nv, "server"), text(nv, "namespace"), text(nv, "class"), text(nv, "property"),
                              text(nv, "instance"), text(nv, "instance_extra"), tree, c);
  }, {"server", "namespace", "class", "property"});
}

// ---- steps -------------------------------------------------------------------------------------

bool gwmiwiz_collect_results(const char* name, kx6_viewstate_obj* session) {
  return session && gwmiwiz_state_tree(session) && wizard_collect_results(name, session, "wiz/gwmiwiz");
}

bool gwmiwiz_run_request(const char* name, int kind, kx6_viewstate_obj* session, bool& shown) {
  shown = false;
  const request_kind* request = request_of(kind);
  if (!name || !session || !gwmiwiz_state_tree(session)) return false;
  xml_obj* state = state_of(session);
  if (gwmiwiz_collect_results(name, session)) {
    xml_obj* collected = xml_find_child(state, "eventresults");
    if (!collected) return true;
    const char* check = xml_get_text(collected, "servercheck_result", nullptr);
    if (check && *check != '0' && request) {
      while (xml_obj* old = xml_find_child(state, request->element)) xml_free(old);
      xml_add_child_static_name(state, request->element, xml_clone(collected));
      xml_free(collected);
      return true;
    }
    shown = true;
    return false;
  }
  if (session->event_status() == 2 && session->event_desc_is(name)) {
    shown = true;
    return true;
  }
  wizard_end_other_event(name, session);
  if (request) wizard_start_job(name, session, "wiz/gwmiwiz", "gwmiwizevent", request->job, request->failure);
  shown = true;
  return true;
}

const char* gwmiwiz_dispatch(int step, kx6_viewstate_obj* session, sqlwiz_pages& pages) {
  if (step >= 2 && step <= 7) {
    pages.currentpage = kStep[step];
    pages.prevpage = kStep[step - 1];
    pages.nextpage = kStep[step + 1];
    pages.labelstep = kStep[step];
    if (step == 7) return "7";
    const request_kind& r = kRequests[step - 2];
    bool shown = false;
    const bool ok = gwmiwiz_run_request(r.name, r.kind, session, shown);
    if (!shown) return kStep[step];
    return ok ? "event" : "event.error";
  }
  pages.currentpage = "1";
  pages.prevpage = "0";
  pages.nextpage = "2";
  pages.labelstep = "1";
  return "1";
}
