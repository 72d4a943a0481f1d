// The WMI probes over a WBEM test back end standing in for a Windows server: the event-log loop
// (matches, records, the state it keeps), the generic WMI readers and checks, and the counters'
// sampling through WMI.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <vector>
#include <string>

#include "clients/wbem_fake.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/eventlog_probe.h"
#include "monitors/perf_counter_probe.h"
#include "monitors/resource_frame.h"
#include "monitors/sqlserver_counter_probe.h"
#include "monitors/wmi_generic_probe.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;
using platform::wbem_variant;

namespace {

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

kx_test::wbem_instance event(const std::string& written, const std::string& message, const std::string& source = "Svc") {
  kx_test::wbem_instance i;
  i.properties["TimeWritten"] = {wbem_variant::of_text(wide(written)), platform::CIM_DATETIME};
  i.properties["SourceName"] = {wbem_variant::of_text(wide(source)), platform::CIM_STRING};
  i.properties["Message"] = {wbem_variant::of_text(wide(message)), platform::CIM_STRING};
  i.properties["ComputerName"] = {wbem_variant::of_text(u"WINHOST"), platform::CIM_STRING};
  return i;
}

struct EventlogOverWmi : ::testing::Test {
  kx_test::temp_folder tmp;
  kx_test::wbem_fake_state wmi;
  std::unique_ptr<kx_test::wbem_fake_install> install;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    config_set_store_root(tmp.path);
    install = std::make_unique<kx_test::wbem_fake_install>(wmi);
  }
  void TearDown() override {
    install.reset();
    config_set_store_root(".");
  }
  static xml_ptr monitor() {
    xml_ptr s = settings({{"id", "66"}, {"nv/target", "winhost"}, {"nv/info/logfile", "System"}});
    xml_obj* m = xml_add_new_child(xml_make_path(s.get(), "nv/matches"), "m");
    xml_set_value(m, "value", "failed: (\\w+)");
    xml_set_value(xml_add_new_child(xml_make_path(s.get(), "nv/exclusions"), "x"), "value", "ignored");
    return s;
  }
  static std::string state() {
    std::string t;
    mon_open_state_file_by_id(66).read(t);
    return t;
  }
};

TEST_F(EventlogOverWmi, MatchesRecordsAndTheStampMovesOn) {
  const std::string old_stamp = "20261201000000.000000+000";
  ASSERT_TRUE(mon_open_state_file_by_id(66).write("WINHOST\r\n" + old_stamp + "\r\n"));
  for (int i = 0; i < 20; ++i)
    wmi.instances.push_back(event("202612020000" + std::to_string(10 + i) + ".000000+000", "job failed: n" + std::to_string(i)));
  wmi.instances.push_back(event("20261203000000.000000+000", "job failed: but ignored"));
  wmi.instances.push_back(event("20261202100000.000000-060", "all good"));  // 11:00 UTC, the newest
  wmi.instances.push_back(event("20261130000000.000000+000", "job failed: late"));
  xml_ptr s = monitor();
  monitor_result_buffer r;
  xml_ptr tree = mon_eventlog_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  ASSERT_NE(tree, nullptr);
  // Twenty and the late one the server sent; the excluded one is not counted.
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "21");
  EXPECT_EQ(xml_count_elements(tree.get(), "match"), 15u);
  const xml_obj* first = xml_find_child(tree.get(), "match");
  EXPECT_STREQ(xml_get_text(first, "capture/value", ""), "n0");
  EXPECT_EQ(xml_find_value(tree.get(), "statestamp"), nullptr);
  EXPECT_EQ(wmi.query, eventlog_query_text(xml_find_path(s.get(), "nv/info", nullptr, nullptr, false), "winhost", old_stamp));
  EXPECT_EQ(wmi.path, "\\\\winhost\\ROOT\\CIMV2");
  // The newest TimeWritten, offsets applied, is kept with the target as configured.
  EXPECT_EQ(state(), "winhost\r\n20261203000000.000000+000\r\n");
}

TEST_F(EventlogOverWmi, NothingMatchedAndAFailedFetch) {
  wmi.instances.push_back(event("20991231000000.000000+000", "all good"));
  xml_ptr s = monitor();
  monitor_result_buffer r;
  EXPECT_EQ(mon_eventlog_probe(s, 30, r), nullptr);  // no match: no tree
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  EXPECT_EQ(state(), "winhost\r\n20991231000000.000000+000\r\n");
  wmi.next_answer = int32_t(0x80041069u);
  wmi.instances.push_back(event("21001231000000.000000+000", "job failed: x"));
  mon_eventlog_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  EXPECT_EQ(state(), "winhost\r\n20991231000000.000000+000\r\n");  // left as it was
  // The edit page's scan reads from 2003 on and keeps no state.
  wmi.next_answer = 0;
  xml_ptr out;
  mon_eventlog_scan_now(s, 30, out);
  EXPECT_STREQ(xml_get_text(out.get(), "found", ""), "1");
  EXPECT_NE(wmi.query.find("TimeWritten > '20030101010101.000000-000'"), std::string::npos);
  EXPECT_EQ(state(), "winhost\r\n20991231000000.000000+000\r\n");
}

