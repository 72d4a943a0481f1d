#include "web/pages/notes/notes_pages.h"

#include <strings.h>

#include <ctime>
#include <cstring>
#include <set>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* notes_pages_templates_names[] = {"v8_my.dashboard.notes", "v8_my.dashboard.notes.edit"};
}  // namespace
const tpl_name_table notes_pages_templates{notes_pages_templates_names};

namespace {

// Posted fields never reach a record id, an edit object or the session's event (its results aside).
const std::vector<const char*>& note_deny() {
  static const std::vector<const char*> list{"id", "typeid", "object/*", "event/*"};
  return list;
}

std::string now_text() { return std::to_string(static_cast<uint32_t>(std::time(nullptr))); }

// The steps every notes page takes under the write lock: layout fields, a POST as a change,
// "clearvs" and the posted fields, "once" dropped. Answers the changed flag.
bool note_cycle(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs, bool note_page) {
  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  if (!vs) return changed;
  cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, note_page ? &note_deny() : &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  xml_free_children(vs, "once");
  return changed;
}

// Changes a copy of the whiteboard's tree; when `change` changed it, the copy is written and then
// becomes the record's tree. False, the record as it was, when nothing changed, the whiteboard has
// no "entries" or its file was not written; `why` (when given) then says the last two for the page.
template <class Change>
bool change_board(config_obj* board, Change change, std::string* why = nullptr) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  xml_ptr copy = board ? board->copy_for_save() : nullptr;
  xml_obj* entries = copy ? xml_find_child(copy.get(), "entries") : nullptr;
  if (!entries) return fail("The notes board has no list of notes, so the change was not saved");
  if (!change(entries)) return false;
  if (!config_write_object_file(copy.get(), false, board->id())) return fail(cgi_not_written("notes board"));
  if (!board->attach_tree(copy.release(), true)) return fail(cgi_settings_refused("notes board"));
  return true;
}

// The author's display name into the entry, when the user record has one.
void set_author_name(xml_obj* entry, const kx6_user_obj* user) {
  const char* name = user && user->tree() ? xml_get_text(user->tree(), "nv/ui/name", nullptr) : nullptr;
  if (name) xml_set_value(entry, "name", name);
}

// A new note at the front of the entries; `postid` its id.
bool add_note(config_obj* board, const kx6_user_obj* user, const std::string& text, int64_t& postid,
              std::string* why = nullptr) {
  postid = viewstate_new_event_id();
  return change_board(
      board,
      [&](xml_obj* entries) {
        xml_obj* entry = xml_add_new_child(entries, "entry");
        xml_move_first(entry);
        xml_set_value(entry, "time", now_text().c_str());
        xml_set_value(entry, "postid", std::to_string(postid).c_str());
        xml_set_value(entry, "userid", std::to_string(user ? user->id() : 0).c_str());
        set_author_name(entry, user);
        xml_set_value(entry, "value", text.c_str());
        return true;
      },
      why);
}

