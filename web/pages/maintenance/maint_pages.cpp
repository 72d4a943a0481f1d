#include "web/pages/maintenance/maint_pages.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/maintenance_obj.h"
#include "config/record_factory.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/state_file.h"
#include "config/task_routines.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* maint_pages_templates_names[] = {
    "v8_maints.list.main",
    "v8_maints.edit",
    "v8_maints.edit.internal",
};
}  // namespace
const tpl_name_table maint_pages_templates{maint_pages_templates_names};

namespace {

namespace T = config_typeid;

// Every posted target counts: the form clears the listing (clearvs) before it posts the checked ones.
const std::vector<const char*>& listing_append() {
  static const std::vector<const char*> list{"object/listing/*"};
  return list;
}

// The "nv/actions" element of a tree about to be stored, or null.
xml_obj* actions_of(xml_obj* tree) {
  xml_obj* nv = tree ? xml_find_child(tree, "nv") : nullptr;
  return nv ? xml_find_child(nv, "actions") : nullptr;
}

bool is_post(const xml_obj* request) { return ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

// Steps 4 to 8 of the edit-page cycle; the layout fields are applied by the caller.
void edit_cycle_fields(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                       bool with_listing, bool& changed) {
  if (is_post(request)) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), with_listing ? &listing_append() : nullptr);
  xml_free_children(vs, "once");
}

// The posted "id" fields that are whole numbers, in their order.
std::vector<int64_t> posted_ids(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    int64_t id = 0;
    if (::strcasecmp(name.c_str(), "id") == 0 && alert_whole_number(value, id)) ids.push_back(id);
  }
  return ids;
}

// The planner's cancel of the schedule's queued or running task; never under the store's lock, since
// the task's finish step takes it.
void cancel_schedule_tasks(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) config_task_planner_table().cancel(id);
}

// Whether the schedule's state file is there, and its content.
bool read_runs(int64_t id, std::string& runs) {
  runs.clear();
  return platform::file_attributes(state_file_path(id)) != platform::INVALID_FILE_ATTRIBUTES &&
         state_file_read_all(id, runs);
}

// Gives the tree to the schedule and writes its file; the targets follow the accepted "listing".
// A schedule whose file is not written keeps its previous tree, window, targets and remaining runs.
// `accepted` tells whether the record took the tree (and planned its window). Answers why it was not
// stored, for the page; empty when stored.
std::string store_schedule(kx6_maintenance_obj* schedule, xml_ptr tree, bool& accepted) {
  const int64_t id = schedule->id();
  std::string runs, runs_now;
  const bool had_runs = read_runs(id, runs);
  record_lists_kept targets(schedule);
  const config_save_result result = config_save_tree(
      *schedule, std::move(tree), [schedule] { maint_targets_from_listing(schedule, schedule->tree()); });
  accepted = result != config_save_result::refused;
  if (result != config_save_result::not_written) return cgi_save_reason(result, "maintenance schedule");
  // A run count given anew went to the state file as the tree was taken: the change not saved takes
  // it back, and the schedule reads its runs from there again. The reason stays the write's.
  const uint32_t error = platform::last_error();
  if (read_runs(id, runs_now) != had_runs || runs_now != runs) {
    if (had_runs) state_file_write(id, runs);
    else platform::delete_file(state_file_path(id));
    if (schedule->tree()) schedule->attach_tree(xml_clone(schedule->tree()), true);
  }
  targets.put_back();
  platform::set_last_error(error);
  return cgi_save_reason(result, "maintenance schedule");
}

// `why` is empty when the change was stored.
bool send_edit_result(wsTcp& c, xml_obj* request, bool keep_alive, const std::string& why, bool apply, const char* verb,
                      int64_t id) {
  if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
  if (apply) return cgi_redirect_action(c, request, keep_alive, "maints", verb, alert_query_part("id", id).c_str());
  return cgi_redirect_action(c, request, keep_alive, "maints", "list");
}

