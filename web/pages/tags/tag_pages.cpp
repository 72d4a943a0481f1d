/*
 * Edits one record's tags through a working copy kept as "object" in the session's view state.
 * Each request finds the record, checks rights, makes or reuses that copy and then runs one
 * command under the write lock, which is released before the reply. Commands change only the copy;
 * commit_tags carries its tags into the record when a view request comes with "save" or "apply".
 * If a record form had a copy of its own in that place, it is nested inside the working copy and
 * put back on commit, on cancel, or by tags_form_request when the user returns to the form.
 */
#include "web/pages/tags/tag_pages.h"

#include <strings.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/ascii.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/pages/tags/tag_fields.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* tag_pages_templates_names[] = {"v8_tags.list.main", "v8_tags.add", "v8_tags.edit",
                                                     "v8_tags.list.row", "v8_tags.fields"};
}  // namespace
const tpl_name_table tag_pages_templates{tag_pages_templates_names};

namespace {

namespace T = config_typeid;

// A change needs both change_tags and change on the area, while view_tags decides whether the tags
// may be seen at all.
constexpr uint32_t view_tags = 33, change_tags = 34, change = 2;

// The record the area's registry holds under `id`; `area` becomes "monitors" when a groups lookup
// fell back to the monitors. Under the configuration lock.
config_ref find_record(std::string& area, int64_t id) {
  // The area goes back into redirects and pages: letters, digits and "_" only.
  for (char ch : area)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return {};
  if (::strncasecmp(area.c_str(), "monitors", 8) == 0) return cfg_monitors().find(id);
  if (area == "groups") {
    if (config_ref r = cfg_containers().find(id)) return r;
    config_ref r = cfg_monitors().find(id);
    // The caller's string changes only when a monitor was found, so its later redirects name the
    // area the record really belongs to.
    if (r) area = "monitors";
    return r;
  }
  if (area == "filters") return cfg_containers().find(id);
  if (area == "alerts") {
    // An id present in both registries means the alert, since profiles are asked second.
    if (config_ref r = cfg_alerts().find(id)) return r;
    return cfg_profiles().find(id);
  }
  if (area == "users") return cfg_users().find(id);
  if (area == "maints") {
    config_ref internal = cfg_singleton_get(T::internal_maint);
    if (internal && internal->id() == id) return internal;
    return cfg_maints().find(id);
  }
  if (area == "reports") return cfg_reports().find(id);
  if (area == "creds") return cfg_credentials().find(id);
  if (area == "rtemplates") return cfg_rtemplates().find(id);
  // The settings are a single record, so the id is ignored here and callers take the real one from
  // the record.
  if (area == "site") return cfg_singleton_get(T::server_settings);
  return {};
}

// The dot tells the editor's copy from a form's copy of the same record: for record 12 the
// editor's reads ".12" and the form's "12".
std::string marked_id(int64_t id) { return "." + std::to_string(id); }

// The record form's own copy of this record (its id unmarked, its kind), which may hold changes the
// form staged and did not save yet: the editor keeps it inside its working copy, where no posted
// field reaches, and gives it back when it is done.
constexpr const char* form_copy = "formcopy";

// The type is compared along with the id, and a missing type reads as -1. An editor's copy does
// not pass, because its id starts with the dot.
bool is_form_copy(const xml_obj* object, const config_obj& record) {
  return object && std::to_string(record.id()) == xml_get_text(object, "id", "") &&
         xml_get_int64(object, "typeid", -1) == int64_t(record.type_id());
}

// The editor's copy stays while its marked id names this record; otherwise a fresh clean copy.
xml_obj* working_copy(xml_obj* vs, const config_obj& record) {
  const std::string mark = marked_id(record.id());
  xml_obj* object = xml_find_child(vs, "object");
  if (object && mark == xml_get_text(object, "id", "")) return object;
  // The form's copy must be taken out before the next line frees every "object", or its staged
  // changes would go with them. An object belonging to another record is not rescued and is freed
  // there.
  xml_ptr form(is_form_copy(object, record) ? xml_remove_child(vs, object) : nullptr);
  tag_free_children(vs, "object");
  xml_ptr copy = record.copy_for_save();
  object = copy ? copy.release() : xml_new();
  xml_add_child(vs, "object", object);
  xml_set_value(object, "id", mark.c_str());
  if (form) xml_add_child(object, form_copy, form.release());
  return object;
}

// The editor is done with its working copy (taken out of the view state): the form's copy it kept
// is the view state's "object" again, with the record's tags as they are now. A copy that was
// current before the editor changed the record is current after it (cgi_note_copy).
void form_copy_back(xml_obj* vs, xml_ptr working, config_obj& record, bool was_current) {
  // With no nested form copy of this record, the working copy is simply freed on return and the
  // view state gets no "object" from here.
  xml_obj* form = working ? xml_find_child(working.get(), form_copy) : nullptr;
  if (!is_form_copy(form, record)) return;
  xml_ptr back(xml_remove_child(working.get(), form));
  // The form's own tags are dropped in favour of the record's, so a later save of the form does
  // not bring back tags from before the editor ran. After a cancel these are the record's
  // unchanged tags, after a commit the new ones.
  tag_free_children(back.get(), "tags");
  xml_ptr tags;
  if (record.copy_subtree("tags", tags) && tags) xml_add_child(back.get(), "tags", tags.release());
  tag_free_children(vs, "object");
  xml_add_child(vs, "object", back.release());
  if (was_current) cgi_note_copy(vs, &record);
}

xml_ptr take_working_copy(xml_obj* vs) {
  xml_obj* object = xml_find_child(vs, "object");
  return xml_ptr(object ? xml_remove_child(vs, object) : nullptr);
}

// A commit: the copy's "tags" over a clean copy of the record, given to the record and written.
// A record whose file cannot be written gets its former tree back, so record and file agree.
// `why` says why not for the page. The form's copy comes back either way.
bool commit_tags(xml_obj* vs, config_obj& record, std::string& why) {
  // Asked before the copy is taken out and the record saved, because both change what the answer
  // is based on.
  const bool was_current = cgi_copy_current(vs, &record);
  xml_ptr copy = take_working_copy(vs);
  xml_obj* tags = copy ? xml_find_child(copy.get(), "tags") : nullptr;
  // The tags are detached from the copy, which lives on until form_copy_back has taken the nested
  // form copy out of it.
  xml_ptr kept(tags ? xml_remove_child(copy.get(), tags) : nullptr);
  // Starting from the record's present tree means only the tags are replaced; other fields in the
  // working copy never reach the record.
  xml_ptr tree = record.copy_for_save();
  // The refusal text is set first so that it also covers a record that gives no tree to save; only
  // a failed write replaces it.
  why = cgi_settings_refused("record's tags");
  bool saved = false;
  if (tree) {
    tag_free_children(tree.get(), "tags");
    // A working copy without "tags" leaves the record with none, which is how removing the whole
    // element is saved.
    if (kept) xml_add_child(tree.get(), "tags", kept.release());
    switch (config_save_tree(record, std::move(tree))) {
      case config_save_result::saved: saved = true; break;
      case config_save_result::refused: break;
      case config_save_result::not_written: why = cgi_not_written("record", "its tags were not saved"); break;
    }
  }
  form_copy_back(vs, std::move(copy), record, was_current);
  return saved;
}

bool to_list(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& area, const std::string& args) {
  return cgi_redirect_action(c, request, keep_alive, area.c_str(), "tags", args.c_str());
}

bool to_return_page(wsTcp& c, const xml_obj* request, bool keep_alive, const tags_return& back) {
  const char* extra = back.query.empty() ? nullptr : back.query.c_str();
  if (back.stats) return cgi_redirect_stats_action(c, request, keep_alive, back.area.c_str(), back.action.c_str(), extra);
  return cgi_redirect_action(c, request, keep_alive, back.area.c_str(), back.action.c_str(), extra);
}

std::string tab_of(int64_t id) { return "#tab_listview_sel_" + std::to_string(id); }

}  // namespace

