// What the monitor wizards share when they make their monitor: the record filed from its tree and
// the device it goes into.
//
// Both run under the configuration write lock the caller holds.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class kx6_user_obj;

enum class wizard_filing { filed, refused, unwritten };

// Gives `tree` (consumed; "id", "typeid" and "parentid" set by the caller) to a new record of
// `type` with `id`: refused when the record refuses it, unwritten (nothing registered, no file) when
// its file, or that of the container it goes under, cannot be written. A filed monitor is in the monitor registry and, when `link` is a container
// other than the root group and the SmartGroups and the user has right 2 on "groups", under it
// through a change set; the file comes first, so no container lists a monitor that is not there.
wizard_filing wizard_file_monitor(xml_ptr tree, uint32_t type, int64_t id, int64_t parent, int64_t link,
                                  const kx6_user_obj* user);

// "object/parentid" of the view state as a record id (a form can post it: anything but a decimal
// number reads as 0).
int64_t wizard_remembered_parent(const xml_obj* vs);

// The device of a wizard's new monitor: the remembered parent when there is one, else the device
// named `server` (found, or made under the managed devices), through "addserver/newgroupname".
// 0 without a server or when none could be had; with `withdrawn` set when a new device's container
// did not take it (monrec_ensure_device: the view state's next page says why).
int64_t wizard_device_for(xml_obj* vs, const char* server, bool* withdrawn = nullptr);

// `text` form-URL-encoded.
std::string wizard_url_encoded(const std::string& text);
