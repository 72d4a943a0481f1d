#include "web/pages/monitors/monitor_actions.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/parallel_for.h"
#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_batch.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/monitors/monitor_action_fields.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

// The longest the switch of many monitors holds the write lock at a time. Far below what a reader
// may wait (10 ms): a slice ends only after the monitor in hand, and on a loaded machine the writer
// may be preempted inside one, which stretches it several times over.
constexpr auto write_slice = std::chrono::microseconds(1500);

kx6_monitor_obj* as_monitor(const config_ref& r) { return dynamic_cast<kx6_monitor_obj*>(r.get()); }

bool busy(wsTcp& c, bool keep_alive) {
  return http_send_status_page(c, 503, "Service Unavailable", keep_alive, nullptr, -1, false);
}

bool to_device_manager(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& extra) {
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", extra.empty() ? nullptr : extra.c_str());
}

// A change a record's file did not take would be undone at the next start (the write logged which
// file and why): the person is told it was not saved, and why.
bool rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why) {
  return cgi_redirect_rejected(c, request, keep_alive, why);
}

// The monitors below a container and all containers below it (SmartGroups met below are not
// entered), added to `ids` in the order found.
void add_monitors_below(kx6_group_obj* container, std::vector<int64_t>& ids, std::unordered_set<int64_t>& seen) {
  config_id_set children, dependencies;
  container->collect_ids_deep(children, dependencies, false, true);
  for (int64_t id : children)
    if (cfg_monitors().contains(id) && seen.insert(id).second) ids.push_back(id);
}

}  // namespace

bool monitor_switch_in_memory(kx6_monitor_obj* monitor, bool enable) {
  if (monitor->enabled.load() == enable) return false;
  if (!enable) {
    monitor->enabled.store(false);
    monitor->change_state(MONITOR_DISABLED);
  } else {
    monitor->enabled.store(true);
    if (monitor->state.load() == MONITOR_DISABLED)
      monitor->change_state(monitor->listener ? MONITOR_LISTENING : MONITOR_UNINITIALIZED);
  }
  if (xml_obj* tree = monitor->tree()) {
    xml_set_value(tree, "enabled", enable ? "true" : "false");
    monitor->finish_save_image(tree);
    // An edit in place: selections on "enabled" judge this monitor again from the journal.
    config_journal_touched(monitor);
  }
  return true;
}

void monitor_add_save_images(const std::vector<int64_t>& ids, config_record_batch& files) {
  // A copy is a few microseconds: a thread for every few hundred, up to eight.
  const size_t threads = std::min<size_t>(8, ids.size() / 256 + 1);
  std::vector<xml_ptr> images(ids.size());
  parallel_for(ids.size(), threads, [&](size_t i) {
    if (kx6_monitor_obj* monitor = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(ids[i])))
      images[i] = monitor->copy_for_save();
  });
  files.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    if (images[i]) files.add(std::move(images[i]), ids[i]);
}

bool monitor_set_enabled(kx6_monitor_obj* monitor, bool enable, config_record_batch* batch) {
  if (!monitor) return false;
  if (!monitor_switch_in_memory(monitor, enable)) return true;
  xml_ptr copy = monitor->copy_for_save();
  if (!copy) return true;
  // A failed write leaves the switch changed in memory only; the next change writes again.
  if (batch) batch->add(std::move(copy), monitor->id());
  else config_write_object_file(std::move(copy), monitor->id());
  return true;
}

bool cgi_monitors_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::vector<int64_t> ids;
  int64_t query_id = 0;
  const std::string* q = cgi_field_find("id", query);
  const bool from_query = q && action_read_id(*q, query_id);
  if (from_query) {
    ids.push_back(query_id);
  } else {
    for (const auto& [name, value] : body) {
      int64_t id = 0;
      if (::strcasecmp(name.c_str(), "id") == 0 && action_read_id(value, id)) ids.push_back(id);
    }
  }

  config_lock_guard guard("monitorclone");
  if (!guard.lock_write()) return busy(c, keep_alive);
  config_changeset changes;
  int64_t last = 0;
  std::string not_cloned;  // the first failure's reason: a copy not made is not shown as made
  for (int64_t id : ids) {
    config_ref record = cfg_monitors().find(id);
    kx6_monitor_obj* monitor = as_monitor(record);
    if (!monitor) continue;
    platform::set_last_error(0);  // a copy refused before its write has no error of its own
    const size_t programs = changes.programs_not_copied();
    if (const int64_t clone = changes.clone_monitor(monitor, user, monitor->parentid)) last = clone;
    else if (changes.programs_not_copied() > programs) continue;  // an external process monitor: said below
    else if (not_cloned.empty())
      not_cloned = platform::last_error()
                       ? "The copy of the monitor could not be written (" + cgi_last_error_reason() + "), so it was "
                         "not made"
                       : std::string("The copy of the monitor refused its settings, so it was not made");
  }
  // Each clone's file, written at once, places it by its parent's id whatever the parent's list
  // could not take (the write logged which file and why).
  changes.commit();
  // An external-process monitor runs a command line: cloning it is editing it.
  const bool program_kept = changes.programs_not_copied() > 0;
  const access_refusal refusal = program_kept ? monitor_program_refusal(user, "clone", "copy") : access_refusal{};
  // The monitor asked for alone is refused; among others the list says which stayed.
  if (program_kept && !from_query) cgi_note_not_saved(session ? session->tree() : nullptr, refusal.sentence);
  guard.unlock();
  if (program_kept && from_query) return access_refuse(c, request, keep_alive, refusal);
  if (program_kept) access_refusal_log(request, refusal);
  if (!not_cloned.empty()) return rejected(c, request, keep_alive, not_cloned);

  if (!from_query) return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
  char text[40];
  std::snprintf(text, sizeof text, "id=%" PRId64 "&", last ? last : query_id);
  return cgi_redirect_action(c, request, keep_alive, "monitors", "edit", text);
}

