// The credential pages against `kxservice debug` on loopback, next to lighttpd asking for Basic
// auth: after form logins (curl) an administrator adds a credential through creds/add for an
// html/asp monitor aimed at lighttpd; its record file, read with Python, `openssl enc -d` and
// xmllint, holds no secret, no file of the installation and no page holds the secret texts, the
// monitor passes, and fails with "Access rights are insufficient" after creds/edit sets a wrong
// password. A user who is not an administrator gets 403 on every creds/* row and a picker without
// private credentials; creds/del removes two credentials for good (a restarted service lists
// neither); headless Chromium shows creds/list and creds/edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// The secret texts are distinctive, so one hit in a page or in a recursive grep can be taken as a
// leak. They get pasted unescaped into single-quoted shell commands and form bodies, so a new
// value must have no quote, ampersand, plus or percent sign.
constexpr const char* login_name = "kxlogin7q";
constexpr const char* password = "Pw9f3kZ-right";
constexpr const char* wrong_password = "Pw9f3kZ-wrong";
// Must stay equal to the id in config/monitors/10.x and to the child entry in config/groups/2.x,
// where it is written out as a literal.
constexpr int64_t monitor_id = 10;

// lighttpd's htdigest line for user:realm:password (Basic auth checks it too).
std::string htdigest_line(const std::string& user, const std::string& realm, const std::string& pw) {
  // The hash covers user, realm and password joined by colons. The substr drops the newline that
  // cut leaves after the 32 hex digits.
  const std::string md5 = sh("printf '%s' '" + user + ":" + realm + ":" + pw + "' | md5sum | cut -c1-32");
  return user + ":" + realm + ":" + md5.substr(0, 32) + "\n";
}


// A service run whose installation is filled in the constructor, so every record is on disk before
// the caller runs start(). The two cookie jars keep the administrator's and the operator's
// sessions apart; both paths use inst, which the base class has already built.
struct cred_service : kxtest::web_service_run {
  std::string jar = inst.tmp.path + "/jar";
  std::string ops_jar = inst.tmp.path + "/ops_jar";