// The entry of that postid (written in decimal), or null.
xml_obj* find_note(xml_obj* entries, int64_t postid) {
  const std::string wanted = std::to_string(postid);
  for (xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (it->is_element() && ::strcmp(it->name, "entry") == 0 && wanted == xml_get_text(it->child, "postid", ""))
      return it->child;
  return nullptr;
}

// Deletes the entries whose postid is among `ids` (`exact`: a postid of digits alone; otherwise any
// non-empty one) when `any` or the entry is the user's own. True when one went and the file was
// written; `why` says a file not written. `foreign` counts the chosen notes of other authors that
// stay.
bool delete_notes(config_obj* board, const kx6_user_obj* user, const std::set<int64_t>& ids, bool any, bool exact,
                  std::string* why, size_t& foreign) {
  const int64_t own = user ? user->id() : 0;
  foreign = 0;
  return change_board(board, [&](xml_obj* entries) {
    bool deleted = false;
    for (xml_item* it = entries->first; it;) {
      xml_item* next = it->next;
      if (it->is_element() && ::strcmp(it->name, "entry") == 0) {
        const char* postid = xml_get_text(it->child, "postid", "");
        int64_t id = 0;
        const bool readable = exact ? *postid && std::string(postid).find_first_not_of("0123456789") == std::string::npos
                                    : *postid != '\0';
        if (readable && config_read_decimal_id(postid, id) && ids.count(id)) {
          if (any || (own != 0 && xml_get_int64(it->child, "userid", 0) == own)) {
            xml_free(xml_remove_child(entries, it->child));
            deleted = true;
          } else {
            ++foreign;
          }
        }
      }
      it = next;
    }
    return deleted;
  }, why);
}

// A delete of chosen notes: the list it leads to says why a note stayed (its file not written, or
// other authors' notes the account may not delete, which is logged once as a refused right).
void delete_chosen_notes(const xml_obj* request, xml_obj* vs, config_obj* board, const kx6_user_obj* user,
                         const std::set<int64_t>& ids, bool any, bool exact, const char* action) {
  std::string why;
  size_t foreign = 0;
  delete_notes(board, user, ids, any, exact, &why, foreign);
  if (foreign) {
    const std::string refused = "The account " + access_account_name(user) + " may not delete " +
                                (foreign == 1 ? std::string("one of the notes chosen: only its author may.")
                                              : std::to_string(foreign) + " of the notes chosen: only their authors may.");
    access_refusal_log(request, access_refusal_said(user, "notes", action, refused));
    why = why.empty() ? refused : why + ". " + refused;
  }
  if (!why.empty()) cgi_note_not_saved(vs, why);
}

// Whether the list shows the user a tick box: with the add right, on an own note, or on any note
// for a user who may see users (as dashboard.notes.entry and delete_notes decide).
bool any_tickable(const config_obj* board, const kx6_user_obj* user) {
  if (!board || !user || !user->has_access("notes", USER_RIGHT_ADD)) return false;
  const bool any = user->has_access("users", 1);
  const xml_obj* entries = board->tree() ? xml_find_child(board->tree(), "entries") : nullptr;
  for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (it->is_element() && ::strcmp(it->name, "entry") == 0 &&
        (any || xml_get_int64(it->child, "userid", 0) == user->id()))
      return true;
  return false;
}

// Whether the board holds a note at all: an empty one shows how to post instead of a bare table.
bool any_note(const config_obj* board) {
  const xml_obj* entries = board && board->tree() ? xml_find_child(board->tree(), "entries") : nullptr;
  return entries && xml_find_child(entries, "entry") != nullptr;
}

// The values of the fields named "id" that are whole numbers.
void collect_ids(const cgi_fields& fields, std::set<int64_t>& ids) {
  for (const auto& [name, value] : fields) {
    int64_t id = 0;
    if (name == "id" && alert_whole_number(value, id)) ids.insert(id);
  }
}

bool render_note_page(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, const char* title,
                      const char* action, const cgi_page_vars& vars, const char* part, const cgi_page_vars& values,
                      config_obj* board) {
  cgi_render_options options;
  options.named_record = board;
  options.named_child = "entries";
  options.named_prefix = ".wb.";
  const std::string text =
      cgi_render_text_with(session, user, title, "notes", action, vars, part, true, values, options);
  MemQ body(4080);
  body.append(text);
  return http_send_html(c, body, keep_alive, "text/html", false, true, nullptr);
}

}  // namespace

bool cgi_notes_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd = cgi_field_find("cmd", query);
  // The list's commands post and delete as notes/add and notes/del do: with the add right.
  const bool command = cmd && (::strcasecmp(cmd->c_str(), "add") == 0 || ::strcasecmp(cmd->c_str(), "del") == 0);
  if (command && !(user && user->has_access("notes", USER_RIGHT_ADD)))
    return access_refuse(c, request, keep_alive, access_refusal_of(user, "notes", cmd->c_str(), USER_RIGHT_ADD));
  config_lock_guard guard("notes list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = note_cycle(request, query, body, vs, false);
  config_ref board = cfg_singleton_get(config_typeid::whiteboard);
  if (cmd && board && ::strcasecmp(cmd->c_str(), "add") == 0) {
    xml_obj* pending = vs ? xml_find_child(vs, "pending") : nullptr;
    if (xml_value* post = pending ? xml_find_value(pending, "post") : nullptr) {
      const std::string text = post->text ? post->text : "";
      xml_remove_value(pending, post);
      int64_t postid = 0;
      std::string why;
      if (!text.empty() && !add_note(board.get(), user, text, postid, &why)) cgi_note_not_saved(vs, why);
    }
  } else if (cmd && board && ::strcasecmp(cmd->c_str(), "del") == 0) {
    std::set<int64_t> ids;
    collect_ids(body, ids);
    delete_chosen_notes(request, vs, board.get(), user, ids, user && user->has_access("users", 1), false, "del");
  }
  if (!changed) cgi_pending_to_once(vs);
  const bool tickable = any_tickable(board.get(), user), anynote = any_note(board.get());
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "notes", "list");
  return render_note_page(c, keep_alive, session, user, "Notes", "list", {{"hhint", "self3"}, {"is.config", "true"}},
                          "v8_my.dashboard.notes",
                          {{".tickable", tickable ? "true" : "false"}, {".anynote", anynote ? "true" : "false"}},
                          board.get());
}

