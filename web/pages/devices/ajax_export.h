// ajax/export: a JSON snapshot of part of the object hierarchy for clients that draw their own
// views: {"header":{"host":..,"utc":..},"hs":{"<container>":["<child>",..],..},"rs":[{"id","name",
// "typeid","type","status","severity"},..]}, every value a JSON string, sent as "text/plain".
//
// Each container is written (and descended into) once, so a device reached through two groups is
// one "hs" member and a deep "depth" ends with the tree. Runs under the configuration read lock.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "web/server/cgi_dispatch.h"

class MemQ;

// The ids to list in "rs" (insertion order, each once) and the containers already written.
struct export_id_set {
  std::vector<int64_t> order;
  std::unordered_set<int64_t> seen;
  std::unordered_set<int64_t> written;
  void add(int64_t id) {
    if (seen.insert(id).second) order.push_back(id);
  }
};

// Appends the "hs" members of the container and, `depth` levels down, of the containers below it;
// with `lean` only containers are listed and devices are not descended into. False (nothing
// written) for id 0 or an id that names no container.
bool export_write_members(MemQ& out, export_id_set& ids, int64_t id, bool lean, uint32_t depth);

bool ajax_export_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
