// The performance-counter and SQL Server counter monitors without WMI: the counter arithmetic as a
// function of the samples, the runner's lines, the runner path against the runner double, and the
// in-process path's failure at the WMI locator.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "monitors/perf_counter_probe.h"
#include "monitors/sqlserver_counter_probe.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

void no_pause(uint32_t) {}

struct pause_off {
  pause_off() { perfcounters_set_pause(no_pause); }
  ~pause_off() { perfcounters_set_pause(nullptr); }
};

// Settings of the given counters switched on with thresholds.
xml_ptr counters_on(std::initializer_list<std::pair<const char*, const char*>> on) {
  xml_ptr s = settings({{"id", "9"}, {"nv/target", "winhost"}});
  xml_obj* tests = xml_make_path(s.get(), "nv/tests");
  xml_obj* thresholds = xml_make_path(s.get(), "nv/thresholds");
  for (auto& [key, limit] : on) {
    xml_set_value(tests, key, "true");
    xml_set_value(thresholds, key, limit);
  }
  return s;
}

// A sampler over {property: samples}: each read takes the next sample; properties missing from the
// table fail with their HRESULT.
struct table_sampler {
  std::map<std::string, std::vector<int64_t>> samples;
  std::map<std::string, uint32_t> errors;
  std::map<std::string, size_t> next;
  std::vector<std::string> queries;
  perf_sampler get() {
    return [this](std::string_view query, std::string_view property, uint32_t, int64_t& value) -> uint32_t {
      queries.emplace_back(query);
      const std::string p(property);
      if (errors.count(p)) return errors[p];
      auto it = samples.find(p);
      if (it == samples.end()) return 0x80041010u;
      size_t& i = next[p];
      value = it->second[std::min(i, it->second.size() - 1)];
      ++i;
      return 0;
    };
  }
};

void run(uint32_t type, const xml_ptr& s, table_sampler& t, monitor_result_buffer& r) {
  const xml_obj* nv = xml_find_child(s.get(), "nv");
  perfcounters_run(xml_find_child(nv, "tests"), xml_find_child(nv, "thresholds"), r, type, t.get(), 60000);
}

TEST(PerfCounters, Sets) {
  auto ids = [](uint32_t type) {
    std::string s;
    for (const perf_counter_def* d : perfcounter_set(type)) s += std::to_string(d->id) + " ";
    return s;
  };
  EXPECT_EQ(ids(215), "27 28 29 31 32 33 34 ");
  EXPECT_EQ(ids(209), "27 28 29 31 32 33 34 35 36 37 38 39 40 41 42 43 ");
  EXPECT_EQ(ids(214), "27 28 29 31 32 33 34 69 70 71 72 73 74 75 76 77 78 79 80 81 42 43 ");
  EXPECT_EQ(ids(210), "");
  EXPECT_EQ(perfcounter_by_id(30), nullptr);
  EXPECT_EQ(sqlperf_set().size(), 17u);
}