namespace {

// The record whose form's copy the editor's working copy holds, when `asked` (a request's id, 0
// for none) or `area` names it; null otherwise. Under the configuration lock.
config_ref held_form_record(const xml_obj* vs, const std::string& area, int64_t asked) {
  const xml_obj* object = xml_find_child(vs, "object");
  const char* id = xml_get_text(object, "id", "");
  // Without the leading dot the "object" is not the editor's, so there is nothing to hand back.
  if (*id != '.') return {};
  const xml_obj* form = xml_find_child(object, form_copy);
  // The nested copy must belong to the same record as the working copy: ".12" outside goes with
  // "12" inside.
  if (!form || std::string(".") + xml_get_text(form, "id", "") != id) return {};
  const int64_t held = xml_get_int64(form, "id", 0);
  const int64_t type = xml_get_int64(form, "typeid", -1);
  // The settings page is recognised by its area and the copy's type, since its requests need not
  // carry an id.
  if (area == "site" && type == T::server_settings) {
    std::string site = "site";
    return find_record(site, held);
  }
  if (asked == 0 || asked != held) return {};
  // The request's area is not used here: each registry is tried for the held id, and the type must
  // match too, because the same id could turn up a record of another kind. The name is copied for
  // each try as find_record may change it.
  for (const char* name : {"monitors", "groups", "alerts", "users", "maints", "reports", "creds", "rtemplates"}) {
    std::string a = name;
    if (config_ref r = find_record(a, held); r && int64_t(r->type_id()) == type) return r;
  }
  return {};
}

}  // namespace

