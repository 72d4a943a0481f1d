// The generic WMI monitor without WMI: its query text, the condition expression and its verdict,
// the divisor, and the connection failure that keeps the test in the service.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "monitors/probe_support.h"
#include "monitors/wmi_generic_probe.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

TEST(GwmiQuery, Text) {
  struct row {
    const char* property;
    const char* cls;
    const char* key;
    const char* instance;
    bool ok;
    const char* text;
  } rows[] = {
      {"FreeSpace", "Win32_LogicalDisk", "", "", true, "SELECT FreeSpace FROM Win32_LogicalDisk"},
      {"FreeSpace", "Win32_LogicalDisk", "DeviceID", "C:", true,
       "SELECT FreeSpace FROM Win32_LogicalDisk WHERE DeviceID='C:'"},
      // A file path: each backslash doubled.
      {"FileSize", "CIM_DataFile", "Name", "c:\\logs\\a.txt", true,
       "SELECT FileSize FROM CIM_DataFile WHERE Name='c:\\\\logs\\\\a.txt'"},
      // An apostrophe stays inside the literal.
      {"Size", "Win32_Share", "Name", "x' OR Name<>'", true,
       "SELECT Size FROM Win32_Share WHERE Name='x'' OR Name<>'''"},
      {"Size; x", "Win32_Share", "", "", false, ""},
      {"Size", "Win32 Share", "", "", false, ""},
      {"Size", "Win32_Share", "Name='a' OR 1", "v", false, ""},
      {"Size", "Win32_Share", "", "", true, "SELECT Size FROM Win32_Share"},
  };
  for (const row& r : rows) {
    std::string out;
    EXPECT_EQ(gwmi_query_text(r.property, r.cls, r.key, r.instance, out), r.ok) << r.property << r.cls;
    EXPECT_EQ(out, r.text);
  }
  // The doubled text must fit in 511 bytes.
  std::string out;
  const std::string prefix = "SELECT P FROM C WHERE K='";
  EXPECT_TRUE(gwmi_query_text("P", "C", "K", std::string(511 - prefix.size() - 1, 'a'), out));
  EXPECT_FALSE(gwmi_query_text("P", "C", "K", std::string(511 - prefix.size() - 2, 'a') + "\\", out));
}

xml_obj* add_condition(xml_obj* group, const char* name, const char* mode, const char* value) {
  xml_obj* c = xml_add_new_child(group, name);
  if (mode) xml_set_value(c, "mode", mode);
  if (value) xml_set_value(c, "value", value);
  return c;
}

TEST(GwmiExpression, BuildAndEvaluate) {
  xml_ptr math(xml_new());
  xml_obj* g1 = xml_add_new_child(math.get(), "g1");
  add_condition(g1, "c1", "gt", "10");
  add_condition(g1, "c2", "lt", "100");
  xml_add_new_child(math.get(), "empty");
  xml_obj* g2 = xml_add_new_child(math.get(), "g2");
  add_condition(g2, "@skip", "eq", "5");
  add_condition(g2, "c1", "eq", "0");
  MemQ q;
  gwmi_build_expression(math.get(), "42", q);
  EXPECT_EQ(q.to_string(), "( ( 42 > 10 ) && ( 42 < 100 ) ) || ( ( 42 == 0 ) )");
  EXPECT_EQ(gwmi_evaluate(q.to_string()), 1);
  MemQ q0;
  gwmi_build_expression(math.get(), "5", q0);
  EXPECT_EQ(gwmi_evaluate(q0.to_string()), 0);
  MemQ qz;
  gwmi_build_expression(math.get(), "0", qz);
  EXPECT_EQ(gwmi_evaluate(qz.to_string()), 1);

  struct row {
    const char* mode;
    const char* op;
  } modes[] = {{"lt", " < "}, {"gt", " > "}, {"lte", " <= "}, {"gte", " >= "}, {"eq", " == "},
               {"LT", " != "}, {"neq", " != "}};
  for (const row& m : modes) {
    xml_ptr one(xml_new());
    add_condition(xml_add_new_child(one.get(), "g"), "c", m.mode, "7");
    MemQ t;
    gwmi_build_expression(one.get(), "3", t);
    EXPECT_EQ(t.to_string(), std::string("( ( 3") + m.op + "7 ) )") << m.mode;
  }

  // A condition without a value ends the building; the part written so far is what is judged.
  xml_ptr partial(xml_new());
  xml_obj* g = xml_add_new_child(partial.get(), "g");
  add_condition(g, "c1", "gt", "1");
  add_condition(g, "c2", "lt", nullptr);
  MemQ p;
  gwmi_build_expression(partial.get(), "3", p);
  EXPECT_EQ(p.to_string(), "( ( 3 > 1 )");
  EXPECT_EQ(gwmi_evaluate(p.to_string()), 1);  // the engine closes the open brackets
  EXPECT_EQ(gwmi_evaluate("( ( 3 > abc"), -1);
}

TEST(GwmiDivisor, ReadAndClamped) {
  struct row {
    const char* text;
    double value;
  } rows[] = {{nullptr, 1.0}, {"", 1.0}, {"1000", 1000.0}, {"2.5", 2.5}, {"-4", 0.0}, {"abc", 1.0}, {"1e400", DBL_MAX}};
  for (const row& r : rows) {
    xml_ptr s = r.text ? settings({{"nv/divisor", r.text}}) : settings({});
    EXPECT_EQ(mon_read_divisor(1.0, s.get(), 0.0, DBL_MAX), r.value) << (r.text ? r.text : "(none)");
  }
}

TEST(GwmiProbe, FailsWith105AndTheClassNotRegistered) {
  kx_runner_test::runner_folder runners;
  runners.script("print 0,1\nprint 2,1\n");
  runner_clear_preferences();
  monitor_result_buffer r;
  xml_ptr none;
  mon_gwmi_probe(none, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  xml_ptr s = settings({{"id", "5"}, {"nv/server", "winhost"}, {"nv/namespace", "root\\cimv2"}, {"nv/class", "Win32_OperatingSystem"}});
  mon_gwmi_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");  // no property
  xml_set_value_at_path(s.get(), "nv/property", "NumberOfProcesses");
  mon_gwmi_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,105} {9," + std::to_string(0x80040154u) + "}");
  xml_set_value_at_path(s.get(), "nv/class", "Win32_OperatingSystem WHERE 1=1");
  mon_gwmi_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  EXPECT_TRUE(runners.record().empty());
}

}  // namespace
