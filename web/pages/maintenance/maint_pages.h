// The maintenance schedule pages of the area "maints": the list (its sorting and paging kept in the
// view state), the add and edit forms of a schedule (its window, mode, actions and targets), the
// form of the service's internal schedule, and clone and delete of the schedules checked in the list.
//
// A schedule being added or edited lives in the view state's "object" until save or apply; "id",
// "typeid" and "tags" never come from the form, action credentials the user may not use never reach
// a stored schedule (maint_action_credentials), and a posted target id counts once. Each handler
// changes the view state, records and files under the configuration write lock, renders under the
// read lock taken afterwards, and cancels the task of a schedule that went (or that was never
// registered) only after the lock is released. Answers: a page, a 303 after every change, 404 for an
// unknown schedule, "/editrejected.htm" when the record refused the tree or its file was not written.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

bool cgi_maints_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maints_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maints_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maints_internal(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maints_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maints_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);

// The first window field of a posted schedule ("object") that does not read as the form means it,
// named by its label with why (the record takes a number it cannot read as 0, which would plan
// another window than the one asked for), or that is missing where the window needs it (a start; a
// length, unless the window runs the actions); "" when every field reads. Add and edit store nothing
// then and show the form again with the message. `field`, when given, is set to the id of the
// form's element the message is about, so the page shows it there too ("" when none failed).
std::string maint_form_problem(const xml_obj* object, std::string* field = nullptr);

// Drops from the tree's "listing" every value item whose id (decimal, 64 bits) appeared in an earlier
// item; the first stays, items that are no id and child elements stay too.
void maint_listing_dedupe(xml_obj* tree);
