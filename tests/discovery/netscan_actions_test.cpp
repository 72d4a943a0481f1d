// The network scan list kept current and changed by its pages: the refresh of its entries, the
// look-up of a host's entry, and the actions on the list (fail pending, add devices, set manual,
// clear, the end of a server scan, the start-up repair) in a store folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/job_queue.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/hierarchy_link.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_globalrecs.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/netscan/netscan_refresh.h"
#include "discovery/netscan/netscan_startup.h"
#include "platform/layer_root.h"
#include "platform/services.h"
#include "monrec_fixture.h"
#include "harness/program_installation.h"
#include "platform/event.h"

namespace {

using kx_test::parse;

// Gathers the texts of a node's direct children in list order and leaves out children that are
// elements themselves. A null node gives an empty vector, so a failed path look-up shows as a
// mismatch in the comparison and not as a crash.
std::vector<std::string> values_of(const xml_obj* node) {
  std::vector<std::string> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element()) out.push_back(it->text);
  return out;
}

// Gives each test a linked store with its network scan singleton. `list` is a plain pointer taken
// from a temporary reference, so it keeps nothing alive. Tests that set the singleton to null do
// so as their last step and do not touch `list` afterwards.
class NetscanList : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    // The base goes first because the layer root set below is built from its `dir.path`.
    kx_test::linked_store_fixture::SetUp();
    // The workers' named events live below the layer root: a root of its own keeps test processes
    // that run at the same time from seeing each other's workers.
    saved_root = platform::layer_root();
    platform::set_layer_root(dir.path + "/layer");
    // The cast gives null both when the singleton is absent and when it is of another type, and
    // the assertion then ends the set-up.
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
    // Called only for its second argument, which receives the queue's present end. The records
    // returned are dropped. posted() reads from this mark, so jobs left in the queue by earlier
    // tests of the same process are not counted.
    job_queue_snapshot(0, queue_from);
  }
  void TearDown() override {
    // Undone in reverse order: the root goes back while the fixture's folder has not yet been torn
    // down by the base.
    platform::set_layer_root(saved_root);
    kx_test::linked_store_fixture::TearDown();
  }
  std::string saved_root;
  // Replaces the list's entries by those of `xml` ("<entries>...</entries>").
  xml_obj* set_entries(const std::string& xml) {
    xml_obj* tree = list->tree();
    // The old element is unlinked and freed, so pointers from an earlier entry() or set_entries()
    // call are dead after this.
    if (xml_obj* old = xml_find_child(tree, "entries")) xml_free(xml_remove_child(tree, old));
    xml_ptr parsed = parse(xml);
    // The tree takes ownership through release(). The element is then looked up again in the tree,
    // and the pointer returned is borrowed from it.
    xml_add_child(tree, "entries", parsed.release());
    return xml_find_child(tree, "entries");
  }
  xml_obj* entry(const char* file) {
    return xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "file", file, false);
  }
  // Returns "(none)" for a path that is absent, which keeps a missing element apart from an empty
  // one: a state reset to nothing reads "", a removed action reads "(none)". A missing entry is
  // recorded as a failure that names the file, but does not end the test.
  std::string value(const char* file, const char* path) {
    xml_obj* e = entry(file);
    EXPECT_TRUE(e) << file;
    return xml_get_text(e, path, "(none)");
  }
  // The job queue items posted since SetUp, as "kind text id".
  std::vector<std::string> posted() {
    // `end` only takes the new end of the queue. `queue_from` is left as it is, so each call lists
    // everything since SetUp again.
    uint32_t end = 0;
    std::vector<std::string> out;
    for (const job_record& r : job_queue_snapshot(queue_from, end))
      out.push_back(std::to_string(r.kind) + " " + r.text.value_or("") + " " + std::to_string(r.id));
    return out;
  }
  kx6_networkscan_obj* list = nullptr;
  uint32_t queue_from = 0;
};

