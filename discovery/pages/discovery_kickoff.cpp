#include "discovery/pages/discovery_kickoff.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/memq.h"
#include "base/socket.h"
#include "base/strutil.h"
#include "base/taskman.h"
#include "clients/net_facts.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networklist_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discoveryengine/survey_standin.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/discovery/discovery_wizard.h"

namespace {

constexpr size_t host_token_limit = 511;

std::string dotted(uint32_t host_order) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 255, (host_order >> 8) & 255,
                host_order & 255);
  return text;
}

bool is_token_end(char c) { return c == '#' || c == ',' || c == ';' || c == '\r' || c == '\t' || c == '\n' || c == ' '; }

// The run is still wanted: the session exists and its event is this one, described "vhdiscovery".
bool session_waits(uint64_t session_id, uint64_t event_id) {
  config_lock_guard guard("vhdiscovery_kickoff");
  guard.lock_write();
  config_ref found = cfg_sessions().find(int64_t(session_id));
  auto* session = dynamic_cast<kx6_viewstate_obj*>(found.get());
  const bool waits = session && session->event_status() != 3 && uint64_t(session->get_event_id()) == event_id &&
                     session->event_desc_is("vhdiscovery");
  guard.unlock();
  return waits;
}

}  // namespace

xml_ptr vh_discovery_appnotify_vs::results_for(int kind, uint32_t scan_start, const char* why) {
  xml_ptr results(xml_new());
  if (kind != DISCOVERY_COMPLETE) {
    xml_set_value(results.get(), "errorcode", "shutdown");
    if (!why || !*why)
      why = kind == DISCOVERY_CANCELLED ? "The discovery was cancelled."
                                        : "The discovery engine ended before the discovery completed; start it again.";
    xml_set_value(results.get(), "errortext", why);
  }
  xml_set_value_at_path(results.get(), "results/scanstart_utc", std::to_string(scan_start).c_str());
  return results;
}

void vh_discovery_appnotify_vs::notify(discovery_manager& manager, int kind, const xml_obj* tree) {
  if (kind == DISCOVERY_PROGRESS) return;
  const uint32_t start = manager.start_time();
  config_lock_guard guard("vhdiscovery notify");
  guard.lock_write();
  config_ref found = cfg_sessions().find(int64_t(session_id_));
  auto* session = dynamic_cast<kx6_viewstate_obj*>(found.get());
  if (session && session->event_status() != 3 && uint64_t(session->get_event_id()) == event_id_ &&
      session->event_desc_is("vhdiscovery"))
    session->set_event_results(int64_t(event_id_), results_for(kind, start, xml_value_text(tree, "errortext")));
  guard.unlock();
}

bool discovery_kickoff_add_host(discovery_kickoff_job& job, const char* name) {
  if (!name || !*name || !job.host_set.insert(name).second) return false;
  job.hosts.emplace_back(name);
  return true;
}

bool discovery_kickoff_add_address(discovery_kickoff_job& job, const char* text) {
  if (!text || !is_ipv4_address(text) || !job.address_set.insert(text).second) return false;
  job.addresses.emplace_back(text);
  return true;
}

void discovery_kickoff_collect_domain_hosts(discovery_kickoff_job& job) {
  std::unordered_set<std::string> checked;
  const xml_obj* domains = job.wizard ? xml_find_child(job.wizard.get(), "domains") : nullptr;
  for (const xml_item* it = domains ? domains->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* on = xml_value_text(it->child, "checked");
    const char* name = xml_value_text(it->child, "name");
    if (on && std::strcmp(on, "true") == 0 && name) checked.insert(name);
  }
  if (checked.empty()) return;
  config_lock_guard guard("vhdiscovery domains");
  guard.lock_read();
  config_ref record = cfg_singleton_get(config_typeid::network_list);
  const xml_obj* network = record && record->tree() ? xml_find_child(record->tree(), "network") : nullptr;
  for (const xml_item* top = network ? network->first : nullptr; top; top = top->next) {
    const xml_obj* tops = top->is_element() ? xml_find_child(top->child, "childs") : nullptr;
    for (const xml_item* d = tops ? tops->first : nullptr; d; d = d->next) {
      if (!d->is_element()) continue;
      const char* name = xml_value_text(d->child, "remotename");
      if (!name || !checked.count(name)) continue;
      const xml_obj* servers = xml_find_child(d->child, "childs");
      for (const xml_item* s = servers ? servers->first : nullptr; s; s = s->next)
        if (s->is_element()) discovery_kickoff_add_host(job, xml_value_text(s->child, "remotename"));
    }
  }
  guard.unlock();
}

void discovery_kickoff_resolve_dns(discovery_kickoff_job& job) {
  const char* domain = job.wizard ? xml_value_text(job.wizard.get(), "domain") : nullptr;
  if (!domain || !*domain) return;
  const xml_obj* servers = xml_find_path(job.wizard.get(), "hostinfo/dns", nullptr, nullptr, false);
  std::unique_ptr<netfacts> facts = netfacts_new();
  if (!facts) return;
  if (netfacts_resolve_cname(facts.get(), domain, servers))
    for (const netfacts_address& a : facts->addresses) discovery_kickoff_add_address(job, dotted(a.address).c_str());
  netfacts_free(std::move(facts));
}

