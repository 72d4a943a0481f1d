#include "web/pages/devices/container_pages.h"

#include <strings.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/container_tools.h"
#include "web/pages/devices/groups_list_text.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* container_pages_templates_names[] = {
    "v8_grp.edit",
    "v8_filters.edit",
    "v8_device.edit",
    "v8_subnet.edit",
};
}  // namespace
const tpl_name_table container_pages_templates{container_pages_templates_names};

namespace {

namespace T = config_typeid;

bool creatable(uint32_t type) {
  return type == T::group || type == T::smart_group || type == T::device || type == T::subnet;
}

const char* template_of(uint32_t type) {
  switch (type) {
    case T::device: return "v8_device.edit";
    case T::subnet: return "v8_subnet.edit";
    case T::smart_group: return "v8_filters.edit";
    default: return "v8_grp.edit";
  }
}

// Posted children and members of one request all count.
const std::vector<const char*>& list_append() {
  static const std::vector<const char*> list{"object/col/*", "object/depends/*"};
  return list;
}

// Steps 4 to 8 of the edit-page cycle (the layout fields only with `layout`), the container lists
// appended with `member_lists`.
bool viewstate_update(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                      bool layout = true, bool member_lists = true) {
  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  if (layout) cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), member_lists ? &list_append() : nullptr);
  xml_free_children(vs, "once");
  return changed;
}

// The device form's type choice: the server settings' device type list, copied afresh.
void copy_device_types(xml_obj* vs) {
  xml_free_children(vs, "devicetypes");
  if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID))
    if (const xml_obj* types = site->tree() ? xml_find_child(site->tree(), "devicetypes") : nullptr)
      xml_add_child(vs, "devicetypes", xml_clone(types));
}

xml_obj* view_state(kx6_viewstate_obj* session) {
  if (!session->tree()) session->attach_tree(xml_new(), true);
  return session->tree();
}

int64_t object_id(const xml_obj* vs) {
  const xml_obj* object = xml_find_child(vs, "object");
  return object ? xml_get_int64(object, "id", 0) : 0;
}

// A fresh edit object of kind `type` (0: the asked kind, a group by default) below the asked parent;
// the parent sets `changed`.
void fresh_object(xml_obj* vs, const cgi_fields& query, const cgi_fields& body, uint32_t type, bool& changed) {
  xml_obj* object = xml_find_child(vs, "object");
  if (object) xml_clear(object);
  else object = xml_add_new_child(vs, "object");
  if (!type) {
    type = cgi_field_uint_capped("type", query, UINT32_MAX, 0);
    if (!creatable(type)) type = cgi_field_uint_capped("type", body, UINT32_MAX, 0);
    if (!creatable(type)) type = T::group;
  }
  int64_t parent = cgi_field_int64("parentid", query, 0);
  if (!parent) parent = cgi_field_int64("parentid", body, 0);
  if (parent) changed = true;
  const int64_t id = config_new_object_id();
  xml_set_value(object, "id", std::to_string(id).c_str());
  xml_set_value(object, "typeid", std::to_string(type).c_str());
  xml_set_value(object, "parentid", std::to_string(parent).c_str());
  xml_add_new_child(object, "col");
  xml_add_new_child(object, "depends");
  config_apply_defaults(type, object);
}

struct kind_texts {
  const char* title;
  const char* grp_type;
};
kind_texts add_texts(uint32_t type) {
  switch (type) {
    case T::device: return {"Device Add", "Device"};
    case T::subnet: return {"Subnet Add", "Subnet"};
    case T::smart_group: return {"Dynamic Group Add", "SmartGroup"};
    default: return {"Group Add", "Group"};
  }
}

struct edit_texts {
  const char* title;
  const char* area;
};
edit_texts edit_texts_of(uint32_t type) {
  switch (type) {
    case T::device: return {"Device Edit", "devices"};
    case T::subnet: return {"Subnet Edit", "subnet"};
    case T::smart_group: return {"Dynamic Group Edit", "groups"};
    default: return {"Group Edit", "groups"};
  }
}

}  // namespace

config_ref container_parent_for_new(int64_t parent_id) {
  config_ref parent = parent_id ? cfg_containers().find(parent_id) : config_ref();
  if (!parent || parent->type_id() == T::smart_group || !config_as_group(parent.get()))
    parent = cfg_containers().find(cfg_orphaned_group_id());
  return parent;
}

