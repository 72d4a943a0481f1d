#include "web/pages/reports/rtemplate_pages.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/strutil.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/reporttemplate_obj.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/reports/rtemplate_editor.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* rtemplate_pages_templates_names[] = {
    "v8_rtemplates.add",
    "v8_rtemplates.edit",
    "v8_rtemplates.wiz",
    "v8_rtemplates.wiz.inc",
    "v8_rtemplates.list.sub",
};
}  // namespace
const tpl_name_table rtemplate_pages_templates{rtemplate_pages_templates_names};

namespace {

namespace T = config_typeid;

bool is_template_type(int64_t type) { return type == T::report_template || type == T::default_report; }

bool is_post(const xml_obj* request) { return ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

// The edit-page cycle's steps after the layout fields: a post is a change, "clearvs", the posted
// fields (`append` as list paths), and "once" goes.
void cycle_fields(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                  const std::vector<const char*>* append, bool& changed) {
  if (is_post(request)) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), append);
  xml_free_children(vs, "once");
}

const std::vector<const char*>& edit_lists() {
  static const std::vector<const char*> list{"event/results/obj/grps/*", "event/results/obj/depends/*",
                                             "event/results/obj/members/*", "event/results/obj/monitors/*"};
  return list;
}
const std::vector<const char*>& wizard_lists() {
  static const std::vector<const char*> list{"wiz/rtempl/grps/*", "wiz/rtempl/monitors/*"};
  return list;
}

bool to_hub(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return cgi_redirect_action(c, request, keep_alive, "recent", "manage");
}

// Ends the event and drops the edit object.
void drop_edit(kx6_viewstate_obj* session, xml_obj* vs) {
  if (session) session->end_event();
  xml_free_children(vs, "object");
}

// "id=<n>&" and, with a sub-id, "subid=<s>&".
std::string page_query(int64_t id, const std::string& subid) {
  std::string q = alert_query_part("id", id);
  if (!subid.empty()) q += "subid=" + subid + "&";
  return q;
}

// The ids of a clone or delete: the query's "id" when not 0, then every posted "id" that is a whole
// number.
std::vector<int64_t> action_ids(const cgi_fields& query, const cgi_fields& body) {
  std::vector<int64_t> ids;
  if (const int64_t q = cgi_field_int64("id", query, 0); q != 0) ids.push_back(q);
  for (const auto& [name, value] : body) {
    int64_t id = 0;
    if (::strcasecmp(name.c_str(), "id") == 0 && alert_whole_number(value, id)) ids.push_back(id);
  }
  return ids;
}

// A stored template the user may see, or null.
config_ref visible_template(int64_t id, const kx6_user_obj* user) {
  config_ref record = cfg_rtemplates().find(id);
  if (!record || !rtemplate_visible(record.get(), user)) return nullptr;
  return record;
}

// The clone's name: the old one trimmed, one blank when it was not empty, "[cloned]".
std::string clone_name(const char* old) {
  std::string copy = old ? old : "";
  copy.push_back('\0');
  sz_trim(copy.data());
  const std::string name = copy.c_str();
  return name.empty() ? "[cloned]" : name + " [cloned]";
}

// Gives `record` a copy of `tree` and writes its file. A refused tree or a file not written leaves
// the record as it was (its previous tree back when the file failed); the caller keeps `tree`.
// `why` says why not for the page.
bool store_template(config_obj* record, const xml_obj* tree, std::string& why) {
  xml_ptr before = record->tree() ? record->copy_for_save() : nullptr;
  if (!record->attach_tree(xml_clone(tree), true)) {
    why = cgi_settings_refused("report template");
    return false;
  }
  if (config_write_object_file(record->copy_for_save(), record->id())) return true;
  why = cgi_not_written("report template");
  if (before) record->attach_tree(before.release(), true);
  return false;
}

bool render(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, const char* title,
            const char* action, const char* part, const std::string& subid, const cgi_page_vars& extra = {},
            config_obj* record = nullptr) {
  cgi_page_vars vars{{"hhint", "rtem0"}, {"is.reports", "true"}};
  for (const auto& v : extra) vars.push_back(v);
  cgi_page_vars values;
  if (!subid.empty()) values.emplace_back(".subid", subid);
  return cgi_render_page(c, keep_alive, session, user, title, "rtemplates", action, vars, part, true, values, record);
}

}  // namespace

