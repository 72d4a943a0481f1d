#include "web/pages/smartgroups/smartgroup_pages.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/quirks.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/smartgroup_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/container_tools.h"
#include "web/pages/smartgroups/smartgroup_form.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* smartgroup_pages_templates_names[] = {
    "v8_filters.edit",
    "v8_filters.list.sub",
};
}  // namespace
const tpl_name_table smartgroup_pages_templates{smartgroup_pages_templates_names};

namespace {

constexpr uint32_t smart_type = config_typeid::smart_group;

xml_obj* view_state(kx6_viewstate_obj* session) {
  if (!session->tree()) session->attach_tree(xml_new(), true);
  return session->tree();
}

// A subid field counts when it is all digits.
int64_t numeric_subid(const cgi_fields& query) {
  const std::string* v = cgi_field_find("subid", query);
  int64_t id = -1;
  if (!v || !container_digits_id(*v, id)) return -1;
  return id;
}

std::string subid_description(int64_t subid) { return "viewsubid:" + std::to_string(subid); }

// The constraint whose "subid" equals `subid` (case ignored, as the list stores text).
xml_obj* constraint_of(xml_obj* edit, int64_t subid) {
  return xml_find_path(edit, "constraints/?", "subid", std::to_string(subid).c_str(), true);
}

// A copy of the constraint becomes the working copy of a new sub-editor event.
void open_sub_editor(kx6_viewstate_obj* session, int64_t group_id, int64_t subid, xml_obj* constraint,
                     const char* subkind) {
  const int64_t event = session->begin_event(group_id, subid_description(subid).c_str());
  xml_ptr results(xml_new());
  xml_add_child(results.get(), "obj", constraint);
  xml_set_value(results.get(), "subkind", subkind);
  session->set_event_results(event, std::move(results));
}

// The sub-editor of one constraint (step 3 of the editor).
int sub_editor(kx6_viewstate_obj* session, xml_obj* vs, xml_obj* edit, int64_t group_id, int64_t& subid,
               bool save, bool apply, bool& changed) {
  xml_obj* working = nullptr;
  if (session->get_event_sponsor() == group_id && session->event_desc_is(subid_description(subid).c_str()))
    working = xml_find_path(vs, "event/results/obj", nullptr, nullptr, false);
  if (!working) {
    session->end_event();
    xml_obj* constraint = constraint_of(edit, subid);
    if (!constraint) {
      subid = -1;
      changed = true;
      return smartgroup_show;
    }
    open_sub_editor(session, group_id, subid, xml_clone(constraint), "constraint");
    working = xml_find_path(vs, "event/results/obj", nullptr, nullptr, false);
  }
  if (!save && !apply) return smartgroup_show_sub;
  xml_obj* target = constraint_of(edit, subid);
  if (target) xml_clear(target);
  else target = xml_add_new_child(xml_make_path(edit, "constraints"), "constraint");
  if (working) xml_move_items(target, working);
  xml_set_value(target, "dirty", "true");
  session->end_event();
  changed = true;
  if (apply) return smartgroup_show_sub;
  subid = -1;
  return smartgroup_show;
}

// The constraint elements of the edit object, in order.
xml_obj* constraints_of(xml_obj* edit) { return xml_find_child(edit, "constraints"); }

// The editor's commands on the list (step 4 of the editor); true when one applied.
void list_command(const cgi_fields& query, const cgi_fields& body, xml_obj* edit, bool& changed) {
  int64_t at = -1;
  const std::string* up = cgi_field_find("moveup", query);
  const std::string* down = cgi_field_find("movedown", query);
  if (up || down) {
    changed = true;
    if (!container_digits_id(up ? *up : *down, at)) return;
    if (xml_obj* c = constraint_of(edit, at)) {
      if (up ? xml_move_up(c) : xml_move_down(c)) xml_set_value(c, "dirty", "true");
    }
    return;
  }
  const std::string* unlink = cgi_field_find("unlink", query);
  if (unlink) {
    if (::strcasecmp(unlink->c_str(), "true") != 0) return;
    kx6_filter_obj::number_constraints(edit, false);
    for (int64_t id : container_posted_ids(body, "id"))
      while (xml_obj* c = constraint_of(edit, id)) xml_free(xml_remove_child(constraints_of(edit), c));
  }
}

}  // namespace

int smartgroup_edit_object(xml_obj* vs, int64_t id, xml_obj*& edit, config_obj*& record) {
  record = nullptr;
  edit = nullptr;
  config_ref found = cfg_containers().find(id);
  if (!found || found->type_id() != smart_type) return 0;
  xml_obj* object = xml_find_child(vs, "object");
  if (!object || xml_get_int64(object, "id", 0) != id) {
    xml_free_children(vs, "object");
    xml_ptr copy = found->copy_for_save();
    object = copy ? copy.release() : xml_new();
    xml_add_child(vs, "object", object);
  }
  record = found.release();
  edit = object;
  return xml_get_int64(object, "id", 0) == 0 ? 1 : 2;
}

