/*
 * Answers small questions about the loaded store and writes the HTML option list of containers.
 * The name, id and setting lookups read the shared collections and singletons afresh and keep
 * nothing between calls. The option list walks the containers depth first: a stack of frames holds
 * the sorted children of each open container, child_containers turns stored ids into records, and
 * append_option writes each row through config_html_escape into the caller's MemQ.
 */
#include "config/store_lookup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"

namespace T = config_typeid;

// Scans the user records one by one; a record without a tree or a name matches nothing. One true
// result covers both an unusable name and an occupied one.
bool config_user_name_taken(const char* name) {
  if (!name || !*name) return true;
  for (const auto& e : cfg_users().entries()) {
    const xml_obj* t = e.record->tree();
    const char* n = t ? xml_get_text(t, "nv/ui/name", nullptr) : nullptr;
    if (n && ::strcasecmp(n, name) == 0) return true;
  }
  return false;
}

bool config_id_in_use(int64_t id) {
  // Zero is no object id, so it must not match an unset root group id further down.
  if (id == 0) return false;
  // The first entry is cast so that the braced list has a single pointer type to deduce.
  for (config_obj_collection* c :
       {static_cast<config_obj_collection*>(&cfg_monitors()), &cfg_containers(), &cfg_maints(), &cfg_profiles(),
        &cfg_alerts(), &cfg_users(), &cfg_credentials(), &cfg_reports(), &cfg_dashboards(), &cfg_rtemplates()})
    if (c->contains(id)) return true;
  if (id == cfg_root_group_id().load()) return true;
  for (uint32_t type : {T::server_settings, T::report_connection, T::log_settings, T::network_list,
                        T::content_generator, T::network_scan, T::whiteboard, T::internal_maint, T::tasks_index,
                        T::quirks, T::orphaned_group, T::managed_devices, T::subnets_group, T::default_home_dashboard,
                        T::default_group_dashboard, T::default_device_dashboard, T::default_monitor_dashboard,
                        T::discovery_recs, T::update_settings}) {
    config_ref r = cfg_singleton_get(type);
    if (r && r->id() == id) return true;
  }
  return false;
}

bool server_settings_get_bool(const char* key, bool def) {
  config_ref settings = cfg_singleton_get(T::server_settings);
  sz_ptr text;
  if (!settings || !key || !settings->get_property(key, text) || !text) return def;
  const char* s = text.get();
  // Only the first character is tested for digits, so "10" reads as true and "0.5" as false. An
  // empty text matches neither test and gives the default.
  if (::strcasecmp(s, "true") == 0 || s[0] == '1') return true;
  if (::strcasecmp(s, "false") == 0 || s[0] == '0') return false;
  return def;
}

// Copies unescaped stretches in one piece: run marks the first character not yet written. For a<b
// the loop writes "a", then the entity, moves run to "b", and the tail append writes "b".
void config_html_escape(const char* text, MemQ& out) {
  if (!text) return;
  const char* run = text;
  for (const char* p = text; *p; ++p) {
    const char* entity = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;" : nullptr;
    if (!entity) continue;
    out.append(run, static_cast<size_t>(p - run));
    out.append_str(entity);
    run = p + 1;
  }
  out.append_str(run);
}