TEST_F(NetscanList, RefreshQueuesRepeatsAndKeepsEachEntrysState) {
  const int64_t now = int64_t(std::time(nullptr));
  const std::string future = std::to_string(now + 3600);
  // One second more than three full days: 259201 seconds divided by 86400 gives 3 whole days, with
  // the age just past the boundary and not on it.
  const std::string three_days = std::to_string(now - 3 * 86400 - 1);
  // Entry files: empty ones for 11 (error) and 12 (scanned), a loaded one for the rest.
  write_file("config/netscan/11.x", "");
  write_file("config/netscan/12.x", "");
  for (const char* id : {"13", "14", "15", "16", "17"}) {
    xml_ptr tree = parse("<t><entry><type>PING</type></entry></t>");
    ASSERT_TRUE(netscan_save_entry_file(id, tree.get()));
  }
  // Each entry stands for one case of the refresh, told apart by its file id. The last two have no
  // file: one repeats the address and, but for case, the name of entry 10, the other matches
  // nothing.
  xml_obj* entries = set_entries(
      "<entries>"
      "<entry><file>10</file><ip>10.80.0.11</ip><names><name>h1</name></names><state>scanned</state>"
      "<state_weight>3</state_weight></entry>"
      "<entry><file>11</file><state>error</state><state_weight>1</state_weight></entry>"
      "<entry><file>12</file><state>scanned</state><state_weight>3</state_weight></entry>"
      "<entry><file>13</file><state>scanning</state><state_weight>4</state_weight><utc>" + future + "</utc></entry>"
      "<entry><file>14</file><state>manual</state><state_weight>0</state_weight><action>reinit</action>"
      "<utc>" + three_days + "</utc></entry>"
      "<entry><file>15</file><state>updating</state><ip>10.80.0.15</ip><ports><p>1</p></ports>"
      "<fqdn>h5.lan.test</fqdn></entry>"
      "<entry><file>16</file><state>updating</state><prevstate>added</prevstate></entry>"
      "<entry><file>17</file><state>scanned</state><action>reinit</action></entry>"
      "<entry><file>18</file><state>updating</state></entry>"
      "<entry><ip>10.80.0.11</ip><names><name>H1</name></names></entry>"
      "<entry><ip>10.80.0.19</ip><names><name>new</name></names></entry>"
      "</entries>");
  xml_ptr h1 = parse("<t><entry><type>PING</type></entry></t>");
  ASSERT_TRUE(netscan_save_entry_file("10", h1.get()));
  // The file exists and is not empty but cannot be parsed, which is a different case from the
  // empty files of 11 and 12.
  write_file("config/netscan/18.x", "not a record");
  ASSERT_TRUE(netscan_refresh_list(entries));

  // The new entry of h1 took the older entry's file and state; the older one is gone.
  EXPECT_EQ(xml_count_elements(entries, "entry"), 10u);
  EXPECT_EQ(value("10", "ip"), "10.80.0.11");
  // The spelling is the newer entry's, while the file and the state checked around it are the
  // older one's.
  EXPECT_EQ(value("10", "names/name"), "H1");
  EXPECT_EQ(value("10", "state"), "scanned");
  // One expected outcome per entry. "(none)" means that the element must be absent, not merely
  // empty.
  struct row {
    const char* file;
    const char* state;
    const char* weight;
    const char* days;
    const char* action;
  };
  const row rows[] = {
      {"11", "error", "1", "(none)", "(none)"},      // an empty file does not requeue an error
      {"12", "queued", "5", "(none)", "(none)"},     // a scanned entry with an empty file is scanned again
      {"13", "queued", "5", "0", "(none)"},          // interrupted; utc in the future
      {"14", "manual", "0", "3", "reinit"},          // never requeued
      {"15", "scanned", "(none)", "(none)", "(none)"},  // updating, no prevstate, file loads
      {"16", "added", "(none)", "(none)", "(none)"},
      {"17", "queued", "5", "(none)", "(none)"},
      {"18", "", "(none)", "(none)", "(none)"},      // updating, its file does not load
  };
  // The trace adds the file id to a failure, since the comparisons below are the same for every
  // row.
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(value(r.file, "state"), r.state);
    EXPECT_EQ(value(r.file, "state_weight"), r.weight);
    EXPECT_EQ(value(r.file, "days"), r.days);
    EXPECT_EQ(value(r.file, "action"), r.action);
  }
  // The entry had no name of its own, only an fqdn, and the refresh took the name from there.
  EXPECT_EQ(value("15", "name"), "h5.lan.test");
  EXPECT_EQ(xml_find_child(entry("15"), "ports"), nullptr);
  // The kept state is used up: "added" moved from prevstate into state, and prevstate is gone.
  EXPECT_EQ(xml_find_value(entry("16"), "prevstate"), nullptr);
  // The loaded files were recorded again (target: the entry's address).
  xml_ptr back = netscan_load_entry("15");
  ASSERT_TRUE(back);
  EXPECT_EQ(xml_get_text(back.get(), "scansuccess", ""), std::string("true"));
  EXPECT_EQ(xml_get_text(back.get(), "addserver/addr", ""), std::string("10.80.0.15"));

  // The device nobody had seen: a fresh id, an empty entry file, queued.
  xml_obj* fresh = xml_find_child_with_value(entries, "entry", "ip", "10.80.0.19", false);
  ASSERT_TRUE(fresh);
  const std::string file = xml_get_text(fresh, "file", "");
  // The new id is chosen by the refresh and cannot be foreseen, so the entry is found by its
  // address and its id is only tested for being usable.
  ASSERT_TRUE(netscan_id_usable(file.c_str()));
  EXPECT_EQ(xml_get_text(fresh, "state", ""), std::string("queued"));
  EXPECT_EQ(xml_get_text(fresh, "state_weight", ""), std::string("5"));
  EXPECT_TRUE(exists("config/netscan/" + file + ".x"));
  // Nine files were written for 10 to 18, and the new device adds the tenth. Merging the h1
  // entries neither removed a file nor left one over.
  EXPECT_EQ(files_in("config/netscan").size(), 10u);
}

