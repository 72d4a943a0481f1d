// The report browser of the statistics interface ("/stats/cgi", area "recent"): a report template,
// a built-in report for a monitor or group, or a quick report of one monitor or group, rendered by
// the reporting service into the user's web session and shown once its archive has arrived.
//
//   frame  prepares the session's "object" (the report) and wiz/rtempl (the browser's settings),
//          sends the render and redirects to view;
//   view   the render state ("inprogress", "rejected", "completed") or the rendered "report.htm";
//          "event=new" renders again, paging with "prev"/"next" by whole report ranges;
//   nav    the navigation bar;
//   edit   changes time spans (ts_id/ts_string pairs) or, for a quick report, its chart settings;
//   email  hands copies of the settings and the report to the mail task; its page 2 follows the
//          mail until the mail server took it or it failed, and says why.
//
// A built-in report without "for" (a list's link) shows the picker of its device or group
// (report_target_picker.h); the system report needs none and covers everything ("for" 0).
//
// A report that is missing or hidden from the user, a guest asking for a quick report, or a render
// that could not be sent leads to "/cfg/cgi" recent/manage. kx_web cannot reach the report link:
// the service fills `report_browser_hooks` at start-up; without a sender a render is not queued.
//
// A request reads the clock once (rpt_timeframe_now): the reference time it sends ("@utcref") and
// the day its time-frame texts are placed at are that one moment, so a report near midnight or a
// change of the clocks shows one day.
//
// Every handler changes the view state under the configuration write lock and renders under the
// read lock; no lock is held while a reply is written.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct report_browser_hooks {
  // Queues the render of a session's event for its account (`reader`, whose view governs the
  // report's names); false when the reporting service is not connected.
  bool (*send_render)(int64_t session_id, int64_t event_id, int64_t reader, bool preview,
                      const xml_obj* request) = nullptr;
  // Completes the request's unit choices (the configuration write lock is held).
  void (*add_unit_settings)(xml_obj* request) = nullptr;
  // Schedules the mail of a report at once; takes both trees in every case. False when not scheduled.
  // The task ends with report_browser_mail_done(session, number, ...).
  bool (*schedule_email)(xml_obj* settings, xml_obj* report, kx6_viewstate_obj* session, int64_t number) = nullptr;
};
report_browser_hooks& report_browser_hooks_get();

// The session's last report mail, read by page 2 of the e-mail form from "rptmail": "state"
// ("sending", then "sent", "partial" or "failed"), "reason" (why not everyone got it), one "to" per
// recipient the mail server took, "substituted" "true" when a notice went in the report's place.
// report_browser_mail_begin marks a new mail "sending" and answers its number (write lock held);
// report_browser_mail_done stores the outcome of mail `number` unless a newer one has begun (takes
// the write lock itself).
int64_t report_browser_mail_begin(xml_obj* vs);
void report_browser_mail_done(kx6_viewstate_obj* session, int64_t number, bool some_sent, const std::string& why,
                              const xml_obj* recipients, bool substituted);

bool recent_frame_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool recent_view_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool recent_nav_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool recent_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool recent_email_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);

// Renders "v8_rptview.inject.head" and "v8_rptview.inject.body" (the request visible as ".txml.")
// and adds them to the request's "cells" as html cells: the body cell first, the head cell last,
// and "cells" becomes the request's first item. Takes the configuration read lock itself.
void report_inject_page_parts(xml_obj* request, kx6_viewstate_obj* session, kx6_user_obj* user);

// The reference time `t` moved by `page` whole ranges of the report's first time span (its
// "granularity" times "rangelength", in the span's zone; days, weeks and months by the local
// calendar, keeping the local time of day). `t` unchanged when the span cannot be paged (none, a
// time frame with "direction", "move" and "include", a bad unit or length, a result outside the
// calendar). `zone`, when given, receives the zone the time was read in.
uint32_t report_reference_time(const xml_obj* report, uint32_t t, int64_t page, int* zone = nullptr);

// The stored report width for a browser width `w`: 250 below 300, else w - 50 with w at most 4000.
uint32_t report_browser_width(int64_t w);
