// Creating the checked monitors of a scanned device in a store: the device record, the monitors'
// settings, names, tags and files, and their place under the device.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/wizards/snmpassist.h"
#include "discovery/wizards/wizard_monitor.h"
#include "harness/small_fs.h"
#include "harness/test_paths.h"
#include "monrec_fixture.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"

namespace {

using kx_test::parse;
xml_ptr scan_tree() { return kx_test::monrec_scan_tree(); }

// Switches on the memory, PING and web port recommendations by type number (35, 16, 7), while the
// ssh service is switched on by its handle. These are the kinds the first test then expects to
// find created.
xml_ptr settings_tree() {
  return parse(
      "<s><nv><monitors><u35><recommend>true</recommend></u35><u16><recommend>true</recommend></u16>"
      "<u7><recommend>true</recommend></u7></monitors><services>"
      "<u1><handle>sshd</handle><desc>ssh</desc><recommend>true</recommend></u1></services></nv></s>");
}

// Gives each test a store with the managed-devices group in it, so a test can make devices and
// then look at the result in memory, on disk and under that group.
class MonitorCreate : public kx_test::linked_store_fixture {
 protected:
  // The base set-up has to run first, because the singleton lookup needs the store it builds. A
  // failed assertion here also keeps the test body from running, so tests can use managed_id
  // without checking it.
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    config_ref managed = cfg_singleton_get(config_typeid::managed_devices);
    ASSERT_TRUE(managed);
    managed_id = managed->id();
  }

  // The record file of a stored record, read back.
  static xml_ptr read_back(uint32_t type, int64_t id) {
    // A record that cannot be read marks the test failed but still returns null, because a fatal
    // assertion cannot be used in a function that returns a value. Callers therefore assert on the
    // result before they look into it.
    int64_t read_id = 0;
    uint32_t read_type = 0;
    const char* error = nullptr;
    xml_ptr t = config_read_object_file(config_record_path(type, id), &read_id, &read_type, &error);
    EXPECT_TRUE(t) << (error ? error : "") << " " << config_record_path(type, id);
    EXPECT_EQ(read_id, id);
    return t;
  }

  // Id of the managed-devices group, under which new devices are expected. Looked up afresh for
  // each test, as the store is new each time.
  int64_t managed_id = 0;
};

