// The service's own notices: the start notice (its own thread at the end of the start-up), the
// stop notice (first shut-down step) and the still-active notice of the periodic task
// "emailkeepalive" (every 900 s). Each is an event-log report, a short mail, or both, as the
// server settings' "load" and "unload" elements choose; the text is the mail's subject and body.
//
// Mails use alert_mail_configure; the sender is "emailfrom" or "kxservice@" + the computer name.
// The start and still-active mails get 300 s per step and 600 s in all; the stop mail 30 s and
// 60 s, and no recipient is tried after its deadline, so a silent relay cannot outlast the unit's
// stop time-out. Failures are logged and never stop the start-up or the shut-down.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

void start_notice();
// start_notice with every exception caught and logged.
void start_notice_thread();
void stop_notice();
// Sends the still-active text to the "load/sendmail" recipients of the settings copy.
void still_active_notice(const xml_obj* settings);
// The body of "emailkeepalive"; emailkeepalive_run is the same with the time given.
void emailkeepalive_task(void* user);
void emailkeepalive_run(uint32_t now);
// The time of the last still-active notice (0 until the task's first run); tests set it.
uint32_t emailkeepalive_last();
void emailkeepalive_set_last(uint32_t t);

// The still-active interval of the settings in seconds: "load/sendmail/repeat" true and a
// "load/sendmail/delay" in hours (at least 0.25) as whole seconds rounded down to a multiple of
// 900. False (no notice) otherwise, also for a delay that is no finite number or whose seconds do
// not fit in 32 bits.
bool still_active_interval(const xml_obj* settings, uint32_t& seconds);

// The texts and the sender of the notices.
std::string service_notice_text(const xml_obj* settings, const char* what);
std::string service_notice_sender(const xml_obj* settings);

// Mails `subject` and `body` to every non-empty "emailto" below `sendmail` (or, with
// `fallback`, to it alone when none got it); the number delivered. `limit_seconds` (0: none)
// ends the round: no recipient is tried after it. A recipient it could not mail is logged with why
// (once per change of condition) and its next delivery after that.
size_t service_notice_mail(const xml_obj* sendmail, const std::string& sender, const std::string& subject,
                           const std::string& body, uint32_t timeout, uint32_t deadline, uint32_t limit_seconds = 0,
                           const char* fallback = nullptr);