TEST_F(EventlogOverWmi, EventsComeInFetchesOf128WithinOneBudget) {
  ASSERT_TRUE(mon_open_state_file_by_id(66).write("winhost\r\n20261201000000.000000+000\r\n"));
  for (int i = 0; i < 300; ++i) {
    char written[48];
    std::snprintf(written, sizeof written, "2026120200%02d%02d.000000+000", i / 60, i % 60);
    wmi.instances.push_back(event(written, "job failed: n" + std::to_string(i)));
  }
  struct row {
    uint32_t per_fetch;  // 0: every fetch hands over all it was asked for
    size_t fetches;
  };
  // 128 + 128 + 44 and the end; or 50 at a time, each fetch timing out with some, then the end.
  for (const row& c : {row{0, 3}, row{50, 7}}) {
    wmi.per_fetch = c.per_fetch;
    wmi.batch_counts.clear();
    xml_ptr s = monitor();
    xml_ptr out;
    mon_eventlog_scan_now(s, 30, out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(xml_get_text(out.get(), "found", ""), "300") << c.per_fetch;
    EXPECT_EQ(wmi.batch_counts, std::vector<uint32_t>(c.fetches, 128u)) << c.per_fetch;
  }
  wmi.per_fetch = 0;
  xml_ptr s = monitor();
  monitor_result_buffer r;
  xml_ptr tree = mon_eventlog_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "300");
  EXPECT_EQ(xml_count_elements(tree.get(), "match"), 15u);
  EXPECT_EQ(state(), "winhost\r\n20261202000459.000000+000\r\n");
  // Every fetch waits at most what is left of the 30 s.
  for (uint32_t t : wmi.timeouts) EXPECT_LE(t, 30000u);
}

TEST_F(EventlogOverWmi, AnNtlmCredentialConnectsWithItsAccount) {
  kx_runner_test::current_store store;
  store.add(7, "CORP\\svc", "s3cret", 0x10);
  store.add(8, "CORP\\svc", "s3cret", 0x1);  // no use that gives an identity
  wmi.instances.push_back(event("20991231000000.000000+000", "job failed: x"));
  xml_ptr s = monitor();
  xml_set_value_at_path(s.get(), "nv/cred/monitoring", "7");
  xml_ptr out;
  mon_eventlog_scan_now(s, 30, out);
  EXPECT_STREQ(xml_get_text(out.get(), "found", ""), "1");
  EXPECT_TRUE(wmi.had_credentials);
  EXPECT_EQ(wmi.password, "s3cret");
  xml_set_value_at_path(s.get(), "nv/cred/monitoring", "8");
  mon_eventlog_scan_now(s, 30, out);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "156");
}

kx_test::wbem_instance with(const char* name, wbem_variant v, int32_t type) {
  kx_test::wbem_instance i;
  i.properties[name] = {std::move(v), type};
  return i;
}

