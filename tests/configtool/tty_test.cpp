// kxConfig itself in a pseudo-terminal (tty_installation.h): start-up, command words, the
// navigation page, mouse clicks and boxes from other threads.
#include "config/record_file.h"
#include "platform/layer_root.h"
#include "tty_installation.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::installation;
using kx_test::test_name;

constexpr const char* kStartQuestion = "Would you like to start the Monitoring Service?";

TEST(ConfigToolTerminal, NonAdministratorGetsTheBoxAndTheLogLine) {
  installation inst;
  fs::create_directories(inst.path("logs"));
  ::chmod(inst.path("logs").c_str(), 0777);
  DRIVE(inst,
        "expect The Kestrix Configuration application requires\n"
        "expect root privileges (sudo ./kxConfig), or the account that owns\n"
        "expect Error\n"
        "send \\r\n"
        "exit 1\n",
        "", "setpriv --reuid=nobody --regid=nogroup --clear-groups");
  const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
  EXPECT_NE(log.find("[error] The Kestrix Configuration application requires root privileges (sudo ./kxConfig), or "
                     "the account that owns this console installation, to execute.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("********** kxConfig process launch **********"), std::string::npos);
}

TEST(ConfigToolTerminal, ServiceNotInstalled) {
  installation inst(false);
  fs::remove(inst.path("kxservice"));
  DRIVE(inst,
        "expect Detected that Monitoring Service is NOT installed.\n"
        "expect Please contact Varnholt for more information.\n"
        "send \\r\n"
        "exit 1\n");
  EXPECT_FALSE(fs::exists(inst.path("config.xml")));
}

// kxservice without a registered service is a console installation: the tool says what needs the
// service manager, offers to register, and on No opens the settings without the start question.
TEST(ConfigToolTerminal, ConsoleInstallationOffersRegistrationAndOpensTheSettings) {
  installation inst(false);
  DRIVE(inst,
        "expect console\n"
        "expect Register\n"
        "send n\n"
        "expect Kestrix 11.2\n"
        "send \\x1b\n"
        "exit 0\n");
  EXPECT_TRUE(fs::exists(inst.path("config.xml")));
  platform::service_config cfg;
  EXPECT_NE(inst.manager->query_config("KestrixSrv", cfg), 0u);
}

TEST(ConfigToolTerminal, WithoutATerminalOneLineAndExit) {
  installation inst;
  const std::string cmd = "cd " + inst.root.path + " && KX_PLATFORM_ROOT=" + inst.layer +
                          " KX_SERVICE_MANAGER=local ./kxConfig </dev/null >/dev/null 2>" + inst.path("err.txt");
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;  // nothing was done
  const std::string err = kx_test::read_file(inst.path("err.txt"));
  EXPECT_EQ(err, "kxConfig runs in a terminal only: standard input and output are not a terminal.\n");
  EXPECT_NE(kx_test::read_file(inst.path("logs/kxConfig_log.txt")).find("[error] kxConfig runs in a terminal only"),
            std::string::npos);
}

using kx_test::xpath;

constexpr const char* kDefaultXpath =
    "concat(/config/server/bind,\"/\",/config/server/port,\"/\",/config/server/secure,\"|\","
    "count(/config/sslcertificate/node()),\"|\",/config/iprangedeny)";

TEST(ConfigToolTerminal, DefaultConfigInANetworkNamespace) {
  {
    installation inst;
    DRIVE(inst,
          std::string("expect ") + kStartQuestion + "\nsend n\nexpect Kestrix 11.2\nsend \\x1b\nexit 0\n", "",
          "unshare -n --");
    EXPECT_EQ(xpath(inst.path("config.xml"), kDefaultXpath), "0.0.0.0/443/true|0|false");
    EXPECT_EQ(inst.service_state(), platform::SERVICE_STOPPED);
  }
  {
    installation inst;
    const std::string holder =
        "unshare -n -- /usr/bin/python3 -c \"import os,socket,sys; s=socket.socket(); s.bind(('0.0.0.0',443)); "
        "s.listen(1); os.set_inheritable(s.fileno(), True); os.execv(sys.argv[1], sys.argv[1:])\"";
    DRIVE(inst,
          "expect We are unable to bind to port 443 and therefore could not\n"
          "send \\r\n" +
              std::string("expect ") + kStartQuestion + "\nsend n\nexpect Kestrix 11.2\nsend \\x1b\nexit 0\n",
          "", holder);
    EXPECT_EQ(xpath(inst.path("config.xml"), kDefaultXpath), "0.0.0.0/8080/false|0|false");
  }
}

// A config.xml the program cannot use is left as it is, and the box and the log say why.
TEST(ConfigToolTerminal, RefusedConfigXmlIsLeftAlone) {
  struct refused {
    std::string text, shown, logged;
  } cases[] = {
      {std::string(10485760, ' '), "expect The following file cannot be used: config.xml (it is 10",
       "[warning] The following file cannot be used: config.xml (it is 10 MB or larger). Nothing was changed"},
      {"no xml here", "expect The following file is corrupt: config.xml. Unable to load vital",
       "[warning] The following file is corrupt: config.xml. Unable to load vital configuration settings.\n"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.shown);
    installation inst;
    kx_test::write_file(inst.path("config.xml"), c.text);
    DRIVE(inst, c.shown + "\nexpect Warning\nsend \\r\nexit 1\n");
    EXPECT_EQ(kx_test::read_file(inst.path("config.xml")), c.text);
    const std::string log = kx_test::read_file(inst.path("logs/kxConfig_log.txt"));
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST(ConfigToolTerminal, StoppedServiceIsStartedOnYesOnly) {
  {
    installation inst;
    DRIVE(inst, std::string("expect ") + kStartQuestion + "\nexpect Question\nsend n\nexpect Kestrix 11.2\n" +
                    "send \\x1b\nexit 0\n");
    EXPECT_EQ(inst.service_state(), platform::SERVICE_STOPPED);
    EXPECT_FALSE(fs::exists(inst.path("started.txt")));
  }
  {
    installation inst;
    DRIVE(inst, std::string("expect ") + kStartQuestion + "\nsend y\nexpect Kestrix 11.2\nsend \\x1b\nexit 0\n");
    EXPECT_EQ(inst.service_state(), platform::SERVICE_RUNNING);
    EXPECT_EQ(kx_test::read_file(inst.path("started.txt")), "started\n");
  }
}

// Two installations, one local service manager: KestrixSrv is registered for the first one's
// kxservice and stopped. kxConfig in the second folder says once whose service that is and asks
// neither to start it nor to register this one; the first one's service stays stopped.
TEST(ConfigToolTerminal, AnotherInstallationsServiceIsNotOffered) {
  installation registered;
  installation here(false);
  here.layer = registered.layer;
  DRIVE(here, "expect the kxservice of another installation, in " + registered.root.path +
                  ". This\nexpect Nothing is started, stopped or changed for the service of\nsend \\r\n" +
                  "absent " + kStartQuestion + "\nabsent Register the Monitoring Service\nexpect Kestrix 11.2\n" +
                  "send \\x1b\nexit 0\n");
  EXPECT_EQ(registered.service_state(), platform::SERVICE_STOPPED);
  EXPECT_FALSE(fs::exists(registered.path("started.txt")));
  EXPECT_FALSE(fs::exists(here.path("started.txt")));
}

TEST(ConfigToolTerminal, ServiceProgramMissingIsCorruption) {
  installation inst;
  fs::remove(inst.path("kxservice"));
  DRIVE(inst, "expect Detected Corruption in Monitoring Service.\nsend \\r\nexit 1\n");
}

// The titles a first-run sheet walks through with Next, ending on the page that shows Finish; then
// Esc and Yes to the wizard's question: a first run left so did not do its work (exit 1).
std::string first_run_walk(const std::vector<std::string>& titles) {
  std::string s = "absent " + std::string(kStartQuestion) + "\n";
  for (size_t i = 0; i < titles.size(); ++i) {
    s += "expect " + titles[i] + "\n";
    // The administrator step needs an account: a standard one, with its password typed twice.
    if (titles[i] == "First Run Administrator Account") {
      s += "send \\x1b[Z \\tpw\\tpw\\x1bn\nexpect Kestrix Administrator Account Successfully Added.\nsend \\r\n";
      continue;
    }
    s += i + 1 < titles.size() ? "absent Finish\nsend \\x1bn\n" : "expect Finish\n";
  }
  return s + "send \\x1b\nexpect Do you really want to cancel the Wizard?\nsend y\nexit 1\n";
}

const std::vector<std::string> kFirstRun5 = {"First Run Service Settings", "First Run HTTP Server Settings",
                                             "First Run Administrator Account",
                                             "First Run Default Kestrix Server Settings", "First Run Complete"};

TEST(ConfigToolTerminal, CommandWords) {
  struct word_case {
    const char* args;
    std::string steps;
  };
  const std::vector<word_case> cases = {
      {"firstrun", first_run_walk(kFirstRun5)},
      {"/firstrun", first_run_walk(kFirstRun5)},
      // A word after the command word is refused too.
      {"-firstrun more words", "expect unknown argument \"more\"\nexit 64\n"},
      // A first word the tool does not take: the usage, and no page.
      {"FIRSTRUN", "expect unknown argument \"FIRSTRUN\"\nexpect usage: kxConfig [setup | firstrun\nexit 64\n"},
      {"other firstrun", "expect unknown argument \"other\"\nexit 64\n"},
      {"--help", "expect usage: kxConfig [setup | firstrun | upgrade | v8dbutil]\nexit 0\n"},
      {"upgrade", first_run_walk({"First Run Service Settings", "First Run Complete"})},
  };
  // Each case has an installation and a network of its own, and they run side by side. The
  // installations are made first: a program file still open for its copy cannot be started by a
  // child forked meanwhile.
  std::vector<std::unique_ptr<installation>> insts;
  for (size_t i = 0; i < cases.size(); ++i) insts.push_back(std::make_unique<installation>());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i)
    runs.emplace_back([&c = cases[i], &inst = *insts[i]] {
      SCOPED_TRACE(c.args);
      ASSERT_EQ(kx_test::enter_run_network(), "");
      DRIVE(inst, c.steps, c.args);
    });
  for (std::thread& t : runs) t.join();
}

TEST(ConfigToolTerminal, FirstRunWithStoredServerSettingsHasNoDefaultsPage) {
  installation inst;
  fs::create_directories(inst.path("config"));
  kx_test::write_file(inst.path("config/serversettings.x"), "<x><id>1</id><typeid>3899999</typeid></x>");
  fs::remove(inst.path("kxservice"));  // never looked for in first-run mode
  DRIVE(inst, first_run_walk({"First Run Service Settings", "First Run HTTP Server Settings",
                              "First Run Administrator Account", "First Run Complete"}),
        "firstrun");
}

TEST(ConfigToolTerminal, RepairWordStartsTheServiceAndOpensTheNormalSheet) {
  {
    // No repair program: refused with its reason before anything is started.
    installation inst;
    DRIVE(inst,
          "expect The database repair program kx8dbrepair\nexpect nothing was repaired.\nexpect Error\n"
          "send \\r\nexit 1\n",
          "v8dbutil");
    EXPECT_NE(inst.service_state(), platform::SERVICE_RUNNING);
  }
  {
    installation inst;
    kx_test::write_file(inst.path("kx8dbrepair"), "#!/bin/sh\necho \"ran $# $PWD\" > repair.txt\necho output\n");
    ::chmod(inst.path("kx8dbrepair").c_str(), 0755);
    DRIVE(inst, "absent Would you like\nexpect Kestrix 11.2\nsend \\x1b\nexit 0\n", "v8dbutil");
    EXPECT_EQ(kx_test::read_file(inst.path("repair.txt")), "ran 0 " + inst.root.path + "\n");
    EXPECT_EQ(inst.service_state(), platform::SERVICE_RUNNING);
  }
  {
    // A repair that fails is said, the sheet opens still, and the run ends non-zero.
    installation inst;
    kx_test::write_file(inst.path("kx8dbrepair"), "#!/bin/sh\nexit 3\n");
    ::chmod(inst.path("kx8dbrepair").c_str(), 0755);
    DRIVE(inst,
          "expect did not repair the database\nexpect exit code 3.\nsend \\r\nexpect Kestrix 11.2\nsend \\x1b\n"
          "exit 1\n",
          "v8dbutil");
  }
}

TEST(ConfigToolTerminal, NavigationStackFocusHelpAndClose) {
  installation inst;
  const std::string steps = std::string("expect ") + kStartQuestion +
                            "\nsend n\n"
                            "expect Kestrix 11.2\n"
                            "expect Configure Run-time Communications and Service Environment settings.\n"
                            "focus Add Administrator Account\n"
                            // Alt+S opens the SSL page; OK leads back with the focus on its button.
                            "send \\x1bs\nexpect Communications: SSL\nexpect Change the certificate Kestrix uses\n"
                            "absent Add Administrator Account\n"
                            "send \\r\nexpect Communications: Lockout\nfocus Communications: SSL\n"
                            // Alt+L, then Cancel (past the page's controls and OK) leads back onto the
                            // Lockout button.
                            "send \\x1bl\nexpect Allow or Disallow access to Kestrix based on\n"
                            "send \\t\\t\\t\\t\\t\nfocus Cancel\nsend \\r\nexpect Add Administrator Account\n"
                            "focus Communications: Lockout\n"
                            // Help from the navigation page.
                            "send \\x1bOP\npause 0.5\n"
                            // Tab order: from Lockout over SSL and Service Settings onto OK, which closes.
                            "send \\t\\t\\t\nfocus OK\nsend \\r\nexit 0\n";
  // With a desktop the help page goes to its opener.
  DRIVE(inst, steps, "", "env DISPLAY=:97");
  EXPECT_EQ(kx_test::read_file(inst.path("xdg-open.log")),
            "file://" + inst.root.path + "/internal/help/kxMonAG_Config_AboutConfiguration.htm\n");

  // The stack order on the screen kept after the first display.
  const std::string screen = kx_test::read_file(kx_test::binary_path("tests/configtool/screens/") +
                                                test_name() + "/1/03.txt");
  std::vector<size_t> at;
  for (const char* t : {"Add Administrator Account", "Communications: Web Server Ports", "Communications: Lockout",
                        "Communications: SSL", "Service Settings"})
    at.push_back(screen.find(t));
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i << "\n" << screen;
    if (i) {
      EXPECT_LT(at[i - 1], at[i]);
    }
  }
}

TEST(ConfigToolTerminal, CancelOnTheNavigationPageCloses) {
  installation inst;
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nsend \\t\\t\\t\\t\\t\\t\nfocus Cancel\nsend \\r\nexit 0\n");
}

TEST(ConfigToolTerminal, MouseClicksPressButtons) {
  installation inst;
  // xterm mouse reports (SGR form): button 1 pressed and released at column 11, row 21 (the
  // Service Settings button, below the three lines saying the folder is not prepared), then at the
  // OK button of the bottom row.
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nexpect This installation is not prepared yet\n"
                  "send \\x1b[<0;11;21M\\x1b[<0;11;21m\n"
                  "expect Control what account context the Kestrix Service (KestrixSrv) runs under.\n"
                  "send \\x1b[<0;56;24M\\x1b[<0;56;24m\n"
                  "expect Add Administrator Account\nfocus Service Settings\nsend \\x1b\nexit 0\n");
}

// An administrator with an empty password is refused with the reason, and nothing is written.
TEST(ConfigToolTerminal, AnAdministratorWithoutAPasswordIsRefused) {
  installation inst;
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nsend \\x1ba\nexpect Username and Domain:\n"
                  "send \\x1b[Z \nexpect Confirm Password:\nsend admin\\r\n"
                  "expect The account was not added: a Kestrix Administrator Account needs\nexpect Error\n"
                  "send \\r\nexpect Confirm Password:\nsend \\x1b\nexpect Abort Changes to Kestrix Settings ?\n"
                  "send y\nexit 0\n");
  EXPECT_FALSE(fs::exists(inst.path("config/users")) && !fs::is_empty(inst.path("config/users")));
}

