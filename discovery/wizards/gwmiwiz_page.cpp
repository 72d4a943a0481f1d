#include "discovery/wizards/gwmiwiz_page.h"

#include <strings.h>

#include <string>

#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/gwmiwiz.h"
#include "discovery/wizards/wizard_monitor.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr uint32_t kGenericWmi = 216;

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool same(const std::string* a, const char* b) { return a && same(a->c_str(), b); }

xml_obj* wizard(xml_obj* vs) { return xml_make_path(vs, "wiz/gwmiwiz"); }
void drop_wizard(xml_obj* vs) {
  if (xml_obj* w = xml_find_path(vs, "wiz/gwmiwiz", nullptr, nullptr, false))
    xml_free(xml_remove_child(xml_find_child(vs, "wiz"), w));
}

// The leading decimal digits of a step text ("3x" is 3), capped; -1 without any.
int step_number(const std::string* text) {
  if (!text) return -1;
  int n = 0;
  for (const char* p = text->c_str(); *p >= '0' && *p <= '9' && n < 100000; ++p) n = n * 10 + (*p - '0');
  return n;
}

bool all_digits(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

enum class created { done, refused, unwritten };

created create_monitor(xml_obj* vs, kx6_user_obj* user) {
  xml_obj* w = wizard(vs);
  const xml_obj* wnv = xml_find_child(w, "nv");
  const char* server = xml_get_text(w, "server", nullptr);
  if (!server || !*server) server = xml_get_text(wnv, "server", nullptr);
  bool withdrawn = false;
  int64_t parent = wizard_device_for(vs, server, &withdrawn);
  if (withdrawn) return created::unwritten;  // no device to put it in
  const int64_t link = parent;
  if (parent == 0) parent = cfg_orphaned_group_id();
  // A user who may not change groups puts the monitor under no container: its parent stays unset.
  if (!user || !user->has_access("groups", 2)) parent = 0;
  const int64_t id = config_new_object_id();
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", "216");
  xml_add_child(tree.get(), "nv", wnv ? xml_clone(wnv) : xml_new());
  config_apply_defaults(kGenericWmi, tree.get());
  xml_set_value(tree.get(), "enabled", same(xml_get_text(wnv, "enabled", nullptr), "true") ? "true" : "false");
  xml_set_value_at_path(tree.get(), "stats/enabled",
                        same(xml_get_text(wnv, "statsenabled", nullptr), "true") ? "true" : "false");
  if (parent) xml_set_value(tree.get(), "parentid", std::to_string(parent).c_str());
  if (xml_obj* cred = xml_find_path(tree.get(), "nv/cred", nullptr, nullptr, false))
    set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  switch (wizard_file_monitor(std::move(tree), kGenericWmi, id, parent, link, user)) {
    case wizard_filing::filed: return created::done;
    case wizard_filing::unwritten: return created::unwritten;
    default: return created::refused;
  }
}

}  // namespace

bool cgi_monitors_gwmiwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("gwmiwiz");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = gwmiwiz_state_tree(session);
  bool changed = cgi_viewstate_update(request, query, body, vs, false);

  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool create = cgi_field_bool("create", query, false);
  const std::string* cmd = cgi_field_find("cmd", query);
  const std::string* seq = cgi_field_find("seq", query);
  const std::string* step_field = cgi_field_find("step", query);
  if (!step_field) step_field = cgi_field_find("currentpage", query);
  const std::string* event = cgi_field_find("event", query);
  if (event && !same(event, "new") && !same(event, "cancel")) event = nullptr;
  const std::string* parentid = cgi_field_find("parentid", query);
  const std::string* deviceip = cgi_field_find("deviceip", query);
  const int step = step_number(step_field);

  if (cancel || same(event, "cancel")) {
    const int64_t parent = wizard_remembered_parent(vs);
    session->end_event();
    changed = true;
    if (!event) {
      drop_wizard(vs);
      guard.unlock();
      const std::string part = "parentid=" + (parent ? std::to_string(parent) : std::string()) + "&";
      return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.c_str());
    }
  } else if (!changed) {
    cgi_pending_to_once(vs);
  }
  if (parentid && !parentid->empty()) {
    xml_set_value(xml_make_path(vs, "wiz"), "gwmiwiz", parentid->c_str());
    changed = true;
  }
  if (deviceip && !deviceip->empty()) {
    xml_obj* w = wizard(vs);
    xml_set_value(w, "server", deviceip->c_str());
    // The browse steps and the monitor read the server from the settings.
    if (!*xml_get_text(w, "nv/server", "")) xml_set_value_at_path(w, "nv/server", deviceip->c_str());
  }

  if (changed) {
    std::string part;
    if (seq) part += "seq=" + wizard_url_encoded(*seq) + "&";
    if (step >= 0) part += "step=" + std::to_string(step) + "&";
    if (cmd) part += "cmd=" + wizard_url_encoded(*cmd) + "&";
    if (create) part += "create=true&";
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", "gwmiwiz", part.empty() ? nullptr : part.c_str());
  }

  sqlwiz_pages pages;
  const char* page = gwmiwiz_dispatch(step, session, pages);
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
      return cgi_redirect_action(c, request, keep_alive, "monitors", "gwmiwiz");
    }
    // Unwritten: the page again, with the answers and why (a device withdrawn noted it).
    cgi_pending_to_once(vs);
  }
  const char* status = page_job_status_word(session);
  guard.unlock();

  const cgi_page_vars vars{{"nextpage", pages.nextpage}, {"currentpage", pages.currentpage},
                           {"prevpage", pages.prevpage}, {"labelstep", pages.labelstep},
                           {"is.devices", "true"},       {"hhint", "wizgwmi"}};
  cgi_page_vars values;
  if (status) values.push_back({".eventstatus", status});
  else if (cmd) values.push_back({".cmd", *cmd});
  std::string part = "v8_gwmiwiz.page1";
  if (all_digits(page)) part = std::string("v8_gwmiwiz.page") + page;
  else if (same(page, "event") || same(page, "event.error")) part = "v8_gwmiwiz.event";
  return cgi_render_page(c, keep_alive, session, user, "Monitors: GWMI Wizard", "monitors", "gwmiwiz", vars,
                         part.c_str(), true, values);
}
