// The secrets of the installation's files that the support file never carries. A record file or
// config.xml goes into the support file as its XML text with every secret removed: each element or
// value whose name names a secret (passwords of every kind, the pager password and the SIM PIN,
// SNMP communities, SNMPv3 keys and secrets, shared secrets, keys and tokens), at any depth, and the
// value of a database connection pair ("nv/dbenv": name and value) whose name does. A file that
// cannot be read as XML carries no content at all, as nothing in it could be told apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/xml.h"

namespace support {

// Whether an element's or value's name names a secret (any case).
bool is_secret_name(std::string_view name);

// Removes every secret of the tree in place; the number removed.
size_t remove_secrets(xml_obj* tree);

// The support file's content of a record file or config.xml (its stored bytes, protected form or
// plain XML): the compact XML text without secrets, or nothing when the bytes are no XML.
std::optional<std::string> content_without_secrets(const std::string& bytes);

}  // namespace support
