#include "base/containers.h"
#include "base/memq.h"
#include "base/xml.h"
#include "clients/wmi_eventlog.h"
#include "clients/wmi_id_list.h"
#include "harness/temp_folder.h"
#include "wbem_fake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

using namespace platform;
using kx_test::wbem_fake_object;
using kx_test::wbem_instance;

namespace {

xml_ptr filter(std::initializer_list<std::pair<const char*, const char*>> values) {
  xml_ptr f(xml_new());
  for (auto& [n, v] : values) xml_add_value(f.get(), n, v);
  return f;
}

std::string stamp_at(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char b[80];  // room for any year the type can hold
  std::snprintf(b, sizeof b, "%04i%02i%02i%02i%02i%02i.000000+000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

std::string values_of(const xml_obj* node) {
  std::string s;
  for (const xml_item* it = node->first; it; it = it->next) s += std::string(it->name) + "=" + (it->is_element() ? "{}" : it->text) + ";";
  return s;
}

}  // namespace

TEST(WmiEventLog, NamespaceAndStartStamp) {
  std::time_t before = std::time(nullptr);
  kxWMI_NT_EventLog local("");
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(local.namespace_path, "Root\\CIMV2");
  EXPECT_EQ(local.class_name, "Win32_NTLogEvent");
  EXPECT_EQ(local.language, "WQL");
  EXPECT_TRUE(local.start_time() == stamp_at(before) || local.start_time() == stamp_at(after)) << local.start_time();
  EXPECT_EQ(kxWMI_NT_EventLog("srv01").namespace_path, "\\\\srv01\\Root\\CIMV2");
  EXPECT_TRUE(local.query.empty());
}

TEST(WmiEventLog, BuildQuery) {
  const std::string head =
      "SELECT Category,ComputerName,LogFile,SourceName,TimeWritten,Message,User FROM Win32_NTLogEvent "
      "WHERE TimeWritten > '20240102030405.000000+000' AND ";
  struct row {
    const char* what;
    xml_ptr f;
    std::string query;
  };
  row rows[] = {
      {"identifier and source",
       filter({{"EventIdentifier", "7036"}, {"SourceName", "Service Control Manager"}}),
       head + "EventCode = '7036' AND SourceName = 'Service Control Manager'"},
      {"apostrophe doubled", filter({{"User", "O'Brien"}}), head + "User = 'O''Brien'"},
      {"line breaks become blanks", filter({{"Message", "disk\r\nfull\nnow"}}), head + "Message = 'disk  full now'"},
      {"backslash doubled", filter({{"User", "DOM\\admin"}}), head + "User = 'DOM\\\\admin'"},
      {"names in any case, written in the list's spelling", filter({{"sourcename", "x"}, {"LOGFILE", "System"}}),
       head + "SourceName = 'x' AND Logfile = 'System'"},
      {"unknown, attribute and empty values are skipped",
       filter({{"@EventCode", "1"}, {"Colour", "red"}, {"EventCode", ""}, {"Type", "error"}}), head + "Type = 'error'"},
      {"no known name leaves the query empty", filter({{"Colour", "red"}, {"@SourceName", "x"}}), ""},
      {"empty filter", filter({}), ""},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    kxWMI_NT_EventLog e("");
    e.set_start_time("20240102030405.000000+000");
    e.query = "stale";
    xml_add_new_child(r.f.get(), "EventCode");  // elements are not filter values
    EXPECT_TRUE(e.build_query(r.f.get()));
    EXPECT_EQ(e.query, r.query);
  }
  kxWMI_NT_EventLog e("");
  EXPECT_TRUE(e.build_query(nullptr));
  EXPECT_EQ(e.query, "");
  for (const char* bad : {"", "Win32 NTLogEvent", "1Class", "Win32_NTLogEvent WHERE 1=1", "x'"}) {
    SCOPED_TRACE(bad);
    e.class_name = bad;
    e.query = "stale";
    EXPECT_FALSE(e.build_query(filter({{"EventCode", "1"}}).get()));
    EXPECT_EQ(e.query, "");
  }
}

TEST(WmiEventLog, EscapeTable) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "plain"}, {"a'b''", "a''b''''"}, {"c:\\x\\", "c:\\\\x\\\\"}, {"\r\n", "  "}, {"", ""},
      {std::string("t\tz\0q", 5), std::string("t\tz\0q", 5)}, {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
  };
  for (auto& [in, out] : rows) {
    MemQ q;
    q.append("=");
    wql_append_escaped(q, in);
    EXPECT_EQ(q.to_string(), "=" + out);
  }
}

