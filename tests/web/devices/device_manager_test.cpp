// The Device Manager's page with its lists' order kept between requests: after each kind of change
// to the store, for pages of several sizes and for users of other rights, the page is the one worked
// out with nothing kept; and the order is kept indeed, over state changes too, until the store says
// it changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/page_session_fixture.h"
#include "web/pages/devices/device_manager.h"
#include "web/pages/status/status_rows_memo.h"

namespace T = config_typeid;

namespace {

class DeviceManager : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages(false));
    root = group(T::root_group, 1, "My Network", nullptr);
    cfg_root_group_id() = 1;
    beta = group(T::group, 10, "Beta", root);
    alpha = group(T::group, 11, "alpha", root);
    add(T::smart_group, 12, root, "<nv><ui><name>Smart</name></ui></nv>");
    const char* names[] = {"dev c", "Dev a", "dev b", "dev d", "dev e"};
    for (int d = 0; d < 5; ++d) {
      kx6_group_obj* device = group(T::device, 100 + d, names[d], d % 2 ? alpha : beta);
      device->set_parent_id(d % 2 ? 11 : 10);
      for (int m = 0; m < 2; ++m)
        monitor(1000 + d * 10 + m, "mon " + std::to_string((d * 7 + m * 3) % 10), d == 2 ? MONITOR_DOWN : MONITOR_UP,
                device);
    }
  }
  static void rename(config_obj* record, const char* name) {
    xml_set_value(xml_find_path(record->tree(), "nv/ui", nullptr, nullptr, false), "name", name);
  }
  std::string page(kx6_viewstate_obj* session, kx6_user_obj* user, bool kept) {
    status_rows_memo_enable(kept);
    std::string text = device_manager_text(session, user, {{"hhint", "devices0"}});
    status_rows_memo_enable(true);
    return text;
  }

  kx6_group_obj *root = nullptr, *beta = nullptr, *alpha = nullptr;
};

TEST_F(DeviceManager, TheKeptOrderGivesTheFreshPageAfterEveryChange) {
  struct request {
    const char* name;
    kx6_viewstate_obj* session;
    kx6_user_obj* user;
  };
  kx6_user_obj* lister = user(61, "<monitors>1</monitors><groups>1</groups>");
  const std::vector<request> requests = {
      {"the first pages", s, admin},
      {"devices page 2 of 2", session(78, "<vs><ui><lists><devmgr><pagesize>2</pagesize><devices>2</devices>"
                                          "</devmgr></lists></ui></vs>"), admin},
      {"monitors page 3 of 3", session(79, "<vs><ui><lists><devmgr><pagesize>4</pagesize><monitors>3</monitors>"
                                           "</devmgr></lists></ui></vs>"), admin},
      {"a page past the last", session(80, "<vs><ui><lists><devmgr><pagesize>3</pagesize><devices>9</devices>"
                                           "</devmgr></lists></ui></vs>"), admin},
      {"a user who may not open them", s, lister},
  };
  auto in_write_hold = [](const std::function<void()>& change) {
    return [change] {
      config_store_hold hold("test change", true);
      change();
    };
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"a device renamed", in_write_hold([] { rename(cfg_containers().peek(101), "dev zz"); })},
      {"a device added", in_write_hold([this] {
         group(T::device, 105, "dev 0", beta)->set_parent_id(10);
       })},
      {"a device moved", in_write_hold([this] {
         // The device with the monitors down: both groups' states change.
         config_ref device = cfg_containers().find(102);
         beta->children().remove(102);
         alpha->adopt(device.get());
         config_as_group(device.get())->set_parent_id(11);
       })},
      {"a device deleted", in_write_hold([this] {
         alpha->children().remove(103);
         cfg_containers().remove(103);
       })},
      {"a monitor renamed", in_write_hold([] { rename(cfg_monitors().peek(1000), "mon 00"); })},
      {"a monitor added", in_write_hold([this] {
         monitor(1100, "a new one", MONITOR_UP, config_as_group(cfg_containers().peek(100)));
       })},
      {"a monitor's state", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1001))->change_state(MONITOR_DOWN); }},
      {"a group renamed", in_write_hold([this] { rename(alpha, "Zeta"); })},
      {"a SmartGroup added", in_write_hold([this] { add(T::smart_group, 13, root, "<nv><ui><name>More</name></ui></nv>"); })},
  };
  std::vector<std::string> before;
  for (const request& r : requests) before.push_back(page(r.session, r.user, true));
  EXPECT_NE(before[0].find("Dev a"), std::string::npos) << before[0];
  EXPECT_LT(before[0].find("Dev a"), before[0].find("dev b")) << before[0];
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    bool any_changed = false;
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].name);
      const std::string fresh = page(requests[i].session, requests[i].user, false);
      EXPECT_EQ(page(requests[i].session, requests[i].user, true), fresh);
      EXPECT_EQ(page(requests[i].session, requests[i].user, true), fresh);
      any_changed = any_changed || fresh != before[i];
      before[i] = fresh;
    }
    EXPECT_EQ(any_changed, std::string(name) != "nothing");
  }
  // Kept indeed: a name changed behind the store's back moves its device only in a page worked out
  // afresh (the kept order still has it where its old name stood).
  rename(cfg_containers().peek(100), "aaa");
  const std::string kept = page(s, admin, true), fresh = page(s, admin, false);
  EXPECT_LT(kept.find("dev b"), kept.find("aaa"));
  EXPECT_LT(fresh.find("aaa"), fresh.find("dev b"));
  // A state change, which large stores see many times a second, keeps the order too.
  dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1001))->change_state(MONITOR_UP);
  const std::string after_state = page(s, admin, true);
  EXPECT_LT(after_state.find("dev b"), after_state.find("aaa"));
  EXPECT_NE(after_state, kept);  // the state shows
}

}  // namespace
