/*
 * Carries a page request through two halves. First, under the caller's write lock, posted fields,
 * layout and list settings go into the view state, and the caller learns whether to redirect or
 * render. Then the render functions take the read lock themselves, stack providers on a template
 * context and evaluate the page to text, which is sent after the lock is gone. Notices link the
 * requests: a step that saves or fails leaves one under "pending", a request that renders moves it
 * to "once", and the next view-state update drops it.
 */
#include "web/pages/cgi_page_frame.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "base/logger.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "base/xml.h"
#include "clients/mibdb.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"
#include "web/server/tpl_xml_provider.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* cgi_page_frame_templates_names[] = {
    "v8.html.header",
    "v8.html.footer",
    "tools.close",
};
}  // namespace
const tpl_name_table cgi_page_frame_templates{cgi_page_frame_templates_names};

namespace {

constexpr uint32_t log_text_action_typeid = 1000006;

// Brings a posted name to the one spelling that the access lists and the tree both see:
// "/object//nv\file" becomes "object/nv/file", and "object//id" is judged as "object/id".
std::string normalised_path(const std::string& name) {
  std::string out;
  for (char ch : name) {
    if (ch == '\\') ch = '/';
    if (ch == '/' && (out.empty() || out.back() == '/')) continue;
    out += ch;
  }
  return out;
}

// A null list matches nothing. Names are compared without regard to case.
bool matches_any(const std::string& name, const std::vector<const char*>* patterns) {
  if (!patterns) return false;
  for (const char* p : *patterns)
    if (wildcard_match_nocase(name.c_str(), p)) return true;
  return false;
}

// Only the part from the last dot counts: "a.kx_log" passes, while "a.kx_log.txt" does not and is
// stored as "a.kx_log.txt.kx_log".
bool ends_in_log_extension(const std::string& v) {
  const size_t dot = v.rfind('.');
  return dot != std::string::npos && v.compare(dot, std::string::npos, ".kx_log") == 0;
}

}  // namespace

// The list is built on first use and lives until the program ends, so its address may be passed on
// freely.
const std::vector<const char*>& cgi_standard_deny() {
  static const std::vector<const char*> list{"id", "typeid", "object/id", "object/typeid", "event/*"};
  return list;
}

const std::vector<const char*>& cgi_standard_allow() {
  static const std::vector<const char*> list{"event/results/*"};
  return list;
}

void cgi_fields_to_tree(const cgi_fields& fields, xml_obj* tree, const std::vector<const char*>* deny,
                        const std::vector<const char*>* allow, const std::vector<const char*>* append) {
  if (fields.empty() || !tree) return;
  const xml_obj* object = xml_find_child(tree, "object");
  // Read once, before any field is written, so the type is that of the object already in the tree.
  // Without one, the default differs from the action type and the file name rule stays off.
  const int64_t object_type = xml_get_int64(object, "typeid", 4294967295LL);
  // Exact names already written by this call: their later fields append.
  std::unordered_set<std::string> seen;
  for (const auto& [raw, value] : fields) {
    const std::string name = normalised_path(raw);
    if (!cgi_path_allowed(name.c_str(), deny, allow)) continue;
    // insert answers true only for the first field of a name, so the old values go once and the
    // later fields add to the new ones. A name on the append list never gets as far as the
    // removal.
    if (!matches_any(name, append) && seen.insert(name).second) xml_remove_values_at_path(tree, name.c_str());
    if (object_type == log_text_action_typeid && name == "object/nv/file" && !ends_in_log_extension(value))
      xml_add_value_at_path(tree, name.c_str(), (value + ".kx_log").c_str());
    else
      xml_add_value_at_path(tree, name.c_str(), value.c_str());
  }
}

void cgi_apply_layout_fields(const cgi_fields& query, xml_obj* viewstate, bool& changed) {
  if (!viewstate) return;
  for (const auto& [name, value] : query) {
    const bool is_true = ::strcasecmp(value.c_str(), "true") == 0;
    if (::strcasecmp(name.c_str(), "dock") == 0) {
      if (is_true) xml_set_value_at_path(viewstate, "ui2/docked", "true");
      else xml_remove_values_at_path(viewstate, "ui2/docked");
      changed = true;
    } else if (::strcasecmp(name.c_str(), "undock") == 0) {
      // "undock=false" leaves the docking as it is but still counts as a change.
      if (is_true) xml_remove_values_at_path(viewstate, "ui2/docked");
      changed = true;
    } else if (::strcasecmp(name.c_str(), "uiwidth") == 0) {
      // changed stays as it was, so a request that brings only a width is rendered at once rather
      // than redirected.
      xml_set_value_at_path(viewstate, "ui2/width", value.c_str());
    }
  }
}

