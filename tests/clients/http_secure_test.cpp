// The secure transport against an HTTPS peer with certificates made here (test CA, name, dates,
// client certificates, TLS versions) and through tinyproxy with a proxy login.
#include "clients/http_secure.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/http_auth.h"
#include "harness/daemon_fixture.h"
#include "harness/temp_folder.h"
#include "test_certs.h"
#include "tests/base/peer_process.h"
#include "harness/test_paths.h"

namespace {

constexpr long kDay = 86400;

std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// An HTTPS peer serving one certificate; stopped with the object.
struct https_peer {
  std::unique_ptr<peer_process> p;
  uint16_t port = 0;
  https_peer(const std::string& cert, const std::string& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {python(), kx_test::data_path("https_peer.py"), cert, key};
    argv.insert(argv.end(), extra.begin(), extra.end());
    p = std::make_unique<peer_process>(argv);
    port = static_cast<uint16_t>(std::atoi(p->read_line().c_str()));
  }
};

struct client {
  std::unique_ptr<http_client> c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer, trace;
  client() {
    typed_value tv = tv_from_tagged(HTTP_OPT_TRACE, &trace);
    http_client_set_option(c.get(), HTTP_OPT_TRACE, &tv);
  }
  void flag(int32_t id) {
    typed_value t = tv_from_u32(1);
    http_client_set_option(c.get(), id, &t);
  }
  void text(int32_t id, const std::string& v) {
    typed_value t = tv_from_text(v.c_str());
    http_client_set_option(c.get(), id, &t);
  }
  int get(uint16_t port, const char* path = "/", const char* host = "127.0.0.1") {
    return http_client_get(c.get(), &holder, &answer, host, port, true, path);
  }
  std::string body() const { return answer.to_string(); }
  int64_t days() const { return holder ? holder->options.number(HTTP_OPT_CERT_DAYS_LEFT, 9999) : 9999; }
};

// One test CA, trusted through the settings, and the server certificates it signed.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kx_test::temp_folder();
    const std::string d = dir_->path + "/";
    ca_ = new kx_test::test_cert(kx_test::make_cert("Test CA", "", nullptr, true, -kDay, 30 * kDay));
    other_ca_ = new kx_test::test_cert(kx_test::make_cert("Other CA", "", nullptr, true, -kDay, 30 * kDay));
    ASSERT_TRUE(ca_->write(d + "ca.pem", ""));
    auto issue = [&](const std::string& name, const std::string& cn, const std::string& san,
                     const kx_test::test_cert* by, long from, long to) {
      kx_test::test_cert t = kx_test::make_cert(cn, san, by, false, from, to, 2);
      ASSERT_TRUE(t.write(d + name + ".pem", d + name + ".key"));
    };
    const std::string local = "IP:127.0.0.1,DNS:localhost";
    issue("good", "localhost", local, ca_, -kDay, 10 * kDay + 3600);
    issue("othername", "other.example", "DNS:other.example", ca_, -kDay, 10 * kDay);
    issue("unknownca", "localhost", local, other_ca_, -kDay, 10 * kDay);
    issue("expired", "localhost", local, ca_, -20 * kDay, -2 * kDay + 600);
    // Client certificates: one with its key in the same file, in the client folder.
    std::filesystem::create_directory(d + "client");
    kx_test::test_cert alice = kx_test::make_cert("alice.monitor", "", ca_, false, -kDay, 10 * kDay, 7);
    ASSERT_TRUE(alice.write(d + "client/alice.pem", d + "client/alice.pem"));
    http_secure_settings().ca_file = d + "ca.pem";
    http_secure_settings().system_store = false;
    http_secure_settings().client_cert_folder = d + "client/";
  }
  static void TearDownTestSuite() {
    http_secure_settings() = http_secure_config{};
    delete ca_;
    delete other_ca_;
    delete dir_;
  }
  static std::string file(const std::string& name) { return dir_->path + "/" + name; }
  static https_peer peer(const std::string& name, std::vector<std::string> extra = {}) {
    return https_peer(file(name + ".pem"), file(name + ".key"), std::move(extra));
  }

  static kx_test::temp_folder* dir_;
  static kx_test::test_cert* ca_;
  static kx_test::test_cert* other_ca_;
};
kx_test::temp_folder* Https::dir_ = nullptr;
kx_test::test_cert* Https::ca_ = nullptr;
kx_test::test_cert* Https::other_ca_ = nullptr;