TEST(PerfCounters, ArithmeticOfTheSamples) {
  pause_off quiet;
  struct row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> on;
    std::map<std::string, std::vector<int64_t>> samples;
    std::map<std::string, uint32_t> errors;
    std::string expected;
  } rows[] = {
      {"disk read rate", {{"diskreads", "5242880"}}, {{"DiskReadBytesPersec", {1000, 3000, 6000, 10000, 15000}}}, {},
       "{0,1} {2,t} {27,2800}"},
      {"a falling counter's rate is the magnitude", {{"diskreads", "100"}}, {{"DiskReadBytesPersec", {15000, 10000, 6000, 3000, 1000}}},
       {}, "{0,0} {2,t} {1,190} {27,2800}"},
      {"paging file percent", {{"pagefile", "70"}}, {{"PercentUsage", {35}}, {"PercentUsage_Base", {100}}}, {},
       "{0,1} {2,t} {32,35}"},
      {"paging file base 0", {{"pagefile", "70"}}, {{"PercentUsage", {35}}, {"PercentUsage_Base", {0}}}, {},
       "{0,0} {2,t} {1,195} {32,35}"},
      {"value equal to the threshold fails", {{"procq", "10"}}, {{"ProcessorQueueLength", {10}}}, {},
       "{0,0} {2,t} {1,197} {34,10}"},
      {"the first failing counter in set order names the code", {{"procq", "10"}, {"numprocess", "200"}},
       {{"ProcessorQueueLength", {12}}, {"Processes", {300}}}, {}, "{0,0} {2,t} {1,196} {33,300} {34,12}"},
      {"a counter that fails to read gives its HRESULT and -1", {{"numprocess", "200"}, {"procq", "10"}},
       {{"ProcessorQueueLength", {1}}}, {{"Processes", 0x80041010u}},
       "{0,0} {2,t} {1," + std::to_string(0x80041010u) + "} {33,-1} {34,1}"},
      {"a hexadecimal threshold reads as 0", {{"procq", "0x10"}}, {{"ProcessorQueueLength", {1}}}, {},
       "{0,0} {2,t} {1,197} {34,1}"},
      {"switched off or without threshold", {}, {{"ProcessorQueueLength", {1}}}, {}, "{0,1} {2,t}"},
  };
  for (const row& r : rows) {
    table_sampler t;
    t.samples = r.samples;
    t.errors = r.errors;
    xml_ptr s = counters_on(std::initializer_list<std::pair<const char*, const char*>>{});
    for (auto& [k, v] : r.on) {
      xml_set_value_at_path(s.get(), (std::string("nv/tests/") + k).c_str(), "1");
      xml_set_value_at_path(s.get(), (std::string("nv/thresholds/") + k).c_str(), v);
    }
    monitor_result_buffer out;
    run(215, s, t, out);
    EXPECT_EQ(entries(out), r.expected) << r.name;
  }
  // A switched-on counter without a threshold stays off; a rate counter is read five times.
  table_sampler t;
  t.samples = {{"DiskReadBytesPersec", {1, 2, 3, 4, 5}}, {"Processes", {1}}};
  xml_ptr s = counters_on({{"diskreads", "10"}});
  xml_set_value_at_path(s.get(), "nv/tests/numprocess", "TRUE");
  monitor_result_buffer out;
  run(215, s, t, out);
  EXPECT_EQ(entries(out), "{0,1} {2,t} {27,0}");
  EXPECT_EQ(t.queries.size(), 5u);
  // Without a tests node: 101; another type leaves the buffer alone.
  perfcounters_run(nullptr, nullptr, out, 215, t.get(), 1000);
  EXPECT_EQ(entries(out), "{0,0} {2,t} {1,101}");
  perfcounters_run(nullptr, nullptr, out, 210, t.get(), 1000);
  EXPECT_EQ(out.count, 0u);
}

TEST(PerfCounters, MissingTransportClassesAreDropped) {
  pause_off quiet;
  table_sampler t;
  t.samples = {{"Processes", {5}}};
  t.errors = {{"AggregateDeliveryQueueLengthAllQueues", 0x80041010u}, {"PoisonQueueLength", 0x80041010u}};
  xml_ptr s = counters_on({{"numprocess", "200"}, {"aggrdelivql", "3000"}, {"poisonql", "1"}});
  monitor_result_buffer out;
  run(214, s, t, out);
  EXPECT_EQ(entries(out), "{0,0} {2,t} {33,5} {1," + std::to_string(0x80041010u) + "} {69,-1} {78,-1}");
  perfcounters_drop_unread(out, 27, 81);
  EXPECT_EQ(entries(out), "{0,0} {2,t} {33,5} {1," + std::to_string(0x80041010u) + "}");
}

TEST(PerfCounters, RunnerLines) {
  struct row {
    const char* lines;
    bool sql;
    uint32_t counted;
    const char* entries;
  } rows[] = {
      {"0,1\n2,15\n", false, 1, "{0,1} {2,0}"},
      {"0,1\n2,15\n", true, 2, "{0,1} {2,0}"},
      {"0,0\n1,195\n2,5003\n32,80\nnoise\n7,1\n", false, 4, "{0,0} {2,0} {1,195} {32,80}"},
      {"0,1\n27,5\n27,6\n251,1\n", false, 4, "{0,1} {2,0} {27,5} {27,6} {251,1}"},
      {"0,1\n27,5\n217,6\n251,1\n", true, 4, "{0,1} {2,0} {27,5}"},
  };
  for (const row& r : rows) {
    monitor_result_buffer out = kx_probe_test::stale_buffer();
    const uint32_t n = perfcounters_read_runner_lines(r.lines, out, 27, r.sql ? 215 : 251, r.sql, r.sql ? 20 : 32);
    EXPECT_EQ(n, r.counted) << r.lines;
    EXPECT_EQ(entries(out, true), r.entries) << r.lines;
  }
  std::string flood;
  for (int i = 0; i < 50; ++i) flood += "27," + std::to_string(i) + "\n";
  monitor_result_buffer out;
  perfcounters_read_runner_lines(flood, out, 27, 251, false, 32);
  EXPECT_EQ(out.count, 32u);
}

struct CounterRunner : ::testing::Test {
  kx_runner_test::runner_folder runners;
};

