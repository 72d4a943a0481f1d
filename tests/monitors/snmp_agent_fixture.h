// Debian's snmpd on loopback for the SNMP probe tests: community "public", a fixed engine id, one
// SNMPv3 user of every security level (stored as credentials 70...), a sysLocation of the test's
// choosing and a pass-through object whose INTEGER value the test writes into a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/snmpv3_cred.h"
#include "config/user_obj.h"
#include "harness/daemon_fixture.h"
#include "monitors/probe_support.h"

namespace kx_snmp_test {

// Nine octets as plain hex digits. The agent's configuration puts "0x" in front and
// localised_key() decodes the bare digits, so the constant itself has to stay without a prefix and
// with an even number of digits.
inline constexpr const char* kEngineId = "8000000001020304AB";
// The tests lean on its punctuation: the quotes come back escaped from the net-snmp tools, and the
// parentheses, dot and brackets tell a literal search from a pattern match.
inline constexpr const char* kLocation = "Rack \"7\" (row 2.b) [cold]";
inline constexpr const char* kValueOid = "1.3.6.1.4.1.99999.1.0";  // value_oid(1), 5

// A "none" method keeps its password out of the agent's configuration and the tools' command
// lines. A user with privacy needs authentication too, since createUser takes the authentication
// pair before the privacy pair.
struct User {
  const char* name;
  const char* auth;  // "md5", "sha1" or "none" (credential method names)
  const char* auth_password;
  const char* priv;  // "des56", "aes128" or "none"
  const char* priv_password;
};

// Position matters: user i is stored as credential kFirstCredential + i, and tests pick users by
// index, such as kUsers[3] with credential 73. Add new users at the end.
inline const User kUsers[] = {
    {"md5des", "md5", "md5des-auth", "des56", "md5des-priv"},
    {"md5aes", "md5", "md5aes-auth", "aes128", "md5aes-priv"},
    {"shades", "sha1", "shades-auth", "des56", "shades-priv"},
    {"shaaes", "sha1", "shaaes-auth", "aes128", "shaaes-priv"},
    {"shaauth", "sha1", "shaauth-auth", "none", "unused-priv"},
    {"noauth", "none", "unused-auth", "none", "unused-priv"},
};
// The six users take 70 to 75. Further users must stay below kWrongPasswordCredential, which is
// also the last id TearDown removes.
inline constexpr int64_t kFirstCredential = 70;
inline constexpr int64_t kWrongPasswordCredential = 90;
// Ties three things together: the owner in the store, the parentid of the credential record and
// the id of the admin object in the user collection.
inline constexpr int64_t kOwner = 611;
// Secrets are written with this key and the resolver hands out the same one, so both must change
// together.
inline constexpr uint64_t kStoreKey = 0x5151;

// The owner resolver of the test store: every owner's key is kStoreKey.
inline int store_key_resolver(uint64_t, uint64_t* key) {
  *key = kStoreKey;
  return 0;
}

// A failed assertion returns from this helper only; the caller goes on. The length leaves out the
// terminating zero.
inline void add_secret(credstore_entry* e, uint32_t slot, const char* s) {
  ASSERT_EQ(credstore_set_secret(e, slot, s, uint32_t(std::strlen(s)), kStoreKey, nullptr), 0);
}

// Stores an SNMPv3 credential of the user under id: its secrets in the store, its record (with the
// context name, when given) in the credential collection.
inline void add_v3_credential(credstore* store, int64_t id, const User& u, const char* auth_password,
                              const std::string& context = "") {
  credstore_entry* e = nullptr;
  ASSERT_EQ(credstore_add(store, &e, uint64_t(id), kOwner, snmpv3_cred_kind), 0);
  // Slots 3, 4 and 5 hold user name, authentication password and privacy password. They are filled
  // for "none" methods as well.
  add_secret(e, 3, u.name);
  add_secret(e, 4, auth_password);
  add_secret(e, 5, u.priv_password);
  config_ref c(config_create_object(KX6_CREDENTIAL_TYPEID, id));
  // The context goes into the XML unescaped, so it must not hold markup characters. An empty one
  // leaves the element out instead of writing an empty element.
  const std::string body = "<c><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                           std::to_string(kOwner) + "</parentid><nv><ui><name>c</name></ui><snmpv3cred>" +
                           (context.empty() ? "" : "<context>" + context + "</context>") + "<auth><method>" + u.auth +
                           "</method></auth><priv><method>" + u.priv + "</method></priv></snmpv3cred></nv></c>";
  // The settings are attached before the insert, so a body that fails to parse never puts a bare
  // record into the collection.
  ASSERT_TRUE(c->attach_tree(xml_parse(body.c_str()), true));
  cfg_credentials().insert(c.get());
}

// SetUp starts the agent first and installs the credentials last; stored_ tells TearDown whether
// that last step was reached. Each test gets its own agent, port and folder.
class snmp_agent : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpget"))
      GTEST_SKIP() << "snmpd or snmp not installed (scripts/setup.sh)";
    set_value(1, 5);
    // snmpd runs the script with -g and an OID for a GET and expects OID, type and value on three
    // lines. The OID has a leading dot, so in .1.3.6.1.4.1.99999.3.0 the ninth field is 3 and
    // value.3 is printed. Any other call, or a missing value file, prints nothing, which means no
    // such object.
    const std::string script = write_file("value.sh",
                                          "#!/bin/sh\n[ \"$1\" = -g ] || exit 0\n"
                                          "n=$(echo \"$2\" | cut -d. -f9)\n"
                                          "[ -f " + dir() + "/value.$n ] || exit 0\n"
                                          "echo \"$2\"\necho integer\ncat " + dir() + "/value.$n\n");
    ::chmod(script.c_str(), 0755);
    ::chmod(dir().c_str(), 0755);
    std::filesystem::create_directories(dir() + "/persist");
    // Another process can take the port before snmpd binds it, so each attempt picks a new port
    // and rewrites the configuration with it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      std::string conf = "[snmp] persistentDir " + dir() + "/persist\n";
      conf += "agentAddress udp:127.0.0.1:" + std::to_string(port_) + "\n";
      conf += std::string("exactEngineID 0x") + kEngineId + "\n";
      conf += "rocommunity public 127.0.0.1\n";
      conf += std::string("sysLocation ") + kLocation + "\n";
      conf += "pass .1.3.6.1.4.1.99999 " + script + "\n";
      for (const User& u : kUsers) {
        conf += std::string("createUser ") + u.name;
        if (std::strcmp(u.auth, "none") != 0)
          conf += std::string(std::strcmp(u.auth, "md5") == 0 ? " MD5 " : " SHA ") + u.auth_password;
        if (std::strcmp(u.priv, "none") != 0)
          conf += std::string(std::strcmp(u.priv, "des56") == 0 ? " DES " : " AES ") + u.priv_password;
        // rouser names the lowest level accepted, here the highest the user can reach: shaauth
        // gets "auth", shaaes gets "priv".
        conf += std::string("\nrouser -s usm ") + u.name +
                (std::strcmp(u.priv, "none") != 0 ? " priv\n" : std::strcmp(u.auth, "none") != 0 ? " auth\n" : " noauth\n");
      }
      const std::string path = write_file("snmpd.conf", conf);
      const std::string h = host();
      // Ready means a real answer to a v2c GET. The short timeout without retries keeps each poll
      // brief.
      auto ready = [h] {
        int st = -1;
        kx_test::run_capture(
            {"snmpget", "-m", "", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", h, "1.3.6.1.2.1.1.1.0"}, &st);
        return st == 0;
      };
      // -C with -c reads this configuration alone, not the system's; -f keeps snmpd in the
      // foreground as a child of the fixture.
      if (start({"snmpd", "-f", "-Lo", "-C", "-c", path, "-m", "", "-M", dir() + "/nomibs", "-I", "-smux",
                 "-p", dir() + "/snmpd.pid"},
                ready))
        break;
      // Zero after the loop means that no attempt got an answer.
      port_ = 0;
    }
    ASSERT_NE(port_, 0) << log();
    // Static, so the array outlives SetUp; TearDown puts nullptr in its place.
    static const uint32_t quick[] = {300, 300, 0};
    mon_set_udp_resend_schedule(quick);
    store_credentials();
  }