int smartgroup_constraint_editor(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                                 xml_obj* vs, xml_obj* edit, int64_t group_id, int64_t& subid, bool& changed) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  subid = numeric_subid(query);
  if (cancel) {
    session->end_event();
    changed = true;
    const bool had = subid >= 0;
    subid = -1;
    return had ? smartgroup_show : smartgroup_leave;
  }
  if (subid >= 0) return sub_editor(session, vs, edit, group_id, subid, save, apply, changed);

  session->end_event();
  if (cgi_field_find("moveup", query) || cgi_field_find("movedown", query) || cgi_field_find("unlink", query)) {
    list_command(query, body, edit, changed);
  } else if (cgi_field_bool("addaction", query, false)) {
    xml_obj* list = xml_make_path(edit, "constraints");
    xml_obj* fresh = xml_add_new_child(list, "constraint");
    xml_set_value(fresh, "mode", "5");
    xml_set_value(fresh, "name", "nv/ui/name");
    kx6_filter_obj::number_constraints(edit, false);
    const char* number = xml_value_text(fresh, "subid");
    int64_t id = -1;
    if (number && container_digits_id(number, id)) {
      // It joins the list only when the sub-editor saves it.
      xml_remove_child(list, fresh);
      session->end_event();
      open_sub_editor(session, group_id, id, fresh, "");
      subid = id;
      return smartgroup_show_sub;
    }
  }
  if (save) return smartgroup_save;
  if (apply) return smartgroup_apply;
  return smartgroup_show;
}

namespace {

bool caching_on() { return quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled(); }

// The SmartGroup defaults replace "constraints" wholesale, which would drop the rules the user just
// made: they only fill what the tree lacks.
void fill_defaults(xml_obj* tree) {
  xml_ptr defaults(xml_new());
  config_apply_defaults(smart_type, defaults.get());
  for (xml_item* it = defaults->first; it; it = it->next) {
    if (it->is_element() ? xml_find_child(tree, it->name) != nullptr : xml_find_value(tree, it->name) != nullptr)
      continue;
    if (it->is_element()) xml_add_child(tree, it->name, xml_clone(it->child));
    else xml_add_value(tree, it->name, it->text);
  }
}

std::string subid_query(int64_t subid) { return "subid=" + std::to_string(subid) + "&"; }

// What a person reads for the group a rule names: its name, or that no group has the id any more.
std::string group_label(const std::string& id_text) {
  int64_t id = 0;
  if (!config_read_decimal_id(id_text.c_str(), id) || id == 0) return "No group";
  config_ref record = cfg_containers().find(id);
  if (!record) return "Deleted Group (" + id_text + ")";
  const char* name = record->tree() ? xml_get_text(record->tree(), "nv/ui/name", "") : "";
  return *name ? name : "Group " + id_text;
}

// "rulegroup.<id>" for the group of every rule on the page and of the rule in the sub-editor.
// Under the configuration lock.
void add_group_labels(const xml_obj* vs, cgi_page_vars& vars) {
  std::vector<std::string> ids;
  const xml_obj* rules = xml_find_path(vs, "object/constraints", nullptr, nullptr, false);
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next)
    if (it->is_element()) ids.emplace_back(xml_get_text(it->child, "id", ""));
  ids.emplace_back(xml_get_text(vs, "event/results/obj/id", ""));
  for (const std::string& id : ids) {
    const std::string key = "rulegroup." + id;
    bool known = false;
    for (const auto& v : vars) known = known || v.first == key;
    if (!known) vars.emplace_back(key, group_label(id));
  }
}

// The place of rule `subid` in the SmartGroup's list, from 1, as a person counts the rows; "" for a
// rule the sub-editor has not added yet.
std::string rule_place(const xml_obj* vs, int64_t subid) {
  const xml_obj* rules = xml_find_path(vs, "object/constraints", nullptr, nullptr, false);
  const std::string wanted = std::to_string(subid);
  int place = 0;
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    ++place;
    if (wanted == xml_get_text(it->child, "subid", "")) return std::to_string(place);
  }
  return {};
}