bool cgi_store_list_settings(xml_obj* viewstate, const char* list, std::initializer_list<const char*> fields,
                             const cgi_fields& query, const cgi_fields& body) {
  bool stored = false;
  if (!viewstate) return stored;
  for (const char* field : fields)
    if (const std::string* v = cgi_field_find_either(field, query, body)) {
      // Stored below "ui" because that is the branch cgi_ui_save copies into the user's record;
      // settings kept elsewhere would end with the session.
      xml_set_value_at_path(viewstate, (std::string("ui/lists/") + list + "/" + field).c_str(), v->c_str());
      stored = true;
    }
  return stored;
}

bool cgi_viewstate_update(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* viewstate,
                          bool layout) {
  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  if (!viewstate) return changed;
  if (layout) cgi_apply_layout_fields(query, viewstate, changed);
  cgi_apply_clearvs(query, viewstate, changed);
  cgi_fields_to_tree(body, viewstate, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  // Dropped after the posted fields are in, so anything posted under "once" goes as well. It must
  // also come before cgi_pending_to_once, which fills "once" anew for the page about to render.
  xml_free_children(viewstate, "once");
  return changed;
}

void cgi_pending_to_once(xml_obj* viewstate) {
  if (xml_obj* pending = xml_find_child(viewstate, "pending")) {
    // The element itself moves: it is detached from the view state and attached again under its
    // new name, with no copy made.
    xml_remove_child(viewstate, pending);
    xml_add_child(viewstate, "once", pending);
  }
}

void cgi_note_saved(xml_obj* viewstate, const char* what) {
  // A null or empty name stores "true", which says that something was saved without naming the
  // record.
  if (viewstate) xml_set_value_at_path(viewstate, "pending/saved", what && *what ? what : "true");
}

void cgi_note_not_saved(xml_obj* viewstate, const std::string& why, bool now) {
  if (viewstate) xml_set_value_at_path(viewstate, now ? "once/notsaved" : "pending/notsaved", why.c_str());
}

namespace {

// What a settings page's copy holds of the record, as a count that only rises: its tree, and the
// member lists the page posts back with it (a schedule's targets, a profile's alerts and the records
// it alerts for, a report's monitors and groups).
uint64_t copy_changes(const config_obj* r) {
  // Because no part ever falls, one sum can stand for all of them: a change in one list cannot be
  // cancelled out by another. A new kind of member list that a page posts back has to be added
  // here, or changes to it go unnoticed at the save.
  uint64_t n = r->tree_changes();
  if (const auto* m = dynamic_cast<const kx6_maintenance_obj*>(r)) n += m->listing.changes();
  if (const auto* p = dynamic_cast<const kx6_profile_obj*>(r)) n += p->alerts.changes() + p->listing.changes();
  if (const auto* rep = dynamic_cast<const kx6_report_obj*>(r))
    n += rep->monitor_listing.changes() + rep->group_listing.changes();
  return n;
}

}  // namespace

void cgi_note_copy(xml_obj* viewstate, const config_obj* record) {
  if (viewstate && record) xml_set_value(viewstate, "objectchanges", std::to_string(copy_changes(record)).c_str());
}

bool cgi_copy_current(const xml_obj* viewstate, const config_obj* record) {
  if (!viewstate || !record) return true;
  const int64_t now = int64_t(copy_changes(record));
  // A missing stamp reads as the present count and so compares equal. A copy stamped 5 is current
  // while the record still counts 5 and outdated once it counts 6.
  return xml_get_int64(viewstate, "objectchanges", now) == now;
}

bool cgi_copy_outdated(xml_obj* viewstate, const config_obj* record, const char* what) {
  if (!viewstate || !record) return false;
  // Must be judged before the stamp is removed, since a copy without a stamp counts as current.
  const bool outdated = !cgi_copy_current(viewstate, record);
  if (xml_value* stamp = xml_find_value(viewstate, "objectchanges")) xml_remove_value(viewstate, stamp);
  if (outdated)
    xml_set_value_at_path(viewstate, "pending/changed",
                          (std::string("Not saved: the ") + what +
                           " was changed elsewhere (on another page or through the SOAP API) after this page was "
                           "opened. The page now shows its current settings; make your changes again.")
                              .c_str());
  return outdated;
}

cgi_list_next cgi_list_page_cycle_after(bool changed, const cgi_fields& query, const cgi_fields& body,
                                        xml_obj* viewstate, const char* list,
                                        std::initializer_list<const char*> fields, bool cancellable) {
  // Runs before the cancel test, so a sort order or page number sent along with a cancel is still
  // kept.
  if (cgi_store_list_settings(viewstate, list, fields, query, body)) changed = true;
  // Tested before changed, since a cancel sent as a POST is already marked as a change and would
  // otherwise end as a reload.
  if (cancellable && cgi_field_bool("cancel", query, false)) return cgi_list_next::cancel;
  if (changed) return cgi_list_next::reload;
  // Reached only when the page will render. On a reload the notices wait under "pending" for the
  // redirected request; moved now, they would be dropped by that request before anyone saw them.
  cgi_pending_to_once(viewstate);
  return cgi_list_next::render;
}

cgi_list_next cgi_list_page_cycle(const xml_obj* request, const cgi_fields& query, const cgi_fields& body,
                                  xml_obj* viewstate, const char* list, std::initializer_list<const char*> fields,
                                  bool cancellable) {
  return cgi_list_page_cycle_after(cgi_viewstate_update(request, query, body, viewstate, true), query, body,
                                   viewstate, list, fields, cancellable);
}

std::string cgi_last_error_reason() { return cgi_error_reason(platform::last_error()); }

std::string cgi_error_reason(uint32_t code) {
  // Code 0 means no error was recorded, and its text would read as success in a message about a
  // failure, so a write fault stands in. The loop below then cuts stops and spaces from the end:
  // "Access is denied. " becomes "Access is denied", ready to be put inside a sentence.
  std::string why = platform::win32_error_message(code ? code : platform::ERROR_WRITE_FAULT);
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  return why;
}

bool cgi_redirect_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why) {
  if (why.empty()) return http_redirect(c, request, keep_alive, true, "/editrejected.htm", nullptr, nullptr);
  MemQ q(64);
  q.append("?why=");
  memq_append_url_encoded(q, std::string_view(why));
  // A named string, because the redirect is given a bare pointer into it.
  const std::string query = q.to_string();
  return http_redirect(c, request, keep_alive, true, "/editrejected.htm", query.c_str(), nullptr);
}