namespace {

// Null when the record has no tree or no name; callers must handle both.
const char* container_name(const config_obj* r) {
  const xml_obj* t = r->tree();
  return t ? xml_get_text(t, "nv/ui/name", nullptr) : nullptr;
}

bool is_container_type(uint32_t type) {
  switch (type) {
    case T::subnets_group: case T::managed_devices: case T::system_group: case T::subnet: case T::orphaned_group:
    case T::device: case T::smart_group: case T::group: case T::root_group: return true;
    default: return false;
  }
}

// The direct child containers: the ids of the container's stored "col" list found among the
// containers, without repeats.
std::vector<config_ref> child_containers(const config_obj* parent) {
  std::vector<config_ref> out;
  const xml_obj* t = parent->tree();
  const xml_obj* col = t ? xml_find_child(t, "col") : nullptr;
  if (!col) return out;
  for (const xml_item* it = col->first; it; it = it->next) {
    if (it->is_element()) continue;
    int64_t id = 0;
    // Texts that are not decimal ids, and zero, are skipped without ending the list.
    if (!config_read_decimal_id(it->text, id) || id == 0) continue;
    config_ref r = cfg_containers().find(id);
    if (!r || !is_container_type(r->type_id())) continue;
    if (std::any_of(out.begin(), out.end(), [&](const config_ref& o) { return o->id() == id; })) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// One container being listed: its sorted children and the next one to write.
struct frame {
  // These references keep the children alive while the walk uses raw pointers to them.
  std::vector<config_ref> children;
  size_t next = 0;
  uint32_t depth = 0;
};

frame frame_of(const config_obj* container, uint32_t depth) {
  frame f;
  f.children = child_containers(container);
  f.depth = depth;
  // Nameless containers compare as empty text and so sort first; equal names keep their stored
  // order.
  std::stable_sort(f.children.begin(), f.children.end(), [](const config_ref& a, const config_ref& b) {
    const char* na = container_name(a.get());
    const char* nb = container_name(b.get());
    return ::strcasecmp(na ? na : "", nb ? nb : "") < 0;
  });
  return f;
}

void append_option(MemQ& out, const config_obj* child, const char* name, uint32_t depth, int64_t selected_id) {
  out.append_str("<option ");
  out.append_str("value=\"");
  config_html_escape(std::to_string(child->id()).c_str(), out);
  out.append_str("\"");
  if (child->id() == selected_id) out.append_str("selected ");
  out.append_str(">");
  // Depth 2, for example, gives six non-breaking spaces.
  for (uint32_t i = 0; i < depth; ++i) out.append_str("&nbsp;&nbsp;&nbsp;");
  config_html_escape(name, out);
  out.append_str("</option>\r\n");
}

}  // namespace

bool config_group_options_html(MemQ& out, uint32_t depth, int64_t container_id, int64_t selected_id, uint32_t flags) {
  if (container_id == 0) container_id = cfg_root_group_id().load();
  config_ref start = cfg_containers().find(container_id);
  if (!start) return true;

  // Depth first with an explicit stack, each container entered once: a stored cycle neither
  // recurses without end nor repeats options.
  std::vector<int64_t> entered{start->id()};
  std::vector<frame> stack;
  stack.push_back(frame_of(start.get(), depth));
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next == f.children.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before the child is examined, so every continue below moves on to the
    // next sibling.
    const config_obj* child = f.children[f.next++].get();
    const uint32_t type = child->type_id();
    // Other container types, such as managed_devices or system_group, are not listed, and since
    // the walk enters only listed containers, nothing beneath them appears either.
    const bool listed = type == T::group || (type == T::device && (flags & CONFIG_GROUP_OPTIONS_DEVICES)) ||
                        ((type == T::subnets_group || type == T::subnet || type == T::smart_group) &&
                         (flags & CONFIG_GROUP_OPTIONS_SPECIAL));
    // A container met again (a stored cycle) is neither listed twice nor descended into.
    if (!listed || std::find(entered.begin(), entered.end(), child->id()) != entered.end()) continue;
    const char* name = container_name(child);
    // Applies only when neither flag bit is set. The name must match exactly, case included, and
    // the whole subtree is left out with it.
    if ((flags & 3) == 0 && name && std::strcmp(name, "Default SmartGroups") == 0) continue;
    // A container without a name gets no option, but its children are still listed, one level
    // deeper.
    if (name && *name) append_option(out, child, name, f.depth, selected_id);
    // Devices are not recorded as entered, so one stored under two groups is listed under both,
    // while a group appears only where it is met first.
    if (type == T::device) continue;
    entered.push_back(child->id());
    // Read before the push, which may move the frames and leave f dangling. The child record
    // itself stays put, because moving a frame keeps its references.
    const uint32_t child_depth = f.depth + 1;
    stack.push_back(frame_of(child, child_depth));  // f is not used after this
  }
  return true;
}
