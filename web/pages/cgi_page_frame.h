// What every page handler of the web interface shares: writing posted fields into the view state
// (`cgi_fields_to_tree`), the layout fields (`cgi_apply_layout_fields`), the view-state steps of a
// request ("once" dropped, "pending" shown once), the save of the session's interface preferences
// into the user's record, and the standard page render.
//
// The view state is the session record's tree; it and the records change only under the
// configuration write lock, pages render under the read lock taken after the write lock went, and
// no lock is held while a reply is written. Handlers run on any number of workers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config/record_save.h"
#include "web/server/cgi_dispatch.h"

struct xml_obj;
class wsTcp;
class kx6_viewstate_obj;
class kx6_user_obj;
class config_obj;

// The standard protected paths of posted fields: the record's id and type and the session's event,
// except the event's results.
const std::vector<const char*>& cgi_standard_deny();
const std::vector<const char*>& cgi_standard_allow();

// Writes the fields whose names are tree paths (backslashes become slashes, runs of slashes fold,
// leading slashes drop; cgi_path_allowed decides) into `tree`. The first field of a name in the call
// replaces every value at that path, later ones of the same name append, so n posts leave n values;
// a name matching an append pattern keeps the old values. For a "log: text" action (object typeid
// 1000006) "object/nv/file" always ends in ".kx_log". Any list may be null.
void cgi_fields_to_tree(const cgi_fields& fields, xml_obj* tree, const std::vector<const char*>* deny,
                        const std::vector<const char*>* allow, const std::vector<const char*>* append);
// "dock" ("true" docks, anything else undocks) and "undock" ("true" undocks) set `changed`;
// "uiwidth" sets "ui2/width" without it.
void cgi_apply_layout_fields(const cgi_fields& query, xml_obj* viewstate, bool& changed);

// The view-state steps of the edit-page cycle, under the write lock the caller holds: a POST counts
// as a change, then the layout fields (with `layout`), "clearvs" and the posted fields with the
// standard lists, and "once" is removed. Answers the changed flag.
bool cgi_viewstate_update(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* viewstate,
                          bool layout);
// The list settings among `fields` ("sort", "page", ...) given in the query or the post, stored as
// "ui/lists/<list>/<field>" of the view state; true when one was given.
bool cgi_store_list_settings(xml_obj* viewstate, const char* list, std::initializer_list<const char*> fields,
                             const cgi_fields& query, const cgi_fields& body);
// "pending" becomes "once" (an unchanged request that is going to render).
void cgi_pending_to_once(xml_obj* viewstate);
// The next page that renders says once that the changes were saved ("pending/saved"; html.once
// words it), naming the record when `what` is given ("alert profile": the next page may be another
// record's form). Under the write lock; a null view state is left alone.
void cgi_note_saved(xml_obj* viewstate, const char* what = nullptr);
// The next page that renders (with `now`, the one rendering now) says `why` once: a change the
// request made that its file did not take ("pending/notsaved", or "once/notsaved"). Under the write
// lock; a null view state is left alone.
void cgi_note_not_saved(xml_obj* viewstate, const std::string& why, bool now = false);
// An edit page's copy of a record ("object") and how often the record's tree and the member lists
// the page posts back with it had changed when it was taken ("objectchanges"): a save from a copy
// older than the record would undo, without a word, what another page or the SOAP API changed
// meanwhile. cgi_note_copy stamps a fresh copy;
// cgi_copy_outdated, at the save, removes the stamp and answers whether the record changed since,
// and if so notes for the next page ("pending/changed") that the save was refused and why, naming
// the record as `what` ("monitor", "group" ...). A copy without a stamp counts as current; a page
// that changes such a list itself stamps its copy again. Under the write lock.
void cgi_note_copy(xml_obj* viewstate, const config_obj* record);
bool cgi_copy_outdated(xml_obj* viewstate, const config_obj* record, const char* what);
// Whether the stamp (or its absence) says the copy is current; changes nothing.
bool cgi_copy_current(const xml_obj* viewstate, const config_obj* record);
// The view-state cycle of a list page, under the write lock the caller holds: the view-state steps
// (cgi_viewstate_update with the layout fields), then the list settings `fields` of `list`
// (cgi_store_list_settings). A "cancel" in the query, where `cancellable`, answers cancel and leaves
// "pending" alone; a change answers reload (the caller redirects to the list); otherwise "pending"
// becomes "once" and the page renders.
enum class cgi_list_next { render, reload, cancel };
cgi_list_next cgi_list_page_cycle(const xml_obj* request, const cgi_fields& query, const cgi_fields& body,
                                  xml_obj* viewstate, const char* list, std::initializer_list<const char*> fields,
                                  bool cancellable);
// The same after view-state steps of the page's own, which answered `changed`; the list settings
// come from `query` and `body`.
cgi_list_next cgi_list_page_cycle_after(bool changed, const cgi_fields& query, const cgi_fields& body,
                                        xml_obj* viewstate, const char* list,
                                        std::initializer_list<const char*> fields, bool cancellable);