TEST(WmiEventLog, DatetimeCompare) {
  struct row {
    const char* a;
    const char* b;
    int result;
  };
  const row rows[] = {
      {"20240615120000.000000+060", "20240615110000.000000+000", 0},
      {"20240615110000.000000+000", "20240615120000.000000+060", 0},
      {"20240615100000.000000-060", "20240615110000.000000+000", 0},
      {"20240615120000.000000+000", "20240615110000.000000+000", 1},
      {"20240615110000.000000+000", "20240615120000.000000+000", -1},
      {"20240615110000.000250+000", "20240615110000.000100+000", 150},
      {"20240615110000.000100+000", "20240615110000.000250+000", -150},
      {"20240615110001.000000+000", "20240615110000.999999+000", 1},
      {"20240101000000.000000-720", "20240102000000.000000+720", 0},
      {"20240101000001.000000-720", "20240102000000.000000+720", 1},
      {"20240229235959.000000+000", "20240301000000.000000+000", -1},
      {"19700101000000.000000+000", "19700101000000.000000+000", 0},
  };
  for (const row& r : rows) EXPECT_EQ(wmi_datetime_compare(r.a, r.b), r.result) << r.a << " " << r.b;

  const char* good = "20240615110000.000000+000";
  const char* invalid[] = {
      "",
      "19691231235959.000000+000",  // before 1970
      "20240015110000.000000+000",  // month 0
      "20241315110000.000000+000",  // month 13
      "20240600110000.000000+000",  // day 0
      "20240631110000.000000+000",  // June 31
      "20230229110000.000000+000",  // not a leap year
      "20240615240000.000000+000",  // hour 24
      "20240615116000.000000+000",  // minute 60
      "20240615110060.000000+000",  // second 60
      "2024061511000x.000000+000",
      "20240615110000,000000+000",
      "20240615110000.000000*000",
      "20240615110000.000000+0a0",
      "20240615110000.******+000",
      "20240615110000.000000+00",
      "20240615110000.000000+0000",
  };
  for (const char* bad : invalid) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(wmi_datetime_compare(bad, good), -1);
    EXPECT_EQ(wmi_datetime_compare(good, bad), 1);
    EXPECT_EQ(wmi_datetime_compare(bad, bad), -1);
  }
}