TEST(GwmiOverWmi, ReadersConditionsAndInstances) {
  kx_test::wbem_fake_state wmi;
  kx_test::wbem_fake_install install(wmi);
  xml_ptr s = settings({{"nv/server", "srv"}, {"nv/namespace", "root\\cimv2"}, {"nv/class", "CIM_DataFile"},
                        {"nv/property", "P"}, {"nv/instance_extra", "Name"}, {"nv/instance", "c:\\a.txt"}});
  struct row {
    wbem_variant value;
    int32_t type;
    const char* divisor;
    std::string expected;
  } rows[] = {
      {wbem_variant::of_uint(platform::VT_UI4, 4294967295u), platform::CIM_UINT32, nullptr, "{0,1} {2,t} {85,4294967295}"},
      {wbem_variant::of_int(platform::VT_I2, -5), platform::CIM_SINT16, nullptr, "{0,1} {2,t} {85,-5}"},
      {wbem_variant::of_text(u"hello"), platform::CIM_STRING, nullptr, "{0,1} {2,t} {85,1}"},
      {wbem_variant::of_bool(false), platform::CIM_BOOLEAN, nullptr, "{0,1} {2,t} {85,1}"},
      {wbem_variant::of_text(u"123456"), platform::CIM_UINT64, "1000", "{0,1} {2,t} {85,123}"},
  };
  monitor_result_buffer r;
  for (row& x : rows) {
    wmi.instances = {with("P", x.value, x.type)};
    if (x.divisor) xml_set_value_at_path(s.get(), "nv/divisor", x.divisor);
    xml_ptr copy(xml_clone(s.get()));
    mon_gwmi_probe_body(copy, 10, r);
    EXPECT_EQ(entries(r), x.expected) << x.type;
  }
  EXPECT_DOUBLE_EQ(r.find(85)->value, 123.456);
  EXPECT_EQ(wmi.query, "SELECT P FROM CIM_DataFile WHERE Name='c:\\\\a.txt'");
  EXPECT_EQ(wmi.path, "\\\\srv\\root\\cimv2");

  // The conditions see the undivided value.
  xml_obj* c = xml_add_new_child(xml_add_new_child(xml_make_path(s.get(), "nv/math"), "g"), "c");
  xml_set_value(c, "mode", "gt");
  xml_set_value(c, "value", "200000");
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,337}");
  xml_set_value(c, "value", "100000");
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {85,123}");
  xml_set_value(c, "value", "100000 +");  // a text the engine cannot run
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,337}");

  // Two instances, even alike: 338; none: 340.
  xml_set_value(c, "value", "1");
  wmi.instances = {with("P", wbem_variant::of_int(platform::VT_I4, 7), platform::CIM_SINT32),
                   with("P", wbem_variant::of_int(platform::VT_I4, 7), platform::CIM_SINT32)};
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,338}");
  wmi.instances.clear();
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,340}");
  wmi.connect_answer = int32_t(0x80070005u);
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,105} {9," + std::to_string(0x80070005u) + "}");
}

TEST(GwmiOverWmi, AnNtlmCredentialConnectsWithItsAccount) {
  kx_runner_test::current_store store;
  store.add(7, "CORP\\svc", "s3cret", 0x10);
  store.add(8, "CORP\\svc", "s3cret", 0x1);  // no use that gives an identity
  kx_test::wbem_fake_state wmi;
  kx_test::wbem_fake_install install(wmi);
  xml_ptr s = settings({{"nv/server", "srv"}, {"nv/namespace", "root\\cimv2"}, {"nv/class", "Win32_OperatingSystem"},
                        {"nv/property", "P"}, {"nv/cred/monitoring", "7"}});
  wmi.instances = {with("P", wbem_variant::of_int(platform::VT_I4, 7), platform::CIM_SINT32)};
  monitor_result_buffer r;
  xml_ptr copy(xml_clone(s.get()));
  mon_gwmi_probe_body(copy, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {85,7}");
  EXPECT_TRUE(wmi.had_credentials);
  EXPECT_EQ(wmi.password, "s3cret");
  xml_set_value_at_path(s.get(), "nv/cred/monitoring", "8");
  mon_gwmi_probe_body(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,156}");
}

void no_pause(uint32_t) {}

TEST(PerfCountersOverWmi, SamplesThroughTheConnection) {
  kx_test::wbem_fake_state wmi;
  kx_test::wbem_fake_install install(wmi);
  perfcounters_set_pause(no_pause);
  kx_test::wbem_instance i;
  i.properties["ProcessorQueueLength"] = {wbem_variant::of_uint(platform::VT_UI4, 3), platform::CIM_UINT32};
  i.properties["Processes"] = {wbem_variant::of_text(u"250"), platform::CIM_UINT64};
  i.properties["PercentUsage"] = {wbem_variant::of_text(u"x"), platform::CIM_STRING};
  wmi.instances = {i};
  xml_ptr s = settings({{"nv/target", "srv"}, {"nv/tests/procq", "true"}, {"nv/thresholds/procq", "10"},
                        {"nv/tests/numprocess", "true"}, {"nv/thresholds/numprocess", "200"},
                        {"nv/tests/pagefile", "true"}, {"nv/thresholds/pagefile", "70"}});
  monitor_result_buffer r;
  mon_perfcounters_collect(s.get(), 30, r, true, 215);
  perfcounters_set_pause(nullptr);
  // The paging file's property is no counter type: its HRESULT names the result, being first in set order.
  EXPECT_EQ(entries(r), "{0,0} {2,t} {1," + std::to_string(0x80041002u) + "} {32,-1} {33,250} {34,3}");
  EXPECT_EQ(wmi.path, "\\\\srv\\ROOT\\CIMV2");
}

}  // namespace

