// The SQL monitor wizard's pages (area "monitors"): "sqlwiz" walks the database browse steps of
// sqlwiz_requests.h over the view state's "wiz/sqlwiz", hands the plain types over to
// monitors/add and creates the "ado" (207) or "ado: user experience" (208) monitor under its
// device, then opens the device manager; "sqlpreview" runs the wizard's query once as a page job
// (thread "sqlpreview", at most 300 rows, 30 seconds) and shows its rows.
//
// Templates "v8_sqlwiz.page1" to "page8", "v8_sqlwiz.event" (a browse request's wait or failure),
// "v8_sqlwiz.preview.event" and "tools.close" (a cancelled preview). Every change answers 303;
// the redirects carry only numbers and URL-encoded texts. The preview and the monitor use only a
// credential the user may use. kx_web links no discovery code: the service fills the route rows.
#pragma once

#include "base/memq.h"
#include "web/server/cgi_dispatch.h"

bool cgi_monitors_sqlwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_sqlpreview(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// Appends "select <c1>, <c2> from <table>" for the columns ticked in `fields`
// ("wiz/sqlwiz/selectedcols/u<n>", value empty or "true") among the last column listing of the view
// state, quoted for the database type: double quotes (Informix, Oracle, IBMDB2, PostgreSQL and any
// other type), square brackets (MSSQL, Microsoft SQL, Sybase), MySQL bare when a plain identifier
// and in backticks otherwise; a quote inside is doubled. The table is the wizard's "querytable", as
// the table listing wrote it. False when `vs` is null.
bool sqlwiz_build_select(MemQ& q, const cgi_fields& fields, const xml_obj* vs, const char* dbtype);
