// Tools of the CGI page handlers: redirects to another action of a CGI path, the removal of
// view-state paths a page asks for ("clearvs"), and the filter of tree paths a posted form may
// write. Stateless and thread-safe.
#pragma once

#include <vector>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class wsTcp;

// 303 "Data elsewhere" to <origin>/cfg/cgi?sid=<request sid or "challenge">&area=..&action=..& and
// each given extra text (null ones are skipped), no-cache, no body.
bool cgi_redirect_action(wsTcp& c, const xml_obj* request, bool keep_alive, const char* area, const char* action,
                         const char* q1 = nullptr, const char* q2 = nullptr, const char* q3 = nullptr,
                         const char* q4 = nullptr);
bool cgi_redirect_stats_action(wsTcp& c, const xml_obj* request, bool keep_alive, const char* area, const char* action,
                               const char* q1 = nullptr, const char* q2 = nullptr, const char* q3 = nullptr,
                               const char* q4 = nullptr);
// Deletes the element at the path of every field named exactly "clearvs" (except "object");
// `changed` is set when there was such a field.
void cgi_apply_clearvs(const cgi_fields& fields, xml_obj* viewstate, bool& changed);
// Whether a posted tree path ("a/b", at least one "/") may be written: not denied, or excepted.
bool cgi_path_allowed(const char* path, const std::vector<const char*>* deny, const std::vector<const char*>* except);
