// The monitor record: loading and its checks, enabled handling, the old-settings upgrades (with the
// bandwidth write-back), the saved image, the ".mon." keys, matching and the address description.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/memq.h"
#include "base/regex.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"

namespace fs = std::filesystem;

namespace {

uint32_t fake_now = 2000000;
uint32_t fake_clock() { return fake_now; }

constexpr int64_t mid = 77001;

xml_ptr tree_for(uint32_t type_id, int64_t id = mid) {
  xml_ptr t(xml_new());
  xml_set_value(t.get(), "id", std::to_string(id).c_str());
  xml_set_value(t.get(), "typeid", std::to_string(type_id).c_str());
  xml_set_value(t.get(), "enabled", "true");
  for (const char* name : {"notifyfailures", "maxalerts"}) xml_set_value(t.get(), name, "3");
  xml_set_value(t.get(), "maxtest", "120");
  for (const char* p : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
    xml_set_value_at_path(t.get(), p, "300");
  return t;
}

const char* text(const xml_obj* t, const char* path) { return xml_get_text(t, path, nullptr); }

struct MonitorRecord : ::testing::Test {
  kx_test::temp_folder folder;
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    fs::create_directories(folder.path + "/config/monitors");
    config_set_store_root(folder.path);
    fake_now = 2000000;
    kx6_monitor_obj::set_clock(fake_clock);
  }
  void TearDown() override {
    kx6_monitor_obj::set_clock(nullptr);
    config_set_store_root(".");
    cfg_containers().clear();
  }

  static kx6_monitor_obj* make(uint32_t type_id, xml_ptr tree) {
    auto* m = static_cast<kx6_monitor_obj*>(config_create_object(type_id, mid));
    EXPECT_TRUE(m->attach_tree(tree.release(), true));
    return m;
  }
  std::string file_of(int64_t id) const { return folder.path + "/config/monitors/" + std::to_string(id) + ".x"; }

  static std::string get(kx6_monitor_obj& m, const char* key) {
    sz_ptr out;
    MemQ q;
    const bool got = m.get_property(key, out);
    const bool wrote = m.write_property(key, q);
    EXPECT_EQ(got, wrote) << key;
    if (!got) return "<none>";
    EXPECT_EQ(q.to_string(), out.get()) << key;
    return out.get();
  }
};

TEST_F(MonitorRecord, FactoryBuildsMonitorsAndTheListener) {
  config_ref ping(config_create_object(16, mid));
  auto* m = dynamic_cast<kx6_monitor_obj*>(ping.get());
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->listener);
  EXPECT_EQ(m->state, MONITOR_UNINITIALIZED);
  EXPECT_EQ(m->resetat, MONITOR_TIME_NEVER);
  EXPECT_EQ(m->interval_up, 300u);
  EXPECT_EQ(m->maxtest, 120u);
  config_ref trap(config_create_object(34, mid));
  ASSERT_NE(dynamic_cast<kx6_monitor_obj*>(trap.get()), nullptr);
  EXPECT_TRUE(static_cast<kx6_monitor_obj*>(trap.get())->listener);
}

