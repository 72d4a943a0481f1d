// The wait routes of area "self" that follow a page job (page_job.h) to its end: "wait" and "wait2"
// answer a template page once the session's event is no longer running (or after their passes),
// "wait3" streams the reporting service's queue while the event runs, "wait4" the scan messages,
// "waitjs" and "waitdiscover" a script text for the parent page's KX.aux.vsevt with the event's
// status word ("complete", "cancel", "inprogress", "gone") after a long poll.
//
// Each pass reads the event under the read lock and sleeps the pause (950 ms) without a lock. A wait
// holds a web server worker: "delay" is capped at 300 passes; a peer that hung up ends the wait with
// no reply; while half of the pool's 50 workers are in waits a further wait runs one pass only.
//
// "waitdiscover" reads the discovery engine's status through a hook (the discovery client fills it);
// without one no package is written.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct wait_pages_hooks_table {
  // A status newer than (seconds, sequence): true with its text and version.
  bool (*discovery_status_if_newer)(uint32_t seconds, uint32_t sequence, std::string& text, uint32_t& new_seconds,
                                    uint32_t& new_sequence) = nullptr;
};
wait_pages_hooks_table& wait_pages_hooks();

// The pause between passes (tests shorten it).
void wait_pages_set_pause_ms(uint32_t ms);

bool cgi_self_wait(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_wait2(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
// The report-service queue as a stream of kx_waitpush calls into the parent window, written
// straight into the connection (HTTP/1.0, closed at the end) until the event stops running.
bool cgi_self_wait3(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
// The add-server wizard's scan messages (the job queue after "addserver2/msgpos") as a stream of
// wizard calls into the parent window; the position is stored back after every pass.
bool cgi_self_wait4(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_waitjs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_waitdiscover(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The passes a template wait makes for a "delay" text (null: missing).
uint32_t wait_template_passes(const std::string* delay);
