// LdapClient against slapd started by the test (mdb with a small directory, ldap:// and ldaps://
// on free loopback ports, a test CA), with ldapsearch reading the same server; the log lines of
// each path are compared as written.
#include "clients/ldap_client.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "base/logger.h"
#include "clients/http_secure.h"
#include "harness/daemon_fixture.h"
#include "tests/clients/test_certs.h"

namespace {

// Routes the service logger into a text for one scope ("level message" per line).
class log_capture {
 public:
  log_capture() : saved_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("ldap", std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  ~log_capture() { spdlog::set_default_logger(saved_); }
  std::string text() const { return text_.str(); }
  void clear() { text_.str(""); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> saved_;
};

// Sets the extra trusted authorities for one scope.
struct ca_file_scope {
  explicit ca_file_scope(const std::string& file) : saved(http_secure_settings().ca_file) {
    http_secure_settings().ca_file = file;
  }
  ~ca_file_scope() { http_secure_settings().ca_file = saved; }
  std::string saved;
};

class LdapSlapd : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("slapd") || !kx_test::have_program("slapadd") ||
        !kx_test::have_program("ldapsearch"))
      GTEST_SKIP() << "slapd and ldap-utils are not installed";
    plain_ = kx_test::free_port();
    secure_ = kx_test::free_port();
    ASSERT_TRUE(plain_ && secure_ && plain_ != secure_);

    ca_ = kx_test::make_cert("Kestrix LDAP Test CA", "", nullptr, true, -3600, 86400, 1);
    kx_test::test_cert server =
        kx_test::make_cert("localhost", "IP:127.0.0.1,DNS:localhost", &ca_, false, -3600, 86400, 2);
    kx_test::test_cert other_ca = kx_test::make_cert("Other CA", "", nullptr, true, -3600, 86400, 3);
    ASSERT_TRUE(ca_.write(dir() + "/ca.pem", "") && server.write(dir() + "/server.pem", dir() + "/server.key") &&
                other_ca.write(dir() + "/other-ca.pem", ""));

    write_file("slapd.conf", "include /etc/ldap/schema/core.schema\n"
                             "pidfile " + dir() + "/slapd.pid\n"
                             "modulepath /usr/lib/ldap\n"
                             "moduleload back_mdb\n"
                             "TLSCACertificateFile " + dir() + "/ca.pem\n"
                             "TLSCertificateFile " + dir() + "/server.pem\n"
                             "TLSCertificateKeyFile " + dir() + "/server.key\n"
                             "database mdb\n"
                             "maxsize 10485760\n"
                             "suffix \"dc=kx,dc=test\"\n"
                             "rootdn \"cn=admin,dc=kx,dc=test\"\n"
                             "rootpw secret\n"
                             "directory " + dir() + "/db\n");
    write_file("init.ldif", "dn: dc=kx,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Kestrix\n"
                            "dc: kx\n\n"
                            "dn: cn=probe,dc=kx,dc=test\nobjectClass: person\ncn: probe\nsn: Probe Entry\n");
    std::filesystem::create_directory(dir() + "/db");
    int status = -1;
    std::string out = kx_test::run_capture(
        {"slapadd", "-f", dir() + "/slapd.conf", "-l", dir() + "/init.ldif"}, &status);
    ASSERT_EQ(status, 0) << "slapadd failed: " << out;
    std::string urls = "ldap://127.0.0.1:" + std::to_string(plain_) + "/ ldaps://127.0.0.1:" + std::to_string(secure_) + "/";
    ASSERT_TRUE(start({"slapd", "-d", "0", "-f", dir() + "/slapd.conf", "-h", urls},
                      [this] { return kx_test::tcp_answers(plain_) && kx_test::tcp_answers(secure_); }))
        << log();
  }

  // ldapsearch's view of the probe entry through a URL.
  std::string ldapsearch(const std::string& url) {
    int status = -1;
    std::string out = kx_test::run_capture({"env", "LDAPTLS_CACERT=" + dir() + "/ca.pem", "LDAPTLS_REQCERT=demand",
                                            "ldapsearch", "-x", "-LLL", "-H", url, "-b", "dc=kx,dc=test",
                                            "(cn=probe)", "sn"},
                                           &status);
    return status == 0 ? out : "";
  }

  uint16_t plain_ = 0, secure_ = 0;
  kx_test::test_cert ca_;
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
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_NE(log.text().find("error LdapClient::ConnectSecure failed - ldap_connect failed (0x"), std::string::npos)
      << log.text();
  close(s);
}

}  // namespace