TEST_F(MonitorCreate, CheckedMonitorsGoIntoOneNewDeviceWithNamesAndTags) {
  xml_ptr tree = scan_tree();
  xml_set_value_at_path(tree.get(), "addserver/addr", "10.80.0.11");
  xml_set_value_at_path(tree.get(), "addserver/newgroupname", "host1");
  // The run reports what it made under "event2" and "montypes". The checks below dereference
  // "event2" directly, so it is put in the tree up front.
  xml_make_path(tree.get(), "event2");
  xml_make_path(tree.get(), "montypes");
  xml_ptr s = settings_tree();
  xml_ptr d = parse("<d><ip>10.80.0.11</ip></d>");
  // The choice of instances works on the tree, and the wanted set is then taken from that same
  // tree, so these two calls cannot change places.
  monrec_choose_instances(d.get(), tree.get(), "event/results/entry", nullptr, s.get());
  xml_ptr checked = monrec_wanted_set(tree.get());

  // Writing the recommendations fills this table with the proposals by key, and creating the
  // checked monitors looks them up in it. Creating before writing would leave the checked keys
  // without a match.
  monrec_table index;
  xml_obj* results = monrec_results_node(tree.get(), "event/results/entry");
  ASSERT_TRUE(monrec_write_recommendations(results, xml_find_path(tree.get(), "addserver/tactics", nullptr, nullptr, false),
                                           &index, false));
  ASSERT_TRUE(monrec_create_checked(tree.get(), checked.get(), s.get(), &index));

  // One device, named host1, under the managed-devices group.
  const int64_t device_id = xml_get_int64(tree.get(), "event2/group", 0);
  ASSERT_NE(device_id, 0);
  // Once the device exists the wizard's state is switched from making a new one to using this one.
  // That is what sends the later monitors of the run into the same device.
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/createingroup", ""), std::string("existing"));
  EXPECT_EQ(xml_get_int64(tree.get(), "addserver/groupparentid", 0), device_id);
  config_ref device = cfg_containers().find(device_id);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->type_id(), config_typeid::device);
  xml_ptr device_file = read_back(config_typeid::device, device_id);
  ASSERT_TRUE(device_file);
  EXPECT_EQ(xml_get_text(device_file.get(), "nv/ui/name", ""), std::string("host1"));
  config_ref managed = cfg_containers().find(managed_id);
  ASSERT_TRUE(managed);
  EXPECT_TRUE(managed->covers(device.get(), 0, false));

  // Null in the name means that the stored name is not compared, only the type and the other
  // fields.
  struct expected_monitor {
    uint32_t type;
    const char* name;
  };
  // The list is matched by position with the "monitor" entries of "event2", so its order is the
  // order of creation and not just a set of expected monitors.
  const expected_monitor monitors[] = {
      {35, "host1 Physical memory Memory"}, {35, "host1 Virtual memory Memory"},
      {35, "host1 Physical Memory Memory"},  // proposed by wmi, not unchecked, so restored as wanted
      {16, "host1 PING"},
      {206, "host1 OpenBSD Secure Shell server Service"}, {7, nullptr},
  };
  unsigned n = 0;
  // Accepts a date such as Jan/05/2024/10:20:30, which is 4 + 3 + 5 + 8 = 20 characters. Searching
  // the month list alone would also accept a piece like "n F" across two names; the pattern rules
  // that out by asking for one capital and two small letters.
  const auto createdate = [](const std::string& v) {
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    return v.size() == 20 && months.find(v.substr(0, 3)) != std::string::npos &&
           wildcard_match(v.c_str(), "[A-Z][a-z][a-z]/[0-9][0-9]/[0-9][0-9][0-9][0-9]/[0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
  };
  // "event2" also holds the "group" entry with the device's id, so entries of other names are
  // passed over without using up an expected monitor.
  for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next) {
    if (std::string(it->name) != "monitor") continue;
    // Stops at a surplus monitor before the array is read past its end. A shortage is caught by
    // the count after the loop.
    ASSERT_LT(n, std::size(monitors));
    const expected_monitor& e = monitors[n++];
    int64_t id = 0;
    ASSERT_TRUE(sz_to_int64(it->text, id));
    config_ref record = cfg_monitors().find(id);
    ASSERT_TRUE(record) << it->text;
    EXPECT_EQ(record->type_id(), e.type);
    // The record in memory was found above; reading its file as well shows that name, parent and
    // tags were saved and not merely set on the object.
    xml_ptr file = read_back(e.type, id);
    ASSERT_TRUE(file);
    if (e.name) {
      EXPECT_EQ(xml_get_text(file.get(), "nv/ui/name", ""), std::string(e.name));
    }
    EXPECT_EQ(xml_get_int64(file.get(), "parentid", 0), device_id);
    EXPECT_EQ(xml_get_text(file.get(), "enabled", ""), std::string("true"));
    EXPECT_EQ(xml_get_text(file.get(), "tags/tag/name", ""), std::string("createdate"));
    EXPECT_TRUE(createdate(xml_get_text(file.get(), "tags/tag/value", ""))) << xml_get_text(file.get(), "tags/tag/value", "");
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->parentid, device_id);
    // n was already raised when the expected entry was taken, so 1 means the first monitor. Only
    // that one is checked for the SNMP connection values, since the other type 35 monitors need
    // not come from the same tactic.
    if (e.type == 35 && n == 1) {
      EXPECT_EQ(xml_get_text(file.get(), "nv/tactic", ""), std::string("snmp_hostresources"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/addr", ""), std::string("10.80.0.11"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/port", ""), std::string("161"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/community", ""), std::string("public"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/snmpver", ""), std::string("1"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/instance/handle", ""), std::string("1"));
    }
    if (e.type == 16) {
      EXPECT_EQ(xml_get_text(file.get(), "nv/addr", ""), std::string("10.80.0.11"));
    }
    // The fallback text "none" stands in for an absent node here: the web port monitor carries a
    // port but no tactic.
    if (e.type == 7) {
      EXPECT_EQ(xml_get_text(file.get(), "nv/port", ""), std::string("80"));
      EXPECT_EQ(xml_get_text(file.get(), "nv/tactic", "none"), std::string("none"));
    }
  }
  EXPECT_EQ(n, std::size(monitors));
  // Only one device was made for the whole run.
  unsigned devices = 0;
  // Counts over the whole store rather than the tree, so a stray second device would be noticed
  // even if nothing in the wizard's state mentioned it.
  for (config_obj* r : cfg_containers().get_all())
    if (r && r->type_id() == config_typeid::device) ++devices;
  EXPECT_EQ(devices, 1u);
  // Montypes: memory three times, PING and the web port, not the service.
  EXPECT_EQ(xml_count_elements(xml_find_path(tree.get(), "montypes/m35/devices", nullptr, nullptr, false), "device"), 3u);
  EXPECT_NE(xml_find_path(tree.get(), "montypes/m16", nullptr, nullptr, false), nullptr);
  EXPECT_EQ(xml_find_path(tree.get(), "montypes/m206", nullptr, nullptr, false), nullptr);
}