// Trees refused at load; each leaves the record with its previous tree.
TEST_F(MonitorRecord, LoadChecks) {
  const struct {
    const char* path;
    const char* value;  // null: removed
  } bad[] = {{"typeid", "-37"},       {"typeid", "1000037"},      {"typeid", "36"},   {"typeid", "3 7"},
             {"id", "77002"},         {"id", "x"},                {"id", nullptr},    {"typeid", nullptr},
             {"maxtest", "1a"},       {"maxtest", "-1"},          {"maxtest", nullptr}, {"enabled", nullptr},
             {"notifyfailures", " 3"}, {"maxalerts", nullptr},    {"testing/lost", nullptr},
             {"testing/up", "5m"}};
  config_ref r(config_create_object(37, mid));
  auto& m = *static_cast<kx6_monitor_obj*>(r.get());
  for (const auto& c : bad) {
    xml_ptr t = tree_for(37);
    if (c.value) xml_set_value_at_path(t.get(), c.path, c.value);
    else xml_remove_values_at_path(t.get(), c.path);
    EXPECT_FALSE(m.attach_tree(t.release(), true)) << c.path << "=" << (c.value ? c.value : "(none)");
    EXPECT_EQ(m.tree(), nullptr);
    EXPECT_EQ(m.state, MONITOR_UNINITIALIZED);
  }
  // Without adopt the caller keeps its tree either way.
  xml_ptr t = tree_for(37);
  xml_set_value(t.get(), "typeid", "-37");
  EXPECT_FALSE(m.attach_tree(t.get(), false));

  // Empty numbers pass and read 0; the id may be negative.
  config_ref n(config_create_object(16, -5));
  xml_ptr ok = tree_for(16, -5);
  xml_set_value(ok.get(), "maxtest", "");
  xml_set_value_at_path(ok.get(), "testing/warn", "45");
  ASSERT_TRUE(n->attach_tree(ok.release(), true));
  auto& nm = *static_cast<kx6_monitor_obj*>(n.get());
  EXPECT_EQ(nm.maxtest, 0u);
  EXPECT_EQ(nm.interval_warn, 45u);
}

TEST_F(MonitorRecord, EnabledHandling) {
  config_ref r(config_create_object(16, mid));
  auto& m = *static_cast<kx6_monitor_obj*>(r.get());
  xml_ptr t = tree_for(16);
  xml_set_value(t.get(), "enabled", "TRUE");
  xml_set_value_at_path(t.get(), "stats/enabled", "True");
  ASSERT_TRUE(m.attach_tree(t.get(), false));
  EXPECT_TRUE(m.enabled);
  EXPECT_TRUE(m.stats_enabled);
  EXPECT_EQ(m.state, MONITOR_UNINITIALIZED);
  EXPECT_EQ(m.nextrun, 0u);

  // A reload of an enabled monitor keeps its run state.
  monitor_state_snapshot snap;
  m.change_state_from_test(true, true, fake_now, 300, snap);
  ASSERT_TRUE(m.attach_tree(t.get(), false));
  EXPECT_EQ(m.state, MONITOR_UP);

  xml_set_value(t.get(), "enabled", "false");
  xml_remove_values_at_path(t.get(), "stats/enabled");
  ASSERT_TRUE(m.attach_tree(t.get(), false));
  EXPECT_FALSE(m.enabled);
  EXPECT_FALSE(m.stats_enabled);
  EXPECT_EQ(m.state, MONITOR_DISABLED);
  EXPECT_EQ(m.nextrun, MONITOR_TIME_NEVER);

  xml_set_value(t.get(), "enabled", "true");
  ASSERT_TRUE(m.attach_tree(t.get(), false));
  EXPECT_EQ(m.state, MONITOR_UNINITIALIZED);
}

// An old bandwidth tree gains the current form and is written back once; loading the upgraded tree
// writes nothing.
TEST_F(MonitorRecord, BandwidthUpgradeWrittenBackOnce) {
  xml_ptr t = tree_for(37);
  xml_set_value_at_path(t.get(), "nv/thold/lvmax", "50000");
  config_ref r(make(37, std::move(t)));
  const xml_obj* u = r->tree();
  EXPECT_STREQ(text(u, "nv/thold/metric"), "kilobits");
  EXPECT_STREQ(text(u, "nv/instance/ifspeed"), "100000000");
  EXPECT_STREQ(text(u, "nv/nomspeed"), "100.00");
  EXPECT_STREQ(text(u, "nv/lvpercent"), "50");
  EXPECT_STREQ(text(u, "nv/svpercent"), "1");
  EXPECT_STREQ(text(u, "nv/lvpercentin"), "90");
  EXPECT_STREQ(text(u, "nv/lvpercentout"), "90");
  EXPECT_STREQ(text(u, "nv/svpercentin"), "70");
  EXPECT_STREQ(text(u, "nv/svpercentout"), "70");
  EXPECT_STREQ(text(u, "nv/checkbandwidthin"), "true");
  EXPECT_STREQ(text(u, "nv/thold/lvmax"), "100000");
  EXPECT_STREQ(text(u, "nv/thold/avgmax"), "2000");
  EXPECT_STREQ(text(u, "nv/thold/lvmaxin"), "90000");
  EXPECT_STREQ(text(u, "nv/thold/avgmaxout"), "70000");
  EXPECT_STREQ(text(u, "nv/thold/avgspanin"), "915");

  ASSERT_TRUE(fs::exists(file_of(mid)));
  const char* error = nullptr;
  xml_ptr stored = config_read_object_file(file_of(mid), nullptr, nullptr, &error);
  ASSERT_NE(stored, nullptr) << error;
  EXPECT_STREQ(text(stored.get(), "nv/thold/lvmax"), "100000");

  fs::remove(file_of(mid));
  config_ref again(make(37, std::move(stored)));
  EXPECT_FALSE(fs::exists(file_of(mid)));
  EXPECT_STREQ(text(again->tree(), "nv/thold/lvmax"), "100000");
}

