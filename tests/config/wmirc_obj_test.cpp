// The WMI resources record: one worker per run, every session that asked meanwhile ended by the one
// listing, the listing made without the configuration lock, the selection and run time stored.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "config/wmirc_obj.h"

namespace {

struct blocking_lister {
  std::mutex lock;
  std::condition_variable cv;
  bool listing = false, go = false;
  int calls = 0;
  wmirc_job seen;
};
blocking_lister& fake() {
  static blocking_lister f;
  return f;
}

void list_blocking(const wmirc_job& job, xml_obj* tree) {
  blocking_lister& f = fake();
  std::unique_lock<std::mutex> g(f.lock);
  ++f.calls;
  f.seen = job;
  f.listing = true;
  f.cv.notify_all();
  f.cv.wait(g, [&] { return f.go; });
  xml_obj* e = xml_add_new_child(tree, "namespace");
  xml_add_value(e, "id", "1");
  xml_add_value(e, "name", "ROOT\\CIMV2");
  xml_add_value(tree, "total", "1");
}

config_ref new_session(int64_t id) {
  config_ref s(new kx6_viewstate_obj(id));
  cfg_sessions().insert(s.get());
  return s;
}
kx6_viewstate_obj* vs(const config_ref& r) { return static_cast<kx6_viewstate_obj*>(r.get()); }

TEST(WmiResources, OneListingEndsEverySessionThatAskedAndHoldsNoLock) {
  wmirc_obj::set_lister(list_blocking);
  config_ref held(new wmirc_obj(3899957001));
  auto* record = static_cast<wmirc_obj*>(held.get());
  EXPECT_STREQ(xml_get_text(record->tree(), "typeid", ""), "3899957");
  config_ref a = new_session(901), b = new_session(902);

  ASSERT_TRUE(config_lock_wait_write());
  const int64_t event_a = vs(a)->begin_event(record->id(), "refreshing the list of wmi resources");
  record->add_waiter(901, event_a);
  wmirc_job job;
  job.kind = 0;
  job.server = std::string(600, 's');
  job.name_space = "ROOT";
  EXPECT_TRUE(record->start(job));
  EXPECT_TRUE(record->running());
  // A second session while the worker runs: no second worker, it waits for the first.
  const int64_t event_b = vs(b)->begin_event(record->id(), "refreshing the list of wmi resources");
  record->add_waiter(902, event_b);
  record->add_waiter(903, 5);  // a session gone meanwhile
  EXPECT_FALSE(record->start(job));
  config_lock_done_writing();

  {
    std::unique_lock<std::mutex> g(fake().lock);
    ASSERT_TRUE(fake().cv.wait_for(g, std::chrono::seconds(60), [] { return fake().listing; }));
  }
  // The listing runs: every writer still gets the lock at once.
  ASSERT_TRUE(config_lock_wait_write());
  EXPECT_EQ(vs(a)->event_status(), 2);
  EXPECT_EQ(record->waiters().entries().size(), 3u);
  config_lock_done_writing();
  {
    std::lock_guard<std::mutex> g(fake().lock);
    fake().go = true;
    fake().cv.notify_all();
  }
  ASSERT_TRUE(wmirc_obj::wait_workers(60000));
  EXPECT_EQ(fake().calls, 1);
  EXPECT_EQ(fake().seen.server.size(), 511u);
  EXPECT_FALSE(record->running());
  EXPECT_TRUE(record->waiters().entries().empty());
  EXPECT_EQ(held->ref_count(), 1);
  EXPECT_EQ(vs(a)->event_status(), 3);
  EXPECT_EQ(vs(b)->event_status(), 3);
  const xml_obj* listing = xml_find_child(record->tree(), "wmirc");
  ASSERT_TRUE(listing);
  EXPECT_STREQ(xml_get_text(listing, "namespace/name", ""), "ROOT\\CIMV2");
  EXPECT_STREQ(xml_get_text(listing, "selected/type", ""), "namespace");
  EXPECT_STREQ(xml_get_text(listing, "selected/value", ""), "ROOT");
  EXPECT_GT(xml_get_int64(listing, "lastscan", 0), 1700000000);

  // The next run starts afresh and drops the old listing at once.
  ASSERT_TRUE(config_lock_wait_write());
  fake().listing = false;
  job.kind = 2;
  job.property = "Size";
  EXPECT_TRUE(record->start(job));
  EXPECT_FALSE(xml_find_child(record->tree(), "wmirc"));
  config_lock_done_writing();
  ASSERT_TRUE(wmirc_obj::wait_workers(60000));
  EXPECT_STREQ(xml_get_text(record->tree(), "wmirc/selected/type", ""), "property");
  EXPECT_STREQ(xml_get_text(record->tree(), "wmirc/selected/value", ""), "Size");

  cfg_sessions().remove(901);
  cfg_sessions().remove(902);
  wmirc_obj::set_lister(nullptr);
}

}  // namespace
