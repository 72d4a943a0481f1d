// The system-wide settings pages of the site area: server settings (site/edit), log settings
// (site/logs), global behaviour modifiers (site/quirks) and discovery recommendations
// (site/discovrecs). Each edits one singleton record through the edit object ("object" of the view
// state, a saving copy of the record kept while its "id" is the record's); "save" and "apply" give
// the edited tree (with the record's own "tags") to the record and write its file, a refusal answers
// "/editrejected.htm".
//
// Credential references of the server settings ("httpproxy/credid", "mail/smtp/credid") change
// only to a credential the saving user may use; any other value keeps the stored reference, so a
// page editor cannot point the proxy or the mail relay at another user's private password.
//
// All handlers hold the configuration write lock for the session and record work and render under
// the read lock. The discovery recommendations worker lives above this folder: the service fills
// site_pages_hooks() at start-up; unset, a save simply does not signal it.
#pragma once

#include "web/server/cgi_dispatch.h"

class config_obj;

struct site_pages_hooks_table {
  // Restarts the recommendations worker after the discovery recommendation settings changed.
  bool (*recycle_globalrecs)() = nullptr;
};
site_pages_hooks_table& site_pages_hooks();

bool cgi_site_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_site_logs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_site_quirks(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_site_discovrecs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// The device type list of the server settings as a save leaves it: "devicetypes/type" goes, later
// duplicates (same caption and value) and later entries without a value go; entry 0 always stays
// and the others keep their names.
void site_clean_device_types(xml_obj* settings);
// Puts the stored value of each credential reference back into `edited` unless the edited value
// names a credential that `user_id` may use. Under a configuration lock the caller holds.
void site_keep_credential_refs(xml_obj* edited, const xml_obj* stored, int64_t user_id);
