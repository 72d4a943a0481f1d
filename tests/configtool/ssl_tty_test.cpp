// The SSL page of kxConfig in a pseudo-terminal: the mode a recorded self-signed certificate shows
// with its details, the modes' controls, and a switch to "SSL - Disabled" that asks on OK and
// leaves an empty section (config.xml read with xmllint).
#include "configtool/cert_store.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

}  // namespace
