// SNMP agents for the resource monitor tests: Debian's snmpsim answering from record files the test
// writes (one file per device; the community names the device), and Debian's snmpd with a private
// configuration. Both run on a free loopback port in the fixture's folder and end with the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"

namespace kx_resource_test {

// One variable of a record file: OID without a leading dot, the snmprec tag (2 INTEGER, 4 OCTET
// STRING, 6 OID, 65 Counter32, 66 Gauge32, 67 TimeTicks) and the value text; encoding "x" gives
// the value as hex digits (octet strings that are not text).
struct record {
  std::string oid;
  int tag;
  std::string value;
  const char* encoding = "";
};
using device_map = std::map<std::string, std::vector<record>>;

// OIDs compared arc by arc, the order the agent walks them in.
inline bool oid_less(const std::string& a, const std::string& b) {
  auto arcs = [](const std::string& s) {
    std::vector<unsigned long> out;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t dot = s.find('.', pos);
      if (dot == std::string::npos) dot = s.size();
      out.push_back(std::stoul(s.substr(pos, dot - pos)));
      pos = dot + 1;
    }
    return out;
  };
  return arcs(a) < arcs(b);
}

class snmpsim_fixture : public kx_test::daemon_fixture {
 protected:
  // Writes the devices and starts the simulator (extra: further snmpsimd options); skips without
  // snmpsim.
  void start_devices(const device_map& devices, const std::vector<std::string>& extra = {}) {
    if (!kx_test::have_program("snmpsimd") || !kx_test::have_program("snmpget"))
      GTEST_SKIP() << "snmpsim or snmp not installed (scripts/setup.sh)";
    const std::string data = dir() + "/data", cache = dir() + "/cache";
    ::mkdir(data.c_str(), 0755);
    ::mkdir(cache.c_str(), 0777);
    ::chmod(dir().c_str(), 0755);
    ::chmod(cache.c_str(), 0777);  // the simulator drops to nobody as root
    for (const auto& [community, records] : devices) {
      std::vector<record> sorted = records;
      std::sort(sorted.begin(), sorted.end(), [](const record& a, const record& b) { return oid_less(a.oid, b.oid); });
      std::string text;
      for (const record& r : sorted) text += r.oid + "|" + std::to_string(r.tag) + r.encoding + "|" + r.value + "\n";
      const std::string path = write_file("data/" + community + ".snmprec", text);
      ::chmod(path.c_str(), 0644);
    }
    const std::string first_community = devices.begin()->first;
    const std::string first_oid = devices.begin()->second.front().oid;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      const std::string h = "127.0.0.1:" + std::to_string(port_);
      std::vector<std::string> argv = {"snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                                       "--agent-udpv4-endpoint=" + h, "--logging-method=stderr"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      if (::geteuid() == 0) {
        argv.push_back("--process-user=nobody");
        argv.push_back("--process-group=nogroup");
      }
      auto ready = [h, first_community, first_oid] {
        int st = -1;
        kx_test::run_capture(
            {"snmpget", "-m", "", "-v2c", "-c", first_community, "-t", "0.3", "-r", "0", h, first_oid}, &st);
        return st == 0;
      };
      if (start(argv, ready, 20000)) return;
    }
    FAIL() << "snmpsimd did not start: " << log();
  }

  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

class snmpd_fixture : public kx_test::daemon_fixture {
 protected:
  // snmpd with "rocommunity public" on loopback (and the extra configuration lines), its persistent
  // state in the test folder.
  void start_snmpd(const std::string& extra = "") {
    if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpget"))
      GTEST_SKIP() << "snmpd or snmp not installed (scripts/setup.sh)";
    const std::string conf =
        write_file("snmpd.conf", "[snmp] persistentDir " + dir() + "/persist\nrocommunity public 127.0.0.1\n" + extra);
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      const std::string h = host();
      auto ready = [h] {
        int st = -1;
        kx_test::run_capture(
            {"snmpget", "-m", "", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", h, "1.3.6.1.2.1.1.1.0"}, &st);
        return st == 0;
      };
      if (start({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-M", dir() + "/nomibs", "udp:" + h}, ready))
        return;
    }
    FAIL() << "snmpd did not start: " << log();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

  // `snmpget`/`snmpwalk -On -Oqv` of the OIDs: one value text per line.
  std::vector<std::string> tool(const char* program, const std::vector<std::string>& oids) {
    std::vector<std::string> argv = {program, "-m", "", "-v2c", "-c", "public", "-On", "-Oq", host()};
    argv.insert(argv.end(), oids.begin(), oids.end());
    const std::string out = kx_test::run_capture(argv);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      if (end > pos) lines.push_back(out.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

 private:
  uint16_t port_ = 0;
};

}  // namespace kx_resource_test
