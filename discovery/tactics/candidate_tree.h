// What the instance scans share: candidate trees ("u<n>" {"tactic"}), an enumeration on a copy of
// the parameters, and the community and SNMPv3 credential of a pool's i-th try.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/xml.h"
#include "discovery/tactics/tactic_pool.h"

// An enumerator of the monitors: lists instances into each candidate of the list.
using candidate_lister = void (*)(const xml_obj* settings, int32_t budget, xml_obj* list);

struct candidate_item {
  const char* name;
  const char* tactic;
};

// A new list with one candidate per item, in order.
xml_ptr candidate_list(const std::vector<candidate_item>& items);

// The lister on a copy of the parameters, so nothing it changes reaches the next try.
void enumerate_with_copy(candidate_lister list, const xml_obj* params, int32_t budget, xml_obj* candidates);

// Writes try i's usable community ("nv/community") and usable SNMPv3 credential
// ("nv/snmpv3cred/monitoring" with "nv/snmpver" "3") into the tree, each when there is one;
// answers the community's text ("" without one).
std::string pool_try_settings(tactic_pool& pool, xml_obj* tree, unsigned i);