  // GoogleTest calls this after a skipped or failed SetUp too, hence the check of stored_.
  void TearDown() override {
    mon_set_udp_resend_schedule(nullptr);
    if (stored_) {
      // Runs through the whole range, so a record that a test adds between 76 and 89 goes as well.
      for (int64_t id = kFirstCredential; id <= kWrongPasswordCredential; ++id) cfg_credentials().remove(id);
      cfg_users().clear();
      cred_access_set_owner_resolver(nullptr);
      credstore_set_current(std::move(previous_store_));
    }
    daemon_fixture::TearDown();
  }

  // The INTEGER the agent reports at value_oid(n). The agent keeps a pass result for a while, so a
  // test that changes a value asks a fresh instance.
  void set_value(int n, long v) { write_file("value." + std::to_string(n), std::to_string(v) + "\n"); }
  static std::string value_oid(int n) { return "1.3.6.1.4.1.99999." + std::to_string(n) + ".0"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // snmpget/snmpwalk -v3 of one user: "OID value" lines (-On -Oq).
  std::vector<std::string> v3_tool(const char* program, const User& u, const std::string& oid) {
    std::vector<std::string> argv = {program, "-m", "", "-v3", "-u", u.name, "-On", "-Oq"};
    const bool auth = std::strcmp(u.auth, "none") != 0, priv = std::strcmp(u.priv, "none") != 0;
    argv.push_back("-l");
    // The level follows from the methods, privacy first: md5des asks for authPriv, shaauth for
    // authNoPriv, noauth for noAuthNoPriv.
    argv.push_back(priv ? "authPriv" : auth ? "authNoPriv" : "noAuthNoPriv");
    if (auth) argv.insert(argv.end(), {"-a", std::strcmp(u.auth, "md5") == 0 ? "MD5" : "SHA", "-A", u.auth_password});
    if (priv) argv.insert(argv.end(), {"-x", std::strcmp(u.priv, "des56") == 0 ? "DES" : "AES", "-X", u.priv_password});
    argv.push_back(host());
    argv.push_back(oid);
    const std::string out = kx_test::run_capture(argv);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      // A last line without a newline still counts; empty lines are dropped.
      if (end == std::string::npos) end = out.size();
      if (end > pos) lines.push_back(out.substr(pos, end - pos));
      pos = end + 1;
    }
    // A tool that printed nothing is asked once more with its errors shown, so the failure says why.
    if (lines.empty())
      ADD_FAILURE() << program << " for " << u.name << " printed nothing; once more, with its errors: "
                    << kx_test::run_capture(argv, nullptr, true);
    return lines;
  }

  uint16_t port_ = 0;

 private:
  // The store is filled before it becomes current, so nobody looks up a half-filled one.
  void store_credentials() {
    auto store = std::make_unique<credstore>();
    int64_t id = kFirstCredential;
    for (const User& u : kUsers) add_v3_credential(store.get(), id++, u, u.auth_password);
    // The same user as credential 73, but with a password the agent does not accept.
    add_v3_credential(store.get(), kWrongPasswordCredential, kUsers[3], "not-the-password");
    previous_store_ = credstore_set_current(std::move(store));
    stored_ = true;
    cred_access_set_owner_resolver(store_key_resolver);
    config_ref owner(config_create_object(KX6_ADMIN_TYPEID, kOwner));
    cfg_users().insert(owner.get());
  }

  // Holds the store that was current before the test; meaningful only while stored_ is true.
  std::unique_ptr<credstore> previous_store_;
  bool stored_ = false;
};

}  // namespace kx_snmp_test
