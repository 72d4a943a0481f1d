// Which values of a record are secrets: passwords of every kind (the pager password and the SIM PIN
// among them), SNMP communities, SNMPv3 keys and secrets, shared secrets, keys and tokens, told by the
// name of the value or element that holds them, at any depth, and the value of a connection pair
// ("name" and "value" children, as in "nv/dbenv") whose name does. The support file, the record
// views and the list columns of those who may not change a record leave them out.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/xml.h"

// Whether an element's or value's name names a secret (any case; leading dots and at signs of
// hidden values and attributes ignored).
bool config_is_secret_name(std::string_view name);

// Whether a slash path (a record path, or a property key such as ".mon.nv/community") passes through
// or ends at a secret's name.
bool config_is_secret_path(std::string_view path);

// Whether the element is a connection pair whose name is a secret's (its "value" is the secret).
bool config_is_secret_pair(const xml_obj* node);

// Removes every secret of the tree in place, overwriting the texts before they go; the number removed.
size_t config_remove_secrets(xml_obj* tree);
