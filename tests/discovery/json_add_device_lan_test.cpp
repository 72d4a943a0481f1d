// The add-device request of the JSON action handler over a real scan: the add-server wizard's scan
// of the test LAN's h1 (community "public") fills the network scan list and the session's event,
// then "monitor"/"add_device" with discovery's create step installed makes the device of that scan
// entry and the checked monitors only, and the site settings file, read back by the independent
// reader, holds "startwizard" "false".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/group_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "discovery/pages/addserver_page.h"
#include "discovery/recommend/wizard_create.h"
#include "harness/lan_fixture.h"
#include "page_store_fixture.h"
#include "platform/paths.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/json/json_actions.h"
#include "web/web_test_support.h"

namespace {

using kx_test::lan_fixture;

bool stored(uint32_t type, int64_t id) {
  int64_t read_id = 0;
  uint32_t read_type = 0;
  const char* error = nullptr;
  return bool(config_read_object_file(config_record_path(type, id), &read_id, &read_type, &error)) && read_id == id;
}

class JsonAddDeviceLan : public kx_test::page_store_fixture {
 protected:
  void SetUp() override {
    kx_test::page_store_fixture::SetUp();
    saved_hooks = discovery_result_hooks_table();
  }
  void TearDown() override {
    discovery_result_hooks_table() = saved_hooks;
    kx_test::page_store_fixture::TearDown();
  }
  discovery_result_hooks saved_hooks;
};

}  // namespace

TEST_F(JsonAddDeviceLan, TheDeviceOfAScanOfH1WithItsCheckedMonitors) {
  lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  discovery_result_hooks_table().create_monitors = monrec_create_monitors;  // as the start-up installs it
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  ASSERT_TRUE(site && site->tree());
  xml_ptr on = site->copy_for_save();
  xml_set_value(on.get(), "startwizard", "true");
  ASSERT_TRUE(config_write_object_file(on.get(), false, site->id()));
  ASSERT_TRUE(site->attach_tree(on.release(), true));
  const std::string site_file = platform::native_path(config_record_path(KX6_SITESETTINGS_TYPEID, site->id()));
  ASSERT_EQ(kx_test::record_file_paths(site_file, {"startwizard"}), "startwizard=true\n");

  // The wizard's scan of h1, as the add-server page starts it, from inside the LAN.
  config_lock_wait_write();
  xml_set_value_at_path(vs()->tree(), "addserver/addr", lan_fixture::h1);
  xml_set_value_at_path(vs()->tree(), "addserver/communities/community", "public");
  config_lock_done_writing();
  ASSERT_TRUE(lan.run_in_lan([&] {
    webtest::call_page(cgi_monitors_addserver, "get", 5000, false, cgi_fields{{"scan", "force"}}, cgi_fields{}, vs(),
                       user());
    EXPECT_TRUE(page_jobs_wait(60000));
  }));
  ASSERT_EQ(get("event/results/scansuccess"), "true");
  const std::string file = get("event/results/addserver/file");
  ASSERT_NE(file, "(none)");
  const int64_t device_id = std::stoll(file);
  ASSERT_FALSE(cfg_containers().find(device_id)) << "no device before the request";
  {
    config_lock_wait_write();
    config_ref list = cfg_singleton_get(config_typeid::network_scan);
    const xml_obj* entry = xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "file",
                                                     file.c_str(), false);
    const std::string state = xml_get_text(entry, "state", "(none)"), ip = xml_get_text(entry, "ip", "(none)");
    config_lock_done_writing();
    EXPECT_EQ(state, "scanned");
    EXPECT_EQ(ip, lan_fixture::h1);
  }

  // The front end posts the wizard's choice: the scan entry and three of the recommendations.
  const size_t before = cfg_monitors().count();
  const cgi_fields body{{"addserver/file", file},
                        {"addserver/addr", lan_fixture::h1},
                        {"addserver/newgroupname", "h1 device"},
                        {"addserver/checkedmonitors/checked", "PING:16;"},
                        {"addserver/checkedmonitors/checked", "type:7;port:80;"},
                        {"addserver/checkedmonitors/checked", "type:29;port:161;"}};
  const webtest::page_reply r = webtest::call_page(json_action_dispatch, "post", 5000, false,
                                                   cgi_fields{{"action", "monitor"}, {"type", "add_device"}}, body, vs(),
                                                   user());
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  EXPECT_EQ(r.body, "{\"ID\":" + file + "}");

  config_lock_wait_write();
  config_ref device = cfg_containers().find(device_id);
  kx6_group_obj* g = config_as_group(device.get());
  const bool device_written = stored(config_typeid::device, device_id);
  std::multiset<uint32_t> types;
  std::set<std::string> addresses;
  bool all_written = true;
  for (config_obj* m : cfg_monitors().get_all()) {
    if (!g || !g->children().contains(m->id())) continue;
    types.insert(m->type_id());
    addresses.insert(xml_get_text(m->tree(), "nv/addr", ""));
    all_written = all_written && stored(m->type_id(), m->id());
  }
  const std::string name = device ? xml_get_text(device->tree(), "nv/ui/name", "") : "";
  const size_t after = cfg_monitors().count();
  config_lock_done_writing();
  ASSERT_TRUE(g) << "the device of the scan entry";
  EXPECT_EQ(device->type_id(), config_typeid::device);
  EXPECT_EQ(name, "h1 device");
  EXPECT_TRUE(device_written);
  EXPECT_EQ(types, (std::multiset<uint32_t>{7, 16, 29})) << "the checked monitors, nothing else";
  EXPECT_EQ(after, before + 3);
  EXPECT_EQ(addresses, (std::set<std::string>{lan_fixture::h1}));
  EXPECT_TRUE(all_written);
  EXPECT_EQ(kx_test::record_file_paths(site_file, {"startwizard"}), "startwizard=false\n");
}
