#include "web/pages/monitors/monitor_scans.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "monitors/bandwidth.h"
#include "monitors/battery_monitor.h"
#include "monitors/counter_enum.h"
#include "monitors/cpu_monitor.h"
#include "monitors/db_probe.h"
#include "monitors/dns_probe.h"
#include "monitors/drive_space.h"
#include "monitors/eventlog_probe.h"
#include "monitors/fan_monitor.h"
#include "monitors/file_probe.h"
#include "monitors/file_property_probe.h"
#include "monitors/folder_probe.h"
#include "monitors/ftp_probe.h"
#include "monitors/http_probe.h"
#include "monitors/humidity_monitor.h"
#include "monitors/link_crawler.h"
#include "monitors/mail_roundtrip.h"
#include "monitors/memory_monitor.h"
#include "monitors/printer_monitor.h"
#include "monitors/remote_install.h"
#include "monitors/service_monitor.h"
#include "monitors/temperature_monitor.h"

namespace {

// The resource listers read the settings holder without taking it.
template <void (*List)(const xml_obj*, int32_t, xml_ptr&)>
void lister(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  List(settings.get(), maxtest, out);
}

const monitor_scan_kind kinds[] = {
    {18, "resolving a dns name to a list of ip addresses", mon_dnsux_resolve_now, scan_commit_dns_answers},
    {19, "resampling the remote file's contents", mon_ftpux_sample_now, scan_commit_sample},
    {20, "resampling the remote file's contents", mon_httpux_sample_now, scan_commit_sample},
    {21, "verifying the email round trip", mon_imap4ux_test_now, nullptr},
    {22, "scanning the remote file's links", mon_linkux_scan_now, nullptr},
    {23, "verifying the email round trip", mon_pop3ux_test_now, nullptr},
    {33, "downloading the list of groups", mon_remote_install_list_groups_now, scan_commit_remote_group},
    {35, "scanning device for memory resources.", lister<mon_memory_test_instance>, scan_commit_instance},
    {36, "scanning device for cpu resources.", lister<mon_cpu_list_instances>, scan_commit_instance},
    {37, "scanning device for network interfaces.", lister<mon_bandwidth_list_instances>, scan_commit_instance},
    {38, "scanning device for battery resources", lister<mon_battery_list_instances>, scan_commit_instance},
    {39, "scanning device for temperature resources", lister<mon_temperature_test_instance>, scan_commit_instance},
    {40, "scanning device for humidity resources", lister<mon_humidity_test_instance>, scan_commit_instance},
    {41, "scanning device for fan resources", lister<mon_fan_list_instances>, scan_commit_instance},
    {42, "scanning device for printers.", lister<mon_printer_test_instance>, scan_commit_instance},
    {200, "obtaining a list of shares from the target server/workstation.", lister<mon_drivespace_list_instances>,
     scan_commit_share},
    {201, "scanning the event log for patterns.", mon_eventlog_scan_now, nullptr},
    {203, "scanning the file for patterns.", mon_file_scan_now, nullptr},
    {206, "obtaining a list of services from the target server/workstation.", lister<mon_service_test_instance>,
     scan_commit_instance},
    {208, "scanning the database for records.", mon_ado_run_query, nullptr},
    {209, "verifying exchange 2000/2003 server status", mon_exchange_test, nullptr},
    {210, "verifying sql server status", mon_sqlserver_test, nullptr},
    {211, "verifying the email round trip", mon_mapiux_test_now, nullptr},
    {212, "scanning the file for properties.", mon_fileprop_scan_now, nullptr},
    {213, "scanning the directory for properties.", mon_directory_scan_now, nullptr},
    {214, "verifying exchange 2007/2010 server status", mon_exchange2007_test, nullptr},
    {215, "verifying windows status", mon_exchange2007_test, nullptr},
};

// Unsigned decimal digits only, within 32 bits.
bool read_u32(const char* text, uint32_t& out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint64_t(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

xml_obj* object_nv(xml_obj* viewstate) {
  xml_obj* object = xml_make_path(viewstate, "object");
  return xml_make_path(object, "nv");
}

xml_obj* results_of(xml_obj* viewstate) { return xml_find_child(xml_find_child(viewstate, "event"), "results"); }

void empty_node(xml_obj* node) {
  if (node) xml_clear(node);
}

std::string trimmed_key(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, std::min<size_t>(e - b, 127));
}

struct chosen_instance {
  xml_obj* set = nullptr;
  const char* tactic = nullptr;
  xml_obj* instance = nullptr;
};

// "set key, instance key" resolved against the results' "set"; false when any part is missing.
bool find_instance(xml_obj* results, const char* selection, chosen_instance& out) {
  const std::string s = selection;
  const size_t comma = s.find(',');
  const std::string set_key = trimmed_key(s.substr(0, comma));
  std::string rest = comma == std::string::npos ? std::string() : s.substr(comma + 1);
  rest = rest.substr(0, rest.find(','));
  const std::string instance_key = trimmed_key(rest);
  if (set_key.empty() || instance_key.empty()) return false;
  out.set = xml_find_child(xml_find_child(results, "set"), set_key.c_str());
  xml_obj* instances = xml_find_child(out.set, "instances");
  out.tactic = xml_value_text(out.set, "tactic");
  out.instance = xml_find_child(instances, instance_key.c_str());
  return out.set && instances && out.tactic && out.instance;
}

// Both instance commits: `share` for drive space, else the resource kinds.
void commit_chosen(xml_obj* viewstate, bool share) {
  xml_obj* nv = object_nv(viewstate);
  xml_obj* results = results_of(viewstate);
  const char* selected = xml_value_text(results, "selected");
  if (!selected) {
    empty_node(xml_find_child(nv, "instance"));
    return;
  }
  if (!share && !*selected) return;
  chosen_instance c;
  if (!find_instance(results, selected, c)) {
    empty_node(xml_find_child(nv, "instance"));
    return;
  }
  xml_obj* instance = xml_make_path(nv, "instance");
  xml_clear(instance);
  xml_set_value(nv, "tactic", c.tactic);
  const char* desc = xml_value_text(c.instance, "desc");
  const char* handle = xml_value_text(c.instance, "handle");
  xml_add_value(instance, "desc", desc ? desc : "");
  xml_add_value(instance, "handle", handle ? handle : "");
  if (!share) {
    if (const char* speed = xml_value_text(c.instance, "ifspeed")) {
      xml_add_value(instance, "ifspeed", speed);
      char text[64];
      std::snprintf(text, sizeof text, "%.02f", std::strtod(speed, nullptr) / 1000000.0);
      xml_set_value(nv, "nomspeed", text);
    }
    xml_set_value(nv, "display", desc ? desc : "");
  }
  xml_set_value(c.set, "currval", handle ? handle : "");
}

}  // namespace

const monitor_scan_kind* monitor_scan_kind_of(uint32_t type_id) {
  for (const monitor_scan_kind& k : kinds)
    if (k.type_id == type_id) return &k;
  return nullptr;
}

std::unique_ptr<monitor_scan_job> monitor_scan_job_for_type(const xml_obj* viewstate) {
  const xml_obj* object = xml_find_child(viewstate, "object");
  if (!object) return nullptr;
  uint32_t type_id = 0xFFFFFFFFu;
  if (!read_u32(xml_value_text(object, "typeid"), type_id)) type_id = 0xFFFFFFFFu;
  const monitor_scan_kind* kind = monitor_scan_kind_of(type_id);
  if (!kind) return nullptr;
  auto job = std::make_unique<monitor_scan_job>();
  uint32_t limit = 300;
  if (read_u32(xml_value_text(object, "maxtest"), limit))
    limit = limit < 10 ? 10 : limit > 86400 ? 86400 : limit;
  else
    limit = 300;
  job->time_limit = limit;
  job->progress_text = kind->progress_text;
  job->scan = kind->scan;
  job->commit = kind->commit;
  return job;
}

void scan_commit_sample(xml_obj* viewstate) {
  xml_obj* nv = object_nv(viewstate);
  const xml_obj* results = results_of(viewstate);
  const char* crc = xml_value_text(results, "crcid");
  const char* size = xml_value_text(results, "filesize");
  if (!crc || !size) return;
  xml_set_value(nv, "crcid", crc);
  xml_set_value(nv, "filesize", size);
}

void scan_commit_dns_answers(xml_obj* viewstate) {
  xml_obj* list = xml_make_path(object_nv(viewstate), "answerlist");
  std::set<in_addr_t> seen;
  for (xml_item* it = list->first; it;) {
    xml_item* next = it->next;
    if (it->is_element()) {
      if (!it->child->count) xml_free(xml_remove_child(list, it->child));
    } else if (!*it->text) {
      xml_remove_value(list, it);
    } else if (!seen.insert(::inet_addr(it->text)).second) {
      xml_remove_value(list, it);
    }
    it = next;
  }
  const xml_obj* results = results_of(viewstate);
  if (!results) return;
  for (const xml_item* it = results->first; it; it = it->next) {
    if (it->is_element() || ::strcasecmp(it->name, "selected") != 0 || !*it->text) continue;
    if (seen.insert(::inet_addr(it->text)).second) xml_add_value(list, "item", it->text);
  }
}

void scan_commit_share(xml_obj* viewstate) { commit_chosen(viewstate, true); }

void scan_commit_instance(xml_obj* viewstate) { commit_chosen(viewstate, false); }

void scan_commit_remote_group(xml_obj* viewstate) {
  xml_obj* nv = object_nv(viewstate);
  xml_obj* results = results_of(viewstate);
  const char* sel = xml_value_text(results, "selected");
  const std::string selection = sel ? sel : "";
  const char* name = nullptr;
  if (!selection.empty())
    if (const xml_obj* group =
            xml_find_child_with_value(xml_find_child(results, "groups"), nullptr, "id", selection.c_str(), true))
      name = xml_value_text(group, "name");
  if (xml_value* v = xml_find_value(nv, "display")) xml_remove_value(nv, v);
  if (xml_value* v = xml_find_value(nv, "groupid")) xml_remove_value(nv, v);
  xml_add_value(nv, "display", name ? name : "");
  xml_add_value(nv, "groupid", name ? selection.c_str() : "");
}
