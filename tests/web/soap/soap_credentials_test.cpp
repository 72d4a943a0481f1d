// The credentials a SOAP add or edit names are held to those the calling account may use (its own
// and the shared ones), as the pages hold them: a monitor, an alert action or a report that names
// another account's private credential keeps the credential it had (a new one none), over a
// credentials database with the owners' entries, called with each account's Digest sign-in.
#include <gtest/gtest.h>

#include <string>

#include "config/credential_obj.h"
#include "config/profile_obj.h"
#include "config/type_ids.h"
#include "soap_test_support.h"
#include "tests/web/cred_fixture.h"
#include "web/soap/soap_config.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"

namespace {

class SoapCredentials : public credtest::CredStore {
 protected:
  static constexpr int64_t rex = 1004;  // changes alerts, reports and monitors, owns nothing

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CredStore::SetUp());
    soap_nonce_clear();
    add_user(KX6_USER_TYPEID, rex, "rex",
             "<accessmap><alerts>63</alerts><reports>63</reports><monitors>63</monitors></accessmap>");
    add_cred(40, bob, "bob's own", 1);
    add_cred(41, bob, "shared", 1 | KX6_CREDENTIAL_SHARED);
    add_cred(42, ada, "ada's own", 1);
    config_ref device(config_create_object(config_typeid::device, 2));
    ASSERT_TRUE(device->attach_tree(
        xml_parse("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>box</name></ui></nv></device>"), true));
    cfg_containers().insert(device.get());
    config_ref profile(config_create_object(config_typeid::alert_profile, 50));
    ASSERT_TRUE(profile->attach_tree(
        xml_parse("<p><id>50</id><typeid>3899990</typeid><nv><ui><name>oncall</name></ui></nv></p>"), true));
    cfg_profiles().insert(profile.get());
  }
  void TearDown() override {
    cfg_profiles().clear();
    cfg_reports().clear();
    cfg_containers().clear();
    CredStore::TearDown();
  }
  // The call's result, or its faultstring.
  std::string soap(const std::string& action, const std::string& body, const char* as) {
    return soaptest::config_call(action, body, as);
  }
};

}  // namespace

TEST_F(SoapCredentials, AnAddOrEditKeepsOnlyTheCredentialsTheCallerMayUse) {
  // Stored before the edits: the shared credential everywhere.
  add_alert(60, 1000001, "41");
  config_ref report(config_create_object(config_typeid::email_report, 70));
  ASSERT_TRUE(
      report->attach_tree(xml_parse("<r><id>70</id><typeid>3899992</typeid><subtype>legacy</subtype><credid>41</credid>"
                                    "<nv><ui><name>weekly</name></ui></nv></r>"),
                          true));
  cfg_reports().insert(report.get());
  add_monitor(80, 31, "41");
  const std::string monitor =
      "<typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
      "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
      "<maxtest>5</maxtest><parentid>2</parentid>";
  const struct {
    const char* what;
    const char* as;
    std::string action, body;
    const char* path;  // where the record keeps the credential
    int64_t edited;    // the record an edit changes; 0: the new record the call answers
    const char* kept;  // the stored credential after the call
  } cases[] = {
      {"an alert action added with another's private credential", "rex", "AlertAdd",
       "<Settings><a><typeid>1000001</typeid><nv><ui><name>run</name></ui><cred><alerting>40</alerting></cred></nv></a>"
       "</Settings><profile_id>50</profile_id>",
       "nv/cred/alerting", 0, "(none)"},
      {"an alert action added with a shared credential", "rex", "AlertAdd",
       "<Settings><a><typeid>1000001</typeid><nv><ui><name>run</name></ui><cred><alerting>41</alerting></cred></nv></a>"
       "</Settings><profile_id>50</profile_id>",
       "nv/cred/alerting", 0, "41"},
      {"an alert action added by an administrator with another's private credential", "Ada", "AlertAdd",
       "<Settings><a><typeid>1000001</typeid><nv><ui><name>run</name></ui><cred><alerting>40</alerting></cred></nv></a>"
       "</Settings><profile_id>50</profile_id>",
       "nv/cred/alerting", 0, "(none)"},
      {"an alert action added by the credential's owner", "Bob", "AlertAdd",
       "<Settings><a><typeid>1000001</typeid><nv><ui><name>run</name></ui><cred><alerting>40</alerting></cred></nv></a>"
       "</Settings><profile_id>50</profile_id>",
       "nv/cred/alerting", 0, "40"},
      {"an alert action edited to another's private credential", "rex", "AlertEdit",
       "<Settings><a><id>60</id><typeid>1000001</typeid><parentid>50</parentid><nv><ui><name>run</name></ui><cred>"
       "<alerting>42</alerting></cred></nv></a></Settings>",
       "nv/cred/alerting", 60, "41"},
      {"a report added with another's private credential", "rex", "ReportAdd",
       "<Settings><r><typeid>3899992</typeid><subtype>legacy</subtype><credid>40</credid><nv><ui><name>daily</name></"
       "ui>"
       "</nv></r></Settings>",
       "credid", 0, "0"},
      {"a report added with a shared credential", "rex", "ReportAdd",
       "<Settings><r><typeid>3899992</typeid><subtype>legacy</subtype><credid>41</credid><nv><ui><name>daily</name></"
       "ui>"
       "</nv></r></Settings>",
       "credid", 0, "41"},
      {"a report edited to another's private credential", "rex", "ReportEdit",
       "<Settings><r><id>70</id><typeid>3899992</typeid><subtype>legacy</subtype><credid>42</"
       "credid><nv><ui><name>weekly"
       "</name></ui></nv></r></Settings>",
       "credid", 70, "41"},
      {"a monitor edited to another's private credential", "rex", "MonitorEdit",
       "<Settings><monitor><id>80</id>" + monitor +
           "<nv><ui><name>m80</name></ui><cred><monitoring>40</monitoring>"
           "</cred></nv></monitor></Settings>",
       "nv/cred/monitoring", 80, "41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string result = soap(c.action, c.body, c.as);
    ASSERT_EQ(result.rfind("fault", 0), std::string::npos) << result;
    const int64_t id = c.edited ? c.edited : std::stoll(result);
    config_ref r = cfg_alerts().find(id);
    if (!r) r = cfg_reports().find(id);
    if (!r) r = cfg_monitors().find(id);
    ASSERT_TRUE(r) << result;
    EXPECT_EQ(text_at(r.get(), c.path), c.kept);
    // The file holds what runs.
    xml_ptr file = config_read_object_file(config_record_path(r->type_id(), id), nullptr, nullptr, nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(xml_get_text(file.get(), c.path, "(none)")), c.kept);
  }
}
