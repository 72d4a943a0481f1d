// The counter monitors' edit-page test trees and enumeration verdicts built from given result
// buffers, and both entry points on a machine without WMI.
#include <gtest/gtest.h>

#include <string>

#include "monitors/counter_enum.h"
#include "monitors/sqlserver_counter_probe.h"
#include "probe_test_util.h"

using kx_probe_test::settings;

namespace {

monitor_result_buffer buffer(std::initializer_list<std::pair<int32_t, double>> values) {
  monitor_result_buffer r;
  for (auto [id, v] : values) r.append(id, v);
  return r;
}

xml_ptr page_settings(std::initializer_list<std::pair<const char*, const char*>> on) {
  xml_ptr s = settings({{"id", "9"}, {"nv/target", "winhost"}});
  xml_obj* tests = xml_make_path(s.get(), "nv/tests");
  xml_obj* thresholds = xml_make_path(s.get(), "nv/thresholds");
  for (auto& [key, limit] : on) {
    xml_set_value(tests, key, "true");
    if (limit) xml_set_value(thresholds, key, limit);
  }
  return s;
}

std::string val(const xml_obj* out, const char* key) {
  const xml_obj* v = xml_find_child(xml_find_child(out, "vals"), key);
  if (!v) return "-";
  return std::string(xml_get_text(v, "desc", "?")) + "|" + xml_get_text(v, "value", "?") + "|" +
         xml_get_text(v, "failed", "?");
}

TEST(CounterTestTree, FromResultBuffers) {
  // A threshold with the 0x prefix is read as 16 here; a counter without threshold gets no child.
  xml_ptr s = page_settings({{"procq", "0x10"}, {"numprocess", "200"}, {"pagefile", "70"}, {"diskreads", nullptr}});
  xml_ptr out(xml_new());
  counter_test_tree(s.get(), perfcounter_set(215), false,
                    buffer({{0, 0.0}, {2, 5012.345}, {1, 2147749890.0}, {34, 16}, {33, 12}, {32, -1.0}, {99, 1}}),
                    out.get());
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "-2147217406");
  EXPECT_STREQ(xml_get_text(out.get(), "errortext", ""), "System errorcode=0x80041002");
  EXPECT_STREQ(xml_get_text(out.get(), "elapsed", ""), "5012.35");
  EXPECT_EQ(val(out.get(), "procq"), "procq|16.00|true");  // threshold <= value
  EXPECT_EQ(val(out.get(), "numprocess"), "numprocess|12.00|false");
  EXPECT_EQ(val(out.get(), "pagefile"), "pagefile|Unavailable|true");
  EXPECT_EQ(val(out.get(), "diskreads"), "-");

  // SQL Server: "low" counters fail at or below their threshold, "high" ones at or above.
  xml_ptr q = page_settings({{"cachehit", "90"}, {"memory", "8192"}, {"usercon", "10"}, {"logins", "100"}});
  xml_ptr sq(xml_new());
  counter_test_tree(q.get(), sqlperf_set(), true,
                    buffer({{0, 0.0}, {2, 1}, {1, 216}, {45, 91}, {44, 8192}, {51, 10}, {54, 99}}), sq.get());
  EXPECT_STREQ(xml_get_text(sq.get(), "errorcode", ""), "216");
  EXPECT_STREQ(xml_get_text(sq.get(), "errortext", ""),
               "The threshold rate of the User Connections counter has been exceeded, indicating that too many users "
               "are currently connected to the SQL Server.");
  EXPECT_EQ(val(sq.get(), "cachehit"), "cachehit|91.00|false");
  EXPECT_EQ(val(sq.get(), "memory"), "memory|8192.00|true");
  EXPECT_EQ(val(sq.get(), "usercon"), "usercon|10.00|true");
  EXPECT_EQ(val(sq.get(), "logins"), "logins|99.00|false");
}