// Stores the session's "ui" (empty when it has none) as the user record's "ui": a clean copy of the
// record's tree with it is given to the record and then written to the record's file. Under the
// write lock. False (record and file unchanged) when the copy cannot be had, refused or not written,
// and for a guest account, which may not store settings: its choices last as long as its session. A
// file not written also leaves the notice cgi_ui_not_saved for the next page ("pending/notsaved").
bool cgi_ui_save(kx6_user_obj* user, xml_obj* viewstate);
// The words of that notice (`why`: the system's reason, without its final stop).
inline std::string cgi_ui_not_saved(const std::string& why) {
  return "Your layout and display settings could not be stored (" + why + "): they last for this session only.";
}

// The system's reason for the last failed call (platform::last_error), or for the error `code`, as
// the person reads it: its text without the final stop.
std::string cgi_last_error_reason();
std::string cgi_error_reason(uint32_t code);
// The answer to a change that was not stored: 303 to "/editrejected.htm", with "?why=" and `why`
// (URL-encoded) when it is not empty, which that page shows as text.
bool cgi_redirect_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why);
// The reasons that page gives, `what` naming the record ("alert profile", "monitor"): its file not
// written (with the system's reason, so called right after the write that failed), its settings
// refused, its form no longer open in the session (saved, cancelled or replaced on another page),
// and the record gone. `so` says what came of it.
std::string cgi_not_written(const std::string& what, const char* so = "the change was not saved");
// The same for a change of places or members that several files hold (the groups it leaves and
// joins, the record itself): "A file that places the <what> could not be written (...), so <so>".
std::string cgi_placement_not_written(const std::string& what, const char* so = "the change was not saved");
std::string cgi_settings_refused(const std::string& what);
std::string cgi_form_closed(const std::string& what);
std::string cgi_record_gone(const std::string& what);
// config_save_tree's outcome as that page's reason (not written or refused); empty when saved.
std::string cgi_save_reason(config_save_result result, const std::string& what);
// Removes a record's file for its deletion; a file already missing counts as removed. False when
// the file stays: the log and `kept` (the list's notice, cgi_note_not_saved) then say "The <what>
// <name> was not deleted: its file could not be removed (<why>).", and the caller keeps the record,
// which the next start would bring back.
bool cgi_remove_record_file(uint32_t type_id, int64_t id, const std::string& what, const std::string& name,
                            std::string& kept);

// The files a load could not take (config/store_load.h), as a list names them: each file's name and
// why in words, "; " between them. Empty for none.
struct config_unusable_file;
std::string cgi_unusable_files_text(const std::vector<config_unusable_file>& files);

// A rendered page: under the read lock, providers list store, XML store over the view state, the
// session, the system functions with the user, the fixed variables (".title", ".area", ".action"),
// the named templates; then `vars` as variables, and "v8.html.header", `part`, "v8.html.footer"
// (only `part` without `full`). `values` are further page values beside ".title", ".area" and
// ".action" (such as ".eventstatus"). Sent 200 text/html, no-cache.
using cgi_page_vars = std::vector<std::pair<std::string, std::string>>;
bool cgi_render_page(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, const char* title,
                     const char* area, const char* action, const cgi_page_vars& vars, const char* part, bool full = true,
                     const cgi_page_vars& values = {}, config_obj* record = nullptr);
// What a page may change in the standard render: the tree of the XML store (the view state when
// null; with `no_xml` only its "once" notices), a filler of the list store, run under the read lock, a record
// of the page whose own keys answer too, and one more named XML store.
class tpl_list_store;
class tpl_context;
class MemQ;
struct cgi_render_options {
  xml_obj* xml_tree = nullptr;
  bool no_xml = false;
  void (*fill_lists)(tpl_list_store& lists, void* arg) = nullptr;
  void* fill_arg = nullptr;
  config_obj* record = nullptr;
  // A further XML store under its own prefix (".imglist.", ".qxml.", ".wb."), after the view state's:
  // either a tree the page owns, unchanged for the rendering, or the child element `named_child` of
  // `named_record`'s tree, looked up under the read lock; none when missing.
  xml_obj* named_tree = nullptr;
  config_obj* named_record = nullptr;
  const char* named_child = nullptr;
  const char* named_prefix = nullptr;
  // A further provider of the page's own functions, after the system functions.
  bool (*extra_provider)(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth) = nullptr;
  void* extra_user = nullptr;
  // The frame of a full page, when not "v8.html.header" and "v8.html.footer".
  const char* header = nullptr;
  const char* footer = nullptr;
};
std::string cgi_render_text_with(kx6_viewstate_obj* session, kx6_user_obj* user, const char* title, const char* area,
                                 const char* action, const cgi_page_vars& vars, const char* part, bool full,
                                 const cgi_page_vars& values, const cgi_render_options& options);
// The rendered text alone (tests and the sender above).
std::string cgi_render_text(kx6_viewstate_obj* session, kx6_user_obj* user, const char* title, const char* area,
                            const char* action, const cgi_page_vars& vars, const char* part, bool full,
                            const cgi_page_vars& values = {}, config_obj* record = nullptr);
// The shell's ".snmptools": "true" while the installation's MIB database is loaded (the side menu
// then offers the SNMP browser), else "false". Every page that draws the shell gives it.
const char* cgi_shell_snmptools();
// "tools.close" (a tool window that closes itself) with the templates provider alone, 200.
bool cgi_send_tools_close(wsTcp& c, bool keep_alive);
