// The map pages of a container (`maps`/`edit`, `maps`/`view`), its background picture (`getbg`,
// `setbg`, `clearbg`) and the picker of the monitor a link between two groups shows (`assign`).
//
// Pictures lie beside the map files as ".\config\maps\<id>.<gif|png|jpg|jpeg>" (at most one per
// map; without one ".\config\maps\default.*", then the shipped ".\internal\maps\default.png").
// An upload is taken only when its name ends in one of those extensions and its bytes start with
// that format's signature; it is stored under the extension in lower case through a temporary
// file and a rename, and only then do the map's other pictures go, so a failed upload keeps the old
// picture. A refused upload answers 400 with the map editor saying why (the client's file name
// shown without its folders or control characters). Pictures are sent with
// "Content-Security-Policy: sandbox".
//
// Runs on any web worker; the container lookup and the view state use the configuration lock, the
// picture files are read, written and deleted outside it.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_maps_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maps_view(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maps_getbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maps_setbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maps_clearbg(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_maps_assign(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// The lower-case extension of an upload's file name when it is a picture kind and the bytes start
// with that kind's signature; "" otherwise.
std::string map_picture_kind(const std::string& file_name, const std::string& bytes);
// ".\config\maps\<id>" below the store's root (the map file adds ".xml", a picture its extension).
std::string map_file_stem(int64_t id);
