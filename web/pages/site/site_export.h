// The configuration export (site/export): the chosen kinds of records as one text document,
//   "<export>" CR LF, one element per record ("monitor", "group", "maintenance", "report",
//   "rtemplate", "profile" with its actions under "alerts"/"alert"), "</export>" CR LF,
// streamed as text/plain without a length with cmd=view, else the export page. The options are the
// view state's "once/export_*" flags (posted below "pending", shown once); the page's form posts its
// ticks with cmd=view and gets the document at once as a named .xml attachment (or the page again,
// saying that nothing was ticked). Needs the view right on "users".
//
// The stream holds the read lock only to snapshot a registry or copy one record, never while it
// writes to the connection; the queue goes out whenever it holds 4096 bytes, and a failed send ends
// the export there, so memory stays bounded and a client that hangs up stops the work.
#pragma once

#include <string>

#include "base/memq.h"
#include "web/server/cgi_dispatch.h"

struct xml_obj;

// The export options, as the view state's "once" element holds them.
struct site_export_options {
  bool monitors = false, groups = false, profiles = false, maints = false, reports = false;
};
// "true" in any case or a text beginning with "1" sets a flag.
bool site_option_set(const xml_obj* node, const char* name);
site_export_options site_export_options_of(const xml_obj* once);

// Writes the export document's elements to `out` (no opening or closing text); after each record
// `flush` is called and the export stops when it answers false. Answers whether it ran to the end.
// Takes the configuration read lock itself (the caller holds none).
bool site_export_records(const site_export_options& options, MemQ& out, bool (*flush)(MemQ& out, void* arg),
                         void* arg);

bool cgi_site_export(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// The head of a plain-text stream of this server: HTTP/1.0 200, no length, no-cache, nosniff.
std::string site_text_stream_head();
