// LdapClient against slapd started by the test (mdb with a small directory, ldap:// and ldaps://
// on free loopback ports, a test CA), with ldapsearch reading the same server; the log lines of
// each path are compared as written.
#include "clients/ldap_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "base/logger.h"
#include "tests/clients/directory_peers.h"

namespace {

using kx_test::ca_file_scope;
using kx_test::log_capture;

class LdapSlapd : public kx_test::slapd_fixture {
 protected:
  void SetUp() override {
    slapd_fixture::SetUp();
    if (!have_slapd()) GTEST_SKIP() << "slapd and ldap-utils are not installed";
    plain_ = kx_test::free_port();
    secure_ = kx_test::free_port();
    ASSERT_TRUE(plain_ && secure_ && plain_ != secure_);
    ASSERT_NO_FATAL_FAILURE(prepare_slapd());
    std::string urls = "ldap://127.0.0.1:" + std::to_string(plain_) + "/ ldaps://127.0.0.1:" + std::to_string(secure_) + "/";
    ASSERT_TRUE(start_slapd(urls, {plain_, secure_})) << log();
  }

  uint16_t plain_ = 0, secure_ = 0;
};

TEST_F(LdapSlapd, ConnectPlainAndSecure) {
  EXPECT_NE(ldapsearch("ldap://127.0.0.1:" + std::to_string(plain_)).find("sn: Probe Entry"), std::string::npos);
  EXPECT_NE(ldapsearch("ldaps://127.0.0.1:" + std::to_string(secure_)).find("sn: Probe Entry"), std::string::npos);

  ca_file_scope trust(dir() + "/ca.pem");
  LdapClient client;
  {
    log_capture log;
    ASSERT_TRUE(client.Connect("127.0.0.1", plain_)) << log.text();
    EXPECT_EQ(log.text(), "debug LdapClient::Connect succeeded\n");
  }
  ASSERT_NE(client.handle(), nullptr);
  // The handle is a working session: the same entry ldapsearch reads.
  auto read_sn = [](LDAP* ld) {
    LDAPMessage* result = nullptr;
    char attr[] = "sn";
    char* attrs[] = {attr, nullptr};
    int rc = ldap_search_ext_s(ld, "dc=kx,dc=test", LDAP_SCOPE_SUBTREE, "(cn=probe)", attrs, 0, nullptr, nullptr,
                               nullptr, 0, &result);
    std::string sn;
    if (rc == LDAP_SUCCESS)
      if (LDAPMessage* e = ldap_first_entry(ld, result))
        if (berval** v = ldap_get_values_len(ld, e, "sn")) {
          sn.assign(v[0]->bv_val, v[0]->bv_len);
          ldap_value_free_len(v);
        }
    ldap_msgfree(result);
    return sn;
  };
  EXPECT_EQ(read_sn(client.handle()), "Probe Entry");
  {
    log_capture log;
    ASSERT_TRUE(client.ConnectSecure("127.0.0.1", secure_)) << log.text();
    EXPECT_EQ(log.text(),
              "debug Setting Protocol version to 3.\n"
              "debug LdapClient::ConnectSecure - Checking if SSL is enabled\n"
              "debug LdapClient::ConnectSecure - SSL is enabled\n"
              "debug LdapClient::ConnectSecure - ldap_connect succeeded\n");
  }
  EXPECT_EQ(read_sn(client.handle()), "Probe Entry");
  // The session really is TLS: the library reports the TLS session of the connection.
  void* session = nullptr;
  EXPECT_EQ(ldap_get_option(client.handle(), LDAP_OPT_X_TLS_SSL_CTX, &session), LDAP_OPT_SUCCESS);
  EXPECT_NE(session, nullptr);

  // The host left to the library: its default server, this machine.
  ASSERT_TRUE(client.Connect(nullptr, plain_));
  EXPECT_EQ(read_sn(client.handle()), "Probe Entry");
  EXPECT_TRUE(client.Connect("", plain_));

  log_capture log;
  std::shared_ptr<LDAPAPIInfo> info = client.GetApiInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ldapai_info_version, LDAP_API_INFO_VERSION);
  EXPECT_EQ(info->ldapai_protocol_version, 3);
  ASSERT_NE(info->ldapai_vendor_name, nullptr);
  EXPECT_STREQ(info->ldapai_vendor_name, "OpenLDAP");
  EXPECT_GT(info->ldapai_vendor_version, 0);
  EXPECT_EQ(log.text(), "debug LdapClient::GetApiInfo() succeeded\n");
  // The holder outlives the connection it came from.
  client.Connect("127.0.0.1", plain_);
  EXPECT_STREQ(info->ldapai_vendor_name, "OpenLDAP");
}