namespace {

// "the monitor's", "the system settings'".
std::string possessive(const std::string& what) {
  return "The " + what + (!what.empty() && what.back() == 's' ? "'" : "'s");
}

}  // namespace

std::string cgi_not_written(const std::string& what, const char* so) {
  return possessive(what) + " file could not be written (" + cgi_last_error_reason() + "), so " + so;
}

std::string cgi_placement_not_written(const std::string& what, const char* so) {
  return "A file that places the " + what + " could not be written (" + cgi_last_error_reason() + "), so " + so;
}

std::string cgi_settings_refused(const std::string& what) {
  return "The settings given for the " + what +
         " were refused (one is missing or not a valid value), so the change "
         "was not saved";
}

std::string cgi_save_reason(config_save_result result, const std::string& what) {
  switch (result) {
    case config_save_result::saved: return {};
    case config_save_result::refused: return cgi_settings_refused(what);
    case config_save_result::not_written: break;
  }
  // Puts the last system error into words, so the caller has to ask directly after the failed
  // save, before another system call can replace that error.
  return cgi_not_written(what);
}

std::string cgi_form_closed(const std::string& what) {
  return possessive(what) +
         " form was no longer open (it was saved, cancelled or replaced on another page), so there "
         "was nothing to save";
}

bool cgi_remove_record_file(uint32_t type_id, int64_t id, const std::string& what, const std::string& name,
                            std::string& kept) {
  if (config_delete_object_file(type_id, id)) return true;
  // Taken at once, before the logging and string work below can change it.
  const uint32_t err = platform::last_error();
  // A missing file or folder is no failure here: the record cannot come back from a file that is
  // not there.
  if (err == platform::ERROR_FILE_NOT_FOUND || err == platform::ERROR_PATH_NOT_FOUND) return true;
  const std::string why = cgi_error_reason(err);
  service_logger()->error("the {} {} was not deleted: its file {} could not be removed - {}", what, name,
                          config_record_path(type_id, id), why);
  // Adds to what is already there, so a caller deleting several records can pass the same string
  // each time and gets one running text with a sentence for each file that stayed.
  kept += (kept.empty() ? "The " : " The ") + what + " " + name + " was not deleted: its file could not be removed (" +
          why + ").";
  return false;
}