bool rtemplate_visible(const config_obj* record, const kx6_user_obj* user) {
  const auto* t = dynamic_cast<const kx8_reporttemplate_obj*>(record);
  if (!t || !user) return false;
  return user->can("users", "edit") || t->visible_to(user->id(), false);
}

bool report_template_allowed(const char* named, const kx6_user_obj* user, const config_obj* stored) {
  if (!named || !*named) return true;
  if (stored && stored->tree() && std::strcmp(named, xml_get_text(stored->tree(), "rtemplate", "")) == 0) return true;
  int64_t id = 0;
  const config_ref t = config_read_id_digits(named, id) ? cfg_rtemplates().find(id) : config_ref();
  return t && rtemplate_visible(t.get(), user);
}

void rtemplate_fill_visible(tpl_list_store& lists, void* arg) {
  const auto* user = static_cast<const kx6_user_obj*>(arg);
  tpl_object_list* list = lists.current_list();
  if (!list) return;
  for (config_obj* r : cfg_rtemplates().get_all())
    if (rtemplate_visible(r, user)) list->add(r);
}

int report_template_new_edit_object(int64_t& id, kx6_viewstate_obj* session, bool& changed) {
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) return 1;
  if (id != 0) {
    if (cfg_rtemplates().contains(id)) id = 0;  // a stored template is never a new one
    const xml_obj* object = xml_find_child(vs, "object");
    const bool same = object && is_template_type(xml_get_int64(object, "typeid", 0)) &&
                      xml_get_int64(object, "id", 0) == id && id != 0;
    return same ? 2 : 1;
  }
  session->end_event();
  xml_free_children(vs, "object");
  xml_obj* object = xml_add_new_child(vs, "object");
  id = config_new_object_id();
  xml_set_value(object, "id", std::to_string(id).c_str());
  xml_set_value(object, "typeid", std::to_string(T::report_template).c_str());
  const uint32_t width = xml_get_uint(vs, "ui2/width", 300, 4000, 1004);
  xml_set_value(object, "width", std::to_string(width - 50).c_str());
  changed = true;
  return 2;
}

int rtemplate_edit_object(xml_obj* vs, int64_t id, config_ref& record) {
  record = cfg_rtemplates().find(id);
  if (!record || !vs) return 0;
  if (const xml_obj* object = xml_find_child(vs, "object")) {
    const int64_t held = xml_get_int64(object, "id", 0);
    if (held == 0) return 1;
    if (held == id) return 2;  // edits not yet saved stay
    xml_free_children(vs, "object");
  }
  if (xml_ptr copy = record->copy_for_save()) xml_add_child(vs, "object", copy.release());
  return 2;
}

bool cgi_rtemplates_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields&,
                         kx6_viewstate_obj*, kx6_user_obj*) {
  return to_hub(c, request, keep_alive);
}