// A ticked proposal that cannot be made is named with why, for the page that follows; the others
// are made.
TEST_F(MonitorCreate, AProposalThatCannotBeMadeIsNamedWithWhy) {
  // The kinds by the names the pages give them: the shipped text table.
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  // The CPU entry gives its instance a handle but no name. The proposal can therefore be written
  // and ticked, and fails only when the monitor is to be made.
  xml_ptr tree = parse(
      "<t><addserver><addr>10.80.0.15</addr><newgroupname>host5</newgroupname></addserver><event2/><event><results>"
      "<entry><type>PING</type></entry>"
      "<entry><type>cpu</type><cpuscan><u0><tactic>snmp_hostresources</tactic><instances><u0><handle>7</handle>"
      "</u0></instances></u0></cpuscan></entry></results></event></t>");
  monrec_table index;
  xml_obj* results = xml_find_path(tree.get(), "event/results", nullptr, nullptr, false);
  ASSERT_TRUE(monrec_write_recommendations(results, xml_make_path(tree.get(), "addserver/tactics"), &index, false));
  // The key joins type, tactic, port and handle, each closed by a semicolon. The scan entry names
  // no port, so the 161 in the key is filled in while the recommendations are written. The next
  // check proves that the spelling matches the table.
  const std::string cpu = "type:36;tactic:snmp_hostresources;port:161;handle:7;";
  ASSERT_TRUE(index.has(cpu));
  xml_ptr checked = parse("<c><checked>PING:16;</checked><checked>" + cpu + "</checked></c>");
  // Empty before the run, so the sentence checked at the end can only come from this creation.
  EXPECT_EQ(monrec_not_made_text(tree.get()), "");
  // The call still succeeds when one of the ticked proposals cannot be made; the failure is told
  // through the text and not through the result.
  ASSERT_TRUE(monrec_create_checked(tree.get(), checked.get(), nullptr, &index));
  unsigned made = 0;
  for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next)
    made += !it->is_element() && std::string(it->name) == "monitor";
  EXPECT_EQ(made, 1u) << "the PING monitor";
  EXPECT_EQ(monrec_not_made_text(tree.get()), "1 proposed monitor was not made: CPU (the scan did not name the instance).");
}

TEST_F(MonitorCreate, RefusedMonitorIsNeitherStoredNorReported) {
  xml_ptr tree = parse("<t><addserver><addr>10.80.0.13</addr><newgroupname>host3</newgroupname></addserver><event2/></t>");
  // No testing intervals: the record refuses the tree (and frees it; ASan watches for a second free).
  xml_ptr bad = parse("<monitor><nv><addr>10.80.0.13</addr></nv></monitor>");
  int64_t id = 0;
  // Ownership of the tree moves into the call, so it has to be freed exactly once on the refusing
  // path too, whether by the record or by the caller of the record.
  EXPECT_FALSE(monrec_create_monitor(tree.get(), std::move(bad), 16, true, &id));
  EXPECT_FALSE(cfg_monitors().find(id));
  EXPECT_EQ(xml_value_text(xml_find_child(tree.get(), "event2"), "monitor"), nullptr);
  // Without a wizard tree there is nowhere to find or note a device, so the call refuses, and the
  // monitor tree handed in still has to be freed.
  EXPECT_FALSE(monrec_create_monitor(nullptr, parse("<m/>"), 16, false));
}

