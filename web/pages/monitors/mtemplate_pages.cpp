#include "web/pages/monitors/mtemplate_pages.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/mtemplate_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/monitors/monitor_forms.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h); the title parts are looked up by the
// monitor type of the default templates the store makes.
namespace {
constexpr const char* mtemplate_pages_templates_names[] = {
    "si_mtemplates.list.main", "si_mtemplates.basictemplate.edit",
    "si_mtemplates.title.0",   "si_mtemplates.title.1",   "si_mtemplates.title.2",   "si_mtemplates.title.3",
    "si_mtemplates.title.4",   "si_mtemplates.title.5",   "si_mtemplates.title.6",   "si_mtemplates.title.7",
    "si_mtemplates.title.8",   "si_mtemplates.title.9",   "si_mtemplates.title.10",  "si_mtemplates.title.11",
    "si_mtemplates.title.12",  "si_mtemplates.title.13",  "si_mtemplates.title.14",  "si_mtemplates.title.15",
    "si_mtemplates.title.16",  "si_mtemplates.title.17",  "si_mtemplates.title.18",  "si_mtemplates.title.19",
    "si_mtemplates.title.20",  "si_mtemplates.title.21",  "si_mtemplates.title.22",  "si_mtemplates.title.23",
    "si_mtemplates.title.24",  "si_mtemplates.title.25",  "si_mtemplates.title.26",  "si_mtemplates.title.27",
    "si_mtemplates.title.28",  "si_mtemplates.title.29",  "si_mtemplates.title.30",  "si_mtemplates.title.31",
    "si_mtemplates.title.32",  "si_mtemplates.title.33",  "si_mtemplates.title.34",  "si_mtemplates.title.35",
    "si_mtemplates.title.36",  "si_mtemplates.title.37",  "si_mtemplates.title.38",  "si_mtemplates.title.39",
    "si_mtemplates.title.40",  "si_mtemplates.title.41",  "si_mtemplates.title.42",  "si_mtemplates.title.200",
    "si_mtemplates.title.201", "si_mtemplates.title.202", "si_mtemplates.title.203", "si_mtemplates.title.206",
    "si_mtemplates.title.207", "si_mtemplates.title.208", "si_mtemplates.title.209", "si_mtemplates.title.210",
    "si_mtemplates.title.211", "si_mtemplates.title.212", "si_mtemplates.title.213", "si_mtemplates.title.214",
    "si_mtemplates.title.215", "si_mtemplates.title.216", "si_mtemplates.title.217",
};
}  // namespace
const tpl_name_table mtemplate_pages_templates{mtemplate_pages_templates_names};

// The table's names from the third on are the title parts, the type after their last ".".
bool mtemplate_type_title(const char* monitor_type, std::string& title) {
  const char* name = nullptr;
  for (size_t i = 2; i < std::size(mtemplate_pages_templates_names) && !name; ++i)
    if (std::strcmp(std::strrchr(mtemplate_pages_templates_names[i], '.') + 1, monitor_type) == 0)
      name = mtemplate_pages_templates_names[i];
  const tpl_part_ref part = name ? tpl_find_part(name) : tpl_part_ref();
  if (!part) return false;
  std::string_view text = part.text();
  const size_t first = text.find_first_not_of(" \t\r\n");
  title = first == std::string_view::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  return true;
}

namespace {

namespace T = config_typeid;

bool is_post(const xml_obj* request) { return ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

// One custom copy of `source` (under the write lock); false when it was not stored.
bool clone_template(config_obj* source) {
  xml_ptr tree = source->copy_for_save();
  if (!tree) return false;
  xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
  if (source->type_id() == T::default_mtemplate) {
    sz_ptr type;
    std::string title;
    if (source->get_property(".mtemplates.monitortype", type) && type && mtemplate_type_title(type.get(), title))
      xml_set_value(ui, "name", title.c_str());
  }
  const int64_t id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(ui, "name", alert_clone_name(xml_get_text(ui, "name", "")).c_str());
  xml_set_value(tree.get(), "typeid", std::to_string(T::custom_mtemplate).c_str());
  config_ref record(config_create_object(T::custom_mtemplate, id));
  if (!record || !record->attach_tree(tree.release(), true)) return false;
  if (!config_write_object_file(record->copy_for_save(), id)) return false;
  cfg_mtemplates().insert(record.get());
  return true;
}

}  // namespace

bool cgi_mtemplates_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("mtemplates list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const cgi_list_next next =
      cgi_list_page_cycle(request, query, body, vs, "mtemplates", {"sort", "page", "pagesize", "section"}, false);
  guard.unlock();
  if (next == cgi_list_next::reload) return cgi_redirect_action(c, request, keep_alive, "mtemplates", "list");
  return cgi_render_page(c, keep_alive, session, user, "Monitor Templates List", "mtemplates", "list", {},
                         "si_mtemplates.list.main");
}

bool cgi_mtemplates_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                          kx6_viewstate_obj*, kx6_user_obj*) {
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("mtemplates clone");
  guard.lock_write();
  if (config_ref source = cfg_mtemplates().find(id)) clone_template(source.get());
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "mtemplates", "list");
}

bool cgi_mtemplates_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj* session, kx6_user_obj*) {
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("mtemplates del");
  guard.lock_write();
  config_ref record = cfg_mtemplates().find(id);
  // By the tree's "typeid": a default template stays, whatever record class holds it. One whose
  // file stays would be back at the next start: it stays here too.
  std::string kept;
  if (record && xml_get_int64(record->tree(), "typeid", 0) != T::default_mtemplate &&
      cgi_remove_record_file(record->type_id(), id, "monitor template",
                             xml_get_text(record->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
    cfg_mtemplates().remove(id);
  if (!kept.empty()) cgi_note_not_saved(session ? session->tree() : nullptr, kept);
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "mtemplates", "list");
}

bool cgi_mtemplates_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false), clone = cgi_field_bool("clone", query, false);
  const bool debug = cgi_field_find("debug", query) != nullptr;
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("mtemplates edit");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  config_ref record = id ? cfg_mtemplates().find(id) : nullptr;
  if (!record || !record->tree() || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  alert_keep_edit_copy(vs, *record, id);
  if (is_post(request)) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  monitor_rows_from_fields(body, vs);
  xml_free_children(vs, "once");
  const std::string back = alert_query_part("id", id);
  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "mtemplates", "list", back.c_str());
  }
  if (session->get_event_id() != 0 && session->get_event_sponsor() != id) session->end_event();
  if (save || apply) {
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    bool written = false;
    std::string why = cgi_form_closed("monitor template");
    if (tree) {
      // The template stays one of its type.
      xml_set_value(tree.get(), "monitortype", xml_get_text(record->tree(), "monitortype", ""));
      why = cgi_save_reason(config_save_tree(*record, std::move(tree)), "monitor template");
      written = why.empty();
    }
    if (written) cgi_note_saved(vs);
    guard.unlock();
    if (!written) return alert_send_rejected(c, request, keep_alive, why);
    if (clone) return cgi_redirect_action(c, request, keep_alive, "mtemplates", "clone", back.c_str());
    if (apply) return cgi_redirect_action(c, request, keep_alive, "mtemplates", "edit", back.c_str());
    return cgi_redirect_action(c, request, keep_alive, "mtemplates", "list");
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "mtemplates", "edit", back.c_str());
  cgi_page_vars vars;
  if (debug) vars.push_back({"debug", "visible"});
  return cgi_render_page(c, keep_alive, session, user, "Monitor Templates Edit", "mtemplates", "edit", vars,
                         "si_mtemplates.basictemplate.edit", true, {}, record.get());
}
