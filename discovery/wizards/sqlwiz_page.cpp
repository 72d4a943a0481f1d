#include "discovery/wizards/sqlwiz_page.h"

#include <strings.h>

#include <memory>
#include <string>

#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/sqlwiz.h"
#include "discovery/wizards/sqlwiz_requests.h"
#include "discovery/wizards/wizard_monitor.h"
#include "monitors/db_probe.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr const char* kPreview = "sqlpreview";

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool same(const std::string* a, const char* b) { return a && same(a->c_str(), b); }

void drop(xml_obj* node) {
  if (node) xml_free(node);
}
void drop_wizard(xml_obj* vs) { drop(xml_remove_child(xml_find_child(vs, "wiz"), xml_find_path(vs, "wiz/sqlwiz", nullptr, nullptr, false))); }
xml_obj* wizard(xml_obj* vs) { return xml_make_path(vs, "wiz/sqlwiz"); }

// The leading decimal digits of a step text ("04" is 4, "3x" 3, none 0), capped.
int step_number(const std::string* text) {
  int n = 0;
  for (const char* p = text ? text->c_str() : ""; *p >= '0' && *p <= '9' && n < 100000; ++p) n = n * 10 + (*p - '0');
  return n;
}

bool all_digits(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool plain_identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return true;
}

void append_quoted(MemQ& q, const std::string& name, char open, char close) {
  q.append_byte(uint8_t(open));
  for (char ch : name) {
    q.append_byte(uint8_t(ch));
    if (ch == close) q.append_byte(uint8_t(close));
  }
  q.append_byte(uint8_t(close));
}

void append_name(MemQ& q, const std::string& name, const char* dbtype) {
  if (same(dbtype, "MySQL")) {
    if (plain_identifier(name)) q.append(name.c_str());
    else append_quoted(q, name, '`', '`');
  } else if (same(dbtype, "MSSQL") || same(dbtype, "Microsoft SQL") || same(dbtype, "sybase")) {
    append_quoted(q, name, '[', ']');
  } else {
    append_quoted(q, name, '"', '"');
  }
}

// The copies of the monitor's settings a create takes from the wizard.
constexpr const char* kCopied[] = {"nv/maxrows", "nv/checkcontent", "nv/checkrows", "nv/column",
                                   "nv/compmode", "nv/ui/name",     "nv/cred/monitoring"};
// What a raw preview leaves out.
constexpr const char* kRawBlank[] = {"nv/maxrows", "nv/compmode",   "nv/column",      "nv/checkrows",
                                     "nv/checkcontent", "nv/count/mode", "nv/count/value", "nv/ui/name"};

void replace_child(xml_obj* parent, const char* name, const xml_obj* copy_of) {
  while (xml_obj* old = xml_find_child(parent, name)) xml_free(old);
  if (copy_of) xml_add_child(parent, name, xml_clone(copy_of));
}

enum class created { done, refused, unwritten };

