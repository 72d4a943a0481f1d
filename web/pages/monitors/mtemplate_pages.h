// The monitor template pages of the area "mtemplates": the list (sorting, paging and its section
// kept in the view state), the settings form of one template (the form of its monitor type, edited
// in the view state's "object" until save or apply), clone and delete.
//
// A clone is a custom template (3000007) named after its source (a default template after its
// type's title part "si_mtemplates.title.<type>") with " [cloned]"; default templates are never
// deleted; a save keeps the template's "monitortype", so a post cannot turn it into another
// type's. Changes happen under the configuration write lock and are written through
// config_write_object_file; pages render under the read lock afterwards. Answers: a page, a 303
// after every change, 404 for an unknown template on the form, "/editrejected.htm" when a save
// was refused or not written.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

// The title part of a monitor type ("si_mtemplates.title.<type>"), its line ends and outer blanks
// cut; false when there is none.
bool mtemplate_type_title(const char* monitor_type, std::string& title);

bool cgi_mtemplates_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_mtemplates_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_mtemplates_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_mtemplates_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
