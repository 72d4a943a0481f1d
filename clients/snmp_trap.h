// What a decoded SNMP trap gives its readers: the named trap fields and the variable-binding list.
//
// The trap listener decodes each received datagram into these two tables and hands them to the
// trap monitors (config/snmptrap_obj.h), which only read them. Field names are those of the decoder:
// "version", "community", "enterprise", "agent-addr", "generic-trap", "specific-trap",
// "time-stamp", "bindings", "bindings-raw". Bindings keep the order of the packet.
//
// Both tables own their texts. A binding's string or raw value (typed-value codes 7 and 10) points
// into the binding's own storage, so values answered by `snmp_trap_bindings::value` stay valid while
// the table is unchanged. Not thread-safe; a table belongs to the thread that decoded the trap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/typed_value.h"

struct snmp_trap_fields {
  // The field's text, or null when the trap has no such field (names compared exactly).
  const char* find(const char* name) const;
  // Sets (replacing) a field.
  void set(const char* name, const char* text);
  // Appends a field even when the name is present (find answers the first).
  void add(const char* name, const char* text) { items.emplace_back(name ? name : "", text ? text : ""); }

  std::vector<std::pair<std::string, std::string>> items;
};

class snmp_trap_bindings {
 public:
  // Appends a binding; a string or raw value's bytes are copied into the binding.
  void add(const char* oid, const typed_value& value);
  void add_string(const char* oid, const char* text);

  size_t size() const { return items_.size(); }
  const char* oid(size_t i) const { return items_[i].oid.c_str(); }
  // The value; a string or raw value points into the table's storage.
  typed_value value(size_t i) const;

 private:
  struct binding {
    std::string oid;
    typed_value value;
    std::string bytes;  // a string or raw value's bytes
  };
  std::vector<binding> items_;
};

// True for a dotted numeric OID: only digits and dots, ending in a digit.
bool snmp_oid_is_numeric(const char* text);
