// Alerting in a running service: a stored port monitor fails and recovers, its profile's text-log
// action writes the expanded bad and recovery texts at the failure numbers of its alert map, and a
// disabled profile sends nothing and logs "alerting unavailable"; a text log that cannot be written,
// a program alert and event log alerts read where they arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/record_file.h"
#include "store_records.h"
#include "syslog_stamp.h"
#include "test_support.h"
#include "harness/test_paths.h"
#include "harness/test_port.h"

using namespace kxtest;

namespace {



std::string port_monitor(int64_t id, int64_t device, const std::string& name, uint16_t port, int max_alerts = 5) {
  return "<monitor><id>" + std::to_string(id) +
         "</id><typeid>31</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>1</down>"
         "<lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>" + std::to_string(max_alerts) +
         "</maxalerts><maxtest>10</maxtest>"
         "<stats><enabled>false</enabled></stats><nv><ui><name>" + name +
         "</name></ui><addr>127.0.0.1</addr><port>" + std::to_string(port) + "</port></nv><parentid>" +
         std::to_string(device) + "</parentid></monitor>";
}

std::string availability() {
  std::string s;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    s += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  return "<availability>" + s + "</availability>";
}

std::string profile(int64_t id, int64_t action, int64_t device, const char* enabled) {
  return "<profile><id>" + std::to_string(id) + "</id><typeid>3899990</typeid><nv><ui><name>p" +
         std::to_string(id) + "</name><enabled>" + enabled + "</enabled></ui></nv><col><u0>" +
         std::to_string(action) + "</u0></col><listing><u0>" + std::to_string(device) + "</u0></listing></profile>";
}

std::string text_log(int64_t id, int64_t profile, const std::string& dir, const std::string& file) {
  return "<alert><id>" + std::to_string(id) + "</id><typeid>1000006</typeid><parentid>" + std::to_string(profile) +
         "</parentid><nv><ui><name>log" + std::to_string(id) + "</name></ui><file>" + file + "</file><dir>" + dir +
         "</dir><unixformat>1</unixformat></nv><content><bad><enabled>1</enabled><text>%monitor[ui/name]% is "
         "down</text></bad><good><enabled>1</enabled><text>%monitor[ui/name]% is up</text></good></content>" +
         availability() + "<alertmap>1,3-</alertmap></alert>";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A datagram socket bound at `path` where a service's event log reports arrive; -1 when none could
// be made.
int bound_log_socket(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  std::strcpy(a.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The store of a service whose port monitor "web door" (10, on device 2) fails until the test listens
// on `port`, with the token template and profile 30 holding the actions (their ids from 40 on).
void write_failing_door(installation& inst, uint16_t port, const std::vector<std::string>& actions) {
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                             inst.dir + "/internal/templates/tokens.t");
  std::string col;
  for (size_t i = 0; i < actions.size(); ++i)
    col += "<u" + std::to_string(i) + ">" + std::to_string(40 + i) + "</u" + std::to_string(i) + ">";
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>d2</name></ui><addr>127.0.0.1</addr></nv>"
               "<col><u0>10</u0></col></device>");
  write_record(port_monitor(10, 2, "web door", port, 100));
  write_record("<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>p30</name><enabled>true</enabled></ui></nv>"
               "<col>" + col + "</col><listing><u0>2</u0></listing></profile>");
  for (const std::string& a : actions) write_record(a);
  config_set_store_root(".");
}

// A port refused now, which the test may listen on later.
uint16_t refused_port() {
  uint16_t port = 0;
  ::close(kx_test::loopback_tcp_socket(port, false));  // bound and closed again: connecting is refused
  EXPECT_NE(port, 0);
  return port;
}

}  // namespace

TEST(AlertRun, TextLogFollowsTheAlertMapAndTheRecovery) {
  uint16_t port = 0;
  ::close(kx_test::loopback_tcp_socket(port, false));  // bound and closed again: connecting is refused
  ASSERT_NE(port, 0);
  uint16_t other = 0;
  ::close(kx_test::loopback_tcp_socket(other, false));

  installation inst;
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                             inst.dir + "/internal/templates/tokens.t");
  const std::string alerts = inst.tmp.path + "/alerts";
  std::filesystem::create_directories(alerts);
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0><u1>3</u1></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>d2</name></ui><addr>127.0.0.1</addr></nv>"
               "<col><u0>10</u0></col></device>");
  write_record("<device><id>3</id><typeid>3899973</typeid><nv><ui><name>d3</name></ui><addr>127.0.0.1</addr></nv>"
               "<col><u0>11</u0></col></device>");
  write_record(port_monitor(10, 2, "web door", port));
  write_record(port_monitor(11, 3, "back door", other));
  write_record(profile(30, 40, 2, "true"));
  write_record(profile(31, 41, 3, "0"));
  write_record(text_log(40, 30, alerts, "on.txt"));
  write_record(text_log(41, 31, alerts, "off.txt"));
  config_set_store_root(".");
  // "alertna" on: a failure that chooses no action says so in the service log.
  std::ofstream(inst.dir + "/config/logsettings.x")
      << "<misc><id>5000</id><typeid>3899988</typeid><nv><rights><alertna>true</alertna></rights></nv></misc>";

  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string on = alerts + "/on.txt";
  // Failures 1, 3 and 4 write; failure 2 does not.
  const bool bad = wait_for([&] { return count_of(read_all(on), "web door is down\n") >= 3; }, 30000);
  uint16_t reopened = port;
  const int listener = kx_test::loopback_tcp_socket(reopened, true);
  const bool up = listener >= 0 && wait_for([&] { return read_all(on).find("web door is up\n") != std::string::npos; },
                                            30000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  if (listener >= 0) ::close(listener);
  ASSERT_TRUE(bad) << read_all(out) << read_all(on);
  ASSERT_TRUE(up) << read_all(on);

  const std::string stdout_text = read_all(out);
  // Failure 2 chose nothing: the probe run said so once for this monitor before the later alerts.
  EXPECT_NE(stdout_text.find("no alerts were sent for monitor 10\n"), std::string::npos) << stdout_text;
  const std::string written = read_all(on);
  EXPECT_EQ(written.rfind("web door is down\n", 0), 0u) << written;
  // The disabled profile's action never wrote.
  EXPECT_FALSE(std::filesystem::exists(alerts + "/off.txt"));
  EXPECT_NE(stdout_text.find("no alerts were sent for monitor 11\n"), std::string::npos) << stdout_text;
  // Each condition once when it starts and once when it ends, however often the monitor is tested.
  EXPECT_EQ(count_of(stdout_text, "no alerts were sent for monitor 11\n"), 1u) << stdout_text;
  EXPECT_EQ(count_of(stdout_text, "no alerts were sent for monitor 10\n"), 1u) << stdout_text;
  EXPECT_LT(stdout_text.find("no alerts were sent for monitor 10\n"),
            stdout_text.find("alerts are sent again for monitor 10\n"))
      << stdout_text;
  // Each failure that chose nothing logged the runtime event, naming its monitor.
  const std::string log = inst.log() + stdout_text;
  const size_t event = log.find("alerting unavailable");
  ASSERT_NE(event, std::string::npos) << log;
  const std::string line = log.substr(event, log.find('\n', event) - event);
  EXPECT_NE(line.find("back door"), std::string::npos) << line;
  EXPECT_NE(line.find("11"), std::string::npos) << line;
}