TEST_F(LdapSlapd, Failures) {
  struct row {
    const char* name;
    bool secure;
    const char* host;
    uint16_t port;         // 0: a refused port
    const char* ca_file;   // below dir()
    std::string log;       // exact
  } rows[] = {
      {"refused port", false, "127.0.0.1", 0, "ca.pem",
       "error LdapClient::Connect - ldap_connect failed with error 0xffffffff\n"},
      {"refused port over TLS", true, "127.0.0.1", 0, "ca.pem",
       "debug Setting Protocol version to 3.\n"
       "debug LdapClient::ConnectSecure - Checking if SSL is enabled\n"
       "debug LdapClient::ConnectSecure - SSL is enabled\n"
       "error LdapClient::ConnectSecure failed - ldap_connect failed (0xffffffff)\n"},
      {"certificate from an untrusted CA", true, "127.0.0.1", secure_, "other-ca.pem",
       "debug Setting Protocol version to 3.\n"
       "debug LdapClient::ConnectSecure - Checking if SSL is enabled\n"
       "debug LdapClient::ConnectSecure - SSL is enabled\n"
       "error LdapClient::ConnectSecure failed - ldap_connect failed (0xffffffff)\n"},
      {"TLS to the plain port", true, "127.0.0.1", plain_, "ca.pem",
       "debug Setting Protocol version to 3.\n"
       "debug LdapClient::ConnectSecure - Checking if SSL is enabled\n"
       "debug LdapClient::ConnectSecure - SSL is enabled\n"
       "error LdapClient::ConnectSecure failed - ldap_connect failed (0xffffffff)\n"},
      {"host that is no host", false, "bad host/x", plain_, "ca.pem",
       "debug LdapClient::Connect -ldap_init failed - Bad parameter to an ldap routine (0xfffffff7)\n"},
      {"host that is no host over TLS", true, "h?x", secure_, "ca.pem",
       "error LdapClient::ConnectSecure - ldap_sslinit failed - Bad parameter to an ldap routine (0xfffffff7)\n"},
  };
  uint16_t refused = kx_test::free_port();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ca_file_scope trust(dir() + "/" + r.ca_file);
    LdapClient client;
    // A working connection first: a failed connect must leave no handle at all.
    ASSERT_TRUE(client.Connect("127.0.0.1", plain_));
    log_capture log;
    uint16_t port = r.port ? r.port : refused;
    EXPECT_FALSE(r.secure ? client.ConnectSecure(r.host, port) : client.Connect(r.host, port));
    EXPECT_EQ(log.text(), r.log);
    EXPECT_EQ(client.handle(), nullptr);
    log.clear();
    EXPECT_FALSE(client.GetApiInfo());
    EXPECT_EQ(log.text(), "");
  }
}

TEST(LdapClient, ApiInfoWithoutConnectionIsEmptyAndSilent) {
  log_capture log;
  LdapClient client;
  EXPECT_EQ(client.handle(), nullptr);
  EXPECT_FALSE(client.GetApiInfo());
  EXPECT_EQ(log.text(), "");
}

// A server that accepts and then says nothing cannot hold the handshake past the time-out.
TEST(LdapClient, SilentServerTimesOut) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(s, 4), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  log_capture log;
  LdapClient client(1);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.ConnectSecure("127.0.0.1", ntohs(a.sin_port)));
  // The server never answers: only the time-out of a second can end it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_NE(log.text().find("error LdapClient::ConnectSecure failed - ldap_connect failed (0x"), std::string::npos)
      << log.text();
  close(s);
}

}  // namespace