// The middle one of three monitors of a run meets a monitors folder it cannot write to: it is neither
// stored, filed under the device nor reported in "event2"; the two around it are all three.
TEST_F(MonitorCreate, UnwritableMonitorIsNeitherStoredNorReported) {
  const std::string folder = native("config/monitors");
  // Two ways to make the folder refuse a write. Each has a step that undoes it, so that the third
  // monitor can be written again.
  const struct {
    const char* how;
    std::function<bool(kx_test::small_fs&)> spoil, mend;
  } cases[] = {
      {"disk full", [](kx_test::small_fs& fs) { return fs.fill(0); },
       [](kx_test::small_fs& fs) {
         fs.free_space();
         return true;
       }},
      {"read-only", [&](kx_test::small_fs&) {
         // A bind remount changes the flags of this one mount point and not of the file system
         // behind it. Without MS_BIND the remount would address the whole file system.
         return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       [&](kx_test::small_fs&) { return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string addr = "10.80.0." + std::to_string(30 + n);
    xml_ptr tree = parse("<t><addserver><addr>" + addr + "</addr><newgroupname>host" + std::to_string(30 + n) +
                         "</newgroupname></addserver><event2/></t>");
    std::string why;
    // Tells a body that ran its checks from one that returned early because the small file system
    // could not be set up. The latter must end as a skip, not as a pass.
    bool mounted = false;
    const bool entered = kx_test::run_in_private_mounts(
        [&] {
          kx_test::small_fs fs(dir.path + "/fs" + std::to_string(n), 1 << 20);
          // Copied before the early return, so that the skip message can say what was lacking.
          why = fs.why();
          if (!fs.ok() || !fs.bind("monitors", folder)) return;
          mounted = true;
          int64_t ids[3] = {};
          for (int i = 0; i < 3; ++i) {
            // The folder is spoiled just before the middle creation and mended right after it, so
            // the first and third monitors show that the failure neither harms what came before
            // nor blocks what follows.
            if (i == 1) {
              ASSERT_TRUE(c.spoil(fs));
            }
            xml_ptr ping = parse("<monitor>" + kx_test::monitor_fields + "<nv><addr>" + addr + "</addr></nv></monitor>");
            EXPECT_EQ(monrec_create_monitor(tree.get(), std::move(ping), 16, true, &ids[i]), i != 1) << i;
            if (i == 1) {
              ASSERT_TRUE(c.mend(fs));
            }
          }
          // The files as the folder holds them now: the written two, read back.
          for (int i = 0; i < 3; ++i) {
            // Has to be looked at inside this body: the small file system object is destroyed at
            // its end, and the monitor files live on it.
            const std::string file = folder + "/" + std::to_string(ids[i]) + ".x";
            EXPECT_EQ(std::filesystem::exists(file), i != 1) << file;
            if (i != 1) {
              EXPECT_TRUE(read_back(16, ids[i]));
            }
          }
          const int64_t device_id = xml_get_int64(tree.get(), "event2/group", 0);
          ASSERT_NE(device_id, 0);
          // The whole content of "event2" is compared in order: the device first, then the first
          // and third ids. A leftover entry for the middle monitor would break the equality
          // wherever it stood.
          std::vector<std::string> reported;
          for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next)
            reported.push_back(std::string(it->name) + "=" + it->text);
          EXPECT_EQ(reported, (std::vector<std::string>{"group=" + std::to_string(device_id),
                                                        "monitor=" + std::to_string(ids[0]),
                                                        "monitor=" + std::to_string(ids[2])}));
          config_ref device = cfg_containers().find(device_id);
          auto* d = dynamic_cast<kx6_group_obj*>(device.get());
          ASSERT_NE(d, nullptr);
          // A monitor taken back halfway could also turn up in the orphaned group, so its absence
          // from the device alone would not prove that it is gone.
          config_ref orphaned = cfg_singleton_get(config_typeid::orphaned_group);
          auto* orphans = dynamic_cast<kx6_group_obj*>(orphaned.get());
          ASSERT_NE(orphans, nullptr);
          for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bool(cfg_monitors().find(ids[i])), i != 1) << i;
            // Child and member lookups are asked separately, as a monitor removed from one but
            // left in the other would be only half withdrawn.
            EXPECT_EQ(bool(d->find_child(ids[i])), i != 1) << i;
            EXPECT_EQ(bool(d->find_member(ids[i])), i != 1) << i;
            EXPECT_FALSE(orphans->find_child(ids[i])) << i;
          }
        },
        why);
    // Mounting may not be permitted where the tests run, so this ends the test as skipped. It
    // leaves the whole test, including a case still to come.
    if (!entered || !mounted) GTEST_SKIP() << why;
    ++n;
  }
}

