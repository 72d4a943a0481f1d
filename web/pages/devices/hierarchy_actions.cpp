#include "web/pages/devices/hierarchy_actions.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/container_tools.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

namespace T = config_typeid;

config_ref find_container(int64_t id) { return cfg_containers().find(id); }

// A container, else a monitor, of that id.
config_ref find_object(int64_t id) {
  if (config_ref r = cfg_containers().find(id)) return r;
  return cfg_monitors().find(id);
}

bool is_device(const config_obj* r) { return r && r->type_id() == T::device; }

std::string device_name(config_obj* device) {
  const char* name = device && device->tree() ? xml_get_text(device->tree(), "nv/ui/name", "") : "";
  return name;
}

// Renames the monitor after the device through a copy of its tree, which the record then takes.
void aim_monitor(config_obj* monitor, const std::string& name, config_changeset& changes) {
  if (!monitor || !monitor->tree()) return;
  xml_ptr copy(xml_clone(monitor->tree()));
  hierarchy_aim_at_device(copy.get(), name);
  changes.give_tree(monitor, std::move(copy));
}

// The member list of a container loses an id; the container's file follows at commit.
void drop_member(config_obj* container, int64_t id, config_changeset& changes) {
  changes.keep(container);
  if (container && config_group_remove_member(container, id)) changes.queue_for_save(container);
}

// Whether a delete of the container ends it (the change set deletes these kinds with their contents).
bool ends_with_delete(const config_obj* r) {
  const uint32_t type = r ? r->type_id() : 0;
  return type == T::group || type == T::subnet || type == T::smart_group || type == T::device;
}

// A record to be deleted loses its file first: one whose file stays would be back at the next
// start, so it stays here too and `kept` says why (the log too).
bool file_removed(config_obj* record, std::string& kept) {
  const std::string id = std::to_string(record->id());
  const char* name = record->tree() ? xml_get_text(record->tree(), "nv/ui/name", id.c_str()) : id.c_str();
  const uint32_t type = record->type_id();
  const char* what = config_is_monitor_type(type) ? "monitor" : type == T::smart_group ? "SmartGroup" : container_word(type);
  return cgi_remove_record_file(type, record->id(), what, name, kept);
}

// Every record the set deletes, the containers' trees too, loses its file first.
void remove_files_first(config_changeset& changes, std::string& kept) {
  changes.remove_files_first([&kept](config_obj* record) { return file_removed(record, kept); });
}

// The clone's answer: both flags, and after a failure (or, with `pass`, beside the copies made) the
// reason as a quoted script string.
void clone_answer(MemQ& out, bool system, const std::string& why, bool pass) {
  out.append(pass ? std::string_view("{ pass: true, sysg: ") : std::string_view("{ pass: false, sysg: "));
  out.append(system ? std::string_view("true") : std::string_view("false"));
  if (!why.empty()) {
    out.append(std::string_view(", why: \""));
    json_escape_string(out, why.c_str());
    out.append(std::string_view("\""));
  }
  out.append(std::string_view(" }"));
}

}  // namespace

void hierarchy_aim_at_device(xml_obj* tree, const std::string& name) {
  xml_obj* nv = tree ? xml_find_child(tree, "nv") : nullptr;
  if (!nv) return;
  const xml_value* addr = xml_find_value(nv, "addr");
  const xml_value* target = xml_find_value(nv, "target");
  const std::string old = addr ? addr->text : target ? target->text : "";
  if (addr) xml_set_value(nv, "addr", name.c_str());
  if (target) xml_set_value(nv, "target", name.c_str());
  const std::string current = xml_get_text(nv, "ui/name", "");
  if (!old.empty() && current.compare(0, old.size(), old) == 0)
    xml_set_value_at_path(nv, "ui/name", (name + current.substr(old.size())).c_str());
}

