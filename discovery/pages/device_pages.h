// The pages of the "devices" area around the network scan: the device manager (devices/manage),
// the device sublist fragment (devices/sublist) and the list of scanned addresses that are no
// monitored device (devices/unmanaged).
//
// The device manager notices a server scan that has ended (the record says "scanning" but the
// worker's "serverscan" event is gone), and its "clearnotice" command drops the record's notice and
// express flags; both change the network scan record under the configuration write lock and write
// it at once. Any request that changes something answers 303 to devices/manage ("&id=" only with a
// decimal id), so the page a user sees is always a GET.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_devices_manage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
// "v8_grp.devices.sub" or, with a "checks" field, "v8_grp.devices.subchecks", followed by "_" and
// the "input_type" when one is given; a name past 63 characters answers 404 "Object not found".
bool cgi_devices_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
// With "filter" (query, else post): stored as the view state's "lists/groups/filter"; "unmanaged"
// also rebuilds "lists/groups/unmanaged" from the scan entries whose "file" names no container;
// then 303 to devices/unmanaged with "unmanaged=true&". A POST without one answers 303 as well.
bool cgi_devices_unmanaged(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The template name the sublist renders for these fields; empty when it would pass 63 characters.
std::string device_sublist_template(const cgi_fields& query, const cgi_fields& body);