config_ref container_create_from_edit(xml_obj* vs, std::string& why) {
  xml_obj* edited = xml_find_child(vs, "object");
  if (!edited) {
    why = cgi_form_closed("new group");
    return {};
  }
  xml_remove_child(vs, edited);
  xml_ptr tree(edited);
  xml_free_children(tree.get(), "tags");
  xml_obj* depends = xml_find_child(tree.get(), "depends");
  xml_ptr members(depends ? xml_remove_child(tree.get(), depends) : nullptr);
  const int64_t parent_id = xml_get_int64(tree.get(), "parentid", 0);
  uint32_t type = uint32_t(xml_get_uint(tree.get(), "typeid", 0, UINT32_MAX, T::group));
  if (!creatable(type)) {
    type = T::group;
    xml_set_value(tree.get(), "typeid", std::to_string(type).c_str());
  }
  const int64_t id = xml_get_int64(tree.get(), "id", 0);
  const std::string what = std::string("new ") + container_word(type);
  config_ref record(config_create_object(type, id));
  if (!record || id == 0 || !record->attach_tree(tree.release(), true)) {
    why = cgi_settings_refused(what);
    return {};
  }
  if (!config_write_object_file(record->copy_for_save(), id)) {
    why = cgi_not_written(what);
    return {};
  }
  cfg_containers().insert(record.get());
  config_changeset changes;
  config_ref parent = container_parent_for_new(parent_id);
  if (parent) changes.move_to_group(parent.get(), record.get());
  xml_iter it{members.get()};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* v = nullptr;
  while (members && xml_iter_next(it, &name, &child, &v)) {
    int64_t member = 0;
    if (v && container_digits_id(v->text, member)) changes.add_member_by_id(record.get(), member);
  }
  changes.queue_for_save(record.get());
  if (changes.commit()) return record;
  // Its place or members did not reach the files (the write logged why): the new container is
  // taken out again rather than come back elsewhere, or without its members, at the next start.
  why = std::string("A file that places the new ") + container_word(type) +
        " or lists its members could not be written (" + cgi_last_error_reason() + "), so the " + container_word(type) +
        " was not added";
  config_changeset undo;
  undo.remove_object(parent.get(), record.get(), true);
  undo.commit();
  return {};
}

bool container_add_cycle(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user, const container_add_kind& kind) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);

  config_lock_guard guard(kind.lock_name);
  guard.lock_write();
  xml_obj* vs = view_state(session);
  copy_device_types(vs);
  bool changed = false;
  if (kind.layout_first) cgi_apply_layout_fields(query, vs, changed);
  if (id != 0) {
    // Only the pending add of this id goes on; anything else starts afresh.
    if (cfg_containers().find(id) || object_id(vs) != id) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, kind.area, "add");
    }
  } else {
    fresh_object(vs, query, body, kind.type, changed);
  }
  if (viewstate_update(request, query, body, vs, !kind.layout_first, kind.member_lists)) changed = true;
  xml_obj* object = xml_find_child(vs, "object");
  const int64_t new_id = object ? xml_get_int64(object, "id", 0) : 0;
  const uint32_t type = object ? uint32_t(xml_get_uint(object, "typeid", 0, UINT32_MAX, T::group)) : T::group;

  if (cancel) {
    std::string tab;
    crumbs_tab_key(vs, tab);
    guard.unlock();
    return container_to_device_manager(c, request, keep_alive, tab);
  }
  if (object && kind.member_lists) config_tree_scan_depends(object);

  if (save || apply) {
    session->end_event();
    // A route of one kind makes that kind, whatever became of the copy's typeid.
    if (object && kind.type) xml_set_value(object, "typeid", std::to_string(kind.type).c_str());
    std::string why;
    const config_ref record = container_create_from_edit(vs, why);
    std::string tab;
    crumbs_tab_key(vs, tab);
    if (record) cgi_note_saved(vs);
    guard.unlock();
    if (!record) return container_rejected(c, request, keep_alive, why);
    if (apply) return cgi_redirect_action(c, request, keep_alive, "groups", "edit", container_id_query(new_id).c_str());
    return container_to_device_manager(c, request, keep_alive, tab);
  }

  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, kind.area, "add", container_id_query(new_id).c_str());
  return kind.render(c, keep_alive, session, user, type);
}

namespace {

bool render_groups_add(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, uint32_t type) {
  const kind_texts texts = add_texts(type);
  return cgi_render_page(c, keep_alive, session, user, texts.title, "groups", "add",
                         {{"hhint", "grp1"}, {"is.devices", "true"}}, template_of(type), true,
                         {{".grp.type", texts.grp_type}});
}

}  // namespace

bool cgi_groups_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  static constexpr container_add_kind groups{"groups", "groups add", 0, false, true, render_groups_add};
  return container_add_cycle(c, request, keep_alive, query, body, session, user, groups);
}

