// Web accounts, My Settings and the sign-out against `kxservice debug` on loopback, over a store
// whose names are hostile: the administrator adds "bob" in headless Chromium (the page's script
// masks the digest), sets his rights and password and edits him; bob's record file, read by the
// independent reader (openssl, Python), holds hashlib's digest; curl --digest as bob fetches a
// historic file and the old password gets 401. bob changes his password on My Settings (the wrong
// current password changes nothing), edits his detail columns, and signs out of all sessions: both
// end, his remembered login goes, also after a restart; the line "session logout" is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/http_digest.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

namespace {

constexpr const char* first_pw = "B0b-first";
constexpr const char* second_pw = "B0b-second";
constexpr const char* third_pw = "B0b-third";

struct account_service : kxtest::web_service_run {
  kx_test::hostile_store store;
  account_service() {
    store = kx_test::write_hostile_store(inst.dir);
    write_file(inst.dir + "/config/logsettings.x", "<misc><id>5101</id><typeid>3899988</typeid><nv><rights>"
                                                   "<weblogin>true</weblogin><weblogout>true</weblogout></rights></nv></misc>");
    write_file(inst.dir + "/historic/h1.txt", "historic bytes\n");
  }
  // A /cfg/cgi (or /stats/cgi) request of a session with the cookie jar; -i output.
  std::string cgi(const std::string& jar, const std::string& sid, const std::string& query,
                  const std::string& post = "", const char* path = "/cfg/cgi") const {
    return sh("curl -s -i --max-time 60 -b " + jar + " -c " + jar + (post.empty() ? "" : " --data '" + post + "'") +
              " '" + base() + path + "?sid=" + sid + "&" + query + "'");
  }
  std::string digest_get(const std::string& user, const std::string& pw, const std::string& uri) const {
    return sh("curl -s -o /dev/null -w '%{http_code}' --max-time 30 --digest -u '" + user + ":" + pw + "' '" + base() +
              uri + "'");
  }
};

// Python's hashlib: HA1, the key of the configuration pages, the masked digest and the proof.
std::string py(const std::string& expr) {
  return sh("/usr/bin/python3 -c 'import hashlib,sys\nm=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
            "x=lambda a,b: \"\".join(\"%x\" % (int(p,16)^int(q,16)) for p,q in zip(a,b))\nsys.stdout.write(" +
            expr + ")'");
}
std::string ha1(const std::string& name, const std::string& pw) {
  return py("m(\"" + name + ":" + http_digest_realm + ":" + pw + "\")");
}
// The post of My Settings on /cfg/cgi: the new digest masked with HA1(name, sid), the proof of the
// current one.
std::string my_password_post(const std::string& name, const std::string& sid, const std::string& current,
                             const std::string& fresh) {
  const std::string cur = ha1(name, current);
  const std::string key = py("m(\"" + name + ":" + http_digest_realm + ":" + sid + "\")");
  const std::string masked = py("x(\"" + ha1(name, fresh) + "\",\"" + key + "\")");
  const std::string proof = py("m(\"" + cur + ":" + sid + "\")");
  return "object%2Fdigest=" + masked + "&object%2Fdigestproof=" + proof;
}

std::string status_of(const std::string& raw) { return kxtest::answer_of(raw).status; }
std::string location_of(const std::string& raw) { return kxtest::answer_of(raw).location; }

std::string bob_file(const account_service& svc) {
  for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/users")) {
    const std::string p = e.path().string();
    if (kxtest::record_paths(p, "nv/ui/name").find("nv/ui/name=bob") != std::string::npos) return p;
  }
  return "";
}

}  // namespace