// The monitor from the wizard state, under the write lock the caller holds.
created create_monitor(xml_obj* vs, kx6_user_obj* user) {
  xml_obj* w = wizard(vs);
  const xml_obj* wnv = xml_find_child(w, "nv");
  const uint32_t type = same(xml_get_text(w, "nv/mode", nullptr), "qaado") ? 208 : 207;
  xml_ptr env;
  if (type == 207) {
    std::unique_ptr<sqlwiz> engine = sqlwiz_create_for_type(xml_get_text(w, "nv/dbtype", nullptr));
    env = engine->provider_settings(SQLWIZ_MONITOR, w);
  }
  if (!env)
    if (const xml_obj* stored = xml_find_child(wnv, "dbenv")) env.reset(xml_clone(stored));
  // Checked before a device is made for a monitor that cannot be.
  const char* provider = xml_get_text(w, "provider", "");
  const char* kind = xml_get_text(w, "kind", "");
  if (!*provider || !*kind) return created::refused;

  bool withdrawn = false;
  int64_t device = wizard_device_for(vs, xml_get_text(w, "server", nullptr), &withdrawn);
  if (withdrawn) return created::unwritten;  // no device to put it in
  if (device == 0) device = cfg_orphaned_group_id();
  const int64_t id = config_new_object_id();
  const std::string device_text = std::to_string(device);
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", std::to_string(type).c_str());
  config_apply_defaults(type, tree.get());
  for (const char* path : kCopied)
    if (const char* v = xml_get_text(w, path, nullptr)) xml_set_value_at_path(tree.get(), path, v);
  xml_set_value(tree.get(), "enabled", same(xml_get_text(wnv, "enabled", nullptr), "true") ? "true" : "false");
  xml_set_value(tree.get(), "parentid", device_text.c_str());
  if (same(xml_get_text(wnv, "statsenabled", nullptr), "true")) xml_set_value_at_path(tree.get(), "stats/enabled", "true");
  const char* count_mode = xml_get_text(wnv, "count/mode", nullptr);
  const char* count_value = xml_get_text(wnv, "count/value", nullptr);
  if (count_mode && count_value) {
    xml_set_value_at_path(tree.get(), "nv/count/mode", count_mode);
    xml_set_value_at_path(tree.get(), "nv/count/value", count_value);
  }
  xml_obj* nv = xml_make_path(tree.get(), "nv");
  if (env) {
    replace_child(nv, "dbenv", env.get());
    replace_child(nv, "math", xml_find_child(wnv, "math"));
    replace_child(nv, "text", xml_find_child(wnv, "text"));
  }
  xml_set_value(nv, "provider", provider);
  xml_set_value(nv, "kind", kind);
  if (const char* q = xml_get_text(w, "sqlquery", nullptr); q && *q) xml_set_value(nv, "querystring", q);
  if (xml_obj* cred = xml_find_child(nv, "cred")) set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);

  switch (wizard_file_monitor(std::move(tree), type, id, device, device, user)) {
    case wizard_filing::filed: return created::done;
    case wizard_filing::unwritten: return created::unwritten;
    default: return created::refused;
  }
}

// The query part of a changed request's redirect.
std::string wizard_part(const std::string& seq, bool step_given, int step, const std::string* cmd, bool create) {
  std::string part;
  if (!seq.empty()) part += "seq=" + wizard_url_encoded(seq) + "&";
  if (step_given) part += "step=" + std::to_string(step) + "&";
  if (cmd) part += "cmd=" + wizard_url_encoded(*cmd) + "&";
  if (create) part += "create=true&";
  return part;
}

std::string page_template(const char* page) {
  if (all_digits(page)) return std::string("v8_sqlwiz.page") + page;
  if (same(page, "event") || same(page, "event.error")) return "v8_sqlwiz.event";
  return "v8_sqlwiz.page1";
}

// Page "other": the plain types go to the add page, a new object of the type when it is one.
std::string hand_over(xml_obj* vs) {
  xml_obj* w = wizard(vs);
  const char* mode = xml_get_text(w, "nv/mode", "");
  const uint32_t type = same(mode, "ado") ? 207 : same(mode, "qaado") ? 208 : 0;
  std::string part;
  if (type) {
    const int64_t id = config_new_object_id();
    xml_ptr object(xml_new());
    xml_add_value(object.get(), "typeid", std::to_string(type).c_str());
    xml_add_value(object.get(), "id", std::to_string(id).c_str());
    config_apply_defaults(type, object.get());
    const int64_t parent = wizard_remembered_parent(vs);
    xml_set_value(object.get(), "parentid", parent ? std::to_string(parent).c_str() : "");
    xml_set_value_at_path(object.get(), "nv/ui/name", xml_get_text(w, "nv/ui/name", ""));
    xml_set_value(object.get(), "enabled", xml_find_value(xml_find_child(w, "nv"), "enabled") ? "true" : "false");
    drop(xml_remove_child(vs, xml_find_child(vs, "object")));
    xml_add_child(vs, "object", object.release());
    part = "id=" + std::to_string(id) + "&";
  }
  drop_wizard(vs);
  return part;
}

}  // namespace

