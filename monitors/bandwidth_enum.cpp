// The bandwidth monitor's interface listings: this machine's interface table and the agent's IF-MIB
// interface table, with the recommendation of one interface per physical address.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "monitors/bandwidth.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "platform/net_links.h"

namespace {

constexpr const char* k_if_index = "1.3.6.1.2.1.2.2.1.1";
constexpr const char* k_if_descr = "1.3.6.1.2.1.2.2.1.2";
constexpr const char* k_if_type = "1.3.6.1.2.1.2.2.1.3";
constexpr const char* k_if_speed = "1.3.6.1.2.1.2.2.1.5";
constexpr const char* k_if_phys = "1.3.6.1.2.1.2.2.1.6";
constexpr const char* k_if_oper = "1.3.6.1.2.1.2.2.1.8";
// Counted in units of 1,000,000 bits per second, unlike the plain speed column, so snmp_enum
// multiplies it by a million.
constexpr const char* k_if_high_speed = "1.3.6.1.2.1.31.1.1.1.15";
// The highest value a 32-bit gauge can hold. An agent sends it when the real speed does not fit,
// so snmp_enum treats it like 0 and turns to the high-speed column.
constexpr double k_unknown_speed = 4294967295.0;


// Formats bits per second as decimal megabits: 1000000000 with "%.02f Mbps" gives "1000.00 Mbps".
// The format must hold exactly one conversion, for a double.
std::string mbps(const char* format, double bps) {
  char b[64];
  std::snprintf(b, sizeof b, format, bps / 1000000.0);
  return b;
}

// A number of a walk as the unsigned 32-bit value it carries (negative INTEGERs wrap).
double unsigned32(double v) { return v < 0 ? double(uint32_t(int64_t(v))) : v; }

// Orders by interface number as an integer, so 2 comes before 10, with the description as second
// key. It runs after the instances are added, so their positions still follow the order in which
// the interfaces were read.
void sort_interfaces(xml_obj* instances) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "ifid", XML_SORT_INT);
  xml_sort_key_add(&spec, "desc", 0);
  xml_sort_children(&spec, instances, nullptr);
}

void local_enum(xml_obj* candidate) {
  std::vector<platform::net_link> links;
  const uint32_t error = platform::read_net_links(links);
  // A failed read and a successful read without interfaces are reported differently: the first as
  // the code translated from the platform error, the second as MON_EMPTY_LIST.
  if (error != 0 || links.empty()) return mon_candidate_error(candidate, error ? mon_bandwidth_table_code(error) : MON_EMPTY_LIST);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (const platform::net_link& link : links) {
    const std::string index = std::to_string(link.index);
    const std::string desc = link.description.substr(0, 256) + " (if:" + index + ") " + mbps("%.02f Mbps", double(link.speed_bps));
    // Interface 2 with the address bytes 00 1A 2B 3C 4D 5E gets the handle ".2,001A2B3C4D5E", the
    // same shape that snmp_enum builds from its row key.
    xml_obj* u = mon_add_instance(instances, candidate, ++position, "." + index + "," + mon_bandwidth_hex(link.address), desc);
    // Both 4 and 5 count as up here. The scale differs from the SNMP column, where 1 is up and 5
    // is dormant, so the two tests are not interchangeable.
    const bool up = link.oper_status == 5 || link.oper_status == 4;
    xml_set_value(u, "status", up ? "up" : "down");
    xml_set_value(u, "iftype", std::to_string(link.type).c_str());
    xml_set_value(u, "ifspeed", std::to_string(link.speed_bps).c_str());
    xml_set_value(u, "ifid", index.c_str());
  }
  sort_interfaces(instances);
}

