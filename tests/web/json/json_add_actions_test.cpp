// The add-monitor and add-device requests of the JSON action handler over a fixture store: every
// refusal with its status, reason and text, a monitor filed under its device and put on the user's
// credential (record files read back), the credential refusals that still leave the monitor, a
// user without the groups modify right whose monitor is not filed under the device, and the
// add-device request handing the wizard's choices to discovery and turning the start wizard off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "config/credential_obj.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "tests/web/json_store_fixture.h"
#include "web/pages/json/add_actions.h"

namespace {

using jsontest::answer;

class JsonAddActions : public jsontest::JsonStore {
 protected:
  answer add_monitor(const cgi_fields& extra, const cgi_fields& body = {}, int64_t as = ada) {
    cgi_fields q{{"action", "monitor"}, {"type", "add_monitor"}};
    q.insert(q.end(), extra.begin(), extra.end());
    return ask(q, body, as);
  }
  // The monitors of the registry other than the fixture's.
  std::vector<int64_t> monitors() {
    std::vector<int64_t> out;
    for (config_obj* r : cfg_monitors().get_all()) out.push_back(r->id());
    return out;
  }
};

}  // namespace

TEST_F(JsonAddActions, EveryRefusalOfAddMonitorHasItsStatusReasonAndText) {
  add_cred(501, ada, "mine", 0x2);
  struct {
    cgi_fields query;
    int64_t as;
    const char* status;
    const char* body;  // null: no body at all
    bool creates;
  } cases[] = {
      {{{"parentid", "3"}, {"typeid", "16"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Invalid parent device ID '3'"})", false},
      {{{"parentid", "2 "}, {"typeid", "16"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Invalid parent device ID '2 '"})", false},
      {{{"typeid", "16"}}, ada, "HTTP/1.1 400 Invalid request", R"({"error":"Invalid parent device ID ''"})", false},
      {{{"parentid", "99"}, {"typeid", "16"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Invalid parent device ID '99'"})", false},
      {{{"parentid", "2"}}, ada, "HTTP/1.1 400 Invalid request", R"({"error":"Unknown monitor ID '4294967295'"})", false},
      // A group or an alert action type would land among the monitors: refused although it has a name.
      {{{"parentid", "2"}, {"typeid", "1000016"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Unknown monitor ID '1000016'"})", false},
      {{{"parentid", "2"}, {"typeid", "3899973"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Unknown monitor ID '3899973'"})", false},
      {{{"parentid", "2"}, {"typeid", "202"}}, ops, "HTTP/1.1 403 Access Forbidden",
       R"({"error":"Current user has insufficient access rights"})", false},
      {{{"parentid", "2"}, {"typeid", "16"}, {"credId", "0"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Cannot add credentials: no credential was named"})", true},
      {{{"parentid", "2"}, {"typeid", "16"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Cannot add credentials: no credential was named"})", true},
      {{{"parentid", "2"}, {"typeid", "16"}, {"credId", "777"}}, ada, "HTTP/1.1 400 Invalid request",
       R"({"error":"Cannot add credentials: the credential 777 does not exist"})", true},
      // Ada's private credential is not Bob's to use.
      {{{"parentid", "2"}, {"typeid", "16"}, {"credId", "501"}}, bob, "HTTP/1.1 400 Invalid request",
       R"({"error":"Cannot add credentials: the account Bob may not use the credential 501"})", true},
  };
  for (const auto& c : cases) {
    const size_t before = cfg_monitors().count();
    const answer a = add_monitor(c.query, {}, c.as);
    const std::string label = a.raw.substr(0, 200);
    EXPECT_EQ(a.status(), c.status) << label;
    if (c.body) {
      EXPECT_EQ(a.body(), c.body) << label;
    } else {
      EXPECT_EQ(a.body(), "") << label;
      EXPECT_EQ(webtest::head_field(a.raw, "Content-Length"), "0") << label;
    }
    EXPECT_EQ(cfg_monitors().count(), before + (c.creates ? 1 : 0)) << label;
  }
  // A tree the record refuses: nothing made, the head alone.
  const size_t before = cfg_monitors().count();
  const answer refused = add_monitor({{"parentid", "2"}, {"typeid", "16"}, {"credId", "501"}}, {{"object/maxtest", "x"}});
  EXPECT_EQ(refused.status(), "HTTP/1.1 304 Not Modified") << refused.raw;
  EXPECT_EQ(refused.body(), "");
  EXPECT_EQ(webtest::head_field(refused.raw, "Content-Length"), "0");
  EXPECT_EQ(cfg_monitors().count(), before);
  // A refused credential step leaves the monitor filed under its device, without the credential.
  for (config_obj* m : cfg_monitors().get_all()) {
    EXPECT_TRUE(device->children().contains(m->id()));
    EXPECT_TRUE(file_of(16, m->id())) << m->id();
    EXPECT_NE(text_at(m, "nv/cred/monitoring"), "501");
  }
  EXPECT_EQ(entry(501) ? 1 : 0, 1);
}

TEST_F(JsonAddActions, AMonitorUnderTheDeviceWithTheUsersCredential) {
  add_cred(501, ada, "mine", 0x2);
  // The dialog posts the credential as the monitor's setting and names it for the credential step.
  const answer a = add_monitor({{"parentid", "2"}, {"typeid", "16"}, {"deviceip", "127.0.0.1"}, {"credId", "501"}},
                               {{"object/nv/cred/monitoring", "501"}, {"object/nv/ui/name", "ping box"},
                                {"object/id", "1"}, {"object/typeid", "202"}});
  ASSERT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
  const nlohmann::json reply = a.json();
  ASSERT_TRUE(reply.contains("ID") && reply["ID"].is_number_integer()) << a.body();
  const int64_t id = reply["ID"].get<int64_t>();
  EXPECT_EQ(reply.size(), 1u);
  config_ref m = cfg_monitors().find(id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type_id(), 16u) << "the posted type does not change the record";
  EXPECT_TRUE(device->children().contains(id));
  EXPECT_EQ(static_cast<kx6_monitor_obj*>(m.get())->parentid, 2);
  xml_ptr file = file_of(16, id);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/addr", ""), "127.0.0.1");
  EXPECT_STREQ(xml_get_text(file.get(), "nv/target", ""), "127.0.0.1");
  EXPECT_STREQ(xml_get_text(file.get(), "nv/cred/monitoring", ""), "501");
  EXPECT_STREQ(xml_get_text(file.get(), "nv/ui/name", ""), "ping box");
  EXPECT_STREQ(xml_get_text(file.get(), "id", ""), std::to_string(id).c_str());
  EXPECT_STREQ(xml_get_text(file.get(), "parentid", ""), "2");
  // The credential was saved and the session keeps no form.
  EXPECT_TRUE(file_of(3899989, 501));
  EXPECT_EQ(copy(), nullptr) << xml_to_text(copy(), "object").get();
}

// The credential step whose credential file cannot be written (its folder on a full file system)
// says so with the system's reason, once in the log; the credential's file keeps what it had and the
// monitor stays, filed under its device.
TEST_F(JsonAddActions, ACredentialStepTheFileDidNotTakeSaysWhy) {
  kx6_credential_obj* cred = add_cred(501, ada, "mine", 0x2);
  ASSERT_TRUE(config_write_object_file(cred->copy_for_save(), 501));
  std::string file;
  for (char c : config_record_path(3899989, 501)) file += c == '\\' ? '/' : c;
  const auto slurp = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string before = slurp();
  ASSERT_FALSE(before.empty());
  std::string why, after;
  answer a;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("cred", std::filesystem::path(file).parent_path().string()) || !full.fill(0)) {
      why = full.ok() ? "the credentials' folder cannot be put on a full file system" : full.why();
      return;
    }
    a = add_monitor({{"parentid", "2"}, {"typeid", "16"}, {"credId", "501"}});
    after = slurp();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(a.status(), "HTTP/1.1 400 Invalid request") << a.raw;
  EXPECT_EQ(a.json(), nlohmann::json({{"error", "Cannot add credentials: the credential's file could not be written "
                                                "(There is not enough space on the disk), so it was not saved"}}))
      << a.body();
  EXPECT_EQ(log.count("could not be written to " + config_record_path(3899989, 501)), 1u) << log.text.str();
  EXPECT_EQ(after, before);
  ASSERT_EQ(monitors().size(), 1u);
  EXPECT_TRUE(device->children().contains(monitors().front()));
}

TEST_F(JsonAddActions, TheCredentialStepPutsACredentialMonitorOnTheCredential) {
  add_cred(502, ada, "web", 0x2);
  // HTTPS needs a credential: the credential step itself sets it, nothing posted.
  const answer a = add_monitor({{"parentid", "2"}, {"typeid", "27"}, {"deviceip", "10.0.0.7"}, {"credId", "502"}});
  ASSERT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
  const int64_t id = a.json()["ID"].get<int64_t>();
  xml_ptr file = file_of(27, id);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/cred/monitoring", ""), "502");
  EXPECT_EQ(text_at(id, "nv/cred/monitoring"), "502");
}

TEST_F(JsonAddActions, WithoutTheGroupsModifyRightTheMonitorIsNotFiledUnderTheDevice) {
  // "groups" is judged by the monitors mask: the stored "groups" mask, all rights here, is never
  // consulted, so only a monitors mask without modify (2) takes the right away.
  constexpr int64_t viewer = 1004, editor = 1005;
  add_user(KX6_USER_TYPEID, viewer, "viewer", "<accessmap><monitors>13</monitors><groups>127</groups></accessmap>");
  add_user(KX6_USER_TYPEID, editor, "editor", "<accessmap><monitors>15</monitors><groups>0</groups></accessmap>");
  ASSERT_FALSE(user(viewer)->has_access("groups", 2));
  ASSERT_TRUE(user(editor)->has_access("groups", 2));
  add_cred(506, ada, "shared", 0x2 | KX6_CREDENTIAL_SHARED);
  for (const int64_t as : {viewer, editor}) {
    const answer a = add_monitor({{"parentid", "2"}, {"typeid", "16"}, {"credId", "506"}}, {}, as);
    ASSERT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
    const int64_t id = a.json()["ID"].get<int64_t>();
    config_ref m = cfg_monitors().find(id);
    ASSERT_TRUE(m) << "registered";
    EXPECT_TRUE(file_of(16, id)) << "written";
    EXPECT_EQ(device->children().contains(id), as == editor) << as;
  }
}

TEST_F(JsonAddActions, ExternalProcessMonitorsAreForAdministrators) {
  add_cred(504, ada, "mine", 0x2);
  EXPECT_EQ(add_monitor({{"parentid", "2"}, {"typeid", "202"}, {"credId", "504"}}).status(), "HTTP/1.1 200 ok");
}

TEST_F(JsonAddActions, AddDeviceHandsTheChoicesOnAndTurnsTheStartWizardOff) {
  singleton(KX6_SITESETTINGS_TYPEID, 5100, "<startwizard>true</startwizard><title>t</title>");
  struct seen {
    int64_t id;
    std::string parent, addr, stale;
  };
  static std::vector<seen> calls;
  calls.clear();
  discovery_result_hooks_table().create_monitors = [](xml_obj* vs, int64_t id) -> int64_t {
    calls.push_back({id, xml_get_text(vs, "addserver/parentid", "<none>"), xml_get_text(vs, "addserver/addr", "<none>"),
                     xml_get_text(vs, "addserver/stale", "<none>")});
    return id ? id : 7777;
  };
  xml_set_value_at_path(session_.tree(), "addserver/stale", "left over");
  struct {
    const char* file;
    int64_t passed;
    int64_t answered;
  } cases[] = {{"42", 42, 42}, {"4a2", 0, 7777}, {"", 0, 7777}, {"-5", 0, 7777}};
  for (const auto& c : cases) {
    const answer a = ask({{"action", "monitor"}, {"type", "add_device"}},
                         {{"addserver/file", c.file}, {"addserver/addr", "10.1.1.1"}});
    ASSERT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
    EXPECT_EQ(a.body(), "{\"ID\":" + std::to_string(c.answered) + "}") << c.file;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().id, c.passed) << c.file;
    EXPECT_EQ(calls.back().parent, "0");
    EXPECT_EQ(calls.back().addr, "10.1.1.1");
    EXPECT_EQ(calls.back().stale, "<none>") << "the wizard element is rebuilt";
  }
  xml_ptr file = file_of(KX6_SITESETTINGS_TYPEID, 5100);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "startwizard", ""), "false");
  EXPECT_STREQ(xml_get_text(file.get(), "title", ""), "t");
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(KX6_SITESETTINGS_TYPEID)->tree(), "startwizard", ""), "false");

  // Without discovery's hook no device is made.
  discovery_result_hooks_table().create_monitors = nullptr;
  EXPECT_EQ(ask({{"action", "monitor"}, {"type", "add_device"}}).body(), R"({"ID":0})");
}

// A switch that its file did not take (pinned in place) stays on, in memory and in the file, and the
// next page says why; the device is made all the same.
TEST_F(JsonAddActions, AStartWizardSwitchNotWrittenStaysOnAndSaysWhy) {
  singleton(KX6_SITESETTINGS_TYPEID, 5100, "<startwizard>true</startwizard>");
  discovery_result_hooks_table().create_monitors = [](xml_obj*, int64_t) -> int64_t { return 7777; };
  std::string file;
  for (char c : config_record_path(KX6_SITESETTINGS_TYPEID, 5100)) file += c == '\\' ? '/' : c;
  std::string why;
  answer a;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    if (!kx_test::pin_file(file)) {
      why = "the settings' file cannot be pinned";
      return;
    }
    a = ask({{"action", "monitor"}, {"type", "add_device"}}, {{"addserver/addr", "10.1.1.1"}});
  }, why);
  discovery_result_hooks_table().create_monitors = nullptr;
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(a.body(), R"({"ID":7777})");
  EXPECT_STREQ(xml_get_text(session_.tree(), "pending/notsaved", ""),
               "The start wizard stays on: the site settings could not be written (The requested resource is in use).");
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(KX6_SITESETTINGS_TYPEID)->tree(), "startwizard", ""), "true");
  EXPECT_STREQ(xml_get_text(file_of(KX6_SITESETTINGS_TYPEID, 5100).get(), "startwizard", ""), "true");
  EXPECT_EQ(log.count("could not be written to " + config_record_path(KX6_SITESETTINGS_TYPEID, 5100)), 1u)
      << log.text.str();
}

TEST_F(JsonAddActions, AddMonitorLeavesTheStartWizardAlone) {
  singleton(KX6_SITESETTINGS_TYPEID, 5100, "<startwizard>true</startwizard>");
  add_cred(505, ada, "mine", 0x2);
  EXPECT_EQ(add_monitor({{"parentid", "2"}, {"typeid", "16"}, {"credId", "505"}}).status(), "HTTP/1.1 200 ok");
  EXPECT_STREQ(xml_get_text(file_of(KX6_SITESETTINGS_TYPEID, 5100).get(), "startwizard", ""), "true");
}

TEST_F(JsonAddActions, TheNewObjectFormStartsAfresh) {
  xml_set_value_at_path(session_.tree(), "object/nv/old", "x");
  xml_obj* o = new_object_form(16, session_.tree(), "2a", "", 9001);
  EXPECT_EQ(xml_count_elements(session_.tree(), "object"), 1u);
  EXPECT_STREQ(xml_get_text(o, "id", ""), "9001");
  EXPECT_STREQ(xml_get_text(o, "typeid", ""), "16");
  EXPECT_EQ(xml_find_value(o, "parentid"), nullptr);
  EXPECT_EQ(xml_find_path(o, "nv/addr", nullptr, nullptr, false), nullptr);
  EXPECT_STREQ(xml_get_text(o, "nv/old", "<none>"), "<none>");
  o = new_object_form(16, session_.tree(), "2", "h1", 9002);
  EXPECT_STREQ(xml_get_text(o, "parentid", ""), "2");
  EXPECT_STREQ(xml_get_text(o, "nv/target", ""), "h1");
  EXPECT_TRUE(is_device_id("2"));
  EXPECT_FALSE(is_device_id("3"));
  EXPECT_FALSE(is_device_id(""));
  EXPECT_FALSE(is_device_id("+2"));
}