bool sqlwiz_build_select(MemQ& q, const cgi_fields& fields, const xml_obj* vs, const char* dbtype) {
  if (!vs) return false;
  const char* table = xml_get_text(vs, "wiz/sqlwiz/querytable", "");
  const xml_obj* cols = xml_find_path(vs, "event2/sqlwiz/evts/colsget/results/cols", nullptr, nullptr, false);
  bool any = !q.empty();
  for (const auto& [name, value] : fields) {
    if (!wildcard_match_nocase(name.c_str(), "wiz/sqlwiz/selectedcols/u*")) continue;
    if (!value.empty() && strcasecmp(value.c_str(), "true") != 0) continue;
    const size_t slash = name.rfind('/');
    const char* digits = name.c_str() + slash + 2;
    if (!all_digits(digits) || std::strlen(digits) > 6) continue;
    const xml_obj* col = cols ? xml_find_child(cols, "col", unsigned(std::atoi(digits))) : nullptr;
    const char* col_name = col ? xml_get_text(col, "name", "") : "";
    if (!*col_name) continue;
    q.append(any ? ", " : "select ");
    any = true;
    append_name(q, col_name, dbtype);
  }
  if (*table && any) {
    q.append(" from ");
    q.append(table);
  }
  return true;
}

bool cgi_monitors_sqlwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool create = cgi_field_bool("create", query, false);
  const bool basic = cgi_field_find("wiz/sqlwiz/basicmode", body) ? cgi_field_bool("wiz/sqlwiz/basicmode", body, false)
                                                                  : cgi_field_bool("wiz/sqlwiz/basicmode", query, false);
  const std::string* cmd = cgi_field_find("cmd", query);
  const std::string* seq_field = cgi_field_find("seq", query);
  std::string seq = seq_field ? *seq_field : "";
  const std::string* step_field = cgi_field_find("step", query);
  if (!step_field) step_field = cgi_field_find("currentpage", query);
  const std::string* mode = cgi_field_find("mode", query);
  const std::string* event = cgi_field_find("event", query);
  if (event && !same(event, "new") && !same(event, "cancel")) event = nullptr;
  const std::string* parentid = cgi_field_find("parentid", query);
  const std::string* deviceip = cgi_field_find("deviceip", query);
  const std::string* posted_query = cgi_field_find("wiz/sqlwiz/sqlquery", body);

  config_lock_guard guard("sqlwiz");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = sqlwiz_state_tree(session);
  bool changed = cgi_viewstate_update(request, query, body, vs, false);
  xml_obj* w = wizard(vs);
  if (mode) {
    xml_set_value_at_path(w, "nv/mode", mode->c_str());
  } else if (!xml_get_text(w, "nv/mode", nullptr)) {
    xml_set_value_at_path(w, "nv/mode", "qaado");
    seq = "2";
  }
  const int step = step_number(step_field);

  if (cancel || same(event, "cancel")) {
    session->end_event();
    changed = true;
    if (!event) {
      const int64_t parent = wizard_remembered_parent(vs);
      drop_wizard(vs);
      guard.unlock();
      const std::string part = "parentid=" + (parent ? std::to_string(parent) : std::string()) + "&";
      return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.c_str());
    }
  } else if (!changed) {
    cgi_pending_to_once(vs);
  }
  if (parentid && !parentid->empty()) {
    xml_set_value(xml_make_path(vs, "wiz"), "sqlwiz", parentid->c_str());
    changed = true;
  }
  if (deviceip && !deviceip->empty()) xml_set_value(w, "server", deviceip->c_str());

  if (changed) {
    if (basic) {
      MemQ q;
      sqlwiz_build_select(q, body, vs, xml_get_text(w, "nv/dbtype", nullptr));
      if (!q.empty()) xml_set_value(w, "sqlquery", q.to_string().c_str());
    }
    const char* preview = xml_get_text(vs, "pending/preview", "");
    if (*preview) {
      std::string part = "event=new&";
      if (same(preview, "noanalysis")) part += "previewmode=noanalysis&";
      part += "currentpage=" + wizard_url_encoded(step_field ? *step_field : "");
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "monitors", "sqlpreview", part.c_str());
    }
    if (posted_query) {
      xml_set_value(w, "sqlquery", posted_query->c_str());
      xml_set_value(w, "querycols", "");
    }
    guard.unlock();
    const std::string part = wizard_part(seq, step_field != nullptr, step, cmd, create);
    return cgi_redirect_action(c, request, keep_alive, "monitors", "sqlwiz", part.empty() ? nullptr : part.c_str());
  }

  sqlwiz_pages pages;
  const char* page = sqlwiz_dispatch(session, xml_get_text(w, "nv/dbtype", nullptr), step, pages);
  w = wizard(vs);
  if (create) {
    const created made = create_monitor(vs, user);
    if (made == created::done) {
      drop_wizard(vs);
      std::string key;
      crumbs_tab_key(vs, key);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "devices", "manage", key.empty() ? nullptr : key.c_str());
    }
    if (made == created::refused) {
      drop_wizard(vs);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "monitors", "sqlwiz");
    }
    // Unwritten: the page again, with the answers and why (a device withdrawn noted it).
    cgi_pending_to_once(vs);
  }
  if (same(page, "other")) {
    const std::string part = hand_over(vs);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", "add", part.empty() ? nullptr : part.c_str());
  }
  const bool qaado = same(xml_get_text(w, "nv/mode", nullptr), "qaado");
  const char* status = page_job_status_word(session);
  guard.unlock();

  const cgi_page_vars vars{{"nextpage", pages.nextpage},   {"currentpage", pages.currentpage},
                           {"prevpage", pages.prevpage},   {"labelstep", pages.labelstep},
                           {"is.devices", "true"},         {"hhint", qaado ? "wizqaado" : "wizado"}};
  cgi_page_vars values;
  if (cmd) values.push_back({".cmd", *cmd});
  if (status) values.push_back({".eventstatus", status});
  const std::string part = page_template(page);
  return cgi_render_page(c, keep_alive, session, user, "Monitors: SQL Wizard 2", "monitors", "sqlwiz", vars,
                         part.c_str(), true, values);
}

