// Alerting across a stop, or a kill, and start of the service, with a real mail relay (aiosmtpd): a
// monitor still failing after the start sends no second alert for the step it had reached, and one
// that passes again, also one that recovered while the service was stopped, gets its "back up" mail.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "alert_availability.h"
#include "base/xml.h"
#include "config/record_file.h"
#include "harness/smtp_recorder.h"
#include "harness/test_paths.h"
#include "harness/test_port.h"
#include "store_records.h"
#include "test_support.h"

using namespace kxtest;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A port monitor tested every second, alerting from its first failure, with a profile holding a
// mail action that fires at the first alert step only (and on recovery) and a text log that
// writes every step with the monitor's critical failures.
struct AlertRestartRun : ::testing::Test {
  kx_test::smtp_recorder relay;
  installation inst;
  uint16_t watched = 0;
  std::string alerts = inst.tmp.path + "/alerts";

  void SetUp() override {
    if (!kx_test::smtp_recorder::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    ASSERT_TRUE(relay.start()) << relay.output();
    ::close(kx_test::loopback_tcp_socket(watched, false));  // bound and closed again: connecting is refused
    ASSERT_NE(watched, 0);
    std::filesystem::create_directories(inst.dir + "/internal/templates");
    std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                               inst.dir + "/internal/templates/tokens.t");
    std::filesystem::create_directories(alerts);
    config_set_store_root(inst.dir);
    write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                 "<col><u0>2</u0></col></group>");
    write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>d2</name></ui><addr>127.0.0.1</addr>"
                 "</nv><col><u0>10</u0></col></device>");
    write_record("<monitor><id>10</id><typeid>31</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn>"
                 "<down>1</down><lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>100</maxalerts>"
                 "<maxtest>10</maxtest><stats><enabled>false</enabled></stats><nv><ui><name>web door</name></ui>"
                 "<addr>127.0.0.1</addr><port>" + std::to_string(watched) + "</port></nv><parentid>2</parentid>"
                 "</monitor>");
    write_record("<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>ops</name><enabled>true</enabled></ui>"
                 "</nv><col><u0>40</u0><u1>41</u1></col><listing><u0>2</u0></listing></profile>");
    write_record("<alert><id>40</id><typeid>1000000</typeid><parentid>30</parentid><nv><ui><name>mail ops</name>"
                 "</ui><sendmail><u0>ops@example.test</u0></sendmail><emailfrom>kx@example.test</emailfrom></nv>"
                 "<content><bad><enabled>1</enabled><subject>web door down</subject><text>down</text></bad><good>"
                 "<enabled>1</enabled><subject>web door up</subject><text>up</text></good></content>" +
                 availability_always() + "<alertmap>1</alertmap></alert>");
    write_record("<alert><id>41</id><typeid>1000006</typeid><parentid>30</parentid><nv><ui><name>steps</name>"
                 "</ui><file>steps.txt</file><dir>" + alerts + "</dir><unixformat>1</unixformat></nv><content><bad>"
                 "<enabled>1</enabled><text>down %monitorcriticals%</text></bad></content>" + availability_always() +
                 "<alertmap>1-</alertmap></alert>");
    config_set_store_root(".");
    // A report link where nothing listens: never whatever reporting service runs on this machine.
    std::ofstream(inst.dir + "/config.xml") << "<config><reportingsrv><port>" +
                                                    std::to_string(kx_test::test_port(kx_test::port_tcp_udp)) +
                                                    "</port></reportingsrv></config>";
    std::ofstream(inst.dir + "/config/serversettings.x")
        << "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp><addr>"
           "127.0.0.1</addr><port>" + std::to_string(relay.port()) + "</port></smtp></mail></misc>";
  }

  std::string steps() const { return read_all(alerts + "/steps.txt"); }
  std::vector<std::string> subjects() const {
    std::vector<std::string> out;
    for (const auto& m : relay.messages()) out.push_back(m.header("Subject"));
    return out;
  }
  size_t mails(const std::string& subject) const {
    size_t n = 0;
    for (const std::string& s : subjects()) n += s == subject;
    return n;
  }
  std::string told() const {
    std::string all;
    for (const std::string& s : subjects()) all += s + "; ";
    std::string runs;
    for (const char* name : {"/run1.txt", "/run2.txt"}) runs += read_all(inst.tmp.path + name);
    return "mails: " + all + "\nsteps:\n" + steps() + "\nconsole:\n" + runs;
  }

  pid_t start(const std::string& name) { return inst.spawn({"debug"}, inst.tmp.path + "/" + name); }
  static bool stop(pid_t pid) { return pid > 0 && ::kill(pid, SIGINT) == 0 && installation::wait_exit(pid) == 0; }
  // The watched port opens again: the recovery is mailed; after the stop the first step's mail is
  // still the only one of the failure.
  void recovery_mailed_then_stop(pid_t pid) {
    uint16_t reopened = watched;
    const int listener = kx_test::loopback_tcp_socket(reopened, true);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(wait_for([&] { return mails("web door up") == 1; }, 60000)) << told();
    EXPECT_TRUE(stop(pid)) << read_all(inst.tmp.path + "/run2.txt");
    ::close(listener);
    EXPECT_EQ(mails("web door down"), 1u) << told();
  }
  std::string kept() const { return read_all(inst.dir + "/state/alerting.txt"); }
  // The critical failures and alerts sent that the file keeps for the monitor, when it is the one
  // line the service writes (0 0 otherwise).
  std::pair<uint32_t, uint32_t> kept_steps() const {
    const std::string text = kept();
    unsigned id = 0, failures = 0, criticals = 0, sent = 0, level = 0, since = 0;
    int end = 0;
    if (std::sscanf(text.c_str(), "%u %u %u %u %u %u\r\n%n", &id, &failures, &criticals, &sent, &level, &since,
                    &end) != 6 || id != 10 || size_t(end) != text.size())
      return {0, 0};
    return {criticals, sent};
  }
};

}  // namespace

