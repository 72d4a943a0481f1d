// A cloned alert action keeps only a credential its maker may use, as a cloned monitor does: one
// that is another account's own (or gone) becomes "0" with a reminder tag, over a credentials
// database with the owners' entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/credential_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "tests/web/cred_fixture.h"
#include "web/pages/alerts/alert_bulk_pages.h"

namespace {

class AlertCloneCredentials : public credtest::CredStore {
 protected:
  static constexpr int64_t rex = 1004;  // changes alerts, owns nothing
  static constexpr int64_t profile_id = 50;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CredStore::SetUp());
    add_user(KX6_USER_TYPEID, rex, "rex", "<accessmap><alerts>63</alerts></accessmap>");
    add_cred(40, bob, "bob's own", 1);
    add_cred(41, bob, "shared", 1 | KX6_CREDENTIAL_SHARED);
    config_ref profile(config_create_object(config_typeid::alert_profile, profile_id));
    ASSERT_TRUE(profile->attach_tree(
        xml_parse("<p><id>50</id><typeid>3899990</typeid><nv><ui><name>oncall</name></ui></nv><col></col></p>"), true));
    cfg_profiles().insert(profile.get());
    // Mail actions holding bob's own credential, the shared one and one that was deleted.
    for (const auto& [id, cred] : std::vector<std::pair<int64_t, const char*>>{{60, "40"}, {61, "41"}, {62, "49"}}) {
      config_obj* action = add_alert(id, 1000001, cred);
      ASSERT_TRUE(action->attach_tree(xml_parse(("<alert><id>" + std::to_string(id) +
                                                 "</id><typeid>1000001</typeid><parentid>50</parentid><nv><ui><name>a" +
                                                 std::to_string(id) + "</name></ui><cred><alerting>" + cred +
                                                 "</alerting></cred></nv></alert>").c_str()),
                                      true));
      static_cast<kx6_alert_obj*>(action)->profile_id = profile_id;
      static_cast<kx6_profile_obj*>(profile.get())->alerts.insert(action);
    }
  }
  void TearDown() override {
    for (config_obj* p : cfg_profiles().get_all()) static_cast<kx6_profile_obj*>(p)->alerts.clear();
    cfg_profiles().clear();
    CredStore::TearDown();
  }
  // The stored files of the copies of actions 60, 61 and 62 (by their names): the credential each
  // holds and the reminders it carries.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const char* source : {"a60 [cloned]", "a61 [cloned]", "a62 [cloned]"})
      for (config_obj* a : cfg_alerts().get_all()) {
        int64_t id = 0;
        uint32_t type = 0;
        const char* error = nullptr;
        xml_ptr f = config_read_object_file(tmp_.path + "/config/alerts/" + std::to_string(a->id()) + ".x", &id, &type, &error);
        if (!f || std::string(xml_get_text(f.get(), "nv/ui/name", "")) != source) continue;
        std::string line = std::string(source) + ": " + xml_get_text(f.get(), "nv/cred/alerting", "?");
        const xml_obj* tags = xml_find_child(f.get(), "tags");
        for (const xml_item* t = tags ? tags->first : nullptr; t; t = t->next)
          if (t->is_element()) line += std::string(" [") + xml_get_text(t->child, "value", "") + "]";
        out.push_back(line);
      }
    return out;
  }
};

TEST_F(AlertCloneCredentials, ACopyKeepsOnlyTheCredentialsItsMakerMayUse) {
  const std::string lost = " [Credential for Recovery could not be cloned by user.]";
  struct row {
    int64_t as;
    cgi_fields query, body;  // a profile cloned with its actions, or one action into its profile
    std::vector<std::string> want;
  };
  const row rows[] = {
      {rex, {}, {{"id", "50"}}, {"a60 [cloned]: 0" + lost, "a61 [cloned]: 41", "a62 [cloned]: 0" + lost}},
      {bob, {}, {{"id", "50"}}, {"a60 [cloned]: 40", "a61 [cloned]: 41", "a62 [cloned]: 0" + lost}},
      {rex, {{"id", "50"}}, {{"id", "60"}}, {"a60 [cloned]: 0" + lost}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.as) + (r.query.empty() ? " profile" : " action"));
    for (config_obj* a : cfg_alerts().get_all())
      if (a->id() > 62) {
        config_delete_object_file(a->type_id(), a->id());
        cfg_alerts().remove(a->id());
      }
    const credtest::reply answer = call(alerts_clone_page, "POST", r.query, r.body, r.as);
    EXPECT_NE(answer.status(), "HTTP/1.1 403 Access Forbidden") << answer.raw;
    EXPECT_EQ(copies(), r.want);
  }
}

}  // namespace
