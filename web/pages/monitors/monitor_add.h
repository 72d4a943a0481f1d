// The monitor add page (`monitors`/`add`): a new monitor of any type is built up as "object" of the
// session's view state over a series of requests, each change answered with a redirect back to the
// page. The first request names the type ("typeid"), the device ("parentid") and its address
// ("deviceip"); the object gets a new id and the type's defaults. Posted fields change the object,
// "event=new" runs the type's settings scan (the edit page's scans, thread "monitoredit"),
// "event=commit" takes its findings over, "event=getid" answers {"ID": <id>}; save or apply turn the
// object into a monitor record under its device and write its file.
//
// Runs on any web worker; the view state and the store change under the configuration write lock,
// the page renders under the read lock, and no lock is held while a reply is written.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

bool cgi_monitors_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// A query's "snmp_version" kept at "nv/snmpver" of the view state: "1", "2" or "3" as given,
// anything else "1"; nothing without the field. Under the write lock.
void monitor_add_keep_snmp_version(const cgi_fields& query, xml_obj* viewstate);

// Decimal digits alone (not empty), read as a signed 64-bit id; false for anything else and for
// numbers out of range.
bool monitor_add_decimal_id(const char* text, int64_t& id);

