// The polling-delay notice: mailed once, when the scheduler finds the number of monitors has
// grown past what it polls on time, to the server settings' "load/sendmail" recipients, else to
// the configured sender itself (not to the built-in sender). The subject's en dash goes out as
// UTF-8 in an RFC 2047 encoded word.
#pragma once

#include <string>

// The scheduler's polling_delay_notice hook: exceeded_monitors_mail with exceptions caught.
void exceeded_mail_thread();
void exceeded_monitors_mail();

// The subject as written in the header (encoded word) and the body of an instance name.
std::string polling_delay_subject();
std::string polling_delay_text(const std::string& instance);
