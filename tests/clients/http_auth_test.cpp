// HTTP logins: NTLM against the published NTLMv2 vectors and a peer that verifies NTLMv2 over one
// connection; Basic and Digest against lighttpd's own checks; Digest edge cases and scheme choice
// against a Python peer that checks every answer.
#include "clients/http_auth.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/strutil.h"
#include "clients/ntlm.h"
#include "harness/daemon_fixture.h"
#include "tests/base/peer_process.h"
#include "harness/test_paths.h"

namespace {

std::string hex(const void* p, size_t n) {
  sz_ptr h = hex_encode(p, n);
  std::string s(h.get());
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string hex(const ntlm_hash& h) { return hex(h.data(), h.size()); }
std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// ---- NTLM against published vectors -----------------------------------------------------------

TEST(Ntlm, Md4AndHashesMatchPublishedVectors) {
  // RFC 1320 appendix.
  EXPECT_EQ(hex(ntlm_md4("", 0)), "31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(hex(ntlm_md4("abc", 3)), "a448017aaf21d8525fc10ae87aa6729d");
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  EXPECT_EQ(hex(ntlm_md4(digits.data(), digits.size())), "e33b4ddc9c38f2199c3e7b164fcc0536");
  // The NTLM protocol document's example: user "User", domain "Domain", password "Password".
  EXPECT_EQ(hex(ntlm_nt_hash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_EQ(hex(ntlm_ntowfv2("User", "Domain", "Password")), "0c868a403bfd7a93a3001ef22ef02e3f");
  // RFC 2202 HMAC-MD5 case 2 needs a 4-byte key; case 1 has a 16-byte key of 0x0b.
  ntlm_hash k;
  k.fill(0x0b);
  EXPECT_EQ(hex(ntlm_hmac_md5(k, "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
}

// The challenge of the protocol document's NTLMv2 example: server challenge 0123456789abcdef and the
// target information NetBIOS domain "Domain", NetBIOS computer "Server".
std::string example_challenge() {
  std::string info = unhex("02000c0044006f006d00610069006e00") + unhex("01000c00530065007200760065007200") +
                     unhex("00000000");
  std::string target = ntlm_utf16le("Domain");
  std::string m("NTLMSSP\0", 8);
  auto put16 = [&](uint16_t v) { m.push_back(char(v & 0xFF)), m.push_back(char(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xFFFF)), put16(uint16_t(v >> 16)); };
  put32(2);
  put16(uint16_t(target.size())), put16(uint16_t(target.size())), put32(48);
  put32(0xE28A8233);
  m += unhex("0123456789abcdef");
  m += std::string(8, '\0');
  put16(uint16_t(info.size())), put16(uint16_t(info.size())), put32(48 + uint32_t(target.size()));
  return m + target + info;
}

TEST(Ntlm, AuthenticateMessageMatchesTheNtlmv2Example) {
  const uint8_t cc[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
  std::string msg;
  ASSERT_TRUE(ntlm_authenticate(example_challenge(), "User", "Domain", "Password", cc, 0, msg));
  ASSERT_GE(msg.size(), 64u);
  auto field = [&](size_t at) {
    uint16_t len = uint16_t(uint8_t(msg[at]) | uint8_t(msg[at + 1]) << 8);
    uint32_t off = uint32_t(uint8_t(msg[at + 4])) | uint32_t(uint8_t(msg[at + 5])) << 8;
    return msg.substr(off, len);
  };
  EXPECT_EQ(msg.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  EXPECT_EQ(hex(field(12).data(), 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");  // LMv2
  std::string nt = field(20);
  ASSERT_GT(nt.size(), 16u);
  EXPECT_EQ(hex(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");  // NTProofStr
  EXPECT_EQ(field(28), ntlm_utf16le("Domain"));
  EXPECT_EQ(field(36), ntlm_utf16le("User"));

  // A server timestamp replaces the clock and empties the LMv2 response.
  std::string with_time = example_challenge();
  with_time.resize(with_time.size() - 4);  // drop the end pair
  with_time += unhex("07000800") + unhex("0102030405060708") + unhex("00000000");
  with_time[40] = char(uint8_t(with_time[40]) + 12), with_time[42] = with_time[40];
  ASSERT_TRUE(ntlm_authenticate(with_time, "User", "Domain", "Password", cc, 0, msg));
  EXPECT_EQ(field(12), std::string(24, '\0'));
  EXPECT_EQ(hex(field(20).data() + 24, 8), "0102030405060708");

  EXPECT_FALSE(ntlm_authenticate("NTLMSSP", "u", "d", "p", cc, 0, msg));
  std::string bad = example_challenge();
  bad[44] = char(0x7f);  // target information outside the message
  EXPECT_FALSE(ntlm_authenticate(bad, "u", "d", "p", cc, 0, msg));
  EXPECT_TRUE(msg.empty());
}

// ---- shared client set-up ---------------------------------------------------------------------

struct login {
  std::string user = "alice", domain = "LAB", password = "s3cret!";
  int asked = 0;
  std::vector<int> schemes;
  bool refuse = false;
};

bool give(option_record*, void* u, int scheme, const char*, uint16_t, bool, std::string& user, std::string* domain,
          std::string& password) {
  auto* l = static_cast<login*>(u);
  ++l->asked;
  l->schemes.push_back(scheme);
  if (l->refuse) return false;
  user = l->user;
  password = l->password;
  if (domain) *domain = l->domain;
  return true;
}

struct client_fixture {
  std::unique_ptr<http_client> c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer, trace;
  login server, proxy;

  client_fixture() {
    c->server_credentials = give;
    c->server_credentials_user = &server;
    c->proxy_credentials = give;
    c->proxy_credentials_user = &proxy;
    typed_value tv = tv_from_tagged(HTTP_OPT_TRACE, &trace);
    http_client_set_option(c.get(), HTTP_OPT_TRACE, &tv);
  }
  int get(uint16_t port, const char* path, bool secure = false) {
    return http_client_get(c.get(), &holder, &answer, "127.0.0.1", port, secure, path);
  }
  std::string body() const { return answer.to_string(); }
  uint32_t state(bool proxy = false) const {
    return holder ? uint32_t(holder->options.number(proxy ? HTTP_OPT_AUTH_PROXY : HTTP_OPT_AUTH_SERVER, 0)) : 0;
  }
};

// ---- Basic and Digest against lighttpd ---------------------------------------------------------

class LighttpdAuth : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    std::filesystem::create_directories(dir() + "/www/basic");
    std::filesystem::create_directories(dir() + "/www/digest");
    write_file("www/basic/a.txt", "basic page\n");
    write_file("www/digest/a.txt", "digest page\n");
    // htdigest lines: user:realm:MD5(user:realm:password)
    MD5 m;
    std::string a1 = "alice:kx-test:s3cret!";
    m.update(a1.data(), a1.size());
    m.finalize();
    write_file("users", "alice:kx-test:" + m.hex_digest() + "\n");
    port_ = kx_test::free_port();
    std::string conf = write_file(
        "lighttpd.conf",
        "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
            std::to_string(port_) + "\nserver.errorlog = \"" + dir() + "/error.log\"\n" +
            "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
            "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir() + "/users\"\n" +
            "auth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"kx-test\", "
            "\"require\" => \"valid-user\"),\n"
            "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"kx-test\", \"algorithm\" => \"MD5\", "
            "\"require\" => \"valid-user\") )\n");
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", conf}, [&] { return kx_test::tcp_answers(port_); })) << log();
  }
  uint16_t port_ = 0;
};

TEST_F(LighttpdAuth, BasicLoginAndWrongPassword) {
  client_fixture f;
  ASSERT_EQ(f.get(port_, "/basic/a.txt"), 0) << f.trace.to_string();
  EXPECT_EQ(f.body(), "basic page\n");
  EXPECT_EQ(f.state(), HTTP_AUTH_BASIC);
  EXPECT_EQ(f.server.schemes, std::vector<int>{HTTP_SCHEME_BASIC});
  // The header stays on the connection: the next request needs no new challenge.
  ASSERT_EQ(f.get(port_, "/basic/a.txt"), 0);
  EXPECT_EQ(f.server.asked, 1);
  EXPECT_NE(f.trace.to_string().find("Authorization: Basic ****"), std::string::npos);
  EXPECT_EQ(f.trace.to_string().find(base64_encode("alice:s3cret!", -1).get()), std::string::npos);

  client_fixture wrong;
  wrong.server.password = "guess";
  EXPECT_EQ(wrong.get(port_, "/basic/a.txt"), HTTP_E_AUTH_FAILED);
  EXPECT_EQ(wrong.server.asked, 1);  // refused once, then 11 at the next attempt
  EXPECT_EQ(wrong.holder->options.number(HTTP_OPT_STATUS, 0), 401);

  client_fixture none;
  none.c->server_credentials = nullptr;
  EXPECT_EQ(none.get(port_, "/basic/a.txt"), HTTP_E_NO_SCHEME);
  client_fixture refused;
  refused.server.refuse = true;
  EXPECT_EQ(refused.get(port_, "/basic/a.txt"), HTTP_E_NO_SCHEME);
  client_fixture empty;
  empty.server.password.clear();
  EXPECT_EQ(empty.get(port_, "/basic/a.txt"), HTTP_E_NO_CREDENTIALS);
}

TEST_F(LighttpdAuth, DigestLoginKeepsCountingAndWrongPasswordFails) {
  client_fixture f;
  ASSERT_EQ(f.get(port_, "/digest/a.txt"), 0) << f.trace.to_string();
  EXPECT_EQ(f.body(), "digest page\n");
  EXPECT_EQ(f.state(), HTTP_AUTH_DIGEST);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.get(port_, "/digest/a.txt"), 0) << i;
  EXPECT_EQ(f.server.asked, 1);
  EXPECT_EQ(f.holder->options.number(HTTP_OPT_DIGEST_NC, 0), 5);
  EXPECT_STREQ(f.holder->options.text(HTTP_OPT_DIGEST_REALM), "kx-test");

  client_fixture wrong;
  wrong.server.password = "guess";
  EXPECT_EQ(wrong.get(port_, "/digest/a.txt"), HTTP_E_AUTH_FAILED);
  EXPECT_EQ(wrong.server.asked, 1);
}

// ---- the Python peer: scheme choice, Digest edge cases, NTLM ----------------------------------

class AuthPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string py = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    peer_ = std::make_unique<peer_process>(std::vector<std::string>{py, kx_test::data_path("auth_peer.py")});
    port_ = static_cast<uint16_t>(std::atoi(peer_->read_line().c_str()));
    ASSERT_NE(port_, 0) << "auth peer did not start";
  }
  std::unique_ptr<peer_process> peer_;
  uint16_t port_ = 0;
};

TEST_F(AuthPeer, SchemeChoice) {
  client_fixture f;
  ASSERT_EQ(f.get(port_, "/negotiate-basic"), 0) << f.trace.to_string();
  EXPECT_EQ(f.server.schemes, std::vector<int>{HTTP_SCHEME_BASIC});
  client_fixture g;
  EXPECT_EQ(g.get(port_, "/negotiate-only"), HTTP_E_NO_SCHEME);
  EXPECT_EQ(g.server.asked, 0);
}

TEST_F(AuthPeer, DigestNonceCountStaleAndMissingQop) {
  client_fixture f;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(f.get(port_, "/digest"), 0) << i << f.trace.to_string();
  EXPECT_NE(f.body().find("nc=00000001,00000002,00000003,00000004,00000005,00000006,00000007,00000008,"
                          "00000009,00000010 "),
            std::string::npos)
      << f.body();

  // A refused answer followed by stale=true is answered again with the new nonce.
  client_fixture s;
  ASSERT_EQ(s.get(port_, "/digest-stale"), 0) << s.trace.to_string();
  EXPECT_EQ(s.server.asked, 2);

  client_fixture q;
  EXPECT_EQ(q.get(port_, "/digest-noqop"), HTTP_E_AUTH_FAILED);
  EXPECT_EQ(q.server.asked, 0);

  // A second challenge without stale=true after a Digest answer: the credentials were refused.
  client_fixture w;
  w.server.password = "guess";
  EXPECT_EQ(w.get(port_, "/digest"), HTTP_E_AUTH_FAILED);
  EXPECT_EQ(w.server.asked, 1);
}

TEST_F(AuthPeer, NtlmRunsOverOneConnection) {
  client_fixture f;
  ASSERT_EQ(f.get(port_, "/ntlm"), 0) << f.trace.to_string();
  std::string b = f.body();
  EXPECT_NE(b.find("ntlm-verified"), std::string::npos) << b;
  EXPECT_EQ(f.state(), HTTP_AUTH_NTLM_DONE);
  EXPECT_EQ(f.server.schemes, std::vector<int>{HTTP_SCHEME_NTLM});
  std::string port = b.substr(b.find("port="), b.find(' ', b.find("port=")) - b.find("port="));
  // The answer was sent once: the next request on the connection carries no Authorization at all.
  ASSERT_EQ(f.get(port_, "/ntlm"), 0);
  EXPECT_NE(f.body().find("auth=- ntlm-connection body=\n"), std::string::npos) << f.body();
  EXPECT_NE(f.body().find(port + " "), std::string::npos) << "another connection: " << f.body();
  // The trace shows the legs with their scheme word only.
  std::string tr = f.trace.to_string();
  EXPECT_NE(tr.find("Authorization: NTLM ****"), std::string::npos) << tr;

  // A POST sends its body only with the final leg.
  client_fixture p;
  MemQ body;
  body.append("payload");
  ASSERT_EQ(http_client_post(p.c.get(), &p.holder, &p.answer, "127.0.0.1", port_, false, "/ntlm", &body), 0)
      << p.trace.to_string();
  EXPECT_NE(p.body().find("body=payload"), std::string::npos) << p.body();

  client_fixture wrong;
  wrong.server.password = "guess";
  EXPECT_EQ(wrong.get(port_, "/ntlm"), HTTP_E_AUTH_FAILED) << wrong.trace.to_string();
}

TEST_F(AuthPeer, NtlmChallengeWithConnectionCloseEndsWith16) {
  client_fixture f;
  EXPECT_EQ(f.get(port_, "/ntlm-close"), HTTP_E_NTLM_CLOSED) << f.trace.to_string();
  // The negotiate message is not left behind for later requests.
  EXPECT_EQ(f.holder->headers ? xml_find_child(f.holder->headers.get(), "header") : nullptr, nullptr);
}

}  // namespace