TEST(WmiEventLog, DatetimeCompareAgreesWithPythonDatetime) {
  // Random instants and offsets; Python's datetime computes the expected order.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> pairs;
  auto stamp = [&] {
    int year = 1971 + static_cast<int>(rng() % 128), month = 1 + static_cast<int>(rng() % 12);
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = 1 + static_cast<int>(rng() % static_cast<unsigned>(days[month - 1]));
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) day = 28;
    char b[40];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d.%06d%c%03d", year, month, day, int(rng() % 24),
                  int(rng() % 60), int(rng() % 60), int(rng() % 3), rng() % 2 ? '+' : '-', int(rng() % 841));
    return std::string(b);
  };
  for (int i = 0; i < 300; ++i) {
    std::string a = stamp();
    // Every third pair is the same instant written with another offset.
    std::string b = i % 3 ? stamp() : a;
    if (i % 3 == 0) {
      int off = std::stoi(a.substr(22, 3)) * (a[21] == '+' ? 1 : -1);
      int shift = static_cast<int>(rng() % 121) - 60;
      if (off + shift > 840 || off + shift < -840) shift = 0;
      // Same instant, wall clock moved by the offset change, computed by Python too.
      b = a + "@" + std::to_string(shift);
    }
    pairs.emplace_back(a, b);
  }
  kx_test::temp_folder dir;
  std::string in = dir.path + "/pairs.txt";
  {
    std::ofstream f(in);
    for (auto& [a, b] : pairs) f << a << " " << b << "\n";
  }
  std::string script = dir.path + "/ref.py";
  {
    std::ofstream f(script);
    f << R"(import sys, datetime
def parse(s):
    dt = datetime.datetime.strptime(s[:14], '%Y%m%d%H%M%S').replace(microsecond=int(s[15:21]))
    off = int(s[22:25]) * (1 if s[21] == '+' else -1)
    return dt.replace(tzinfo=datetime.timezone(datetime.timedelta(minutes=off)))
def fmt(d):
    off = int(d.utcoffset().total_seconds() // 60)
    return d.strftime('%Y%m%d%H%M%S') + '.%06d' % d.microsecond + ('+' if off >= 0 else '-') + '%03d' % abs(off)
for line in open(sys.argv[1]):
    a, b = line.split()
    da = parse(a)
    if '@' in b:
        shift = int(b.split('@')[1])
        off = int(da.utcoffset().total_seconds() // 60) + shift
        db = da.astimezone(datetime.timezone(datetime.timedelta(minutes=off)))
        b = fmt(db)
    else:
        db = parse(b)
    sa = int(da.replace(microsecond=0).timestamp())
    sb = int(db.replace(microsecond=0).timestamp())
    r = (sa > sb) - (sa < sb) if sa != sb else da.microsecond - db.microsecond
    print(a, b, r)
)";
  }
  std::string out = dir.path + "/out.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + in + " > " + out).c_str()), 0);
  std::ifstream f(out);
  std::string a, b;
  int expected;
  size_t n = 0;
  while (f >> a >> b >> expected) {
    EXPECT_EQ(wmi_datetime_compare(a, b), expected) << a << " " << b;
    ++n;
  }
  EXPECT_EQ(n, pairs.size());
}

TEST(WmiEventLog, EventValues) {
  wbem_instance i;
  i.properties["Category"] = {wbem_variant::of_int(VT_I4, 65535), CIM_UINT16};
  i.properties["ComputerName"] = {wbem_variant::of_text(u"SRV\u00c4"), CIM_STRING};
  i.properties["LogFile"] = {wbem_variant::null(), CIM_STRING};  // not a text: empty
  i.properties["SourceName"] = {wbem_variant::of_int(VT_I4, 3), CIM_UINT32};  // wrong CIM type: left out
  i.properties["TimeWritten"] = {wbem_variant::of_text(u"20240615110000.000000+060"), CIM_DATETIME};
  wbem_fake_object event(i);
  xml_ptr out(xml_new());
  wmi_event_to_xml(&event, out.get());
  std::string got;
  for (const xml_item* it = out->first; it; it = it->next) {
    ASSERT_TRUE(it->is_element());
    EXPECT_STREQ(it->name, "var");
    got += values_of(it->child);
  }
  EXPECT_EQ(got,
            "name=category;value=65535;name=computername;value=SRV\xc3\x84;name=logfile;value=;"
            "name=timewritten;value=20240615110000.000000+060;");

  wbem_instance j;
  j.properties["Category"] = {wbem_variant::of_text(u"7"), CIM_STRING};
  j.properties["User"] = {wbem_variant::of_text(u"NT AUTHORITY\\SYSTEM"), CIM_STRING};
  j.properties["TimeWritten"] = {wbem_variant::of_text(u"x"), CIM_STRING};
  wbem_fake_object e2(j);
  xml_ptr out2(xml_new());
  wmi_event_to_xml(&e2, out2.get());
  ASSERT_EQ(out2->count, 1u);
  EXPECT_EQ(values_of(out2->first->child), "name=user;value=NT AUTHORITY\\SYSTEM;");
}