// At 60x15 the menu scrolls to the focused entry, and nothing is drawn over the buttons.
TEST(ConfigToolTerminal, ASmallTerminalScrollsToEveryMenuEntry) {
  installation inst;
  ::setenv("KX_TTY_SIZE", "60x15", 1);
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nfocus Add Administrator Account\nabsent Service Settings\n"
                  "expect [ OK ] [ Cancel ] [ Help ]\n"
                  "send \\t\\t\\t\\t\nfocus Service Settings\nabsent Add Administrator Account\n"
                  "expect [ OK ] [ Cancel ] [ Help ]\n"
                  "send \\r\nexpect Startup Type:\nsend \\x1b\nexit 0\n");
  ::unsetenv("KX_TTY_SIZE");
}

// A terminal without an alternate screen (vt100) is cleared at the end; one that cannot place the
// cursor (dumb) is refused as an unknown one is, with a non-zero exit.
TEST(ConfigToolTerminal, TerminalsWithoutAlternateScreenOrCursorAddressing) {
  installation inst;
  ::setenv("KX_TTY_TERM", "vt100", 1);
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nsend \\x1b\nexit 0\nabsent Kestrix Configuration Program\n"
                  "absent Add Administrator Account\n");
  ::setenv("KX_TTY_TERM", "dumb", 1);
  DRIVE(inst, "expect the terminal type \"dumb\" cannot place the\nexit 1\n");
  ::unsetenv("KX_TTY_TERM");
}

