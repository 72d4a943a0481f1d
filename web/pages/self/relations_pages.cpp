#include "web/pages/self/relations_pages.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/networkscan_obj.h"
#include "config/rootmaint_obj.h"
#include "config/singletons.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/credentials/cred_form.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* relations_pages_templates_names[] = {
    "v8_mon_rel.page.relations",
    "v8_mon_rel.page.relations.error",
};
}  // namespace
const tpl_name_table relations_pages_templates{relations_pages_templates_names};

namespace {

constexpr uint32_t device_typeid = 3899973;
constexpr uint32_t profile_typeid = 3899990;
constexpr unsigned history_size = 11;

struct registry {
  config_obj_collection& (*records)();
  const char* reltype;
  const char* area;
};
config_obj_collection& monitors() { return cfg_monitors(); }
const registry registries[] = {
    {monitors, "monitors", "monitors"},         {cfg_containers, "groups", "groups"},
    {cfg_maints, "maints", "maints"},           {cfg_profiles, "profiles", "alerts"},
    {cfg_alerts, "alerts", "alerts"},           {cfg_credentials, "creds", "creds"},
    {cfg_rtemplates, "rtemplates", "rtemplates"}, {cfg_reports, "reports", "reports"},
};

// The id of the credential the internal maintenance's backup uses, "0" when it is off.
std::string backup_credential() {
  config_ref r = cfg_singleton_get(KX6_ROOTMAINT_TYPEID);
  const xml_obj* t = r ? r->tree() : nullptr;
  if (!t || ::strcasecmp(xml_get_text(t, "nv/tasks/backup/enabled", ""), "true") != 0) return "0";
  return xml_get_text(t, "nv/tasks/backup/credid", "0");
}

// A signed decimal 64-bit id, else 0.
int64_t id_of(const std::string& text) {
  int64_t id = 0;
  return alert_whole_number(text, id) ? id : 0;
}

// What a person knows record `id` by: its name (or "(no name)") and its kind, when `user` may view
// its area; "" when the account may not see it, so the page shows the id.
std::string record_label(int64_t id, const kx6_user_obj* user) {
  for (const registry& r : registries) {
    config_ref found = r.records().find(id);
    if (!found) continue;
    if (!user || !user->has_access(r.area, 1)) return {};
    const char* name = found->tree() ? xml_get_text(found->tree(), "nv/ui/name", "") : "";
    const char* kind = config_type_name(found->type_id());
    return std::string(*name ? name : "(no name)") + (*kind ? std::string(" (") + kind + ")" : std::string());
  }
  return "no record (id " + std::to_string(id) + ")";
}

// The container record `id` belongs to, 0 for none: a monitor's device, a container's parent (the
// stored trees do not always carry it).
int64_t parent_of(int64_t id) {
  if (config_ref m = cfg_monitors().find(id))
    if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(m.get())) return monitor->parentid;
  if (config_ref g = cfg_containers().find(id))
    if (auto* group = dynamic_cast<kx6_group_obj*>(g.get())) return group->parent_id();
  return 0;
}

// The labels ("relname.<id>") of the records the page names by id: the record's parent, the
// entries of the relation history and, for a credential, its backup use and its users.
void add_labels(const xml_obj* relations, int64_t parent, const xml_obj* history, const kx6_user_obj* user,
                cgi_page_vars& vars) {
  std::vector<std::string> ids;
  if (parent) ids.emplace_back(std::to_string(parent));
  if (relations) {
    ids.emplace_back(xml_get_text(relations, "backupid", ""));
    for (const char* list : {"init/monitoring", "init/recovery", "init/alerting"}) {
      const xml_obj* items = xml_find_path(relations, list, nullptr, nullptr, false);
      for (const xml_item* it = items ? items->first : nullptr; it; it = it->next)
        if (!it->is_element()) ids.emplace_back(it->text);
    }
  }
  for (const xml_item* it = history ? history->first : nullptr; it; it = it->next)
    if (it->is_element()) ids.emplace_back(xml_get_text(it->child, "id", ""));
  for (const std::string& text : ids) {
    const int64_t id = id_of(text);
    if (!id) continue;
    const std::string key = "relname." + text;
    bool known = false;
    for (const auto& v : vars) known = known || v.first == key;
    if (!known) vars.emplace_back(key, record_label(id, user));
  }
}

std::string query_text(const char* name, const cgi_fields& f) {
  const std::string* v = cgi_field_find(name, f);
  return v ? *v : std::string();
}