void tags_form_request(const cgi_route& route, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session) {
  // The editor's own requests are left out, since handing the form's copy back here would end the
  // editing between two of its steps.
  if (!session || ::strcasecmp(route.verb.c_str(), "tags") == 0) return;
  const int64_t asked = cgi_request_int64("id", query, body, 0);
  const std::string area = platform::ascii_lower(route.area);
  {
    // Most requests find no editor's copy: a look under the read lock settles them.
    config_lock_guard look("tags form");
    look.lock_read();
    const xml_obj* vs = session->tree();
    const bool held = vs && held_form_record(vs, area, asked);
    look.unlock();
    if (!held) return;
  }
  config_lock_guard guard("tags form");
  guard.lock_write();
  xml_obj* vs = session->tree();
  // Looked up again because the view state or the record may have changed between releasing the
  // read lock and getting the write lock.
  if (config_ref record = vs ? held_form_record(vs, area, asked) : config_ref{})
    form_copy_back(vs, take_working_copy(vs), *record, cgi_copy_current(vs, record.get()));
  guard.unlock();
}

tags_return tags_return_page(const config_obj& record) {
  const uint32_t type = record.type_id();
  if (config_is_monitor_type(type)) {
    const auto& monitor = static_cast<const kx6_monitor_obj&>(record);
    // The type test above is what makes the cast to a monitor valid. A monitor goes back to the
    // list of its parent, so parent 7 gives "#tab_listview_sel_7".
    return {"devices", "manage", tab_of(monitor.parentid)};
  }
  if (config_is_alert_type(type)) return {"alerts", "edit", "id=" + std::to_string(record.id())};
  switch (type) {
    case T::subnets_group: case T::managed_devices: case T::system_group: case T::subnet: case T::orphaned_group:
    case T::device: case T::smart_group: case T::group: case T::root_group: {
      // The const is cast away only to suit config_as_group; the group is read, not changed.
      const kx6_group_obj* group = config_as_group(const_cast<config_obj*>(&record));
      int64_t parent = group ? group->parent_id() : 0;
      // A group without a parent goes back to the managed devices' tab; if that singleton is
      // missing too, the tab number stays 0.
      if (parent == 0)
        if (config_ref managed = cfg_singleton_get(T::managed_devices)) parent = managed->id();
      return {"devices", "manage", tab_of(parent)};
    }
    case T::user: case T::administrator: return {"users", "list", ""};
    case T::alert_profile: return {"alerts", "list", ""};
    case T::email_report: case T::todisk_report: return {"reports", "list", ""};
    case T::default_report: case T::report_template: return {"recent", "manage", ""};
    case T::maintenance: case T::internal_maint: return {"maints", "list", ""};
    case T::credential: return {"creds", "list", ""};
    case T::server_settings: return {"site", "edit", ""};
    // The last value sets `stats`, which makes to_return_page use the other redirect function.
    default: return {"self", "welcome", "", true};
  }
}