TEST_F(MonitorRecord, BandwidthInBytesAndNetworkSpeed) {
  xml_ptr t = tree_for(12);
  xml_set_value_at_path(t.get(), "nv/minkps", "64");
  xml_set_value_at_path(t.get(), "nv/nomspeed", "10");
  xml_set_value_at_path(t.get(), "nv/instance/ifspeed", "1000000000");
  config_ref r(make(12, std::move(t)));
  const xml_obj* u = r->tree();
  EXPECT_EQ(text(u, "nv/minkps"), nullptr);
  EXPECT_STREQ(text(u, "nv/thold/avgmin"), "64");
  EXPECT_STREQ(text(u, "nv/thold/metric"), "kilobytes");
  EXPECT_STREQ(text(u, "nv/nomspeed"), "10");  // present: kept
  // Capacity in kilobytes: 10 Mbit/s = 10000 / 8.192; lvmax = 2 x capacity x 1 %.
  EXPECT_STREQ(text(u, "nv/thold/lvmax"), "24");
  EXPECT_STREQ(text(u, "nv/thold/lvmaxin"), "1099");  // 1220.7 x 90 % = 1098.6
}

TEST_F(MonitorRecord, OtherUpgrades) {
  {  // memory: used-memory maxima become free-memory minima
    xml_ptr t = tree_for(35);
    xml_set_value_at_path(t.get(), "nv/thold/avgmax", "20");
    xml_set_value_at_path(t.get(), "nv/thold/lvmax", "10");
    xml_set_value_at_path(t.get(), "nv/thold/metric", "perc");
    config_ref r(make(35, std::move(t)));
    EXPECT_STREQ(text(r->tree(), "nv/thold/avgmin"), "20");
    EXPECT_STREQ(text(r->tree(), "nv/thold/lvmin"), "10");
    EXPECT_EQ(text(r->tree(), "nv/thold/avgmax"), nullptr);
    EXPECT_STREQ(text(r->tree(), "nv/thold/metric"), "%");
  }
  {  // memory without "nv": nothing created
    config_ref r(make(35, tree_for(35)));
    EXPECT_EQ(xml_find_child(r->tree(), "nv"), nullptr);
  }
  {  // battery
    xml_ptr t = tree_for(38);
    xml_set_value_at_path(t.get(), "nv/minperc", "15");
    config_ref r(make(38, std::move(t)));
    EXPECT_STREQ(text(r->tree(), "nv/thold/avgmin"), "15");
    EXPECT_EQ(text(r->tree(), "nv/minperc"), nullptr);
  }
  {  // drive space with the old share and megabyte limit
    xml_ptr t = tree_for(200);
    xml_set_value_at_path(t.get(), "nv/share", "C$");
    xml_set_value_at_path(t.get(), "nv/minmb", "500");
    xml_set_value_at_path(t.get(), "nv/minperc", "10");
    config_ref r(make(200, std::move(t)));
    const xml_obj* u = r->tree();
    EXPECT_STREQ(text(u, "nv/tactic"), "rpc");
    EXPECT_STREQ(text(u, "nv/instance/desc"), "C$");
    EXPECT_STREQ(text(u, "nv/instance/handle"), "C$");
    EXPECT_STREQ(text(u, "nv/thold/metric"), "mb");
    EXPECT_STREQ(text(u, "nv/thold/avgmin"), "500");
    for (const char* gone : {"nv/minmb", "nv/minperc", "nv/minmode"}) EXPECT_EQ(text(u, gone), nullptr);
  }
  {  // drive space in percent by its mode
    xml_ptr t = tree_for(200);
    xml_set_value_at_path(t.get(), "nv/tactic", "snmp");
    xml_make_path(t.get(), "nv/instance");
    xml_set_value_at_path(t.get(), "nv/minmode", "%");
    xml_set_value_at_path(t.get(), "nv/minperc", "10");
    config_ref r(make(200, std::move(t)));
    EXPECT_STREQ(text(r->tree(), "nv/tactic"), "snmp");
    EXPECT_STREQ(text(r->tree(), "nv/thold/metric"), "%");
    EXPECT_STREQ(text(r->tree(), "nv/thold/avgmin"), "10");
  }
  {  // service
    xml_ptr t = tree_for(206);
    xml_set_value_at_path(t.get(), "nv/display", "Print Spooler");
    config_ref r(make(206, std::move(t)));
    EXPECT_STREQ(text(r->tree(), "nv/tactic"), "rpc");
    EXPECT_STREQ(text(r->tree(), "nv/instance/handle"), "Print Spooler");
  }
}

