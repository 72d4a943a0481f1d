// kxext_wmi in a test installation folder: what it prints for each kind of start, and the service's
// launch reading its answer back.
#include "runners/wmi_runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "harness/program_installation.h"
#include "runner_install.h"

using kx_runner_test::install_folder;
using kx_runner_test::values;

namespace {

// The HRESULT of the WMI connection on a machine without WMI ("Class not registered").
const std::string no_wmi = std::to_string(0x80040154u);

class WmiRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ready());
    ASSERT_TRUE(folder_.make_credentials_db());
  }
  install_folder folder_;
};

runner_request wmi_request(const std::string& arguments) {
  runner_request r;
  r.name = runner_wmi_name;
  r.arguments = arguments;
  r.time_limit_ms = 60000;
  return r;
}

// The output of one start; `exit_code` is what it must end with (1: it ran no test).
std::string wmi_output(const std::string& arguments, uint32_t exit_code = 0) {
  runner_outcome run = runner_run(wmi_request(arguments));
  EXPECT_TRUE(run.ran) << arguments;
  EXPECT_EQ(run.exit_code, exit_code) << arguments;
  return run.output;
}

// The outputs of several starts, run at once.
template <class Cases>
void expect_outputs(const Cases& cases, uint32_t exit_code = 0) {
  std::vector<runner_request> requests;
  for (const auto& c : cases) requests.push_back(wmi_request(c.arguments));
  const std::vector<runner_outcome> runs = kx_runner_test::run_all(requests);
  size_t i = 0;
  for (const auto& c : cases) {
    EXPECT_TRUE(runs[i].ran) << c.arguments;
    EXPECT_EQ(runs[i].exit_code, exit_code) << c.arguments;
    EXPECT_EQ(runs[i].output, c.expected) << c.arguments;
    ++i;
  }
}

}  // namespace