bool cancel_edit(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, xml_obj* vs,
                 config_lock_guard& guard) {
  xml_free_children(vs, "object");
  session->end_event();
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "maints", "list");
}

bool state_file_exists(int64_t id) {
  return platform::file_attributes(state_file_path(id)) != platform::INVALID_FILE_ATTRIBUTES;
}

// One clone of `source` (under the write lock); false when it was not stored, with `why` saying why
// and `planned` set to the id of a record that planned a task all the same (0 when none).
bool clone_schedule(config_obj* source, const kx6_user_obj* user, int64_t& planned, std::string& why) {
  planned = 0;
  xml_ptr tree = source->copy_for_save();
  why = cgi_record_gone("maintenance schedule");
  if (!tree) return false;
  xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
  if (!user || !user->has_access("maints", 34)) xml_free_children(tree.get(), "tags");
  if (!xml_find_child(tree.get(), "tags")) xml_add_new_child(tree.get(), "tags");
  const int64_t id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  xml_set_value(ui, "name", alert_clone_name(xml_get_text(ui, "name", "")).c_str());
  // The copy runs its actions only under credentials the cloning user may use.
  config_ref fallback(config_create_object(T::maintenance, id));
  maint_action_credentials(actions_of(tree.get()), fallback.get(),
                           user ? user->id() : 0);

  config_ref record(config_create_object(source->type_id(), id));
  auto* schedule = dynamic_cast<kx6_maintenance_obj*>(record.get());
  why = "A copy of the maintenance schedule cannot be made, so it was not cloned";
  if (!schedule) return false;
  // The clone starts with the source's remaining runs; a state file already there is kept.
  bool copied = false;
  std::string state;
  if (!state_file_exists(id) && state_file_exists(source->id()) && state_file_read_all(source->id(), state))
    copied = state_file_write(id, state);
  bool accepted = false;
  why = store_schedule(schedule, std::move(tree), accepted);
  if (why.empty()) {
    cfg_maints().insert(schedule);
    return true;
  }
  if (accepted) planned = id;
  if (copied) platform::delete_file(state_file_path(id));
  return false;
}

// A posted number field: empty (0 to the record) or decimal digits up to `most`.
bool number_fits(const char* text, uint64_t least, uint64_t most) {
  if (!text || !*text) return least == 0;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > most) return false;
  }
  return v >= least;
}

std::string quoted_field(const char* label, const char* text, const char* why) {
  return std::string(label) + ": \"" + (text ? text : "") + "\" " + why;
}

}  // namespace