bool cgi_rtemplates_sublist(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields&, const cgi_fields&,
                            kx6_viewstate_obj* session, kx6_user_obj* user) {
  cgi_render_options options;
  options.fill_lists = rtemplate_fill_visible;
  options.fill_arg = user;
  const std::string text = cgi_render_text_with(session, user, "Report Templates List", "rtemplates", "sublist",
                                                {{"hhint", "rtem0"}}, "v8_rtemplates.list.sub", false, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_rtemplates_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string subid = rtemplate_query_subid(query);
  int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("rtemplates add");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return to_hub(c, request, keep_alive);
  }
  // A view of a system template becomes a user template of its own. The browser is sent to the new
  // id: a later request under the old one would find no edit object of its id and lose the work.
  bool changed = false;
  if (const std::string* f = cgi_field_find("forcenew", query); f && ::strcasecmp(f->c_str(), "true") == 0)
    if (xml_obj* object = xml_find_child(vs, "object"); object && xml_get_int64(object, "typeid", 0) == T::default_report) {
      id = config_new_object_id();
      xml_set_value(object, "id", std::to_string(id).c_str());
      xml_set_value(object, "typeid", std::to_string(T::report_template).c_str());
      changed = true;
    }
  cgi_apply_layout_fields(query, vs, changed);
  if (report_template_new_edit_object(id, session, changed) != 2) {
    drop_edit(session, vs);
    guard.unlock();
    return to_hub(c, request, keep_alive);
  }
  cycle_fields(request, query, body, vs, nullptr, changed);
  xml_obj* object = xml_find_child(vs, "object");
  const int step = rtemplate_editor_step(session, query, body, object, id, subid, changed);
  if (step == rtemplate_step_main || step == rtemplate_step_item) {
    if (step == rtemplate_step_main) subid.clear();
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "rtemplates", "add", page_query(id, subid).c_str());
    return render(c, keep_alive, session, user, "Edit Report Template", "add", "v8_rtemplates.add", subid,
                  {{"rtid", std::to_string(id)}});
  }
  if (step == rtemplate_step_save || step == rtemplate_step_apply) {
    session->end_event();
    config_ref record(config_create_object(uint32_t(xml_get_int64(object, "typeid", T::report_template)), id));
    if (!record) {
      xml_free_children(vs, "object");
      guard.unlock();
      return alert_send_rejected(c, request, keep_alive,
                                 "A report template of this kind cannot be made, so it was not added");
    }
    xml_ptr tree(xml_clone(object));
    xml_free_children(tree.get(), "tags");
    config_apply_defaults(T::report_template, tree.get());
    std::string why;
    const bool stored = store_template(record.get(), tree.get(), why);
    // Kept in the session when refused, so the work can be mended.
    if (stored) {
      cfg_rtemplates().insert(record.get());
      xml_free_children(vs, "object");
      cgi_note_saved(vs);
    }
    guard.unlock();
    if (!stored) return alert_send_rejected(c, request, keep_alive, why);
    if (step == rtemplate_step_apply)
      return cgi_redirect_action(c, request, keep_alive, "rtemplates", "edit", alert_query_part("id", id).c_str());
    return to_hub(c, request, keep_alive);
  }
  drop_edit(session, vs);
  guard.unlock();
  return to_hub(c, request, keep_alive);
}

bool cgi_rtemplates_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string subid = rtemplate_query_subid(query);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("rtemplates edit");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  config_ref record;
  const int prepared = visible_template(id, user) ? rtemplate_edit_object(vs, id, record) : 0;
  if (prepared == 0) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  if (prepared == 1) {
    drop_edit(session, vs);
    guard.unlock();
    return to_hub(c, request, keep_alive);
  }
  cycle_fields(request, query, body, vs, &edit_lists(), changed);
  xml_obj* object = xml_find_child(vs, "object");
  const int step = rtemplate_editor_step(session, query, body, object, id, subid, changed);
  if (step == rtemplate_step_main || step == rtemplate_step_item) {
    if (step == rtemplate_step_main) subid.clear();
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed)
      return cgi_redirect_action(c, request, keep_alive, "rtemplates", "edit", page_query(id, subid).c_str());
    return render(c, keep_alive, session, user, "Edit Report Template", "edit", "v8_rtemplates.edit", subid,
                  {{"rtid", std::to_string(id)}}, record.get());
  }
  if (step == rtemplate_step_save || step == rtemplate_step_apply) {
    session->end_event();
    xml_ptr tree(xml_clone(object));
    alert_restore_tags(tree.get(), record->tree());
    std::string why;
    const bool stored = store_template(record.get(), tree.get(), why);
    if (stored) {
      xml_free_children(vs, "object");
      cgi_note_saved(vs);
    }
    guard.unlock();
    if (!stored) return alert_send_rejected(c, request, keep_alive, why);
    if (step == rtemplate_step_apply)
      return cgi_redirect_action(c, request, keep_alive, "rtemplates", "edit", alert_query_part("id", id).c_str());
    return to_hub(c, request, keep_alive);
  }
  drop_edit(session, vs);
  guard.unlock();
  return to_hub(c, request, keep_alive);
}