// A mail alert whose relay takes the connection and never answers is still going when the service
// stops: the stop waits for it only briefly, and the log says which alert's fate is not known.
TEST(AlertRun, StopSaysWhichAlertsWereStillBeingSent) {
  uint16_t port = 0;
  ::close(kx_test::loopback_tcp_socket(port, false));  // the watched port: connecting is refused
  uint16_t relay = 0;
  const int silent = kx_test::loopback_tcp_socket(relay, true);  // the kernel takes connections; nobody answers
  ASSERT_GE(silent, 0);

  installation inst;
  std::filesystem::create_directories(inst.dir + "/internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"),
                             inst.dir + "/internal/templates/tokens.t");
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>d2</name></ui><addr>127.0.0.1</addr></nv>"
               "<col><u0>10</u0></col></device>");
  write_record(port_monitor(10, 2, "web door", port));
  write_record(profile(30, 40, 2, "true"));
  write_record("<alert><id>40</id><typeid>1000000</typeid><parentid>30</parentid><nv><ui><name>mail ops</name></ui>"
               "<sendmail><u0>ops@127.0.0.1</u0></sendmail><emailfrom>kx@127.0.0.1</emailfrom></nv><content><bad>"
               "<enabled>1</enabled><text>down</text></bad></content>" + availability() +
               "<alertmap>1</alertmap></alert>");
  config_set_store_root(".");
  std::ofstream(inst.dir + "/config/serversettings.x")
      << "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp><addr>"
         "127.0.0.1</addr><port>" + std::to_string(relay) + "</port></smtp></mail></misc>";

  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // The alert's connection waits in the relay's queue.
  pollfd p{silent, POLLIN, 0};
  const bool connected = wait_for([&] { return ::poll(&p, 1, 0) == 1; }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ::close(silent);
  ASSERT_TRUE(connected) << read_all(out) << inst.log();
  const std::string log = inst.log() + read_all(out);
  EXPECT_NE(log.find("alert \"mail ops\" for monitor \"web door\" was still being sent when the service stopped"),
            std::string::npos)
      << log;
  // Its thread still runs: the process ends without the teardown that thread would meet, and says so.
  EXPECT_NE(log.find("the service ends with work still running on its threads"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

// A text log whose folder is missing fails at every failure of its monitor: the service log names
// the file and the reason once, and says once that it is sent again when the folder is there.
TEST(AlertRun, ATextLogThatCannotBeWrittenIsSaidOnceAndSoIsItsReturn) {
  const uint16_t port = refused_port();
  installation inst;
  const std::string alerts = inst.tmp.path + "/alerts", later = alerts + "/later";
  std::filesystem::create_directories(alerts);
  auto log_action = [&](int64_t id, const std::string& dir) {
    return "<alert><id>" + std::to_string(id) + "</id><typeid>1000006</typeid><parentid>30</parentid><nv><ui><name>log" +
           std::to_string(id) + "</name></ui><file>steps.txt</file><dir>" + dir +
           "</dir><unixformat>1</unixformat></nv><content><bad><enabled>1</enabled><text>%monitor[ui/name]% is down"
           "</text></bad></content>" + availability() + "<alertmap>1-</alertmap></alert>";
  };
  // 40 writes at every failure: the test's count of them.
  write_failing_door(inst, port, {log_action(40, alerts), log_action(41, later)});

  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string failed = "alert \"log41\" for monitor \"web door\" was not sent: The alert could not be written "
                             "to the text log file \"" + later + "/steps.txt\": " +
                             "The system cannot find the path specified. (0x3)";
  const std::string again = "alert \"log41\" is sent again (monitor \"web door\")";
  auto said = [&] { return inst.log(); };
  auto lines = [&](const std::string& file) { return count_of(read_all(file), "web door is down\n"); };
  // Three failures alerted, the failing action's first one said.
  const bool failing =
      wait_for([&] { return lines(alerts + "/steps.txt") >= 3 && count_of(said(), failed) >= 1; }, 60000);
  std::filesystem::create_directories(later);
  const size_t before = lines(alerts + "/steps.txt");
  const bool writing = failing && wait_for([&] { return lines(later + "/steps.txt") >= 2; }, 60000);
  // Failures after the return that were written do not say it again.
  const bool more = writing && wait_for([&] { return lines(alerts + "/steps.txt") >= before + 3; }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(failing && writing && more) << said() << read_all(out);
  EXPECT_EQ(count_of(said(), failed), 1u) << said();
  EXPECT_EQ(count_of(said(), again), 1u) << said();
  EXPECT_LT(said().find(failed), said().find(again)) << said();
}

// A program alert of a running service: each failure runs the program once with the expanded text as
// its one argument and the action's variables in its environment, in its start folder.
TEST(AlertRun, AProgramAlertGetsItsExpandedTextAndVariables) {
  const uint16_t port = refused_port();
  installation inst;
  const std::string work = inst.tmp.path + "/work", out_file = work + "/runs.txt";
  std::filesystem::create_directories(work);
  {
    std::ofstream script(work + "/alert.sh");
    script << "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$KX_TEAM\" \"$(pwd)\" >> \"$KX_OUT\"\nexit 2\n";
  }
  std::filesystem::permissions(work + "/alert.sh", std::filesystem::perms::owner_all);
  write_failing_door(
      inst, port,
      {"<alert><id>40</id><typeid>1000010</typeid><parentid>30</parentid><nv><ui><name>run</name></ui><file>alert.sh"
       "</file><dir>" + work + "</dir><startdir>" + work + "</startdir><putenv><a><name>KX_OUT</name><value>" +
       out_file + "</value></a><b><name>KX_TEAM</name><value>ops  night</value></b></putenv></nv><content><bad>"
       "<enabled>1</enabled><text>%monitor[ui/name]% is down; $(id) \"x\"</text></bad></content>" + availability() +
       "<alertmap>1-</alertmap></alert>"});

  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const bool ran = wait_for([&] { return count_of(read_all(out_file), "\n") >= 2; }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(ran) << read_all(out) << inst.log();
  const std::string runs = read_all(out_file);
  const std::string once = "1|web door is down; $(id) \"x\"|ops  night|" + work + "\n";
  EXPECT_EQ(runs.substr(0, 2 * once.size()), once + once) << runs;
  // Its exit code of 2 is still a delivered alert: the log says no failure of it.
  EXPECT_EQ(inst.log().find("alert \"run\" for monitor \"web door\" was not sent"), std::string::npos) << inst.log();
}

// An event log alert of a running service, read at the system log socket the test binds: the
// failure and the recovery each as one report with its event id, its type's priority and the
// expanded text.
TEST(AlertRun, EventLogAlertsReachTheSystemLogWithTheirIdsAndTexts) {
  const uint16_t port = refused_port();
  installation inst;
  const std::string socket_path = inst.tmp.path + "/log";
  const int fd = bound_log_socket(socket_path);
  ASSERT_GE(fd, 0);
  write_failing_door(
      inst, port,
      {"<alert><id>40</id><typeid>1000005</typeid><parentid>30</parentid><nv><ui><name>events</name></ui></nv>"
       "<content><bad><enabled>1</enabled><eventtype>1</eventtype><text>%monitor[ui/name]% is down</text></bad><good>"
       "<enabled>1</enabled><eventtype>4</eventtype><text>%monitor[ui/name]% is up</text></good></content>" +
       availability() + "<alertmap>1</alertmap></alert>"});

  ::setenv("KX_EVENT_LOG_SOCKET", socket_path.c_str(), 1);
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ::unsetenv("KX_EVENT_LOG_SOCKET");
  ASSERT_GT(pid, 0);
  // The alerts' reports, in order; the service's own reports of other events are passed over.
  std::vector<std::string> alerts;
  auto next_alert = [&] {
    const size_t want = alerts.size() + 1;
    return wait_for([&] {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 0) == 1) {
        char b[70000];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        const std::string d(b, size_t(n));
        if (d.find(": event 0xC000000") != std::string::npos) alerts.push_back(d);
      }
      return alerts.size() >= want;
    }, 60000);
  };
  const bool down = next_alert();
  uint16_t reopened = port;
  const int listener = down ? kx_test::loopback_tcp_socket(reopened, true) : -1;
  const bool up = listener >= 0 && next_alert();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  if (listener >= 0) ::close(listener);
  ::close(fd);
  ASSERT_TRUE(down && up) << read_all(out) << inst.log();
  const struct {
    const char* priority;
    const char* tail;
  } want[] = {{"<27>", ": event 0xC0000001: web door is down"}, {"<30>", ": event 0xC0000002: web door is up"}};
  ASSERT_EQ(alerts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(alerts[i].starts_with(want[i].priority)) << alerts[i];
    EXPECT_TRUE(alerts[i].ends_with("KestrixSrv[" + std::to_string(pid) + "]" + want[i].tail)) << alerts[i];
  }
}

// A running service's event log alert names the moment it was sent by its datagram's stamp and by
// its text's %now% token alike, in the zone the pages show: far east and west of UTC, and in
// Pacific/Chatham, whose 12:45 the zone table has no row for (the pages show the nearest row's
// time, 45 minutes off the operating system's own rules).
TEST(AlertRun, AnEventLogAlertsStampAndItsTextTellOneTime) {
  for (const char* zone : {"Pacific/Chatham", "Asia/Kathmandu", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    const uint16_t port = refused_port();
    installation inst;
    const std::string socket_path = inst.tmp.path + "/log";
    const int fd = bound_log_socket(socket_path);
    ASSERT_GE(fd, 0);
    write_failing_door(inst, port,
                       {"<alert><id>40</id><typeid>1000005</typeid><parentid>30</parentid><nv><ui><name>events</name>"
                        "</ui></nv><content><bad><enabled>1</enabled><eventtype>1</eventtype><text>down at "
                        "%now[yyyy-MM-dd HH:mm:ss]%</text></bad></content>" +
                        availability() + "<alertmap>1</alertmap></alert>"});
    inst.env = {std::string("TZ=") + zone, "KX_EVENT_LOG_SOCKET=" + socket_path};
    const uint32_t before = uint32_t(std::time(nullptr));
    const std::string out = inst.tmp.path + "/out.txt";
    const pid_t pid = inst.spawn({"debug"}, out);
    ASSERT_GT(pid, 0);
    std::string alert;
    const bool sent = wait_for([&] {
      pollfd p{fd, POLLIN, 0};
      while (alert.empty() && ::poll(&p, 1, 0) == 1) {
        char b[70000];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        const std::string d(b, size_t(n));
        if (d.find(": event 0xC0000001: ") != std::string::npos) alert = d;
      }
      return !alert.empty();
    }, 60000);
    const uint32_t after = uint32_t(std::time(nullptr));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
    ::close(fd);
    ASSERT_TRUE(sent) << read_all(out) << inst.log();
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, tz_detect_zone(zone, nullptr, "/usr/share/zoneinfo", before)));
    // The moments of the run as the pages write them, in both forms.
    std::vector<std::string> stamps, texts;
    for (uint32_t t = before; t <= after; ++t) {
      stamps.push_back(kxtest::syslog_stamp(cal, t));
      texts.push_back(tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss"));
    }
    const std::string stamp = alert.substr(4, 15), text = alert.substr(alert.find(": down at ") + 10);
    const auto stamped = std::find(stamps.begin(), stamps.end(), stamp);
    const auto told = std::find(texts.begin(), texts.end(), text);
    ASSERT_NE(stamped, stamps.end()) << alert << "\n the run lasted from " << stamps.front() << " to " << stamps.back();
    ASSERT_NE(told, texts.end()) << alert << "\n the run lasted from " << texts.front() << " to " << texts.back();
    // Sent after the text was made, within the seconds the sending takes.
    EXPECT_GE(stamped - stamps.begin(), told - texts.begin()) << alert;
  }
}