TEST(CounterEnum, VerdictsFromResultBuffers) {
  struct row {
    uint32_t type;
    monitor_result_buffer result;
    int32_t verdict;
    const char* tests;  // the candidate's nv/tests values in order
  } rows[] = {
      // An Exchange 2000/2003 server without one SMTP queue counter.
      {209, buffer({{0, 1}, {2, 1}, {27, 5}, {35, 1}, {39, -1.0}, {40, 3}}), 126, "diskreads=true sndqmailbox=true lclqsmtp=false rmtqsmtp=true"},
      {209, buffer({{0, 1}, {2, 1}, {35, 1}, {43, 0}}), 0, "sndqmailbox=true rpc=true"},
      {214, buffer({{0, 1}, {2, 1}, {27, 5}, {69, -1.0}, {70, 0}}), 0, "diskreads=true aggrdelivql=false activeremdelivql=true"},
      {214, buffer({{0, 1}, {2, 1}, {27, 5}, {79, 2}}), 126, "diskreads=true messagesqfs=true"},
      {215, buffer({{0, 1}, {2, 1}, {33, 5}, {35, 1}}), 0, "numprocess=true"},
      {215, buffer({{0, 0}, {1, 102}, {9, 1}}), 126, ""},
      {210, buffer({{0, 1}, {2, 1}, {27, 5}, {51, 2}}), 0, "diskreads=true usercon=true"},
      {210, buffer({{0, 1}, {2, 1}, {27, 5}, {44, -1.0}}), 126, "diskreads=true memory=false"},
  };
  for (row& r : rows) {
    xml_ptr candidate(xml_new());
    const auto set = r.type == 210 ? sqlperf_set() : perfcounter_set(r.type);
    EXPECT_EQ(counter_enum_write(candidate.get(), set, r.result, r.type), r.verdict) << r.type << " " << r.tests;
    std::string tests;
    xml_iter it{xml_find_child(xml_find_child(candidate.get(), "nv"), "tests")};
    const char* name;
    xml_obj* child;
    xml_value* v;
    while (xml_iter_next(it, &name, &child, &v))
      if (v) tests += std::string(tests.empty() ? "" : " ") + name + "=" + v->text;
    EXPECT_EQ(tests, r.tests) << r.type;
    EXPECT_STREQ(xml_get_text(candidate.get(), "errorcode", ""), r.verdict ? "126" : "");
  }
  xml_ptr candidate(xml_new());
  counter_enum_write(candidate.get(), perfcounter_set(215), buffer({{33, 5}}), 215);
  EXPECT_STREQ(xml_get_text(candidate.get(), "nv/thresholds/numprocess", ""), "200");
}

TEST(CounterEntries, WithoutWmi) {
  xml_ptr s = page_settings({{"procq", "10"}});
  for (auto test : {mon_exchange_test, mon_exchange2007_test, mon_sqlserver_test}) {
    xml_ptr out;
    test(s, 10, out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "102");
    EXPECT_STREQ(xml_get_text(out.get(), "errortext", ""), "Unable to connect to the remote device");
    EXPECT_NE(xml_find_child(out.get(), "vals"), nullptr);
  }
  // Without tests or thresholds nothing is written.
  xml_ptr bare = settings({{"nv/target", "x"}});
  xml_ptr out;
  mon_exchange_test(bare, 10, out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->first, nullptr);

  xml_ptr list(xml_new());
  xml_set_value(xml_add_new_child(list.get(), "u0"), "tactic", "WMI");
  xml_set_value(xml_add_new_child(list.get(), "u1"), "tactic", "snmp");
  xml_add_new_child(list.get(), "u2");
  mon_perfcounters_enum_instances(s.get(), 10, list.get(), 215);
  EXPECT_STREQ(xml_get_text(list.get(), "u0/errorcode", ""), "126");
  EXPECT_STREQ(xml_get_text(list.get(), "u0/errortext", ""), "The specified resource does not exist on the server");
  EXPECT_STREQ(xml_get_text(list.get(), "u1/errortext", ""), "Unknown communication type");
  EXPECT_EQ(xml_find_child(list.get(), "u2")->first, nullptr);
  xml_ptr sql(xml_new());
  xml_set_value(xml_add_new_child(sql.get(), "u0"), "tactic", "wmi");
  mon_sqlperf_enum_instances(s.get(), sql.get());
  EXPECT_STREQ(xml_get_text(sql.get(), "u0/errorcode", ""), "126");
  xml_ptr untargeted = settings({{"id", "1"}});
  mon_sqlperf_enum_instances(untargeted.get(), sql.get());
  EXPECT_STREQ(xml_get_text(sql.get(), "u0/errorcode", ""), "101");
}

}  // namespace