// Writes `a` as one "alerts" element of clean alert copies in place of the profile's "alerts" and "col".
void expand_profile(xml_obj* copy) {
  xml_free_children(copy, "alerts");
  xml_obj* alerts = xml_add_new_child(copy, "alerts");
  if (const xml_obj* col = xml_find_child(copy, "col")) {
    for (const xml_item* it = col->first; it; it = it->next) {
      if (it->is_element()) continue;
      int64_t id = 0;
      if (!alert_whole_number(it->text, id)) continue;
      config_ref alert = cfg_alerts().find(id);
      if (xml_ptr c = alert ? alert->copy_for_save() : nullptr) xml_add_child(alerts, "alert", c.release());
    }
  }
  xml_free_children(copy, "col");
}

}  // namespace

xml_ptr relations_find_record(int64_t id, kx6_user_obj* user, std::string& area) {
  config_ref found;
  const char* reltype = nullptr;
  for (const registry& r : registries) {
    if ((found = r.records().find(id))) {
      reltype = r.reltype;
      area = r.area;
      break;
    }
  }
  // Another account's private report template is, to this account, no record at all.
  if (found && std::strcmp(area.c_str(), "rtemplates") == 0 && !rtemplate_visible(found.get(), user)) return nullptr;
  if (!found) {
    config_ref internal = cfg_singleton_get(KX6_ROOTMAINT_TYPEID);
    if (!internal || internal->id() != id) return nullptr;
    found = std::move(internal);
    reltype = "internal";
    area = "maints";
  }
  xml_ptr tree(xml_new());
  xml_ptr copy = found->copy_for_save();
  xml_add_child(tree.get(), "object", copy ? copy.release() : xml_new());
  xml_set_value(tree.get(), "reltype", reltype);
  xml_set_value(tree.get(), "reltypelabel", found->type_id() == device_typeid ? "device" : reltype);
  if (std::strcmp(reltype, "creds") == 0) {
    xml_set_value(tree.get(), "backupid", backup_credential().c_str());
    cred_form_secret_flags(tree.get(), user, id);
  }
  return tree;
}

void relations_history_add(xml_obj* history, const char* id, const char* type) {
  if (!history || !id || !type) return;
  xml_obj* entry = nullptr;
  for (unsigned i = 0; (entry = xml_find_child(history, "entry", i)); ++i)
    if (std::strcmp(xml_get_text(entry, "id", ""), id) == 0) break;
  if (!entry) {
    entry = xml_add_new_child(history, "entry");
    xml_set_value(entry, "id", id);
    xml_set_value(entry, "type", type);
  }
  xml_move_first(entry);
  unsigned kept = 0;
  for (xml_item* it = history->first; it;) {
    xml_item* next = it->next;
    if (it->is_element() && ++kept > history_size) xml_free(xml_remove_child(history, it->child));
    it = next;
  }
}

bool relations_template_functions(char* expression, void*, MemQ&, tpl_context& context, int32_t depth) {
  if (depth > tpl_max_depth) return false;
  char* p = expression;
  while (*p == ' ' || *p == '\t') ++p;
  const char* name = p;
  while (*p && *p != ' ' && *p != '(') ++p;
  const size_t length = static_cast<size_t>(p - name);
  char* open = std::strchr(p, '(');
  if (!open) return false;
  enum { within, children, deep } which;
  if (length == 6 && ::strncasecmp(name, "within", 6) == 0) which = within;
  else if (length == 8 && ::strncasecmp(name, "children", 8) == 0) which = children;
  else if (length == 13 && ::strncasecmp(name, "children_deep", 13) == 0) which = deep;
  else return false;
  char* args[tpl_max_args] = {};
  const int n = tpl_parse_args(open, args);
  if (which == within) {
    if (n >= 2)
      for (int i = 0; i < n && i < 3; ++i) tpl_eval_arg(context, args[i], depth + 1);
    return true;
  }
  if (n < 1) return true;
  const int64_t id = id_of(tpl_eval_arg(context, args[0], depth + 1));
  tpl_list_store* store = nullptr;
  if (!context.find_list_store(store) || !store) return true;
  tpl_object_list* list = store->current_list();
  if (!list || list->count() != 0) return true;
  config_ref container = cfg_containers().find(id);
  if (auto* group = dynamic_cast<kx6_group_obj*>(container.get())) {
    config_obj_array members = group->list_children(which == deep);
    for (size_t i = 0; i < members.size(); ++i) list->add(members[i]);
  }
  return true;
}

