// The SSL page of kxConfig in a pseudo-terminal: the mode a recorded self-signed certificate shows
// with its details, the modes' controls, and a switch to "SSL - Disabled" that asks on OK and
// leaves an empty section (config.xml read with xmllint).
#include "configtool/cert_store.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using kx_test::installation;
using kx_test::xpath;

constexpr const char* kStart = "expect Would you like to start the Monitoring Service?\nsend n\nexpect Kestrix 11.2\n";

TEST(SslPageTerminal, ModesAndASwitchToDisabled) {
  installation inst;
  kx_test::write_file(inst.path("config.xml"), "<config><server><port>8080</port></server></config>");
  // A self-signed certificate made and recorded in the installation, as the page's command does.
  char cwd[4096];
  const std::string back = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  ASSERT_EQ(::chdir(inst.root.path.c_str()), 0);
  kxconfig::config_app app;
  bool failed = false;
  app.LoadConfigXml(failed);
  kxconfig::x509_ptr cert;
  std::string error;
  const bool made = kxconfig::create_self_signed_certificate("host.test", kxconfig::kFriendlyName, "LocalSystem", cert,
                                                              error) == 0 &&
                    kxconfig::record_certificate_details(app, cert.get(), "host.test") && app.save_config_xml();
  ASSERT_EQ(::chdir(back.c_str()), 0);
  ASSERT_TRUE(made) << error;
  const std::string serial = kxconfig::cert_serial_text(cert.get());

  DRIVE(inst, std::string(kStart) +
                  "send \\x1bs\nexpect Self-Signed Certificate\nexpect Create new Self-Signed Certificate\n"
                  "expect " + serial + "\nexpect Certificate Common Name:\n"
                  // Left: the manual list with the certificate ticked; Right twice: disabled.
                  "send \\x1bOD\nexpect Manual Selection (Advanced)\nexpect [ ] Do not use\n"
                  "expect [x] host.test\nexpect View Certificate Store\n"
                  "send \\x1bOC\\x1bOC\nexpect The SSL protocol is currently disabled.\n"
                  "absent Do not use\nsend \\t\nfocus OK\nsend \\r\n"
                  "expect Kestrix Certificate Settings have changed, Save New Settings ?\nsend y\n"
                  "expect Would you like to Restart the Kestrix Service\nsend n\n"
                  "expect Kestrix 11.2\nsend \\x1b\nexit 0\n");
  EXPECT_EQ(xpath(inst.path("config.xml"), "count(/config/sslcertificate)"), "1");
  EXPECT_EQ(xpath(inst.path("config.xml"), "count(/config/sslcertificate/*)"), "0");
}

// No section: "SSL - Disabled"; the manual list then has "Do not use certificate" ticked, and
// leaving without a click asks nothing and writes nothing.
TEST(SslPageTerminal, NoSectionShowsDisabledAndLeavesQuietly) {
  installation inst;
  const std::string config = "<config><server><port>8080</port></server></config>";
  kx_test::write_file(inst.path("config.xml"), config);
  DRIVE(inst, std::string(kStart) +
                  "send \\x1bs\nexpect SSL - Disabled\nexpect The SSL protocol is currently disabled.\n"
                  "send \\x1bOD\\x1bOD\nexpect Manual Selection (Advanced)\nexpect [x] Do not use\n"
                  "send \\t\\t\\t\\t\\t\nfocus OK\nsend \\r\nabsent Save New Settings\nexpect Kestrix 11.2\n"
                  "send \\x1b\nexit 0\n");
  EXPECT_EQ(kx_test::read_file(inst.path("config.xml")), config);
}

