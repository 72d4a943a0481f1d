// The pages of the credentials area: the list (creds/list), the edit form (creds/edit), the add form
// (creds/add, the edit form on a fresh credential with a new id) and the delete request (creds/del).
// The route rows let only administrators in; the form operations are cred_form.h's.
//
// Each handler changes the view state and records under the configuration write lock, renders under
// the read lock, and answers once: a POST that changed something with a 303 redirect. Any worker.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool creds_list_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool creds_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool creds_add_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool creds_del_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);

// A delete whose credentials database file does not take it deletes nothing and answers the
// "Change not saved" page with why. A credential whose record file cannot be removed has lost its
// secrets but stays listed, and the list says so once (creds_not_deleted).
inline std::string creds_not_deleted(const std::string& name, const std::string& why) {
  return "The credential " + name + " lost its secrets but was not deleted: its file could not be removed (" + why +
         ").";
}

// "secure" of the request ("true" or beginning with "1"), and otherwise whether the peer is local.
struct creds_transport {
  bool secure = false;
  bool local = false;
};
creds_transport creds_transport_of(const xml_obj* request);
