// Small pieces the container pages (groups, devices, subnets, maps, hierarchy actions) share: the
// "id=<id>&" query part, the all-digits test of posted ids, and the redirects they end with.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

// "id=<id>&".
std::string container_id_query(int64_t id);
// The value read as an id when it is all decimal digits (at least one); false otherwise.
bool container_digits_id(const std::string& value, int64_t& id);
// The values of every field named `name` (case ignored) that are all digits, in posted order.
std::vector<int64_t> container_posted_ids(const cgi_fields& fields, const char* name);
// 303 to `devices`/`manage` with the trail's tab key (empty: no extra query).
bool container_to_device_manager(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& tab);
// 303 to "/editrejected.htm", which says `why` (cgi_redirect_rejected).
bool container_rejected(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& why);
// The container kind as a change not stored names it: "device", "subnet" or "group".
const char* container_word(uint32_t type_id);