  explicit cred_service(uint16_t http_port) {
    write_file(inst.dir + "/config/users/6001.x",
               "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
               "<nv><ui><name>Ada</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/6003.x",
               "<user><id>6003</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
               "<nv><ui><name>Bob</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/6002.x",
               "<user><id>6002</id><typeid>3899995</typeid><password>pw</password><accessmap><monitors>3</monitors>"
               "<stats>8</stats></accessmap><ui></ui><nv><ui><name>ops</name></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
    write_file(inst.dir + "/config/groups/1.x",
               "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
    // The tree is linked in both directions: group 1 lists device 2 and device 2 lists monitor 10,
    // while parentid points back up. Change both ends together.
    write_file(inst.dir + "/config/groups/2.x",
               "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>web</name></ui><addr>127.0.0.1</addr></nv>"
               "<parentid>1</parentid><col><u0>10</u0></col></device>");
    // The monitor starts with 0 as its monitoring credential, so lighttpd turns it away until a
    // test assigns one. Its url lies under the /basic/ prefix that the lighttpd configuration
    // protects.
    write_file(inst.dir + "/config/monitors/10.x",
               "<monitor><id>10</id><typeid>6</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn>"
               "<down>1</down><lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
               "<maxtest>10</maxtest><nv><ui><name>basic page</name></ui><addr>127.0.0.1</addr><port>" +
                   std::to_string(http_port) +
                   "</port><url>/basic/a.txt</url><cred><monitoring>0</monitoring></cred></nv><parentid>2</parentid>"
                   "</monitor>");
  }

  // Head and body of a /cfg/cgi request of that session.
  std::string cgi(const std::string& sid, const std::string& query, const std::string& post = "",
                  const std::string& jar_file = "") const {
    // Without -L curl stays on the 303, and -i keeps the head, so callers can read status and
    // Location. An empty post sends a GET and any other text a POST. The query sits in single
    // quotes, which keeps its ampersands from the shell; callers must encode values themselves. An
    // empty jar_file means Ada's jar, and the sid has to belong to the jar that is used.
    return sh("curl -s -i --max-time 60 -b " + (jar_file.empty() ? jar : jar_file) +
              (post.empty() ? "" : " --data '" + post + "'") + " '" + base() + "/cfg/cgi?sid=" + sid + "&" + query +
              "'");
  }
  // The monitor's state and status text from the status data.
  std::string monitor_status(const std::string& sid) const {
    // Returns the whole reply, head included; callers search it for fragments such as "s":6, which
    // the tests take as passing.
    return cgi(sid, "area=ajax&action=json&q=" + std::to_string(monitor_id) + "&c=p(status.text)");
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string location(const std::string& reply) { return kxtest::answer_of(reply).location; }

// Runs lighttpd for each test and hands its port to cred_service, which writes it into the monitor
// record.
class CredPagesRun : public kx_test::daemon_fixture {
 protected:
  // A skip or a failed ASSERT in here keeps the test body from running, so the tests can rely on
  // lighttpd answering on port_.
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    if (!kx_test::have_program("xmllint")) GTEST_SKIP() << "xmllint not installed";
    // Chosen before anything is written, because both the lighttpd configuration and the monitor
    // record need the number.
    port_ = kx_test::free_port();
    std::filesystem::create_directories(dir() + "/www/basic");
    write_file("www/basic/a.txt", "behind basic auth\n");
    // The realm is part of the hash, so "kx-test" here must match the realm in auth.require below;
    // otherwise even the right password is refused.
    write_file("users", htdigest_line(login_name, "kx-test", password));
    const std::string conf = "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\n" +
                             "server.port = " + std::to_string(port_) + "\nserver.errorlog = \"" + dir() +
                             "/error.log\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                             "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir() +
                             "/users\"\nauth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => "
                             "\"kx-test\", \"require\" => \"valid-user\") )\n";
    const std::string path = write_file("lighttpd.conf", conf);
    const uint16_t p = port_;
    // With -D lighttpd stays in the foreground, so the started process is the server itself and
    // not a parent that exits at once.
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", path}, [p] { return kx_test::tcp_answers(p); }, 30000)) << log();
  }
  uint16_t port_ = 0;
};

// The steps build on each other: the credential made by creds/add is the one that is edited,
// hidden from ops, shown in the browser and finally deleted.
TEST_F(CredPagesRun, AddEditDeleteAndRightsThroughThePages) {
  cred_service svc(port_);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = kx_test::form_login(svc.base(), "Ada", "pw", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string ops = kx_test::form_login(svc.base(), "ops", "pw", svc.ops_jar);
  ASSERT_FALSE(ops.empty()) << svc.inst.log();

  // Without a credential the monitor cannot log on.
  ASSERT_TRUE(wait_for([&] { return svc.monitor_status(sid).find("\"s\":6") == std::string::npos &&
                                    svc.monitor_status(sid).find("\"rs\":[{") != std::string::npos; }, 60000))
      << svc.monitor_status(sid);

  // Called without an id, creds/add answers with a redirect to itself that carries a new id.
  const std::string first = svc.cgi(sid, "area=creds&action=add");
  ASSERT_EQ(status_line(first), "HTTP/1.1 303 Data elsewhere") << first;
  const std::string prefix = "&area=creds&action=add&id=";
  const std::string loc = location(first);
  const size_t at = loc.find(prefix);
  ASSERT_NE(at, std::string::npos) << loc;
  ASSERT_EQ(loc.back(), '&') << loc;
  // The id lies between the prefix and the closing ampersand. With the prefix at 40, its 26
  // characters and the id 1234, loc has 71 characters, and 71 - 40 - 26 - 1 gives 4.
  const std::string id = loc.substr(at + prefix.size(), loc.size() - at - prefix.size() - 1);
  const std::string add = "area=creds&action=add&id=" + id;
  EXPECT_NE(svc.cgi(sid, add).find("id=\"credform\""), std::string::npos);
  // Sends the form fields only; saving is the separate request below. The item field assigns
  // monitor 10 to this credential, and opt6 is sent twice, false and then true.
  const std::string posted = svc.cgi(
      sid, add,
      "object/nv/ui/name=web+login&object/categories/http=true&object/init/secret0exist=true&object/init/secret0=" +
          std::string(login_name) + "&object/init/secret1exist=true&object/init/secret1=" + password +
          "&object/init/opt6=false&object/init/opt6=true&object/init/monitoring/item=" + std::to_string(monitor_id));
  EXPECT_EQ(status_line(posted), "HTTP/1.1 303 Data elsewhere") << posted;
  const std::string saved = svc.cgi(sid, add + "&save=true", "save=true");
  EXPECT_EQ(status_line(saved), "HTTP/1.1 303 Data elsewhere") << saved;
  EXPECT_NE(location(saved).find("&area=creds&action=list&"), std::string::npos) << saved;

  // The record file, read independently.
  const std::string record = svc.inst.dir + "/config/cred/" + id + ".x";
  // Fatal, because the checks that follow read this file.
  ASSERT_TRUE(std::filesystem::exists(record)) << record;
  const std::string xml = kxtest::record_xml(record);
  kxtest::write_file(svc.inst.tmp.path + "/record.xml", xml);
  // string() yields empty text for a missing node, so an absent element shows up as a plain
  // mismatch. One trailing newline from xmllint is dropped. The path goes into single quotes and
  // must contain none.
  auto xpath = [&](const std::string& path) {
    std::string v = sh("xmllint --xpath 'string(" + path + ")' " + svc.inst.tmp.path + "/record.xml");
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  EXPECT_EQ(xpath("/*/nv/ui/name"), "web login") << xml;
  EXPECT_EQ(xpath("/*/categories/http"), "true") << xml;
  EXPECT_EQ(xpath("/*/parentid"), "6001") << xml;
  EXPECT_EQ(xpath("/*/id"), id) << xml;
  // The search runs on the decrypted XML; in the encrypted file a plain text secret would not be
  // found.
  EXPECT_EQ(xml.find(password), std::string::npos) << xml;
  EXPECT_EQ(xml.find(login_name), std::string::npos) << xml;
  // Secrets and monitor assignment were posted under object/init, and nothing of that branch may
  // reach the record.
  EXPECT_EQ(xml.find("init"), std::string::npos) << xml;

  // The monitor now logs on and passes.
  EXPECT_TRUE(wait_for([&] { return svc.monitor_status(sid).find("\"s\":6") != std::string::npos; }, 90000))
      << svc.monitor_status(sid) << svc.inst.log();

  // Every page the administrator sees, and every file of the installation, lacks the secrets.
  const std::string edit = "area=creds&action=edit&id=" + id;
  std::string pages;
  for (const std::string& q : {std::string("area=creds&action=list"), edit,
                               std::string("area=monitors&action=credsublist&cid=" + id)})
    pages += svc.cgi(sid, q);
  // Proves that real pages came back; empty replies would pass the absence checks below.
  EXPECT_NE(pages.find("web login"), std::string::npos) << pages;
  EXPECT_EQ(pages.find(password), std::string::npos);
  EXPECT_EQ(pages.find(login_name), std::string::npos);
  EXPECT_TRUE(kx_test::unescaped_in(pages).empty());

  // A wrong password from the edit form: the monitor fails with 107.
  EXPECT_EQ(status_line(svc.cgi(sid, edit, "object/init/secret1exist=true&object/init/secret1=" +
                                               std::string(wrong_password) + "&object/init/secret0exist=true")),
            "HTTP/1.1 303 Data elsewhere");
  // Same two steps as for creds/add: the fields first, then a request that puts them into effect,
  // here with apply instead of save.
  EXPECT_EQ(status_line(svc.cgi(sid, edit + "&apply=true", "apply=true")), "HTTP/1.1 303 Data elsewhere");
  EXPECT_TRUE(wait_for([&] {
    return svc.monitor_status(sid).find("Access rights are insufficient") != std::string::npos;
  }, 90000)) << svc.monitor_status(sid);
  // Runs after the edit so that both passwords have been through the service. -a makes grep treat
  // binary files such as the database as text, and "|| true" covers its exit status 1 when nothing
  // matches.
  const std::string grep = sh("grep -r -l -a -e '" + std::string(password) + "' -e '" + wrong_password + "' -e '" +
                              login_name + "' " + svc.inst.dir + " || true");
  EXPECT_EQ(grep, "") << "files holding a secret text";
  EXPECT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/cred/credentials.db"));

  // A user who is not an administrator: 403 on every creds/* row; the picker offers no private one.
  for (const char* verb : {"list", "add", "edit", "del", "tags", "wizard", "test", "credentials"}) {
    const std::string r = svc.cgi(ops, std::string("area=creds&action=") + verb + "&id=" + id, "", svc.ops_jar);
    EXPECT_EQ(status_line(r), "HTTP/1.1 403 Access Forbidden") << verb;
  }
  // The picker belongs to the monitors area, so ops does get a page. The status is checked first
  // because an error page would lack the name too.
  const std::string picker = svc.cgi(ops, "area=monitors&action=credsublist", "", svc.ops_jar);
  EXPECT_EQ(status_line(picker), "HTTP/1.1 200 ok") << picker;
  EXPECT_EQ(picker.find("web login"), std::string::npos) << "Ada's private credential";

  // Headless Chromium after a real login.
  if (kx_test::browser_ready()) {
    const kx_test::browser_run run = kx_test::browser_pages(
        svc.base(), "Ada", "pw",
        {{"creds_list", "/cfg/cgi?sid={sid}&area=creds&action=list", "document.getElementById('creds')", ""},
         {"creds_edit", "/cfg/cgi?sid={sid}&" + edit, "document.getElementById('credform')", ""}});
    // The fatal checks come first because the lines below dereference what find() returns.
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_EQ(run.pages.size(), 2u);
    for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
    EXPECT_NE(run.find("creds_list")->text.find("web login"), std::string::npos) << run.find("creds_list")->text;
    EXPECT_NE(run.find("creds_edit")->text.find("Edit Credential"), std::string::npos) << run.find("creds_edit")->text;
    for (const kx_test::page_seen& p : run.pages) EXPECT_EQ(p.text.find(password), std::string::npos) << p.name;
  }

  // A second credential, then both go at once.
  const std::string second = location(svc.cgi(sid, "area=creds&action=add"));
  const size_t at2 = second.find(prefix);
  ASSERT_NE(at2, std::string::npos) << second;
  const std::string id2 = second.substr(at2 + prefix.size(), second.size() - at2 - prefix.size() - 1);
  // The replies are not looked at here; the ASSERT on the record file catches a failure of either
  // request.
  svc.cgi(sid, "area=creds&action=add&id=" + id2, "object/nv/ui/name=second+one&object/init/opt6=true");
  svc.cgi(sid, "area=creds&action=add&id=" + id2 + "&save=true", "save=true");
  ASSERT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/cred/" + id2 + ".x"));
  // Repeating the id parameter names several credentials in one request.
  const std::string del = svc.cgi(sid, "area=creds&action=del&id=" + id + "&id=" + id2);
  EXPECT_EQ(status_line(del), "HTTP/1.1 303 Data elsewhere");
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/cred/" + id2 + ".x"));
  EXPECT_EQ(svc.cgi(sid, "area=creds&action=list").find("second one"), std::string::npos);

  // The restart reads the same installation again, so a credential that had only left memory would
  // come back in the list.
  svc.stop();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string again = kx_test::form_login(svc.base(), "Ada", "pw", svc.jar);
  const std::string list = svc.cgi(again, "area=creds&action=list");
  EXPECT_EQ(status_line(list), "HTTP/1.1 200 ok") << list;
  EXPECT_EQ(list.find("web login"), std::string::npos);
  EXPECT_EQ(list.find("second one"), std::string::npos);
  // No credential row is left at all, whatever its name.
  EXPECT_EQ(list.find("class=\"cred\""), std::string::npos) << list;
}

}  // namespace

namespace {

// Names the wizard part a page shows. The 11 is the length of data-part=" and the text runs to the
// next quote, so data-part="http_p1" gives http_p1. A page without the attribute is "created" if
// it has that id, else "none".
std::string part_of(const std::string& page) {
  const size_t at = page.find("data-part=\"");
  if (at != std::string::npos) return page.substr(at + 11, page.find('"', at + 11) - at - 11);
  return page.find("id=\"created\"") != std::string::npos ? "created" : "none";
}

TEST_F(CredPagesRun, WizardWalksTheHttpKindAndTheMonitorUsesItsCredential) {
  cred_service svc(port_);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = kx_test::form_login(svc.base(), "Ada", "pw", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string wiz = "area=creds&action=wizard";
  // The typeid is that of monitor 10, so the wizard makes a credential of the kind this monitor
  // needs.
  EXPECT_EQ(part_of(svc.cgi(sid, wiz + "&launch=true&typeid=6")), "http_p1");
  struct step {
    const char* page;
    const char* button;
    std::string post;
    const char* shows;
  };
  // Each row posts one page and names the part expected next. The last row has no field to send,
  // but needs some text because cgi() would turn an empty post into a GET.
  const step steps[] = {
      {"1", "next", "cred/nv/ui/name=wizard+login&cred/nv/authorized=all", "http_p2"},
      {"2", "next", "cred/nv/authtype=basic", "http_p3"},
      {"3", "next", std::string("cred/nv/secret0=") + login_name, "http_p4"},
      {"4", "next", std::string("cred/nv/secret1=") + password + "&cred/nv/confirmpassword=" + password, "http_p5"},
      {"5", "done", "x/y=1", "created"},
  };
  std::string created;
  for (const step& s : steps) {
    const std::string q = wiz + "&typeid=6&page=" + s.page + "&" + s.button + "=true";
    const std::string posted = svc.cgi(sid, q, s.post);
    EXPECT_EQ(status_line(posted), "HTTP/1.1 303 Data elsewhere") << s.page;
    // Only the end of the Location is compared, since host and sid come before it.
    const std::string want = std::string("&area=creds&action=wizard&typeid=6&page=") + s.page + "&refresh=&" +
                             s.button + "=true&credidx=0";
    const std::string loc = location(posted);
    // Guards the substr below: with a shorter loc the unsigned subtraction would wrap and substr
    // would throw.
    ASSERT_GE(loc.size(), want.size()) << loc;
    EXPECT_EQ(loc.substr(loc.size() - want.size()), want) << loc;
    // The redirect is fetched as it stands, as it is already a full URL. No -i here, so only the
    // body is searched.
    const std::string shown = sh("curl -s --max-time 60 -b " + svc.jar + " '" + loc + "'");
    EXPECT_EQ(part_of(shown), s.shows) << shown;
    EXPECT_EQ(shown.find(password), std::string::npos) << s.page;
    // After the loop this holds the page of the "done" step, which carries the new id.
    created = shown;
  }
  const size_t at = created.find("data-id=\"");
  ASSERT_NE(at, std::string::npos) << created;
  const std::string id = created.substr(at + 9, created.find('"', at + 9) - at - 9);
  ASSERT_FALSE(id.empty()) << created;

  const std::string xml =
      kxtest::record_xml(svc.inst.dir + "/config/cred/" + id + ".x");
  kxtest::write_file(svc.inst.tmp.path + "/record.xml", xml);
  auto xpath = [&](const std::string& path) {
    std::string v = sh("xmllint --xpath 'string(" + path + ")' " + svc.inst.tmp.path + "/record.xml");
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  // None of the wizard posts names a category, so the wizard itself has to set this one.
  EXPECT_EQ(xpath("/*/categories/http"), "true") << xml;
  EXPECT_EQ(xpath("/*/parentid"), "6001") << xml;
  EXPECT_EQ(xml.find(password), std::string::npos) << xml;
  EXPECT_EQ(xml.find(login_name), std::string::npos) << xml;

  // The monitor takes it through the edit form's use list and passes.
  const std::string edit = "area=creds&action=edit&id=" + id;
  EXPECT_NE(svc.cgi(sid, edit).find("id=\"credform\""), std::string::npos);
  // Only the monitor is posted, no secret. The monitor can pass afterwards only if the login and
  // password from the wizard are still stored.
  svc.cgi(sid, edit, "object/init/monitoring/item=" + std::to_string(monitor_id));
  EXPECT_EQ(status_line(svc.cgi(sid, edit + "&save=true", "save=true")), "HTTP/1.1 303 Data elsewhere");
  EXPECT_TRUE(wait_for([&] { return svc.monitor_status(sid).find("\"s\":6") != std::string::npos; }, 90000))
      << svc.monitor_status(sid) << svc.inst.log();
  const std::string grep = sh("grep -r -l -a -e '" + std::string(password) + "' -e '" + login_name + "' " +
                              svc.inst.dir + " || true");
  EXPECT_EQ(grep, "") << "files holding a secret text";

  if (kx_test::browser_ready()) {
    const kx_test::browser_run run = kx_test::browser_pages(
        svc.base(), "Ada", "pw",
        {{"cred_wizard_http_p1", "/cfg/cgi?sid={sid}&" + wiz + "&launch=true&typeid=6",
          "document.getElementById('wizard')", ""}});
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_EQ(run.pages.size(), 1u);
    EXPECT_TRUE(kx_test::page_clean(run.pages[0]));
  }
}

}  // namespace
