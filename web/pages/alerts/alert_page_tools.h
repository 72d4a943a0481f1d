// Small steps the alert pages share: whole-number field texts, the "id=<n>&" query part of their
// redirects, the refusals and the rejected-edit page, and moving the editor copy in and out of the
// view state. Stateless; the callers hold the configuration lock where they touch the view state.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "web/server/access_refusal.h"

class wsTcp;
class kx6_user_obj;
class config_obj;

// An optional leading minus, then at least one digit and nothing else, within 64 bits.
bool alert_whole_number(const std::string& text, int64_t& out);
// "<name>=<n>&", the id in decimal.
std::string alert_query_part(const char* name, int64_t n);
// Takes the first child element of that name out of the tree (null when none); the caller owns it.
xml_ptr alert_take_child(xml_obj* tree, const char* name);
// The editor copy ("object") of the view state stays while the user still edits record `id`;
// otherwise it becomes a fresh saving copy of `record`, stamped (cgi_note_copy) so that the save can
// tell whether the record was changed elsewhere since.
void alert_keep_edit_copy(xml_obj* vs, const config_obj& record, int64_t id);
// Replaces the tree's "tags" with a copy of those of `stored` (none when it has none).
void alert_restore_tags(xml_obj* tree, const xml_obj* stored);
// A copy's name: `old` without blanks and tabs at its ends, then "[cloned]" (after one blank when
// something was left).
std::string alert_clone_name(const char* old);
// The external-process action runs a program on the server: it needs the add right on "users".
bool alert_may_run_programs(const kx6_user_obj* user);
// Its refusal in words (the status alone answers it), taken under the lock of the check.
access_refusal alert_programs_refusal(const kx6_user_obj* user, const char* action);

// 303 to "/editrejected.htm", which says `why` (cgi_redirect_rejected).
bool alert_send_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why);
// 404 "Object not found".
bool alert_send_not_found(wsTcp& c, bool keep_alive);