TEST_F(Https, TrustedCertificateDaysLeftAndKeptConnection) {
  https_peer s = peer("good");
  ASSERT_NE(s.port, 0);
  client c;
  ASSERT_EQ(c.get(s.port, "/a%20b"), 0) << c.trace.to_string();
  std::string b = c.body();
  EXPECT_NE(b.find("GET /a%20b\n"), std::string::npos) << b;
  EXPECT_NE(b.find("Host=127.0.0.1:" + std::to_string(s.port) + "\n"), std::string::npos) << b;
  EXPECT_NE(b.find("User-Agent=Mozilla/4.0 (compatible; Kestrix 11)\n"), std::string::npos) << b;
  EXPECT_NE(b.find("Accept=-\n"), std::string::npos) << b;
  EXPECT_EQ(c.days(), 10);
  EXPECT_EQ(c.holder->options.number(HTTP_OPT_STATUS, 0), 200);
  // The name check also passes by the DNS name.
  ASSERT_EQ(c.get(s.port, "/again", "localhost"), 0) << c.trace.to_string();
  // A kept connection carries the next requests.
  client same;
  ASSERT_EQ(same.get(s.port), 0);
  std::string port1 = same.body().substr(same.body().find("port="), 11);
  ASSERT_EQ(same.get(s.port), 0);
  EXPECT_EQ(same.body().substr(same.body().find("port="), 11), port1);
  MemQ post;
  post.append("form=1");
  ASSERT_EQ(http_client_post(same.c.get(), &same.holder, &same.answer, "127.0.0.1", s.port, true, "/p", &post), 0);
  EXPECT_NE(same.body().find("POST /p\n"), std::string::npos);
  EXPECT_NE(same.body().find("Content-Type=-\nform=1"), std::string::npos) << same.body();
  std::string tr = same.trace.to_string();
  EXPECT_NE(tr.find("POST /p HTTP/1.1\r\nHost: 127.0.0.1:"), std::string::npos) << tr;
  EXPECT_NE(tr.find("form=1-------------\r\n"), std::string::npos) << tr;
}

TEST_F(Https, EachCheckIsIgnoredOnlyByItsOwnOption) {
  https_peer name = peer("othername"), ca = peer("unknownca"), expired = peer("expired");
  ASSERT_TRUE(name.port && ca.port && expired.port);
  struct Case {
    uint16_t port;
    std::vector<int32_t> ignore;
    int result;
  } cases[] = {
      {name.port, {}, HTTP_E_CERT_NAME},
      {name.port, {HTTP_OPT_IGNORE_NAME}, 0},
      {name.port, {HTTP_OPT_IGNORE_CA, HTTP_OPT_IGNORE_DATE}, HTTP_E_CERT_NAME},
      {ca.port, {}, HTTP_E_CERT_AUTHORITY},
      {ca.port, {HTTP_OPT_IGNORE_CA}, 0},
      {ca.port, {HTTP_OPT_IGNORE_NAME, HTTP_OPT_IGNORE_DATE}, HTTP_E_CERT_AUTHORITY},
      {expired.port, {}, HTTP_E_CERT_DATE},
      {expired.port, {HTTP_OPT_IGNORE_NAME}, HTTP_E_CERT_DATE},
      {expired.port, {HTTP_OPT_IGNORE_CA}, HTTP_E_CERT_DATE},
      {expired.port, {HTTP_OPT_IGNORE_NAME, HTTP_OPT_IGNORE_CA}, HTTP_E_CERT_DATE},
      {expired.port, {HTTP_OPT_IGNORE_DATE}, 0},
  };
  for (const auto& k : cases) {
    client c;
    for (int32_t id : k.ignore) c.flag(id);
    EXPECT_EQ(c.get(k.port), k.result) << k.port << " ignoring " << k.ignore.size() << "\n" << c.trace.to_string();
    if (k.port == expired.port && k.result == 0) {
      EXPECT_EQ(c.days(), -2);
    }
  }
}