const char* viewobject_element_name(const xml_obj* object) {
  const char* text = object ? xml_get_text(object, "typeid", nullptr) : nullptr;
  if (!text) return "object";
  const int64_t t = std::strtoll(text, nullptr, 10);
  if (t < 1000000) return "monitor";
  if (t <= 1999999) return "alert";
  switch (t) {
    case 3899995: case 3899996: return "user";
    case 3899961: case 3899968: case 3899969: case 3899971: case 3899972: case 3899973: case 3899979:
    case 3899997: case 3899998: return "group";
    case 3899992: return "report";
    case 3899980: case 3899987: return "maintenance";
    case 3899959: case 3899977: return "rtemplate";
    case 3899962: case 3899963: case 3899964: case 3899965: case 3899967: return "dashboard";
    case 3899990: return "profile";
    default: return "object";
  }
}

std::string viewobject_text(const xml_obj* object) {
  if (!object) return {};
  const char* name = viewobject_element_name(object);
  xml_ptr copy(xml_clone(object));
  if (std::strcmp(name, "user") == 0) {
    // The digest is password-equivalent and with the salt opens the user's private credentials.
    for (const char* secret : {"digest", "digest2", "salt", "password"}) xml_remove_values_at_path(copy.get(), secret);
  } else if (xml_get_int64(object, "typeid", 0) == profile_typeid) {
    expand_profile(copy.get());
  }
  MemQ out;
  xml_write(out, copy.get(), name, true, -1);
  return out.to_string();
}

bool cgi_self_relations(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string id_text = query_text("id", query);
  const int64_t id = id_of(id_text);
  xml_ptr relations;
  cgi_page_vars vars;
  std::string kind;
  int64_t parent = 0;
  {
    config_lock_guard guard("relations");
    guard.lock_write();
    std::string area;
    relations = relations_find_record(id, user, area);
    if (relations) {
      if (!user || !user->has_access(area.c_str(), 1)) {
        const access_refusal refusal = access_refusal_of(user, area.c_str(), "relations", USER_RIGHT_VIEW);
        guard.unlock();
        return access_refuse(c, request, keep_alive, refusal);
      }
      if (xml_obj* vs = session ? session->tree() : nullptr)
        relations_history_add(xml_make_path(vs, "ui2/relhistory"), std::to_string(id).c_str(),
                              xml_get_text(relations.get(), "reltype", nullptr));
      const char* type = xml_get_text(relations.get(), "object/typeid", "");
      if (*type) kind = config_type_name(static_cast<uint32_t>(std::strtoul(type, nullptr, 10)));
      parent = parent_of(id);
    }
    const xml_obj* vs = session ? session->tree() : nullptr;
    add_labels(relations.get(), parent, vs ? xml_find_path(vs, "ui2/relhistory", nullptr, nullptr, false) : nullptr,
               user, vars);
    guard.unlock();
  }
  cgi_render_options options;
  if (relations) {
    options.named_tree = relations.get();
    options.named_prefix = ".vsrel.";
  }
  options.extra_provider = relations_template_functions;
  const std::string text = cgi_render_text_with(
      session, user, "Relations", "self", "relations", vars,
      relations ? "v8_mon_rel.page.relations" : "v8_mon_rel.page.relations.error", true,
      {{".id", std::to_string(id)}, {".kind", kind}, {".relparent", parent ? std::to_string(parent) : std::string()}},
      options);
  MemQ body(4080);
  body.append(text);
  return http_send_html(c, body, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_self_viewobject(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t id = id_of(query_text("id", query));
  if (!id) id = id_of(query_text("id", body));
  std::string text;
  {
    config_lock_guard guard("viewobject");
    guard.lock_read();
    if (!user || !user->has_access("users", 1)) {
      const access_refusal refusal = access_refusal_of(user, "users", "viewobject", USER_RIGHT_VIEW);
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    const xml_obj* object = session && session->tree() ? xml_find_child(session->tree(), "object") : nullptr;
    if (id && object && xml_get_int64(object, "id", 0) == id) text = viewobject_text(object);
    guard.unlock();
  }
  if (text.empty()) return alert_send_not_found(c, keep_alive);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/plain");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  MemQ out;
  out.append(text);
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &out, false);
}

bool cgi_self_scanstatus(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields&, const cgi_fields&,
                         kx6_viewstate_obj*, kx6_user_obj* user) {
  std::string status;
  {
    config_lock_guard guard("scanstatus");
    guard.lock_read();
    if (user && user->has_access("users", 8)) {
      config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
      sz_ptr value;
      if (scan && scan->get_property(".ns.status", value) && value) status = value.get();
    }
    guard.unlock();
  }
  // The status is one of four fixed words; anything else is not written.
  if (status != "scanning" && status != "done" && status != "cancelled" && status != "notrunning") status.clear();
  MemQ out;
  out.append("{ \"status\": \"" + status + "\" }");
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
