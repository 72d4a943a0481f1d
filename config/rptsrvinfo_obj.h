// What the reporting service last said about itself (`kx8_rptsrvinfo_obj`, type 3899903, "report
// connection info"): an in-memory record, never stored.
//
// The reporting service pushes "cinfo.1" over the report link; its handler parses the body and, under
// the configuration write lock, merges it with `rptsrvinfo_merge`: the message's "q", "ver", "rt" and
// "pals" elements replace the record's, the counters below count the messages, and "pals" is sorted
// by its entries' "desc". Pages read the result through ".rptcon." keys; ".rptcon.connected" tells
// whether the report link is up at that moment.
//
// Threads: merge under the configuration write lock, property reads under the read lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t KX8_RPTSRVINFO_TYPEID = 3899903;

class kx8_rptsrvinfo_obj final : public config_obj {
 public:
  explicit kx8_rptsrvinfo_obj(int64_t id) : config_obj(id, KX8_RPTSRVINFO_TYPEID) {}

  // A plain deep copy (nothing is dropped).
  xml_ptr copy_for_save() const override;

  uint32_t rt_count = 0;  // merged messages that carried "rt"
  uint32_t q_count = 0;   // merged messages that carried "q"
  int32_t start = 0;      // "start" of the last "rt" that had one
  int32_t seen = 0;       // "seen" of the last "rt" that had one

 protected:
  // ".rptcon." keys (the prefix is required): "type", "connected" ("true"/"false"), else the base
  // lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};

// Merges a "cinfo.1" message into the record and frees the message in every case. False (and
// nothing changes) for a null message or record. The caller holds the configuration write lock.
bool rptsrvinfo_merge(xml_ptr message, kx8_rptsrvinfo_obj* record);
