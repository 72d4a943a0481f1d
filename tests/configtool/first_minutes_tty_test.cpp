// The first minutes with kxConfig in a pseudo-terminal (tty_installation.h), as a new administrator
// meets them: Enter in a text field moves on through the first run; Enter on a check box presses
// OK; the service page shows the account of a service registered without one and saves a start
// type alone; F1 without a desktop shows the page's help; a folder the first run was left on says
// that it is not prepared, and "kxConfig setup" still prepares it; a first run on a folder an
// interrupted setup left takes the setup's partial work away first.
#include "harness/daemon_fixture.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kx_test::installation;

constexpr const char* kNoDesktop = "env -u DISPLAY -u WAYLAND_DISPLAY";
constexpr const char* kSettings = "expect Would you like to start the Monitoring Service?\nsend n\nexpect Kestrix 11.2\n";

TEST(FirstMinutes, EnterInTextFieldsMovesThroughTheFirstRun) {
  installation inst;
  const std::string steps =
      "expect First Run Service Settings\nsend \\x1bn\n"
      // Enter on the bindings box: Next.
      "expect First Run HTTP Server Settings\nfocus Web Server Ports:\nsend \\r\n"
      // Enter in Confirm Password: Next, which adds the account (Back would show the ports page).
      "expect First Run Administrator Account\nsend \\x1b[Z \\tpw1\\tpw1\nfocus Confirm Password:\nsend \\r\n"
      "expect Kestrix Administrator Account Successfully Added.\nsend \\r\n"
      // Enter in the e-mail field: Next, to the last page.
      "expect First Run Default Kestrix Server Settings\nfocus Primary Kestrix Administrator's Email Address\n"
      "send admin@example.test\\r\n"
      "expect First Run Complete\ngone Working [\nfocus Finish\nsend \\x1bf\nexit 0\n";
  DRIVE(inst, steps, "firstrun", kNoDesktop);
  EXPECT_EQ(kx_test::xpath(inst.path("config.xml"), "count(/config/defaults)"), "0");
  EXPECT_TRUE(fs::exists(inst.path("config/serversettings.x")));
}

TEST(FirstMinutes, EnterOnEnableSslPressesOk) {
  installation inst;
  const std::string port = std::to_string(kx_test::free_port());
  const std::string steps =
      std::string(kSettings) + "send \\x1bw\nexpect SNMP Trap Listener\n"
      "send \\x1ba\nexpect Add Web Server Port\nsend  \nexpect < 0.0.0.0\nsend \\t" + port + "\\t\n"
      "focus Enable SSL\nsend \\r\n"
      // The dialog closed with OK: the binding is listed as plain HTTP.
      "expect SNMP Trap Listener\nexpect " + port + "\nabsent Add Web Server Port\n"
      "send \\t\\t\nfocus OK\nsend \\r\nexpect Save New Settings ?\nsend y\n"
      "expect Add Administrator Account\nsend \\x1b\nexit 0\n";
  DRIVE(inst, steps, "", kNoDesktop);
  EXPECT_EQ(kx_test::xpath(inst.path("config.xml"), "string(/config/server[port=\"" + port + "\"]/secure)"), "false");
}

// A service registered without an account runs as root: the page shows LocalSystem, and a new
// start type alone is saved with the account left as it is.
TEST(FirstMinutes, ServiceSettingsShowTheAccountAndSaveAStartTypeAlone) {
  installation inst(true, "");
  const std::string steps =
      std::string(kSettings) + "send \\x1be\nexpect Startup Type:\nexpect (*) LocalSystem Account:\n"
      "expect ( ) This Account:\nsend \\t\\t\nfocus Startup Type:\nexpect < Manual\nsend \\x1bOD\nexpect < Automatic\n"
      "send \\r\n"
      "expect Save New Settings ?\nsend y\n"
      "expect Would you like to Restart the Kestrix Service\nsend n\n"
      "expect Add Administrator Account\nsend \\x1b\nexit 0\n";
  DRIVE(inst, steps, "", kNoDesktop);
  platform::service_config cfg;
  ASSERT_EQ(inst.manager->query_config("KestrixSrv", cfg), 0u);
  EXPECT_EQ(cfg.start_type, uint32_t(platform::SERVICE_AUTO_START));
  EXPECT_EQ(cfg.account, "");
  const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
  EXPECT_NE(log.find("Service Settings: KestrixSrv runs as LocalSystem and starts Automatic; config.xml saved."),
            std::string::npos)
      << log;
}