// A name without a tilde stays as it is, and so does "a~b.c", which has a dot after its tilde.
// With a single tilde and no dot the part after it is taken, so "abc~h1" gives "h1" and "~" gives
// nothing. Two tildes give an empty name.
TEST(NetscanLookup, ResolvedNamesByTheirTildes) {
  const std::pair<const char*, const char*> cases[] = {
      {"h1.lan.test", "h1.lan.test"}, {"h1", "h1"}, {"a~b.c", "a~b.c"}, {"abc~h1", "h1"}, {"a~b~c", ""}, {"~", ""},
  };
  for (const auto& [name, taken] : cases) EXPECT_EQ(netscan_resolved_name(name), taken) << name;
}

TEST_F(NetscanList, HostLookUpUsesTheGivenRecordsNames) {
  set_entries(
      "<entries><entry><file>21</file><ip>10.80.0.11</ip><names><name>h1</name></names></entry>"
      "<entry><file>22</file><ip>10.80.0.12</ip><names><name>h2.lan.test</name></names></entry></entries>");
  netscan_host_record r;
  r.address_length = 4;
  // By the tilde rule this name comes down to "h1". The address asked for is in no entry, so only
  // the record's name can lead to entry 21.
  r.name = "WORKGROUP~h1";
  EXPECT_EQ(netscan_lookup_host_entry("10.80.0.99", true, &r), entry("21"));
  // The same text and record, but with the flag false the record's name is not used, and nothing
  // matches.
  EXPECT_EQ(netscan_lookup_host_entry("10.80.0.99", false, &r), nullptr);
  // Names are compared without regard to case.
  EXPECT_EQ(netscan_lookup_host_entry("H2.LAN.TEST", false, nullptr), entry("22"));
  r.address_length = 16;  // not an IPv4 record: its names are not used, the address is
  EXPECT_EQ(netscan_lookup_host_entry("10.80.0.12", true, &r), entry("22"));
  // Without the singleton the look-up answers null, even for a name that was in the list.
  cfg_singleton_set(config_typeid::network_scan, nullptr);
  EXPECT_EQ(netscan_lookup_host_entry("h1", false, nullptr), nullptr);
}

TEST_F(NetscanList, FailingPendingEntriesTurnsExactStatesIntoErrors) {
  // 33 differs from 31 only in the capital letter of its state. It must stay untouched, because
  // this action compares states exactly, unlike the start-up repair, which accepts "Scanning".
  set_entries(
      "<entries><entry><file>31</file><state>queued</state><action>reinit</action></entry>"
      "<entry><file>32</file><state>scanning</state></entry>"
      "<entry><file>33</file><state>Queued</state></entry>"
      "<entry><file>34</file><state>scanned</state></entry></entries>");
  // Null stands for the record's own list, and in that case the change is also saved.
  netscan_fail_pending_entries(nullptr);
  for (const char* id : {"31", "32"}) {
    EXPECT_EQ(value(id, "state"), "error");
    EXPECT_EQ(value(id, "state_weight"), "1");
    // The action is emptied, not removed. Entry 32 had none before and now has an empty one, since
    // value() would otherwise return "(none)".
    EXPECT_EQ(value(id, "action"), "");
  }
  EXPECT_EQ(value("33", "state"), "Queued");
  EXPECT_EQ(value("34", "state"), "scanned");
  // Saved: the file holds the change.
  xml_ptr saved = read_record("config/networkscan.x");
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::string(xml_get_text(saved.get(), "entries/entry/state", "")), "error");

  // A list of the caller's own is changed, the record's is not.
  xml_ptr own = parse("<entries><entry><file>35</file><state>queued</state></entry></entries>");
  netscan_fail_pending_entries(own.get());
  EXPECT_EQ(std::string(xml_get_text(own.get(), "entry/state", "")), "error");
}

