/*
 * Helpers that turn a cell and the request's context into what a dashboard item needs: which
 * container it covers, the records to list and the texts to print. Names go through kx6_user_obj,
 * which decides what the account may read. Record pointers are borrowed, so results are used while
 * the caller's read lock lasts.
 */
#include "web/pages/dashboard/dashboard_item_support.h"

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/store_load.h"
#include "config/user_obj.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/devices/group_tree.h"

int64_t dashboard_item_container_id(const dashboard_render_context& ctx, const xml_obj* cell) {
  // A container target wins over the cell's own "id". On a monitor's dashboard the target is no
  // container, so the cell decides, and without a cell the root group does.
  if (ctx.target && config_is_container_type(ctx.target->type_id())) return ctx.target->id();
  return cell ? xml_get_int64(cell, "id", cfg_root_group_id().load()) : cfg_root_group_id().load();
}

bool dashboard_item_is_everything(int64_t id) {
  if (id == cfg_root_group_id().load()) return true;
  // A zero here means no such group, so an id of 0 must not match it.
  const int64_t managed = group_tree_managed_id();
  return managed && id == managed;
}

std::vector<config_obj*> dashboard_item_records(const config_obj_collection& registry) {
  std::vector<config_obj*> out;
  out.reserve(registry.count());
  for (const config_obj_collection::entry& e : registry.entries())
    if (e.record) out.push_back(e.record);
  return out;
}

std::string dashboard_item_property(config_obj* record, const char* key) {
  sz_ptr v;
  if (!record || !record->get_property(key, v) || !v) return {};
  return v.get();
}

std::string dashboard_item_name(const config_obj* record, const kx6_user_obj* user) {
  return kx6_user_obj::name_shown_to(record, user);
}

std::string dashboard_item_parent_name(const config_obj* monitor, const kx6_user_obj* user) {
  const auto* m = dynamic_cast<const kx6_monitor_obj*>(monitor);
  if (!m) return {};
  // The reference keeps the container alive until its name has been read.
  const config_ref parent = cfg_containers().find(m->parentid);
  return kx6_user_obj::name_shown_to(parent.get(), user);
}

bool dashboard_item_names_shown(const kx6_user_obj* user) { return kx6_user_obj::withheld_reader(user) == nullptr; }

const kx6_user_obj* dashboard_item_reader(const kx6_user_obj* user) {
  return kx6_user_obj::withheld_reader(user);
}

std::string dashboard_item_monitor_label(config_obj* monitor, const kx6_user_obj* user) {
  // The description may itself tell which monitor it is, so it needs the view right; no account
  // counts as full sight.
  if (!user || kx6_user_obj::can_access_object(monitor, user, USER_RIGHT_VIEW)) {
    std::string desc = dashboard_item_property(monitor, ".mon.nv/instance/desc");
    if (!desc.empty()) return desc;
  }
  return dashboard_item_name(monitor, user);
}

void dashboard_item_quoted(MemQ& out, const std::string& text) {
  out.append_byte('"');
  json_escape_string(out, text.c_str());
  out.append_byte('"');
}

const char* dashboard_item_subid(const xml_obj* cell) {
  const char* id = cell ? xml_value_text(cell, "subid") : nullptr;
  return id && *id ? id : nullptr;
}
