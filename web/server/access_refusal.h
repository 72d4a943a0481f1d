// A request refused for a missing right: the person is told which right, the log is told once.
//
// The words are those of the account editor: the area's name there ("Devices, monitors and
// groups", "Alerts" ...) and the kinds of right it ticks (view, change, add, list, delete,
// attributes). An area no access map holds (users, credentials, monitor templates, subnets) is
// named as open to administrators only; a page a guest account may not use says so.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class wsTcp;
class kx6_user_obj;

// The sentence saying what `user` lacks for `mask` in `area` ("The account vera lacks the right to
// change and add in Alerts."). `guest_closed`: the right is held, but the page is closed to guest
// accounts.
std::string access_missing_text(const kx6_user_obj* user, const char* area, uint32_t mask, bool guest_closed = false);

// One refusal as the rights stood: taken under the configuration store's read lock (or with the
// user's record otherwise kept from changing), answered after it is released.
struct access_refusal {
  std::string account, area, action, sentence;
};
access_refusal access_refusal_of(const kx6_user_obj* user, const char* area, const char* action, uint32_t mask,
                                 bool guest_closed = false);

// Logs "access attempt failed" (setting "webdenied") with the peer's "ip", the "account" (else the
// Digest user name), the "area", the "action" and what was "missing", and answers 403 "Access
// Forbidden": the error page with the sentence in it, or with `data` (a request of a page's script)
// the sentence as plain text. Takes no lock.
bool access_refuse(wsTcp& c, const xml_obj* request, bool keep_alive, const access_refusal& refusal, bool data = false);