TEST_F(NetscanList, AddingDevicesCreatesTheKeptMonitorsOfLoadableEntriesOnly) {
  set_entries(
      "<entries><entry><file>41</file><ip>10.80.0.11</ip><name>h1</name><names><name>h1</name></names>"
      "<state>scanned</state></entry>"
      "<entry><file>42</file><ip>10.80.0.12</ip><state>scanned</state></entry></entries>");
  // 41's file: a scan that answered to PING and on port 80, with its recommendations.
  xml_ptr scan = parse("<t><entry><type>PING</type></entry><entry><type>TCP</type><u80><port>80</port></u80></entry></t>");
  // Only kinds 16 and 7 are recommended. They become the PING and the http monitor checked below.
  xml_ptr settings = parse("<s><nv><monitors><u16><recommend>true</recommend></u16><u7><recommend>true</recommend></u7>"
                           "</monitors></nv></s>");
  // Writes the entry file of 41 with its chosen monitors. Without a file that loads,
  // netscan_add_devices() would pass the entry over, as it does with 42.
  ASSERT_TRUE(netscan_record_scan_result(scan.get(), entry("41"), "41", "10.80.0.11", 1, settings.get()));

  // Of the four items only 41 can be made: 42 has no entry file, one item is empty, and 99 is not
  // in the list. Items that fail are skipped and the call still succeeds. 42 stands first to show
  // that a skipped item does not stop those after it.
  xml_ptr page = parse("<w><event2><createlist><item>42</item><item>41</item><item></item><item>99</item>"
                       "</createlist></event2><wiz><discover><snmpver>2</snmpver></discover></wiz></w>");
  ASSERT_TRUE(netscan_add_devices(page.get()));
  EXPECT_EQ(value("41", "state"), "added");
  EXPECT_EQ(value("41", "state_weight"), "2");
  EXPECT_EQ(value("41", "action"), "added");
  EXPECT_EQ(value("42", "state"), "scanned");  // no entry file: passed over
  EXPECT_EQ(posted(), std::vector<std::string>{"0 added 41"});

  // One device h1 with the PING and HTTP monitors.
  const int64_t device = xml_get_int64(page.get(), "event2/group", 0);
  // The page is also the output: the new device's id is put in event2/group, and each monitor's id
  // is added to event2 as a "monitor" item beside the list that was read.
  ASSERT_NE(device, 0);
  config_ref d = cfg_containers().find(device);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(xml_get_text(d->tree(), "nv/ui/name", "")), "h1");
  std::vector<std::string> names;
  // The createlist and the group are children of event2 too, so the items are filtered by name.
  // The names are gathered in the order in which the monitors were added.
  for (const xml_item* it = xml_find_child(page.get(), "event2")->first; it; it = it->next) {
    if (std::string(it->name) != "monitor") continue;
    int64_t id = std::stoll(it->text);
    config_ref m = cfg_monitors().find(id);
    ASSERT_TRUE(m) << it->text;
    names.push_back(xml_get_text(m->tree(), "nv/ui/name", ""));
    EXPECT_EQ(std::string(xml_get_text(m->tree(), "nv/addr", "")), "10.80.0.11");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"h1 PING", "h1 http"}));
  // The entry file keeps the add-server data and the wanted list.
  xml_ptr back = netscan_load_entry("41");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(xml_get_text(back.get(), "addserver/id", "")), "41");
  // Taken over from wiz/discover/snmpver of the page.
  EXPECT_EQ(std::string(xml_get_text(back.get(), "addserver/snmpver", "")), "2");
  EXPECT_EQ(std::string(xml_get_text(back.get(), "addserver/createingroup", "")), "existing");

  cfg_singleton_set(config_typeid::network_scan, nullptr);
  // The page still holds its list, so the false result comes from the missing singleton alone.
  EXPECT_FALSE(netscan_add_devices(page.get()));
}

TEST_F(NetscanList, SettingEntriesManualTakesOnlyDigitItems) {
  // 13 and 14 start alike, so what differs in the end comes from the items passed in, not from the
  // entries.
  set_entries(
      "<entries><entry><file>12</file><state>scanning</state><createchk>on</createchk></entry>"
      "<entry><file>13</file><state>queued</state></entry>"
      "<entry><file>14</file><state>queued</state></entry></entries>");
  // The event is created before the call and held here, so that the call can find it by its name,
  // which is built from the entry's id.
  auto stop = platform::event::create_named("serverscan_12", true, false);
  ASSERT_TRUE(stop);
  // Both "item" and "/item" are accepted as names, so 12 and 13 are taken. "abc" is not a number
  // and "items" is another name. 14 stays queued although a proper item names it, because that
  // item comes after the empty pair.
  ASSERT_TRUE(netscan_set_entries_manual({{"item", "12"}, {"item", "abc"}, {"/item", "13"}, {"items", "14"},
                                          {"", ""}, {"item", "14"}}));
  EXPECT_TRUE(stop->is_set());  // 12's device scan is told to stop
  for (const char* id : {"12", "13"}) {
    EXPECT_EQ(value(id, "state"), "manual");
    EXPECT_EQ(value(id, "state_weight"), "0");
    EXPECT_EQ(value(id, "action"), "manual");
  }
  // The mark is removed altogether, not emptied as the action is when pending entries are failed.
  EXPECT_EQ(value("12", "createchk"), "(none)");
  EXPECT_EQ(value("14", "state"), "queued");
  // One job for each entry changed, in the order of the items. The items passed over post nothing.
  EXPECT_EQ(posted(), (std::vector<std::string>{"0 manual 12", "0 manual 13"}));
}

