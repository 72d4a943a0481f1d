#include "config/report_layout/kind_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The common kinds, the columns of many-monitor tables, then every kind of the monitor types in the
// order of the type table.
const char* const k_known_order[] = {
    "rtt", "avail", "uptime", "downtime", "icon", "result",
    "xfer_speed", "filesize", "snmp_delta", "snmp_generic",
    "memavail", "memavail_p", "memused", "memused_p", "memsize",
    "cpuload", "cpunoload",
    "bw_in", "bw_out", "bw_ttl", "bw_in_agg", "bw_out_agg", "bw_ttl_agg",
    "bat_p", "temp", "humidity",
    "driveavail", "driveavail_p", "driveused", "driveused_p", "drivesize",
    "dbrows",
    "thold_diskreads", "thold_diskwrites", "thold_pagereads", "thold_pagewrites", "thold_procq",
    "thold_conswitch", "thold_numprocess", "thold_sql_memory", "thold_sql_cachehit",
    "thold_sql_pagereads", "thold_sql_pagewrites", "thold_sql_lazywrites", "thold_sql_pagelife",
    "thold_sql_lockwaits", "thold_sql_locktime", "thold_sql_usercon", "thold_sql_logins",
};

int rank_of(const char* kind) {
  for (size_t i = 0; i < std::size(k_known_order); ++i)
    if (std::strcmp(k_known_order[i], kind) == 0) return static_cast<int>(i);
  return static_cast<int>(std::size(k_known_order));
}

}  // namespace

bool report_kind_set::add(const char* kind) {
  if (!kind || contains(kind)) return false;
  kinds_.push_back({rank_of(kind), added_++, kind});
  return true;
}

bool report_kind_set::contains(const char* kind) const {
  if (!kind) return false;
  for (const entry& e : kinds_)
    if (e.name == kind) return true;
  return false;
}

bool report_kind_set::remove(const char* kind) {
  if (!kind) return false;
  for (auto it = kinds_.begin(); it != kinds_.end(); ++it)
    if (it->name == kind) {
      kinds_.erase(it);
      return true;
    }
  return false;
}

std::vector<std::string> report_kind_set::names() const {
  std::vector<const entry*> order;
  for (const entry& e : kinds_) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const entry* a, const entry* b) {
    return a->rank != b->rank ? a->rank < b->rank : a->added < b->added;
  });
  std::vector<std::string> out;
  for (const entry* e : order) out.push_back(e->name);
  return out;
}