std::string run_command(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The keys of a PEM text as a terminal's paste sends them: every line ending a carriage return.
std::string pasted(const std::string& pem) {
  std::string out;
  for (char c : pem) out += c == '\n' ? std::string("\\r") : std::string(1, c);
  return out;
}

// A certificate answer pasted into the import box through the terminal: its lines stay one text
// (no line end presses a button), the answer to a pending request joins its key, and a root
// certificate chosen with the arrow keys goes to the root store. OpenSSL's own tool made both and
// compares what was stored.
TEST(SslPageTerminal, APastedCertificateIsImported) {
  installation inst;
  kx_test::write_file(inst.path("config.xml"), "<config><server><port>8080</port></server></config>");
  const std::string keys = inst.path("config/certs/keys");
  std::filesystem::create_directories(keys);
  const std::string openssl = "openssl req -x509 -days 30 -nodes -subj ";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + keys +
                         "/pending-1.key 2>/dev/null && " + openssl + "/CN=answer.test -key " + keys +
                         "/pending-1.key -out " + inst.path("answer.pem") + " 2>/dev/null && " + openssl +
                         "/CN=root.test -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout " + inst.path("root.key") +
                         " -out " + inst.path("root.pem") + " 2>/dev/null")
                            .c_str()),
            0);
  auto fingerprint = [](const std::string& pem) {
    return run_command("openssl x509 -noout -fingerprint -sha256 -in " + pem + " 2>&1");
  };
  auto serial = [](const std::string& pem) {
    std::string s = run_command("openssl x509 -noout -serial -in " + pem);
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string pending_key = kx_test::read_file(keys + "/pending-1.key");
  const std::string answer = kx_test::read_file(inst.path("answer.pem"));
  const std::string root = kx_test::read_file(inst.path("root.pem"));
  ASSERT_NE(answer.find("END CERTIFICATE"), std::string::npos);

  // Manual selection (two steps left of "SSL - Disabled"), Import Certificate: the box takes the
  // paste; Tab leaves it for OK. After an import the page shows the store afresh and stays in the
  // manual selection the user works in, the focus still on Import Certificate.
  const std::string import_again =
      "focus Import Certificate\nsend \\r\nexpect Certificate Type:\nfocus Personal Certificate\n";
  const std::string open_import =
      "send \\x1bOD\\x1bOD\nexpect Manual Selection (Advanced)\nsend \\t\\t\\t\\t\n" + import_again;
  DRIVE(inst, std::string(kStart) + "send \\x1bs\nexpect SSL - Disabled\n" + open_import +
                  "send \\t\\t\nsend " + pasted(answer) +
                  "\nexpect -----END CERTIFICATE-----\nabsent Import Successful\nabsent Certificate data is blank\n"
                  "send \\t\nfocus OK\nsend \\r\nexpect Import Successful\nsend \\r\n"
                  "expect Manual Selection (Advanced)\nexpect answer.test\nabsent SSL - Disabled\n" + import_again +
                  // Down on the first radio button chooses the second.
                  "send \\x1bOB\nexpect (*) CA Trusted Root Certificate\nfocus CA Trusted Root Certificate\n"
                  "send \\t\nsend " + pasted(root) +
                  "\nexpect -----END CERTIFICATE-----\nsend \\t\nfocus OK\nsend \\r\nexpect Import Successful\nsend \\r\n"
                  "expect Manual Selection (Advanced)\nexpect answer.test\nsend \\x1b\nexit 0\n");
  const std::string stored = inst.path("config/certs/" + serial(inst.path("answer.pem")) + ".pem");
  EXPECT_EQ(fingerprint(stored), fingerprint(inst.path("answer.pem")));
  // The key joins its certificate; the pending request is answered once.
  EXPECT_EQ(kx_test::read_file(inst.path("config/certs/" + serial(inst.path("answer.pem")) + ".key")), pending_key);
  EXPECT_FALSE(std::filesystem::exists(keys + "/pending-1.key"));
  const std::string stored_root = inst.path("config/certs/Root/" + serial(inst.path("root.pem")) + ".pem");
  EXPECT_EQ(fingerprint(stored_root), fingerprint(inst.path("root.pem")));
}

}  // namespace
