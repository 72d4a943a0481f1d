// The credential choices of the backup page, the SNMP Monitor Wizard, the credential test and a report
// publisher, in a `kxservice debug` run on loopback: headless Chromium after a form login finds each
// credential by its name, while the option's (or box's) value stays the id the settings keep; a
// credential that was deleted stays chosen and says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "page_user.h"
#include "web_run_support.h"

namespace {

// A script expression true once the select `id` offers an option `value` whose label begins with
// `name`.
std::string offers(const std::string& id, const std::string& value, const std::string& name) {
  return "Array.prototype.some.call(document.querySelectorAll('#" + id + " option'), function (o) { return o.value === '" +
         value + "' && o.textContent.indexOf('" + name + "') === 0; })";
}

TEST(CredPickersRun, CredentialsAreChosenByName) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  // A saved report whose credential was deleted since.
  kxtest::write_file(svc.inst.dir + "/config/rtemplates/700.x",
                     "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>Day</name></ui></nv></rtemplate>");
  kxtest::write_file(svc.inst.dir + "/config/reports/830.x",
                     "<report><id>830</id><typeid>3899992</typeid><subtype>disk</subtype><rtemplate>700</rtemplate>"
                     "<nv><ui><name>Nightly</name></ui></nv><credid>987654</credid></report>");
  ASSERT_TRUE(admin.start());
  const std::string secrets = "&object/init/secret0exist=true&object/init/secret0=u&object/init/secret1exist=true"
                              "&object/init/secret1=pw";
  const std::string vault = admin.add_credential("object/nv/ui/name=vault" + secrets + "&object/init/opt7=true");
  const std::string v3 =
      admin.add_credential("object/nv/ui/name=snmp+agent" + secrets + "&object/categories/snmpv3=true");
  const std::string win =
      admin.add_credential("object/nv/ui/name=windows+admin" + secrets + "&object/categories/windows=true");
  ASSERT_FALSE(vault.empty() || v3.empty() || win.empty());

  const std::vector<kx_test::page_visit> visits{
      {"picker_backup", "/cfg/cgi?sid={sid}&area=site&action=backup&manual=true", offers("cred", vault, "vault"), ""},
      {"picker_snmpassist", "/cfg/cgi?sid={sid}&area=monitors&action=snmpassist",
       offers("snmpv3cred", v3, "snmp agent"), ""},
      {"picker_credstest", "/cfg/cgi?sid={sid}&area=creds&action=test",
       "document.querySelector('#creds input[name=creds][value=\"" + win + "\"]')", ""},
      {"picker_deleted", "/cfg/cgi?sid={sid}&area=reports&action=edit&id=830",
       offers("credid", "987654", "Deleted credential (987654)"), ""},
  };
  const kx_test::browser_run run =
      kx_test::browser_pages(svc.base(), admin.store.admin, admin.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  const kx_test::page_seen* test = run.find("picker_credstest");
  ASSERT_NE(test, nullptr);
  EXPECT_NE(test->text.find("windows admin"), std::string::npos) << test->text;
  for (const char* word : {"Credential ids", "credential id"})
    for (const kx_test::page_seen& p : run.pages) EXPECT_EQ(p.text.find(word), std::string::npos) << p.name;
}

}  // namespace