std::string maint_form_problem(const xml_obj* object, std::string* field) {
  if (field) field->clear();
  // The refusal, and the id of the form's element it is about.
  auto refuse = [field](const char* id, std::string why) {
    if (field) *field = id;
    return why;
  };
  if (!object) return {};
  const char* type = xml_get_text(object, "type", "");
  const bool once = ::strcasecmp(type, "once") == 0;
  tz_calendar cal;
  uint32_t zone_id = 0;
  int zone = -1;
  if (!tz_zone_id_parse(xml_get_text(object, "tz", ""), zone_id) || (zone = tz_zone_by_id(zone_id)) < 0)
    tz_detect_local(zone);
  tz_select(cal, zone);
  // A value that is not there at all the record refuses itself.
  uint32_t t = 0;
  const char* from = xml_get_text(object, "activefrom", nullptr);
  // Time 0 reads, but a schedule active from then has no window at all.
  if (from && (!tz_parse_date(cal, t, from) || t == 0))
    return refuse("activefrom", quoted_field(once ? "Day of the window" : "Active from", from,
                        once ? "is not a day: write it as year/month/day" : "is not a date: write it as year/month/day,hour:minute"));
  const struct {
    const char* path;
    const char* id;
    const char* label;
    uint64_t least, most;
    const char* why;
  } numbers[] = {
      {"start/hours", "start-hours", "Starts at hour", 0, 23, "is not an hour from 0 to 23"},
      {"start/minutes", "start-minutes", "Starts at minute", 0, 59, "is not a minute from 0 to 59"},
      {"duration/hours", "duration-hours", "Lasts hours", 0, 0xFFFFFFFFu, "is not a number of hours"},
      {"duration/minutes", "duration-minutes", "Lasts minutes", 0, 0xFFFFFFFFu, "is not a number of minutes"},
  };
  for (const auto& n : numbers) {
    const char* text = xml_get_text(object, n.path, "");
    if (!number_fits(text, n.least, n.most)) return refuse(n.id, quoted_field(n.label, text, n.why));
  }
  // The record takes a start not given as midnight and no length as one second, a window nobody
  // asked for. A window that runs the actions has no length: they run at its start.
  bool start_given = false;
  uint64_t length = 0;
  for (const char* unit : {"days", "hours", "minutes", "seconds"}) {
    const std::string start = std::string("start/") + unit, duration = std::string("duration/") + unit;
    start_given = start_given || *xml_get_text(object, start.c_str(), "");
    length += std::strtoull(xml_get_text(object, duration.c_str(), "0"), nullptr, 10);
  }
  if (!start_given) return refuse("start-hours", "Starts at: no hour or minute is given, so the window has no start");
  if (length == 0 && ::strcasecmp(xml_get_text(object, "nv/actiontype", ""), "doaction") != 0)
    return refuse("duration-hours", "Lasts: no hours or minutes are given, so the window has no length");
  if (once) return {};
  for (const char* kind : {"daily", "weekly", "monthly"}) {
    if (::strcasecmp(type, kind) != 0) continue;
    const std::string path = std::string(kind) + "/recurrence";
    const char* text = xml_get_text(object, path.c_str(), "");
    const char* label = *kind == 'd' ? "Every n days" : *kind == 'w' ? "Every n weeks" : "Every n months";
    if (!number_fits(text, 1, 0xFFFFFFFFu)) return refuse((std::string(kind) + "-recurrence").c_str(), quoted_field(label, text, "is not a number from 1 on"));
  }
  if (::strcasecmp(type, "weekly") == 0) {
    bool any = false;
    for (const char* day : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
      any = any || ::strcasecmp(xml_get_text(object, ("weekly/" + std::string(day)).c_str(), ""), "true") == 0;
    if (!any) return refuse("weekdays", "The window in the week: no day is chosen, so the window would never come");
  }
  if (::strcasecmp(type, "monthly") == 0 && ::strcasecmp(xml_get_text(object, "monthly/seltype", ""), "wday") != 0) {
    const char* text = xml_get_text(object, "monthly/day", "");
    if (!number_fits(text, 1, 31)) return refuse("monthly-day", quoted_field("Day number", text, "is not a day of the month from 1 to 31"));
  }
  const char* until = xml_get_text(object, "until/type", "");
  if (::strcasecmp(until, "date") == 0) {
    const char* date = xml_get_text(object, "until/date", nullptr);
    if (date && !tz_parse_date(cal, t, date)) return refuse("until-date", quoted_field("End date", date, "is not a date: write it as year/month/day"));
  } else if (::strcasecmp(until, "loop") == 0) {
    // Empty once the count lives in the run state file: the remaining runs go on.
    const char* count = xml_get_text(object, "until/loop/count", "");
    if (*count && !number_fits(count, 1, 0xFFFFFFFFu)) return refuse("until-loop-count", quoted_field("Runs", count, "is not a number from 1 on"));
  }
  return {};
}

void maint_listing_dedupe(xml_obj* tree) { listing_dedupe_ids(tree ? xml_find_child(tree, "listing") : nullptr); }

bool cgi_maints_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("maints list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const cgi_list_next next = cgi_list_page_cycle(request, query, body, vs, "maints", {"sort", "page", "pagesize"}, true);
  guard.unlock();
  if (next == cgi_list_next::cancel) return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (next == cgi_list_next::reload) return cgi_redirect_action(c, request, keep_alive, "maints", "list");
  config_ref internal = cfg_singleton_get(T::internal_maint);
  return cgi_render_page(c, keep_alive, session, user, "Maintenance Schedule List", "maints", "list",
                         {{"hhint", "maint0"}, {"is.config", "true"}}, "v8_maints.list.main", true, {}, internal.get());
}

bool cgi_maints_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const int64_t asked = cgi_field_int64("id", query, 0);
  config_lock_guard guard("maints add");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  bool changed = false;
  int64_t id = asked;
  if (asked != 0) {
    // Only the session's own unsaved schedule is taken up again.
    const xml_obj* object = xml_find_child(vs, "object");
    if (cfg_maints().contains(asked) || !object || xml_get_int64(object, "id", 0) != asked ||
        xml_get_int64(object, "typeid", 0) != T::maintenance) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "maints", "add");
    }
  } else {
    xml_free_children(vs, "object");
    xml_obj* object = xml_add_new_child(vs, "object");
    id = config_new_object_id();
    xml_set_value(object, "id", std::to_string(id).c_str());
    xml_set_value(object, "typeid", std::to_string(T::maintenance).c_str());
    changed = true;
  }
  cgi_apply_layout_fields(query, vs, changed);
  edit_cycle_fields(request, query, body, vs, true, changed);
  if (cancel) return cancel_edit(c, request, keep_alive, session, vs, guard);
  maint_listing_dedupe(xml_find_child(vs, "object"));
  if (save || apply) {
    std::string field;
    if (const std::string problem = maint_form_problem(xml_find_child(vs, "object"), &field); !problem.empty()) {
      guard.unlock();
      return cgi_render_page(c, keep_alive, session, user, "Add Maintenance", "maints", "add",
                             {{"hhint", "maint1"}, {"is.config", "true"}}, "v8_maints.edit", true,
                             {{".formerror", problem}, {".formfield", field}});
    }
    session->end_event();
    changed = false;
    config_ref record(config_create_object(T::maintenance, id));
    auto* schedule = dynamic_cast<kx6_maintenance_obj*>(record.get());
    xml_ptr tree = alert_take_child(vs, "object");
    bool accepted = false;
    std::string why = cgi_form_closed("maintenance schedule");
    if (schedule && tree) {
      xml_free_children(tree.get(), "tags");
      maint_action_credentials(actions_of(tree.get()), schedule,
                               user ? user->id() : 0);
      why = store_schedule(schedule, std::move(tree), accepted);
      if (why.empty()) cfg_maints().insert(schedule);
    }
    if (why.empty()) cgi_note_saved(vs);
    guard.unlock();
    // A record that took the tree planned its window; unregistered, that window must not run.
    if (accepted && !why.empty()) cancel_schedule_tasks({id});
    return send_edit_result(c, request, keep_alive, why, apply, "edit", id);
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "maints", "add", alert_query_part("id", id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Add Maintenance", "maints", "add",
                         {{"hhint", "maint1"}, {"is.config", "true"}}, "v8_maints.edit");
}

