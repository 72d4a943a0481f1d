// The local alert actions through their routines: a test script run by the external-process action,
// concurrent text-log appends, event-log datagrams to a socket the test binds, and the frame
// (result trees, paths, credentials, the routine table of the record factory).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/service_events.h"
#include "base/service_shell.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/record_factory.h"
#include "config/result_text.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "platform/event_log.h"
#include "platform/layer_root.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/alert_actions/alert_routines.h"
#include "base/error_text.h"
#include "test_support.h"

using kx_test::temp_folder;

namespace {

// A text that does not parse is recorded as a failure together with the text, but the function
// still returns, so the caller then holds an empty pointer.
xml_ptr tree_of(const std::string& text) {
  xml_ptr t(xml_parse(text.c_str()));
  EXPECT_TRUE(t) << text;
  return t;
}

// Calls a routine with "<nv>...</nv>" settings and the content's values.
struct call_result {
  // What a test compares after a call. A value the routine did not set comes out as an empty
  // string, the default given to the getter, so an empty msg means that nothing was reported as
  // sent.
  std::string msg, code, text;
};
// The parser needs a single root, so the settings are wrapped in an "a" element. The content pairs
// become values of a new tree, and an empty list stands for an alert without any content.
call_result call(alert_action_routine routine, const std::string& nv,
                 std::initializer_list<std::pair<const char*, std::string>> content) {
  xml_ptr action = tree_of("<a>" + nv + "</a>");
  xml_ptr c(xml_new());
  for (const auto& [name, value] : content) xml_set_value(c.get(), name, value.c_str());
  xml_ptr result(xml_new());
  // Without this value a routine that only adds to the result would go unnoticed; the check after
  // the call requires that it is gone.
  xml_set_value(result.get(), "stale", "x");  // emptied first
  routine(action.get(), c.get(), result.get());
  EXPECT_FALSE(xml_find_value(result.get(), "stale"));
  return {xml_get_text(result.get(), "msg", ""), xml_get_text(result.get(), "errorcode", ""),
          xml_get_text(result.get(), "errortext", "")};
}

}  // namespace

