// The Device Manager's page with its lists' order kept between requests, and the groups list with its
// text kept between writes: after each kind of change to the store and after random writes, for
// pages of several sizes and for users of other rights, each is the one worked out with nothing kept;
// and what is kept is kept indeed, over state changes too, until the store says it changed.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <functional>
#include <random>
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
#include "web/pages/devices/groups_list_text.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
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
  // The record's name changed through the tree's structure: its "ui" element made again, another
  // "ui" put before it, its "nv" element renamed (no name then, until one of the others makes a new
  // "nv"), the name's value renamed away and another renamed into it, its "ui" element's items
  // moved into a new one, or the whole tree replaced.
  static void edit_tree(config_obj* record, size_t how, const std::string& name) {
    xml_obj* tree = record->tree();
    xml_obj* nv = xml_find_child(tree, "nv");
    xml_obj* ui = xml_find_child(nv, "ui");
    if (!ui && how != 5) how = 0;
    switch (how) {
      case 0:
        xml_free(ui);
        xml_set_value_at_path(tree, "nv/ui/name", name.c_str());
        break;
      case 1: {
        xml_obj* other = xml_new();
        xml_add_value(other, "name", name.c_str());
        xml_insert_before(ui, other, "ui");
        break;
      }
      case 2: xml_set_item_name(tree, nv->holder, "nx"); break;
      case 3: {
        xml_value* old = xml_find_value(ui, "name");
        xml_add_value(ui, "alias", name.c_str());
        if (old) xml_set_item_name(ui, old, "was");
        xml_set_item_name(ui, xml_find_value(ui, "alias"), "name");
        break;
      }
      case 4: {
        xml_obj* fresh = xml_add_new_child(nv, "fresh");
        xml_move_items(fresh, ui);
        xml_set_value(fresh, "name", name.c_str());
        xml_free(ui);
        xml_set_item_name(nv, fresh->holder, "ui");
        break;
      }
      default: {
        xml_ptr copy(xml_clone(tree));
        xml_set_value_at_path(copy.get(), "nv/ui/name", name.c_str());
        ASSERT_TRUE(record->attach_tree(copy.release(), true));
      }
    }
  }
  std::string page(kx6_viewstate_obj* session, kx6_user_obj* user, bool kept) {
    status_rows_memo_enable(kept);
    std::string text = device_manager_text(session, user, {{"hhint", "devices0"}});
    status_rows_memo_enable(true);
    return text;
  }

  // One write of the store made of a few random changes (or none): names renamed with ties and
  // case apart, devices and monitors added and deleted, a device's record replaced by a group's;
  // and some times a monitor's state.
  void random_write(std::mt19937& random) {
    const std::vector<std::string> names = {"dev a", "Dev A", "dev b", "", "mon 1", "Mon 1", "zz", "a", "B", "dev"};
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto any_name = [&] { return names[pick(names.size())]; };
    kx6_group_obj* parents[] = {alpha, beta};
    config_store_hold hold("test change", true);
    for (size_t n = pick(4); n > 0; --n) {
      switch (pick(9)) {
        case 0:  // a device renamed
          if (!devices.empty()) rename(cfg_containers().peek(devices[pick(devices.size())]), any_name().c_str());
          break;
        case 1:  // a monitor renamed
          if (!monitors.empty()) rename(cfg_monitors().peek(monitors[pick(monitors.size())]), any_name().c_str());
          break;
        case 2: {  // a device added, with a monitor
          kx6_group_obj* parent = parents[pick(2)];
          kx6_group_obj* device = group(T::device, next_id, any_name(), parent);
          device->set_parent_id(parent->id());
          devices.push_back(next_id++);
          monitor(next_id, any_name(), MONITOR_UP, device);
          monitors.push_back(next_id++);
          break;
        }
        case 3:  // a device deleted
          if (!devices.empty()) {
            const size_t at = pick(devices.size());
            for (kx6_group_obj* parent : parents) parent->children().remove(devices[at]);
            cfg_containers().remove(devices[at]);
            devices.erase(devices.begin() + static_cast<long>(at));
          }
          break;
        case 4:  // a monitor deleted
          if (!monitors.empty()) {
            const size_t at = pick(monitors.size());
            cfg_monitors().remove(monitors[at]);
            monitors.erase(monitors.begin() + static_cast<long>(at));
          }
          break;
        case 5:  // a device's record replaced by a group's of the same id, in its place
          if (!devices.empty()) {
            const size_t at = pick(devices.size());
            add(T::group, devices[at], nullptr, "<nv><ui><name>" + any_name() + "</name></ui></nv>");
            devices.erase(devices.begin() + static_cast<long>(at));
          }
          break;
        case 6:  // a group or the SmartGroup renamed
          rename(pick(2) ? static_cast<config_obj*>(parents[pick(2)]) : cfg_containers().peek(12), any_name().c_str());
          break;
        case 7:  // a name changed by another edit of a tree than setting the name's text
          if (!devices.empty() && !monitors.empty()) {
            config_obj* r = pick(2) ? cfg_containers().peek(devices[pick(devices.size())])
                                    : cfg_monitors().peek(monitors[pick(monitors.size())]);
            edit_tree(r, pick(6), any_name());
          }
          break;
        default: break;  // a write that changes no name
      }
    }
    hold.release();
    if (auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1020)); m && pick(3) == 0)
      m->change_state(pick(2) ? MONITOR_DOWN : MONITOR_UP);
  }

  kx6_group_obj *root = nullptr, *beta = nullptr, *alpha = nullptr;
  int64_t next_id = 5000;
  std::vector<int64_t> devices = {100, 101, 102, 103, 104}, monitors = {1000, 1001, 1010, 1011, 1020, 1021, 1030, 1031, 1040, 1041};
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

