// Sign-in against the real kxservice over loopback, Python's http.client as the browser and the
// SOAP and Digest clients (digests computed with hashlib), each client from a loopback address of
// its own: one failure count for the form, HTTP Digest and SOAP, per address and per account;
// made-up nonces that tell nothing about the password; remembered logins that end at sign-out.
#include "web_run_support.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

struct signin_service {
  installation inst;
  uint16_t port = kxtest::free_port();
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";

  signin_service() {
    kxtest::install_web_files(inst);
    // Every loopback address may connect: the clients come from several.
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.255.255.254</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "" + kxtest::unused_report_link() + "</config>");
    write_file(inst.dir + "/config/users/5001.x", "<user><id>5001</id><typeid>3899995</typeid><password>pw</password>"
                                                  "<accessmap><monitors>15</monitors><groups>1</groups></accessmap>"
                                                  "<nv><ui><name>Pat</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/5003.x", "<user><id>5003</id><typeid>3899996</typeid><password>secret</password>"
                                                  "<nv><ui><name>Admin</name></ui></nv></user>");
    // Digest at /login.htm answers with a challenge rather than sending browsers to the form.
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard>"
               "<formauth_enabled>false</formauth_enabled></misc>");
  }
  bool start() {
    pid = inst.spawn({"debug"}, out);
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/";
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; }, 120000);
  }
  ~signin_service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
    }
  }
  // The client's observations as name -> JSON text.
  std::map<std::string, std::string> client(const char* mode) const {
    const std::string text = sh("/usr/bin/python3 " + kx_test::source_path("tests/service/signin_client.py") + " " + std::string(mode) +
                                " " + std::to_string(port));
    std::map<std::string, std::string> seen;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) seen[line.substr(0, sp)] = line.substr(sp + 1);
    }
    seen["(output)"] = text;
    return seen;
  }
};

}  // namespace

TEST(SigninRun, OneFailureCountForTheFormDigestAndSoapPerAddressAndPerAccount) {
  signin_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  auto seen = svc.client("throttle");
  const std::string& all = seen["(output)"];
  struct want {
    const char* name;
    const char* value;
  } table[] = {
      // One failure through each way in from one address...
      {"a_form_wrong", "\"bad\""},
      {"a_digest_wrong", "401"},
      {"a_soap_wrong", "401"},
      // ...and that address waits on every way in, the right password included.
      {"a_form_right", "\"lock\""},
      {"a_digest_right", "401"},
      {"a_soap_right", "401"},
      // The owner from another address is not locked out.
      {"b_form_right", "\"in\""},
      // Failures against the account from addresses below their own limit: with the first
      // address's three, which the owner's success from another address leaves counted, the
      // fifth holds the account back before the last of them is checked...
      {"c_wrong", "[401, \"bad\", 401, 401, \"lock\"]"},
      // ...hold the account back for a new address on every way in,
      {"e_form_right", "\"lock\""},
      {"e_digest_right", "401"},
      {"e_soap_right", "401"},
      // but not for the address its owner signed in from, nor another account.
      {"b_digest_right", "200"},
      {"b_soap_right", "200"},
      {"e_admin_form", "\"in\""},
  };
  for (const want& w : table) EXPECT_EQ(seen[w.name], w.value) << w.name << "\n" << all;
}

TEST(SigninRun, AMadeUpNonceGetsTheSameAnswerWhateverThePassword) {
  signin_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  auto seen = svc.client("stale");
  const std::string& all = seen["(output)"];
  for (const char* way : {"soap", "digest"}) {
    SCOPED_TRACE(way);
    EXPECT_EQ(seen[std::string(way) + "_right_status"], "401") << all;
    EXPECT_EQ(seen[std::string(way) + "_wrong_status"], "401") << all;
    EXPECT_EQ(seen[std::string(way) + "_same"], "true") << all;
  }
  // SOAP says stale for both, so a client with the right password retries at once.
  EXPECT_NE(seen["soap_challenge"].find("stale=true"), std::string::npos) << all;
  // Answers to made-up nonces counted as no failure: the right password still signs in.
  EXPECT_EQ(seen["after_stale_soap"], "200") << all;
}

TEST(SigninRun, ARememberedLoginEndsAtSignOutAndItsCopiedCookiesAreRefused) {
  signin_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  auto seen = svc.client("remember");
  const std::string& all = seen["(output)"];
  EXPECT_EQ(seen["signed_in"], "[\"in\", \"in\"]") << all;
  EXPECT_EQ(seen["tokens_differ"], "true") << all;
  EXPECT_EQ(seen["browser2_visit"], "\"signedin\"") << all;
  EXPECT_EQ(seen["have_sid"], "true") << all;
  EXPECT_EQ(seen["logout_status"], "200") << all;
  EXPECT_EQ(seen["logout_clears"], "\"\"") << all;
  // The replayed pair finds the form, and no new login is made from it.
  EXPECT_EQ(seen["replay_after_logout"], "\"form\"") << all;
  EXPECT_EQ(seen["replay_sets_cookies"], "[]") << all;
}