bool cgi_maints_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("maints edit");
  guard.lock_write();
  config_ref record = cfg_maints().find(id);
  auto* schedule = dynamic_cast<kx6_maintenance_obj*>(record.get());
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!schedule || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  alert_keep_edit_copy(vs, *schedule, id);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  edit_cycle_fields(request, query, body, vs, true, changed);
  if (const std::string* mode = cgi_field_find("mode", query); mode && !mode->empty()) changed = true;
  if (cancel) return cancel_edit(c, request, keep_alive, session, vs, guard);
  maint_listing_dedupe(xml_find_child(vs, "object"));
  if (save || apply) {
    std::string field;
    if (const std::string problem = maint_form_problem(xml_find_child(vs, "object"), &field); !problem.empty()) {
      guard.unlock();
      return cgi_render_page(c, keep_alive, session, user, "Edit Maintenance", "maints", "edit",
                             {{"hhint", "maint2"}, {"is.config", "true"}}, "v8_maints.edit", true,
                             {{".formerror", problem}, {".formfield", field}}, schedule);
    }
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    if (tree && cgi_copy_outdated(vs, schedule, "maintenance schedule")) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "maints", "edit", alert_query_part("id", id).c_str());
    }
    bool accepted = false;
    std::string why = cgi_form_closed("maintenance schedule");
    if (tree) {
      alert_restore_tags(tree.get(), schedule->tree());
      maint_action_credentials(actions_of(tree.get()), schedule,
                               user ? user->id() : 0);
      // The window is computed afresh from the new settings.
      schedule->window_start = schedule->window_end = 0;
      schedule->expired = false;
      why = store_schedule(schedule, std::move(tree), accepted);
    }
    if (why.empty()) cgi_note_saved(vs);
    guard.unlock();
    return send_edit_result(c, request, keep_alive, why, apply, "edit", id);
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "maints", "edit", alert_query_part("id", id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Edit Maintenance", "maints", "edit",
                         {{"hhint", "maint2"}, {"is.config", "true"}}, "v8_maints.edit", true, {}, schedule);
}

