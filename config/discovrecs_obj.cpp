/*
 * Resolves a property key: the type name is answered here, any other key goes back stripped for
 * the base lookup.
 */
#include "config/discovrecs_obj.h"

#include <strings.h>

#include "config/type_ids.h"

const char* si_discov_recs_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  const char* rest = strip_prefix(key, ".discovrecs.");
  if (!rest) rest = key;
  if (rest && strcasecmp(rest, "type") == 0) {
    handled = true;
    return config_type_name(type_id());
  }
  handled = false;
  return rest;
}
