// The add-monitor instance wizard driven through its handler over a small store whose record files
// go to a temporary folder: the restart at step 0, the pages by step, the instance values a create
// gives the monitor (the nominal speed of an interface, the credentials a tactic keeps), the scan
// job that replaces another job's event, and the refusals. The LAN run is in tests/service.
#include "discovery/pages/addwiz_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/logger.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "tests/harness/log_tap.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/rejected_reason.h"
#include "web/pages/page_job.h"
#include "web/web_test_support.h"

namespace {

namespace T = config_typeid;
const std::string loc = "http://h/cfg/cgi?sid=77&area=";

class Addwiz : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    root = group(T::root_group, 1, "My Network", nullptr);
    cfg_root_group_id() = 1;
    device = add(T::device, 20, root, "<nv><ui><name>D</name></ui></nv>");
  }
  void TearDown() override {
    ASSERT_TRUE(page_jobs_wait(60000));
    page_session_fixture::TearDown();
  }

  using reply = webtest::page_reply;
  reply wiz(bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(cgi_monitors_addwiz, post ? "post" : "get", 5000, true, q, b, s, who ? who : admin);
  }
  std::string vs(const char* path) {
    config_lock_wait_write();
    std::string v = xml_get_text(s->tree(), path, "<none>");
    config_lock_done_writing();
    return v;
  }
  bool has(const char* path) {
    config_lock_wait_write();
    const bool found = xml_find_path(s->tree(), path, nullptr, nullptr, false) != nullptr;
    config_lock_done_writing();
    return found;
  }
  void set(const char* path, const char* value) { xml_set_value_at_path(s->tree(), path, value); }
  // The results of a finished scan with one entry of the tactic and its instance "u0".
  void results(const char* kind, const char* tactic, const char* instance) {
    const int64_t event = s->begin_event(4294967295, "performing addwiz");
    const std::string text = std::string("<results><") + kind + "><u0><tactic>" + tactic + "</tactic><community>"
                             "private</community><cred>7</cred><instances><u0>" + instance + "</u0></instances></u0></" +
                             kind + "></results>";
    ASSERT_TRUE(s->set_event_results(event, xml_parse(text.c_str())));
  }
  // The file of the one monitor the create made.
  xml_ptr made() {
    for (config_obj* m : cfg_monitors().get_all()) {
      int64_t id = 0;
      uint32_t type = 0;
      return config_read_object_file(config_record_path(m->type_id(), m->id()), &id, &type, nullptr);
    }
    return nullptr;
  }

  kx6_group_obj *root = nullptr, *device = nullptr;
};

}  // namespace