TEST_F(Https, ClientCertificates) {
  https_peer s = peer("good", {"--client-ca", file("ca.pem")});
  ASSERT_NE(s.port, 0);
  client none;
  EXPECT_EQ(none.get(s.port), HTTP_E_CLIENT_CERT) << none.trace.to_string();

  client missing;
  missing.text(HTTP_OPT_CERT_SUBJECT, "nobody.here");
  EXPECT_EQ(missing.get(s.port), HTTP_E_CLIENT_CERT);
  EXPECT_EQ(missing.trace.to_string(), "");  // nothing was sent
  EXPECT_FALSE(missing.holder->options.flag(HTTP_OPT_CERT_ATTACHED, false));

  client alice;
  alice.text(HTTP_OPT_CERT_SUBJECT, "ALICE.monitor");
  ASSERT_EQ(alice.get(s.port, "/who"), 0) << alice.trace.to_string();
  EXPECT_NE(alice.body().find("client=organizationName=Kestrix Test,commonName=alice.monitor\n"), std::string::npos)
      << alice.body();
  EXPECT_TRUE(alice.holder->options.flag(HTTP_OPT_CERT_ATTACHED, false));

  client count;
  count.text(HTTP_OPT_CERT_SUBJECT, "alice");
  ASSERT_EQ(count.get(s.port, "/count"), 0);
  EXPECT_EQ(count.body(), "1");  // only alice's request reached the server before
}

TEST_F(Https, OlderTlsOnlyWhenAskedFor) {
  https_peer s = peer("good", {"--tls11-only"});
  ASSERT_NE(s.port, 0);
  client modern;
  EXPECT_EQ(modern.get(s.port), HTTP_E_TRANSPORT);
  client asked;
  typed_value mask = tv_from_u32(7);
  http_client_set_option(asked.c.get(), HTTP_OPT_TLS_PROTOCOLS, &mask);
  EXPECT_EQ(asked.get(s.port), 0) << asked.trace.to_string();
}

TEST_F(Https, BodyLimitAndRefusedConnection) {
  https_peer s = peer("good");
  ASSERT_NE(s.port, 0);
  client c;
  typed_value max = tv_from_u32(1000);
  http_client_set_option(c.c.get(), HTTP_OPT_MAX_BODY, &max);
  EXPECT_EQ(c.get(s.port, "/big/999"), 0);
  EXPECT_EQ(c.answer.count(), 999u);
  EXPECT_EQ(c.get(s.port, "/big/1000"), HTTP_E_TOO_LARGE);
  EXPECT_EQ(c.get(s.port, "/big/50000"), HTTP_E_TOO_LARGE);
  EXPECT_EQ(c.get(s.port, "/big/10"), 0);
  client refused;
  EXPECT_EQ(refused.get(kx_test::free_port()), HTTP_E_CONNECT);
  client bad_path;
  EXPECT_EQ(http_secure_send_request(nullptr, "h", 1, "/", nullptr, false), HTTP_E_ARGS);
}

// ---- tinyproxy with a proxy login in front of an HTTP and an HTTPS peer ------------------------

class Proxy : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
    port_ = kx_test::free_port();
    std::string conf = write_file("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                        "Allow 127.0.0.1\nBasicAuth proxyuser pr0xy\n"
                                                        "LogLevel Info\nDisableViaHeader Yes\n");
    ASSERT_TRUE(start({"tinyproxy", "-d", "-c", conf}, [&] { return kx_test::tcp_answers(port_); })) << log();
  }
  uint16_t port_ = 0;
};