std::string cgi_record_gone(const std::string& what) {
  return "The " + what + " no longer exists (it was deleted meanwhile), so the change was not saved";
}

namespace {

// The loader's reason for a file it did not take, in words.
const char* unusable_words(const std::string& why) {
  // The left side must equal the loader's text exactly. A reason with no row here, or one reworded
  // in the loader, ends at the general answer after the loop.
  static const std::pair<const char*, const char*> words[] = {
      {config_file_error_open, "it cannot be opened"},
      {config_file_error_read, "it cannot be read"},
      {config_file_error_checksum, "it is damaged"},
      {config_file_error_xml, "it is damaged"},
      {config_file_error_fields, "it lacks its id or kind"},
      {"configid mismatch", "its id is not that of its name"},
      {"duplicate object, by id", "another file holds the same record"},
      {"failed to be accepted as an object", "its settings are refused"},
      {"missing required field: account name", "it has no account name"},
      {"duplicate account, by name", "another account has its name"},
  };
  for (const auto& [said, plain] : words)
    if (why == said) return plain;
  return "it holds another kind of record";
}

}  // namespace

std::string cgi_unusable_files_text(const std::vector<config_unusable_file>& files) {
  std::string out;
  for (const config_unusable_file& f : files) {
    // Either kind of slash ends the folder part: "a\b/c.xml" is shown as "c.xml", and a path
    // without a slash is shown whole.
    const size_t slash = f.path.find_last_of("\\/");
    out += (out.empty() ? "" : "; ") + f.path.substr(slash == std::string::npos ? 0 : slash + 1) + " (" +
           unusable_words(f.why) + ")";
  }
  return out;
}

bool cgi_ui_save(kx6_user_obj* user, xml_obj* viewstate) {
  // A guest is turned away before anything is copied or written, and no notice is left for it.
  if (!user || user->is_guest()) return false;
  xml_ptr copy = user->copy_for_save();
  if (!copy) return false;
  // The old branch goes first, as adding a child does not replace one; the record would otherwise
  // collect a further "ui" with each save.
  xml_free_children(copy.get(), "ui");
  const xml_obj* ui = viewstate ? xml_find_child(viewstate, "ui") : nullptr;
  // A session without "ui" stores an empty one, which clears the preferences saved earlier.
  xml_add_child(copy.get(), "ui", ui ? xml_clone(ui) : xml_new());
  // The record first, so a tree it refuses never reaches the file; a file not written gives the
  // record its previous tree back, so file and record never part.
  xml_ptr before = user->copy_for_save();
  // The record takes over the tree it is given, so it gets a clone and copy remains for the file
  // write. The previous tree is fetched before that, as it could no longer be had afterwards.
  if (!before || !user->attach_tree(xml_clone(copy.get()), true)) return false;
  if (config_write_object_file(copy.get(), false, user->id())) return true;
  // The person who saved is told on the next page, not only the log.
  if (viewstate)
    xml_set_value_at_path(viewstate, "pending/notsaved", cgi_ui_not_saved(cgi_last_error_reason()).c_str());
  // Comes after the notice, which needs the error of the failed write; restoring the tree first
  // could replace that error. release hands the old tree over to the record.
  user->attach_tree(before.release(), true);
  return false;
}

std::string cgi_render_text(kx6_viewstate_obj* session, kx6_user_obj* user, const char* title, const char* area,
                            const char* action, const cgi_page_vars& vars, const char* part, bool full,
                            const cgi_page_vars& values, config_obj* record) {
  cgi_render_options options;
  options.record = record;
  return cgi_render_text_with(session, user, title, area, action, vars, part, full, values, options);
}

const char* cgi_shell_snmptools() { return mibdb_service() ? "true" : "false"; }

