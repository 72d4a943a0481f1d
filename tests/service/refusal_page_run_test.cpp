// A refusal as a person meets it, against `kxservice debug` on loopback: an account that may use the
// site's pages but is no administrator signs in through the form in headless Chromium
// (refusal_walk.py) and opens the manual backup page, which offers it no download and says why;
// the download's own address answers 403 with a page that names what it may not do and who may,
// and the service log has one line for it, with the account and the action.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "web_run_support.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

TEST(RefusalPageRun, ABackupPageOffersNoDownloadBeyondTheAccountsRightsAndItsAddressNamesWhatIsMissingOnce) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::write_file(svc.inst.dir + "/config/users/6201.x",
                     "<user><id>6201</id><typeid>3899996</typeid><password>pw-Ada</password><accessmap></accessmap>"
                     "<nv><ui><name>Ada</name></ui></nv></user>");
  kxtest::write_file(svc.inst.dir + "/config/users/6202.x",
                     "<user><id>6202</id><typeid>3899995</typeid><password>pw-Sam</password><accessmap><site>3</site>"
                     "</accessmap><nv><ui><name>Sam</name></ui></nv></user>");
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  ASSERT_TRUE(svc.start()) << svc.condition();
  const std::string out =
      kxtest::sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 280 /usr/bin/python3 " +
                 kx_test::source_path("tests/service/refusal_walk.py") + " " + svc.base() + " Sam pw-Sam " +
                 svc.inst.tmp.path + "/profile");
  const size_t line = out.rfind("\n{");
  const nlohmann::json r = nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << out;
  EXPECT_FALSE(r.contains("error")) << out;
  EXPECT_EQ(r.value("opened", ""), "Configuration Backup") << out;
  EXPECT_EQ(r.value("offered", nlohmann::json::array()), nlohmann::json::array()) << out;
  EXPECT_EQ(r.value("told", ""), "The account Sam may not download a backup of the configuration: only administrators may.")
      << out;
  EXPECT_EQ(r.value("status", 0), 403) << out;
  EXPECT_EQ(r.value("missing", ""), "The account Sam may not download a backup of the configuration: only administrators may.")
      << out;
  const std::string logged = "access attempt failed | ip(127.0.0.1) account(Sam) area(users) action(backup) missing(The "
                             "account Sam may not download a backup of the configuration: only administrators may.)";
  EXPECT_TRUE(kx_test::wait_for([&] { return svc.inst.log_has(logged); })) << svc.inst.log();
  EXPECT_EQ(count_of(svc.inst.log(), "access attempt failed"), 1u) << svc.inst.log();
}
