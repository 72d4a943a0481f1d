// The Negotiate acceptor over MIT GSSAPI: the SSPI statuses its failures map to, with a keytab made
// by ktutil (krb5-user) and without one. Successful handshakes run against a real KDC in the
// service tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_folder.h"
#include "platform/gss_acceptor.h"

namespace {

// gss-ntlmssp keeps a few bytes of every NTLM credential it hands out.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\n"; }

struct keytab_env {
  explicit keytab_env(const std::string& path) { ::setenv("KRB5_KTNAME", ("FILE:" + path).c_str(), 1); }
  ~keytab_env() { ::unsetenv("KRB5_KTNAME"); }
};

}  // namespace

TEST(GssAcceptor, WithoutKeytabThereAreNoCredentials) {
  kx_test::temp_folder tmp;
  keytab_env env(tmp.path + "/missing.keytab");
  // Kerberos alone: without this, gss-ntlmssp's NTLM credentials need no keytab.
  {
    FILE* f = std::fopen((tmp.path + "/mech").c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  ::setenv("GSS_MECH_CONFIG", (tmp.path + "/mech").c_str(), 1);
  platform::gss_acceptor a;
  EXPECT_EQ(a.acquire_credentials(), platform::SEC_E_NO_CREDENTIALS);
  EXPECT_FALSE(a.has_credentials());
  EXPECT_FALSE(a.last_error().empty());
  ::unsetenv("GSS_MECH_CONFIG");
}

TEST(GssAcceptor, BadTokensAreRefused) {
  if (!std::filesystem::exists("/usr/bin/ktutil")) GTEST_SKIP() << "needs ktutil (krb5-user)";
  kx_test::temp_folder tmp;
  const std::string keytab = tmp.path + "/http.keytab";
  const std::string cmd = "printf 'addent -password -p HTTP/localhost@TEST.REALM -k 1 -e aes256-cts-hmac-sha1-96\\n"
                          "secret-kx\\nwkt " + keytab + "\\nq\\n' | /usr/bin/ktutil >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(keytab));
  keytab_env env(keytab);
  struct Case {
    std::vector<unsigned char> token;
    uint32_t status;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, platform::SEC_E_INVALID_TOKEN},
      // A SPNEGO wrapper (OID 1.3.6.1.5.5.2) around an empty offer: MIT answers a plain failure.
      {{0x60, 0x0a, 0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02, 0xa0, 0x00}, platform::SEC_E_LOGON_DENIED},
  };
  for (const Case& c : cases) {
    platform::gss_acceptor a;
    ASSERT_EQ(a.acquire_credentials(), platform::SEC_E_OK) << a.last_error();
    std::vector<unsigned char> out;
    const uint32_t r = a.accept(c.token.data(), c.token.size(), out);
    EXPECT_EQ(r, c.status) << c.token.size() << " bytes: " << a.last_error();
  }
}
