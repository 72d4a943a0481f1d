// The alert pages of a `kxservice debug` run on loopback over a store with a root group, a device,
// its port monitors and a profile with a text-log action: after a form login curl creates a profile
// and an e-mail action through alerts/new and alerts/add, and the record files, read by a reader of
// their own (tests/harness/record_file_reader.py), hold what the forms posted and the kind's defaults. Headless
// Chromium then makes a second alert through the forms and finds it in the alert list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;

namespace {

// The two records are written in the constructor, before start(), so the service finds them when
// it comes up. They point at each other: profile 700 names action 701 in col/u0, and the action
// names 700 in parentid. The profile lists monitor 10.
struct alert_service : kxtest::curl_session {
  std::string profile_name = kx_test::hostile("Alert");
  alert_service() {
    // The name carries markup on purpose, so it is escaped here to keep the record well-formed
    // XML. The page that lists it must escape it again for HTML.
    kxtest::write_file(inst.dir + "/config/alerts/700.x",
                       "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>" +
                           kx_test::page_kit_detail::xml_text(profile_name) +
                           "</name><enabled>true</enabled></ui></nv><col><u0>701</u0></col><listing><u0>10</u0>"
                           "</listing></profile>");
    kxtest::write_file(inst.dir + "/config/alerts/701.x",
                       "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>Log</name>"
                       "</ui><file>alerts.kx_log</file></nv><content><bad><enabled>true</enabled><text>down</text>"
                       "</bad></content></alert>");
  }
};

struct posted {
  std::string code, location;
};

// A POST through curl with the session's cookies: the status code and the Location field.
posted post(const std::string& jar, const std::string& url, const std::string& data) {
  // curl gets no option to follow redirects, so redirect_url is the address it would have gone to,
  // in absolute form. The data stands in single quotes in a shell command and is sent as given:
  // callers encode it themselves (%40, +) and must not use a single quote.
  const std::string out = sh("curl -s -o /dev/null --max-time 20 -b " + jar + " -w '%{http_code} %{redirect_url}' --data '" +
                             data + "' '" + url + "'");
  const size_t space = out.find(' ');
  return {out.substr(0, space), space == std::string::npos ? "" : out.substr(space + 1)};
}

// Reads the decimal number right behind the key and stops at the first other character. With the
// key id="profile" data-id=" the text id="profile" data-id="1234" gives 1234. A missing key gives
// 0, which is why callers assert a nonzero id before they use it.
int64_t id_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

// The record files through the independent reader.
nlohmann::json read_records(const alert_service& svc, const std::vector<int64_t>& ids) {
  std::string cmd = kxtest::record_reader_command();
  for (int64_t id : ids) cmd += " " + svc.inst.dir + "/config/alerts/" + std::to_string(id) + ".x";
  // Parsing runs with exceptions off. Output that is not JSON gives a value that is no object, and
  // then each id maps to null, so the tests fail on contains("values") with a dump instead of an
  // exception.
  nlohmann::json all = nlohmann::json::parse(sh(cmd), nullptr, false);
  nlohmann::json out;
  // The reader keys its result by file path; the tests look records up by id, so the entries are
  // stored again under the id as text.
  for (int64_t id : ids) out[std::to_string(id)] = all.is_object() ? all[svc.inst.dir + "/config/alerts/" + std::to_string(id) + ".x"] : nlohmann::json();
  return out;
}

// An absent path gives an empty list, so comparing with {} checks that the record has no such
// field.
std::vector<std::string> texts(const nlohmann::json& record, const std::string& path) {
  if (!record.contains("values") || !record["values"].contains(path)) return {};
  return record["values"][path].get<std::vector<std::string>>();
}

}  // namespace

