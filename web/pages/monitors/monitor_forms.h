// The settings page of a monitor: which page form a monitor type has, and the two forms that render
// it. The plain form renders "v8.html.header", the type's page "v8_mon.map.<type>" and
// "v8.html.footer"; the form with event renders, while the session has an event, the type's event
// page "v8_mon.map.event.<type>" instead, with ".eventstatus" "inprogress" (no results yet),
// "rejected" (results holding "errorcode") or "completed".
//
// Called under the configuration read lock, with a context whose providers the caller registered.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "web/server/cgi_dispatch.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_tables.h"

class MemQ;
struct xml_obj;
class tpl_context;
class kx6_viewstate_obj;
class kx6_user_obj;
class config_obj;

// The rows editors of the forms, for the settings that are lists: each row posts "<stem>.<column>"
// fields, and a body holding a stem's fields replaces its list under "object" with one element per
// row, in posted order (the list's own values, such as the lock type beside the connection pairs,
// stay); a row with every field empty is dropped, a missing field is empty. Stems:
// "dbenv" (nv/dbenv, pairs of name and value), "putenv" (nv/putenv, name and value), "matches"
// (nv/matches, value and cgen), "exclusions" (nv/exclusions, value), "includes" (nv/includes, mode,
// value and port), "ignores" (nv/ignores, mode and value), "oidslist" (nv/oidslist, oid, mode and
// value), "ipranges" (nv/ipranges, start and end). The condition lists "math" and "text" (nv/math,
// nv/text) post group, mode and value: the rows of one group number become the conditions and0,
// and1 ... of one alternative, the alternatives or0, or1 ... follow the group numbers in order, and
// a row without a mode is dropped; the list's summary ("logic") goes with the old conditions. A
// body without a stem's fields leaves its list alone. Under the write lock.
void monitor_rows_from_fields(const cgi_fields& body, xml_obj* viewstate);

enum class monitor_page_form { none, plain, with_event };
monitor_page_form monitor_page_form_of(uint32_t type_id);

void monitor_settings_page(tpl_context& context, uint32_t type_id, MemQ& out, kx6_viewstate_obj* session,
                           const cgi_fields& query, const cgi_fields& body);
void monitor_settings_page_with_event(tpl_context& context, uint32_t type_id, MemQ& out, kx6_viewstate_obj* session,
                                      const cgi_fields& query, const cgi_fields& body);

// The settings page of the monitor pages, under the read lock: a context with the site settings,
// a list store, the view state, `record` (when given), the session, the system functions with the
// user, `fixed` (".title", ".area", ".action", ...) and the templates, the variables `vars` (a null
// value sets none), then
// the type's form. False (nothing written) for a type without a page.
using monitor_page_vars = std::initializer_list<std::pair<const char*, const char*>>;
bool monitor_form_page(uint32_t type_id, const tpl_table_entry* fixed, config_obj* record, monitor_page_vars vars,
                       kx6_viewstate_obj* session, kx6_user_obj* user, const cgi_fields& query,
                       const cgi_fields& body, MemQ& out);