TEST(WmiEventLog, PropertyReads) {
  wbem_instance i;
  i.properties["S"] = {wbem_variant::of_text(u"\u00e9t\u00e9"), CIM_STRING};
  i.properties["D"] = {wbem_variant::of_text(u"20240615110000.000000+000"), CIM_DATETIME};
  wbem_fake_object o(i);
  std::string t = "old";
  EXPECT_EQ(wbem_get_string_property(nullptr, "S", t), static_cast<int32_t>(0x80041001));
  EXPECT_EQ(wbem_get_string_property(&o, "", t), static_cast<int32_t>(0x80041001));
  EXPECT_EQ(wbem_get_string_property(&o, "Nope", t), WBEM_E_NOT_FOUND);
  EXPECT_EQ(wbem_get_string_property(&o, "D", t), static_cast<int32_t>(0x80041002));
  EXPECT_EQ(wbem_get_datetime_property(&o, "S", t), static_cast<int32_t>(0x80041002));
  EXPECT_EQ(wbem_get_string_property(&o, "S", t), 0);
  EXPECT_EQ(t, "\xc3\xa9t\xc3\xa9");  // narrowed to UTF-8, not to low bytes
  EXPECT_EQ(wbem_get_datetime_property(&o, "D", t), 0);
  EXPECT_EQ(t, "20240615110000.000000+000");
}

TEST(WmiIdList, Helpers) {
  struct row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> items;
    std::string deduped, first_kept;
    bool has_first;
    int64_t first;
  };
  const row rows[] = {
      {"5 x 5 -3", {{"v", "5"}, {"v", "x"}, {"v", "5"}, {"v", "-3"}}, "v=5;v=-3;", "v=5;", true, 5},
      {"limits",
       {{"v", "9223372036854775807"}, {"v", "9223372036854775808"}, {"v", "-9223372036854775808"},
        {"v", "-9223372036854775809"}},
       "v=9223372036854775807;v=-9223372036854775808;", "v=9223372036854775807;", true, INT64_MAX},
      {"not integers", {{"v", ""}, {"v", "-"}, {"v", "+5"}, {"v", " 5"}, {"v", "5 "}, {"v", "0x5"}, {"v", "--5"}}, "", "",
       false, 0},
      {"same value in other forms", {{"v", "007"}, {"v", "7"}, {"v", "-0"}, {"v", "0"}}, "v=007;v=-0;", "v=007;", true, 7},
      {"first integer after others", {{"a", "x"}, {"b", "12"}, {"c", "13"}}, "b=12;c=13;", "b=12;", true, 12},
      {"ids that differ only in their high half", {{"v", "4294967297"}, {"v", "1"}, {"v", "8589934593"}},
       "v=4294967297;v=1;v=8589934593;", "v=4294967297;", true, 4294967297},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto make = [&] {
      xml_ptr n(xml_new());
      xml_add_value(n.get(), "@kind", "list");
      for (auto& [k, v] : r.items) xml_add_value(n.get(), k, v);
      xml_add_new_child(n.get(), "sub");
      return n;
    };
    xml_ptr a = make();
    xml_dedupe_id_list(a.get());
    EXPECT_EQ(values_of(a.get()), "@kind=list;" + r.deduped + "sub={};");
    xml_ptr b = make();
    xml_keep_first_id(b.get());
    EXPECT_EQ(values_of(b.get()), "@kind=list;" + r.first_kept + "sub={};");
    xml_ptr c = make();
    int64_t id = -99;
    EXPECT_EQ(xml_first_id(c.get(), id), r.has_first);
    if (r.has_first) {
      EXPECT_EQ(id, r.first);
    }

    dlist* set[hashset_buckets] = {};
    xml_collect_id_set(c.get(), set);
    xml_collect_id_set(c.get(), set);  // twice: still a set
    for (const xml_item* it = a->first; it; it = it->next) {
      int64_t v;
      if (!it->is_element() && it->name[0] != '@' && wmi_parse_id(it->text, v)) {
        EXPECT_TRUE(wmi_id_set_has(set, v));
      }
    }
    EXPECT_FALSE(wmi_id_set_has(set, 424242));
    EXPECT_FALSE(wmi_id_set_has(set, int64_t{1} << 32));
    hashset_free(set);
  }
  xml_ptr n(xml_new());
  const char* name = "stale";
  EXPECT_EQ(xml_first_element(n.get(), name), nullptr);
  EXPECT_EQ(name, nullptr);
  xml_add_value(n.get(), "v", "1");
  xml_obj* first = xml_add_new_child(n.get(), "first");
  xml_add_new_child(n.get(), "second");
  EXPECT_EQ(xml_first_element(n.get(), name), first);
  EXPECT_STREQ(name, "first");
}