TEST_F(AlertRestartRun, AFailureGoingOnAfterARestartIsNotAlertedAgainAndItsRecoveryIsMailed) {
  pid_t pid = start("run1.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return mails("web door down") == 1 && count_of(steps(), "down ") >= 3; }, 60000))
      << told();
  ASSERT_TRUE(stop(pid)) << read_all(inst.tmp.path + "/run1.txt");
  const size_t before = count_of(steps(), "down ");

  // Still failing after the start: the next steps are written, the first step's mail is not sent again.
  pid = start("run2.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return count_of(steps(), "down ") >= before + 2; }, 60000)) << told();
  recovery_mailed_then_stop(pid);
  // The critical failures went on counting: no step of the second run wrote "down 1" again.
  EXPECT_EQ(count_of(steps(), "down 1\n"), 1u) << told();
  EXPECT_FALSE(std::filesystem::exists(inst.dir + "/state/alerting.txt")) << "nothing fails at the stop";
}

TEST_F(AlertRestartRun, AMonitorThatRecoveredWhileTheServiceWasStoppedIsMailedBackUp) {
  pid_t pid = start("run1.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return mails("web door down") == 1; }, 60000)) << told();
  ASSERT_TRUE(stop(pid)) << read_all(inst.tmp.path + "/run1.txt");
  EXPECT_TRUE(std::filesystem::exists(inst.dir + "/state/alerting.txt")) << told();

  uint16_t reopened = watched;
  const int listener = kx_test::loopback_tcp_socket(reopened, true);
  ASSERT_GE(listener, 0);
  pid = start("run2.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return mails("web door up") == 1; }, 60000)) << told();
  EXPECT_TRUE(stop(pid)) << read_all(inst.tmp.path + "/run2.txt");
  ::close(listener);
  EXPECT_EQ(mails("web door down"), 1u) << told();
  // Nothing fails at this stop: nothing is kept for the next start.
  EXPECT_FALSE(std::filesystem::exists(inst.dir + "/state/alerting.txt"));
}

TEST_F(AlertRestartRun, AFailureGoingOnAfterAKillGoesOnFromTheStepsWrittenWhileRunning) {
  // What a fault left of an earlier run is said, once, and taken by nobody: the failure alerts afresh.
  kx_test::write_bytes(inst.dir + "/state/alerting.txt", "10 40 40 9 40 1700000000\r\n10 40 4");
  pid_t pid = start("run1.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return mails("web door down") == 1 && kept_steps().second >= 1; }, 60000)) << told();
  EXPECT_EQ(count_of(inst.log(), "alerting.txt is damaged (cut short in line 2)"), 1u) << inst.log();
  EXPECT_EQ(count_of(steps(), "down 1\n"), 1u) << told();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  installation::wait_exit(pid);
  const size_t before = steps().size();
  const uint32_t criticals = kept_steps().first;
  ASSERT_GE(criticals, 1u) << kept();

  // The next step after the start is the one after the counters written, not the first again.
  pid = start("run2.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return count_of(steps().substr(before), "down ") >= 2; }, 60000)) << told();
  EXPECT_EQ(steps().substr(before).rfind("down " + std::to_string(criticals + 1) + "\n", 0), 0u) << told();
  recovery_mailed_then_stop(pid);
  EXPECT_EQ(count_of(inst.log(), "is damaged"), 1u) << inst.log();
}