void snmp_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  if (s.addr.empty()) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  mon_snmp_session session;
  if (const int32_t rc = mon_snmp_open(s, budget, mon_resend::lister, session)) return mon_candidate_error(candidate, rc);
  // Columns: 0 index, 1 descr, 2 type, 3 speed, 4 address, 5 oper status, 6 high speed.
  std::vector<mon_walk_column> columns = {{k_if_index, false}, {k_if_descr, true}, {k_if_type, false},
                                          {k_if_speed, false}, {k_if_phys, true},  {k_if_oper, false},
                                          {k_if_high_speed, false}};
  mon_row_table table;
  int32_t rc = mon_snmp_walk_rows(session, columns, table);
  if (rc == MON_EMPTY_LIST) {
    // Agents without the ifXTable may answer nothing for the combined walk.
    columns.pop_back();
    // With the last column gone no row can have seen[6] set, so the speed below stays whatever the
    // plain speed column gave.
    rc = mon_snmp_walk_rows(session, columns, table);
  }
  if (rc != 0) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    // Counted before the filter, so a skipped row leaves a gap in the positions of the listed
    // ones.
    ++position;
    const double oper = unsigned32(row->number[5]);
    // A row needs a nonzero operational status and a description that is not empty. Other rows are
    // dropped silently.
    if (oper == 0 || !row->seen[1] || row->text[1].empty()) continue;
    double speed = unsigned32(row->number[3]);
    // A 10 Gbit/s interface sends 4294967295 as its plain speed and 10000 as its high speed, which
    // gives 10000000000 here. Without a high-speed value the plain one is kept, even when it is 0
    // or the maximum.
    if ((speed == 0 || speed == k_unknown_speed) && row->seen[6]) speed = unsigned32(row->number[6]) * 1000000.0;
    const std::string key_text(key);
    const size_t dot = key_text.find('.', 1);
    // The row key begins with a dot, so the number starts at offset 1 and ends before the next
    // dot, if there is one: ".12" gives "12".
    const std::string ifid = key_text.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    const std::string desc = std::string(row->text[1].substr(0, 256)) + " (if:" + ifid + ") " + mbps(" %.02f Mbps", speed);
    xml_obj* u = mon_add_instance(instances, candidate, position, key_text + "," + mon_bandwidth_hex(row->text[4]), desc);
    xml_set_value(u, "status", oper == 1 ? "up" : oper == 5 ? "dormant" : "down");
    xml_set_value(u, "iftype", std::to_string(uint64_t(unsigned32(row->number[2]))).c_str());
    xml_set_value(u, "ifspeed", std::to_string(uint64_t(speed)).c_str());
    xml_set_value(u, "ifid", ifid.c_str());
  }
  sort_interfaces(instances);
}

}  // namespace

// Groups the instances by the part of the handle after the comma and keeps one per group. It reads
// "handle", "iftype" and "desc", so it must run after a lister has filled them in; an instance
// without handle or type is passed over.
void mon_bandwidth_mark_recommended(xml_obj* candidate) {
  xml_obj* instances = xml_find_child(candidate, "instances");
  if (!instances) return;
  std::vector<std::string> order;
  std::map<std::string, xml_obj*> kept;
  xml_iter it{instances};
  const char* name = nullptr;
  xml_obj* u = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &u, &value)) {
    if (!u) continue;
    const char* handle = xml_value_text(u, "handle");
    const char* type = xml_value_text(u, "iftype");
    if (!handle || !type) continue;
    if (std::strcmp(type, "23") == 0 || std::strcmp(type, "24") == 0 || std::strcmp(type, "131") == 0) continue;
    const char* comma = std::strchr(handle, ',');
    // Interfaces without a physical address have nothing after the comma, so they share the empty
    // key and at most one of them is recommended.
    const std::string address = comma ? comma + 1 : "";
    auto found = kept.find(address);
    if (found == kept.end()) {
      kept.emplace(address, u);
      continue;
    }
    const char* kept_desc = xml_value_text(found->second, "desc");
    const char* desc = xml_value_text(u, "desc");
    // The shorter description wins, and on equal length the later instance. "eth0 (if:2) 1000.00
    // Mbps" thus beats "eth0.100 (if:5) 1000.00 Mbps", whichever comes first.
    if (kept_desc && desc && std::strlen(desc) <= std::strlen(kept_desc)) found->second = u;
  }
  // Marking waits until the groups are settled, because an instance kept early may still be
  // replaced by a later one.
  for (auto& [address, instance] : kept) xml_set_value(instance, "recommended", "true");
}

void mon_bandwidth_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  static constexpr mon_listing_tactic k_tactics[] = {
      {"local", 1, [](const xml_obj*, int32_t, xml_obj* c) { local_enum(c); }},
      {"snmp_hostresources", 2, snmp_enum}};
  mon_list_by_tactic(settings, budget, list, k_tactics, 12, [](xml_obj* c, bool failed) {
    if (!failed) mon_bandwidth_mark_recommended(c);
  });
}

void mon_bandwidth_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_hostresources", mon_bandwidth_enum_instances);
}
