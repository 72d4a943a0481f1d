// The record classes known so far; the factory grows with them.
#include "config/record_factory.h"

#include "config/config_obj.h"
#include "config/quirks.h"

config_obj* config_create_object(uint32_t type_id, int64_t id) {
  if (id == 0) return nullptr;
  switch (type_id) {
    case KX6_QUIRKS_TYPEID: return new kx6_quirks_obj(id);
    default: return new config_obj(id, type_id);
  }
}

const char* config_type_name(uint32_t type_id) {
  switch (type_id) {
    case KX6_QUIRKS_TYPEID: return "quirks";
    default: return "";
  }
}