TEST(ConfigToolTerminal, AdministratorAccountAddedOnOk) {
  installation inst;
  DRIVE(inst, std::string("expect ") + kStartQuestion +
                  "\nsend n\nexpect Kestrix 11.2\nsend \\x1ba\nexpect Username and Domain:\n"
                  // Standard account: name, password twice (never shown), Enter presses OK.
                  "send \\x1b[Z \nexpect Confirm Password:\nsend admin\\tpw-one\\tpw-one\nexpect [******\n"
                  "absent pw-one\nsend \\r\nexpect Kestrix Administrator Account Successfully Added.\n"
                  "send \\r\nexpect Communications: Web Server Ports\nsend \\x1b\nexit 0\n");
  size_t records = 0;
  for (const auto& e : fs::directory_iterator(inst.path("config/users"))) {
    ++records;
    EXPECT_EQ(kx_test::read_file(e.path().string()).find("pw-one"), std::string::npos);
  }
  EXPECT_EQ(records, 1u);
}

TEST(TerminalToolkit, ABoxFromAnotherThreadIsShownByTheWindowThread) {
  kx_test::temp_folder dir;
  kx_test::write_file(dir.path + "/steps.txt",
                      "expect Asked from a worker thread\nexpect Question\nfocus No\nsend \\t\nfocus Yes\n"
                      "send \\r\nexit 0\n");
  const std::string cmd = "cd " + dir.path + " && /usr/bin/python3 " + kx_test::test_data() + "/tty_driver.py " + dir.path +
                          "/steps.txt " + kx_test::binary_dir() + "/tests/configtool/screens/box_from_thread -- " +
                          kx_test::program_file("configtool_box_from_thread") + " 2>" + dir.path + "/err.txt";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << kx_test::read_file(dir.path + "/err.txt");
  EXPECT_EQ(kx_test::read_file(dir.path + "/box_answer.txt"), "6\n");
}

}  // namespace