// A monitor whose device's file does not take it (pinned in place) is taken out again: no record, no
// file, no place under the device, nothing reported; the device keeps what it held.
TEST_F(MonitorCreate, AMonitorItsDeviceDoesNotListIsTakenOutAgain) {
  xml_ptr tree = parse("<t><addserver><addr>10.80.0.40</addr><newgroupname>host40</newgroupname></addserver>"
                       "<event2/></t>");
  auto ping = [] { return parse("<monitor>" + kx_test::monitor_fields + "<nv><addr>10.80.0.40</addr></nv></monitor>"); };
  int64_t first = 0, second = 0;
  // Made while the device's file can still be written. This creates the device whose file is
  // pinned below, and gives it a monitor that it must keep.
  ASSERT_TRUE(monrec_create_monitor(tree.get(), ping(), 16, true, &first));
  const int64_t device_id = xml_get_int64(tree.get(), "event2/group", 0);
  config_ref device = cfg_containers().find(device_id);
  auto* d = dynamic_cast<kx6_group_obj*>(device.get());
  ASSERT_NE(d, nullptr);
  std::string why;
  // Starts as true so that only a refusal by the call itself can satisfy the check for false.
  bool made = true;
  const bool entered = kx_test::run_in_private_mounts(
      [&] {
        // Record paths come with backslashes, which are ordinary characters in a Linux file name,
        // so they are turned into slashes before the file is pinned.
        std::string file = config_record_path(config_typeid::device, device_id);
        for (char& c : file)
          if (c == '\\') c = '/';
        if (!kx_test::pin_file(file)) {
          why = "the device's file cannot be pinned";
          return;
        }
        made = monrec_create_monitor(tree.get(), ping(), 16, true, &second);
      },
      why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(made);
  // The second id is used to look for traces in memory, on disk, under the device and in the
  // report, since each of these is undone by its own step.
  EXPECT_FALSE(cfg_monitors().find(second));
  EXPECT_FALSE(std::filesystem::exists(native("config/monitors/" + std::to_string(second) + ".x")));
  EXPECT_FALSE(d->find_child(second));
  EXPECT_FALSE(d->find_member(second));
  EXPECT_TRUE(d->find_child(first));
  EXPECT_TRUE(d->find_member(first));
  EXPECT_EQ(xml_find_value_eq(xml_find_child(tree.get(), "event2"), "monitor", std::to_string(second).c_str()),
            nullptr);
}

// A new device that its container's file does not list (pinned in place) would be gone after a
// restart with its monitors: it is taken out again (no record, no file), the wizard's state names no
// device, so another try makes one, and the caller says why.
TEST_F(MonitorCreate, ANewDeviceItsContainerDoesNotListIsTakenOutAgain) {
  // The braces mark where the device's name goes. The part in parentheses is the system's reason,
  // which the pinned file brings about.
  const std::string in_use = "A file that places the new device {} could not be written (The requested resource is "
                             "in use), so ";
  // Replaces the braces together with the space after them, 3 characters. With host50 the text
  // reads "the new device host50 could not"; with an empty name it reads "the new device could
  // not", without a double space.
  auto said = [&](const std::string& name, const char* so) {
    std::string text = in_use;
    text.replace(text.find("{} "), 3, name.empty() ? "" : name + " ");
    return text + so;
  };
  auto ping = [] { return parse("<monitor>" + kx_test::monitor_fields + "<nv><addr>10.80.0.50</addr></nv></monitor>"); };
  // Three callers make a device in their own way and report the failure in their own way. The
  // function in each case brings that down to one text to compare.
  const struct {
    const char* name;
    const char* tree;
    const char* mode;  // where the state would name the device as the existing one
    // Makes the device; the caller's reason.
    std::function<std::string(xml_obj*)> make;
    std::string said;
  } cases[] = {
      {"recommended monitors' device", "<t><addserver><addr>10.80.0.50</addr><newgroupname>host50</newgroupname>"
       "</addserver><event2/></t>", "addserver/createingroup",
       [&](xml_obj* t) {
         // The reason is left in the tree under "pending/notsaved". The fallback "(none)" makes a
         // missing reason show up plainly in the failed comparison.
         int64_t id = 0;
         const bool made = monrec_create_monitor(t, ping(), 16, true, &id);
         EXPECT_FALSE(made);
         EXPECT_FALSE(cfg_monitors().find(id));
         EXPECT_EQ(xml_find_path(t, "event2/monitor", nullptr, nullptr, false), nullptr);
         return std::string(xml_get_text(t, "pending/notsaved", "(none)"));
       },
       said("host50", "it was not added.")},
      {"WMI or SQL wizard's device", "<t/>", "addserver/createingroup",
       [](xml_obj* t) {
         // A zero id alone does not say why there is no device; the flag tells the wizard that one
         // was made and taken out again.
         bool withdrawn = false;
         EXPECT_EQ(wizard_device_for(t, "host51", &withdrawn), 0);
         EXPECT_TRUE(withdrawn);
         return std::string(xml_get_text(t, "pending/notsaved", "(none)"));
       },
       said("host51", "it was not added.")},
      {"SNMP assistant's device", "<t><ui2><snmpassist><parentid>{managed}</parentid><analysis><newgroupname>host52"
       "</newgroupname></analysis></snmpassist></ui2></t>", "ui2/snmpassist/analysis/createingroup",
       [](xml_obj* t) {
         // Here the reason comes back through the out parameter instead of the tree, and it covers
         // device and monitor together without naming the device.
         std::string why;
         EXPECT_EQ(snmpassist_new_device(t, &why), 0);
         return why;
       },
       said("", "neither it nor its monitor was added")},
  };
  // Lists the container ids in the collection's order, so that comparing before and after shows a
  // leftover device as well as a lost container.
  auto containers_now = [] {
    std::vector<int64_t> ids;
    for (const config_obj_collection::entry& e : cfg_containers().entries()) ids.push_back(e.id);
    return ids;
  };
  // Pinning the group's file, not the device's, lets the new device's own record be written and
  // makes the later step of listing it fail.
  std::string managed_file = config_record_path(config_typeid::managed_devices, managed_id);
  for (char& c : managed_file)
    if (c == '\\') c = '/';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.tree;
    // The group's id is known only at run time, so the tree text carries a 9-character mark for
    // it. Trees without the mark are parsed as they are.
    if (const size_t at = text.find("{managed}"); at != std::string::npos) text.replace(at, 9, std::to_string(managed_id));
    xml_ptr tree = parse(text);
    // Both snapshots are taken before the attempt, so they already hold whatever the store started
    // with, and equality afterwards means that nothing was added or removed.
    const std::vector<int64_t> containers = containers_now();
    const std::vector<std::string> files = files_in("config/groups");
    std::string why, reason;
    const bool entered = kx_test::run_in_private_mounts(
        [&] {
          if (!kx_test::pin_file(managed_file)) {
            why = "the managed devices' file cannot be pinned";
            return;
          }
          reason = c.make(tree.get());
        },
        why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(reason, c.said);
    EXPECT_EQ(containers_now(), containers);
    EXPECT_EQ(files_in("config/groups"), files);
    // If the state still said "existing", another try would look for the withdrawn device instead
    // of making a new one. An absent value is fine and reads as empty here.
    EXPECT_STRNE(xml_get_text(tree.get(), c.mode, ""), "existing");
  }
}

// The two trees know nothing of each other, so the second call can find the device only through
// the store. The names differ in case, HOST2 and host2, and still count as the same.
TEST_F(MonitorCreate, ContainerOfTheSameNameIsUsed) {
  xml_ptr tree = parse("<t><addserver><addr>10.80.0.12</addr><newgroupname>host2</newgroupname></addserver></t>");
  xml_ptr first = parse("<t><addserver><addr>10.80.0.12</addr><newgroupname>HOST2</newgroupname></addserver></t>");
  const int64_t made = monrec_ensure_device(first.get(), 0);
  ASSERT_NE(made, 0);
  EXPECT_EQ(monrec_ensure_device(tree.get(), 0), made);
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/createingroup", ""), std::string("existing"));
}

// One row of the naming table: the two settings, the parts to be joined and the finished name. A
// null part or setting is left out.
struct name_case {
  const char* convention;  // null: none given
  const char* separator;
  const char* instance;
  const char* type;
  const char* expected;
};

TEST(MonitorNames, Conventions) {
  // With no convention the order is server, instance, type. Separator 2 puts each part in brackets
  // and ends with a space, 3 joins with a bar and 4 with a comma; an unknown one such as 9 falls
  // back to a space. An empty convention gives an empty name, and an unknown one leaves the type
  // alone.
  const name_case cases[] = {
      {nullptr, nullptr, "C:", "Drivespace", "host1 C: Drivespace"},
      {nullptr, "2", "C:", "Drivespace", "[host1][C:][Drivespace] "},
      {"TYPE_SERVER", "3", nullptr, "Drivespace", "Drivespace|host1"},
      {"INSTANCE_SERVER", nullptr, "eth0", "Bandwidth", "eth0 host2"},
      {"TYPE_SERVER", "2", nullptr, "Bandwidth", "[Bandwidth][host2] "},
      {"SERVER_TYPE", "4", nullptr, "PING", "host1,PING"},
      {"SERVER_TYPE", "9", nullptr, "PING", "host1 PING"},
      {"", nullptr, "x", "PING", ""},
      {"other_type", "1", nullptr, "PING", "PING"},
  };
  for (const name_case& c : cases) {
    xml_ptr a(xml_new());
    // Null leaves the setting out of the tree, while an empty string is stored. The table relies
    // on the difference: the first gives the default order, the second an empty name.
    if (c.convention) xml_set_value(a.get(), "nameconvention", c.convention);
    if (c.separator) xml_set_value(a.get(), "nameseperator", c.separator);
    // The server is not a column of its own but is read off the expected name. Rows that mention
    // neither host, such as the plain PING, run with host1.
    const char* server = std::string(c.expected).find("host2") != std::string::npos ? "host2" : "host1";
    EXPECT_EQ(monrec_instance_name(a.get(), server, c.instance, c.type), c.expected)
        << (c.convention ? c.convention : "(default)");
  }
}

}  // namespace