bool cgi_monitors_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj*) {
  config_lock_guard guard("monitordel");
  if (!guard.lock_write()) return busy(c, keep_alive);
  const std::string* query_id = cgi_field_find("id", query);
  config_changeset changes;
  config_changeset members;  // the dropped members, whose containers' files must take them
  members.keep_for_undo();

  auto remove = [&](int64_t id) {
    config_ref record = cfg_monitors().find(id);
    kx6_monitor_obj* monitor = as_monitor(record);
    changes.remove_object_by_id(monitor ? monitor->parentid : 0, id, false);
  };

  int64_t first_field_id = 0;
  if (!body.empty()) action_read_id(body.front().second, first_field_id);
  for (const auto& [raw, value] : body) {
    const std::string name = action_field_name(raw);
    int64_t id = 0;
    if (!action_read_id(value, id) || id == 0) continue;
    if (::strcasecmp(name.c_str(), "id") == 0 || ::strcasecmp(name.c_str(), "member") == 0) {
      remove(id);
    } else if (::strcasecmp(name.c_str(), "depend") == 0) {
      if (!cfg_monitors().contains(id)) continue;
      config_ref container = cfg_containers().find(first_field_id);
      // Written with the other changes, so the link stays removed after a restart.
      members.keep(container.get());
      if (config_group_remove_member(container.get(), id)) members.queue_for_save(container.get());
    }
  }
  if (query_id && action_digits_only(*query_id)) {
    int64_t id = 0;
    if (action_read_id(*query_id, id)) remove(id);
  }
  // The deletions stand whatever a parent's file could not take (a list naming a record whose file
  // is gone is dropped at the next start); a member a container's file kept would be back. The
  // members first: a container deleted too then loses its file last.
  const bool written = members.commit();
  const std::string why = written ? std::string() : cgi_not_written("group", "the members were not taken out of it");
  changes.commit();
  std::string tab;
  crumbs_tab_key(session ? session->tree() : nullptr, tab);
  guard.unlock();
  if (!written) return rejected(c, request, keep_alive, why);
  return to_device_manager(c, request, keep_alive, tab);
}

bool cgi_monitors_disable(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj*, kx6_user_obj*) {
  const bool enable = cgi_field_bool("enable", query, false);
  config_record_batch files;
  config_lock_guard guard("monitordisable");
  // The monitors are found under a read lock, which readers share: walking thousands below a
  // device inside the write hold would keep every reader waiting that long. One that goes between
  // the two holds is not found again, and nothing is switched for it.
  if (!guard.lock_read()) return busy(c, keep_alive);
  std::vector<int64_t> ids;
  std::unordered_set<int64_t> seen;
  for (const auto& [raw, value] : body) {
    int64_t id = 0;
    if (::strcasecmp(action_field_name(raw).c_str(), "id") != 0 || !action_read_id(value, id)) continue;
    if (cfg_monitors().contains(id)) {
      if (seen.insert(id).second) ids.push_back(id);
    } else if (config_ref container = cfg_containers().find(id)) {
      if (kx6_group_obj* group = config_as_group(container.get())) add_monitors_below(group, ids, seen);
    }
  }
  guard.unlock();
  if (!guard.lock_write()) return busy(c, keep_alive);
  // Each slice changes monitors by monitor_switch_in_memory alone, which notes them; a slice after
  // the readers is an entry of its own and is vouched for again.
  config_journal_vouch();
  // Thousands of monitors are switched in slices, between which the waiting readers run; inside
  // the write hold only what readers must not see half done.
  std::vector<int64_t> switched;
  switched.reserve(ids.size());
  auto slice_start = std::chrono::steady_clock::now();
  for (int64_t id : ids) {
    if (std::chrono::steady_clock::now() - slice_start > write_slice) {
      if (!guard.yield_write()) break;
      config_journal_vouch();
      slice_start = std::chrono::steady_clock::now();
    }
    config_ref record = cfg_monitors().find(id);
    kx6_monitor_obj* monitor = as_monitor(record);
    if (monitor && monitor_switch_in_memory(monitor, enable)) switched.push_back(id);
  }
  if (guard.write_holds()) guard.unlock();
  // The images for the files are copied under a read lock, which readers share. A change made
  // between the two holds is in the image too, and its own write, ordered before this one, is
  // overwritten by the same or a newer record; a record deleted in between is not written.
  if (!switched.empty()) {
    if (!guard.lock_read()) return busy(c, keep_alive);
    monitor_add_save_images(switched, files);
    guard.unlock();
  }
  std::vector<uint32_t> errors;
  const std::vector<int64_t> failed = files.write(&errors);
  if (failed.empty()) return to_device_manager(c, request, keep_alive, "");
  const std::string why = (failed.size() == 1 ? std::string("The monitor's file")
                                              : "The files of " + std::to_string(failed.size()) + " monitors") +
                          " could not be written (" + cgi_error_reason(errors.empty() ? 0 : errors.front()) + "), so " +
                          (failed.size() == 1 ? "it was not " : "they were not ") + (enable ? "enabled" : "disabled");
  // A monitor whose file kept the old switch gets it back, so the page and the next start agree.
  if (!guard.lock_write()) return busy(c, keep_alive);
  config_journal_vouch();  // switched back by monitor_switch_in_memory alone
  for (int64_t id : failed)
    if (kx6_monitor_obj* monitor = as_monitor(cfg_monitors().find(id))) monitor_switch_in_memory(monitor, !enable);
  guard.unlock();
  return rejected(c, request, keep_alive, why);
}