bool cgi_rtemplates_addwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  uint32_t page = cgi_field_uint_capped("page", query, std::numeric_limits<uint32_t>::max(), 0);
  int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("rtemplates addwiz");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  if (!vs || cancel || report_template_new_edit_object(id, session, changed) != 2) {
    drop_edit(session, vs);
    guard.unlock();
    return to_hub(c, request, keep_alive);
  }
  cycle_fields(request, query, body, vs, &wizard_lists(), changed);
  xml_obj* sel = xml_make_path(vs, "wiz/rtempl");
  if (page == 0) {
    xml_clear(sel);
    xml_set_value(sel, "tf", "day");
    xml_set_value(sel, "vs", "week");
    const char* mode = xml_get_text(vs, "ui/rtempl/linemode", "");
    if (!*mode) {
      mode = "area";
      xml_set_value_at_path(vs, "ui/rtempl/linemode", mode);
    }
    xml_set_value(sel, "linemode", mode);
    xml_set_value(sel, "sel", "single");
    xml_add_new_child(sel, "grps");
    page = 1;
    changed = true;
  }
  if (::strcasecmp(xml_get_text(sel, "sel", "single"), "single") == 0) xml_keep_first_id(xml_find_child(sel, "monitors"));
  else xml_dedupe_id_list(xml_find_child(sel, "monitors"));
  xml_keep_first_id(xml_find_child(sel, "grps"));
  if (page == 3 && xml_get_bool(sel, "refreshsupported", false)) {
    report_selection_statistic_kinds(sel);
    xml_set_value(sel, "refreshsupported", "false");
  }
  if (page == 4 && !changed) {
    const char* mode = xml_get_text(sel, "linemode", "");
    xml_set_value_at_path(vs, "ui/rtempl/linemode", *mode ? mode : "Area");
    report_layout_from_selection(sel, xml_find_child(vs, "object"), user ? user->id() : 0, 0, user);
  }
  if (page > 4) {
    page = 4;
    changed = true;
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  const std::string where = "id=" + std::to_string(id) + "&page=" + std::to_string(page);
  if (changed) return cgi_redirect_action(c, request, keep_alive, "rtemplates", "addwiz", where.c_str());
  return cgi_render_page(c, keep_alive, session, user, "Add Report Template Wizard", "rtemplates", "addwiz",
                         {{"hhint", "rtem0"},
                          {"is.reports", "true"},
                          {"page", std::to_string(page)},
                          {"page.prev", std::to_string(page - 1)},
                          {"page.next", std::to_string(page + 1)},
                          {"html.head.token", "<$ v8_rtemplates.wiz.inc $>"}},
                         "v8_rtemplates.wiz");
}

bool cgi_rtemplates_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj*, kx6_user_obj* user) {
  const std::vector<int64_t> ids = action_ids(query, body);
  std::string not_cloned;  // the first failure's reason: a copy not made is not shown as made
  config_lock_guard guard("rtemplates clone");
  guard.lock_write();
  for (int64_t old : ids) {
    config_ref source = visible_template(old, user);
    xml_ptr tree = source ? source->copy_for_save() : nullptr;
    if (!tree) continue;
    xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
    if (!user || !user->has_access("rtemplates", 34)) xml_free_children(tree.get(), "tags");
    if (!xml_find_child(tree.get(), "tags")) xml_add_new_child(tree.get(), "tags");
    const int64_t id = config_new_object_id();
    xml_set_value(tree.get(), "id", std::to_string(id).c_str());
    xml_set_value(tree.get(), "typeid", std::to_string(T::report_template).c_str());
    xml_set_value(ui, "name", clone_name(xml_get_text(ui, "name", "")).c_str());
    config_ref record(config_create_object(T::report_template, id));
    std::string why;
    if (record && store_template(record.get(), tree.get(), why))
      cfg_rtemplates().insert(record.get());
    else if (not_cloned.empty())
      not_cloned = why;
  }
  guard.unlock();
  if (!not_cloned.empty()) return alert_send_rejected(c, request, keep_alive, not_cloned);
  return to_hub(c, request, keep_alive);
}

bool cgi_rtemplates_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::vector<int64_t> ids = action_ids(query, body);
  std::string kept;
  config_lock_guard guard("rtemplates del");
  guard.lock_write();
  for (int64_t id : ids) {
    config_ref record = visible_template(id, user);
    if (!record || record->type_id() != T::report_template) continue;  // system templates stay
    // A template whose file stays would be back at the next start: it stays here too.
    if (!cgi_remove_record_file(record->type_id(), id, "report template",
                                xml_get_text(record->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    cfg_rtemplates().remove(id);
  }
  if (!kept.empty()) cgi_note_not_saved(session ? session->tree() : nullptr, kept);
  guard.unlock();
  return to_hub(c, request, keep_alive);
}