TEST_F(CounterRunner, ScheduledTestsGoThroughTheRunner) {
  monitor_result_buffer r;
  xml_ptr s = counters_on({{"procq", "10"}});
  runners.script("print 0,1\nprint 2,5003\nprint 34,3\n");
  xml_ptr none = mon_winperf_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {34,3}");
  EXPECT_NE(runners.record().find("arg=9\n"), std::string::npos);

  // Only the lines for codes 0 and 2: one counted line.
  runners.script("print 0,1\nprint 2,5003\n");
  mon_winperf_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,102}");
  // The SQL Server reading counts the code-2 line.
  mon_sqlserver_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  // Lines but no code-0 line: the preset pass does not stand.
  runners.script("print 34,3\nprint 33,4\n");
  mon_exchange_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,102}");
  // Counters the runner could not read are dropped.
  runners.script("print 0,0\nprint 1,2147749904\nprint 2,5000\nprint 69,-1\nprint 33,4\n");
  mon_exchange2007_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {2,t} {1,2147749904} {33,4}");
  runners.script("print 0,1\nprint 2,5000\nprint 44,-1\nprint 51,4\n");
  mon_sqlserver_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {51,4}");
}

TEST_F(CounterRunner, MissingRunnerAndMissingSettings) {
  monitor_result_buffer r;
  xml_ptr none;
  mon_winperf_probe(none, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  xml_ptr s = settings({{"id", "9"}});
  mon_winperf_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  std::filesystem::remove(runners.dir() + "/" + runner_wmi_name);
  s = counters_on({{"procq", "10"}});
  mon_winperf_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,116}");
  mon_sqlserver_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,116}");
}

TEST(PerfCountersInProcess, FailAtTheLocator) {
  monitor_result_buffer r;
  xml_ptr s = counters_on({{"procq", "10"}});
  const std::string expected = "{0,0} {1,102} {9," + std::to_string(0x80040154u) + "}";
  for (uint32_t type : {209u, 214u, 215u}) {
    mon_perfcounters_collect(s.get(), 10, r, true, type);
    EXPECT_EQ(entries(r), expected) << type;
  }
  mon_sqlserver_collect(s.get(), 10, r, true);
  EXPECT_EQ(entries(r), expected);
  xml_ptr bare = settings({{"id", "9"}});
  mon_sqlserver_collect(bare.get(), 10, r, true);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}

TEST(SqlCounters, InstanceTextsAndConnectionString) {
  EXPECT_EQ(sqlperf_instance_name(" \tsqlexpress \t"), "SQLEXPRESS");
  EXPECT_EQ(sqlperf_instance_name("averyveryverylonginstance"), "AVERYVERYVERYLON");
  EXPECT_EQ(sqlperf_class_part(""), "MSSQLSERVER_SQLServer");
  EXPECT_EQ(sqlperf_class_part("SQLEXPRESS"), "MSSQLSQLEXPRESS_MSSQLSQLEXPRESS");
  const perf_counter_def* memory = sqlperf_set()[7];
  ASSERT_EQ(memory->id, 44);
  EXPECT_EQ(sqlperf_wmi_query(*memory, "SQLEXPRESS"),
            "SELECT * from Win32_PerfRawData_MSSQLSQLEXPRESS_MSSQLSQLEXPRESSMemoryManager");
  EXPECT_EQ(sqlperf_wmi_query(*memory, ""), "SELECT * from Win32_PerfRawData_MSSQLSERVER_SQLServerMemoryManager");

  const std::string plain = sqlperf_db_query("");
  EXPECT_EQ(plain.rfind("SELECT object_name, counter_name, cntr_value, instance_name FROM sysperfinfo WHERE ( ", 0), 0u);
  EXPECT_NE(plain.find("'User Connections' )    OR ( object_name = 'SQLServer:Memory Manager'"), std::string::npos);
  const std::string named = sqlperf_db_query("SQLEXPRESS");
  EXPECT_EQ(named.find("'SQLServer:"), std::string::npos);
  EXPECT_NE(named.find("'MSSQL$SQLEXPRESS:General Statistics'"), std::string::npos);
  EXPECT_NE(sqlperf_db_query("O'X").find("'MSSQL$O''X:Locks'"), std::string::npos);

  EXPECT_EQ(sqlperf_connstr("db1", "", nullptr, nullptr),
            "Provider=sqloledb;Persist Security Info=False;Initial Catalog=Master;Data Source=db1;Integrated "
            "Security=SSPI;");
  EXPECT_EQ(sqlperf_connstr("db1", "SQLEXPRESS", "sa", "secret"),
            "Provider=sqloledb;Persist Security Info=False;Initial Catalog=Master;Data Source=db1\\SQLEXPRESS;User Id "
            "=sa;Password=secret;");
  // A ';' in a password stays inside its value.
  EXPECT_EQ(sqlperf_connstr("db1", "", "sa", "a;Provider=x"),
            "Provider=sqloledb;Persist Security Info=False;Initial Catalog=Master;Data Source=db1;User Id "
            "=sa;Password=\"a;Provider=x\";");
}

