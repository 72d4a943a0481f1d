// The monitor add page driven through its handler over a small store whose record files go to a
// temporary folder: a new object per type with its address and defaults, the posted fields and the
// protected paths, the JSON id, the rights on external process monitors, saving under a device
// (its member list names the monitor) and the refusals.
#include "web/pages/monitors/monitor_add.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/viewstate_obj.h"
#include "tests/harness/daemon_fixture.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/web_test_support.h"
#include "web/pages/page_job.h"

namespace {

const std::string loc = "http://h/cfg/cgi?sid=77&area=";

class MonitorAdd : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    root = group(3899998, 1, "Root", nullptr);
    cfg_root_group_id() = 1;
    servers = group(3899997, 3, "Servers", root);
    device = group(3899973, 2, "Box", servers);
  }
  void TearDown() override {
    ASSERT_TRUE(page_jobs_wait(60000));
    page_session_fixture::TearDown();
  }

  using reply = webtest::page_reply;
  reply add(bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(cgi_monitors_add, post ? "post" : "get", 5000, true, q, b, s, who ? who : admin);
  }
  std::string vs(const char* path) { return xml_get_text(s->tree(), path, "<none>"); }
  bool has(const char* path) { return xml_find_path(s->tree(), path, nullptr, nullptr, false) != nullptr; }
  // The id of a new object from the redirect "...&id=<id>&".
  std::string new_id(const reply& r) {
    const std::string head = loc + "monitors&action=add&id=";
    if (r.location.rfind(head, 0) != 0 || r.location.back() != '&') return "<" + r.location + ">";
    return r.location.substr(head.size(), r.location.size() - head.size() - 1);
  }
  std::string start(const char* type, const char* ip = "10.0.0.5", const char* parent = "2") {
    return new_id(add(false, {{"typeid", type}, {"parentid", parent}, {"deviceip", ip}}));
  }

  kx6_group_obj *root = nullptr, *servers = nullptr, *device = nullptr;
};

}  // namespace