TEST(AlertFrame, ProgramPaths) {
  // Both slashes become backslashes, runs shrink to one and a single backslash goes before the
  // file. Two at the very start survive, as they introduce a server name: three backslashes before
  // "three" come out as two. A slash inside the file part is turned as well, so "/opt/kx" and
  // "a/b" give "\opt\kx\a\b", and an empty folder still gives "\x".
  const struct {
    const char *dir, *file, *path;
  } cases[] = {
      {"C:/Program Files//tools/", "run.cmd", "C:\\Program Files\\tools\\run.cmd"},
      {"\\\\server\\share\\\\bin", "x.exe", "\\\\server\\share\\bin\\x.exe"},
      {"//server/share", "x", "\\\\server\\share\\x"},
      {"\\\\\\three", "x", "\\\\three\\x"},
      {"/opt/kx", "a/b", "\\opt\\kx\\a\\b"},
      {"", "x", "\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_action_path(c.dir, c.file), c.path) << c.dir;
}

// Monitor 9101 holds credential 77 as the fallback. An action's own number wins, and so does "-",
// which comes back as it stands. The values "1x" and "" do not count as a choice and fall back to
// 77. Where neither side has one, as with the unregistered monitor 9102 or the id 0, no credential
// tree is returned at all.
TEST(AlertFrame, CredentialOfTheActionOrItsMonitor) {
  config_ref m(new config_obj(9101, 16));
  ASSERT_TRUE(m->attach_tree(xml_parse("<m><nv><cred><alerting>77</alerting></cred></nv></m>"), true));
  cfg_monitors().insert(m.get());
  const struct {
    const char* settings;
    const char* monitorid;
    const char* alerting;  // null: no copy
  } cases[] = {
      {"<nv><cred><alerting>12</alerting></cred></nv>", "9101", "12"},
      {"<nv><cred><alerting>-</alerting></cred></nv>", "9101", "-"},
      {"<nv><cred><alerting>1x</alerting></cred></nv>", "9101", "77"},
      {"<nv><cred><alerting></alerting></cred></nv>", "9101", "77"},
      {"<nv/>", "9101", "77"},
      {"<nv/>", "9102", nullptr},
      {"<nv/>", "0", nullptr},
  };
  for (const auto& c : cases) {
    xml_ptr s = tree_of(c.settings);
    xml_ptr content(xml_new());
    xml_set_value(content.get(), "monitorid", c.monitorid);
    xml_ptr cred = alert_action_credential(s.get(), content.get());
    EXPECT_EQ(bool(cred), c.alerting != nullptr) << c.settings << " " << c.monitorid;
    if (cred && c.alerting) {
      EXPECT_STREQ(xml_get_text(cred.get(), "alerting", ""), c.alerting);
    }
  }
  // The monitor collection is shared by the whole process, so the record is taken out again to
  // keep it from the tests that follow.
  cfg_monitors().remove(9101);
}

TEST(AlertFrame, FactoryGivesActionsTheirRoutines) {
  // The table must be filled before the records are made, since the loop expects a routine in the
  // record straight after its creation.
  install_alert_routines();
  // The last row is a type without a routine: the factory still makes an alert record for it, with
  // a null action, so code that runs an action has to expect null.
  const struct {
    uint32_t type;
    alert_action_routine routine;
  } cases[] = {
      {1000001, alert_net_send},        {1000005, alert_event_log},       {1000006, alert_file_log},
      {1000010, alert_run_program},     {1999998, alert_restart_service}, {1999999, alert_reboot_server},
      {1500000, nullptr},
  };
  for (const auto& c : cases) {
    config_ref r(config_create_object(c.type, 4242));
    auto* a = dynamic_cast<kx6_alert_obj*>(r.get());
    // The cast gives null for a record of another class, so the test has to stop here before the
    // action is read.
    ASSERT_TRUE(a) << c.type;
    EXPECT_EQ(a->action, c.routine) << c.type;
  }
}

TEST(AlertFrame, NetworkMessagesAreNotDelivered) {
  // With target and text present the call gets as far as the delivery and fails there with 301.
  // The two calls further down lack one of them and end with 101, so the settings are checked
  // first.
  const auto r = call(alert_net_send, "<nv><target>ws01</target></nv>", {{"text", "hello"}});
  EXPECT_EQ(r.code, "301");
  EXPECT_EQ(r.text, "The network message to \"ws01\" could not be sent, as this machine has no messenger service: " +
                        win32_error_text(50));
  EXPECT_EQ(call(alert_net_send, "<nv/>", {{"text", "hello"}}).code, "101");
  EXPECT_EQ(call(alert_net_send, "<nv><target>ws01</target></nv>", {}).code, "101");
}

// ---- External process ----

struct RunProgram : ::testing::Test {
  // The order of these two members matters: members are initialised as declared, and the output
  // path is built from the folder's path.
  temp_folder tmp;
  std::string out = tmp.path + "/out";
  void SetUp() override {
    // Named events live below the layer root, so a root inside the temporary folder keeps the stop
    // event of these tests apart from others on the machine.
    platform::set_layer_root(tmp.path + "/root");
    std::filesystem::create_directories(tmp.path + "/root");
    // Writes its argument count, each argument on a line, then two variables; exits 3.
    write_script("args.sh",
                 "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                 " printf '%s\\n' \"$KX_GREETING\" \"$KX_EMPTY\"; pwd; } > \"$KX_OUT\"\nexit 3\n");
    // The line written first tells a waiting thread that the program is under way. The exec turns
    // the shell itself into the sleep, so ending the started process leaves no sleeping child
    // behind.
    write_script("sleep.sh", "#!/bin/sh\necho started > \"$KX_OUT\"\nexec sleep 120\n");
  }
  // The limit outlasts a test. Without this, the 1 or 600 seconds set by one test would also
  // govern the programs of the next.
  void TearDown() override { alert_run_program_set_time_limit(300); }
  void write_script(const char* name, const std::string& body) {
    const std::string p = tmp.path + "/" + name;
    // The stream is a temporary that closes at the end of the statement. The script is thus
    // complete and no longer open for writing when it is run, which Linux would otherwise refuse.
    std::ofstream(p) << body;
    ::chmod(p.c_str(), 0755);
  }
  // The settings name the script's folder, its start folder and three variables. The greeting has
  // two blanks in a row to show that values are not squeezed, and KX_EMPTY has a value element
  // that is empty, which is accepted, unlike a missing one. Extra entries land inside the same
  // putenv element.
  std::string settings(const char* file, const std::string& putenv_extra = "") const {
    return "<nv><file>" + std::string(file) + "</file><dir>" + tmp.path + "/</dir><startdir>" + tmp.path +
           "</startdir><putenv><a><name>KX_OUT</name><value>" + out +
           "</value></a><b><name>KX_GREETING</name><value>hello  world</value></b>"
           "<c><name>KX_EMPTY</name><value></value></c>" +
           putenv_extra + "</putenv></nv>";
  }
};

TEST_F(RunProgram, AlertTextIsOneArgumentAndVariablesArrive) {
  // Quotes, substitutions, separators, trailing backslashes, outer blanks, a leading dash and a
  // tab would each be split or changed if a shell or a command line parser read the text. Arriving
  // unchanged as one argument is the rule under test.
  const std::string texts[] = {
      "Monitor \"web\" is down: $(id) `id`; rm -rf / && echo \\\"x\\\" \\\\server\\share\\ C:\\dir\\",
      "  leading and trailing blanks  ",
      "-rf --option=1",
      "tab\there",
  };
  for (const std::string& text : texts) {
    // The previous output goes first, so what is read after the call was written by this run.
    std::filesystem::remove(out);
    const auto r = call(alert_run_program, settings("args.sh"), {{"text", text}});
    // Exit code 3 still counts as delivered.
    EXPECT_EQ(r.msg, "sent") << text << " " << r.code << " " << r.text;
    // For the text "-rf --option=1" the file reads: 1, the text, the greeting, an empty line for
    // KX_EMPTY, and the start folder as pwd prints it.
    EXPECT_EQ(kxtest::read_all(out), "1\n" + text + "\nhello  world\n\n" + tmp.path + "\n") << text;
  }
  // Without a text the program gets no argument.
  std::filesystem::remove(out);
  // The count line now reads 0: a missing text leaves the argument out, it does not pass an empty
  // one, which would count as 1.
  EXPECT_EQ(call(alert_run_program, settings("args.sh"), {}).msg, "sent");
  EXPECT_EQ(kxtest::read_all(out), "0\nhello  world\n\n" + tmp.path + "\n");
}

TEST_F(RunProgram, MissingSettingsStartNothing) {
  // In order: a variable without a value, a value without a name, no start folder, no file. An
  // incomplete variable stops the whole action; it is not skipped, so the program never runs with
  // part of its environment.
  const std::string cases[] = {
      settings("args.sh", "<d><name>KX_NOVALUE</name></d>"),
      settings("args.sh", "<d><value>v</value></d>"),
      "<nv><file>args.sh</file><dir>" + tmp.path + "</dir></nv>",
      "<nv><dir>" + tmp.path + "</dir><startdir>/</startdir></nv>",
  };
  for (const std::string& s : cases) {
    const auto r = call(alert_run_program, s, {{"text", "x"}});
    EXPECT_EQ(r.code, "101") << s;
    EXPECT_EQ(r.text, monitor_result_text(101));
    EXPECT_FALSE(std::filesystem::exists(out)) << s;
  }
}

// A program that cannot be started is named with the system's reason, not as a remote device's refusal.
TEST_F(RunProgram, AProgramThatCannotStartSaysWhy) {
  // A valid script whose execute permission is removed right after, so the start fails on
  // permission and not because the file is absent.
  write_script("plain.txt", "#!/bin/sh\necho ran > \"$KX_OUT\"\n");
  ::chmod((tmp.path + "/plain.txt").c_str(), 0644);
  const std::string gone = tmp.path + "/gone";
  // The codes are the Windows ones: 2 for a file not found, 5 for access denied, 3 for a path not
  // found. In the last row the script itself is fine and only the start folder is missing, which
  // has to give a different reason from a missing program.
  const struct {
    const char* file;
    std::string startdir;
    uint32_t error;
  } cases[] = {{"missing.sh", tmp.path, 2}, {"plain.txt", tmp.path, 5}, {"args.sh", gone, 3}};
  for (const auto& c : cases) {
    std::string s = settings(c.file);
    // The length 10 is that of "<startdir>". The tag is part of the search because the folder's
    // path also occurs earlier, in the dir element, which has to stay as it is.
    s.replace(s.find("<startdir>" + tmp.path), 10 + tmp.path.size(), "<startdir>" + c.startdir);
    const auto r = call(alert_run_program, s, {{"text", "x"}});
    EXPECT_EQ(r.code, "107") << c.file;
    EXPECT_EQ(r.text, "The program \"" + tmp.path + "/" + c.file + "\" could not be started in \"" + c.startdir +
                          "\": " + win32_error_text(c.error));
    EXPECT_FALSE(std::filesystem::exists(out)) << c.file;
  }
}

TEST_F(RunProgram, TimeLimitAndStopEventGive104) {
  // The singular "1 second" in the expected text depends on this value.
  alert_run_program_set_time_limit(1);
  auto t0 = std::chrono::steady_clock::now();
  const std::string program = "The program \"" + tmp.path + "/sleep.sh\"";
  auto r = call(alert_run_program, settings("sleep.sh"), {});
  EXPECT_EQ(r.code, "104");
  EXPECT_EQ(r.text, program + " was stopped at its time limit of 1 second");
  // The program sleeps two minutes: only the limit of a second ends it within one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  // The output file proves that the program did start, so the 104 comes from ending it and not
  // from a failed start.
  EXPECT_TRUE(std::filesystem::exists(out));

  // With ten minutes allowed, the time limit cannot be what ends the second run; its text has to
  // name the stop of the service.
  alert_run_program_set_time_limit(600);
  // The test and the routine share no object: they meet through the event's name alone.
  std::unique_ptr<platform::event> stop = platform::event::create_named(shutdown_req_event_name, true, false);
  ASSERT_TRUE(stop);
  std::thread setter([&] {
    kxtest::wait_for([&] { return std::filesystem::exists(out); }, 60000);
    stop->set();
  });
  std::filesystem::remove(out);
  t0 = std::chrono::steady_clock::now();
  r = call(alert_run_program, settings("sleep.sh"), {});
  EXPECT_EQ(r.code, "104");
  EXPECT_EQ(r.text, program + " was stopped because the service stops");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "the stop, not the program's end";
  // The thread uses locals of this test by reference, and destroying a thread that was not joined
  // would end the whole process.
  setter.join();
}

// A program under way when the service stops, with its layer root (where the stop request's name
// lives) removed meanwhile: the stop ends it, as the running service's own request is at hand.
TEST_F(RunProgram, TheRunningServicesStopEndsItWhenTheLayerRootIsGone) {
  alert_run_program_set_time_limit(600);
  std::string code;
  service_identity id;
  id.name = "kxtestrunprogram";
  id.display_name = "run program test";
  // The service's stop request carries the same name as the event that ends a running program.
  id.stop_req_event = shutdown_req_event_name;
  id.stop_ack_event = "Global\\kxtestrunprogram_ack";
  // The body runs inside service_run. It removes the layer root before the program starts, so the
  // event can no longer be found by its name and the routine depends on the request the running
  // service already holds.
  id.body = [&](int, char**, platform::event&) {
    std::filesystem::remove_all(tmp.path + "/root");
    code = call(alert_run_program, settings("sleep.sh"), {}).code;
  };
  service_shell_set_identity(id);
  set_console_mode(true);
  // This has to start before service_run, which returns only after the body is done. The output
  // file does not exist yet, so the stop is sent once the program has really begun.
  std::thread stopper([&] {
    kxtest::wait_for([&] { return std::filesystem::exists(out); }, 60000);
    service_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  service_run(0, nullptr);
  stopper.join();
  // The mode belongs to the process, so it is put back before the checks.
  set_console_mode(false);
  EXPECT_EQ(code, "104");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "the stop, not the program's end";
}

TEST_F(RunProgram, UnknownCredentialRunsNothing) {
  std::string s = settings("args.sh");
  // The last "</nv>", five characters long, is replaced by the credential and a new closing tag,
  // which puts the credential among the action's settings. No credential record 4711 is set up
  // here.
  s.replace(s.rfind("</nv>"), 5, "<cred><alerting>4711</alerting></cred></nv>");
  const auto r = call(alert_run_program, s, {{"text", "x"}});
  EXPECT_NE(r.code, "");
  EXPECT_NE(r.msg, "sent");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// ---- Text log ----

TEST(FileLog, LineEnds) {
  temp_folder tmp;
  // The Windows form adds CR LF unless the text already ends in it, so a bare LF at the end stays
  // and gets CR LF after it: "bare lf\n" becomes "bare lf\n\r\n". The unix form adds LF only where
  // the text does not end in one, and leaves an existing CR LF alone.
  const struct {
    const char* text;
    bool unix_format;
    const char* written;
  } cases[] = {
      {"plain", false, "plain\r\n"},       {"bare lf\n", false, "bare lf\n\r\n"}, {"crlf\r\n", false, "crlf\r\n"},
      {"\n", false, "\n\r\n"},             {"plain", true, "plain\n"},            {"bare lf\n", true, "bare lf\n"},
      {"crlf\r\n", true, "crlf\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The routine appends, so a file shared by the cases would also hold the lines of the earlier
    // ones; the running number gives each its own.
    const std::string file = "log" + std::to_string(n++) + ".txt";
    const std::string nv = "<nv><file>" + file + "</file><dir>" + tmp.path + "</dir><unixformat>" +
                           (c.unix_format ? "True" : "false") + "</unixformat></nv>";
    xml_ptr action = tree_of("<a>" + nv + "</a>");
    xml_ptr content(xml_new());
    xml_set_value(content.get(), "text", c.text);
    xml_ptr result(xml_new());
    alert_file_log(action.get(), content.get(), result.get());
    EXPECT_STREQ(xml_get_text(result.get(), "msg", ""), "sent");
    EXPECT_EQ(kxtest::read_all(tmp.path + "/" + file), c.written) << c.text;
  }
}

TEST(FileLog, EightThreadsLeaveWholeLines) {
  temp_folder tmp;
  // Two actions with different line ends write to the same file, so the appends have to stay whole
  // across settings too, not just among equal actions.
  const std::string nv_win = "<nv><file>shared.log</file><dir>" + tmp.path + "</dir></nv>";
  const std::string nv_unix = "<nv><file>shared.log</file><dir>" + tmp.path + "</dir><unixformat>1</unixformat></nv>";
  std::vector<std::thread> threads;
  std::atomic<int> sent{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Even threads write CR LF and odd ones LF, which lets the reader below tell from the thread
      // number what ending a line must have.
      xml_ptr action = tree_of("<a>" + (t % 2 ? nv_unix : nv_win) + "</a>");
      for (int i = 0; i < 200; ++i) {
        xml_ptr content(xml_new());
        // The length changes with the alert number and the letter with the thread, so a torn or
        // mixed line cannot look right. Alert 43 has 100 + 301 % 300 = 101 letters, and thread 2
        // uses "c".
        xml_set_value(content.get(), "text", ("thread " + std::to_string(t) + " alert " + std::to_string(i) +
                                              " " + std::string(100 + (i * 7) % 300, char('a' + t)))
                                                 .c_str());
        xml_ptr result(xml_new());
        alert_file_log(action.get(), content.get(), result.get());
        // The threads only count; the total is checked after they are joined, and 8 threads with
        // 200 alerts each must give 1600.
        if (std::string(xml_get_text(result.get(), "msg", "")) == "sent") ++sent;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(sent.load(), 1600);
  const std::string all = kxtest::read_all(tmp.path + "/shared.log");
  std::map<int, int> next;  // per thread, the next alert number expected
  size_t pos = 0, lines = 0;
  while (pos < all.size()) {
    const size_t lf = all.find('\n', pos);
    // Even the last line has to end in LF; a rest without one would be a write cut short.
    ASSERT_NE(lf, std::string::npos);
    std::string line = all.substr(pos, lf - pos);
    pos = lf + 1;
    ++lines;
    int t = -1, i = -1;
    // The two numbers are read from the line, then the full line is rebuilt from them and
    // compared, so damage after the numbers is found as well.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d alert %d", &t, &i), 2) << line;
    // Splitting at LF leaves the CR on the lines of the even threads. It is checked first and then
    // removed, so one comparison serves both forms.
    const bool crlf = !line.empty() && line.back() == '\r';
    EXPECT_EQ(crlf, t % 2 == 0) << line;
    if (crlf) line.pop_back();
    EXPECT_EQ(line, "thread " + std::to_string(t) + " alert " + std::to_string(i) + " " +
                        std::string(100 + (i * 7) % 300, char('a' + t)));
    // A new map entry starts at 0, so each thread's alerts have to appear as 0, 1, 2 and so on
    // without a gap or a repeat, however the threads are interleaved.
    EXPECT_EQ(i, next[t]++);
  }
  EXPECT_EQ(lines, 1600u);
}

TEST(FileLog, FailuresAreReportedNotSent) {
  temp_folder tmp;
  const std::string missing = tmp.path + "/missing/folder";
  // A missing folder setting, a missing file name and an empty text end with 101 before anything
  // is written. A folder that does not exist is not created, but reported with 301 and the
  // system's reason.
  const struct {
    std::string nv;
    std::string text;
    const char* code;
    std::string said;  // the error text: the file named with the system's reason
  } cases[] = {
      {"<nv><file>x</file></nv>", "t", "101", monitor_result_text(101)},
      {"<nv><dir>" + tmp.path + "</dir></nv>", "t", "101", monitor_result_text(101)},
      {"<nv><file>x</file><dir>" + tmp.path + "</dir></nv>", "", "101", monitor_result_text(101)},
      {"<nv><file>x</file><dir>" + missing + "</dir></nv>", "t", "301",
       "The alert could not be written to the text log file \"" + missing + "/x\": " + win32_error_text(3)},
      // A full device: the failed write is no "sent".
      {"<nv><file>full</file><dir>/dev</dir></nv>", "t", "301",
       "The alert could not be written to the text log file \"/dev/full\": " + win32_error_text(112)},
  };
  for (const auto& c : cases) {
    const auto r = call(alert_file_log, c.nv, {{"text", c.text}});
    EXPECT_EQ(r.code, c.code) << c.nv;
    EXPECT_EQ(r.msg, "") << c.nv;
    EXPECT_EQ(r.text, c.said) << c.nv;
  }
}

// A line the full disk takes only in part is not sent and leaves no half line for the next to run on from.
TEST(FileLog, AFullDiskLeavesWholeLines) {
  temp_folder tmp;
  // The results are carried out of the lambda and checked only after it, so a machine that cannot
  // set up the small file system skips the test and does not fail it.
  std::string why, file;
  call_result first, lost, after;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs fs(tmp.path + "/fs", 1 << 20);
    if (!fs.ok()) {
      why = fs.why();
      return;
    }
    const std::string nv = "<nv><file>alerts.log</file><dir>" + fs.path() + "</dir></nv>";
    first = call(alert_file_log, nv, {{"text", "first"}});
    // The 7 bytes of "first" and its line end leave room in the file's own page even on a full
    // disk. With pages of 4096 bytes 4089 are left, too few for the 6000 letters that follow.
    if (!fs.fill(0)) {
      why = "the small file system cannot be filled";
      return;
    }
    // Longer than what is left of the page the file ends in: part of it would fit.
    lost = call(alert_file_log, nv, {{"text", std::string(6000, 'x')}});
    fs.free_space();
    after = call(alert_file_log, nv, {{"text", "after"}});
    file = kxtest::read_all(fs.path() + "/alerts.log");
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(first.msg, "sent");
  EXPECT_EQ(lost.msg, "");
  EXPECT_EQ(lost.code, "301");
  EXPECT_NE(lost.text.find("There is not enough space on the disk."), std::string::npos) << lost.text;
  EXPECT_EQ(after.msg, "sent");
  // "after" stands directly behind the first line, so the part of the long line that was written
  // has been taken back.
  EXPECT_EQ(file, "first\r\nafter\r\n") << file.size() << " bytes";
}

TEST(FileLog, UnknownCredentialWritesNothing) {
  temp_folder tmp;
  const auto r = call(alert_file_log,
                      "<nv><file>x.log</file><dir>" + tmp.path + "</dir><cred><alerting>4711</alerting></cred></nv>",
                      {{"text", "t"}});
  EXPECT_NE(r.code, "");
  EXPECT_NE(r.code, "0");
  EXPECT_EQ(r.msg, "");
  // The file is not even created, so the credential is resolved before the log file is opened.
  EXPECT_FALSE(std::filesystem::exists(tmp.path + "/x.log"));
}

// ---- Event log ----

struct EventLog : ::testing::Test {
  temp_folder tmp;
  int fd = -1;
  void SetUp() override {
    // A datagram socket keeps message borders, so one receive returns exactly one event.
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = tmp.path + "/log";
    std::strcpy(a.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    platform::event_log_set_socket_path(p);
  }
  void TearDown() override {
    platform::event_log_set_socket_path("");
    // The descriptor is still -1 if the socket could not be made, and then there is nothing to
    // close.
    if (fd >= 0) ::close(fd);
  }
  std::string receive() {
    pollfd p{fd, POLLIN, 0};
    // After five seconds, or if the poll fails, a readable placeholder is returned, so a missing
    // datagram fails the comparison and does not hang the test.
    if (::poll(&p, 1, 5000) <= 0) return "<nothing>";
    char b[70000];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    return n < 0 ? "<error>" : std::string(b, size_t(n));
  }
};

TEST_F(EventLog, DatagramsCarryTagIdAndPriority) {
  // The priority is the syslog facility times 8 plus the severity: daemon is 3, so 24 + 3 = 27 is
  // an error, 28 a warning, 29 a notice and 30 information. It follows the eventtype, with error
  // for a missing or unreadable one. The event id depends on the other flags, and recover wins
  // over info when both are set.
  const struct {
    std::initializer_list<std::pair<const char*, std::string>> content;
    const char* pri;
    const char* id;
  } cases[] = {
      {{{"text", "disk full"}}, "<27>", "0xC0000001"},
      {{{"text", "disk full"}, {"recover", "true"}, {"info", "true"}}, "<27>", "0xC0000002"},
      {{{"text", "disk full"}, {"info", "1"}, {"eventtype", "4"}}, "<30>", "0xC000000A"},
      {{{"text", "disk full"}, {"eventtype", "2"}}, "<28>", "0xC0000001"},
      {{{"text", "disk full"}, {"eventtype", "x"}}, "<27>", "0xC0000001"},
      {{{"text", "disk full"}, {"eventtype", "8"}}, "<29>", "0xC0000001"},
  };
  const std::string pid = std::to_string(::getpid());
  for (const auto& c : cases) {
    const auto r = call(alert_event_log, "<nv/>", c.content);
    EXPECT_EQ(r.msg, "sent") << r.code << " " << r.text;
    const std::string d = receive();
    EXPECT_TRUE(d.starts_with(c.pri)) << d;
    // "<PRI>Mmm dd hh:mm:ss " is 15 characters of time after the priority.
    const size_t tag = d.find(' ', d.find(':') + 6);
    ASSERT_NE(tag, std::string::npos) << d;
    // The search began six characters after the first colon, which is the blank behind the
    // seconds: in "10:20:30 " that skips ":20:30". Blanks inside the date therefore do not disturb
    // it.
    EXPECT_EQ(d.substr(tag + 1), "KestrixSrv[" + pid + "]: event " + c.id + ": disk full") << d;
  }
  // An empty text is treated like a missing one.
  EXPECT_EQ(call(alert_event_log, "<nv/>", {{"text", ""}}).code, "101");
  EXPECT_EQ(call(alert_event_log, "<nv/>", {}).code, "101");
}

TEST_F(EventLog, NobodyListeningIsNotSent) {
  // The path has no socket behind it, so the send itself fails; error 2 is the Windows code for a
  // file not found.
  platform::event_log_set_socket_path(tmp.path + "/nobody");
  const auto r = call(alert_event_log, "<nv/>", {{"text", "t"}});
  EXPECT_EQ(r.code, "301");
  // The test page shows this text: it names the log that was not there, then the system's reason.
  EXPECT_EQ(r.text, "The system log " + tmp.path + "/nobody did not take the alert: " + win32_error_text(2));
}