void discovery_kickoff_parse_host_list(discovery_kickoff_job& job, const char* text) {
  const char* p = text ? text : "";
  while (*p) {
    // Line breaks, blanks and tabs before a token; "#" comments run to the line's end.
    while (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t') ++p;
    if (*p == '#') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    if (!*p) break;
    const char* start = p;
    while (*p && !is_token_end(*p)) ++p;
    std::string token(start, std::min<size_t>(size_t(p - start), host_token_limit));
    if (!token.empty()) {
      if (is_ipv4_address(token.c_str()))
        discovery_kickoff_add_address(job, token.c_str());
      else
        discovery_kickoff_add_host(job, token.c_str());
    }
    if (*p && *p != '#') ++p;
  }
}

void discovery_kickoff_build_ranges(discovery_kickoff_job& job) {
  if (!job.wizard) job.wizard.reset(xml_new());
  xml_obj* wiz = job.wizard.get();
  const char* mode = xml_get_text(wiz, "mode", "ranges");
  if (discovery_wizard_searches_ranges(wiz)) return;  // the wizard's ranges as they are
  if (strcasecmp(mode, "domain") == 0) {
    discovery_kickoff_collect_domain_hosts(job);
  } else if (strcasecmp(mode, "dns") == 0) {
    discovery_kickoff_resolve_dns(job);
  } else if (strcasecmp(mode, "host") == 0) {
    discovery_kickoff_parse_host_list(job, xml_get_text(wiz, "host/data", ""));
  } else if (strcasecmp(mode, "router") == 0) {
    const char* router = xml_value_text(wiz, "router");
    if (!discovery_kickoff_add_address(job, router)) discovery_kickoff_add_host(job, router);
    if (xml_get_uint(wiz, "hops", 0, 0xFFFFFFFFu, 0) == 0) xml_set_value(wiz, "hops", "1");
  }
  for (const std::string& host : job.hosts) {
    MemQ_tk found(256);
    uint16_t port = 0;
    const std::string name = host.substr(0, host_token_limit);
    if (resolve_host(name.c_str(), found, port) <= 0) continue;
    uint32_t net = 0;
    while (found.read(&net, 4) == 4) discovery_kickoff_add_address(job, dotted(ntohl(net)).c_str());
  }
  xml_free_children(wiz, "ranges");
  xml_obj* ranges = xml_add_new_child(wiz, "ranges");
  for (const std::string& a : job.addresses) {
    xml_obj* range = xml_add_new_child(ranges, "range");
    xml_set_value(range, "start", a.c_str());
    xml_set_value(range, "end", a.c_str());
  }
}

std::string discovery_kickoff_range_refusal(int n, uint32_t start, uint32_t end) {
  if (start > end) std::swap(start, end);
  const std::string range = "Range " + std::to_string(n);
  if (end == 0xFFFFFFFFu)
    return range + " reaches 255.255.255.255, the broadcast address, and is not searched; end it at 255.255.255.254 "
                   "or before. Nothing was searched.";
  const uint64_t count = uint64_t(end) - start + 1;
  if (count > vhd::survey_range_limit)
    return range + " holds " + std::to_string(count) + " addresses; one range is searched up to " +
           std::to_string(vhd::survey_range_limit) + " (a /16), so split it. Nothing was searched.";
  return {};
}

void discovery_kickoff_task(void* user) {
  auto* job = static_cast<discovery_kickoff_job*>(user);
  if (!job) return;
  discovery_kickoff_build_ranges(*job);
  discovery_manager& manager = job->manager ? *job->manager : discovery_manager_global();
  if (!session_waits(job->session_id, job->event_id)) {
    manager.trace("not-valid\n");
    return;
  }
  auto* sink = new vh_discovery_appnotify_vs(job->session_id, job->event_id);
  // Without a range the engine would sweep every local subnet: such a run is not started. The engine
  // leaves out a range without an IPv4 start and end, so only such ranges count; one it would cut
  // short or skip is refused, since the run would not search what the person asked for.
  bool has_range = false;
  std::string cut;
  const xml_obj* ranges = xml_find_child(job->wizard.get(), "ranges");
  int n = 0;
  for (const xml_item* it = ranges ? ranges->first : nullptr; it && cut.empty(); it = it->next) {
    if (!it->is_element()) continue;
    ++n;
    const char* start = xml_get_text(it->child, "start", "");
    const char* end = xml_get_text(it->child, "end", "");
    if (!is_ipv4_address(start) || !is_ipv4_address(end)) continue;
    has_range = true;
    cut = discovery_kickoff_range_refusal(n, ntohl(parse_ipv4(start)), ntohl(parse_ipv4(end)));
  }
  const char* refused = nullptr;
  if (!cut.empty())
    refused = cut.c_str();
  else if (!has_range)
    refused = discovery_wizard_searches_ranges(job->wizard.get())
                  ? "No range has an IPv4 address as its start and its end, so nothing was searched."
                  : "None of the names or addresses given is an IPv4 address or resolves to one, so nothing was searched.";
  else if (!manager.queue_start(job->wizard, sink))
    refused = "The discovery was not started: the service's discovery support is not running.";
  if (refused) manager.refuse_start(sink, refused);
  sink->release();
  auto* printer = new vh_discovery_appnotify_printf();
  manager.add_listener(printer);
  printer->release();
}

void discovery_kickoff_free(void* user) { delete static_cast<discovery_kickoff_job*>(user); }

bool discovery_kickoff_schedule(uint64_t session_id, uint64_t event_id, xml_ptr wizard) {
  auto* job = new discovery_kickoff_job;
  job->session_id = session_id;
  job->event_id = event_id;
  job->wizard = std::move(wizard);
  if (dyntask_schedule("vhdiscovery_kickoff", discovery_kickoff_task, discovery_kickoff_free, job,
                       uint32_t(std::time(nullptr)), 0, false, 0))
    return true;
  delete job;
  return false;
}

void discovery_kickoff_install() { discovery_result_hooks_table().kickoff = discovery_kickoff_schedule; }
