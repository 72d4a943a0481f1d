// Two downloads for diagnosing monitors: `monitors`/`debug` runs the HTML/ASP (6) or HTTPS (27)
// probe once on the edit page's copy of the monitor (unsaved edits included) and sends its
// transcript as "debug.txt"; `monitors`/`dbginfo` sends the run state of every monitor as
// "dbginfo.txt".
//
// The debug run changes the view state under the write lock, copies its settings under the read
// lock and runs the probe on the request's worker with no lock held, for up to the copy's
// "maxtest" seconds. The state dump is written under the read lock; no lock is held while a reply
// is sent.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

class MemQ;

bool cgi_monitors_debug(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_dbginfo(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The state dump's text at `now`: four head lines, then one CR LF line per monitor of the
// registry. Under the read lock.
void monitor_state_dump(MemQ& out, uint32_t now);