// Without a desktop F1 shows the page's own help in the terminal, which Enter closes; on a page Esc
// ends the program, as the help says (and names the question it asks first).
TEST(FirstMinutes, HelpWithoutADesktopShowsInTheTerminal) {
  installation inst;
  const std::string steps =
      std::string(kSettings) +
      "send \\x1bOP\nexpect About the configuration program\nsend \\x1b[6~\n"
      "expect Esc ends the program from any page\nsend \\r\n"
      "send \\x1bw\nexpect SNMP Trap Listener\nsend \\x1bOP\nexpect Web server ports\nexpect Add, Edit and Delete\n"
      "send \\r\nexpect SNMP Trap Listener\nsend \\x1b\nexit 0\n";
  DRIVE(inst, steps, "", kNoDesktop);
  DRIVE(inst,
        std::string(kSettings) + "send \\x1be\nexpect Startup Type:\nsend \\x1bOP\nexpect Service settings\n"
                                 "absent give its password twice\nabsent are kept\nsend \\r\nexpect Startup Type:\n"
                                 "send \\x1b\nexit 0\n",
        "", kNoDesktop);
  EXPECT_FALSE(fs::exists(inst.path("xdg-open.log")));
}

// A first run left before its end prepares nothing that counts: the tool says so as it ends, the
// pages then say how to prepare the folder, and setup prepares it. A console installation (no
// registered service), as "kxConfig setup" is meant for.
TEST(FirstMinutes, ALeftFirstRunLeavesNoFolderStuck) {
  installation inst(false);
  const std::string no_registration = "expect Register the Monitoring Service and the Reporting Service now?\nsend n\n";
  DRIVE(inst,
        no_registration + "expect First Run Service Settings\nsend \\x1b\n"
                          "expect Do you really want to cancel the Wizard?\nsend y\n"
                          "expect The first run ended before it was complete.\nexit 1\n",
        "firstrun", kNoDesktop);
  ASSERT_TRUE(fs::exists(inst.path("config.xml")));
  DRIVE(inst, no_registration + "expect This installation is not prepared yet\nexpect kxConfig setup\n"
                                "focus Add Administrator Account\nsend \\x1b\nexit 0\n",
        "", kNoDesktop);
  const std::string out = kx_test::run_command("cd " + inst.root.path + " && env KX_PLATFORM_ROOT=" + inst.layer +
                                               " KX_SERVICE_MANAGER=local ./kxConfig setup 2>&1 </dev/null");
  EXPECT_NE(out.find("kxConfig setup: prepared "), std::string::npos) << out;
  EXPECT_EQ(kx_test::xpath(inst.path("config.xml"), "string(/config/server/bind)"), "127.0.0.1");
  DRIVE(inst, no_registration + "expect Add Administrator Account\nabsent not prepared\nsend \\x1b\nexit 0\n", "",
        kNoDesktop);
}