bool cgi_notes_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  config_lock_guard guard("notes add");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const bool changed = note_cycle(request, query, body, vs, true);
  if (cancel) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "notes", "list");
  }
  config_ref board = cfg_singleton_get(config_typeid::whiteboard);
  if (save || apply) {
    if (session) session->end_event();
    const std::string* value = cgi_field_find("value", body);
    int64_t postid = 0;
    std::string why;
    const bool added = value && add_note(board.get(), user, *value, postid, &why);
    if (added) cgi_note_saved(vs);
    guard.unlock();
    // A note that was asked for and not stored is no success.
    if (value && !added) return alert_send_rejected(c, request, keep_alive, why);
    if (apply && added)
      return cgi_redirect_action(c, request, keep_alive, "notes", "edit", alert_query_part("id", postid).c_str());
    return cgi_redirect_action(c, request, keep_alive, "notes", "list");
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "notes", "add");
  return render_note_page(c, keep_alive, session, user, "Add Note", "add", {{"hhint", "self5"}, {"is.config", "true"}},
                          "v8_my.dashboard.notes.edit", {}, board.get());
}

bool cgi_notes_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("notes edit");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const bool changed = note_cycle(request, query, body, vs, true);
  config_ref board = cfg_singleton_get(config_typeid::whiteboard);
  xml_obj* entry = board && board->tree() ? find_note(xml_find_child(board->tree(), "entries"), id) : nullptr;
  if (!entry) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  // Only the author edits a note.
  if (!user || xml_get_int64(entry, "userid", 0) != user->id()) {
    const access_refusal refusal =
        user ? access_refusal_said(user, "notes", "edit",
                                   "The account " + access_account_name(user) + " may not change this note: only its author may.")
             : access_refusal_of(user, "notes", "edit", USER_RIGHT_VIEW | USER_RIGHT_EDIT);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  const std::string back = alert_query_part("id", id);
  if (cancel) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "notes", "list");
  }
  if (save || apply) {
    if (session) session->end_event();
    const std::string* value = cgi_field_find("value", body);
    std::string why;
    const bool stored = value && change_board(
                                     board.get(),
                                     [&](xml_obj* entries) {
                                       xml_obj* copy = find_note(entries, id);
                                       if (!copy) return false;
                                       xml_set_value(copy, "changed", now_text().c_str());
                                       set_author_name(copy, user);
                                       xml_set_value(copy, "value", value->c_str());
                                       return true;
                                     },
                                     &why);
    if (stored) cgi_note_saved(vs);
    guard.unlock();
    if (value && !stored)
      return alert_send_rejected(c, request, keep_alive, why.empty() ? cgi_record_gone("note") : why);
    if (apply) return cgi_redirect_action(c, request, keep_alive, "notes", "edit", back.c_str());
    return cgi_redirect_action(c, request, keep_alive, "notes", "list");
  }
  const std::string text = xml_get_text(entry, "value", "");
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "notes", "edit", back.c_str());
  return render_note_page(c, keep_alive, session, user, "Edit Note", "edit",
                          {{"hhint", "self4"}, {"is.config", "true"}, {"wbvalue", text}},
                          "v8_my.dashboard.notes.edit", {{".id", std::to_string(id)}}, board.get());
}

bool cgi_notes_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::set<int64_t> ids;
  collect_ids(query, ids);
  collect_ids(body, ids);
  config_lock_guard guard("notes del");
  guard.lock_write();
  config_ref board = cfg_singleton_get(config_typeid::whiteboard);
  delete_chosen_notes(request, session ? session->tree() : nullptr, board.get(), user, ids,
                      user && user->can("users", "edit"), true, "del");
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "notes", "list");
}