TEST_F(NetscanList, ScanEndIsNoticedOnceTheWorkerEventIsGone) {
  netscan_set_scan_status(list, kx6_networkscan_obj::scanning);
  {
    // Plays the running worker: as long as this event exists the check reports no end and leaves
    // the status alone. Leaving the block releases it, which is all the check needs to see the
    // scan as over.
    auto worker = platform::event::create_named("serverscan", true, false);
    ASSERT_TRUE(worker);
    EXPECT_FALSE(netscan_check_scan_finished());
    EXPECT_EQ(list->scan_status, uint32_t(kx6_networkscan_obj::scanning));
  }
  // Set to false so that the "true" found below can only come from the check.
  list->want_notice = false;
  EXPECT_TRUE(netscan_check_scan_finished());
  EXPECT_EQ(std::string(xml_get_text(list->tree(), "config2/scanstatus", "")), "done");
  EXPECT_EQ(std::string(xml_get_text(list->tree(), "config2/wantnotice", "")), "true");
  EXPECT_TRUE(list->changed);
  // The status is "done" by now, so a second check has no running scan to end, and the notice is
  // given once.
  EXPECT_FALSE(netscan_check_scan_finished());
}

TEST_F(NetscanList, ClearingDeletesEveryEntryFileThroughTheDigitRule) {
  // This is the file that the entry "../other" would reach if its id were simply joined to the
  // folder. Its id is not made of digits, so the file must survive.
  write_file("config/other.x", "keep");
  set_entries(
      "<entries><entry><file>51</file></entry><entry><file>52</file></entry><entry><file>53</file></entry>"
      "<entry><file>../other</file></entry><entry><ip>1.2.3.4</ip></entry></entries>");
  for (const char* id : {"51", "52", "53"}) write_file(std::string("config/netscan/") + id + ".x", "");
  xml_set_value_at_path(list->tree(), "config/scanstart_utc", "12");
  ASSERT_TRUE(netscan_clear_list());
  EXPECT_TRUE(files_in("config/netscan").empty());
  EXPECT_TRUE(exists("config/other.x"));
  // The entries element stays in place without children, so code that looks it up still finds it.
  EXPECT_EQ(xml_find_child(list->tree(), "entries")->first, nullptr);
  // With null as the default, a null result shows that the start time was removed and not set to
  // an empty text.
  EXPECT_EQ(xml_get_text(list->tree(), "config/scanstart_utc", nullptr), nullptr);
  xml_ptr saved = read_record("config/networkscan.x");
  ASSERT_TRUE(saved);
  EXPECT_EQ(xml_count_elements(xml_find_child(saved.get(), "entries"), "entry"), 0u);
  cfg_singleton_set(config_typeid::network_scan, nullptr);
  EXPECT_FALSE(netscan_clear_list());
}

TEST_F(NetscanList, RepairDropsFilelessEntriesRequeuesScansAndNamesTheRest) {
  // The first two have no usable file, one with the id 0 and one with none, and are dropped, which
  // leaves three. "Scanning" is capitalised on purpose: the repair requeues it all the same.
  set_entries(
      "<entries><entry><file>0</file><ip>10.1.1.9</ip></entry><entry><ip>10.1.1.8</ip></entry>"
      "<entry><file>61</file><state>Scanning</state><name>x</name></entry>"
      "<entry><file>62</file><ip>10.1.1.1</ip></entry>"
      "<entry><file>63</file><ip>10.1.1.3</ip><names><name>h3</name></names>"
      "<addresses><a>10.1.1.3</a></addresses></entry></entries>");
  ASSERT_TRUE(netscan_repair_entries());
  EXPECT_EQ(xml_count_elements(xml_find_child(list->tree(), "entries"), "entry"), 3u);
  EXPECT_EQ(value("61", "state"), "queued");
  EXPECT_EQ(value("61", "state_weight"), "5");
  // With only an address to go by, the repair uses it as the name, as the entry in names and as
  // the primary address.
  EXPECT_EQ(value("62", "name"), "10.1.1.1");
  EXPECT_EQ(value("62", "names/name"), "10.1.1.1");
  EXPECT_EQ(value("62", "addresses/@primaryIP"), "10.1.1.1");
  // Here names/name comes before the address as the source of the name. The addresses element that
  // was already there gets its primaryIP attribute added.
  EXPECT_EQ(value("63", "name"), "h3");
  EXPECT_EQ(value("63", "addresses/@primaryIP"), "10.1.1.3");
  // The flag is cleared by the save, so nothing is left pending after the repair.
  EXPECT_FALSE(list->changed);  // saved
  xml_ptr saved = read_record("config/networkscan.x");
  ASSERT_TRUE(saved);
  EXPECT_EQ(xml_count_elements(xml_find_child(saved.get(), "entries"), "entry"), 3u);
}

