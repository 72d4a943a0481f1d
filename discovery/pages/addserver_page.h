// The add-server wizard (monitors/addserver, "Add New Device"): the administrator names a device
// with the credentials and SNMP communities to try, its device scan (addserver_scan.h) runs as the
// session's event "addserver", the findings become monitor recommendations with check boxes, and
// the create command either makes the device with the ticked monitors at once (after forceadd) or
// records the choice with the device's stored scan in the network scan list. A device opened from
// the scan list (fromscan, scanid) shows its stored scan without scanning again.
//
// All wizard state lives in the session's view state ("addserver", "addserver2",
// "existingaddserver", "event", "wiz/newalert"). A request works under the configuration write
// lock and renders under the read lock. Every request that changes something (any POST) answers 303
// to monitors/addserver, so the page a browser shows is always a GET. Redirect targets carry only
// texts the page wrote itself: a known scan word, a decimal scan or parent id, a URL-encoded address.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_monitors_addserver(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// Stores the session's choices with the stored scan of the device's list entry ("addserver/id",
// else the entry of "addserver/addr"); nothing when the entry or its stored scan cannot be had.
// Under the write lock.
void addserver_save_choices_to_scan(xml_obj* viewstate);

// The tactic string a check box field "addserver/checkboxes/<key>/ischecked" stands for, added to
// "addserver/checkedmonitors" unless it is there; false when the name is no box or names nothing.
bool addserver_check_box(xml_obj* viewstate, const std::string& field_name);

// The check boxes of the event's results as the templates list them: "box" elements with "key",
// the words of their label ("kind": the monitor type id, "detail": the instance or port, "proto":
// "TCP", "UDP" or "ICMP", "via": the tactic that reads it), "tactic", "checked" and "exists" (the
// store has that monitor at the address, found by the scan or made since). The caller owns the tree.
xml_ptr addserver_box_list(const xml_obj* viewstate);
