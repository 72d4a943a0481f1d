// Debian's snmpd on loopback for the SNMP library tests: community "public" (read-only), a fixed engine
// id and one SNMPv3 user of every security level; derived fixtures add configuration lines.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "snmp_test_util.h"
#include "snmplib/request.h"

namespace snmp_test {

using namespace snmplib;

inline constexpr const char* kEngineId = "8000000001020304AB";
inline constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
inline constexpr const char* kSysName = "1.3.6.1.2.1.1.5.0";

struct User {
  const char* name;
  uint8_t auth;
  const char* auth_password;
  uint8_t priv;
  const char* priv_password;
};

inline const User kUsers[] = {
    {"md5des", Auth_MD5, "md5des-auth", Priv_DES, "md5des-priv"},
    {"md5aes", Auth_MD5, "md5aes-auth", Priv_AES, "md5aes-priv"},
    {"shades", Auth_SHA1, "shades-auth", Priv_DES, "shades-priv"},
    {"shaaes", Auth_SHA1, "shaaes-auth", Priv_AES, "shaaes-priv"},
    {"shaauth", Auth_SHA1, "shaauth-auth", Priv_None, ""},
    {"noauth", Auth_None, "", Priv_None, ""},
};

inline std::string host_name() {
  char b[256] = {};
  gethostname(b, sizeof(b) - 1);
  return b;
}

class Snmpd : public kx_test::daemon_fixture {
 protected:
  // Lines a derived fixture adds to the agent's configuration.
  virtual std::string extra_config() { return ""; }

  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("snmpd")) GTEST_SKIP() << "snmpd missing (scripts/setup.sh installs it)";
    port_ = kx_test::free_port();
    ASSERT_NE(port_, 0);
    std::string conf = "[snmp] persistentDir " + dir() + "/persist\n" + extra_config();
    conf += "agentAddress udp:127.0.0.1:" + std::to_string(port_) + "\n";
    conf += std::string("exactEngineID 0x") + kEngineId + "\n";
    conf += "rocommunity public 127.0.0.1\n";
    for (const auto& u : kUsers) {
      conf += std::string("createUser ") + u.name;
      if (u.auth != Auth_None) conf += std::string(u.auth == Auth_MD5 ? " MD5 " : " SHA ") + u.auth_password;
      if (u.priv != Priv_None) conf += std::string(u.priv == Priv_DES ? " DES " : " AES ") + u.priv_password;
      conf += "\n";
      conf += std::string("rouser -s usm ") + u.name +
              (u.priv != Priv_None   ? " priv\n"
               : u.auth != Auth_None ? " auth\n"
                                     : " noauth\n");
    }
    std::filesystem::create_directories(dir() + "/persist");
    std::string path = write_file("snmpd.conf", conf);
    ASSERT_TRUE(start({"snmpd", "-f", "-Lo", "-C", "-c", path, "-m", "", "-I", "-smux", "-p", dir() + "/snmpd.pid"},
                      [this] { return log().find("NET-SNMP version") != std::string::npos; }))
        << log();
  }

  ref_ptr<CRequest> community_request(int32_t version, int32_t query, const std::vector<std::string>& oids) {
    auto r = ref_ptr<CRequest>::adopt(new CRequest);
    r->IPAddress = "127.0.0.1";
    r->TargetPort = port_;
    r->Version.SetValue(std::to_string(version), OID_TYPE_INTEGER);
    r->SetCommunity("public");
    r->QueryType = query;
    r->RequestID = ++id_;
    for (const auto& o : oids) r->Pdu.AddNullVarBind(o);
    EXPECT_TRUE(snmp_request_state_step(r.get()));
    return r;
  }

  ref_ptr<CRequest> v3_request(const User& u, const std::vector<std::string>& oids) {
    auto s = ref_ptr<CSession>::adopt(new CSession);
    s->Username = u.name;
    s->AuthType = u.auth;
    s->AuthPassword = std::string(u.auth_password);
    s->PrivacyType = u.priv;
    s->PrivacyPassword = std::string(u.priv_password);
    auto r = ref_ptr<CRequest>::adopt(new CRequest);
    r->IPAddress = "127.0.0.1";
    r->TargetPort = port_;
    r->Version.SetValue("3", OID_TYPE_INTEGER);
    r->QueryType = eqtGet;
    r->RequestID = (id_ += 10);
    r->Session = s;
    for (const auto& o : oids) r->Pdu.AddNullVarBind(o);
    EXPECT_TRUE(snmp_request_state_step(r.get()));
    return r;
  }

  uint16_t port_ = 0;
  int32_t id_ = 100;
  snmp_test::udp_peer peer_;
};

}  // namespace snmp_test