TEST_F(MonitorRecord, SavedImageCarriesTheParent) {
  xml_ptr t = tree_for(16);
  xml_set_value(t.get(), "dirty", "1");
  xml_set_value(t.get(), "parentid", "5");
  config_ref r(make(16, std::move(t)));
  auto& m = *static_cast<kx6_monitor_obj*>(r.get());
  m.parentid = -9000000000LL;
  xml_ptr image = m.copy_for_save();
  EXPECT_STREQ(text(image.get(), "parentid"), "-9000000000");
  EXPECT_EQ(xml_find_value(image.get(), "dirty"), nullptr);
  EXPECT_EQ(xml_find_value(image.get(), "parentid", 1), nullptr);

  // A copy of the tree taken earlier and finished later is the image copy_for_save makes then.
  xml_set_value_at_path(m.tree(), "nv/dirty", "1");
  xml_ptr copy(xml_clone(m.tree()));
  m.parentid = 77;  // moved after the copy was taken
  ASSERT_TRUE(m.finish_save_image(copy.get()));
  image = m.copy_for_save();
  EXPECT_TRUE(xml_equal(copy.get(), image.get()));
  MemQ a, b;
  xml_write(a, copy.get(), "monitor", true, -1);
  xml_write(b, image.get(), "monitor", true, -1);
  EXPECT_EQ(a.to_string(), b.to_string());
  EXPECT_STREQ(text(copy.get(), "parentid"), "77");
  EXPECT_NE(xml_lookup(copy.get(), "nv/dirty"), nullptr) << "only top-level marks go";
}

// A container stand-in answering ".grp." keys and device keys from its tree.
struct test_container : config_obj {
  using config_obj::config_obj;
  const char* class_property(const char* key, bool, std::string&, bool& handled) const override {
    handled = false;
    if (const char* rest = strip_prefix(key, ".grp.")) return rest;
    if (strip_prefix(key, "device.")) return key;
    handled = true;
    return nullptr;
  }
};