bool cgi_groups_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                    kx6_viewstate_obj*, kx6_user_obj*) {
  config_lock_guard guard("groups del");
  guard.lock_write();
  config_changeset changes;
  std::string kept;
  remove_files_first(changes, kept);
  for (int64_t id : container_posted_ids(body, "id")) {
    config_ref record = find_container(id);
    kx6_group_obj* g = config_as_group(record.get());
    if (!g || config_is_system_container(g->type_id()) || !ends_with_delete(g)) continue;
    const int64_t parent = g->parent_id();
    // A device under a parent only leaves it; one without a parent goes, as does anything else
    // taken out of its parent.
    if (is_device(g) && parent != 0) {
      changes.remove_object_by_id(parent, id, false);
      continue;
    }
    if (!is_device(g) && (parent == 0 || !cfg_containers().contains(parent))) continue;
    changes.remove_object_by_id(parent, id, is_device(g));
  }
  // The deletions stand whatever a parent's file could not take: a list naming a record whose file
  // is gone is dropped at the next start (the write logged which file and why).
  changes.commit();
  guard.unlock();
  if (!kept.empty()) return container_rejected(c, request, keep_alive, kept);
  return cgi_redirect_action(c, request, keep_alive, "groups", "list");
}

bool cgi_hierarchy_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj*, kx6_user_obj*) {
  const std::string* force_text = cgi_field_find("forcedel", query);
  const bool force = force_text && ::strcasecmp(force_text->c_str(), "true") == 0;
  config_lock_guard guard("hierarchy del");
  guard.lock_write();
  config_changeset changes;
  config_changeset members;  // the dropped members, whose containers' files must take them
  members.keep_for_undo();
  std::string kept;  // the records whose files stayed
  remove_files_first(changes, kept);
  config_ref context;
  for (const auto& [name, value] : body) {
    int64_t id = 0;
    if (!container_digits_id(value, id)) continue;
    if (::strcasecmp(name.c_str(), "context") == 0) {
      context = find_container(id);
    } else if (::strcasecmp(name.c_str(), "id") == 0 || ::strcasecmp(name.c_str(), "member") == 0) {
      config_ref object = find_object(id);
      if (!object) continue;
      if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(object.get())) {
        config_ref parent = find_container(monitor->parentid);
        changes.remove_object(parent.get(), monitor, true);
      } else if (is_device(object.get())) {
        changes.remove_object(context.get(), object.get(), true);
      } else {
        changes.remove_object(context.get(), object.get(), force);  // refused unless it ends the container
      }
    } else if (::strcasecmp(name.c_str(), "depend") == 0) {
      drop_member(context.get(), id, members);
    }
  }
  // A member whose container's file kept it would be back at the next start; the deletions stand
  // whatever a parent's file could not take (a list naming a record whose file is gone is dropped
  // at the next start). The members first: a container deleted too then loses its file last.
  const bool written = members.commit();
  std::string why = written ? std::string() : cgi_not_written("group", "the members were not taken out of it");
  changes.commit();
  guard.unlock();
  if (!kept.empty()) why += (why.empty() ? "" : ". ") + kept;
  if (!why.empty()) return container_rejected(c, request, keep_alive, why);
  return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
}

bool cgi_groups_link(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj*, kx6_user_obj*) {
  const bool add = cgi_field_bool("add", query, true);
  const bool move = cgi_field_bool("move", query, false);
  const bool group_list = cgi_field_bool("group", query, false);
  const int64_t source_id = cgi_field_int64("parent", query, 0);
  int64_t target_id = cgi_field_int64("id", query, 0);
  if (!target_id) target_id = cgi_field_int64("id", body, 0);
  auto done = [&] {
    return cgi_redirect_action(c, request, keep_alive, group_list ? "groups" : "monitors", "list");
  };
  if (!target_id) return done();

  const std::vector<int64_t> members = container_posted_ids(body, "member");
  const std::vector<int64_t> depends = container_posted_ids(body, "depend");
  if (members.empty() && depends.empty()) return done();

  config_lock_guard guard("groups link");
  guard.lock_write();
  config_ref source = find_container(source_id);
  config_ref target = find_container(target_id);
  if (target) {
    // A move whose files did not all take it is undone, renames included: what runs is what the
    // files hold.
    config_changeset changes;
    changes.keep_for_undo();
    const uint32_t kind = target->type_id();
    if (move && is_device(target.get())) {
      const std::string name = device_name(target.get());
      for (int64_t id : members) {
        config_ref monitor = cfg_monitors().find(id);
        if (!monitor) continue;
        aim_monitor(monitor.get(), name, changes);
        if (source) changes.remove_member(source.get(), monitor.get());
        changes.move_to_group(target.get(), monitor.get());
      }
    } else if (kind == T::group || kind == T::root_group ||
               (is_device(target.get()) && source && source->type_id() == T::orphaned_group)) {
      for (int64_t id : members) {
        config_ref object = find_object(id);
        if (!object) continue;
        if (move) changes.move_between_groups(object.get(), target_id, source_id);
        else if (add) changes.move_to_group(target.get(), object.get());
        else changes.remove_member(target.get(), object.get());
      }
    }
    for (int64_t id : depends) {
      config_ref object = find_object(id);
      if (!object) continue;
      if (move) {
        changes.add_member(target.get(), object.get());
        drop_member(source.get(), id, changes);
      } else if (add) {
        changes.add_member(target.get(), object.get());
      } else {
        drop_member(target.get(), id, changes);
      }
    }
    if (!changes.commit()) {
      const std::string why = cgi_placement_not_written("members");
      guard.unlock();
      return container_rejected(c, request, keep_alive, why);
    }
  }
  guard.unlock();
  return done();
}