struct proxy_login {
  int asked = 0;
};
bool give_proxy(option_record*, void* u, int scheme, const char*, uint16_t, bool, std::string& user, std::string*,
                std::string& password) {
  ++static_cast<proxy_login*>(u)->asked;
  if (scheme != HTTP_SCHEME_BASIC) return false;
  user = "proxyuser";
  password = "pr0xy";
  return true;
}

TEST_F(Proxy, ProxyLoginAnsweredWithProxyAuthorizationOnly) {
  std::string py = python();
  peer_process origin({py, kx_test::data_path("http_peer.py")});
  uint16_t origin_port = static_cast<uint16_t>(std::atoi(origin.read_line().c_str()));
  ASSERT_NE(origin_port, 0);

  client c;
  proxy_login login;
  c.c->proxy_credentials = give_proxy;
  c.c->proxy_credentials_user = &login;
  c.text(HTTP_OPT_PROXY, "127.0.0.1:" + std::to_string(port_));
  ASSERT_EQ(http_client_get(c.c.get(), &c.holder, &c.answer, "127.0.0.1", origin_port, false, "/echo"), 0)
      << c.trace.to_string() << log();
  EXPECT_NE(c.body().find("Authorization=-"), std::string::npos) << c.body();
  EXPECT_EQ(login.asked, 1);
  EXPECT_EQ(c.holder->options.number(HTTP_OPT_AUTH_PROXY, 0), HTTP_AUTH_BASIC);
  EXPECT_EQ(c.holder->options.number(HTTP_OPT_AUTH_SERVER, 0), 0);
  std::string tr = c.trace.to_string();
  EXPECT_NE(tr.find("Proxy-Authorization: Basic ****"), std::string::npos) << tr;
  EXPECT_EQ(tr.find("\nAuthorization:"), std::string::npos) << tr;

  // Without credentials the proxy's refusal stands.
  client refused;
  refused.text(HTTP_OPT_PROXY, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(http_client_get(refused.c.get(), &refused.holder, &refused.answer, "127.0.0.1", origin_port, false, "/"),
            HTTP_E_NO_SCHEME);
}

TEST_F(Proxy, HttpsThroughTheTunnel) {
  kx_test::temp_folder dir;
  kx_test::test_cert ca = kx_test::make_cert("Tunnel CA", "", nullptr, true, -kDay, 30 * kDay);
  kx_test::test_cert srv = kx_test::make_cert("localhost", "IP:127.0.0.1", &ca, false, -kDay, 5 * kDay + 3600);
  ASSERT_TRUE(ca.write(dir.path + "/ca.pem", ""));
  ASSERT_TRUE(srv.write(dir.path + "/s.pem", dir.path + "/s.key"));
  http_secure_settings().ca_file = dir.path + "/ca.pem";
  https_peer s(dir.path + "/s.pem", dir.path + "/s.key");
  ASSERT_NE(s.port, 0);

  client c;
  proxy_login login;
  c.c->proxy_credentials = give_proxy;
  c.c->proxy_credentials_user = &login;
  c.text(HTTP_OPT_PROXY, "127.0.0.1:" + std::to_string(port_));
  int rc = c.get(s.port, "/tunnel");
  http_secure_settings() = http_secure_config{};
  ASSERT_EQ(rc, 0) << c.trace.to_string() << log();
  EXPECT_NE(c.body().find("GET /tunnel\n"), std::string::npos);
  // The proxy's login went to the proxy alone.
  EXPECT_NE(c.body().find("Proxy-Authorization=-\n"), std::string::npos) << c.body();
  EXPECT_EQ(login.asked, 1);
  EXPECT_EQ(c.days(), 5);
}

}  // namespace