bool cgi_monitors_sqlpreview(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* event = cgi_field_find("event", query);
  const bool raw = same(cgi_field_find("previewmode", query), "noanalysis");
  const std::string* currentpage = cgi_field_find("currentpage", query);

  config_lock_guard guard("sqlpreview");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = sqlwiz_state_tree(session);
  bool changed = cgi_viewstate_update(request, query, body, vs, false);
  if (cancel || same(event, "cancel")) {
    session->end_event();
    guard.unlock();
    return cgi_send_tools_close(c, keep_alive);
  }
  const bool waiting = session->get_event_sponsor() == session->id() && session->event_desc_is(kPreview) &&
                       xml_find_child(vs, "event");
  if (event || !waiting) {
    std::shared_ptr<xml_obj> copy(xml_clone(wizard(vs)), xml_free);
    if (raw) {
      for (const char* path : kRawBlank) xml_set_value_at_path(copy.get(), path, "");
      xml_obj* nv = xml_make_path(copy.get(), "nv");
      replace_child(nv, "math", nullptr);
      replace_child(nv, "text", nullptr);
    }
    // Only a credential the user may use, as a save would keep it.
    if (xml_obj* cred = xml_find_path(copy.get(), "nv/cred", nullptr, nullptr, false))
      set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
    page_job_start(session, session->id(), kPreview, kPreview, [copy]() {
      xml_ptr tree(xml_clone(copy.get()));
      xml_obj* nv = xml_make_path(tree.get(), "nv");
      if (const char* p = xml_get_text(tree.get(), "provider", nullptr)) xml_set_value(nv, "provider", p);
      if (const char* q = xml_get_text(tree.get(), "sqlquery", nullptr)) xml_set_value(nv, "querystring", q);
      if (!*xml_get_text(nv, "maxrows", "")) xml_set_value(nv, "maxrows", "300");
      xml_ptr out;
      mon_ado_run_query(tree, 30, out);
      if (!out) out.reset(xml_new());
      xml_set_value(out.get(), "previewsuccess", "true");
      return out;
    });
    changed = true;
  }
  if (!changed) cgi_pending_to_once(vs);
  const char* status = page_job_status_word(session);
  guard.unlock();

  if (changed) {
    std::string part = raw ? "previewmode=noanalysis&" : "";
    part += "currentpage=" + wizard_url_encoded(currentpage ? *currentpage : "") + "&";
    return cgi_redirect_action(c, request, keep_alive, "monitors", "sqlpreview", part.c_str());
  }
  cgi_page_vars vars{{"currentpage", currentpage ? *currentpage : ""}};
  if (raw) vars.push_back({"noanalysis", "true"});
  const cgi_page_vars values{{".eventstatus", status ? status : "rejected"}};
  return cgi_render_page(c, keep_alive, session, user, "Monitors: SQL Preview", "monitors", "sqlpreview", vars,
                         "v8_sqlwiz.preview.event", false, values);
}