// An entry's count is what its device gets: a kind proposed over two tactics (h1's memory over SNMP
// and WMI) is made over the chosen one, as counted, not over both.
TEST_F(NetscanList, AnEntrysCountIsTheNumberOfMonitorsItsDeviceGets) {
  set_entries("<entries><entry><file>51</file><ip>10.80.0.11</ip><name>h1</name><names><name>h1</name></names>"
              "<state>scanned</state></entry></entries>");
  xml_ptr tree = kx_test::monrec_scan_tree();
  // The path look-up returns a pointer into `tree`, which keeps ownership. The clone gives the
  // scan a root of its own that can be passed on and freed separately.
  xml_ptr scan(xml_clone(xml_find_path(tree.get(), "event/results", nullptr, nullptr, false)));
  ASSERT_TRUE(scan);
  // Recommends three kinds of monitor and one service, so that the count is made up of more than
  // the kind with two tactics.
  xml_ptr settings = parse(
      "<s><nv><monitors><u35><recommend>true</recommend></u35><u16><recommend>true</recommend></u16>"
      "<u7><recommend>true</recommend></u7></monitors><services>"
      "<u1><handle>sshd</handle><desc>ssh</desc><recommend>true</recommend></u1></services></nv></s>");
  ASSERT_TRUE(netscan_record_scan_result(scan.get(), entry("51"), "51", "10.80.0.11", 1, settings.get()));
  const int counted = std::stoi(value("51", "checkcount"));
  // Guards the comparison below: a count of 0, 1 or 2 would not show that monitors beyond a single
  // one each for PING and http are counted.
  EXPECT_GT(counted, 2);

  xml_ptr page = parse("<w><event2><createlist><item>51</item></createlist></event2></w>");
  ASSERT_TRUE(netscan_add_devices(page.get()));
  std::vector<std::string> tactics;
  // Keeps the tactics of the kind 35 monitors only. An id that finds no monitor is skipped here,
  // but it still counts in `made` below, which goes by the page's items.
  for (const xml_item* it = xml_find_child(page.get(), "event2")->first; it; it = it->next)
    if (std::string(it->name) == "monitor")
      if (config_ref m = cfg_monitors().find(std::stoll(it->text)); m && m->type_id() == 35)
        tactics.push_back(xml_get_text(m->tree(), "nv/tactic", ""));
  unsigned made = 0;
  for (const xml_item* it = xml_find_child(page.get(), "event2")->first; it; it = it->next)
    made += std::string(it->name) == "monitor";
  // The number shown for the entry before anything is created must equal the number of monitors
  // really made.
  EXPECT_EQ(int(made), counted);
  // Two monitors of this kind, both over SNMP. If both tactics were used, the list would also hold
  // those over WMI.
  EXPECT_EQ(tactics, (std::vector<std::string>{"snmp_hostresources", "snmp_hostresources"}));
}

TEST_F(NetscanList, ModeZeroSummarisesTheWizardsFirstRecommendations) {
  xml_ptr tree = kx_test::monrec_scan_tree();
  xml_set_value_at_path(tree.get(), "addserver/addr", "10.80.0.11");
  // Sets the first choice. The two calls below add further elements of the same name, where
  // setting again would replace this one.
  xml_set_value_at_path(tree.get(), "addserver/checkedmonitors/checked", "PING:16;");
  xml_add_value_at_path(tree.get(), "addserver/checkedmonitors/checked", "type:7;port:80;");
  xml_add_value_at_path(tree.get(), "addserver/checkedmonitors/checked", "type:999;");
  xml_ptr entry_tree = parse("<entry><ip>10.80.0.11</ip></entry>");
  xml_ptr settings = parse("<s/>");
  // Mode 0 is called without an entry id and writes its summary into the given tree. The entry
  // receives only its count here.
  ASSERT_TRUE(netscan_record_scan_result(tree.get(), entry_tree.get(), nullptr, "10.80.0.11", 0, settings.get()));
  EXPECT_EQ(std::string(xml_get_text(tree.get(), "event/createsummary/monitors/ping/type", "")), "ICMP");
  EXPECT_EQ(std::string(xml_get_text(tree.get(), "event/createsummary/monitors/basic1/desc", "")), "http");
  // Three choices were given and two are counted: PING:16 and type 7 on port 80. Type 999 matches
  // nothing and adds nothing.
  EXPECT_EQ(std::string(xml_get_text(entry_tree.get(), "checkcount", "")), "2");
  EXPECT_EQ(std::string(xml_get_text(tree.get(), "scansuccess", "")), "true");
  EXPECT_FALSE(netscan_record_scan_result(tree.get(), nullptr, nullptr, nullptr, 2, settings.get()));
}

}  // namespace