namespace {

TEST_F(MonitorCreate, NewDevicesJoinTheExpressDiscoveryAlertProfile) {
  const int64_t profile_id = 1700000900;
  config_ref profile(config_create_object(config_typeid::alert_profile, profile_id));
  ASSERT_TRUE(profile);
  // The tree is released to the record, so the test no longer frees it. Its id has to agree with
  // profile_id, under which the file is read back later.
  ASSERT_TRUE(profile->attach_tree(
      parse("<p><id>1700000900</id><typeid>3899990</typeid><nv><ui><name>Express Discovery Alert</name></ui></nv></p>")
          .release(),
      true));
  // The profile goes into the collection before its id is published, so that the device made next
  // can find it by that id.
  cfg_profiles().insert(profile.get());
  express_discovery_alert_profile_id() = profile_id;

  xml_ptr tree = parse("<t><addserver><addr>10.80.0.14</addr><newgroupname>host4</newgroupname></addserver></t>");
  const int64_t device = monrec_ensure_device(tree.get(), 0);
  ASSERT_NE(device, 0);
  // A second device of the same run is the same container: it is listed once.
  EXPECT_EQ(monrec_ensure_device(tree.get(), 0), device);
  // The id is shared state outside the fixture. Clearing it keeps later devices out of this
  // profile, and the last part of the test relies on it being zero.
  express_discovery_alert_profile_id() = 0;

  auto* p = dynamic_cast<kx6_profile_obj*>(profile.get());
  ASSERT_NE(p, nullptr);
  // Exactly one entry after two calls shows that reusing the device does not list it again.
  ASSERT_EQ(p->listing.get_all().size(), 1u);
  EXPECT_EQ(p->listing.get_all()[0]->id(), device);
  // The test itself never saves the profile, so finding the device in the file shows that listing
  // it also wrote the profile out.
  xml_ptr file = read_back(config_typeid::alert_profile, profile_id);
  ASSERT_TRUE(file);
  EXPECT_EQ(xml_get_int64(file.get(), "listing/u0", 0), device);

  // Without the profile's id a new device is listed nowhere.
  xml_ptr other = parse("<t><addserver><addr>10.80.0.15</addr><newgroupname>host5</newgroupname></addserver></t>");
  ASSERT_NE(monrec_ensure_device(other.get(), 0), 0);
  // The second device was made with the id cleared, so the listing still holds only the first one.
  EXPECT_EQ(p->listing.get_all().size(), 1u);
}

}  // namespace
