// The credential wizard: the page maps and kind bits of every kind (with and without the
// domain-controller restriction), the redirects of its posts, and that its secrets end in the
// credential store only, never on a page, in a record file or left in the session.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/cred_fixture.h"
#include "web/pages/credentials/cred_wizard.h"

namespace {

using credtest::reply;

class CredWizard : public credtest::CredStore {
 public:
  // One step on a wizard tree given as XML text: the page it shows.
  std::string step(const std::string& typeid_text, const std::string& button, const std::string& page,
                   const char* tree = "<cred/>") {
    xml_ptr copy(xml_parse(tree));
    int64_t id = -1;
    std::string title;
    return cred_wizard_run_step(typeid_text, copy.get(), button, page, ada, user(ada)->credential_key(), id, title);
  }
  // A "done" of that kind: the new id (or -1), its kinds word and category.
  struct made {
    int64_t id = -1;
    uint64_t kinds = 0;
    std::string categories, title, shown;
  };
  made done(const std::string& typeid_text, const std::string& nv) {
    const std::string text = "<cred><nv><ui><name>w</name></ui>" + nv + "</nv></cred>";
    xml_ptr copy(xml_parse(text.c_str()));
    made m;
    m.shown = cred_wizard_run_step(typeid_text, copy.get(), "done", "4", ada, user(ada)->credential_key(), m.id, m.title);
    if (m.id < 0) return m;
    if (credstore_entry* e = entry(m.id)) m.kinds = e->kinds;
    config_ref r = cfg_credentials().find(m.id);
    const xml_obj* cats = r && r->tree() ? xml_find_child(r->tree(), "categories") : nullptr;
    for (const xml_item* it = cats ? cats->first : nullptr; it; it = it->next) m.categories += it->name;
    return m;
  }
};

TEST_F(CredWizard, PageMaps) {
  struct Case {
    const char *typeid_text, *button, *page, *tree, *want;
  } cases[] = {
      {"19", "", "", "<cred/>", "cred_wizard.ftp_p1"},
      {"19", "next", "", "<cred/>", "cred_wizard.ftp_p1"},
      {"19", "next", "1", "<cred/>", "cred_wizard.ftp_p2"},
      {"19", "next", "3x", "<cred/>", "cred_wizard.ftp_p4"},
      {"19", "next", "4", "<cred/>", "cred_wizard.ftp_p4"},
      {"19", "back", "1", "<cred/>", "cred_wizard.wizard"},
      {"19", "back", "3", "<cred/>", "cred_wizard.ftp_p2"},
      {"19", "back", "7", "<cred/>", ""},
      {"19", "other", "2", "<cred/>", ""},
      {"21", "back", "1", "<cred/>", "cred_wizard.error"},
      {"smtp_relay", "next", "5", "<cred/>", "cred_wizard.error"},
      {"23", "next", "4", "<cred/>", "cred_wizard.mail_p5"},
      {"6", "next", "3", "<cred/>", "cred_wizard.http_p4"},
      {"6", "next", "4", "<cred/>", "cred_wizard.http_p5"},
      {"6", "next", "9", "<cred/>", "cred_wizard.http_p5"},
      {"6", "back", "1", "<cred/>", "cred_wizard.error"},
      {"6", "back", "5", "<cred/>", "cred_wizard.http_p4"},
      {"207", "next", "2", "<cred><nv><authtype>basic</authtype></nv></cred>", "cred_wizard.ADO_p3"},
      {"207", "next", "2", "<cred/>", "cred_wizard.ADO_p4"},
      {"208", "next", "4", "<cred/>", "cred_wizard.ADO_p5"},
      {"207", "back", "5", "<cred><nv><authtype>basic</authtype></nv></cred>", "cred_wizard.ADO_p3"},
      {"207", "back", "5", "<cred/>", "cred_wizard.ADO_p4"},
      {"207", "back", "4", "<cred/>", "cred_wizard.ADO_p2"},
      {"snmpv3_cred", "back", "6", "<cred/>", "cred_wizard.snmpv3_p4"},
      {"snmpv3_cred", "next", "4", "<cred/>", "cred_wizard.snmpv3_p5"},
      {"encrypt", "next", "2", "<cred/>", "cred_wizard.encrypt_p3"},
      {"25", "next", "1", "<cred/>", "cred_wizard.radius_p2"},
      {"33", "next", "1", "<cred/>", "cred_wizard.kestrix_p2"},
      {"202", "next", "1", "<cred/>", "cred_wizard.NTAccount_p2"},
      {"addserver", "", "", "<cred/>", "cred_wizard.NTAccount_p1"},
      {"1999999", "next", "2", "<cred/>", "cred_wizard.NTAccount_p3"},
      {"31", "next", "1", "<cred/>", ""},
      {"", "next", "1", "<cred/>", ""},
      {"elsewhere", "next", "1", "<cred/>", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(step(c.typeid_text, c.button, c.page, c.tree), c.want)
        << c.typeid_text << " " << c.button << " " << c.page << " " << c.tree;
}

TEST_F(CredWizard, KindBitsAndCategories) {
  struct Case {
    const char *name, *typeid_text, *nv;
    bool dc;
    uint64_t kinds;
    const char *categories, *title;
  } cases[] = {
      {"http digest for all", "6", "<authtype>digest</authtype><authorized>all</authorized>", false, 0x4002, "http",
       "Monitor"},
      {"http without authtype, SSL allowed", "27", "<authtype2>allow</authtype2>", false, 1, "http", "Monitor"},
      {"http basic", "6", "<authtype>basic</authtype>", false, 64, "http", "Monitor"},
      {"http force_ssl allowed", "http_proxy", "<authtype>force_ssl</authtype><authtype2>allow</authtype2>", false, 1,
       "http", "HTTP Proxy"},
      {"http another authtype", "6", "<authtype>kerberos</authtype><authtype2>allow</authtype2>", false, 0, "http",
       "Monitor"},
      {"mail basic", "21", "<authtype>basic</authtype>", false, 64, "mail", "Monitor"},
      {"mail other", "smtp_relay", "", false, 16, "mail", "SMTP Relay"},
      {"snmpv3 is always shared", "snmpv3_cred", "<authorized>owner</authorized>", false, 0x4000, "snmpv3",
       "SNMPv3 Credentials"},
      {"runas for the external process monitor", "202", "", false, 24, "runas", "Monitor"},
      {"runas for the external process action", "1000010", "", false, 24, "runas", "Alert"},
      {"windows for the log action", "1000006", "<authorized>all</authorized>", false, 0x4010, "windows", "Alert"},
      {"runas on a domain controller", "202", "", true, 16, "runas", "Monitor"},
      {"ado basic", "207", "<authtype>basic</authtype>", false, 32, "ado", "Monitor"},
      {"radius", "25", "", false, 2, "radius", "Monitor"},
      {"encryption", "encrypt", "", false, 128, "encryption", "Encryption"},
      {"another installation", "33", "", false, 2, "http", "Monitor"},
      {"report publisher", "3899992", "", false, 16, "windows", "Report Publisher"},
  };
  for (const Case& c : cases) {
    dc_restricted = c.dc;
    const made m = done(c.typeid_text, c.nv);
    EXPECT_EQ(m.shown, "cred_wizard.created") << c.name;
    ASSERT_GT(m.id, 0) << c.name;
    EXPECT_EQ(m.kinds, c.kinds) << c.name;
    EXPECT_EQ(m.categories, c.categories) << c.name;
    EXPECT_EQ(m.title, c.title) << c.name;
    dc_restricted = false;
  }
}

TEST_F(CredWizard, CreationKeepsSecretsInTheStoreOnly) {
  add_monitor(77, 31);
  xml_ptr copy(xml_parse("<cred><id>77</id><nv><ui><name>web</name></ui><authtype>basic</authtype><secret0>kxu</secret0>"
                         "<secret1>Wiz-pw-1</secret1><confirmpassword>Wiz-pw-1</confirmpassword></nv></cred>"));
  int64_t id = -1;
  std::string title;
  EXPECT_EQ(cred_wizard_run_step("6", copy.get(), "done", "5", ada, user(ada)->credential_key(), id, title),
            "cred_wizard.created");
  ASSERT_GT(id, 0);
  EXPECT_NE(id, 77) << "the id of another record is not taken";
  EXPECT_EQ(secret(id, 0), "kxu");
  EXPECT_EQ(secret(id, 1), "Wiz-pw-1");
  EXPECT_EQ(entry(id)->owner, uint64_t(ada));
  xml_ptr file = config_read_object_file(config_record_path(KX6_CREDENTIAL_TYPEID, id), nullptr, nullptr, nullptr);
  ASSERT_TRUE(file);
  const std::string text = xml_to_string(file.get(), "r", true, 0);
  EXPECT_EQ(text.find("Wiz-pw-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("kxu"), std::string::npos) << text;
  EXPECT_STREQ(xml_get_text(file.get(), "parentid", ""), "1001");
  EXPECT_STREQ(xml_get_text(file.get(), "categories/http", ""), "true");
  EXPECT_STREQ(xml_get_text(copy.get(), "nv/secret1", "gone"), "gone");

  // The account kinds create nothing without a typeid of their own; without a store nothing at all.
  xml_ptr none(xml_parse("<cred><nv><secret1>x</secret1></nv></cred>"));
  credstore_set_current(nullptr);
  EXPECT_EQ(cred_wizard_create(none.get(), 64, 0, ada, 1), -1);
  xml_set_value(none.get(), "typeid", "3899989");
  EXPECT_EQ(cred_wizard_create(none.get(), 64, 0, ada, 1), -1);
}

TEST_F(CredWizard, PostsRedirectAndSecretsLeaveTheSession) {
  const reply r = call(creds_wizard_page, "POST", {{"typeid", "6"}, {"page", "5"}, {"done", "true"}},
                       {{"cred/nv/ui/name", "site"}, {"cred/nv/authtype", "basic"}, {"cred/nv/authorized", "all"},
                        {"cred/nv/secret0", "kxu"}, {"cred/nv/secret1", "Wiz-pw-2"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location(),
            "http://h.example/cfg/cgi?sid=77&area=creds&action=wizard&typeid=6&page=5&refresh=&done=true&credidx=0");
  EXPECT_EQ(call(creds_wizard_page, "POST", {{"typeid", "19"}, {"page", "3"}, {"refresh", "true"}, {"credidx", "-2"}},
                 {{"x/y", "1"}})
                .location(),
            "http://h.example/cfg/cgi?sid=77&area=creds&action=wizard&typeid=19&page=3&refresh=true&back=&credidx=-2");
  const reply refreshed = call(creds_wizard_page, "GET", {{"typeid", "19"}, {"page", "3"}, {"refresh", "true"}});
  EXPECT_NE(refreshed.body().find("data-page=\"3\""), std::string::npos) << refreshed.body();

  const reply created = call(creds_wizard_page, "GET", {{"typeid", "6"}, {"page", "5"}, {"done", "true"}});
  EXPECT_EQ(created.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(created.body().find("id=\"created\""), std::string::npos) << created.body();
  EXPECT_NE(created.body().find("site"), std::string::npos);
  EXPECT_EQ(created.body().find("Wiz-pw-2"), std::string::npos);
  const xml_obj* cred = xml_find_child(session_.tree(), "cred");
  ASSERT_NE(cred, nullptr);
  EXPECT_STREQ(xml_get_text(cred, "nv/secret1", "gone"), "gone");
  EXPECT_STREQ(xml_get_text(cred, "nv/ui/name", ""), "site") << "the created page still shows the names";
  int64_t made = 0;
  for (const auto& e : cfg_credentials().entries()) made = e.id;
  ASSERT_NE(made, 0);
  EXPECT_EQ(entry(made)->kinds, 0x4040u);
  EXPECT_EQ(secret(made, 1), "Wiz-pw-2");

  // Over plain HTTP from elsewhere: the unsecure page, nothing created, the posted secret dropped.
  const size_t before = cfg_credentials().count();
  call(creds_wizard_page, "POST", {{"typeid", "6"}, {"page", "5"}, {"done", "true"}},
       {{"cred/nv/secret1", "Wiz-pw-3"}}, ada, "false", "10.9.8.7");
  EXPECT_STREQ(xml_get_text(xml_find_child(session_.tree(), "cred"), "nv/secret1", "gone"), "gone");
  const reply far = call(creds_wizard_page, "GET", {{"typeid", "6"}, {"page", "5"}, {"done", "true"}}, {}, ada,
                         "false", "10.9.8.7");
  EXPECT_NE(far.body().find("id=\"unsecure\""), std::string::npos) << far.body();
  EXPECT_EQ(cfg_credentials().count(), before);

  // Cancel and launch take the wizard tree with its secrets.
  call(creds_wizard_page, "POST", {{"typeid", "6"}, {"page", "3"}, {"next", "true"}}, {{"cred/nv/secret1", "Wiz-pw-4"}});
  EXPECT_STREQ(xml_get_text(xml_find_child(session_.tree(), "cred"), "nv/secret1", ""), "Wiz-pw-4");
  EXPECT_EQ(call(creds_wizard_page, "GET", {{"cancel", "true"}}).location(),
            "http://h.example/cfg/cgi?sid=77&area=creds&action=wizard&");
  EXPECT_EQ(xml_find_child(session_.tree(), "cred"), nullptr);
  call(creds_wizard_page, "POST", {{"typeid", "6"}, {"page", "3"}, {"next", "true"}}, {{"cred/nv/secret1", "Wiz-pw-5"}});
  call(creds_wizard_page, "GET", {{"launch", "true"}, {"typeid", "6"}, {"nonstandardapply", "true"}});
  EXPECT_STREQ(xml_get_text(xml_find_child(session_.tree(), "cred"), "nv/secret1", "gone"), "gone");
  EXPECT_STREQ(xml_get_text(session_.tree(), "crednsapply", ""), "true");
}

}  // namespace