TEST(AccountPagesRun, AccountsPasswordsColumnsAndSignOut) {
  account_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string admin_jar = svc.inst.tmp.path + "/admin_jar";
  const std::string admin_sid = kx_test::form_login(svc.base(), svc.store.admin, svc.store.admin_password, admin_jar);
  ASSERT_FALSE(admin_sid.empty()) << svc.inst.log();

  // The first visit to users/add answers with the page of a new id.
  const std::string first = svc.cgi(admin_jar, admin_sid, "area=users&action=add");
  EXPECT_EQ(status_of(first), "HTTP/1.1 303 Data elsewhere") << first;
  EXPECT_NE(location_of(first).find("area=users&action=add&id="), std::string::npos) << first;

  // The administrator adds bob and edits him in the browser, then the pages are seen as they are.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string fill_add = std::string("document.getElementById('name').value='bob';") +
                               "document.getElementById('pw').value='" + first_pw + "';" +
                               "document.getElementById('cpw').value='" + first_pw + "';" +
                               "document.getElementById('right_historic').value='8';" +
                               "document.getElementById('save').click();";
  const std::string open_bob = "[...document.querySelectorAll('a.edit')].find(a => a.textContent === 'bob').click();";
  const std::string fill_edit = std::string("document.getElementById('right_monitors').value='11';") +
                                "document.getElementById('pw').value='" + second_pw + "';" +
                                "document.getElementById('cpw').value='" + second_pw + "';" +
                                "document.getElementById('save').click();";
  std::vector<kx_test::page_visit> visits{
      {"users_add", "/cfg/cgi?sid={sid}&area=users&action=add", "document.getElementById('userform')", fill_add},
      {"users_list", "", "document.querySelectorAll('#users tr.user').length >= 3", open_bob},
      {"users_edit", "", "document.getElementById('userform')", fill_edit},
      {"users_list_after", "", "document.getElementById('users')", ""},
      {"my_settings", "/cfg/cgi?sid={sid}&area=self&action=edit", "document.getElementById('myform')", ""},
      {"sessions", "/cfg/cgi?sid={sid}&area=self&action=sessions", "document.getElementById('sessionrows')", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_NE(run.find("users_list")->text.find(svc.store.admin), std::string::npos) << run.find("users_list")->text;
  EXPECT_NE(run.find("users_list")->text.find("bob"), std::string::npos);
  EXPECT_NE(run.find("sessions")->text.find(svc.store.admin), std::string::npos) << run.find("sessions")->text;

  // bob's record file, read independently: the access map and hashlib's digest of the second password.
  const std::string file = bob_file(svc);
  ASSERT_FALSE(file.empty());
  const std::string values = kxtest::record_paths(file, "digest accessmap/historic accessmap/monitors typeid");
  EXPECT_NE(values.find("digest=" + ha1("bob", second_pw)), std::string::npos) << values;
  EXPECT_NE(values.find("accessmap/historic=8"), std::string::npos) << values;
  EXPECT_NE(values.find("accessmap/monitors=11"), std::string::npos) << values;
  EXPECT_EQ(svc.digest_get("bob", second_pw, "/historic/h1.txt"), "200");
  EXPECT_EQ(svc.digest_get("bob", first_pw, "/historic/h1.txt"), "401");

  // bob signs in twice (one remembered) and changes his password on My Settings.
  const std::string bob_jar = svc.inst.tmp.path + "/bob_jar", rem_jar = svc.inst.tmp.path + "/rem_jar";
  const std::string bob_sid = kx_test::form_login(svc.base(), "bob", second_pw, bob_jar);
  ASSERT_FALSE(bob_sid.empty()) << svc.inst.log();
  const std::string wrong = svc.cgi(bob_jar, bob_sid, "area=self&action=edit&save=true",
                                    my_password_post("bob", bob_sid, "not-it", third_pw));
  EXPECT_NE(location_of(wrong).find("area=self&action=edit"), std::string::npos) << wrong;
  EXPECT_EQ(svc.digest_get("bob", second_pw, "/historic/h1.txt"), "200") << "a wrong current password changes nothing";
  const std::string changed = svc.cgi(bob_jar, bob_sid, "area=self&action=edit&save=true",
                                      my_password_post("bob", bob_sid, second_pw, third_pw));
  EXPECT_NE(changed.find("id=\"loggedout\""), std::string::npos) << "the reply signs bob out\n" << changed;
  EXPECT_EQ(svc.digest_get("bob", third_pw, "/historic/h1.txt"), "200");
  EXPECT_EQ(svc.digest_get("bob", second_pw, "/historic/h1.txt"), "401");

  // A remembered login (made after the change: a new password makes a new remember-me value).
  sh("curl -s --max-time 20 -c " + rem_jar + " --data 'user=bob&pass=" + third_pw + "&remember_me=true' '" +
     svc.base() + "/login_form.htm'");
  const std::string remembered = "curl -s --max-time 20 -b " + rem_jar + " '" + svc.base() + "/login_form.htm'";
  EXPECT_NE(sh(remembered).find("action=firstpage"), std::string::npos) << "remembered";

  // The column editor over curl: a new account has the default detail columns; a column added
  // after them and moved up one is saved in order, without "dirty".
  const std::string sid2 = kx_test::form_login(svc.base(), "bob", third_pw, bob_jar);
  ASSERT_FALSE(sid2.empty());
  const std::string names_expr =
      "\",\".join(c.findtext(\"name\") + (\"*\" if c.find(\"dirty\") is not None else \"\") for c in "
      "r.find(\"ui/cols/detail\"))";
  const std::string before = kxtest::record_xml_eval(file, names_expr);
  const size_t last = before.rfind(',');
  ASSERT_NE(last, std::string::npos) << before;
  const std::string fresh = "d" + kxtest::record_xml_eval(file, "str(len(r.find(\"ui/cols/detail\")))");
  EXPECT_NE(location_of(svc.cgi(bob_jar, sid2, "area=self&action=edit&addcol=d")).find("subid=" + fresh + "&"),
            std::string::npos);
  svc.cgi(bob_jar, sid2, "area=self&action=edit&subid=" + fresh + "&save=true", "event%2Fresults%2Fobj%2Fname=Latency");
  svc.cgi(bob_jar, sid2, "area=self&action=edit&moveup=" + fresh);
  EXPECT_NE(location_of(svc.cgi(bob_jar, sid2, "area=self&action=edit&save=true")).find("area=self&action=config"),
            std::string::npos);
  EXPECT_EQ(kxtest::record_xml_eval(file, names_expr), before.substr(0, last) + ",Latency" + before.substr(last));

  // The administrator ends one of bob's sessions; bob signs out of all the others.
  const std::string listed = svc.cgi(admin_jar, admin_sid, "area=self&action=sessions");
  EXPECT_NE(listed.find("value=\"" + sid2 + "\""), std::string::npos) << listed;
  const std::string sid3 = kx_test::form_login(svc.base(), "bob", third_pw, bob_jar + "3");
  svc.cgi(admin_jar, admin_sid, "area=self&action=sessions&cmd=expire", "id=" + sid3);
  EXPECT_NE(location_of(svc.cgi(bob_jar + "3", sid3, "area=self&action=edit")).find("/login_form.htm"), std::string::npos)
      << "the expired session is gone";
  const std::string sid4 = kx_test::form_login(svc.base(), "bob", third_pw, bob_jar + "4");
  const std::string out = svc.cgi(bob_jar, sid2, "area=self&action=logout", "all=true");
  EXPECT_NE(out.find("id=\"loggedout\""), std::string::npos) << out;
  for (const char* cookie : {"Set-Cookie: KxUser=", "Set-Cookie: KxToken="})
    EXPECT_NE(out.find(cookie), std::string::npos) << out;
  EXPECT_NE(location_of(svc.cgi(bob_jar, sid2, "area=self&action=edit")).find("/login_form.htm"), std::string::npos);
  EXPECT_NE(location_of(svc.cgi(bob_jar + "4", sid4, "area=self&action=edit")).find("/login_form.htm"), std::string::npos)
      << "the other session ended too";
  EXPECT_EQ(sh(remembered).find("action=firstpage"), std::string::npos) << "the remembered login is gone";

  svc.stop();  // the log is complete once the service ended
  EXPECT_NE(svc.inst.log().find("session logout | user(bob) all(true)"), std::string::npos) << svc.inst.log();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  EXPECT_EQ(sh(remembered).find("action=firstpage"), std::string::npos) << "nor does a restart bring it back";
  EXPECT_EQ(svc.digest_get("bob", third_pw, "/historic/h1.txt"), "200") << "the new password after a restart";
  EXPECT_EQ(svc.digest_get("bob", second_pw, "/historic/h1.txt"), "401");
}
