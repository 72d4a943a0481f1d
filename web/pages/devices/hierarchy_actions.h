// The actions that change the hierarchy of existing objects: `groups`/`del` (take containers out
// of their parents), `hierarchy`/`del` (delete or unlink a selection, with "forcedel" the devices
// and monitors below too), `groups`/`link` (link, move and unlink; a move onto a device renames
// its monitors after it) and `groups`/`clone` (groups and monitors, also onto several devices).
//
// Each makes all its changes in one change set under the configuration write lock and commits it
// before the lock goes; ids that are not all digits or name nothing are skipped, and system
// containers are never removed, moved or cloned. The clone answers the script text
// "{ pass: true, sysg: <whether a system container was asked for> }"; when a file of a copy or of
// its place could not be written, every copy of the request is withdrawn and it answers
// "{ pass: false, sysg: ..., why: "<reason>" }", the reason a quoted script string. Every record a
// delete ends, down the tree of a container it ends, loses its file first (top down); one whose file
// stays is kept with all it holds (below a container that goes, where the next start puts it: the
// orphaned objects, a device its other lists or the root group), and "Change not saved" says "The
// <group|device|subnet|SmartGroup|monitor> <name> was not deleted: its file could not be removed
// (<why>)." for each (the log says it too).
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

bool cgi_groups_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_hierarchy_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_link(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// A monitor tree aimed at a device: its old address is "nv/addr" (else "nv/target"); both values,
// where present, become the device's name, and a "nv/ui/name" that begins with the old address
// gets the device's name in its place.
void hierarchy_aim_at_device(xml_obj* monitor_tree, const std::string& device_name);
