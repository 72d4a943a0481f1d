// The pop-up listings that help fill in a machine or a service name (users need the list right on
// "users"; a "cred" of "-" and digits must be a credential the user may use, else 403; "cancel=true"
// or "event=cancel" ends the session's listing and closes the window with "tools.close"):
//
//   tools/servers   the network neighbourhood, one shared listing for every session (the network
//                   list record, config/networklist_obj.h): a session that asks while nothing is
//                   stored, or with "event=new", waits on the listing run, seeing its event's status
//                   word; once the run ended its event the page shows the stored list.
//   tools/services  the services of one machine ("target", "cred", "xmldest" from the query or the
//                   post): a job per session on the thread "networkcontrol" runs the service
//                   monitor's instance listing; its event's description is the listing key
//                   (credential;services;target in lower case), so a reload of the same key keeps
//                   the job and any other key replaces it. No target ends the job and answers a
//                   plain 200.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

bool cgi_tools_servers(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_tools_services(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);

// The listing key of a credential text and a target, and its sponsor id: the CRC-32 of the key
// (register preset to all ones, no final inversion) as the low half.
std::string service_listing_key(std::string_view credential, std::string_view target);
int64_t service_listing_sponsor(std::string_view key);

// The job's work: the service monitor's instance listing of `target` under the credential (0: the
// service's account), with "errorcode"/"errortext" of its candidate and "target" on top.
xml_ptr service_listing_job(const std::string& target, int64_t credential_id);