bool cgi_groups_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                      kx6_viewstate_obj*, kx6_user_obj* user) {
  const int64_t parent_id = cgi_field_int64("parent", body, 0);
  const std::string* devices_text = cgi_field_find("target_devices", body);
  bool system = false;
  config_lock_guard guard("groups clone");
  guard.lock_write();
  const bool strip_tags = !(user && user->has_access("groups", 34));
  config_ref parent = parent_id ? find_container(parent_id) : config_ref();
  // Each id is followed by "|"; a last one without it is not used.
  std::vector<int64_t> devices;
  if (devices_text)
    for (size_t at = 0, bar; (bar = devices_text->find('|', at)) != std::string::npos; at = bar + 1) {
      int64_t id = 0;
      if (container_digits_id(devices_text->substr(at, bar - at), id)) devices.push_back(id);
    }
  // A copy that its own files, or those placing it, did not take is withdrawn with all the others
  // of the request: what is shown as cloned is what the next start brings back.
  config_changeset changes;
  changes.keep_for_undo();
  for (const auto& [name, value] : body) {
    const bool member = ::strcasecmp(name.c_str(), "member") == 0;
    const bool depend = ::strcasecmp(name.c_str(), "depend") == 0;
    int64_t id = 0;
    if ((!member && !depend) || !container_digits_id(value, id)) continue;
    if (config_ref container = find_container(id)) {
      if (config_is_system_container(container->type_id())) system = true;
      else changes.clone_group(container.get(), strip_tags, parent_id, user);
      continue;
    }
    config_ref monitor = cfg_monitors().find(id);
    if (!monitor) continue;
    if (!devices_text) {
      const int64_t clone = changes.clone_monitor(monitor.get(), user, 0);
      if (clone && parent) {
        if (depend) changes.add_member_by_id(parent.get(), clone);
        else changes.attach_to_group_by_id(parent.get(), clone);
      }
      continue;
    }
    for (int64_t device_id : devices) {
      config_ref device = find_container(device_id);
      if (!device) continue;
      const int64_t clone = changes.clone_monitor(monitor.get(), user, device_id);
      if (!clone) continue;
      if (depend) changes.add_member_by_id(device.get(), clone);
      aim_monitor(cfg_monitors().find(clone).get(), device_name(device.get()), changes);
    }
  }
  const bool copies_written = changes.clones_written();
  std::string why;
  const bool pass = changes.commit();
  if (!pass)
    why = copies_written ? cgi_placement_not_written("copies", "nothing was cloned")
                         : "A copy could not be written (" + cgi_last_error_reason() + "), so nothing was cloned";
  // The others are copied; the note says which were not, and why.
  const access_refusal refusal =
      changes.programs_not_copied() ? monitor_program_refusal(user, "clone", "copy") : access_refusal{};
  guard.unlock();
  if (!refusal.sentence.empty()) {
    access_refusal_log(request, refusal);
    if (pass) why = refusal.sentence;
  }
  MemQ out(256);
  clone_answer(out, system, why, pass);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