TEST_F(MonitorRecord, PropertyKeys) {
  xml_ptr t = tree_for(16);
  xml_set_value_at_path(t.get(), "nv/addr", "10.0.0.1");
  xml_set_value_at_path(t.get(), "nv/ui/name", "router");
  config_ref r(make(16, std::move(t)));
  auto& m = *static_cast<kx6_monitor_obj*>(r.get());
  m.parentid = 900;

  EXPECT_EQ(get(m, "devicename"), "<none>");  // no parent yet
  auto* parent = new test_container(900, 3899973);
  xml_ptr pt(xml_new());
  xml_set_value_at_path(pt.get(), "nv/ui/name", "core switch");
  xml_set_value(pt.get(), "device.kind", "switch");
  parent->attach_tree(pt.release(), true);
  cfg_containers().insert(parent);
  parent->release();

  m.failures = 4;
  m.lastrun = 123;
  const struct {
    const char* key;
    const char* answer;
  } keys[] = {{".DeviceName", "core switch"}, {"devicename.anything", "core switch"},
              {".mon.device.kind", "switch"}, {".mon.parent.nv/ui/name", "core switch"},
              {".mon.type", "ping"},          {".MON.parentid", "900"},
              {".mon.failures", "4"},         {".mon.lastrun", "123"},
              {".mon.resetat", "4294967295"}, {".mon.severity", "5"},
              {".mon.schedule", "uninitialized"}, {".mon.nextrun", "0"},
              {".mon.inprogress", "false"},   {".mon.avail", "n/a"},
              {".mon.avail_len", "0"},        {".mon.stats/enabled", "false"},
              {".mon.credsupport", "false"},  {".mon.addrdesc", "10.0.0.1"},
              {".mon.nv/addr", "10.0.0.1"},   {".mon.name", "router"},
              {"nv/addr", "<none>"},          {"type", "<none>"},
              {".mon.nv/missing", "<none>"},  {".mon.parent.nv/missing", "<none>"},
              // the key names ignore case, their first letter too
              {".Mon.SCHEDULE", "uninitialized"}, {".mon.Severity", "5"},
              {".MON.LastRun", "123"},        {".mon.TYPE", "ping"}};
  for (const auto& k : keys) EXPECT_EQ(get(m, k.key), k.answer) << k.key;

  // Suspended: nextrun answers the end of the suspension. Duration counts from the failure or
  // the pass, or from 1970 when neither is known.
  m.change_state(MONITOR_SUSPENDED);
  m.resetat = 3000000;
  EXPECT_EQ(get(m, ".mon.nextrun"), "3000000");
  m.fail_utc = 0;
  m.up_utc = 0;
  EXPECT_EQ(get(m, ".mon.duration"), std::to_string(fake_now));
  m.up_utc = fake_now - 30;
  EXPECT_EQ(get(m, ".mon.duration"), "30");
  m.fail_utc = fake_now + 10;
  EXPECT_EQ(get(m, ".mon.duration"), "0");

  m.change_state(MONITOR_UNINITIALIZED);
  monitor_state_snapshot snap;
  m.change_state_from_test(true, true, fake_now, 300, snap);
  fake_now += 600;
  EXPECT_EQ(get(m, ".mon.avail"), "100.00");
  EXPECT_EQ(get(m, ".mon.avail_len"), "300");
  EXPECT_EQ(get(m, ".mon.severity"), "6");
}

TEST_F(MonitorRecord, CredentialSupport) {
  const struct {
    uint32_t type;
    const char* tactic;
    bool needs;
  } cases[] = {{6, nullptr, true},     {19, nullptr, true},   {24, nullptr, false}, {33, nullptr, true},
               {35, "WMI", true},      {35, "snmp", false},   {36, nullptr, false}, {200, "rpc", true},
               {201, nullptr, true},   {205, nullptr, false}, {216, nullptr, false}, {217, nullptr, true}};
  for (const auto& c : cases) {
    xml_ptr t = tree_for(c.type);
    if (c.tactic) xml_set_value_at_path(t.get(), "nv/tactic", c.tactic);
    if (c.type == 200 || c.type == 206) xml_make_path(t.get(), "nv/instance");
    config_ref r(make(c.type, std::move(t)));
    EXPECT_EQ(static_cast<kx6_monitor_obj*>(r.get())->needs_credential(), c.needs) << c.type;
  }
}