// Answers 2 and 3 of add and edit: a redirect after a change, else the page.
bool show_page(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user,
               config_lock_guard& guard, xml_obj* vs, bool changed, int answer, int64_t id, int64_t subid,
               bool add) {
  if (!changed) cgi_pending_to_once(vs);
  cgi_page_vars vars{{"hhint", add ? "filt1" : "filt2"}, {"is.devices", "true"}};
  if (!changed) add_group_labels(vs, vars);
  const bool sub = answer == smartgroup_show_sub && subid >= 0;
  const std::string place = sub ? rule_place(vs, subid) : std::string();
  guard.unlock();
  const std::string id_query = container_id_query(id);
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "filters", add ? "add" : "edit", id_query.c_str(),
                               sub ? subid_query(subid).c_str() : nullptr);
  cgi_page_vars values;
  values.push_back({".subid", sub ? std::to_string(subid) : std::string()});
  values.push_back({".id", std::to_string(id)});
  values.push_back({".subplace", place});
  return cgi_render_page(c, keep_alive, session, user, add ? "Add Smart Group" : "Edit Smart Group", "filters",
                         add ? "add" : "edit", vars, "v8_filters.edit", true, values);
}

bool to_list(wsTcp& c, xml_obj* request, bool keep_alive) {
  return cgi_redirect_action(c, request, keep_alive, "filters", "list");
}

}  // namespace

bool cgi_filters_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("filters add");
  guard.lock_write();
  xml_obj* vs = view_state(session);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  xml_obj* edit = nullptr;
  if (smartgroup_form_begin_new(id, session, edit, changed) != 2 || !edit) {
    session->end_event();
    xml_free_children(vs, "object");
    guard.unlock();
    return to_list(c, request, keep_alive);
  }
  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;
  edit = xml_find_child(vs, "object");
  int64_t subid = -1;
  const int answer = edit ? smartgroup_constraint_editor(session, query, body, vs, edit, id, subid, changed) : 1;
  if (answer < smartgroup_show || answer > smartgroup_apply) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return to_list(c, request, keep_alive);
  }
  if (answer == smartgroup_save || answer == smartgroup_apply) {
    session->end_event();
    config_ref record(config_create_object(smart_type, id));
    if (!record) {
      xml_free_children(vs, "object");
      guard.unlock();
      return container_rejected(c, request, keep_alive, "A SmartGroup cannot be made, so it was not added");
    }
    xml_ptr tree(xml_remove_child(vs, edit));
    xml_free_children(tree.get(), "tags");
    fill_defaults(tree.get());
    bool written = false;
    std::string why;
    if (!record->attach_tree(tree.release(), true))
      why = cgi_settings_refused("new SmartGroup");
    else if (!(written = config_write_object_file(record->copy_for_save(), id)))
      why = cgi_not_written("new SmartGroup", "it was not added");
    if (written) {
      cfg_containers().insert(record.get());
      if (caching_on()) config_mark_smartgroups_stale();
    }
    if (written) cgi_note_saved(vs);
    guard.unlock();
    if (!written) return container_rejected(c, request, keep_alive, why);
    const std::string q = container_id_query(id);
    if (answer == smartgroup_apply) return cgi_redirect_action(c, request, keep_alive, "filters", "edit", q.c_str());
    if (cgi_field_bool("load", query, false)) return cgi_redirect_action(c, request, keep_alive, "filters", "load", q.c_str());
    return to_list(c, request, keep_alive);
  }
  return show_page(c, request, keep_alive, session, user, guard, vs, changed, answer, id, subid, true);
}

bool cgi_filters_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("filters edit");
  guard.lock_write();
  xml_obj* vs = view_state(session);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  xml_obj* edit = nullptr;
  config_obj* found = nullptr;
  const int got = smartgroup_edit_object(vs, id, edit, found);
  config_ref record(found);
  if (got == 0) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  if (got == 1) {
    session->end_event();
    xml_free_children(vs, "object");
    guard.unlock();
    return to_list(c, request, keep_alive);
  }
  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;
  edit = xml_find_child(vs, "object");
  int64_t subid = -1;
  const int answer = edit ? smartgroup_constraint_editor(session, query, body, vs, edit, id, subid, changed) : 1;
  if (answer < smartgroup_show || answer > smartgroup_apply) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return to_list(c, request, keep_alive);
  }
  if (answer == smartgroup_save || answer == smartgroup_apply) {
    session->end_event();
    xml_ptr tree(xml_remove_child(vs, edit));
    xml_free_children(tree.get(), "tags");
    xml_ptr tags;
    if (record->copy_subtree("tags", tags) && tags) xml_add_child(tree.get(), "tags", tags.release());
    // A record whose file cannot be written gets its old tree back, so record and file agree.
    xml_ptr previous(record->tree() ? xml_clone(record->tree()) : nullptr);
    bool written = false;
    std::string why = cgi_settings_refused("SmartGroup");
    if (record->attach_tree(tree.release(), true)) {
      written = config_write_object_file(record->copy_for_save(), id);
      if (!written) why = cgi_not_written("SmartGroup");
      if (!written && previous) record->attach_tree(previous.release(), true);
      if (written && caching_on()) config_mark_smartgroups_stale();
    }
    if (written) cgi_note_saved(vs);
    // This hold changed no monitor or container but by the new trees, which the record notes.
    config_journal_vouch();
    guard.unlock();
    if (!written) return container_rejected(c, request, keep_alive, why);
    if (answer == smartgroup_apply)
      return cgi_redirect_action(c, request, keep_alive, "filters", "edit", container_id_query(id).c_str());
    return to_list(c, request, keep_alive);
  }
  return show_page(c, request, keep_alive, session, user, guard, vs, changed, answer, id, subid, false);
}

