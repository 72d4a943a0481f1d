#include "web/pages/devices/subnet_pages.h"

#include <string>

#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/record_save.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/container_tools.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* subnet_pages_templates_names[] = {"v8.html.header", "v8.html.footer", "v8_subnet.add",
                                                        "v8_subnet.edit"};
}  // namespace
const tpl_name_table subnet_pages_templates{subnet_pages_templates_names};

namespace {

namespace T = config_typeid;

xml_obj* view_state(kx6_viewstate_obj* session) {
  if (!session->tree()) session->attach_tree(xml_new(), true);
  return session->tree();
}

int64_t edit_object_id(const xml_obj* vs) {
  const xml_obj* object = xml_find_child(vs, "object");
  return object ? xml_get_int64(object, "id", 0) : 0;
}

bool to_device_manager(wsTcp& c, const xml_obj* request, bool keep_alive, const xml_obj* vs) {
  std::string tab;
  crumbs_tab_key(vs, tab);
  return container_to_device_manager(c, request, keep_alive, tab);
}

// The edit page's save: the edited tree with the record's current tags becomes the subnet's tree
// and file; a file that cannot be written gives the record its former tree back. The record stays
// the one its parent and the registry hold, and moves when its "parentid" now names another
// container (the parent rule of a new subnet). Under the write lock.
bool save_subnet(xml_obj* vs, kx6_group_obj* subnet, std::string& why) {
  xml_obj* found = xml_find_child(vs, "object");
  why = cgi_form_closed("subnet");
  if (!found) return false;
  xml_ptr edited(xml_remove_child(vs, found));
  xml_free_children(edited.get(), "tags");
  xml_ptr tags;
  if (subnet->copy_subtree("tags", tags) && tags) xml_add_child(edited.get(), "tags", tags.release());
  xml_set_value(edited.get(), "id", std::to_string(subnet->id()).c_str());
  xml_set_value(edited.get(), "typeid", std::to_string(T::subnet).c_str());
  const int64_t parent_id = xml_get_int64(edited.get(), "parentid", 0);
  const int64_t former_parent = subnet->parent_id();
  why = cgi_save_reason(config_save_tree(*subnet, std::move(edited)), "subnet");
  if (!why.empty()) return false;
  config_ref parent = container_parent_for_new(parent_id);
  if (parent && parent->id() != former_parent) {
    // A move its files did not all take is undone; the settings stay saved.
    config_changeset changes;
    changes.keep_for_undo();
    changes.move_to_group(parent.get(), subnet);
    if (!changes.commit()) {
      why = cgi_placement_not_written("subnet", "it was not moved (its other settings were saved)");
      return false;
    }
  }
  return true;
}

bool render_add(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, uint32_t) {
  return cgi_render_page(c, keep_alive, session, user, "Add Subnet", "subnets", "add",
                         {{"hhint", "filt1"}, {"is.devices", "true"}}, "v8_subnet.add");
}

}  // namespace

bool cgi_subnets_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  static constexpr container_add_kind subnets{"subnets", "subnets add", T::subnet, true, false, render_add};
  return container_add_cycle(c, request, keep_alive, query, body, session, user, subnets);
}

bool cgi_subnets_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);

  config_lock_guard guard("subnets edit");
  guard.lock_write();
  xml_obj* vs = view_state(session);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  config_ref record = cfg_containers().find(id);
  // A save here writes a subnet record: any other kind of container would be replaced by one.
  kx6_group_obj* subnet = record && record->type_id() == T::subnet ? config_as_group(record.get()) : nullptr;
  if (!subnet) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  if (edit_object_id(vs) != id) {
    xml_free_children(vs, "object");
    xml_ptr copy = subnet->copy_for_save();
    xml_add_child(vs, "object", copy ? copy.release() : xml_new());
  }
  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;

  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return to_device_manager(c, request, keep_alive, vs);
  }
  if (save || apply) {
    session->end_event();
    std::string why;
    const bool saved = save_subnet(vs, subnet, why);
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
  if (changed) return cgi_redirect_action(c, request, keep_alive, "subnets", "edit", container_id_query(id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Edit Subnet Group", "subnets", "edit",
                         {{"hhint", "filt1"}, {"is.devices", "true"}}, "v8_subnet.edit", true, {}, record.get());
}