namespace {

// The SQL Server test over the fake: "pagelife" only (a plain value, read once).
std::string sql_pagelife_run(const kx_test::wbem_instance& answer, kx_test::wbem_fake_state& wmi) {
  wmi.instances = {answer};
  xml_ptr s = settings({{"nv/target", "srv"}, {"nv/tests/pagelife", "true"}, {"nv/thresholds/pagelife", "300"}});
  monitor_result_buffer r;
  mon_sqlserver_collect(s.get(), 30, r, true);
  return entries(r);
}

}  // namespace

TEST(SqlServerOverWmi, AFailedValueReadNamesMinusOneAndTheTraceGoesToStandardError) {
  kx_test::wbem_fake_state wmi;
  kx_test::wbem_fake_install install(wmi);
  perfcounters_set_pause(no_pause);
  const std::string unread = std::to_string(0xFFFFFFFFu);
  struct row {
    const char* what;
    kx_test::wbem_instance answer;
    std::string want;
  };
  const row rows[] = {
      {"read", with("Pagelifeexpectancy", wbem_variant::of_uint(platform::VT_UI4, 900), platform::CIM_UINT32),
       "{0,1} {2,t} {50,900}"},
      {"below the threshold", with("Pagelifeexpectancy", wbem_variant::of_uint(platform::VT_UI4, 200),
                                   platform::CIM_UINT32),
       "{0,0} {2,t} {1,213} {50,200}"},
      // The query worked, the value did not: 4294967295, where the Windows counters give the HRESULT.
      {"no such property", with("Other", wbem_variant::of_uint(platform::VT_UI4, 1), platform::CIM_UINT32),
       "{0,0} {2,t} {1," + unread + "} {50,-1}"},
      {"another type", with("Pagelifeexpectancy", wbem_variant::of_text(u"900"), platform::CIM_STRING),
       "{0,0} {2,t} {1," + unread + "} {50,-1}"},
  };
  for (const row& c : rows) EXPECT_EQ(sql_pagelife_run(c.answer, wmi), c.want) << c.what;

  const kx_test::wbem_instance good =
      with("Pagelifeexpectancy", wbem_variant::of_uint(platform::VT_UI4, 900), platform::CIM_UINT32);
  testing::internal::CaptureStderr();
  sql_pagelife_run(good, wmi);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no trace below logging level 1";
  quirk(QUIRK_LOGGING_LEVEL).value.store(1);
  quirk(QUIRK_LOGGING_LEVEL).set.store(true);
  testing::internal::CaptureStderr();
  sql_pagelife_run(good, wmi);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SQLTEMP 03: Namespace:\\\\srv\\ROOT\\CIMV2 Reslt:0 \n");
  wmi.connect_answer = int32_t(0x80070005u);
  testing::internal::CaptureStderr();
  sql_pagelife_run(good, wmi);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQLTEMP 03: Namespace:\\\\srv\\ROOT\\CIMV2 Reslt:" + std::to_string(int32_t(0x80070005u)) + " \n");
  // With a credential: its account (never its password), or the error when it gives no identity.
  wmi.connect_answer = 0;
  {
    kx_runner_test::current_store store;
    store.add(7, "CORP\\svc", "s3cret", 0x10);
    store.add(8, "CORP\\svc", "s3cret", 0x1);
    for (const char* id : {"7", "8"}) {
      wmi.instances = {good};
      xml_ptr s = settings({{"nv/target", "srv"}, {"nv/cred/monitoring", id}, {"nv/tests/pagelife", "true"},
                            {"nv/thresholds/pagelife", "300"}});
      monitor_result_buffer r;
      testing::internal::CaptureStderr();
      mon_sqlserver_collect(s.get(), 30, r, true);
      const std::string trace = testing::internal::GetCapturedStderr();
      EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
      if (std::string(id) == "7") {
        EXPECT_EQ(trace, "SQLTEMP 01:\nSQLTEMP 02: Domain:CORP User:svc Account:CORP\\svc \n"
                         "SQLTEMP 03: Namespace:\\\\srv\\ROOT\\CIMV2 Reslt:0 \n");
        EXPECT_EQ(wmi.password, "s3cret");
      } else {
        EXPECT_EQ(trace, "SQLTEMP 01:\nSQLTEMP 02a Error!\n");
        EXPECT_EQ(entries(r), "{0,0} {1,156}");
      }
    }
  }
  // The Windows counters of the same engine write no such lines.
  testing::internal::CaptureStderr();
  xml_ptr s = settings({{"nv/target", "srv"}, {"nv/tests/procq", "true"}, {"nv/thresholds/procq", "10"}});
  monitor_result_buffer r;
  mon_perfcounters_collect(s.get(), 30, r, true, 215);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  quirks_reset_for_tests();
  perfcounters_set_pause(nullptr);
}