namespace {

// " \t" trimmed at both ends.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The clone of one SmartGroup, written and registered; its parent is the source's. False when
// refused or not written, or when its parent's file did not take it (nothing registered, no file
// left), with `why`.
bool clone_smartgroup(config_obj* source, kx6_user_obj* user, std::string& why) {
  why = "The copy of the SmartGroup refused its settings, so it was not made";
  xml_ptr tree = source->copy_for_save();
  if (!tree) return false;
  xml_make_path(tree.get(), "nv/ui");
  if (!user || !user->has_access("filters", 34)) xml_free_children(tree.get(), "tags");
  xml_make_path(tree.get(), "tags");
  const int64_t id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(tree.get(), "enabled", "false");
  const std::string old_name = trimmed(xml_get_text(tree.get(), "nv/ui/name", ""));
  const std::string name = old_name.empty() ? std::string("[cloned]") : old_name + " [cloned]";
  xml_set_value_at_path(tree.get(), "nv/ui/name", name.c_str());
  const int64_t parent_id = xml_get_int64(tree.get(), "parentid", 0);
  xml_set_value(tree.get(), "parentid", "0");
  config_ref record(config_create_object(smart_type, id));
  if (!record || !record->attach_tree(tree.release(), true)) return false;
  if (!config_write_object_file(record->copy_for_save(), id)) {
    why = "The copy of the SmartGroup could not be written (" + cgi_last_error_reason() + "), so it was not made";
    return false;
  }
  cfg_containers().insert(record.get());
  // Without its place it would be nowhere after a restart: it is taken out again.
  config_ref parent = parent_id ? cfg_containers().find(parent_id) : config_ref();
  if (parent && !config_place_new(cfg_containers(), record.get(), parent.get())) {
    why = cgi_placement_not_written("copy of the SmartGroup", "it was not made");
    return false;
  }
  return true;
}

}  // namespace

bool cgi_filters_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                       kx6_viewstate_obj*, kx6_user_obj* user) {
  config_lock_guard guard("filters clone");
  guard.lock_write();
  std::string not_cloned;  // the first failure's reason: a copy not made is not shown as made
  for (int64_t id : container_posted_ids(body, "id")) {
    config_ref source = cfg_containers().find(id);
    std::string why;
    if (source && source->type_id() == smart_type && !clone_smartgroup(source.get(), user, why) && not_cloned.empty())
      not_cloned = why;
  }
  guard.unlock();
  if (!not_cloned.empty()) return container_rejected(c, request, keep_alive, not_cloned);
  return to_list(c, request, keep_alive);
}

bool cgi_filters_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                     kx6_viewstate_obj*, kx6_user_obj*) {
  config_lock_guard guard("filters del");
  guard.lock_write();
  config_changeset changes;
  std::string kept;
  for (int64_t id : container_posted_ids(body, "id")) {
    config_ref victim = cfg_containers().find(id);
    if (!victim || victim->type_id() != smart_type) continue;
    // One whose file stays would be back at the next start: it stays here too.
    if (!cgi_remove_record_file(smart_type, id, "SmartGroup",
                                xml_get_text(victim->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    kx6_group_obj* g = config_as_group(victim.get());
    config_ref parent = g && g->parent_id() ? cfg_containers().find(g->parent_id()) : config_ref();
    changes.remove_object(parent.get(), victim.get(), true);
  }
  // The deletions stand whatever a parent's file could not take: a list naming a record whose file
  // is gone is dropped at the next start (the write logged which file and why).
  changes.commit();
  guard.unlock();
  if (!kept.empty()) return container_rejected(c, request, keep_alive, kept);
  return to_list(c, request, keep_alive);
}

bool cgi_filters_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* from = cgi_field_find("from", query);
  const bool keep_from = from && (::strcasecmp(from->c_str(), "sublist") == 0 || ::strcasecmp(from->c_str(), "monitors") == 0);
  bool changed = false;
  {
    config_lock_guard guard("filters sublist");
    guard.lock_write();
    xml_obj* vs = view_state(session);
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "filters", "sublist");
  cgi_page_vars vars;
  if (keep_from) vars.push_back({"from", *from});
  cgi_render_options options;
  options.no_xml = true;
  const std::string text = cgi_render_text_with(session, user, "Filters List", "filters", "sublist", vars,
                                                "v8_filters.list.sub", false, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
