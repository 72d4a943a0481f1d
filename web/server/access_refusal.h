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
#include <initializer_list>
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
// A refusal where any one of several rights would do ("... lacks the right to list in Dashboards,
// maps and statistics, or to view in Devices, monitors and groups.").
struct access_need {
  const char* area;
  uint32_t mask;
};
access_refusal access_refusal_any(const kx6_user_obj* user, const char* action, std::initializer_list<access_need> needs);
// A refusal the caller words itself (a credential not the account's, either of two rights).
access_refusal access_refusal_said(const kx6_user_obj* user, const char* area, const char* action, std::string sentence);
// A request only administrators may make, by what it does ("The account Pat may not download a
// backup of the configuration: only administrators may."), in `area` (the one its right is of).
access_refusal access_refusal_admin_only(const kx6_user_obj* user, const char* area, const char* action,
                                         const std::string& what);
// A credential the request names that is neither the account's own nor shared with it (also one
// that does not exist, or none named): area "creds", the credential by the text the request gave.
access_refusal access_refusal_credential(const kx6_user_obj* user, const char* action, const std::string& credential);
// The account's name as refusals give it.
std::string access_account_name(const kx6_user_obj* user);

// How the 403 is answered: the error page with the sentence in it; the sentence as plain text (a
// request of a page's script); or the head alone, where the page's script reads the status only.
enum class access_reply { page, text, head };

// Logs "access attempt failed" (setting "webdenied") with the peer's "ip", the "account" (else the
// Digest user name), the "area", the "action" and what was "missing"; for a reply that says why in
// its own form (a JSON error). Takes no lock.
void access_refusal_log(const xml_obj* request, const access_refusal& refusal);

// Logs the refusal (access_refusal_log) and answers 403 "Access Forbidden" as `how` says. Takes no
// lock.
bool access_refuse(wsTcp& c, const xml_obj* request, bool keep_alive, const access_refusal& refusal,
                   access_reply how = access_reply::page);