TEST_F(Addwiz, StepZeroRestartsWithTheTypesDefaults) {
  struct {
    const char* step;
    bool restarts;
  } cases[] = {{"0", true}, {"00", true}, {"", true}, {"abc", true}, {"1x", true}, {"1", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    set("wiz/addwiz/obj/typeid", "37");
    set("wiz/addwiz/obj/nv/stale", "x");
    reply r = wiz(false, {{"step", c.step}, {"deviceip", "10.0.0.9"}});
    EXPECT_EQ(vs("wiz/addwiz/obj/nv/stale"), c.restarts ? "<none>" : "x");
    if (c.restarts) {
      EXPECT_EQ(r.location, loc + "monitors&action=addwiz&id=0&step=1&");
      EXPECT_EQ(vs("wiz/addwiz/obj/typeid"), "37") << "the type the object had";
      EXPECT_EQ(vs("wiz/addwiz/obj/nv/addr"), "10.0.0.9");
      EXPECT_NE(vs("wiz/addwiz/obj/testing/up"), "<none>");
    }
  }
  wiz(false, {{"step", "0"}, {"typeid", "35"}});
  EXPECT_EQ(vs("wiz/addwiz/obj/typeid"), "35");
}

TEST_F(Addwiz, PagesByStep) {
  wiz(false, {{"step", "0"}, {"typeid", "35"}, {"deviceip", "10.0.0.9"}});
  reply r = wiz(false, {{"step", "1"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("name=\"wiz/addwiz/obj/nv/community\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("data-step=\"1\""), std::string::npos);
  EXPECT_NE(wiz(false, {{"step", "2"}}).body.find("id=\"create\""), std::string::npos);
  EXPECT_EQ(wiz(false, {{"step", "7"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(wiz(false, {{"step", std::string(60, '5')}}).status, "HTTP/1.1 404 Object not found");
  // The event page lists the results with their paths; texts are encoded.
  results("memoryscan", "snmp_hostresources", "<handle>1</handle><desc>&lt;b&gt;RAM</desc>");
  r = wiz(false, {{"step", "2"}});
  EXPECT_NE(r.body.find("data-status=\"completed\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("value=\"event/results/memoryscan/u0/instances/u0\" data-handle=\"1\""), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("&lt;b&gt;RAM"), std::string::npos);
  EXPECT_EQ(r.body.find("<b>RAM"), std::string::npos);
  // Event cancel keeps the wizard; cancel leaves it for the type choice of the add page's device.
  EXPECT_EQ(wiz(false, {{"step", "2"}, {"event", "cancel"}}).location, loc + "monitors&action=addwiz&step=2&");
  EXPECT_FALSE(has("event"));
  set("object/parentid", "20");
  EXPECT_EQ(wiz(false, {{"step", "2"}, {"cancel", "true"}}).location, loc + "monitors&action=new&parentid=20&");
  EXPECT_FALSE(has("wiz/addwiz"));
  EXPECT_EQ(wiz(false, {{"step", "1"}}).location, loc + "monitors&action=new&");
}

TEST_F(Addwiz, CreateTakesTheChosenInstance) {
  struct {
    const char* type;
    const char* kind;
    const char* tactic;
    const char* instance;
    const char* nomspeed;  // posted, or null
    const char* path;
    const char* value;
  } cases[] = {
      {"37", "bandwidthscan", "snmp_hostresources", "<handle>2</handle><desc>eth0</desc><ifspeed>100000000</ifspeed>",
       nullptr, "nv/nomspeed", "100.00"},
      {"37", "bandwidthscan", "snmp_hostresources", "<handle>2</handle><desc>eth0</desc><ifspeed>100000000</ifspeed>",
       nullptr, "nv/instance/ifspeed", "100000000"},
      {"37", "bandwidthscan", "snmp_hostresources", "<handle>2</handle><desc>eth0</desc><ifspeed>1544000</ifspeed>",
       nullptr, "nv/nomspeed", "1.54"},
      {"37", "bandwidthscan", "snmp_hostresources", "<handle>2</handle><ifspeed>100000000</ifspeed>", "10.00",
       "nv/nomspeed", "10.00"},
      {"35", "memoryscan", "snmp_hostresources", "<handle>1</handle><desc>RAM</desc>", nullptr, "nv/instance/desc",
       "RAM"},
      {"35", "memoryscan", "snmp_hostresources", "<handle>1</handle><desc>RAM</desc>", nullptr, "nv/community",
       "private"},
      {"35", "memoryscan", "snmp_hostresources", "<handle>1</handle>", nullptr, "nv/cred/monitoring", "<none>"},
      // The scan's credential 7 names no record the user may use: the create does not store it.
      {"35", "memoryscan", "wmi", "<handle>physical</handle>", nullptr, "nv/cred/monitoring", "<none>"},
      {"206", "set", "rpc", "<handle>cron</handle>", nullptr, "nv/tactic", "rpc"},
      {"206", "set", "rpc", "<handle>cron</handle>", nullptr, "nv/target", "10.0.0.9"},
      {"206", "set", "rpc", "<handle>cron</handle>", nullptr, "parentid", "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.instance + " " + c.path);
    wiz(false, {{"step", "0"}, {"typeid", c.type}, {"deviceip", "10.0.0.9"}});
    set("wiz/addwiz/groupparentid", "20");
    if (c.nomspeed) set("wiz/addwiz/obj/nv/nomspeed", c.nomspeed);
    results(c.kind, c.tactic, c.instance);
    const std::string chosen = std::string("event/results/") + c.kind + "/u0/instances/u0";
    reply r = wiz(true, {{"step", "2"}, {"cmd", "create"}}, {{"wiz/addwiz/selectedinstance", chosen}});
    EXPECT_EQ(r.location, loc + "monitors&action=addwiz&cmd=create&step=2&");
    r = wiz(false, {{"step", "2"}, {"cmd", "create"}});
    EXPECT_EQ(r.location, loc + "devices&action=manage&");
    xml_ptr file = made();
    ASSERT_TRUE(file);
    EXPECT_EQ(xml_get_text(file.get(), c.path, "<none>"), std::string(c.value));
    EXPECT_TRUE(device->children().contains(xml_get_int64(file.get(), "id", 0)));
    EXPECT_FALSE(has("wiz/addwiz"));
    EXPECT_FALSE(has("event"));
    cfg_monitors().clear();
    device->children().clear();
  }
}

TEST_F(Addwiz, OnlyWindowsTacticsKeepTheCredential) {
  struct {
    const char* object;
    const char* group;
    const char* tactic;
    bool kept;
  } cases[] = {
      {"<o><nv><tactic>wmi</tactic><cred><monitoring>9</monitoring></cred></nv></o>", nullptr, "wmi", true},
      {"<o><nv><tactic>RPC</tactic><cred><monitoring>9</monitoring></cred></nv></o>", nullptr, "RPC", true},
      {"<o><nv><tactic>snmp_ucd</tactic><cred><monitoring>9</monitoring></cred></nv></o>", nullptr, "snmp_ucd", false},
      {"<o><nv><tactic>local</tactic><cred><monitoring>9</monitoring></cred></nv></o>", nullptr, "local", false},
      {"<o><nv><cred><monitoring>9</monitoring></cred></nv></o>", nullptr, "", true},
      // Without a tactic of its own the object takes its instance's entry's, with its credential.
      {"<o><nv><tactic></tactic></nv></o>", "<g><tactic>wmi</tactic><cred>9</cred></g>", "wmi", true},
      {"<o><nv><cred><monitoring>9</monitoring></cred></nv></o>", "<g><tactic>snmp_hostresources</tactic></g>",
       "snmp_hostresources", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    xml_ptr obj(xml_parse(c.object));
    xml_ptr group(c.group ? xml_parse(c.group) : nullptr);
    xml_ptr instance(xml_parse("<i><handle>h</handle></i>"));
    addwiz_apply_instance(obj.get(), instance.get(), group.get());
    EXPECT_STREQ(xml_get_text(obj.get(), "nv/tactic", ""), c.tactic);
    EXPECT_EQ(xml_find_path(obj.get(), "nv/cred", nullptr, nullptr, false) != nullptr, c.kept);
    EXPECT_STREQ(xml_get_text(obj.get(), "nv/instance/handle", ""), "h");
  }
}

TEST_F(Addwiz, ChosenPathsOutsideTheResultsAreIgnored) {
  wiz(false, {{"step", "0"}, {"typeid", "35"}, {"deviceip", "10.0.0.9"}});
  set("wiz/addwiz/groupparentid", "20");
  set("elsewhere/handle", "planted");
  wiz(true, {{"step", "2"}, {"cmd", "create"}}, {{"wiz/addwiz/selectedinstance", "elsewhere"}});
  wiz(false, {{"step", "2"}, {"cmd", "create"}});
  xml_ptr file = made();
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/instance/handle", "<none>"), "<none>");
}

TEST_F(Addwiz, ScanReplacesAnotherJobsEventAndOtherTypesScanNothing) {
  wiz(false, {{"step", "0"}, {"typeid", "16"}, {"deviceip", "10.0.0.9"}});
  const int64_t other = s->begin_event(123, "another page's job");
  set("wiz/addwiz/obj/nv/instance/handle", "old");
  set("wiz/addwiz/obj/nv/tactic", "wmi");
  EXPECT_EQ(wiz(false, {{"step", "2"}, {"event", "new"}}).location, loc + "monitors&action=addwiz&step=2&");
  EXPECT_NE(s->get_event_id(), other);
  EXPECT_EQ(s->get_event_sponsor(), 4294967295);
  EXPECT_EQ(vs("event/desc"), "performing addwiz");
  EXPECT_FALSE(has("wiz/addwiz/obj/nv/instance"));
  EXPECT_EQ(vs("wiz/addwiz/obj/nv/tactic"), "");
  ASSERT_TRUE(page_jobs_wait(60000));
  EXPECT_TRUE(has("event/results"));
  EXPECT_EQ(xml_find_path(s->tree(), "event/results", nullptr, nullptr, false)->first, nullptr)
      << "a ping has no instances to list";
  const xml_ptr none = addwiz_scan_thread(nullptr, 4);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, nullptr);
  EXPECT_EQ(addwiz_instance_kind(16), -1);
  EXPECT_EQ(addwiz_instance_kind(206), 6);
}

TEST_F(Addwiz, RefusalsAndAnUnwritableFile) {
  kx6_user_obj* plain = user(6, "<monitors>255</monitors><groups>255</groups>");
  {
    // Each refusal is logged once, saying why, as the add page's is.
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    kx_test::log_tap log(service_logger());
    EXPECT_EQ(wiz(false, {{"step", "0"}, {"typeid", "202"}}, {}, plain).status, "HTTP/1.1 403 Access Forbidden");
    wiz(false, {{"step", "0"}, {"typeid", "202"}});
    EXPECT_EQ(wiz(false, {{"step", "2"}, {"cmd", "create"}}, {}, plain).status, "HTTP/1.1 403 Access Forbidden");
    runtime_event_switches_reset();
    EXPECT_EQ(log.count("access attempt failed | ip() account(u6) area(monitors) action(addwiz) missing(The account u6 "
                        "may not add an external process monitor: it runs a program on the server, which only "
                        "administrators may set up.)"),
              2u)
        << log.text.str();
  }
  EXPECT_EQ(cfg_monitors().count(), 0u);

  wiz(false, {{"step", "0"}, {"typeid", "16"}, {"deviceip", "10.0.0.9"}});
  set("wiz/addwiz/groupparentid", "20");
  std::filesystem::remove_all(folder.path + "/config/monitors");
  std::filesystem::create_directories(folder.path + "/config");
  std::ofstream(folder.path + "/config/monitors") << "a file where the folder goes";
  EXPECT_EQ(webtest::rejected_reason(wiz(false, {{"step", "2"}, {"cmd", "create"}}).location),
            "The new monitor's file could not be written (The system cannot write to the specified device), so it was "
            "not added");
  EXPECT_EQ(cfg_monitors().count(), 0u);
  EXPECT_EQ(device->children().count(), 0u);
}