perf_counter_state sql_counter(int32_t id, int64_t value, int64_t base, int64_t threshold) {
  for (const perf_counter_def* d : sqlperf_set())
    if (d->id == id) {
      perf_counter_state s;
      s.def = d;
      s.samples[0] = value;
      s.base = base;
      s.threshold = threshold;
      s.count = 1;
      return s;
    }
  return {};
}

TEST(SqlCounters, FinalValuesAndDirections) {
  struct row {
    int32_t id;
    int64_t value, base, threshold;
    int64_t final_value;
    bool within;
  } rows[] = {
      {45, 9400, 10000, 90, 94, true},   // cache hit 94 % over the "low" limit 90
      {45, 9000, 10000, 90, 90, false},  // reaching the limit fails
      {45, 9000, 0, 90, 9000, false},    // base 0: raw value, failed
      {44, 3000, 12000, 8192, 9000, true},
      {44, 12000, 12000, 8192, 0, false},
      {50, 301, 0, 300, 301, true},      // page life, low
      {50, 300, 0, 300, 300, false},
      {53, 499, 0, 500, 499, true},      // lock time, high
      {53, 500, 0, 500, 500, false},
  };
  for (const row& r : rows) {
    std::vector<perf_counter_state> c{sql_counter(r.id, r.value, r.base, r.threshold)};
    perfcounters_finish(c);
    EXPECT_EQ(c[0].samples[0], r.final_value) << r.id << " " << r.value;
    EXPECT_EQ(c[0].within, r.within) << r.id << " " << r.value;
  }
  std::vector<perf_counter_state> two{sql_counter(51, 20, 0, 10), sql_counter(45, 9000, 10000, 90)};
  perfcounters_finish(two);
  monitor_result_buffer out;
  perfcounters_fill_result(out, two, 5.0);
  EXPECT_EQ(entries(out), "{0,0} {2,t} {1,216} {51,20} {45,90}");
}

TEST(SqlCounters, DatabaseRowsAndSweeps) {
  xml_ptr s = counters_on({{"usercon", "10"}, {"logins", "100"}, {"memory", "8192"}, {"cachehit", "90"}});
  const xml_obj* nv = xml_find_child(s.get(), "nv");
  std::vector<perf_counter_state> c =
      perfcounters_switch_on(sqlperf_set(), xml_find_child(nv, "tests"), xml_find_child(nv, "thresholds"));
  ASSERT_EQ(c.size(), 4u);
  sqlperf_bases bases;
  sqlperf_take_row(":Memory Manager", "Target Server Memory(KB)", 12000, 0, c, bases);
  sqlperf_take_row(":buffer manager", "Buffer cache hit ratio base", 10000, 0, c, bases);
  sqlperf_take_row(":General Statistics", "user connections", 4, 0, c, bases);
  sqlperf_take_row(":General Statistics", "Logins/sec", 7, 1, c, bases);
  sqlperf_take_row(":General Statistics", "User Connections", 99, 1, c, bases);  // a value: sweep 0 only
  EXPECT_TRUE(bases.have_memory && bases.memory == 12000);
  EXPECT_TRUE(bases.have_cachehit && bases.cachehit == 10000);
  EXPECT_EQ(c[2].def->key, std::string("usercon"));
  EXPECT_EQ(c[2].samples[0], 4);
  EXPECT_EQ(c[2].count, 1u);
  EXPECT_EQ(c[3].samples[1], 7);

  // A failing database sweep ends the test with 102.
  pause_off quiet;
  monitor_result_buffer out;
  sqlperf_run(xml_find_child(nv, "tests"), xml_find_child(nv, "thresholds"), "", out, {},
              [](uint32_t, std::vector<perf_counter_state>&) { return 106; }, 60000);
  EXPECT_EQ(entries(out), "{0,0} {2,t} {1,102}");
  // Through WMI the instance's classes are asked.
  table_sampler t;
  t.samples = {{"UserConnections", {3}}, {"LoginsPersec", {0, 10, 20, 30, 40}}, {"TotalServerMemoryKB", {3000}},
               {"TargetServerMemoryKB", {12000}}, {"Buffercachehitratio", {9400}}, {"Buffercachehitratio_Base", {10000}}};
  sqlperf_run(xml_find_child(nv, "tests"), xml_find_child(nv, "thresholds"), "SQLEXPRESS", out, t.get(), {}, 60000);
  EXPECT_EQ(entries(out), "{0,1} {2,t} {44,9000} {45,94} {51,3} {54,8}");
  EXPECT_EQ(t.queries[0], "SELECT * from Win32_PerfRawData_MSSQLSQLEXPRESS_MSSQLSQLEXPRESSMemoryManager");
}

}  // namespace