namespace {

// Built on the plain store fixture because the test runs config_store_init() itself, on files it
// has put in place beforehand.
class NetscanStartUp : public kx_test::store_fixture {
 protected:
  void SetUp() override {
    kx_test::store_fixture::SetUp();
    previous_root = platform::layer_root();
    const char* m = std::getenv("KX_SERVICE_MANAGER");
    // An unset variable and an empty one are both kept as "", and TearDown unsets the variable for
    // either.
    previous_manager = m ? m : "";
  }
  void TearDown() override {
    platform::set_layer_root(previous_root);
    if (previous_manager.empty()) ::unsetenv("KX_SERVICE_MANAGER");
    else ::setenv("KX_SERVICE_MANAGER", previous_manager.c_str(), 1);
    // The hooks outlive the test's store. Left installed, they would run in the store start-up of
    // later tests in this process.
    config_store_set_hooks({});
    kx_test::store_fixture::TearDown();
  }
  std::string previous_root, previous_manager;
};

TEST_F(NetscanStartUp, StoreStartUpRepairsTheListAndSeedsTheServiceCatalogue) {
  // Written before the store starts, so the list is read from disk in this state. The entry with
  // file "x" is to be dropped and 81, caught in the middle of a scan, is to be queued again.
  write_file("config/networkscan.x",
             "<n><id>1700000001</id><typeid>3899981</typeid><entries><entry><file>x</file></entry>"
             "<entry><file>81</file><state>scanning</state></entry></entries></n>");
  // This machine's services: one in a local service database of the test's own.
  const std::string layer = native("layer");
  // The root and the choice of the local service manager must both be in place before the start-up
  // asks for this machine's services. Otherwise the catalogue would depend on the machine running
  // the test.
  platform::set_layer_root(layer);
  ::setenv("KX_SERVICE_MANAGER", "local", 1);
  {
    platform::service_config cfg;
    cfg.name = "kxseed";
    cfg.display_name = "Seeded catalogue service";
    cfg.argv = {"/bin/true"};
    ASSERT_EQ(platform::open_local_service_manager(layer + "/services")->create(cfg), 0u);
  }
  // Must come before config_store_init(), which calls the hooks during start-up.
  netscan_install_store_hooks();
  uint32_t build = 0;
  ASSERT_TRUE(config_store_init(nullptr, build));
  xml_ptr saved = read_record("config/networkscan.x");
  ASSERT_TRUE(saved);
  EXPECT_EQ(xml_count_elements(xml_find_child(saved.get(), "entries"), "entry"), 1u);
  EXPECT_STREQ(xml_get_text(saved.get(), "entries/entry/state", ""), "queued");

  // The default catalogue (u0 to u15) grows by the services this machine lists, from u16 on.
  xml_ptr recs = read_record("config/discovrecs.x");
  ASSERT_TRUE(recs);
  const xml_obj* services = xml_find_path(recs.get(), "nv/services", nullptr, nullptr, false);
  ASSERT_TRUE(services);
  const xml_obj* seeded = xml_find_child(services, "u16");
  ASSERT_TRUE(seeded) << xml_to_string(services, "services", false, 1);
  EXPECT_STREQ(xml_get_text(seeded, "handle", ""), "kxseed");
  EXPECT_STREQ(xml_get_text(seeded, "desc", ""), "Seeded catalogue service");
  EXPECT_EQ(xml_find_value(seeded, "status"), nullptr);
  // Sixteen default services, u0 to u15, and the seeded one. The exact count also shows that no
  // real service of the machine got in.
  EXPECT_EQ(xml_count_elements(services), 17u);
}

}  // namespace