bool cgi_maints_internal(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  config_lock_guard guard("maints internal");
  guard.lock_write();
  config_ref record = cfg_singleton_get(T::internal_maint);
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!record || !record->tree() || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  const int64_t id = record->id();
  alert_keep_edit_copy(vs, *record, id);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  edit_cycle_fields(request, query, body, vs, false, changed);
  if (cancel) return cancel_edit(c, request, keep_alive, session, vs, guard);
  if (save || apply) {
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    std::string why = cgi_form_closed("internal maintenance schedule");
    if (tree) {
      alert_restore_tags(tree.get(), record->tree());
      why = cgi_save_reason(config_save_tree(*record, std::move(tree)), "internal maintenance schedule");
    }
    if (why.empty()) cgi_note_saved(vs);
    guard.unlock();
    return send_edit_result(c, request, keep_alive, why, apply, "internal", id);
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "maints", "internal", alert_query_part("id", id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Edit Internal Maintenance", "maints", "internal",
                         {{"hhint", "maint3"}, {"is.config", "true"}}, "v8_maints.edit.internal", true, {},
                         record.get());
}

bool cgi_maints_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                      kx6_viewstate_obj*, kx6_user_obj* user) {
  const std::vector<int64_t> ids = posted_ids(body);
  std::vector<int64_t> dropped;
  std::string not_cloned;  // the first failure's reason: a copy not made is not shown as made
  config_lock_guard guard("maints clone");
  guard.lock_write();
  for (int64_t id : ids) {
    config_ref source = cfg_maints().find(id);
    if (!source) continue;
    int64_t planned = 0;
    std::string why;
    if (clone_schedule(source.get(), user, planned, why)) continue;
    if (planned) dropped.push_back(planned);
    if (not_cloned.empty()) not_cloned = why;
  }
  guard.unlock();
  cancel_schedule_tasks(dropped);
  if (!not_cloned.empty()) return alert_send_rejected(c, request, keep_alive, not_cloned);
  return cgi_redirect_action(c, request, keep_alive, "maints", "list");
}

bool cgi_maints_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj*) {
  const std::vector<int64_t> ids = posted_ids(body);
  std::vector<int64_t> deleted;
  std::string kept;
  config_lock_guard guard("maints del");
  guard.lock_write();
  for (int64_t id : ids) {
    config_ref schedule = cfg_maints().find(id);
    if (!schedule) continue;
    // A schedule whose file stays would be back at the next start: it stays here too.
    if (!cgi_remove_record_file(schedule->type_id(), id, "maintenance schedule",
                                xml_get_text(schedule->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    deleted.push_back(id);
    cfg_maints().remove(id);
  }
  if (!kept.empty()) cgi_note_not_saved(session ? session->tree() : nullptr, kept);
  guard.unlock();
  cancel_schedule_tasks(deleted);
  return cgi_redirect_action(c, request, keep_alive, "maints", "list");
}
