// Helpers of the drive space monitor tests: running the probe and the lister on one candidate, and
// the instance elements as comparable lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitors/drive_space.h"
#include "monitors/probe_support.h"
#include "probe_test_util.h"

namespace kx_drive_test {

inline constexpr uint32_t k_fast[] = {300, 300, 0};

struct fast_schedule {
  fast_schedule() { mon_set_udp_resend_schedule(k_fast); }
  ~fast_schedule() { mon_set_udp_resend_schedule(nullptr); }
};

inline double metric(const monitor_result_buffer& r, int32_t id) {
  const result_entry* e = r.find(id);
  return e ? e->value : -1.0;
}

inline monitor_result_buffer probe(xml_ptr s, int32_t maxtest = 5) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  EXPECT_EQ(mon_drivespace_probe(s, maxtest, r), nullptr);
  return r;
}

// The listing of one candidate "c" of the tactic.
inline xml_ptr listing(const xml_ptr& s, const char* tactic, const char* currval = nullptr) {
  xml_ptr list(xml_new());
  xml_obj* c = xml_add_new_child(list.get(), "c");
  xml_set_value(c, "tactic", tactic);
  if (currval) xml_set_value(c, "currval", currval);
  mon_drivespace_enum_instances(s.get(), 5, list.get());
  return list;
}

// "name:handle=desc free perc [type=] [remark=] [selected=]" of each instance, in element order.
inline std::vector<std::string> instances(const xml_obj* list) {
  std::vector<std::string> out;
  const xml_obj* in = xml_find_child(xml_find_child(list, "c"), "instances");
  xml_iter it{const_cast<xml_obj*>(in)};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (in && xml_iter_next(it, &name, &u, &v)) {
    if (!u) continue;
    std::string line = std::string(name) + ":" + xml_get_text(u, "handle", "-") + "=" + xml_get_text(u, "desc", "-") +
                       " " + xml_get_text(u, "free", "-") + " " + xml_get_text(u, "perc", "-");
    for (const char* extra : {"type", "remark", "selected"})
      if (const char* t = xml_value_text(u, extra)) line += std::string(" ") + extra + "=" + t;
    out.push_back(line);
  }
  return out;
}

// "weight:errorcode:errortext" of candidate "c".
inline std::string candidate_state(const xml_obj* list) {
  const xml_obj* c = xml_find_child(list, "c");
  return std::string(xml_get_text(c, "weight", "-")) + ":" + xml_get_text(c, "errorcode", "-") + ":" +
         xml_get_text(c, "errortext", "-");
}

}  // namespace kx_drive_test
