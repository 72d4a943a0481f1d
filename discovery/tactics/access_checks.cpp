#include "discovery/tactics/access_checks.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "clients/wmi_connection.h"
#include "config/config_defaults.h"
#include "config/type_ids.h"
#include "monitors/snmp_probe.h"
#include "platform/ascii.h"

namespace {

constexpr int32_t kSnmpCheckLimitS = 5;

xml_obj* new_snmp_entry(const char* community) {
  xml_obj* entry = xml_new();
  xml_add_value(entry, "type", "UDP");
  if (community) xml_add_value(entry, "community", community);
  xml_obj* port = xml_add_new_child(entry, "u161");
  xml_add_value(port, "port", "161");
  return entry;
}

// One parallel SNMP check: its own probe tree and buffer.
struct snmp_check_item {
  xml_ptr probe_tree;
  monitor_result_buffer buffer;
  tactic_access_record* community = nullptr;
};

void snmp_check_thread(snmp_check_item* check) {
  xml_ptr copy(xml_clone(check->probe_tree.get()));
  mon_snmpux_probe(copy, kSnmpCheckLimitS, check->buffer);
}

xml_ptr check_tree(const xml_obj* tree) {
  xml_ptr t(tree ? xml_clone(tree) : xml_new());
  xml_set_value_at_path(t.get(), "nv/port", "161");
  xml_set_value_at_path(t.get(), "nv/math/or0/and0/mode", "gte");
  xml_set_value_at_path(t.get(), "nv/math/or0/and0/value", "0");
  xml_set_value_at_path(t.get(), "nv/compmode", "math");
  return t;
}

std::atomic<tactics_wmi_check_fn> g_wmi_check{wmi_access_check};

bool text_is(const std::string* v, const char* text) { return v && platform::ascii_iequals(*v, text); }

}  // namespace

int32_t monitor_type_for_port(uint32_t port) {
  switch (port) {
    case 19: return 12;
    case 21: return 4;
    case 23:
    case 107: return 31;
    case 25: return 28;
    case 43: return 32;
    case 53: return 1;
    case 70: return 5;
    case 79: return 3;
    case 80:
    case 8080: return 7;
    case 88: return 10;
    case 110: return 17;
    case 119: return 13;
    case 123: return 15;
    case 143: return 8;
    case 161: return 29;
    case 389: return 0;
    case 443: return 27;
    case 444: return 30;
    case 1352: return 14;
    case 1812: return 25;
    case 4321: return 26;
    case 6667: return 9;
    default: return -1;
  }
}

int32_t monitor_type_for_port(uint32_t port, const char* proto) {
  if (port == 53 && proto && platform::ascii_iequals(proto, "UDP")) return 2;
  return monitor_type_for_port(port);
}

std::string port_record_name(uint32_t port, const char* proto) {
  const bool udp = proto && platform::ascii_iequals(proto, "UDP");
  return (udp ? "udp" : "u") + std::to_string(port);
}

void tactics_set_wmi_check(tactics_wmi_check_fn fn) { g_wmi_check = fn ? fn : wmi_access_check; }

uint32_t tactics_wmi_timeout(uint32_t deadline_ms) {
  const uint32_t t = deadline_ms / 1000 + 1;
  return t > 30 ? 30 : t;
}

xml_ptr port_probe_result(tactic_pool& pool, const monitor_result_buffer& buffer, const xml_obj* probe_tree) {
  if (!buffer.passed()) return nullptr;
  xml_ptr record(xml_new());
  const char* port = xml_get_text(probe_tree, "nv/port", nullptr);
  xml_add_value(record.get(), "port", port ? port : "");
  if (port) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(port, &end, 10);
    const int32_t type = monitor_type_for_port(uint32_t(n));
    const char* name = config_type_name(uint32_t(type));
    if (name && *name && pool.found) pool.tell_found((std::string(tactics_found_prefix) + name).c_str(), probe_tree);
  }
  return record;
}

bool wmi_access_check(const char* host, uint32_t timeout_s, int64_t credential_id) {
  qpc_stopwatch watch;
  wmi_connection connection;
  const uint64_t budget_ms = uint64_t(timeout_s) * 1000;
  connection.set_budget(uint32_t(budget_ms));
  cred_access access;
  impersonation_guard guard;
  if (credential_id != 0) {
    if (access.open(uint64_t(credential_id), credstore_current()) != 0) return false;
    if (access.allowed_kinds() & 4) {
      uint32_t error = 0;
      if (!impersonation_begin(guard, access, error)) return false;
    } else {
      // The identity is read for the Windows use it was released for.
      if (!(access.allowed_kinds() & 2)) return false;
      access.set_read_kind(2);
      if (connection.set_identity(access) != 0) return false;
    }
  }
  const std::string path = std::string("\\\\") + (host ? host : "") + "\\ROOT\\CIMV2";
  // The connection's budget runs from its creation, so a slow credential lookup counts.
  if (watch.elapsed_ms() >= budget_ms) return false;
  const bool ok = connection.connect(path);
  connection.release();
  return ok;
}