TEST_F(MonitorAdd, NewPingObjectThenItsPageWithoutTheDevice) {
  const std::string id = start("16");
  ASSERT_EQ(id, vs("object/id"));
  EXPECT_EQ(vs("object/typeid"), "16");
  EXPECT_EQ(vs("object/parentid"), "2");
  EXPECT_EQ(vs("object/nv/addr"), "10.0.0.5");
  EXPECT_EQ(vs("object/nv/target"), "10.0.0.5");
  // The ping defaults, as the defaults give them to a bare tree.
  xml_ptr defaults(xml_new());
  config_apply_defaults(16, defaults.get());
  for (const char* path : {"testing/up", "maxtest", "maxalerts", "notifyfailures"})
    EXPECT_EQ(vs((std::string("object/") + path).c_str()), xml_get_text(defaults.get(), path, "<none>")) << path;

  reply r = add(false, {{"id", id}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("data-invaliddevice=\"true\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("action=add&amp;id=" + id), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"suspendform\""), std::string::npos);
  EXPECT_NE(r.body.find("value=\"10.0.0.5\""), std::string::npos);
  // With the device in the query the page does not set it.
  r = add(false, {{"id", id}, {"parentid", "2"}});
  EXPECT_NE(r.body.find("data-invaliddevice=\"\""), std::string::npos);
  r = add(false, {{"id", id}, {"parentid", "3"}});
  EXPECT_NE(r.body.find("data-invaliddevice=\"true\""), std::string::npos) << "a group is no device";
}

TEST_F(MonitorAdd, TableOfFirstRequests) {
  struct {
    cgi_fields query;
    const char* location;  // null: a new object
    const char* path;
    const char* value;
  } cases[] = {
      {{{"typeid", "18"}, {"parentid", "2"}, {"deviceip", "ns1.example"}}, nullptr, "object/nv/nslist/item", ""},
      {{{"typeid", "18"}, {"parentid", "2"}, {"deviceip", "ns1.example"}}, nullptr, "object/nv/addr", "ns1.example"},
      {{{"typeid", "18"}, {"parentid", "2"}, {"deviceip", "10.1.2.3"}}, nullptr, "object/nv/nslist/item", "10.1.2.3"},
      {{{"typeid", "16"}, {"parentid", "2"}, {"snmp_version", "2c"}}, nullptr, "nv/snmpver", "1"},
      {{{"typeid", "16"}, {"parentid", "2"}, {"snmp_version", "3"}}, nullptr, "nv/snmpver", "3"},
      {{{"typeid", "16"}, {"parentid", "x2"}}, nullptr, "object/parentid", "<none>"},
      {{{"typeid", "100"}, {"parentid", "2"}}, "monitors&action=new&parentid=2&", "object", "<none>"},
      {{{"typeid", "204"}}, "monitors&action=new&", "object", "<none>"},
      {{{"typeid", "1000016"}, {"parentid", "2"}}, "monitors&action=new&parentid=2&", "object", "<none>"},
      {{{"typeid", "abc"}, {"parentid", "-2"}}, "monitors&action=new&", "object", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.value);
    reply r = add(false, c.query);
    if (c.location) EXPECT_EQ(r.location, loc + c.location);
    else EXPECT_EQ(new_id(r), vs("object/id"));
    if (std::string(c.path) == "object") EXPECT_FALSE(has("object"));
    else EXPECT_EQ(vs(c.path), c.value);
  }
}

TEST_F(MonitorAdd, WithoutAnAddressTheMonitorTakesItsDevices) {
  struct {
    const char* props_fqdn;  // the device's discovered name, address and typed address ("" none)
    const char* props_ip;
    const char* addr;
    const char* deviceip;  // the request's, null for none
    const char* want;
  } cases[] = {
      {"", "", "192.0.2.9", nullptr, "192.0.2.9"},
      {"", "192.0.2.8", "192.0.2.9", nullptr, "192.0.2.8"},
      {"box.example", "192.0.2.8", "192.0.2.9", nullptr, "box.example"},
      {"", "", "192.0.2.9", "", "192.0.2.9"},
      {"", "", "192.0.2.9", "10.0.0.5", "10.0.0.5"},
      {"", "", "", nullptr, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    xml_obj* tree = device->tree();
    ASSERT_NE(tree, nullptr);
    xml_remove_values_at_path(tree, "props/fqdn");
    xml_remove_values_at_path(tree, "props/ip");
    xml_remove_values_at_path(tree, "nv/addr");
    if (*c.props_fqdn) xml_set_value_at_path(tree, "props/fqdn", c.props_fqdn);
    if (*c.props_ip) xml_set_value_at_path(tree, "props/ip", c.props_ip);
    if (*c.addr) xml_set_value_at_path(tree, "nv/addr", c.addr);
    cgi_fields q{{"typeid", "16"}, {"parentid", "2"}};
    if (c.deviceip) q.push_back({"deviceip", c.deviceip});
    const reply r = add(false, q);
    ASSERT_EQ(new_id(r), vs("object/id"));
    EXPECT_EQ(vs("object/nv/addr"), c.want);
  }
  // The form names the kind where the new monitor has no name yet.
  const reply r = add(false, {{"id", vs("object/id")}});
  EXPECT_NE(r.body.find("<h1 id=\"montitle\">Ping</h1>"), std::string::npos) << r.body;
}

TEST_F(MonitorAdd, PostedFieldsAndProtectedPaths) {
  const std::string id = start("16");
  s->begin_event(std::stoll(id), "a scan of this monitor");
  const std::string event_id = vs("event/id");
  reply r = add(true, {{"id", id}},
                {{"object/nv/ui/name", "new ping"}, {"object/typeid", "7"}, {"object/id", "5"}, {"event/id", "9"},
                 {"event/results/x", "1"}});
  EXPECT_EQ(r.location, loc + "monitors&action=add&id=" + id + "&");
  EXPECT_EQ(vs("object/nv/ui/name"), "new ping");
  EXPECT_EQ(vs("object/typeid"), "16");
  EXPECT_EQ(vs("object/id"), id);
  EXPECT_EQ(vs("event/id"), event_id);
  EXPECT_EQ(vs("event/results/x"), "1");

  // A ping has no scan: event=new only ends the event.
  r = add(false, {{"id", id}, {"event", "new"}});
  EXPECT_EQ(r.location, loc + "monitors&action=add&id=" + id + "&");
  EXPECT_FALSE(has("event"));
  EXPECT_EQ(page_jobs_running(), 0);
  // An object of another id sends the user back to the type choice, and the object goes.
  r = add(false, {{"id", "12345"}});
  EXPECT_EQ(r.location, loc + "monitors&action=new&");
  EXPECT_FALSE(has("object"));
}

TEST_F(MonitorAdd, GetidAnswersTheIdAsJson) {
  reply r = add(false, {{"typeid", "16"}, {"parentid", "2"}, {"event", "getid"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(r.location, "(none)");
  const std::string id = vs("object/id");
  ASSERT_NE(id, "<none>");
  const std::string file = folder.path + "/getid.json";
  std::ofstream(file, std::ios::binary) << r.body;
  EXPECT_EQ(kx_test::run_capture({"/usr/bin/python3", "-c",
                                  "import json,sys; d=json.load(open(sys.argv[1])); "
                                  "print(type(d['ID']).__name__, d['ID'], len(d))",
                                  file}),
            "int " + id + " 1\n");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type").rfind("text/plain", 0), 0u) << r.raw;
  // "getid" is matched exactly; another spelling is a plain event command.
  r = add(false, {{"id", id}, {"event", "GETID"}});
  EXPECT_EQ(r.location, loc + "monitors&action=add&id=" + id + "&");
}

TEST_F(MonitorAdd, ExternalProcessNeedsTheRightOnUsers) {
  kx6_user_obj* plain = user(6, "<monitors>255</monitors><groups>255</groups>");
  EXPECT_EQ(add(false, {{"typeid", "202"}, {"parentid", "2"}}, {}, plain).status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_FALSE(has("object"));
  // An object of the type already in the session (made for the administrator) is refused on
  // every later request too, posts and saves included.
  const std::string id = start("202");
  ASSERT_NE(id.front(), '<');
  for (const cgi_fields& q : {cgi_fields{{"id", id}}, cgi_fields{{"id", id}, {"save", "true"}},
                              cgi_fields{{"id", id}, {"event", "getid"}}}) {
    EXPECT_EQ(add(true, q, {{"object/nv/file", "/bin/sh"}}, plain).status, "HTTP/1.1 403 Access Forbidden");
    EXPECT_EQ(vs("object/id"), id);
  }
  EXPECT_FALSE(cfg_monitors().find(std::stoll(id)));
  EXPECT_EQ(add(false, {{"id", id}}).status, "HTTP/1.1 200 ok");
}

TEST_F(MonitorAdd, SaveFilesTheMonitorUnderItsDevice) {
  const std::string id = start("16", "127.0.0.1");
  xml_set_value_at_path(s->tree(), "object/tags/tag/name", "t");
  xml_set_value_at_path(s->tree(), "ui2/crumbs/device", "2");
  reply r = add(true, {{"id", id}, {"save", "true"}}, {{"object/nv/ui/name", "saved ping"}});
  EXPECT_EQ(r.location, loc + "groups&action=edit&id=2&") << "back to the device's page";
  EXPECT_FALSE(has("object"));
  const config_ref m = cfg_monitors().find(std::stoll(id));
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<kx6_monitor_obj*>(m.get())->parentid, 2);
  int64_t rid = 0;
  uint32_t type = 0;
  xml_ptr file = config_read_object_file(config_record_path(16, std::stoll(id)), &rid, &type, nullptr);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/ui/name", ""), "saved ping");
  EXPECT_STREQ(xml_get_text(file.get(), "parentid", ""), "2");
  EXPECT_EQ(xml_find_child(file.get(), "tags"), nullptr);
  EXPECT_TRUE(device->children().contains(std::stoll(id)));
  xml_ptr dev = config_read_object_file(config_record_path(3899973, 2), &rid, &type, nullptr);
  ASSERT_TRUE(dev);
  bool listed = false;
  if (const xml_obj* col = xml_find_child(dev.get(), "col"))
    for (const xml_item* it = col->first; it; it = it->next) listed = listed || (!it->is_element() && id == it->text);
  EXPECT_TRUE(listed) << "the device's member list names the monitor";

  // Reloading the saved monitor's add page: back to the type choice.
  r = add(false, {{"id", id}});
  EXPECT_EQ(r.location, loc + "monitors&action=new&");
  // Apply goes to the edit page.
  const std::string id2 = start("16");
  r = add(false, {{"id", id2}, {"apply", "true"}});
  EXPECT_EQ(r.location, loc + "monitors&action=edit&id=" + id2 + "&");
}

TEST_F(MonitorAdd, SaveUnderAGroupIsRejectedAndLeavesNoObject) {
  const std::string id = start("16", "127.0.0.1", "3");
  reply r = add(false, {{"id", id}, {"save", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location), "The monitor's parent is not a device, so the monitor was not added");
  EXPECT_FALSE(has("object"));
  EXPECT_FALSE(cfg_monitors().find(std::stoll(id)));
  // A posted parent is only a device when it names one.
  const std::string id2 = start("16");
  r = add(true, {{"id", id2}, {"save", "true"}}, {{"object/parentid", "1"}});
  EXPECT_EQ(webtest::rejected_reason(r.location), "The monitor's parent is not a device, so the monitor was not added");
  // Cancel goes back to the type choice of the device, or to the device manager without one.
  const std::string id3 = start("16");
  EXPECT_EQ(add(false, {{"id", id3}, {"cancel", "true"}}).location, loc + "monitors&action=new&parentid=2&");
  const std::string id4 = start("16");
  EXPECT_EQ(add(true, {{"id", id4}, {"cancel", "true"}}, {{"object/parentid", "2&x=1"}}).location,
            loc + "devices&action=manage&");
}
