/*
 * Holds a trap's named fields and its bindings as lists in insertion order; the bytes of a binding
 * are stored beside its typed value and joined to it again on reading.
 */
#include "clients/snmp_trap.h"

#include <cstring>

const char* snmp_trap_fields::find(const char* name) const {
  if (!name) return nullptr;
  for (const auto& [n, t] : items)
    if (n == name) return t.c_str();
  return nullptr;
}

void snmp_trap_fields::set(const char* name, const char* text) {
  for (auto& [n, t] : items)
    if (n == name) {
      t = text ? text : "";
      return;
    }
  items.emplace_back(name, text ? text : "");
}

namespace {
// Strings and raw SNMP values (code 10) point at bytes the binding must own.
bool holds_bytes(uint32_t type) { return type == tv_string || type == 10; }
}  // namespace

void snmp_trap_bindings::add(const char* oid, const typed_value& value) {
  binding b{oid ? oid : "", value, {}};
  if (holds_bytes(value.type) && value.v.str) b.bytes.assign(value.v.str, value.length);
  items_.push_back(std::move(b));
}

void snmp_trap_bindings::add_string(const char* oid, const char* text) {
  const char* t = text ? text : "";
  add(oid, tv_from_bytes(t, uint32_t(std::strlen(t))));
}

typed_value snmp_trap_bindings::value(size_t i) const {
  // The stored pointer still refers to the buffer given to add, so a copy of the value is pointed
  // at the binding's own bytes on each read.
  typed_value v = items_[i].value;
  if (holds_bytes(v.type)) {
    v.v.str = items_[i].bytes.data();
    v.length = uint32_t(items_[i].bytes.size());
  }
  return v;
}

bool snmp_oid_is_numeric(const char* text) {
  if (!text || !*text) return false;
  const char* p = text;
  for (; *p; ++p)
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  // Empty text was refused above, so p[-1] exists. "1.3" and ".1.3" pass, "1.3." does not.
  return p[-1] != '.';
}
