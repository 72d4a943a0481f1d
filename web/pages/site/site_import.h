// The configuration import (site/import): an export document (site_export.h) or the XML of one
// record, applied object by object through the SOAP appliers (web/soap/soap_appliers.h), with one
// result entry per object. A pasted text ("once/xmltext") or an uploaded file ("=1:data") is
// imported while the request waits; a file named by its path on the server ("pending/file") is
// imported on the page job thread "siteimport". The outcome is the session event's results
// ("errorcode" "0" and "errortext" when the whole document was refused; "errors" with one "sucess"
// or "error" entry per object; the counts "monitors", "groups", "reports", "maints", "profiles").
//
// The server path is administrator input (the view right on "users" is required for both routes):
// it goes through the platform layer's path mapping and only an existing regular file is read, at
// most 20,480,000 bytes. Uploads and pasted texts are bounded by the request body limit.
// The appliers take the configuration write lock per object; parsing runs without a lock. The
// records' files are written outside the lock, a few hundred at a time with one flush of the file
// system (soap_batched_writes): an object counts as applied, and gets its "sucess" entry, only once
// its file is on the disk; one whose file could not be written is an "error" entry and is put back.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/config_obj.h"
#include "web/server/cgi_dispatch.h"

inline constexpr uint64_t site_import_max_file = 20480000;
inline constexpr const char* site_import_description = "importing configuration information from XML";

// What one import needs: the importing user and the kinds to apply.
struct site_import_job {
  config_ref user;
  std::string path;  // the server file ("" for a text import)
  bool monitors = false, groups = false, profiles = false, maints = false, reports = false;
};

// Parses `text` and applies it into `results` (refusal texts as above).
void import_parse_text(const site_import_job& job, xml_obj* results, const char* text);
// Applies a parsed document (consumed: applied elements are freed from it).
void import_apply_document(const site_import_job& job, xml_obj* results, xml_obj* document);
// Appends the "sucess"/"error" entry of one applier call on `object` to `errors`.
void import_report_result(const xml_obj* object, int64_t result, xml_obj* errors);
// Reads the job's file and imports it (the "siteimport" thread's work, without any lock).
xml_ptr import_file_run(const site_import_job& job);
// The refusal text of a document that did not parse, for the error at `pos` of `text`.
std::string import_parse_error_text(const char* text, const char* pos, const char* message);

bool cgi_site_import(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