xml_ptr tactics_check_snmp(const xml_obj* tree, tactic_pool& pool) {
  if (const tactic_access_record* verified = pool.find_community(0, 1)) {
    pool.set_option("dosnmp", "true");
    return xml_ptr(new_snmp_entry(verified->text.c_str()));
  }
  const unsigned unverified = pool.count_communities(0);
  if (unverified == 0 && pool.snmp_version != 3) return nullptr;

  std::vector<std::unique_ptr<snmp_check_item>> checks;
  if (pool.snmp_version != 3) {
    for (unsigned i = 0; i < unverified; ++i) {
      auto c = std::make_unique<snmp_check_item>();
      c->community = pool.find_community(i, 0);
      c->probe_tree = check_tree(tree);
      xml_set_value_at_path(c->probe_tree.get(), "nv/community", c->community->text.c_str());
      checks.push_back(std::move(c));
    }
  } else if (unverified == 0) {
    const unsigned n = pool.count_usable_snmpv3_credentials();
    for (unsigned i = 0; i < n; ++i) {
      auto c = std::make_unique<snmp_check_item>();
      c->probe_tree = check_tree(tree);
      xml_set_value_at_path(c->probe_tree.get(), "nv/snmpv3cred/monitoring",
                            pool.find_snmpv3_credential(i, TACTIC_QUERY_USABLE)->text.c_str());
      xml_set_value_at_path(c->probe_tree.get(), "nv/snmpver", "3");
      checks.push_back(std::move(c));
    }
  } else {
    // Version 3 with unverified communities: as many checks as usable SNMPv3 credentials, check i
    // probing the i-th community with the tree's own version and no SNMPv3 credential.
    const unsigned n = pool.count_usable_snmpv3_credentials();
    for (unsigned i = 0; i < n; ++i) {
      auto c = std::make_unique<snmp_check_item>();
      c->community = i < unverified ? pool.find_community(i, 0) : nullptr;
      c->probe_tree = check_tree(tree);
      if (c->community) xml_set_value_at_path(c->probe_tree.get(), "nv/community", c->community->text.c_str());
      checks.push_back(std::move(c));
    }
  }

  std::vector<std::thread> threads;
  threads.reserve(checks.size());
  for (auto& c : checks) threads.emplace_back(snmp_check_thread, c.get());
  for (auto& t : threads) t.join();

  xml_ptr entry;
  for (auto& c : checks) {
    if (!port_probe_result(pool, c->buffer, c->probe_tree.get())) continue;
    if (!entry) entry.reset(new_snmp_entry(c->community ? c->community->text.c_str() : nullptr));
    if (c->community) c->community->state = 1;
    pool.set_option("dosnmp", "true");
  }
  return entry;
}

bool tactics_check_windows_access(tactic_pool* pool, const xml_obj* given) {
  if (!pool) return false;
  xml_ptr built;
  const xml_obj* tree = given;
  if (!tree) {
    built.reset(xml_new());
    config_apply_defaults(24, built.get());
    const char* target = pool->first_target();
    xml_set_value_at_path(built.get(), "nv/addr", target ? target : "");
    // The checks speak the pool's version: a community that only a v2c agent takes is found too.
    if (pool->snmp_version == 2) xml_set_value_at_path(built.get(), "nv/snmpver", "2");
    tree = built.get();
  }

  if (xml_ptr entry = tactics_check_snmp(tree, *pool); entry && pool->type_allowed(29))
    pool->append_entry(entry.release());

  const std::string host = xml_get_text(tree, "nv/addr", "");

  const std::string* wmi = pool->option("dowmi");
  const std::string* rpc = pool->option("dorpc");
  if (!wmi) {
    pool->set_option("dowmi", "true");
    if (!rpc) pool->set_option("dorpc", "true");
  } else if (!text_is(wmi, "false")) {
    if (!rpc) pool->set_option("dorpc", "true");
  } else if (!rpc) {
    pool->set_option("dorpc", "true");
  } else if (text_is(rpc, "false")) {
    return true;
  }

  if (pool->option_on("dowmi")) {
    const uint32_t timeout = tactics_wmi_timeout(pool->deadline_ms);
    const tactics_wmi_check_fn check = g_wmi_check.load();
    pool->set_option("dowmi", "false");
    const unsigned n = pool->count_credentials(TACTIC_QUERY_ALL);
    if (n > 0) {
      for (unsigned i = 0; i < n; ++i) {
        tactic_access_record* c = pool->find_credential(i, TACTIC_QUERY_ALL);
        if (!check(host.c_str(), timeout, std::strtoll(c->text.c_str(), nullptr, 10))) continue;
        pool->set_option("dowmi", "true");
        pool->set_option("dorpc", "true");
        c->state = 1;
        break;
      }
    } else if (check(host.c_str(), timeout, 0)) {
      pool->set_option("dowmi", "true");
      pool->set_option("dorpc", "true");
    }
  }
  return true;
}