std::string cgi_render_text_with(kx6_viewstate_obj* session, kx6_user_obj* user, const char* title, const char* area,
                                 const char* action, const cgi_page_vars& vars, const char* part, bool full,
                                 const cgi_page_vars& values, const cgi_render_options& options) {
  std::vector<tpl_table_entry> fixed{{".title", title}, {".area", area}, {".action", action}};
  for (const auto& [name, value] : values) fixed.push_back({name.c_str(), value.c_str()});
  fixed.push_back({".snmptools", cgi_shell_snmptools()});
  // The provider gets only the address of the first row, so this null row marks the end. Rows must
  // be complete before fixed.data() is taken, as adding one could move the table. The rows point
  // into title, values and the other arguments, which outlive the render.
  fixed.push_back({nullptr, nullptr});
  config_lock_guard guard("page");
  // Taken before any tree pointer is fetched. cgi_ui_save shows why: it replaces a record's whole
  // tree under the write lock, so a pointer fetched earlier could refer to a tree that is gone.
  guard.lock_read();
  tpl_list_store lists;
  if (options.fill_lists) options.fill_lists(lists, options.fill_arg);
  tpl_xml_store xml(options.xml_tree ? options.xml_tree : session ? session->tree() : nullptr);
  // The page's own tree wins over the record's child. If neither is there, named stays null and no
  // provider is added for it further down.
  xml_obj* named = options.named_tree ? options.named_tree
                   : options.named_record && options.named_record->tree() && options.named_child
                       ? xml_find_child(options.named_record->tree(), options.named_child)
                       : nullptr;
  tpl_xml_store named_xml(named, options.named_prefix);
  // A page without the view state's store still says its notices ("once", html.once): they alone
  // stand in a store of their own, so the page reads nothing else of the view state.
  xml_ptr notices;
  const xml_obj* once = options.no_xml && session && session->tree() ? xml_find_child(session->tree(), "once") : nullptr;
  if (once) {
    notices.reset(xml_new());
    // A clone, because notices frees its tree at the end while the session keeps its own.
    xml_add_child(notices.get(), "once", xml_clone(once));
  }
  tpl_xml_store notices_xml(notices.get());
  // The context is given bare addresses of the stores above. Being declared after them, it is
  // destroyed before them; keep that order when adding a store.
  tpl_context ctx;
  ctx.add_provider(tpl_list_provider, &lists);
  if (!options.no_xml) ctx.add_provider(tpl_xml_provider, &xml);
  else if (notices) ctx.add_provider(tpl_xml_provider, &notices_xml);
  if (named) ctx.add_provider(tpl_xml_provider, &named_xml);
  if (options.record) ctx.add_provider(tpl_object_provider, options.record);
  if (session) ctx.add_provider(tpl_object_provider, static_cast<config_obj*>(session));
  ctx.add_provider(tpl_system_provider, user);
  if (options.extra_provider) ctx.add_provider(options.extra_provider, options.extra_user);
  ctx.add_provider(tpl_table_provider, fixed.data());
  ctx.add_provider(tpl_template_provider, nullptr);
  // Set before anything is evaluated, so the header can use the page's variables as well as the
  // part.
  for (const auto& [name, value] : vars) ctx.set_var(name.c_str(), value);
  MemQ out(4080);
  if (full) ctx.eval_text(options.header ? options.header : "v8.html.header", out, 0);
  ctx.eval_text(part, out, 0);
  if (full) ctx.eval_text(options.footer ? options.footer : "v8.html.footer", out, 0);
  // Let go as soon as the text is complete. The caller sends it afterwards, so a slow client does
  // not hold up a configuration change.
  guard.unlock();
  return out.to_string();
}

bool cgi_render_page(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, const char* title,
                     const char* area, const char* action, const cgi_page_vars& vars, const char* part, bool full,
                     const cgi_page_vars& values, config_obj* record) {
  const std::string text = cgi_render_text(session, user, title, area, action, vars, part, full, values, record);
  // The text is already a finished copy here, with no reference into the view state or the
  // records, so sending needs no lock.
  MemQ body(4080);
  body.append(text);
  return http_send_html(c, body, keep_alive, "text/html", false, true, nullptr);
}

// Takes no configuration lock, as only the template provider is attached and neither records nor
// view state are consulted.
bool cgi_send_tools_close(wsTcp& c, bool keep_alive) {
  MemQ out;
  {
    // The inner block releases the template and the context before the reply is sent. If the
    // template is not found, the page is still answered, with an empty body.
    tpl_part_ref part = tpl_find_part("tools.close");
    tpl_context ctx;
    ctx.add_provider(tpl_template_provider, nullptr);
    if (part) tpl_render_part(*part.get(), ctx, out, 0);
  }
  return http_send_html(c, out, keep_alive, nullptr, false, true, nullptr);
}