bool cgi_monitors_orphan(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj*, kx6_user_obj*) {
  // A move changes stored data: never on a GET, which links, prefetchers and crawlers send freely.
  if (::strcasecmp(http_value(request, "verb"), "post") != 0) {
    xml_ptr fields(xml_new());
    http_add_field(fields.get(), "Allow", "POST");
    const bool head = ::strcasecmp(http_value(request, "verb"), "head") == 0;
    return http_send_status_page(c, 405, "Method Not Allowed", keep_alive, fields.get(), -1, head);
  }
  const int64_t id = cgi_field_int64("id", body, cgi_field_int64("id", query, 0));
  int64_t orphans = 0;
  {
    config_lock_guard guard("monitororphan");
    if (!guard.lock_write()) return busy(c, keep_alive);
    orphans = cfg_orphaned_group_id();
    config_ref record = id ? cfg_monitors().find(id) : config_ref();
    if (kx6_monitor_obj* monitor = as_monitor(record)) {
      config_ref parent = cfg_containers().find(monitor->parentid);
      config_ref target = cfg_containers().find(orphans);
      if (parent && target && parent->id() != orphans) {
        // A move that its files did not all take is undone, so the monitor stays where the files
        // put it.
        config_changeset changes;
        changes.keep_for_undo();
        changes.keep(monitor);
        changes.remove_member_by_id(parent.get(), id);
        changes.attach_to_group_by_id(target.get(), id);
        monitor->parentid = orphans;
        changes.queue_for_save(monitor);
        if (!changes.commit()) {
          const std::string why = cgi_placement_not_written("monitor", "it was not moved");
          guard.unlock();
          return rejected(c, request, keep_alive, why);
        }
      }
    }
    guard.unlock();
  }
  const std::string tab = "#tab_listview_sel_" + std::to_string(orphans);
  return to_device_manager(c, request, keep_alive, tab);
}

bool cgi_monitors_suspend(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj*, kx6_user_obj*) {
  const std::string* duration_field = cgi_field_find("duration", query);
  if (!duration_field) return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
  const uint64_t duration = action_leading_seconds(*duration_field);
  std::vector<int64_t> posted;
  for (const auto& [name, value] : body) {
    int64_t id = 0;
    if (::strcasecmp(name.c_str(), "id") == 0 && action_read_id(value, id)) posted.push_back(id);
  }
  if (!posted.empty()) {
    config_lock_guard guard("monitorsuspend");
    if (!guard.lock_write()) return busy(c, keep_alive);
    // A suspension changes states alone, no tree.
    config_journal_vouch();
    std::vector<int64_t> ids;
    std::unordered_set<int64_t> seen;
    for (auto it = posted.rbegin(); it != posted.rend(); ++it) {
      config_ref container = cfg_containers().find(*it);
      if (kx6_group_obj* group = config_as_group(container.get()))
        add_monitors_below(group, ids, seen);
      else if (seen.insert(*it).second)
        ids.push_back(*it);
    }
    for (int64_t id : ids) {
      config_ref record = cfg_monitors().find(id);
      kx6_monitor_obj* monitor = as_monitor(record);
      if (!monitor || monitor->state.load() == MONITOR_DISABLED) continue;
      monitor_apply_duration(monitor, duration);
    }
    guard.unlock();
  }
  return cgi_redirect_action(c, request, keep_alive, "monitors", "list");
}
