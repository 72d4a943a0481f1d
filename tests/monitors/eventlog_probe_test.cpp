// The event-log monitor without WMI: its query text and stamps, the state file of a first run, the
// percent-digit expansion, and the codes of a log that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/wmi_eventlog.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/eventlog_probe.h"
#include "monitors/file_probe_state.h"
#include "monitors/resource_frame.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

constexpr const char* k_select =
    "SELECT Category,ComputerName,LogFile,SourceName,TimeWritten,Message,User FROM Win32_NTLogEvent WHERE "
    "TimeWritten > '";

TEST(EventlogQuery, TextFromFiltersAndStamp) {
  struct row {
    std::vector<std::pair<const char*, const char*>> info;
    const char* stamp;
    std::string expected;
  } rows[] = {
      {{{"logfile", "System"}}, "20030101010101.000000-000",
       std::string(k_select) + "20030101010101.000000-000' AND Logfile = 'System'"},
      // Names in any case, EventIdentifier taken as EventCode, '@', empty and unknown names ignored.
      {{{"LOGFILE", "Application"}, {"@x", "1"}, {"eventidentifier", "7036"}, {"Bogus", "1"}, {"User", ""}},
       "20261216000000.000000+000",
       std::string(k_select) + "20261216000000.000000+000' AND Logfile = 'Application' AND EventCode = '7036'"},
      // Apostrophes and backslashes doubled, CR and LF blanks, in values and in the stamp.
      {{{"logfile", "System"}, {"sourcename", "O'Neil\\svc\r\nx"}}, "2026'\\",
       std::string(k_select) + "2026''\\\\' AND Logfile = 'System' AND SourceName = 'O''Neil\\\\svc  x'"},
  };
  for (const row& r : rows) {
    xml_ptr info(xml_new());
    for (auto& [name, value] : r.info) xml_add_value(info.get(), name, value);
    EXPECT_EQ(eventlog_query_text(info.get(), "host", r.stamp), r.expected);
  }
  EXPECT_EQ(eventlog_query_text(nullptr, "host", "x"), "");
}

TEST(EventlogQuery, StampsOfTheClockAndTheStateFile) {
  EXPECT_EQ(eventlog_clock_stamp(1700000000), "20231114221320.000000+000");
  struct row {
    const char* state;
    const char* target;
    const char* stamp;
  } rows[] = {
      {"srv1\r\n20261216000000.000000+000\r\n", "srv1", "20261216000000.000000+000"},
      {"SRV1\n20261216000000.000000+000\n", "srv1", "20261216000000.000000+000"},  // case, LF only
      {"srv1\r\n20261216000000\r\n", "srv1", "20261216000000"},                    // 14 characters suffice
      {"srv1\r\n2026121600000\r\n", "srv1", ""},                                   // too short
      {"srv2\r\n20261216000000.000000+000\r\n", "srv1", ""},                       // target changed
      {"srv1\r\n", "srv1", ""},
      {"", "srv1", ""},
  };
  for (const row& r : rows) EXPECT_EQ(eventlog_state_stamp(r.state, r.target), r.stamp) << r.state;
  EXPECT_EQ(eventlog_state_text("srv1", "x"), "srv1\r\nx\r\n");
}

TEST(EventlogQuery, HresultCodes) {
  const std::pair<uint32_t, int32_t> rows[] = {
      {0x00040004u, 104}, {0x80041069u, 104}, {0x80041003u, 107}, {0x80070005u, 107}, {0x80041015u, 102},
      {0x80041071u, 103}, {0x80040154u, 102}, {0x80070721u, 116}, {0x80004005u, 116}};
  for (auto [hr, code] : rows) EXPECT_EQ(eventlog_hresult_code(hr), code) << std::hex << hr;
}

