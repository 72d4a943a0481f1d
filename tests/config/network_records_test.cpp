/*
 * Checks the network scan and network listing records by attaching small XML trees to them and
 * reading back fields, dotted properties and tree values. The scan tests run on one thread and
 * cover the repair at first attach, the status texts and the save. The listing tests let
 * start_scan run a worker, register waiting sessions under the config write lock, release it, and
 * join with wait_workers before looking at results. Sessions reach the worker through the shared
 * session table, and a fake browse walk holds one worker back until the test releases it. Tests
 * that write files first switch the store root to a temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networklist_obj.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/result_text.h"
#include "config/viewstate_obj.h"
#include "harness/test_paths.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing fixture can only
// be noticed after the parse.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

xml_ptr fixture(const char* name) {
  std::string text = read_text(std::string(kx_test::test_data()) + "/" + name);
  return xml_ptr(xml_parse(text.c_str()));
}

std::string property(config_obj& r, const char* key) {
  sz_ptr out;
  return r.get_property(key, out) && out ? out.get() : "<none>";
}

// A store root of its own for the record files a test writes.
struct temp_store {
  std::string root;
  // Member initializers run before the constructor body, so this holds the old root before
  // config_set_store_root replaces it.
  std::string previous = config_store_root();
  temp_store() {
    char folder[] = "/tmp/kx_netrec_XXXXXX";
    root = mkdtemp(folder);
    // Kinds with one fixed file, such as the network scan, do not make this folder when they are
    // written, so the save would fail without it.
    std::filesystem::create_directories(root + "/config");
    config_set_store_root(root);
  }
  ~temp_store() {
    // The old root goes back first, so the process never points at a folder that is already
    // removed.
    config_set_store_root(previous);
    std::filesystem::remove_all(root);
  }
};

// The cast is unchecked: the reference must hold a network scan object.
kx6_networkscan_obj* as_scan(const config_ref& r) { return static_cast<kx6_networkscan_obj*>(r.get()); }

}  // namespace

// The stored status is "scanning", which on an object's first attach can only be left from a scan
// that no longer runs. The attach turns it into "cancelled", asks for a notice and marks the
// record changed, in the fields and the tree alike.
TEST(NetworkScan, InterruptedScanIsCancelledOnceAndEntriesOrdered) {
  config_ref held(new kx6_networkscan_obj(3899981));
  kx6_networkscan_obj* scan = as_scan(held);
  xml_ptr tree = fixture("networkscan_interrupted.xml");
  ASSERT_TRUE(tree);
  // With false the caller keeps its tree and the object works on a copy: the second attach below
  // still finds "scanning" in the same tree after the first one was repaired.
  ASSERT_TRUE(scan->attach_tree(tree.get(), false));

  EXPECT_EQ(scan->scan_status, kx6_networkscan_obj::cancelled);
  EXPECT_TRUE(scan->want_notice);
  EXPECT_TRUE(scan->changed);
  EXPECT_TRUE(scan->express);  // the mode stays as stored
  EXPECT_EQ(scan->devices_scanned, 17);
  EXPECT_EQ(scan->devices_total, -1);
  EXPECT_STREQ(xml_get_text(scan->tree(), "config2/scanstatus", ""), "cancelled");
  EXPECT_STREQ(xml_get_text(scan->tree(), "config2/wantnotice", ""), "true");
  EXPECT_EQ(property(*scan, ".ns.status"), "cancelled");
  EXPECT_EQ(property(*scan, ".ns.scanmode"), "express");
  EXPECT_EQ(property(*scan, ".ns.devicestotal"), "-1");

  // Lowest address first; entries without any address last; every discovery id reset.
  xml_obj* entries = xml_find_child(scan->tree(), "entries");
  ASSERT_EQ(xml_count_elements(entries, "entry"), 5u);
  const char* want[] = {"10.0.0.7", "172.16.0.1", "192.168.1.5"};
  for (unsigned i = 0; i < 5; ++i) {
    xml_obj* e = xml_find_child(entries, "entry", i);
    EXPECT_STREQ(xml_get_text(e, "discoveryid", ""), "-1") << i;
    if (i < 3) {
      // An entry may hold several ip values; this only asks that the expected one is among them.
      const xml_value* lowest = xml_find_value_eq(e, "ip", want[i]);
      EXPECT_TRUE(lowest) << i;
    } else {
      const char* ip = xml_get_text(e, "ip", nullptr);
      EXPECT_TRUE(!ip || std::string(ip) == "255.255.255.255") << i;
    }
  }

  // A later attach in the same process takes "scanning" as it is.
  ASSERT_TRUE(scan->attach_tree(tree.get(), false));
  EXPECT_EQ(scan->scan_status, kx6_networkscan_obj::scanning);
  // The flag was true after the first attach and nothing was saved in between, so an attach that
  // repairs nothing has to clear it.
  EXPECT_FALSE(scan->changed);
  EXPECT_EQ(property(*scan, ".ns.wantnotice"), "true");
}

TEST(NetworkScan, StatusTextsAndProperties) {
  struct status_case {
    const char* stored;
    const char* shown;
  } cases[] = {{"scanning", "scanning"}, {"done", "done"}, {"cancelled", "cancelled"},
               {"Scanning", "notrunning"}, {"", "notrunning"}, {nullptr, "notrunning"}};
  for (const auto& c : cases) {
    config_ref held(new kx6_networkscan_obj(3899981));
    kx6_networkscan_obj* scan = as_scan(held);
    scan->loaded = true;  // not the first attach: no repair
    xml_ptr t(xml_new());
    xml_add_new_child(t.get(), "entries");
    // A null leaves the element out, while "" stores it empty; both must read as "notrunning".
    if (c.stored) xml_set_value_at_path(t.get(), "config2/scanstatus", c.stored);
    // Mode texts match by exact case, like the status texts: "Express" is not "express" and falls
    // back to "regular".
    xml_set_value_at_path(t.get(), "config2/scanmode", "Express");
    ASSERT_TRUE(scan->attach_tree(t.release(), true));
    EXPECT_EQ(property(*scan, ".ns.scanstatus"), c.shown) << c.shown;
    EXPECT_EQ(property(*scan, ".ns.scanmode"), "regular");
    bool running = std::string(c.shown) == "scanning";
    // "empty" and "wantnotice" follow a running scan even with no entries and no notice asked.
    EXPECT_EQ(property(*scan, ".ns.empty"), running ? "false" : "true");
    EXPECT_EQ(property(*scan, ".ns.wantnotice"), running ? "true" : "false");
    EXPECT_EQ(property(*scan, ".ns.devicesscanned"), "0");
    MemQ q;
    EXPECT_TRUE(scan->write_property(".ns.status", q));
    // Only the characters are queued, without a terminating zero: "done" adds 4.
    EXPECT_EQ(q.count(), strlen(c.shown));
    EXPECT_EQ(property(*scan, ".NS.status"), "<none>");  // the prefix is exact
    EXPECT_EQ(property(*scan, "status"), "<none>");
  }
}

TEST(NetworkScan, SaveIfChangedWritesTheOwnTree) {
  temp_store store;
  config_ref held(new kx6_networkscan_obj(3899981));
  kx6_networkscan_obj* scan = as_scan(held);
  EXPECT_FALSE(kx6_networkscan_obj::save_if_changed(nullptr));
  xml_ptr tree = fixture("networkscan_interrupted.xml");
  ASSERT_TRUE(scan->attach_tree(tree.release(), true));
  ASSERT_TRUE(scan->changed);
  xml_obj* own = scan->tree();
  EXPECT_TRUE(kx6_networkscan_obj::save_if_changed(scan));
  EXPECT_FALSE(scan->changed);
  EXPECT_EQ(scan->tree(), own);  // neither copied nor freed
  // The first save cleared the changed flag, so there is nothing left to write.
  EXPECT_FALSE(kx6_networkscan_obj::save_if_changed(scan));

  const char* error = nullptr;
  // Reading the file back shows that the repaired status reached the disk, not just the object's
  // tree.
  xml_ptr back = config_read_object_file(config_record_path(KX6_NETWORKSCAN_TYPEID, scan->id()), nullptr,
                                         nullptr, &error);
  ASSERT_TRUE(back) << (error ? error : "");
  EXPECT_STREQ(xml_get_text(back.get(), "config2/scanstatus", ""), "cancelled");
}

namespace {

// A browse walk that waits until the test lets it finish.
struct fake_browse {
  std::mutex lock;
  std::condition_variable cv;
  bool go = false;
  int calls = 0;
};
// The walk gets no context argument, so it finds its state through this one static. Nothing resets
// go or calls: a second test using the walk would not block and would count on from 1.
fake_browse& fake() {
  static fake_browse f;
  return f;
}

xml_ptr browse_blocking(void* buffer, size_t size) {
  fake_browse& f = fake();
  std::unique_lock<std::mutex> g(f.lock);
  ++f.calls;
  EXPECT_TRUE(buffer);
  EXPECT_EQ(size, 32768u);
  // Waiting gives up the lock, so let_browse_finish can take it. The predicate covers a release
  // that comes before the worker gets here, which a bare wait would miss.
  f.cv.wait(g, [&] { return f.go; });
  xml_ptr root(xml_new());
  xml_obj* domain = xml_add_new_child(root.get(), "container");
  xml_add_value(domain, "display", "domain");
  xml_add_value(domain, "remotename", "WORKGROUP");
  return root;
}

void let_browse_finish() {
  std::lock_guard<std::mutex> g(fake().lock);
  fake().go = true;
  fake().cv.notify_all();
}

config_ref new_session(int64_t id) {
  config_ref s(new kx6_viewstate_obj(id));
  // The worker is given session ids only, so a session has to be in this table to be told about
  // the result.
  cfg_sessions().insert(s.get());
  return s;
}

kx6_viewstate_obj* vs(const config_ref& r) { return static_cast<kx6_viewstate_obj*>(r.get()); }

}  // namespace

TEST(NetworkList, WorkerStoresListingAndNotifiesWaitingSessions) {
  temp_store store;
  kx6_networklist_obj::set_browse(browse_blocking);
  config_ref held(new kx6_networklist_obj(3899984));
  auto* list = static_cast<kx6_networklist_obj*>(held.get());
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "typeid", "3899984");
  xml_add_value(t.get(), "id", "3899984");
  xml_add_value(t.get(), "lastscan", "1");
  xml_add_new_child(t.get(), "network");
  ASSERT_TRUE(list->attach_tree(t.release(), true));

  config_ref a = new_session(801), b = new_session(802);
  // The returned event id goes to add_entry with the session id, so a result can be matched to the
  // event that asked for it.
  int64_t event_a = vs(a)->begin_event(0, "network");
  int64_t event_b = vs(b)->begin_event(0, "network");

  ASSERT_TRUE(config_lock_wait_write());
  EXPECT_TRUE(list->start_scan(0));
  EXPECT_TRUE(list->busy());
  // The old listing goes at the start of a scan, not when the new one arrives. Its time stood at
  // the top of the tree; the new one is stored inside "network".
  EXPECT_FALSE(xml_find_child(list->tree(), "network"));
  EXPECT_FALSE(xml_find_value(list->tree(), "lastscan"));
  list->add_entry(801, event_a);
  // A second page while the listing runs: no second worker, but it waits too.
  EXPECT_FALSE(list->start_scan(0));
  list->add_entry(802, event_b);
  list->add_entry(803, 77);  // a session that has gone meanwhile
  config_lock_done_writing();
  // No session 803 is inserted in this test, so the worker must pass over an id it cannot find and
  // still empty the waiting list.
  cfg_sessions().remove(803);

  let_browse_finish();
  // The checks below read the record without the config lock, so the worker has to be finished
  // first.
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(10000));
  EXPECT_EQ(fake().calls, 1);
  EXPECT_FALSE(list->busy());
  EXPECT_TRUE(list->waiting().empty());
  EXPECT_EQ(held->ref_count(), 1);  // the worker gave its reference back

  EXPECT_EQ(vs(a)->event_status(), 3);  // success ends the waiting events
  EXPECT_EQ(vs(b)->event_status(), 3);
  xml_obj* network = xml_find_child(list->tree(), "network");
  ASSERT_TRUE(network);
  EXPECT_STREQ(xml_get_text(network, "container/remotename", ""), "WORKGROUP");
  // The attached tree said 1, so a larger value is a newly stored time.
  EXPECT_GT(xml_get_int64(network, "lastscan", 0), 1);

  // The test calls no save itself, so the file read here was written by the worker.
  const char* error = nullptr;
  xml_ptr back = config_read_object_file(config_record_path(KX6_NETWORKLIST_TYPEID, list->id()), nullptr,
                                         nullptr, &error);
  ASSERT_TRUE(back) << (error ? error : "");
  EXPECT_STREQ(xml_get_text(back.get(), "network/container/remotename", ""), "WORKGROUP");

  cfg_sessions().remove(801);
  cfg_sessions().remove(802);
  kx6_networklist_obj::set_browse(nullptr);
}

TEST(NetworkList, FailedLogonGivesEachSessionTheResult) {
  config_ref held(new kx6_networklist_obj(3899984));
  auto* list = static_cast<kx6_networklist_obj*>(held.get());
  config_ref a = new_session(811);
  int64_t event_a = vs(a)->begin_event(0, "network");
  config_ref replaced = new_session(812);
  int64_t stale = vs(replaced)->begin_event(0, "network");

  ASSERT_TRUE(config_lock_wait_write());
  ASSERT_TRUE(list->start_scan(0x7777));  // no such credential
  list->add_entry(811, event_a);
  list->add_entry(812, stale);
  // Starting another event makes the id in stale outdated, although the session itself still
  // exists.
  vs(replaced)->begin_event(0, "other page");  // its page moved on
  config_lock_done_writing();
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(10000));

  EXPECT_FALSE(list->busy());
  // An event's status is 3 after a successful listing and 1 once results are delivered; the
  // replaced session below stays at 2 because its newer event is left alone.
  ASSERT_EQ(vs(a)->event_status(), 1);
  xml_obj* results = xml_find_path(vs(a)->tree(), "event/results", nullptr, nullptr, false);
  ASSERT_TRUE(results);
  // No credential database is loaded here.
  EXPECT_STREQ(xml_get_text(results, "errorcode", ""), "144");
  EXPECT_STREQ(xml_get_text(results, "errortext", ""), monitor_result_text(144));
  EXPECT_EQ(vs(replaced)->event_status(), 2);  // results of a replaced event are dropped
  EXPECT_FALSE(xml_find_child(list->tree(), "network"));

  cfg_sessions().remove(811);
  cfg_sessions().remove(812);
}