TEST_F(MonitorRecord, AddressDescriptions) {
  const struct {
    uint32_t type;
    std::initializer_list<std::pair<const char*, const char*>> values;
    const char* long_form;
    const char* short_form;
  } cases[] = {
      {27, {{"nv/addr", "example.org"}, {"nv/port", "443"}, {"nv/url", "/index.html"}},
       "https://example.org:443/index.html", "example.org"},
      {7, {{"nv/addr", "h"}, {"nv/port", "80"}, {"nv/url", "/health"}}, "http://h:80/health", "h"},
      {6, {{"nv/addr", "h"}}, "http://h:", "h"},
      {16, {{"nv/addr", "h"}, {"nv/port", "7"}}, "h", "h"},
      {18, {{"nv/nslist/a", "ns1"}, {"nv/nslist/b", "ns2"}}, "ns1 + ns2", "ns1 + ns2"},
      {36, {{"nv/tactic", "snmp2"}, {"nv/addr", "h"}, {"nv/port", "161"}, {"nv/instance/desc", "cpu0"}},
       "h:161 (cpu0)", "h"},
      {36, {{"nv/tactic", "LOCAL"}, {"nv/instance/desc", "cpu0"}}, "Local (cpu0)", "Local"},
      {36, {{"nv/target", "srv"}, {"nv/instance/desc", "cpu0"}}, "srv (cpu0)", "srv"},
      {201, {{"nv/target", "srv"}, {"nv/info/logfile", "System"}}, "srv (System)", "srv"},
      {202, {{"nv/file", "c:\\x"}}, "c:\\x", "c:\\x"},
      {213, {{"nv/dir", "d"}}, "d", "d"},
      {34, {{"nv/addr", "h"}, {"nv/v1/oid", "1.3.6"}, {"nv/ipranges/r/start", "10.0.0.1"},
            {"nv/ipranges/r/end", "10.0.0.2"}}, "n/a", "n/a"},
      {216, {}, "n/a", "n/a"},
  };
  for (const auto& c : cases) {
    xml_ptr t = tree_for(c.type);
    for (const auto& [path, value] : c.values) xml_add_value_at_path(t.get(), path, value);
    config_ref r(make(c.type, std::move(t)));
    auto& m = *static_cast<kx6_monitor_obj*>(r.get());
    MemQ l, s;
    EXPECT_TRUE(m.describe_address(l, false));
    EXPECT_TRUE(m.describe_address(s, true));
    EXPECT_EQ(l.to_string(), c.long_form) << c.type;
    EXPECT_EQ(s.to_string(), c.short_form) << c.type;
    EXPECT_EQ(get(m, ".mon.addrdesc.2"), c.short_form) << c.type;
  }
}

TEST_F(MonitorRecord, Matching) {
  xml_ptr t = tree_for(16);
  xml_set_value_at_path(t.get(), "nv/addr", "10.0.0.1");
  xml_set_value_at_path(t.get(), "tags/a/name", "site");
  xml_set_value_at_path(t.get(), "tags/a/value", "north");
  xml_obj* second = xml_add_new_child(xml_find_child(t.get(), "tags"), "b");
  xml_set_value(second, "value", "south");
  config_ref r(make(16, std::move(t)));
  regex_ptr ping(regex_compile("^pi", 0)), south(regex_compile("south", 0)), ten(regex_compile("^10\\.", 0));
  EXPECT_TRUE(r->property_matches(".mon.type", ping.get()));
  EXPECT_FALSE(r->property_matches(".mon.nothing", ping.get()));
  EXPECT_TRUE(r->property_matches("/nv/addr", ten.get()));
  EXPECT_TRUE(r->property_matches("\\nv\\addr", nullptr));
  EXPECT_FALSE(r->property_matches("nv/port", nullptr));
  EXPECT_TRUE(r->property_matches("tags/?/value", south.get()));  // the second element is tried too
  EXPECT_FALSE(r->property_matches("tags/a/value", south.get()));
  EXPECT_TRUE(r->property_matches("?/?/name", nullptr));
  EXPECT_FALSE(r->property_matches("nv", nullptr));  // an element is not a value
}

}  // namespace
