#include "web/pages/massedit/massedit_pages.h"

#include <strings.h>

#include <ctime>
#include <string>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/list_select.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/massedit/massedit_save.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

namespace {
constexpr const char* massedit_pages_templates_names[] = {"v8.html.header", "v8.html.footer", "v8_mass.list.monitors",
                                                          "v8_mass.list.confirm"};
}  // namespace
const tpl_name_table massedit_pages_templates{massedit_pages_templates_names};

namespace {


void free_path(xml_obj* tree, const char* parent_path, const char* name) {
  xml_obj* parent = *parent_path ? xml_find_path(tree, parent_path, nullptr, nullptr, false) : tree;
  if (parent) xml_free_children(parent, name);
}

// Under the read lock: the monitors of the session's search.
void fill_from_search(tpl_list_store& lists, void* arg) {
  const auto* session = static_cast<kx6_viewstate_obj*>(arg);
  const xml_obj* search = session->tree() ? xml_find_path(session->tree(), "ui/search", nullptr, nullptr, false) : nullptr;
  if (search) list_select_by_constraints(&lists, search);
}

}  // namespace

void massedit_set_filter(xml_obj* viewstate, const char* object_path) {
  if (!viewstate) return;
  xml_obj* ui = xml_make_path(viewstate, "ui");
  xml_free_children(ui, "search");
  xml_obj* search = xml_add_new_child(ui, "search");
  xml_set_value(search, "start", "empty");
  xml_set_value(search, "qf", "true");
  xml_set_value(search, "name", "Kestrix Mass Edit Filter");
  xml_set_value_at_path(viewstate, "ui/lists/monitors/filter", "true");
  free_path(viewstate, "ui2", "massedit");
  const std::string path(object_path);
  const size_t slash = path.rfind('/');
  free_path(viewstate, slash == std::string::npos ? "" : path.substr(0, slash).c_str(),
            slash == std::string::npos ? path.c_str() : path.substr(slash + 1).c_str());
  xml_obj* rule = xml_make_path(viewstate, (path + "/rules/u0").c_str());
  xml_set_value(rule, "field", "");
  xml_set_value(rule, "vdtype", "-1");
}

bool massedit_ajax(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                   kx6_viewstate_obj*, kx6_user_obj* user) {
  if (!user || !(user->has_access("stats", 8) || user->has_access("monitors", 35)))
    return access_refuse(c, request, keep_alive, access_refusal_any(user, "massedit", {{"stats", 8}, {"monitors", 35}}),
                         access_reply::head);
  const std::vector<massedit_error> errors = massedit_save(massedit_read_fields(body), user);
  MemQ out(16368);
  massedit_reply_text(out, errors, uint64_t(std::time(nullptr)));
  return http_send_html(c, out, keep_alive, "text/html", false, false, nullptr);
}

bool massedit_filter_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user, const massedit_page& page) {
  const bool first = cgi_field_bool("first", query, false);
  const bool next = cgi_field_bool("next", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool post = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;

  config_lock_guard guard(page.action);
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  bool changed = first || (!next && post);
  cgi_apply_clearvs(query, vs, changed);
  cgi_apply_clearvs(body, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  xml_free_children(vs, "once");

  if (cancel) {
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
  }
  if (first || ::strcasecmp(xml_get_text(vs, "ui/lists/monitors/filter", ""), "true") != 0) {
    massedit_set_filter(vs, page.object_path);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", page.action);
  }
  if (changed && !next) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", page.action);
  }
  cgi_pending_to_once(vs);
  // The Find box shows the search the list was made of.
  std::string typed, by;
  quicksearch_typed(xml_find_path(vs, "ui/search", nullptr, nullptr, false), typed, by);
  guard.unlock();

  cgi_render_options options;
  options.fill_lists = fill_from_search;
  options.fill_arg = session;
  const cgi_page_vars vars{{"hhint", page.hhint}, {"is.devices", "true"}, {"type", page.type},
                           {"qfkey", typed},      {"qfby", by}};
  const std::string text = cgi_render_text_with(session, user, page.title, "monitors", page.action, vars,
                                                next ? "v8_mass.list.confirm" : page.list_part, true, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_monitors_massedit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                           kx6_viewstate_obj* session, kx6_user_obj* user) {
  if (!user || !user->has_access("monitors", 3))
    return access_refuse(c, request, keep_alive, access_refusal_of(user, "monitors", "massedit", 3));
  if (cgi_field_bool("ajax", query, false)) return massedit_ajax(c, request, keep_alive, query, body, session, user);
  static const massedit_page page{"massedit", "object/monitors", "Mass Edit Monitors List", "mass0", "monitors",
                                  "v8_mass.list.monitors"};
  return massedit_filter_page(c, request, keep_alive, query, body, session, user, page);
}
