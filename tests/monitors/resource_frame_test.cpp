// The resource monitor frame: outcome maps, value conversion, the candidate lists and their order,
// the re-test entry and the monitors' state files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/resource_frame.h"
#include "probe_test_util.h"

namespace {

using kx_probe_test::settings;

TEST(ResourceFrame, ClientStatusAndCredentialStatusMapToResultCodes) {
  const std::pair<int, int32_t> snmp[] = {{0, 0},    {1, 114},  {2, 109}, {3, 104},  {4, 138},  {5, 118}, {6, 109},
                                          {7, 109},  {8, 108},  {9, 109}, {10, 103}, {11, 109}, {12, 343},
                                          {13, 344}, {14, 342}, {-1, 109}};
  for (auto [status, code] : snmp) {
    EXPECT_EQ(snmp_status_to_result(status), code) << status;
    EXPECT_EQ(snmp_result_to_code(status), code) << status;
  }
  const std::pair<int, int32_t> cred[] = {{0, 0},   {2, 0},    {1, 148},  {6, 148}, {7, 149},
                                          {8, 150}, {9, 146},  {10, 144}, {3, 145}, {11, 145}};
  for (auto [status, code] : cred) EXPECT_EQ(cred_status_to_result(status), code) << status;
}

TEST(ResourceFrame, TypedValuesConvertByKind) {
  EXPECT_EQ(mon_tv_to_double(tv_from_i64(-5000000000ll)), -5000000000.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_u32(4294967295u)), 4294967295.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_i32(-7)), -7.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_u16(65535)), 65535.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_i16(-2)), -2.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_u8(200)), 200.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_i8(-3)), -3.0);
  EXPECT_EQ(mon_tv_to_double(tv_from_double(2.5)), 2.5);
  EXPECT_EQ(mon_tv_to_double(tv_from_bytes("12", 2)), 0.0);
  EXPECT_EQ(mon_tv_to_double(tv_make_null()), 0.0);
}

TEST(ResourceFrame, SnmpSettingsDefaults) {
  auto none = settings({});
  mon_snmp_settings s = mon_read_snmp_settings(none.get());
  EXPECT_EQ(s.addr, "");
  EXPECT_EQ(s.port, 161);
  EXPECT_EQ(s.version, "1");
  EXPECT_EQ(s.community, "public");
  EXPECT_EQ(s.v3_credential, 0);
  auto all = settings({{"nv/addr", "10.1.2.3"},
                       {"nv/port", "1161"},
                       {"nv/snmpver", "2"},
                       {"nv/community", "c1"},
                       {"nv/snmpv3cred/monitoring", "-42"}});
  s = mon_read_snmp_settings(all.get());
  EXPECT_EQ(s.addr, "10.1.2.3");
  EXPECT_EQ(s.port, 1161);
  EXPECT_EQ(s.version, "2");
  EXPECT_EQ(s.community, "c1");
  EXPECT_EQ(s.v3_credential, -42);
}

TEST(ResourceFrame, InstancesSelectIgnoringCaseAndSortByDescription) {
  xml_ptr candidate(xml_new());
  xml_set_value(candidate.get(), "currval", "WIRED");
  xml_obj* list = mon_instances_of(candidate.get());
  mon_add_instance(list, candidate.get(), 1, "b", "beta");
  mon_add_instance(list, candidate.get(), 2, "wired", "Alpha");
  mon_add_instance(list, candidate.get(), 3, "c", "");
  mon_sort_instances(list);
  const char* order[] = {"u2", "u1", "u3"};  // Alpha, beta, no description
  unsigned i = 0;
  xml_iter it{list};
  const char* name;
  xml_obj* child;
  xml_value* v;
  while (xml_iter_next(it, &name, &child, &v)) {
    ASSERT_LT(i, 3u);
    EXPECT_STREQ(name, order[i]);
    EXPECT_EQ(xml_value_text(child, "selected") != nullptr, i == 0) << name;
    ++i;
  }
  EXPECT_STREQ(xml_get_text(list, "u3/desc", ""), "no description");
}

TEST(ResourceFrame, CandidatesSortByWeightAsNumbers) {
  xml_ptr list(xml_new());
  const char* weights[] = {"15", "4", "10", nullptr, "2"};
  int n = 0;
  for (const char* w : weights) {
    xml_obj* c = xml_add_new_child(list.get(), ("c" + std::to_string(n++)).c_str());
    if (w) mon_candidate_weight(c, std::stoi(w));
  }
  mon_sort_candidates(list.get());
  std::string order;
  xml_iter it{list.get()};
  const char* name;
  xml_obj* child;
  xml_value* v;
  while (xml_iter_next(it, &name, &child, &v)) order += std::string(name) + " ";
  // A candidate without a weight (no tactic) still takes part and sorts first.
  EXPECT_EQ(order, "c3 c4 c1 c2 c0 ");
}

void record_lister(const xml_obj*, int32_t budget, xml_obj* list) {
  xml_set_value(list, "budget", std::to_string(budget).c_str());
}

TEST(ResourceFrame, ListInstancesEntryBuildsOneCandidate) {
  xml_ptr out;
  auto bare = settings({});
  mon_list_instances_entry(bare.get(), 9, out, "local", record_lister);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "local");
  EXPECT_EQ(xml_lookup(out.get(), "set/u0/currval"), nullptr);
  EXPECT_STREQ(xml_get_text(out.get(), "set/budget", ""), "9");
  auto configured = settings({{"nv/tactic", "snmp_ucd"}, {"nv/instance/handle", "total"}});
  mon_list_instances_entry(configured.get(), 3, out, "local", record_lister);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_ucd");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/currval", ""), "total");
}

TEST(ResourceFrame, StateFilesAreReplacedWholeAndIdZeroHasNone) {
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  config_set_store_root(tmp.path);
  auto zero = settings({});
  EXPECT_FALSE(mon_open_state_file(zero.get()).valid());
  std::string text = "x";
  EXPECT_FALSE(mon_open_state_file_by_id(0).read(text));
  EXPECT_FALSE(mon_open_state_file_by_id(0).write("1\r\n"));

  auto monitor = settings({{"id", "4611686018427387905"}});
  const mon_state_file f = mon_open_state_file(monitor.get());
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(f.id(), 4611686018427387905ll);
  ASSERT_TRUE(f.read(text));  // not there yet: a first run
  EXPECT_EQ(text, "");
  ASSERT_TRUE(f.write("1\r\n2\r\n3\r\n"));
  ASSERT_TRUE(f.write("4\r\n5\r\n"));  // shorter: nothing of the old text stays
  ASSERT_TRUE(mon_open_state_file_by_id(4611686018427387905ll).read(text));
  EXPECT_EQ(text, "4\r\n5\r\n");
  EXPECT_TRUE(std::filesystem::exists(tmp.path + "/state/4611686018427387905.state"));
  config_set_store_root(".");
}

}  // namespace