TEST(EventlogMessage, PercentDigitExpansion) {
  const char* text = "a % b %x %%12 c";
  EXPECT_STREQ(find_percent_digit(text), "%12 c");
  EXPECT_STREQ(find_percent_digit("none %"), "");

  auto file = [](std::string_view log, std::string_view source) -> eventlog_message_file {
    if (log != "Security" || source != "Svc") return {};
    return [](uint32_t id, std::string& out) {
      if (id == 1234) out = "Access denied\r\n";
      else if (id == 7) out = "ab";
      else return false;
      return true;
    };
  };
  struct row {
    const char* log;
    const char* source;
    const char* in;
    const char* out;
  } rows[] = {
      {"Security", "Svc", "%%1234", "%Access denied"},
      {"Security", "Svc", "x %1234 y %1234", "x Access denied y Access denied"},
      {"Security", "Svc", "short %7 and missing %99.", "short %7 and missing %99."},
      {"Security", "Svc", "no digits % here", "no digits % here"},
      {"Security", "Other", "%%1234", "%%1234"},  // no parameter file: the text stays
  };
  for (const row& r : rows) {
    eventlog_module_cache cache(file);
    std::string m = r.in;
    eventlog_expand_parameters(cache, r.log, r.source, m);
    EXPECT_EQ(m, r.out) << r.in;
  }
  // The default cache has no message files here.
  eventlog_module_cache none;
  std::string m = "%%1234";
  eventlog_expand_parameters(none, "Security", "Svc", m);
  EXPECT_EQ(m, "%%1234");
  // Log and source together past 960 characters are not looked up.
  eventlog_module_cache cache(file);
  m = "%1234";
  eventlog_expand_parameters(cache, std::string(961, 'L'), "Svc", m);
  EXPECT_EQ(m, "%1234");
}

struct EventlogProbe : ::testing::Test {
  kx_test::temp_folder tmp;
  kx_runner_test::runner_folder runners;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    config_set_store_root(tmp.path);
    runner_clear_preferences();
  }
  void TearDown() override {
    config_set_store_root(".");
    runner_clear_preferences();
  }
  static xml_ptr monitor(const char* target = "winhost") {
    return settings({{"id", "88"}, {"nv/target", target}, {"nv/info/logfile", "System"}});
  }
  static std::string state() {
    std::string t;
    mon_open_state_file_by_id(88).read(t);
    return t;
  }
};

TEST_F(EventlogProbe, FirstRunFailsWith102AndStillWritesTheState) {
  runners.script("print 0,1\nprint 2,1\n");
  xml_ptr s = monitor();
  monitor_result_buffer r;
  const std::string before = eventlog_clock_stamp(std::time(nullptr));
  xml_ptr tree = mon_eventlog_probe(s, 10, r);
  const std::string after = eventlog_clock_stamp(std::time(nullptr));
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(entries(r), "{0,0} {1,102}");
  EXPECT_TRUE(runners.record().empty()) << "no runner for a machine without WMI";
  const std::string st = state();
  ASSERT_EQ(st.rfind("winhost\r\n", 0), 0u) << st;
  const std::string stamp = eventlog_state_stamp(st, "winhost");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(st, "winhost\r\n" + stamp + "\r\n");

  // A later run keeps the stamp: the file is not empty and no newer event was read.
  mon_eventlog_probe(s, 10, r);
  EXPECT_EQ(state(), st);
}

TEST_F(EventlogProbe, MissingSettingsAndBusyState) {
  monitor_result_buffer r;
  xml_ptr s = settings({{"id", "88"}});
  EXPECT_EQ(mon_eventlog_probe(s, 10, r), nullptr);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  EXPECT_EQ(state(), "");

  s = settings({{"id", "88"}, {"nv/target", "winhost"}});  // no log name
  mon_eventlog_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");

  // A second run of the monitor while one holds the state file.
  s = monitor();
  mon_state_claim busy(s.get());
  ASSERT_TRUE(busy.ok());
  mon_eventlog_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,139}");
  EXPECT_EQ(mon_eventlog_query(s.get(), 10, r, true), nullptr);
  EXPECT_EQ(entries(r), "{0,0} {1,139}");
}

TEST_F(EventlogProbe, ScanNowWritesTheErrorCode) {
  xml_ptr s = monitor();
  xml_ptr out;
  mon_eventlog_scan_now(s, 10, out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "102");
  EXPECT_STREQ(xml_get_text(out.get(), "errortext", ""), "Unable to connect to the remote device");
  EXPECT_EQ(state(), "") << "the page's scan keeps no state";
}

}  // namespace
