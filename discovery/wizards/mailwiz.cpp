#include "discovery/wizards/mailwiz.h"

#include <strings.h>

#include <string>

#include "base/memq.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/wizard_monitor.h"
#include "monitors/mail_roundtrip.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr int64_t kSponsor = 4294967295;
constexpr const char* kDescription = "performing email roundtrip wizard";
constexpr int32_t kTimeLimit = 300;

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool same(const std::string* a, const char* b) { return a && same(a->c_str(), b); }

xml_obj* wizard(xml_obj* vs) { return xml_find_path(vs, "wiz/emailtrip", nullptr, nullptr, false); }
void drop(xml_obj* node) {
  if (node) xml_free(node);
}

// The wizard's settings with only credentials the user may use.
xml_ptr checked_settings(const xml_obj* w, const kx6_user_obj* user) {
  const xml_obj* nv = xml_find_child(w, "nv");
  if (!nv) return nullptr;
  xml_ptr copy(xml_clone(nv));
  if (xml_obj* cred = xml_find_child(copy.get(), "cred")) set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  return copy;
}

xml_ptr trial(xml_ptr settings, uint32_t type) {
  xml_ptr holder(xml_new());
  xml_add_child(holder.get(), "nv", settings.release());
  xml_ptr out;
  if (type == 21) mon_imap4ux_test_now(holder, kTimeLimit, out);
  else if (type == 211) mon_mapiux_test_now(holder, kTimeLimit, out);
  else mon_pop3ux_test_now(holder, kTimeLimit, out);
  return out;
}

bool redirect(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& part) {
  return cgi_redirect_action(c, request, keep_alive, "monitors", "emailtrip", part.empty() ? nullptr : part.c_str());
}

// The new monitor from the wizard's answers: the file first, then the registry, then the link
// under its container, so that no container ever lists a monitor that is not there.
bool create_monitor(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("emailtrip");
  guard.lock_write();
  xml_obj* vs = session->tree();
  xml_obj* w = wizard(vs);
  const uint32_t type = emailtrip_type_of(xml_get_text(w, "connecttype", nullptr));
  const int64_t id = config_new_object_id();
  int64_t parent = wizard_remembered_parent(vs);
  if (parent == 0) parent = cfg_orphaned_group_id();
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", std::to_string(type).c_str());
  config_apply_defaults(type, tree.get());
  xml_set_value(tree.get(), "enabled", xml_get_text(w, "enabled", "false"));
  const char* stats = xml_get_text(w, "statsenabled", "");
  if (same(stats, "true") || stats[0] == '1') xml_set_value_at_path(tree.get(), "stats/enabled", "true");
  drop(xml_remove_child(tree.get(), xml_find_child(tree.get(), "nv")));
  xml_ptr nv = checked_settings(w, user);
  xml_add_child(tree.get(), "nv", nv ? nv.release() : xml_new());
  xml_set_value(tree.get(), "parentid", std::to_string(parent).c_str());

  // A refused tree or an unwritten file makes no monitor; the answers stay for another try. The
  // "Orphaned Objects" group takes a monitor without a parent by its parent id alone.
  if (wizard_file_monitor(std::move(tree), type, id, parent, wizard_remembered_parent(vs), user) !=
      wizard_filing::filed) {
    guard.unlock();
    return http_redirect(c, request, keep_alive, true, "/editrejected.htm", nullptr, nullptr);
  }
  session->end_event();
  drop(xml_remove_child(xml_find_child(vs, "wiz"), wizard(vs)));
  guard.unlock();
  const std::string part = "id=" + std::to_string(id) + "&";
  return cgi_redirect_action(c, request, keep_alive, "monitors", "edit", part.c_str());
}

}  // namespace

uint32_t emailtrip_type_of(const char* connecttype) {
  if (same(connecttype, "IMAP4")) return 21;
  if (same(connecttype, "MAPI")) return 211;
  return 23;
}

bool cgi_monitors_emailtrip(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* navtopage = cgi_field_find("navtopage", query);
  const std::string* page_field = navtopage && !navtopage->empty() ? navtopage : cgi_field_find("page", query);
  std::string page;
  if (page_field) {
    page = *page_field;
    if (page.size() != 1 || page[0] < '1' || page[0] > '4')
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  const std::string* event = cgi_field_find("event", query);
  if (event && !same(event, "new") && !same(event, "cancel")) event = nullptr;
  const std::string* cmd = cgi_field_find("cmd", query);
  const std::string* deviceip = cgi_field_find("deviceip", query);

  config_lock_guard guard("emailtrip");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  bool changed = cgi_viewstate_update(request, query, body, vs, true);

  if (cancel || same(event, "cancel")) {
    const int64_t parent = wizard_remembered_parent(vs);
    session->end_event();
    if (cancel) {
      drop(xml_remove_child(xml_find_child(vs, "wiz"), wizard(vs)));
      guard.unlock();
      const std::string part = "parentid=" + (parent ? std::to_string(parent) : std::string()) + "&";
      return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.c_str());
    }
    guard.unlock();
    return redirect(c, request, keep_alive, "page=" + page + "&");
  }

  if (same(event, "new")) {
    session->end_event();
    const xml_obj* w = wizard(vs);
    if (w && xml_find_child(w, "nv") && xml_value_text(w, "connecttype")) {
      const uint32_t type = emailtrip_type_of(xml_value_text(w, "connecttype"));
      // Checked here, under the lock, as a save would check them.
      std::shared_ptr<xml_obj> settings(checked_settings(w, user).release(), xml_free);
      page_job_start(session, kSponsor, kDescription, "emailtrip", [settings, type]() mutable {
        return trial(xml_ptr(xml_clone(settings.get())), type);
      });
    }
    changed = true;
  }
  if (!changed) cgi_pending_to_once(vs);

  if (same(cmd, "new")) {
    drop(xml_remove_child(xml_find_child(vs, "wiz"), wizard(vs)));
    session->end_event();
    if (deviceip && !deviceip->empty()) xml_set_value(xml_make_path(vs, "wiz/emailtrip"), "addr", deviceip->c_str());
    page = "1";
  }
  guard.unlock();

  if (changed) {
    if (same(cmd, "create")) return redirect(c, request, keep_alive, "cmd=create&page=" + page + "&");
    return redirect(c, request, keep_alive, page.empty() ? std::string() : "page=" + page + "&");
  }
  if (same(cmd, "create")) return create_monitor(c, request, keep_alive, session, user);

  const char* status = nullptr;
  bool has_event = false;
  {
    config_store_hold hold("emailtrip page", false);
    status = page_job_status_word(session);
    has_event = xml_find_child(session->tree(), "event") != nullptr;
  }
  const tpl_name_table& names = mailwiz_templates;  // page1 ... page4, event
  const char* part = has_event ? names[4] : names[page.empty() ? 0 : size_t(page[0] - '1')];
  const cgi_page_vars vars{{"hhint", "emailrndtrip0"}, {"is.devices", "true"}};
  cgi_page_vars values;
  if (status) values.push_back({".eventstatus", status});
  return cgi_render_page(c, keep_alive, session, user, "Microsoft Exchange Round-Trip Email Wizard", "monitors",
                         "emailtrip", vars, part, false, values);
}
