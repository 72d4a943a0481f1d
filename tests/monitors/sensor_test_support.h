// What the hardware and environment monitor tests share: one snmpsim simulator per fixture serving
// the suite's devices, settings aimed at one device (the community names it), candidate lists and
// compact texts of what a lister wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "clients/snmp_v3_control.h"
#include "monitors/probe_support.h"
#include "probe_test_util.h"
#include "snmp_agent_fixture.h"
#include "snmp_peers.h"

namespace kx_sensor_test {

// The versions every probe and lister is run with.
inline const std::vector<std::string> k_versions = {"1", "2"};

class sensor_fixture : public kx_resource_test::snmpsim_fixture {
 protected:
  void TearDown() override {
    mon_set_udp_resend_schedule(nullptr);
    snmpsim_fixture::TearDown();
  }
  // snmpsim reads a device's records at its first query: on a loaded machine that answer can take
  // over a second, so a device that never answers costs the whole 3 s.
  static constexpr uint32_t k_resends[] = {1000, 2000, 0};

  void serve(const kx_resource_test::device_map& devices) {
    mon_set_udp_resend_schedule(k_resends);
    start_devices(devices);
  }
  // Settings of a monitor on the device: address, port, community, version, then the extra paths.
  xml_ptr device(const std::string& community, const std::string& version,
                 std::vector<std::pair<const char*, std::string>> extra = {}) const {
    xml_ptr s = kx_probe_test::settings({{"nv/addr", "127.0.0.1"},
                                         {"nv/port", std::to_string(port())},
                                         {"nv/community", community},
                                         {"nv/snmpver", version}});
    for (auto& [path, value] : extra) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
};

// SNMPv3: the simulator knows the user "shaaes" (SHA, AES) and picks the device by the context
// name, so each device has a stored credential whose context is its community.
class sensor_v3_fixture : public sensor_fixture {
 protected:
  static constexpr int64_t k_first_credential = 95;

  void serve_v3(const kx_resource_test::device_map& devices) {
    mon_set_udp_resend_schedule(k_resends);
    snmp_v3_install();
    const kx_snmp_test::User& u = kx_snmp_test::kUsers[3];
    start_devices(devices, {std::string("--v3-user=") + u.name, std::string("--v3-auth-key=") + u.auth_password,
                            "--v3-auth-proto=SHA", std::string("--v3-priv-key=") + u.priv_password,
                            "--v3-priv-proto=AES"});
    if (HasFatalFailure() || IsSkipped()) return;
    auto store = std::make_unique<credstore>();
    int64_t id = k_first_credential;
    for (const auto& [community, records] : devices) {
      kx_snmp_test::add_v3_credential(store.get(), id, u, u.auth_password, community);
      credentials_.emplace_back(community, id++);
    }
    previous_store_ = credstore_set_current(std::move(store));
    stored_ = true;
    cred_access_set_owner_resolver(kx_snmp_test::store_key_resolver);
    config_ref owner(config_create_object(KX6_ADMIN_TYPEID, kx_snmp_test::kOwner));
    cfg_users().insert(owner.get());
  }

  void TearDown() override {
    if (stored_) {
      for (auto& [community, id] : credentials_) cfg_credentials().remove(id);
      cfg_users().clear();
      cred_access_set_owner_resolver(nullptr);
      credstore_set_current(std::move(previous_store_));
    }
    sensor_fixture::TearDown();
  }

  // Settings of a monitor on the device over SNMPv3 with the device's credential.
  xml_ptr device_v3(const std::string& community, std::vector<std::pair<const char*, std::string>> extra = {}) const {
    int64_t id = 0;
    for (auto& [name, credential] : credentials_)
      if (name == community) id = credential;
    extra.emplace_back("nv/snmpv3cred/monitoring", std::to_string(id));
    return device(community, "3", std::move(extra));
  }

 private:
  std::vector<std::pair<std::string, int64_t>> credentials_;
  std::unique_ptr<credstore> previous_store_;
  bool stored_ = false;
};

// Runs the probe on a buffer holding an earlier run's entries: it must write a complete answer
// and no detail tree.
inline monitor_result_buffer run_probe(probe_function probe, xml_ptr s) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  EXPECT_EQ(probe(s, 2, r), nullptr);
  return r;
}

// A candidate list with one child "c" per tactic; currval set on all when given.
inline xml_ptr candidates(const std::vector<std::string>& tactics, const char* currval = nullptr) {
  xml_ptr list(xml_new());
  for (const std::string& t : tactics) {
    xml_obj* c = xml_add_new_child(list.get(), "c");
    xml_set_value(c, "tactic", t.c_str());
    if (currval) xml_set_value(c, "currval", currval);
  }
  return list;
}

// "tactic:weight:errorcode|" per candidate in list order ("-" for a missing value).
inline std::string weights(const xml_obj* list) {
  std::string out;
  xml_iter it{list};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v)) {
    if (!c) continue;
    out += std::string(xml_get_text(c, "tactic", "-")) + ":" + xml_get_text(c, "weight", "-") + ":" +
           xml_get_text(c, "errorcode", "-") + "|";
  }
  return out;
}

// The candidate's instances: "name,handle,desc[,value...]" for the given value names, "|" after
// each, in list order; "none" without "instances". "selected" shows as "*" after the name.
inline std::string instances(const xml_obj* candidate, const std::vector<const char*>& values = {}) {
  const xml_obj* list = xml_find_child(candidate, "instances");
  if (!list) return "none";
  std::string out;
  xml_iter it{list};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v)) {
    if (!u) continue;
    out += std::string(name);
    if (std::string(xml_get_text(u, "selected", "")) == "true") out += "*";
    out += std::string(",") + xml_get_text(u, "handle", "-") + "," + xml_get_text(u, "desc", "-");
    for (const char* value : values) out += std::string(",") + xml_get_text(u, value, "-");
    out += "|";
  }
  return out;
}

// The first candidate of a list.
inline xml_obj* first(const xml_ptr& list) {
  xml_iter it{list.get()};
  const char* name;
  xml_obj* c = nullptr;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v))
    if (c) return c;
  return nullptr;
}

}  // namespace kx_sensor_test
