// The first-run wizard of kxConfig in a pseudo-terminal (tty_installation.h): a fresh installation
// walked through every page to Finish, and an upgrade from a version 7 service under another account.
#include "harness/daemon_fixture.h"
#include "tty_installation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kx_test::installation;

std::string users_text(const installation& inst) {
  std::string all;
  if (!fs::exists(inst.path("config/users"))) return all;
  for (const auto& e : fs::directory_iterator(inst.path("config/users")))
    all += kx_test::run_command("/usr/bin/python3 " + std::string(kx_test::source_dir()) +
                                "/tests/harness/record_file_reader.py --xml '" + e.path().string() + "'") + "\n";
  return all;
}

size_t count_files(const std::string& folder) {
  if (!fs::exists(folder)) return 0;
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(FirstRunWizard, AFreshInstallationToFinish) {
  installation inst;
  const std::string steps =
      "expect First Run Service Settings\nexpect Service Account: LocalSystem\nsend \\x1bn\n"
      "expect First Run HTTP Server Settings\nexpect Web Server Ports:\nsend \\x1bn\n"
      "expect First Run Administrator Account\n"
      // A standard account without a password is refused with the reason; the page stays.
      "send \\x1b[Z \\r\nexpect The account was not added: a Kestrix Administrator Account needs\nexpect Error\n"
      "send \\r\nexpect First Run Administrator Account\n"
      "send \\tpw\\tpw\\x1bn\nexpect Kestrix Administrator Account Successfully Added.\nsend \\r\n"
      "expect First Run Default Kestrix Server Settings\nexpect Drive Space: DRIVE /\n"
      "expect Local Machine CPU Usage\nexpect Local Machine Memory Usage\n"
      // Both refused with the page's box; the field's text is selected again for the next try.
      "send @x\\x1bn\nexpect You must enter a valid email address.\nexpect Error\nsend \\r\n"
      "expect First Run Default Kestrix Server Settings\n"
      "send x@\\x1bn\nexpect You must enter a valid email address.\nsend \\r\n"
      "send  admin@example.test \\x1bn\n"
      "expect First Run Complete\ngone Working [\n"
      // Finish takes a key only once the work has enabled it.
      "focus Finish\nsend \\x1bf\nexit 0\n";
  DRIVE(inst, steps, "firstrun", "env -u DISPLAY -u WAYLAND_DISPLAY");
  const std::string doc = inst.path("config.xml");
  EXPECT_EQ(kx_test::xpath(doc, "concat(count(/config/defaults),\"|\",/config/sslcertificate/SelfSigned,\"|\","
                                "string-length(/config/sslcertificate/serialnumber) > 0,\"|\","
                                "/config/sslcertificate/serialnumber = /config/sslcertificate/selfsignserialnumber)"),
            "0|1|true|true");
  EXPECT_EQ(kx_test::read_file(inst.path("started.txt")), "started\n");
  EXPECT_EQ(inst.service_state(), platform::SERVICE_RUNNING);
  const std::string users = users_text(inst);
  EXPECT_NE(users.find(">Guest<"), std::string::npos) << users;
  EXPECT_EQ(count_files(inst.path("config/users")), 2u);
  EXPECT_EQ(count_files(inst.path("config/filters")), 15u);
  EXPECT_EQ(count_files(inst.path("config/rtemplates")), 2u);
  EXPECT_TRUE(fs::exists(inst.path("config/serversettings.x")));
  EXPECT_TRUE(fs::exists(inst.path("kestrix.url")));
  // No display: nothing was opened.
  EXPECT_FALSE(fs::exists(inst.path("xdg-open.log")));
}

// A first run page by page whose finish cannot write a file of its defaults (a folder stands at the
// list of its records) ends with 1 and says so on the screen and in the log, and leaves the mark, so
// the next start counts the folder as unprepared and the next setup removes what the run wrote
// below config and prepares the folder whole, with one set of defaults.
TEST(FirstRunWizard, AFinishThatCannotWriteItsDefaultsLeavesTheMark) {
  installation inst;
  fs::create_directories(inst.path("config/firstrun.ids/in_the_way"));
  const std::string steps =
      "expect First Run Service Settings\nsend \\x1bn\n"
      "expect First Run HTTP Server Settings\nsend \\x1bn\n"
      "expect First Run Administrator Account\n"
      "send \\x1b[Z \\tpw\\tpw\\x1bn\nexpect Kestrix Administrator Account Successfully Added.\nsend \\r\n"
      "expect First Run Default Kestrix Server Settings\nsend \\x1bn\n"
      "expect The default configuration could not be written whole:\nexpect firstrun.ids\nsend \\r\n"
      "expect First Run Complete\nfocus Finish\nsend \\r\nexit 1\n"
      "expect The first run could not write all of its files\n"
      "expect The installation is not prepared: run \"kxConfig firstrun\"\n";
  DRIVE(inst, steps, "firstrun", "env -u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_TRUE(fs::exists(inst.path("setup.unfinished")));
  const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
  EXPECT_NE(log.find("First run: The first run could not write all of its files"), std::string::npos) << log;
  // The failed run started no service on the half-prepared folder.
  EXPECT_FALSE(fs::exists(inst.path("started.txt")));

  fs::remove_all(inst.path("config/firstrun.ids"));
  const std::string again = kx_test::run_command("cd " + inst.root.path + " && env KX_PLATFORM_ROOT=" + inst.layer +
                                                 " KX_SERVICE_MANAGER=local KX_WEB_PORT=" +
                                                 std::to_string(kx_test::free_port()) +
                                                 " ./kxConfig setup 2>&1 </dev/null; echo rc=$?");
  EXPECT_NE(again.find("kxConfig setup: an earlier first run (\"kxConfig firstrun\") did not finish; the "),
            std::string::npos)
      << again;
  EXPECT_NE(again.find("kxConfig setup: prepared "), std::string::npos) << again;
  EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
  EXPECT_FALSE(fs::exists(inst.path("setup.unfinished")));
  EXPECT_TRUE(fs::is_regular_file(inst.path("config/firstrun.ids")));
  // One set of the first run's defaults, and the setup's administrator beside none of the first run's.
  EXPECT_EQ(count_files(inst.path("config/filters")), 15u);
  EXPECT_EQ(count_files(inst.path("config/rtemplates")), 2u);
  EXPECT_EQ(count_files(inst.path("config/users")), 2u);
}

// A first run while a setup prepares the folder (this test holds the lock a running setup holds,
// on the folder) says so in a box and changes nothing.
TEST(FirstRunWizard, AFirstRunBesideARunningSetupChangesNothing) {
  installation inst;
  const int held = ::open(inst.root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  DRIVE(inst, "expect Another \"kxConfig setup\", first run or kxrestore is working\nsend \\r\nexit 1\n", "firstrun",
        "env -u DISPLAY -u WAYLAND_DISPLAY");
  ::close(held);
  EXPECT_FALSE(fs::exists(inst.path("config.xml")));
  EXPECT_EQ(count_files(inst.path("config/users")), 0u);
}

TEST(FirstRunWizard, UpgradeAsksAboutTheOldAccountAndRemovesTheOldService) {
  installation inst;
  platform::service_config old;
  old.name = "kestrix7";
  old.display_name = "kestrix7";
  old.argv = {inst.path("kxservice"), "kestrix7"};
  old.account = "nobody";
  ASSERT_EQ(inst.manager->create(old), 0u);
  const std::string steps =
      "expect First Run Service Settings\nexpect Previous Service Account: nobody\n"
      "send \\x1bn\nexpect You have not configured the Kestrix Service to use the same\nsend n\n"
      "expect Previous Service Account: nobody\n"
      "send \\x1bn\nexpect You have not configured the Kestrix Service to use the same\nsend y\n"
      "expect First Run Complete\ngone Working [\n"
      // Finish takes a key only once the work has enabled it.
      "focus Finish\nsend \\x1bf\nexit 0\n";
  // With a display the web interface opens from the shortcut file's URL.
  DRIVE(inst, steps, "upgrade", "env DISPLAY=:97");
  const std::string shortcut = kx_test::read_file(inst.path("kestrix.url"));
  const size_t at = shortcut.find("URL=");
  ASSERT_NE(at, std::string::npos) << shortcut;
  std::string url = shortcut.substr(at + 4, shortcut.find_first_of("\r\n", at) - at - 4);
  EXPECT_EQ(url.rfind("http", 0), 0u) << url;
  EXPECT_EQ(kx_test::read_file(inst.path("xdg-open.log")), url + "\n");
  platform::service_config cfg;
  EXPECT_NE(inst.manager->query_config("kestrix7", cfg), 0u);
  EXPECT_EQ(inst.manager->query_config("KestrixSrv", cfg), 0u);
  EXPECT_FALSE(fs::exists(inst.path("config/certs")) && count_files(inst.path("config/certs")) > 0);
  for (const char* folder : {"config/groups", "config/monitors", "config/filters", "config/alerts", "config/reports",
                             "config/rtemplates"})
    EXPECT_EQ(count_files(inst.path(folder)), 0u) << folder;
  EXPECT_FALSE(fs::exists(inst.path("config/serversettings.x")));
  EXPECT_EQ(kx_test::xpath(inst.path("config.xml"), "count(/config/sslcertificate/serialnumber)"), "0");
}

// A binding added in the child sheet that Change... opens and kept with its OK shows at once in the
// web server page's summary and list, and is in config.xml. The port is one found free, so a
// product running beside the test (on 8080) makes no "port taken" question.
TEST(FirstRunWizard, ABindingAddedThroughChangeShowsAtOnce) {
  installation inst;
  const std::string port = std::to_string(kx_test::free_port());
  const std::string steps =
      "expect First Run Service Settings\nsend \\x1bn\nexpect First Run HTTP Server Settings\nexpect Port 443.\n"
      "absent Port " + port + "\nsend \\x1bh\nexpect SNMP Trap Listener\n"
      "send \\x1ba\nexpect Add Web Server Port\nsend  \nexpect < 0.0.0.0\nsend \\t" + port + "\\r\n"
      "expect SNMP Trap Listener\nexpect " + port + "\nsend \\t\\t\nfocus OK\nsend \\r\n"
      "expect Save New Settings ?\nsend y\n"
      "expect First Run HTTP Server Settings\nexpect Port " + port + ".\n"
      // The focus is back on Change...; the box before it lists the new binding second.
      "focus Change...\nsend \\x1b[Z\nfocus Web Server Ports:\nsend \\x1bOC\nexpect < HTTP: All IP Addresses, Port " +
      port + "\n"
      "send \\x1b\nexpect Do you really want to cancel the Wizard?\nsend y\nexit 1\n";
  DRIVE(inst, steps, "firstrun");
  EXPECT_EQ(kx_test::xpath(inst.path("config.xml"), "count(/config/server[port=\"" + port + "\" and bind=\"0.0.0.0\"])"),
            "1");
}

}  // namespace