// Esc on the first screens of a first run on a folder `kxConfig setup` prepared: on the offer to
// register the services it declines (nothing is registered); on the first page No to its question
// keeps the page, Yes ends the run with 1 and the words that it did not do its work and that the
// folder stays prepared; no mark is left and config.xml is as it was.
TEST(FirstMinutes, AFirstRunLeftOnAPreparedFolderSaysItStaysPrepared) {
  installation inst(false);
  const std::string out = kx_test::run_command("cd " + inst.root.path + " && env KX_PLATFORM_ROOT=" + inst.layer +
                                               " KX_SERVICE_MANAGER=local ./kxConfig setup 2>&1 </dev/null");
  ASSERT_NE(out.find("kxConfig setup: prepared "), std::string::npos) << out;
  const std::string config_xml = kx_test::read_all(inst.path("config.xml"));
  DRIVE(inst,
        "expect Register the Monitoring Service and the Reporting Service now?\nsend \\x1b\n"
        "expect First Run Service Settings\nabsent are registered\nsend \\x1b\n"
        "expect Do you really want to cancel the Wizard?\nfocus No\nsend n\n"
        "gone Do you really want to cancel the Wizard?\nexpect First Run Service Settings\nsend \\x1b\n"
        "expect Do you really want to cancel the Wizard?\nsend y\n"
        "expect The first run was left before its finish: it did not write the first run's setti\n"
        "expect This installation was prepared before and stays so.\nexit 1\n",
        "firstrun", kNoDesktop);
  EXPECT_FALSE(fs::exists(inst.path("setup.unfinished")));
  EXPECT_EQ(kx_test::read_all(inst.path("config.xml")), config_xml);
  platform::service_config cfg;
  EXPECT_NE(inst.manager->query_config("KestrixSrv", cfg), 0u);
  EXPECT_NE(kx_test::read_all(inst.path("logs/kxConfig_log.txt")).find("The first run was left before its finish"),
            std::string::npos);
}