// The lists in order by an independent reading: the records of the kind by name without case, equal
// names in the registry's order.
std::vector<int64_t> by_name(const std::string& list) {
  const config_obj_collection& registry = list == "monitors" ? cfg_monitors() : cfg_containers();
  struct named {
    int64_t id;
    std::string name;
  };
  std::vector<named> all;
  for (const config_obj_collection::entry& e : registry.entries()) {
    const uint32_t t = e.record->type_id();
    if ((list == "devices" && t != T::device) || (list == "filters" && t != T::smart_group) ||
        (list == "groups" && t != T::group))
      continue;
    sz_ptr name;
    all.push_back({e.id, e.record->base_get_property("nv/ui/name", name) && name ? name.get() : ""});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const named& a, const named& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
  std::vector<int64_t> ids;
  for (const named& n : all) ids.push_back(n.id);
  return ids;
}

TEST_F(DeviceManager, TheListsFollowRandomWritesAsWorkedOutAfresh) {
  std::mt19937 random(20261230);
  const char* lists[] = {"devices", "groups", "filters", "monitors"};
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    random_write(random);
    if (step % 100 == 50) {
      // One write of more changes than are moved one by one: the lists are sorted again.
      config_store_hold hold("test mass change", true);
      for (int i = 0; i < 40; ++i) {
        monitor(next_id, "mass " + std::to_string(random() % 7), MONITOR_UP, beta);
        monitors.push_back(next_id++);
      }
      for (int64_t id : monitors) rename(cfg_monitors().peek(id), ("Mass " + std::to_string(random() % 7)).c_str());
    }
    config_store_hold hold("test read", false);
    for (const char* list : lists) {
      SCOPED_TRACE(list);
      const std::vector<int64_t> expected = by_name(list);
      EXPECT_EQ(*device_manager_order(list), expected);
      status_rows_memo_enable(false);
      EXPECT_EQ(*device_manager_order(list), expected);
      status_rows_memo_enable(true);
    }
    hold.release();
    if (step % 25 == 0) {
      EXPECT_EQ(page(s, admin, true), page(s, admin, false));
    }
  }
}

// The groups list (groups/sublist), kept between writes, against the one rendered afresh, for each
// form of the request.
TEST_F(DeviceManager, TheGroupsListFollowsRandomWritesAsRenderedAfresh) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> forms = {
      {{"moveto", "false"}},
      {{"moveto", "true"}, {"selected", "101"}},
      {{"moveto", "true"}, {"selected", "11"}, {"nodevices", "1"}},
  };
  auto text = [&](size_t form, bool kept) {
    status_rows_memo_enable(kept);
    std::string t = groups_list_text(s, admin, forms[form]);
    status_rows_memo_enable(true);
    return t;
  };
  std::mt19937 random(20261231);
  std::vector<std::string> before;
  for (size_t f = 0; f < forms.size(); ++f) before.push_back(text(f, true));
  EXPECT_NE(before[1].find("value=\"101\" checked"), std::string::npos) << before[1];
  bool moved = false;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    random_write(random);
    for (size_t f = 0; f < forms.size(); ++f) {
      const std::string fresh = text(f, false);
      EXPECT_EQ(text(f, true), fresh) << f;
      moved = moved || fresh != before[f];
      before[f] = fresh;
    }
  }
  EXPECT_TRUE(moved);
  // Kept indeed: a name changed behind the store's back shows only in a text rendered afresh.
  kx6_monitor_obj* changing = monitor(9999, "changing", MONITOR_UP, beta);
  text(0, true);
  rename(cfg_containers().peek(11), "behind its back");
  EXPECT_EQ(text(0, true).find("behind its back"), std::string::npos);
  EXPECT_NE(text(0, false).find("behind its back"), std::string::npos);
  // A state change shows nowhere in it and keeps it.
  changing->change_state(MONITOR_DOWN);
  EXPECT_EQ(text(0, true).find("behind its back"), std::string::npos);
  // A reload of the templates is a change of the text's sources.
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  EXPECT_NE(text(0, true).find("behind its back"), std::string::npos);
}

}  // namespace