bool cgi_groups_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);
  const std::string* cmd = cgi_field_find("cmd", query);

  config_lock_guard guard("groups edit");
  guard.lock_write();
  // Beside the session, the hold changes containers by new trees alone (the save and its
  // put-back, a command's undo), which the records note, and the members' collections, which move
  // the structure version.
  config_journal_vouch();
  xml_obj* vs = view_state(session);
  copy_device_types(vs);

  config_ref record = cfg_containers().find(id);
  kx6_group_obj* container = config_as_group(record.get());
  if (!container) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }

  // Commands whose files did not all take them are undone: what runs is what the files hold.
  config_changeset commands;
  commands.keep_for_undo();
  if (cmd && user && user->has_access("groups", 1)) {
    if (::strcasecmp(cmd->c_str(), "del") == 0) {
      for (int64_t child : container_posted_ids(body, "id")) commands.remove_member_by_id(container, child);
      // A dropped member must reach the file too, or it comes back at the next start.
      commands.keep(container);
      for (int64_t member : container_posted_ids(body, "depend"))
        if (config_group_remove_member(container, member)) commands.queue_for_save(container);
    } else if (::strcasecmp(cmd->c_str(), "link") == 0) {
      for (int64_t child : container_posted_ids(body, "object/col/item")) commands.attach_to_group_by_id(container, child);
      for (int64_t member : container_posted_ids(body, "object/depends/item")) commands.add_member_by_id(container, member);
    }
  }

  if (object_id(vs) != id) {
    xml_free_children(vs, "object");
    xml_ptr copy = container->copy_for_save();
    xml_add_child(vs, "object", copy ? copy.release() : xml_new());
    cgi_note_copy(vs, container);
  }
  const bool subnet = container->type_id() == T::subnet;
  bool changed = subnet;
  if (viewstate_update(request, query, body, vs)) changed = true;
  if (!commands.commit()) {
    const std::string why = cgi_placement_not_written("members");
    guard.unlock();
    return container_rejected(c, request, keep_alive, why);
  }

  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    std::string tab;
    crumbs_tab_key(vs, tab);
    guard.unlock();
    return container_to_device_manager(c, request, keep_alive, tab);
  }
  if (xml_obj* object = xml_find_child(vs, "object")) config_tree_scan_depends(object);

  if (save || apply) {
    session->end_event();
    xml_obj* edited = xml_find_child(vs, "object");
    if (edited) xml_remove_child(vs, edited);
    const uint32_t type = container->type_id();
    if (edited &&
        cgi_copy_outdated(vs, container, type == T::device ? "device" : type == T::subnet ? "subnet" : "group")) {
      xml_free(edited);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, subnet ? "subnets" : "groups", "edit",
                                 container_id_query(id).c_str());
    }
    bool saved = false;
    const char* what = container_word(type);
    std::string why = cgi_form_closed(what);
    if (edited) {
      xml_free_children(edited, "tags");
      xml_ptr tags;
      if (container->copy_subtree("tags", tags) && tags) xml_add_child(edited, "tags", tags.release());
      // A record whose file cannot be written keeps its old tree, so record and file agree.
      why = cgi_save_reason(config_save_tree(*container, xml_ptr(edited)), what);
      saved = why.empty();
    }
    std::string tab;
    crumbs_tab_key(vs, tab);
    if (saved) cgi_note_saved(vs);
    guard.unlock();
    if (!saved) return container_rejected(c, request, keep_alive, why);
    if (apply) return cgi_redirect_action(c, request, keep_alive, "groups", "edit", container_id_query(id).c_str());
    return container_to_device_manager(c, request, keep_alive, tab);
  }

  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, subnet ? "subnets" : "groups", "edit",
                               container_id_query(id).c_str());
  const edit_texts texts = edit_texts_of(container->type_id());
  return cgi_render_page(c, keep_alive, session, user, texts.title, texts.area, "edit",
                         {{"hhint", "grp2"}, {"is.devices", "true"}}, template_of(container->type_id()), true, {},
                         container);
}

bool cgi_groups_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  static constexpr const char* settings[][2] = {{"sort", "lists/groups/sort"},
                                                {"page", "lists/groups/page"},
                                                {"pagesize", "lists/groups/pagesize"},
                                                {"filter", "lists/groups/filter"}};
  const std::string* nodevices = cgi_field_find_either("nodevices", query, body);
  const bool moveto = cgi_field_bool("moveto", query, false);
  const std::string* selected = cgi_field_find("selected", query);
  bool given = false;
  for (const auto& s : settings) given = given || cgi_field_find_either(s[0], query, body);
  if (given) {
    config_lock_guard guard("groups sublist");
    guard.lock_write();
    xml_obj* vs = view_state(session);
    for (const auto& [field, path] : settings)
      if (const std::string* v = cgi_field_find_either(field, query, body)) xml_set_value_at_path(vs, path, v->c_str());
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "groups", "sublist");
  }
  cgi_page_vars vars{{"moveto", moveto ? "true" : "false"}};
  if (moveto && selected) vars.push_back({"selected", *selected});
  if (nodevices) vars.push_back({"nodevices", *nodevices});
  const std::string text = groups_list_text(session, user, vars);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_list_redirect(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields&,
                       kx6_viewstate_obj*, kx6_user_obj*) {
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
}
