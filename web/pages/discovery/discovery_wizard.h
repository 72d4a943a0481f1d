// The server side of the browser's device discovery wizard: its steps ("request" 1 to 5 and
// "cancel"), the stored address ranges and its three pages.
//
// The wizard's state lives below "wiz/discover" of the session's view state. A kick-off begins the
// session's "vhdiscovery" event and hands a copy of the wizard state to discovery's kick-off task;
// the poll follows that event and the process's discovery status text; the results step lists what
// the finished discovery found. Discovery itself is reached only through the hook table of
// discovery_results.h: without its kick-off a request to start is "rejected" and changes nothing.
//
// Steps run on a web worker under the configuration write lock; requests 1 and 4 leave the lock
// while they collect the local network facts or wait for the discovery engine.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class wsTcp;
class config_lock_guard;
class kx6_viewstate_obj;
class kx6_user_obj;

// One step, chosen by "cancel" and "request" of the query; a job reply of json_replies.h.
nlohmann::json discovery_wizard_step(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body);

// The steps behind it; the caller holds the write lock through `guard` (requests 1 and 4 release
// and retake it).
nlohmann::json discovery_step_discover(kx6_viewstate_obj* session, config_lock_guard& guard);
nlohmann::json discovery_step_kickoff(kx6_viewstate_obj* session);
nlohmann::json discovery_step_progress(kx6_viewstate_obj* session);
nlohmann::json discovery_step_startwizard_off(kx6_viewstate_obj* session);
nlohmann::json discovery_step_cancel(kx6_viewstate_obj* session);

// Switches the start wizard off for good: the server settings' file first, then the record. Empty
// when done (or there are no settings), else why it stays on, as the person reads it. Under the
// write lock.
std::string discovery_startwizard_off();

// What is wrong with the wizard's address ranges ("ranges", each "start" and "end" a dotted IPv4
// address), as a sentence naming the range; empty when every range is sound or the wizard finds its
// addresses another way (its "mode" a router, domains, a DNS domain or a host list).
std::string discovery_bad_range(const xml_obj* wizard);
// Whether the wizard searches its "ranges" as given: its "mode" is none of a router, domains, a DNS
// domain or a host list, from which the kick-off makes the ranges.
bool discovery_wizard_searches_ranges(const xml_obj* wizard);

// Fills "wiz/discover" of the session tree ("manual", "mode", "hostinfo", "netinfo", "ranges" moved
// out of the subnets, "router", "domain"); adopts both trees (either may be null).
void discovery_wizard_init(xml_obj* tree, xml_ptr hostinfo, xml_ptr subnets);

// The current discovery status text as an object of strings; null without a text.
nlohmann::json discovery_status_json();
// The same from a given text: pieces split at ",", each at ":"; two parts name and value, three
// parts name and the last part; apostrophes dropped and blanks trimmed.
nlohmann::json discovery_status_json_of(const std::string& text);

// [{"item": {"start", "end"}}, ...] of "wiz/discover/ranges"; takes the read lock. A range list
// whose members are not objects raises the JSON library's type error.
nlohmann::json discovery_ranges_json(kx6_viewstate_obj* session);

// Renders `template_name` with the page variables (".title", ".area" and ".action" "device") after
// storing "devtab" (default "true") at "wiz/discover/devtab"; true when the page went out.
bool discovery_wizard_page(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user,
                           const cgi_fields& query, const char* title, const char* template_name);