bool cgi_tags(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
              kx6_viewstate_obj* session, kx6_user_obj* user) {
  // A missing or unknown command stays "view", so later code meets only the seven known names.
  std::string cmd = "view";
  if (const std::string* f = cgi_field_find("cmd", query))
    for (const char* known : {"view", "edit", "add", "up", "down", "del", "clone"})
      if (*f == known) cmd = known;
  const std::string* area_field = cgi_field_find("area", query);
  std::string area = area_field ? *area_field : "monitors";
  const std::string* n_field = cgi_field_find_either("n", query, body);
  const std::string n_text = n_field ? *n_field : "";
  // A missing "n" gives no position, while an empty "n" gives position 0.
  const size_t n = n_field ? tag_position_of(n_text) : tag_no_position;
  bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const int64_t asked_id = cgi_field_int64("id", query, 0);

  config_lock_guard guard("tags");
  // Even a plain view needs the write lock, because it may create the working copy and store
  // layout fields in the view state.
  guard.lock_write();
  const bool may_change =
      user && user->has_access(area.c_str(), change_tags) && user->has_access(area.c_str(), change);
  // A user without change rights is not refused here: the request goes on as a view, with nothing
  // staged or committed.
  if (!may_change) {
    cmd = "view";
    save = apply = false;
  }
  config_ref record = find_record(area, asked_id);
  // Another account's private report template is, to this account, no template at all.
  if (record && area == "rtemplates" && !rtemplate_visible(record.get(), user)) record = nullptr;
  if (!record) {
    guard.unlock();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  // The tags of one area are no business of a user with tag rights on another.
  if (!user || !user->has_access(area.c_str(), view_tags)) {
    // The refusal is put together while the lock is still held and sent once it is released.
    const access_refusal refusal = access_refusal_of(user, area.c_str(), "tags", view_tags);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  const int64_t id = record->id();
  const std::string id_args = "id=" + std::to_string(id) + "&";
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  xml_obj* object = working_copy(vs, *record);
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  // A post ends in a redirect even when it altered nothing, so reloading the resulting page does
  // not send the form again.
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  // Posted fields cannot write into "object", so the working copy's tags, its marked id and the
  // nested form copy change only through the commands below, which read the tag fields themselves.
  static const std::vector<const char*> deny{"id", "typeid", "object/*", "event/*"};
  cgi_fields_to_tree(body, vs, &deny, nullptr, nullptr);
  tag_free_children(vs, "once");
  object = xml_find_child(vs, "object");  // a "clearvs" may have taken it
  if (!object) object = working_copy(vs, *record);
  // Fetched only now, since the steps above can replace the "object" it lies in. It is null for a
  // record without tags, which tag_at accepts.
  xml_obj* tags = xml_find_child(object, "tags");

  if (cancel) {
    // Leaving the add or edit page returns to the list and keeps the working copy, with anything
    // staged earlier; a cancel on the list itself gives the copy up.
    if (cmd == "edit" || cmd == "add") {
      guard.unlock();
      return to_list(c, request, keep_alive, area, id_args);
    }
    form_copy_back(vs, take_working_copy(vs), *record, cgi_copy_current(vs, record.get()));
    session->end_event();
    const tags_return back = tags_return_page(*record);
    guard.unlock();
    return to_return_page(c, request, keep_alive, back);
  }
  // Saving on the list commits to the record, whereas saving on the add or edit page first stages
  // the tag in the working copy further down.
  if ((save || apply) && cmd == "view") {
    session->end_event();
    std::string why;
    const bool written = commit_tags(vs, *record, why);
    if (written) cgi_note_saved(vs);
    const tags_return back = tags_return_page(*record);
    guard.unlock();
    if (!written) return cgi_redirect_rejected(c, request, keep_alive, why);
    if (apply) return to_list(c, request, keep_alive, area, id_args);
    return to_return_page(c, request, keep_alive, back);
  }
  if (save || apply) {
    xml_obj* target = nullptr;
    if (cmd == "add") {
      if (!tags) tags = xml_add_new_child(object, "tags");
      target = xml_add_new_child(tags, "tag");
    } else if (cmd == "edit") {
      // A position that names no tag leaves the target null; the request then falls through to the
      // page code at the end.
      target = tag_at(tags, n);
    }
    if (target) {
      xml_set_value(target, "name", tag_posted_at(body, "object/tags/name").c_str());
      xml_set_value(target, "value", tag_posted_at(body, "object/tags/value").c_str());
      guard.unlock();
      // The redirect names no command, so the next request is a view with "apply" and commits what
      // was staged here.
      return to_list(c, request, keep_alive, area, "apply=true&" + id_args);
    }
  }
  if (cmd == "up" || cmd == "down") {
    if (xml_obj* tag = tag_at(tags, n)) {
      // Moving the first tag up or the last one down finds no neighbour and changes nothing: of
      // three tags, position 2 moved down asks for position 3 and gets null. The new order stays
      // in the working copy until a save.
      xml_obj* other = tag_at(tags, cmd == "up" ? (n == 0 ? tag_no_position : n - 1) : n + 1);
      if (other) tag_swap(tags, tag, other);
    }
    guard.unlock();
    return to_list(c, request, keep_alive, area, id_args);
  }
  if (cmd == "del" || cmd == "clone") {
    // All elements are looked up before any is removed, because positions shift: deleting 0 and
    // then 1 from a, b, c one at a time would take a and c. Each position comes once, so no
    // element is freed twice.
    std::vector<xml_obj*> picked;
    for (size_t at : tag_posted_positions(query, body))
      if (xml_obj* tag = tag_at(tags, at)) picked.push_back(tag);
    if (cmd == "del") {
      for (xml_obj* tag : picked) xml_free(xml_remove_child(tags, tag));
    } else {
      // The copies go to the end in posted order: positions 2 and 0 of a, b, c give a, b, c, c, a.
      std::vector<xml_obj*> copies;
      for (const xml_obj* tag : picked) copies.push_back(xml_clone(tag));
      for (xml_obj* copy : copies) xml_add_child(tags, "tag", copy);
    }
    guard.unlock();
    // A deletion is committed by the request it redirects to, while clones wait in the working
    // copy for a save.
    return to_list(c, request, keep_alive, area, (cmd == "del" ? "apply=true&" : "") + id_args);
  }

  const char* part = "v8_tags.list.main";
  cgi_page_vars values{{".cmd", cmd}, {".n", n_field ? n_text : ""}, {".id", std::to_string(id)}};
  if (cmd == "add") part = "v8_tags.add";
  // An edit whose tag is gone shows the list instead.
  if (cmd == "edit")
    if (const xml_obj* tag = tag_at(tags, n)) {
      part = "v8_tags.edit";
      values.push_back({".tagname", xml_get_text(tag, "name", "")});
      values.push_back({".tagvalue", xml_get_text(tag, "value", "")});
    }
  // Done only when this request shows the page itself; before a redirect the pending entries are
  // left alone for the request that follows.
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) {
    std::string args = "cmd=" + cmd + "&" + id_args;
    // The number is written from the parsed position, not from the posted text, so "007" comes
    // back as n=7. A parsed position has at most nine digits and fits an unsigned.
    if (cmd == "edit" && n != tag_no_position) args += "n=" + std::to_string(unsigned(n)) + "&";
    return to_list(c, request, keep_alive, area, args);
  }
  return cgi_render_page(c, keep_alive, session, user, "Custom Tags", area.c_str(), "tags",
                         {{"hhint", "tags0"}, {"is.devices", "true"}}, part, false, values);
}