namespace {

TEST_F(NetscanList, GlobalRecommendationsRecomputeScannedAndAddedEntries) {
  xml_ptr scan = parse("<t><entry><type>PING</type></entry><entry><type>TCP</type><u80><port>80</port></u80></entry></t>");
  // All five get the same scan, PING and port 80, so each must end with the same two monitors
  // whatever its count was before.
  for (const char* id : {"91", "92", "93", "94", "95"}) ASSERT_TRUE(netscan_save_entry_file(id, scan.get()));
  // Entries to recompute stand on both sides of those to be left alone (91 to 93, then 96 to 99,
  // then 94 and 95), so that a change of order can be seen. 95 is already "updating", as after an
  // interrupted run, and is recomputed too.
  set_entries(
      "<entries><entry><file>91</file><ip>10.80.0.11</ip><state>scanned</state><checkcount>7</checkcount></entry>"
      "<entry><file>92</file><ip>10.80.0.12</ip><state>Added</state><action>added</action></entry>"
      "<entry><file>93</file><ip>10.80.0.13</ip><state>scanned</state></entry>"
      "<entry><file>96</file><state>queued</state></entry><entry><file>97</file><state>scanning</state></entry>"
      "<entry><file>98</file><state>error</state></entry><entry><file>99</file><state>manual</state></entry>"
      "<entry><file>94</file><ip>10.80.0.14</ip><state>scanned</state></entry>"
      "<entry><file>95</file><ip>10.80.0.15</ip><state>updating</state></entry></entries>");
  // The stored settings recommend PING and the web port.
  config_ref recs = cfg_singleton_get(config_typeid::discovery_recs);
  ASSERT_TRUE(recs);
  // Runs the worker on this thread, so the whole recomputation is over when the call returns.
  netscan_globalrecs_worker();

  std::vector<std::string> order;
  for (const xml_item* it = xml_find_child(list->tree(), "entries")->first; it; it = it->next)
    order.push_back(xml_get_text(it->child, "file", ""));
  // Untouched entries keep their place; the recomputed ones moved to the end in turn.
  EXPECT_EQ(order, (std::vector<std::string>{"96", "97", "98", "99", "91", "92", "93", "94", "95"}));
  const std::pair<const char*, const char*> states[] = {{"91", "scanned"}, {"92", "Added"}, {"93", "scanned"},
                                                        {"94", "scanned"}, {"95", "scanned"}, {"96", "queued"},
                                                        {"97", "scanning"}, {"98", "error"}, {"99", "manual"}};
  // 92 gets its state back exactly as it was written, with the capital. 95 had no earlier state to
  // return to and becomes "scanned".
  for (const auto& [file, state] : states) EXPECT_EQ(value(file, "state"), state) << file;
  for (const char* file : {"91", "92", "93", "94", "95"}) {
    // For 91 the old count of 7 is replaced by 2, one for PING and one for port 80.
    EXPECT_EQ(value(file, "checkcount"), "2") << file;
    EXPECT_EQ(value(file, "action"), "(none)") << file;
  }
  EXPECT_EQ(value("91", "state_weight"), "6");  // the weight is the next refresh's
  // The five "updating" jobs all come before the first result: the entries are marked in one pass
  // and recomputed in a second, each posting its restored state when done.
  EXPECT_EQ(posted(), (std::vector<std::string>{"0 updating 91", "0 updating 92", "0 updating 93", "0 updating 94",
                                                "5 scanned 91", "5 Added 92", "5 scanned 93", "5 scanned 94",
                                                "5 scanned 95"}));
  // The entry file holds the recomputed choice.
  xml_ptr back = netscan_load_entry("91");
  ASSERT_TRUE(back);
  EXPECT_EQ(values_of(xml_find_path(back.get(), "addserver/checkedmonitors", nullptr, nullptr, false)),
            (std::vector<std::string>{"PING:16;", "type:7;port:80;"}));
}

// Scans add entries while the recomputation walks the list: it reads the list's length only under
// the store lock (a read outside it is a data race ThreadSanitizer reports).
TEST_F(NetscanList, TheRecomputationRunsWhileScansAddEntries) {
  xml_ptr scan = parse("<t><entry><type>PING</type></entry></t>");
  std::string entries = "<entries>";
  std::vector<std::string> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back(std::to_string(300 + i));
    ASSERT_TRUE(netscan_save_entry_file(files.back().c_str(), scan.get()));
    entries += "<entry><file>" + files.back() + "</file><ip>10.80.1." + std::to_string(i + 1) +
               "</ip><state>scanned</state></entry>";
  }
  set_entries(entries + "</entries>");
  std::thread worker([] { netscan_globalrecs_worker(); });
  for (int i = 0; i < 300; ++i) {
    // The lock is taken anew for each entry, so the worker gets its turns between the additions.
    // Holding it over the whole loop would leave nothing to run side by side.
    config_lock_guard lock("test scan");
    lock.lock_write();
    // The entries element is looked up under the lock each time, and no pointer into the list is
    // kept between rounds.
    xml_obj* e = xml_add_new_child(xml_find_child(list->tree(), "entries"), "entry");
    xml_set_value(e, "file", std::to_string(1000 + i).c_str());
    // Queued entries are not recomputed, so these only change the length of the list under the
    // worker.
    xml_set_value(e, "state", "queued");
    lock.unlock();
  }
  // The checks below read the list without a lock, which is allowed only once the worker has
  // ended.
  worker.join();
  for (const std::string& file : files) {
    EXPECT_EQ(value(file.c_str(), "state"), "scanned") << file;
    EXPECT_EQ(value(file.c_str(), "checkcount"), "1") << file;
  }
  config_lock_guard lock("test");
  lock.lock_read();
  // 30 recomputed entries and 300 added ones: none was lost when the worker moved its entries to
  // the end.
  EXPECT_EQ(xml_count_elements(xml_find_child(list->tree(), "entries"), "entry"), 330u);
  lock.unlock();
}

TEST_F(NetscanList, RecyclingWithoutAWorkerStartsOne) {
  xml_ptr scan = parse("<t><entry><type>PING</type></entry></t>");
  ASSERT_TRUE(netscan_save_entry_file("101", scan.get()));
  set_entries("<entries><entry><file>101</file><ip>10.80.0.11</ip><state>scanned</state></entry></entries>");
  ASSERT_TRUE(netscan_recycle_globalrecs());
  // The worker ends by giving up its named event; then the entry is back.
  EXPECT_TRUE(kx_test::wait_for([&] {
    config_lock_guard lock("test");
    lock.lock_read();
    return posted().size() == 2 && !platform::event::open_named("globalrecs");
  }, 60000));
  EXPECT_EQ(posted(), (std::vector<std::string>{"0 updating 101", "5 scanned 101"}));
  EXPECT_EQ(value("101", "checkcount"), "1");
  // An id without an entry file and a null id both give 0 monitors, although the entry passed
  // along is a valid one.
  EXPECT_EQ(monrec_recommend_for_address("102", entry("101")), 0);  // no file
  EXPECT_EQ(monrec_recommend_for_address(nullptr, entry("101")), 0);
}

}  // namespace