// A first run stopped by a signal on its pages (before and after its administrator account was
// written) ends with 128 plus the signal and says so on the screen and in the log; the folder
// stays unprepared, the configuration's pages then say what it has and which run did not finish,
// and the next setup removes what the run wrote below config and prepares it.
TEST(FirstMinutes, AStoppedFirstRunSaysSoAndTheNextSetupStartsOver) {
  const std::string to_account = "expect First Run Service Settings\nsend \\x1bn\n"
                                 "expect First Run HTTP Server Settings\nsend \\x1bn\n"
                                 "expect First Run Administrator Account\n";
  const struct {
    const char* signal;
    int code;
    std::string steps;  // to the page where the signal comes
    const char* words;
    const char* removed;
    const char* has;  // what the configuration's pages then say the folder has ("*": the account's name)
  } cases[] = {
      {"INT", 130, "expect First Run Service Settings\n", "Ctrl-C (SIGINT)", "the 0 files it wrote below config were",
       "it has no administrator account and no default settings"},
      {"TERM", 143,
       to_account + "send \\x1b[Z \\tpw\\tpw\\x1bn\nexpect Kestrix Administrator Account Successfully Added.\n"
                    "send \\r\nexpect First Run Default Kestrix Server Settings\n",
       "a TERM signal (SIGTERM)", "the 1 file it wrote below config was",
       "it has the administrator account \"*\" but no default settings"},
      {"HUP", 129, to_account, "the terminal's hang-up (SIGHUP)", "the 0 files it wrote below config were",
       "it has no administrator account and no default settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    installation inst;
    DRIVE(inst,
          c.steps + "signal " + c.signal + "\nexit " + std::to_string(c.code) + "\nexpect kxConfig: stopped by " +
              c.words + "\n",
          "firstrun", kNoDesktop);
    const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
    EXPECT_NE(log.find(std::string("stopped by ") + c.words + "; what its pages had saved before stays, nothing else "
                       "was changed. (exit code " + std::to_string(c.code) + ")"),
              std::string::npos)
        << log;
    // The configuration's pages say what the stopped run left, and that the next one starts over.
    DRIVE(inst, std::string(kSettings) + "expect This installation is not prepared yet\nsend \\x1b\nexit 0\n", "",
          kNoDesktop);
    const std::string said = std::string("This installation is not prepared yet: a first run (\"kxConfig firstrun\") did "
                                         "not finish on it, and ") +
                             c.has +
                             ". Prepare it with \"kxConfig setup\" (no questions) or \"kxConfig firstrun\" (the first "
                             "run's pages), which first remove what the unfinished run wrote below config.";
    const std::string pages_log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
    const size_t star = said.find('*');
    const size_t at = pages_log.find(said.substr(0, star));
    EXPECT_NE(at, std::string::npos) << pages_log;
    if (star != std::string::npos && at != std::string::npos) {
      const size_t name_end = pages_log.find('"', pages_log.find("account \"", at) + 9);
      EXPECT_EQ(pages_log.substr(name_end, said.size() - star - 1), said.substr(star + 1)) << pages_log;
    }
    const std::string again = kx_test::run_command("cd " + inst.root.path + " && env KX_PLATFORM_ROOT=" + inst.layer +
                                                   " KX_SERVICE_MANAGER=local KX_WEB_PORT=" +
                                                   std::to_string(kx_test::free_port()) +
                                                   " ./kxConfig setup 2>&1 </dev/null; echo rc=$?");
    EXPECT_NE(again.find(std::string("an earlier first run (\"kxConfig firstrun\") did not finish; ") + c.removed),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
    EXPECT_EQ(kx_test::run_command("ls " + inst.path("config/users") + " | wc -l"), "2\n");  // admin and Guest
  }
}

// The first run page by page on a folder that an interrupted "kxConfig setup" left (strace stops it
// with KILL half way through its defaults): what that setup wrote below config goes first, and the
// first run says so before its first page, so the folder ends with one set of the first run's
// defaults and one administrator, and its mark goes.
TEST(FirstMinutes, AFirstRunTakesUpAnInterruptedSetup) {
  ASSERT_EQ(kx_test::run_command("command -v strace >/dev/null && echo yes"), "yes\n");
  installation inst;
  const std::string killed = kx_test::run_command(
      "cd " + inst.root.path + " && env ASAN_OPTIONS=detect_leaks=0 KX_PLATFORM_ROOT=" + inst.layer +
      " KX_SERVICE_MANAGER=local strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=KILL:when=30 "
      "./kxConfig setup 2>&1 </dev/null; echo rc=$?");
  ASSERT_NE(killed.find("rc=137"), std::string::npos) << killed;
  ASSERT_TRUE(fs::exists(inst.path("setup.unfinished")));
  const std::string steps =
      "expect An earlier \"kxConfig setup\" was interrupted; the\nexpect and this first run prepares the folder\n"
      "send \\r\n"
      "expect First Run Service Settings\nsend \\x1bn\n"
      "expect First Run HTTP Server Settings\nfocus Web Server Ports:\nsend \\r\n"
      "expect First Run Administrator Account\nsend \\x1b[Z \\tpw1\\tpw1\nfocus Confirm Password:\nsend \\r\n"
      "expect Kestrix Administrator Account Successfully Added.\nsend \\r\n"
      "expect First Run Default Kestrix Server Settings\nfocus Primary Kestrix Administrator's Email Address\n"
      "send admin@example.test\\r\n"
      "expect First Run Complete\ngone Working [\nfocus Finish\nsend \\x1bf\nexit 0\n";
  DRIVE(inst, steps, "firstrun", kNoDesktop);
  EXPECT_FALSE(fs::exists(inst.path("setup.unfinished")));
  const std::string held = kx_test::run_command("/usr/bin/python3 " +
                                                kx_test::source_path("tests/configtool/data/setup_inventory.py") +
                                                " " + inst.root.path + " | tr -d '\\n'");
  for (const char* one : {"[\"record\",\"config/groups\",\"3899973\",\"Kestrix Host\",\"\"]",
                          "[\"record\",\"config/users\",\"3899996\",",
                          "[\"record\",\"config/filters\",\"3899979\",\"All Monitors\",\"\"]"}) {
    const size_t first = held.find(one);
    EXPECT_NE(first, std::string::npos) << one << "\n" << held;
    EXPECT_EQ(held.find(one, first + 1), std::string::npos) << one << "\n" << held;
  }
  const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
  EXPECT_NE(log.find("First run: An earlier \"kxConfig setup\" was interrupted; the "), std::string::npos) << log;
}

}  // namespace