TEST(AlertPagesRun, FormsCreateAProfileWithAnEmailActionInTheStore) {
  alert_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  // The string ends at "action=" so that each request appends its action and arguments. Redirects
  // are compared with it whole, which works because curl reports them as absolute URLs.
  const std::string cgi = svc.base() + "/cfg/cgi?sid=" + sid + "&area=alerts&action=";

  // The list shows the stored profile's name as text.
  const std::string list = sh("curl -s --max-time 20 -b " + jar + " '" + cgi + "list'");
  EXPECT_NE(list.find("Alert&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << list;
  EXPECT_TRUE(kx_test::unescaped_in(list).empty()) << list;

  const std::string form = sh("curl -s --max-time 20 -b " + jar + " '" + cgi + "new'");
  // The new form already carries the id of the profile it will store, and the posts that follow
  // address the profile by that id.
  const int64_t profile = id_after(form, "id=\"profile\" data-id=\"");
  ASSERT_NE(profile, 0) << form;
  const std::string p = std::to_string(profile);
  // This post has no save argument, so the answer leads back to the same form. It sends monitor 10
  // twice and a tags field, and the stored file is later checked for neither a third listing entry
  // nor any tags.
  posted r = post(jar, cgi + "new&id=" + p,
                  "object/nv/ui/name=Web+site&object/listing/u=10&object/listing/u=2&object/listing/u=10"
                  "&object/tags/t0/name=posted");
  EXPECT_EQ(r.code, "303");
  EXPECT_EQ(r.location, cgi + "new&id=" + p + "&");
  r = post(jar, cgi + "new&id=" + p + "&save=true&add=1000000", "object/nv/ui/name=Web+site");
  EXPECT_EQ(r.code, "303");
  // An ASSERT, because the next post goes to this location. The add argument of the save has
  // become the typeid of the action form, with the profile as parent.
  ASSERT_EQ(r.location, cgi + "add&parent=" + p + "&typeid=1000000&");
  r = post(jar, r.location, "object/nv/ui/name=Mail+ops");
  EXPECT_EQ(r.code, "303");
  // The first post to the add form creates the action and redirects to it by id; before that the
  // address had only parent and typeid.
  const int64_t action = id_after(r.location, "action=add&id=");
  ASSERT_NE(action, 0) << r.location;
  const std::string a = std::to_string(action);
  // The post claims 700 as parent. The stored action must keep the profile it was created under,
  // which the parentid check below confirms.
  r = post(jar, cgi + "add&id=" + a + "&save=true",
           "object/nv/sendmail/emailto=ops%40example.org&object/tags/t0/name=posted&object/parentid=700");
  EXPECT_EQ(r.code, "303");
  EXPECT_EQ(r.location, cgi + "edit&id=" + p + "&");

  const nlohmann::json files = read_records(svc, {profile, action});
  const nlohmann::json& prof = files[p];
  ASSERT_TRUE(prof.contains("values")) << files.dump();
  EXPECT_EQ(texts(prof, "nv/ui/name"), std::vector<std::string>{"Web site"});
  // The posted order 10, 2, 10 becomes u0=10 and u1=2: first occurrences keep their order and the
  // indexes have no gap.
  EXPECT_EQ(texts(prof, "listing/u0"), std::vector<std::string>{"10"});
  EXPECT_EQ(texts(prof, "listing/u1"), std::vector<std::string>{"2"});
  EXPECT_EQ(texts(prof, "listing/u2"), std::vector<std::string>{}) << "the monitor posted twice is listed once";
  // The profile must list its action here, just as the action names the profile in parentid; both
  // sides of the link are checked.
  EXPECT_EQ(texts(prof, "col/u0"), std::vector<std::string>{a});
  const std::string dump = prof.dump();
  EXPECT_EQ(dump.find("tags"), std::string::npos) << dump;
  const nlohmann::json& act = files[a];
  ASSERT_TRUE(act.contains("values")) << files.dump();
  EXPECT_EQ(texts(act, "parentid"), std::vector<std::string>{p});
  EXPECT_EQ(texts(act, "nv/sendmail/emailto"), std::vector<std::string>{"ops@example.org"});
  // The name came with the first post and the address with the second, so saving must keep fields
  // that the later form did not send.
  EXPECT_EQ(texts(act, "nv/ui/name"), std::vector<std::string>{"Mail ops"});
  // Neither post sent this field or the three after it, so their values are the defaults filled in
  // for the action.
  EXPECT_EQ(texts(act, "availability/sunday"), std::vector<std::string>{std::string(96, '1')});
  EXPECT_EQ(texts(act, "alertmap"), std::vector<std::string>{"1-"});
  EXPECT_EQ(texts(act, "nv/sendbody"), std::vector<std::string>{"true"});
  EXPECT_EQ(texts(act, "content/bad/enabled"), std::vector<std::string>{"true"});
  EXPECT_EQ(act.dump().find("tags"), std::string::npos) << act.dump();

  // Switching the stored profile off, then deleting it with its action.
  r = post(jar, cgi + "disable", "id=700");
  EXPECT_EQ(r.location, cgi + "list&");
  EXPECT_EQ(texts(read_records(svc, {700})["700"], "nv/ui/enabled"), std::vector<std::string>{"false"});
  // Only the profile's id is posted, yet the file of its action 701 must go as well, or an action
  // without a profile would stay in the store.
  r = post(jar, cgi + "del", "id=700");
  EXPECT_EQ(r.location, cgi + "list&");
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/alerts/700.x"));
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/alerts/701.x"));

  // The skip comes after the curl checks, so those still count on a machine without a browser.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  // The order matters. A visit with an empty address has no page of its own to open and relies on
  // the click in the visit before it: addaction leads to the e-mail form, and save leads from
  // there to the profile form.
  const std::vector<kx_test::page_visit> visits{
      {"alert_new", "/cfg/cgi?sid={sid}&area=alerts&action=new", "document.getElementById('addaction')",
       // The monitor picked in the walk of the containers (group, device, monitor), each click once
       // the walk offers it.
       "document.getElementById('nv-ui-name').value = 'Browser alert';"
       "(function step(path) {"
       "  var walk = document.querySelector('div.monpick[data-for=\"pick-monitor\"]');"
       "  var b = walk && Array.from(walk.querySelectorAll('button')).filter(function (b) {"
       "    return b.getAttribute('data-id') === path[0]; })[0];"
       "  if (!b) { setTimeout(function () { step(path); }, 100); return; }"
       "  b.click();"
       "  if (path.length > 1) { step(path.slice(1)); return; }"
       "  document.getElementById('add-monitor').click();"
       "  document.getElementById('addaction').click();"
       "})(['3', '2', '10']);"},
      {"alert_email_form", "", "document.getElementById('nv-sendmail-emailto')",
       "document.getElementById('nv-ui-name').value = 'Mail the team';"
       "document.getElementById('nv-sendmail-emailto').value = 'team@example.org';"
       // The form refuses an action without a sender, which could send nothing.
       "document.getElementById('nv-emailfrom').value = 'kx@example.org';"
       "document.getElementById('save').click();"},
      {"alert_profile_form", "", "document.getElementById('actionrows')", ""},
      {"alert_list", "/cfg/cgi?sid={sid}&area=alerts&action=list", "document.querySelectorAll('#rows tbody tr').length >= 2", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  // An ASSERT, because the lines below dereference the result of find() for pages that exist only
  // if each visit was made.
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& s : run.pages) EXPECT_TRUE(kx_test::page_clean(s));
  EXPECT_EQ(run.find("alert_email_form")->title, "Action Add");
  EXPECT_NE(run.find("alert_email_form")->text.find("New action: E-mail"), std::string::npos)
      << run.find("alert_email_form")->text;
  const std::string& profile_form = run.find("alert_profile_form")->text;
  EXPECT_NE(profile_form.find("Mail the team"), std::string::npos) << profile_form;
  const std::string& listed = run.find("alert_list")->text;
  EXPECT_NE(listed.find("Browser alert"), std::string::npos) << listed;
  // Profile 700 is deleted by now, so the two rows the list visit waits for are the curl profile
  // "Web site" and "Browser alert".
  EXPECT_NE(listed.find("Web site"), std::string::npos) << listed;
}
