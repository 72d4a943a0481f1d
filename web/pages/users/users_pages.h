// The users area of the configuration interface: the list of web accounts (full page and the
// fragment other forms load), adding one, editing its rights, password, no-password option and
// role, and deleting plain accounts (administrators are never deleted here).
//
// Add and edit work on the editor copy "object" of the session's view state and follow the
// post-then-redirect cycle; the copy never holds the stored digest, its salt or "digest2": those are
// taken from the account when the copy is saved. A new password arrives masked (account_forms.h).
// Every handler holds the configuration write lock while it looks at the store or the view state.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_users_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_users_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_users_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_users_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_users_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);

// Applies the first posted "user_role" (name without case), if any: "admin" makes the account an
// administrator, "guest" a guest, any other value a plain account; then writes its file.
// False when there is no such account or its file could not be written (the account in memory
// keeps the role; the caller puts it back, and platform::last_error says why). Under the write lock.
bool users_apply_role(const cgi_fields& body, int64_t account_id);
// Demotion's wipe, once the demoted account is on the disk: removes every credential store entry
// the account owns (the database is written when any went) and marks each credential record it
// owns unusable. False, with `why`, when the database file did not take it: the entries then stay,
// in memory as in the file, and the records are still marked. Under the write lock.
bool users_drop_private_credentials(int64_t account_id, std::string& why);
// The list's notice of an account whose file could not be removed, so it was not deleted.
inline std::string users_not_deleted(const std::string& name, const std::string& why) {
  return "The account " + name + " was not deleted: its file could not be removed (" + why + ").";
}
// The notice of a demotion whose credentials stayed in the database file (`why` as above).
inline std::string users_credentials_kept(const std::string& why) {
  return "The account was saved, but the credentials it owned could not be removed from the credentials "
         "database file (" + why + "). They can no longer be used; delete them on the Credentials page to "
         "remove their secrets.";
}
