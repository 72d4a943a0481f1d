// The ajax/json route's reply with the containers' judged states kept between requests: the
// monitor pickers' steps (the root's groups, a group's devices, a device's monitors) after each
// kind of change, for users of other rights and other columns, are the replies worked out with
// nothing kept; and each group's state in the root's step is the one the groups view shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/status_fixture.h"
#include "web/pages/json/json_view_request.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"

namespace T = config_typeid;

namespace {

class JsonViewRequest : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(T::root_group, 1, "My Network", nullptr);
    cfg_root_group_id() = 1;
    for (int g = 0; g < 3; ++g) groups.push_back(group(T::group, 10 + g, "group " + std::to_string(g), root));
    for (int d = 0; d < 6; ++d) {
      kx6_group_obj* device = group(T::device, 100 + d, "dev " + std::to_string(d), groups[d % 3]);
      device->set_parent_id(10 + d % 3);
      for (int m = 0; m < 3; ++m)
        monitor(1000 + d * 10 + m, "mon " + std::to_string(d) + "." + std::to_string(m),
                d == 1 && m == 0 ? MONITOR_DOWN : MONITOR_UP, device);
    }
    admin = user(5, "", true);
    viewer = user(61, "<monitors>9</monitors><groups>8</groups>");
  }
  // The reply with its time as 0, worked out with or without what is kept.
  std::string reply(const cgi_fields& body, kx6_user_obj* u, bool kept) {
    status_rows_memo_enable(kept);
    std::string out;
    {
      config_store_hold hold("test reply", false);
      EXPECT_TRUE(ajax_json_view_text({}, body, nullptr, u, out));
    }
    status_rows_memo_enable(true);
    const size_t at = out.find("\"UTC\":") + 6;
    return out.replace(at, out.find_first_of(",}", at) - at, "0");
  }
  // The state code of each container row of a reply.
  static std::map<int64_t, int> states(const std::string& text) {
    std::map<int64_t, int> s;
    const nlohmann::json reply = nlohmann::json::parse(text);
    for (const auto& row : reply["rs"])
      if (row["r"]["rel"] == "g" || row["r"]["rel"] == "o") s[row["r"]["id"].get<int64_t>()] = row["r"]["s"].get<int>();
    return s;
  }

  kx6_group_obj* root = nullptr;
  std::vector<kx6_group_obj*> groups;
  kx6_user_obj *admin = nullptr, *viewer = nullptr;
};

TEST_F(JsonViewRequest, ThePickersStepsAreTheFreshRepliesAfterEveryChange) {
  const cgi_fields name = {{"nohide", "true"}, {"c", "p(\"name\")"}};
  auto step = [&](const char* q, cgi_fields more = {}) {
    cgi_fields body = {{"q", q}};
    body.insert(body.end(), more.begin(), more.end());
    return body;
  };
  struct request {
    const char* name;
    cgi_fields body;
    kx6_user_obj* user;
  };
  const std::vector<request> requests = {
      {"the root's step", step("1", name), admin},
      {"a group's step", step("11", name), admin},
      {"a device's step", step("101", name), admin},
      {"the root's step, state words", step("1", {{"nohide", "true"}, {"c", "p(\"state.text\")"}}), admin},
      {"the root's step, the up ones hidden", step("1", {{"c", "p(\"name\")"}}), admin},
      {"the root's step of a user with fewer rights", step("1", name), viewer},
  };
  auto in_write_hold = [](const std::function<void()>& change) {
    return [change] {
      config_store_hold hold("test change", true);
      change();
    };
  };
  auto move = [this](int64_t id, kx6_group_obj* from, kx6_group_obj* to) {
    config_ref device = cfg_containers().find(id);
    from->children().remove(id);
    to->adopt(device.get());
    config_as_group(device.get())->set_parent_id(to->id());
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"a monitor's state", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1021))->change_state(MONITOR_DOWN); }},
      {"a device moved", in_write_hold([&] { move(101, groups[1], groups[2]); })},
      {"a device added", in_write_hold([this] {
         kx6_group_obj* device = group(T::device, 106, "dev new", groups[0]);
         device->set_parent_id(10);
         monitor(1060, "mon new", MONITOR_WARN, device);
       })},
      {"a group renamed", in_write_hold([this] {
         xml_set_value(xml_find_path(groups[0]->tree(), "nv/ui", nullptr, nullptr, false), "name", "a first");
       })},
      {"a device deleted", in_write_hold([this] {
         groups[2]->children().remove(101);
         cfg_containers().remove(101);
       })},
      {"a monitor's state back", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1021))->change_state(MONITOR_UP); }},
  };
  std::vector<std::string> before;
  for (const request& r : requests) before.push_back(reply(r.body, r.user, true));
  for (const auto& [change_name, change] : changes) {
    SCOPED_TRACE(change_name);
    change();
    bool any_changed = false;
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].name);
      const std::string fresh = reply(requests[i].body, requests[i].user, false);
      EXPECT_EQ(reply(requests[i].body, requests[i].user, true), fresh);
      EXPECT_EQ(reply(requests[i].body, requests[i].user, true), fresh);
      any_changed = any_changed || fresh != before[i];
      before[i] = fresh;
    }
    EXPECT_EQ(any_changed, std::string(change_name) != "nothing");
    // One truth: each group of the root's step is in the state the groups view shows it in.
    std::string view;
    {
      config_store_hold hold("test view", false);
      ASSERT_TRUE(ajax_json_text({{"preset", "groups"}, {"k", "groups"}}, {}, nullptr, admin, view));
    }
    const std::map<int64_t, int> picked = states(before[0]), shown = states(view);
    EXPECT_EQ(picked.size(), 3u);
    for (const auto& [id, s] : picked) EXPECT_EQ(s, shown.at(id)) << id;
  }
  // Kept indeed: a state set behind the status version's back shows only in a fresh reply (with
  // the containers' kept counts off, which follow every state change through the state log).
  group_status_memo::keep_counts(false);
  auto* down = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(1000));
  down->state = MONITOR_DOWN;
  EXPECT_EQ(reply(requests[0].body, admin, true), before[0]);
  EXPECT_NE(reply(requests[0].body, admin, false), before[0]);
  down->state = MONITOR_UP;
  group_status_memo::keep_counts(true);
}

}  // namespace
