// The report publisher pages of the area "reports": the list (its sorting and paging kept in the
// view state), the add and edit forms of a mailed or saved report (with publish now, the
// report_publish.h job followed through the session's event), and clone and delete of the reports
// checked in the list.
//
// A report being added or edited lives in the view state's "object" until save, apply or cancel;
// "id", "typeid" and "event" (but its results) never come from the form, "tags" never change here,
// a listed group or monitor counts once, and a credential or folder the user may not use never
// reaches a stored report (the folder is refused with a notice on the form). The root report is
// neither cloned nor deleted. Each handler changes the view state, records and files under the
// configuration write lock, renders under the read lock taken afterwards, and cancels the delivery
// task of a report that went only after the lock is released. Answers: a page, a 303 after every
// change, 404 for an unknown report, "/editrejected.htm" when the record refused the tree or its
// file was not written.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_reports_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_reports_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_reports_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_reports_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_reports_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