TEST_F(WmiRunner, PrintsTheResultLinesOfTheMonitorsWmiTest) {
  ASSERT_TRUE(folder_.write_monitor(501, 35, values({{"nv/tactic", "wmi"}, {"nv/target", "fileserver"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(502, 36, values({{"nv/tactic", "wmi"}, {"nv/target", "fileserver"},
                                                     {"nv/instance/handle", "_Total"}}).get()));
  // "maxtest" with automatic base: 0 leaves no budget (104); 0x3C is 60 seconds.
  ASSERT_TRUE(folder_.write_monitor(503, 35, values({{"nv/target", "fileserver"}, {"maxtest", "0"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(504, 35, values({{"nv/target", "fileserver"}, {"maxtest", "0x3C"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(505, 35, values({{"nv/tactic", "wmi"}}).get()));  // no target
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"501", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"502", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"503", "0,0\n1,104\n"},
      {"504", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"505", "0,0\n1,101\n"},
      // The launch's further arguments (a logon letter and two fields) are not read.
      {"501 U ## ##", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"0501x", "0,0\n1,105\n9," + no_wmi + "\n"},  // leading digits
  };
  expect_outputs(cases);
}

// The event log, counter, generic WMI, drive space and service monitors: the counters' collect runs
// in the runner's own process (it does not start a runner again) and stops at the missing WMI locator.
TEST_F(WmiRunner, PrintsTheWmiProbesFailures) {
  const xml_ptr counters = values({{"nv/target", "exchange"}, {"nv/tests/procq", "true"}, {"nv/thresholds/procq", "10"}});
  for (int64_t type : {209, 210, 214, 215}) ASSERT_TRUE(folder_.write_monitor(700 + type, uint32_t(type), counters.get()));
  ASSERT_TRUE(folder_.write_monitor(916, 216, values({{"nv/server", "s"}, {"nv/namespace", "root\\cimv2"},
                                                      {"nv/class", "Win32_OperatingSystem"},
                                                      {"nv/property", "NumberOfProcesses"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(901, 201, values({{"nv/target", "s"}, {"nv/info/logfile", "System"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(920, 200, values({{"nv/tactic", "wmi"}, {"nv/target", "s"}, {"nv/instance/handle", "C:"},
                                                      {"nv/thold/avgmin", "10"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(921, 200, values({{"nv/tactic", "wmi"}, {"nv/target", "s"}}).get()));
  ASSERT_TRUE(folder_.write_monitor(926, 206, values({{"nv/tactic", "wmi"}, {"nv/target", "s"},
                                                      {"nv/instance/handle", "Spooler"}}).get()));
  const std::string counter_failure = "0,0\n1,102\n9," + no_wmi + "\n";
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"909", counter_failure}, {"910", counter_failure}, {"914", counter_failure}, {"915", counter_failure},
      {"916", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"901", "0,0\n1,102\n"},
      {"920", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"921", "0,0\n1,101\n"},
      {"926", "0,0\n1,105\n9," + no_wmi + "\n"},
  };
  expect_outputs(cases);
}

TEST_F(WmiRunner, PrintsNothingForWhatItDoesNotServe) {
  ASSERT_TRUE(folder_.write_monitor(507, 7, values({{"nv/target", "www"}}).get()));  // an HTTP monitor
  folder_.write_file("config/monitors/508.x", "<monitor><id>508");                  // corrupt
  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {{"", ""}, {"507", ""}, {"509", ""}, {"508", ""}};  // a word without digits gets the usage
  // Nothing on standard output, which the service reads; the exit code says that no test ran.
  expect_outputs(cases, 1);
}

// Started from a shell: the results that standard output did not take (a full disk, a closed
// output) end the runner with 74 and a line on standard error; a missing monitor is named by the id
// the runner read from its first word.
TEST_F(WmiRunner, FromAShellItSaysWhatItCouldNotDo) {
  ASSERT_TRUE(folder_.write_monitor(501, 35, values({{"nv/tactic", "wmi"}, {"nv/target", "fileserver"}}).get()));
  folder_.write_file("config/monitors/502.x", "<monitor");
  const std::string monitors = std::filesystem::absolute(folder_.path("config/monitors")).lexically_normal().string();
  const struct {
    const char* words;
    int rc;
    std::string said;
  } cases[] = {
      {"501 >/dev/full", 74, "kxext_wmi: the results could not be written to standard output: No space left on device"},
      {"501 >&-", 74, "kxext_wmi: the results could not be written to standard output: Bad file descriptor"},
      {"0509x >/dev/null", 1, "kxext_wmi: no monitor 509 can be read (" + monitors + "/509.x does not exist)"},
      {"502 >/dev/null", 1, "kxext_wmi: no monitor 502 can be read (" + monitors + "/502.x is damaged or cannot be read)"},
  };
  const std::string err = folder_.path("err");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const int status = std::system((folder_.path("kxext_wmi") + " " + c.words + " </dev/null 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.rc);
    EXPECT_NE(kx_test::read_all(err).find(c.said), std::string::npos) << kx_test::read_all(err);
  }
}

TEST_F(WmiRunner, AnUnusableCredentialsDatabaseIsOneMessageWithoutALineEnd) {
  ASSERT_TRUE(folder_.write_monitor(501, 35, values({{"nv/tactic", "wmi"}, {"nv/target", "fileserver"}}).get()));
  folder_.write_file("config/cred/credentials.db", std::string(1076, 'x'));
  EXPECT_EQ(wmi_output("501", 1), "Could not initialize credential database.");
  // A runner never makes a database: a missing one is unusable as well, and stays missing.
  std::filesystem::remove(folder_.path("config/cred/credentials.db"));
  EXPECT_EQ(wmi_output("501", 1), "Could not initialize credential database.");
  EXPECT_FALSE(std::filesystem::exists(folder_.path("config/cred/credentials.db")));
  EXPECT_EQ(wmi_output("", 1), "");  // the arguments are looked at first

  // From a shell, standard error names the file and why it was refused.
  const std::string err = folder_.path("err");
  const std::string db = std::filesystem::absolute(folder_.path("config/cred/credentials.db")).lexically_normal();
  const struct {
    const char* what;
    bool damaged;
    std::string said;
  } cases[] = {
      {"missing", false, "The system cannot find the file specified"},
      {"damaged", true, "it is damaged or was not written with this machine's keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.damaged) folder_.write_file("config/cred/credentials.db", std::string(1076, 'x'));
    const int status = std::system((folder_.path("kxext_wmi") + " 501 </dev/null >/dev/null 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(kx_test::read_all(err).rfind("kxext_wmi: the credentials database " + db + " could not be read - " + c.said, 0),
              0u)
        << kx_test::read_all(err);
  }
}

// The runner loads the users and credentials as the service does, so a stored credential opens in
// its tests; one without its record is obsolete (146).
TEST(WmiRunnerCredentials, StoredCredentialsOpenInTheTests) {
  install_folder folder;
  ASSERT_TRUE(folder.ready());
  constexpr int64_t admin = 601;
  xml_ptr user = values({{"nv/ui/name", "admin"}, {"digest", "0123456789abcdef0123456789abcdef"}, {"salt", "1a2b"},
                         {"digest2", "00112233445566778899aabbccddeeff"}});
  xml_set_value(user.get(), "id", std::to_string(admin).c_str());
  xml_set_value(user.get(), "typeid", std::to_string(KX6_ADMIN_TYPEID).c_str());
  config_ref owner(config_create_object(KX6_ADMIN_TYPEID, admin));
  ASSERT_TRUE(owner->attach_tree(xml_clone(user.get()), true));
  const uint64_t key = dynamic_cast<kx6_user_obj&>(*owner).credential_key();
  ASSERT_TRUE(folder.make_credentials_db([&](credstore* store) {
    for (uint64_t id : {21u, 23u}) {
      credstore_entry* e = nullptr;
      credstore_add(store, &e, id, admin, 0x10);
      credstore_set_secret(e, 0, "corp\\monitor", 12, key, nullptr);
      credstore_set_secret(e, 1, "s3cret", 6, key, nullptr);
    }
  }));
  ASSERT_TRUE(folder.write_record(admin, KX6_ADMIN_TYPEID, user.get()));
  ASSERT_TRUE(folder.write_record(21, KX6_CREDENTIAL_TYPEID, values({{"parentid", std::to_string(admin)}}).get()));
  for (const char* credential : {"21", "22", "23"})
    ASSERT_TRUE(folder.write_monitor(510 + std::atoi(credential), 35,
                                     values({{"nv/target", "fileserver"}, {"nv/cred/monitoring", credential}}).get()));
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"531", "0,0\n1,105\n9," + no_wmi + "\n"},
      {"532", "0,0\n1,145\n"},  // not in the store
      {"533", "0,0\n1,146\n"},  // no record
  };
  expect_outputs(cases);
}

TEST_F(WmiRunner, TheServicesLaunchReadsTheAnswerBack) {
  ASSERT_TRUE(folder_.write_monitor(501, 35, values({{"nv/tactic", "wmi"}, {"nv/target", "fileserver"}}).get()));
  xml_ptr settings = values({{"id", "501"}, {"nv/tactic", "wmi"}, {"nv/target", "fileserver"}});
  monitor_result_buffer result;
  xml_ptr tree = wmi_runner_launch(settings.get(), 30, result);
  EXPECT_EQ(tree, nullptr);
  ASSERT_EQ(result.count, 4u);
  EXPECT_EQ(result.entries[0].metric, 0);
  EXPECT_EQ(result.entries[0].value, 0.0);
  EXPECT_EQ(result.entries[2].metric, 1);
  EXPECT_EQ(result.entries[2].value, 105.0);
  EXPECT_EQ(result.entries[3].metric, 9);
  EXPECT_EQ(result.entries[3].value, double(0x80040154u));
}

TEST(WmiRunnerTable, TestsAndMaxtest) {
  EXPECT_NE(wmi_runner_test_for(35), nullptr);
  EXPECT_NE(wmi_runner_test_for(36), nullptr);
  for (uint32_t served : {200u, 201u, 206u, 209u, 210u, 214u, 215u, 216u}) EXPECT_NE(wmi_runner_test_for(served), nullptr) << served;
  for (uint32_t other : {0u, 7u, 207u, 208u, 211u}) EXPECT_EQ(wmi_runner_test_for(other), nullptr) << other;
  const struct {
    const char* text;  // null: no value
    int32_t expected;
  } cases[] = {{nullptr, 300}, {"60", 60}, {"0x3C", 60}, {"0X3c", 60}, {"010", 8}, {"12s", 12}, {"", 0}};
  for (const auto& c : cases) {
    xml_ptr record = c.text ? values({{"maxtest", c.text}}) : values({});
    EXPECT_EQ(wmi_runner_maxtest(record.get()), c.expected) << (c.text ? c.text : "(none)");
  }
}

TEST(WmiRunnerOutput, LinesThenTheEventLogsResultsElement) {
  monitor_result_buffer r;
  r.append(0, 1.0);
  r.append(2, 12.5);   // whole numbers cross to the service
  r.append(23, 1023.49);
  r.append(24, -0.6);
  xml_ptr tree = values({{"record/source", "disk"}, {"record/message", "a < b"}, {".hidden", "x"}});
  const std::string lines = "0,1\n2,12\n23,1023\n24,-1\n";
  EXPECT_EQ(wmi_runner_output(35, r, tree.get()), lines);  // only the event log sends its tree
  EXPECT_EQ(wmi_runner_output(201, r, nullptr), lines);
  const std::string out = wmi_runner_output(201, r, tree.get());
  ASSERT_EQ(out.rfind(lines, 0), 0u) << out;
  EXPECT_EQ(out.substr(lines.size()), "<results><record><source>disk</source><message>a &lt; b</message></record></results>");

  // The service's launch splits it at the first '<' and reads both parts back.
  const size_t lt = out.find('<');
  monitor_result_buffer back;
  runner_read_wmi_lines(std::string_view(out).substr(0, lt), back);
  EXPECT_EQ(back.count, 4u);
  xml_ptr parsed(xml_parse(out.c_str() + lt));
  ASSERT_TRUE(parsed);
  EXPECT_STREQ(xml_get_text(parsed.get(), "record/message", ""), "a < b");
}
