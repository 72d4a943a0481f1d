// The SNMP Monitor Wizard's create step in this process over a store of its own: a monitor record
// that refuses its tree (the server's default test limit is no number, so no new monitor takes its
// tree) answers "/editrejected.htm" and stores no monitor, but the new device it asked for stays;
// the create repeated once the store takes monitors again reuses that device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/snmpassist.h"
#include "monrec_fixture.h"
#include "web/web_test_support.h"

namespace {

class SnmpAssistCreate : public kx_test::linked_store_fixture {
 protected:
  // The session stands where the wizard is ready to create: it asks for a new device "snmp box"
  // and a monitor "uptime" that passes above one day of time ticks. The value type is already
  // among the results, so no agent is contacted.
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    admin = config_ref(new kx6_user_obj(5, KX6_ADMIN_TYPEID));
    ASSERT_TRUE(admin->attach_tree(
        xml_parse("<user><id>5</id><typeid>3899996</typeid><password>p</password><nv><ui><name>root</name></ui>"
                  "</nv></user>"),
        true));
    session = config_ref(new kx6_viewstate_obj(77));
    ASSERT_TRUE(session->attach_tree(
        kx_test::parse("<vs><ui2><snmpassist><addr>127.0.0.1</addr><port>161</port><community>public</community>"
                       "<snmpver>2</snmpver><oid>sysUpTime.0</oid><finaloid>sysUpTime.0</finaloid><analysis>"
                       "<createingroup>new</createingroup><newgroupname>snmp box</newgroupname><monname>uptime"
                       "</monname><nv><enabled>true</enabled></nv><timeticks><days>1</days></timeticks><operator>gt"
                       "</operator></analysis></snmpassist></ui2><event><results><bintype>Timeticks</bintype>"
                       "</results></event></vs>")
            .release(),
        true));
  }
  // Changes the live settings tree, so the next create sees the new limit at once; the test uses
  // it to switch refusal on and off.
  void set_default_test_limit(const char* text) {
    config_ref server = cfg_singleton_get(config_typeid::server_settings);
    ASSERT_TRUE(server);
    xml_set_value_at_path(server->tree(), "defaults/monitors/maxtest", text);
  }
  // The create step as the page asks it; the raw reply.
  std::string create() {
    xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
    webtest::socket_pair sp;
    // The session and the user are handed over directly, so no login or session lookup takes part.
    // Both stay owned by the fixture, and the session's tree carries the wizard's state from one
    // create to the next.
    cgi_monitors_snmpassist(*sp.c, request.get(), true, {{"cmd", "create"}}, {},
                            static_cast<kx6_viewstate_obj*>(session.get()), static_cast<kx6_user_obj*>(admin.get()));
    return sp.read(5000);
  }
  std::string analysis(const char* name) {
    return xml_get_text(session->tree(), (std::string("ui2/snmpassist/analysis/") + name).c_str(), "(none)");
  }
  // Returns the ids rather than a count, so that the test can show the second create used the very
  // same device.
  std::vector<int64_t> devices_named(const std::string& name) {
    std::vector<int64_t> out;
    for (const auto& e : cfg_containers().entries())
      if (e.record && e.record->type_id() == config_typeid::device &&
          xml_get_text(e.record->tree(), "nv/ui/name", "") == name)
        out.push_back(e.id);
    return out;
  }
  std::vector<kx6_monitor_obj*> user_experience_monitors() {
    std::vector<kx6_monitor_obj*> out;
    for (const auto& e : cfg_monitors().entries())
      if (auto* m = dynamic_cast<kx6_monitor_obj*>(e.record); m && m->type_id() == 24) out.push_back(m);
    return out;
  }
  size_t monitor_files() {
    size_t n = 0;
    // A folder that does not exist yet counts as no files; iterating it directly would throw.
    if (std::filesystem::exists(native("config/monitors")))
      for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(native("config/monitors"))) ++n;
    return n;
  }

  config_ref admin, session;
};

TEST_F(SnmpAssistCreate, ARepeatedCreateAfterARefusedRecordReusesItsNewDevice) {
  const size_t files_before = monitor_files();
  set_default_test_limit("many");
  const std::string refused = create();
  // "HTTP/1.1 " is nine characters long, so the status code is the three that follow.
  EXPECT_EQ(webtest::status_line(refused).substr(9, 3), "303") << refused;
  EXPECT_NE(webtest::head_field(refused, "Location").find("/editrejected.htm"), std::string::npos) << refused;
  EXPECT_TRUE(user_experience_monitors().empty()) << "nothing is stored";
  // Checked beside the store, because a refused monitor must not leave a file that a later start
  // could load.
  EXPECT_EQ(monitor_files(), files_before);
  // The device made for the monitor stays, and the wizard now names it as the existing one.
  const std::vector<int64_t> made = devices_named("snmp box");
  // Fatal, since the checks below use the first element.
  ASSERT_EQ(made.size(), 1u);
  // This rewritten state is what makes the retry safe: with "new" still in place, the second
  // create would add another "snmp box".
  EXPECT_EQ(analysis("createingroup"), "existing");
  EXPECT_EQ(analysis("groupparentid"), std::to_string(made[0]));
  EXPECT_TRUE(exists("config/groups/" + std::to_string(made[0]) + ".x"));

  // A number again, so new monitors accept their tree; nothing else changes between the two
  // attempts.
  set_default_test_limit("300");
  const std::string created = create();
  EXPECT_NE(webtest::head_field(created, "Location").find("area=devices&action=manage"), std::string::npos)
      << created;
  EXPECT_EQ(devices_named("snmp box"), made) << "no second device";
  const std::vector<kx6_monitor_obj*> monitors = user_experience_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0]->parentid, made[0]);
  EXPECT_STREQ(xml_get_text(monitors[0]->tree(), "nv/ui/name", ""), "uptime");
  // One day is 86400 seconds, and time ticks are hundredths of a second: 86400 x 100 = 8640000.
  EXPECT_STREQ(xml_get_text(monitors[0]->tree(), "nv/math/or0/and0/value", ""), "8640000");
  EXPECT_EQ(monitor_files(), files_before + 1);
  config_ref held = cfg_containers().find(made[0]);
  auto* device = dynamic_cast<kx6_group_obj*>(held.get());
  ASSERT_TRUE(device);
  bool member = false;
  // Membership is checked from the device's side as well, because a right parentid alone does not
  // show that the device lists the monitor.
  for (config_obj* m : device->children().get_all()) member = member || (m && m->id() == monitors[0]->id());
  EXPECT_TRUE(member) << "the monitor is a member of the reused device";
  // The wizard's state goes only on success; after the refusal it had to stay for the retry.
  EXPECT_FALSE(xml_find_path(session->tree(), "ui2/snmpassist", nullptr, nullptr, false)) << "the wizard ended";
}

}  // namespace
