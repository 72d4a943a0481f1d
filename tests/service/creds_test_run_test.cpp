// The credential test and the wizard's transport rule against `kxservice debug` inside the test
// LAN's namespace: after a form login (curl) creds/test of h1 with the communities "wrong,public"
// shows "inprogress" and then "completed" with "snmp", "wrong" alone ends "completed" with neither
// value; a plain HTTP client in h1's namespace (not local) sees "cred_wizard.unsecure" on every
// wizard page, and its "done" creates no record and no store entry. Headless Chromium shows a
// wizard page and a test result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

struct lan_service : kxtest::web_service_run {
  std::string jar = inst.tmp.path + "/jar";
  std::string far_jar = inst.tmp.path + "/far_jar";

  lan_service() {
    // Every address of the LAN may connect; the listener takes them all.
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<iprange><start>10.80.0.0</start><stop>10.80.255.255</stop></iprange>"
               "<server><bind>0.0.0.0</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "" + kxtest::unused_report_link() + "</config>");
    write_file(inst.dir + "/config/users/6001.x",
               "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
               "<nv><ui><name>Ada</name></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  }
  std::string cgi(const std::string& sid, const std::string& query) const {
    return sh("curl -s -i --max-time 60 -b " + jar + " '" + base() + "/cfg/cgi?sid=" + sid + "&" + query + "'");
  }
};

std::string status_of(const std::string& page) {
  const size_t at = page.find("data-status=\"");
  if (at == std::string::npos) return "none";
  return page.substr(at + 13, page.find('"', at + 13) - at - 13);
}

// Runs one test to its end: the statuses seen on the way and the last page.
struct test_seen {
  bool saw_inprogress = false;
  std::string last;
};
test_seen run_test(const lan_service& svc, const std::string& sid, const std::string& communities) {
  test_seen seen;
  const std::string first =
      svc.cgi(sid, "area=creds&action=test&test=true&addr=10.80.0.11&communities=" + communities);
  seen.saw_inprogress = status_of(first) == "inprogress";
  wait_for([&] {
    seen.last = svc.cgi(sid, "area=creds&action=test");
    return status_of(seen.last) != "inprogress";
  }, 120000);
  return seen;
}

TEST(CredsTestRun, InTheLan) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  const bool entered = lan.run_in_lan([&] {
    lan_service svc;
    ASSERT_TRUE(svc.start()) << read_all(svc.out);
    const std::string sid = kx_test::form_login(svc.base(), "Ada", "pw", svc.jar);
    ASSERT_FALSE(sid.empty()) << svc.inst.log();

    // The first test may be caught running only when the check outlasts the first answer; the
    // SNMP check of "wrong" waits for its time-out, so "inprogress" shows.
    const test_seen both = run_test(svc, sid, "wrong,public");
    EXPECT_EQ(status_of(both.last), "completed") << both.last;
    EXPECT_NE(both.last.find("data-snmp=\"1\""), std::string::npos) << both.last;
    EXPECT_NE(both.last.find("data-cred=\"\""), std::string::npos) << both.last;
    const test_seen wrong = run_test(svc, sid, "wrong");
    EXPECT_TRUE(wrong.saw_inprogress);
    EXPECT_EQ(status_of(wrong.last), "completed") << wrong.last;
    EXPECT_NE(wrong.last.find("data-snmp=\"\""), std::string::npos) << wrong.last;
    EXPECT_NE(wrong.last.find("data-cred=\"\""), std::string::npos) << wrong.last;

    // A plain HTTP client on h1: not secure, not local.
    const std::string far_base = "http://10.80.1.1:" + std::to_string(svc.port);
    const std::string far_cmd = "ip netns exec " + lan.host_netns(1) + " ";
    std::string far_sid;
    kx_test::lan_fixture::in_netns(lan.host_netns(1),
                                   [&] { far_sid = kx_test::form_login(far_base, "Ada", "pw", svc.far_jar); });
    ASSERT_FALSE(far_sid.empty()) << svc.inst.log();
    auto far = [&](const std::string& query, const std::string& post = "") {
      return sh(far_cmd + "curl -s -i --max-time 60 -b " + svc.far_jar + (post.empty() ? "" : " --data '" + post + "'") +
                " '" + far_base + "/cfg/cgi?sid=" + far_sid + "&area=creds&action=wizard&" + query + "'");
    };
    const size_t records_before = std::filesystem::exists(svc.inst.dir + "/config/cred")
                                      ? std::distance(std::filesystem::directory_iterator(svc.inst.dir + "/config/cred"),
                                                      std::filesystem::directory_iterator{})
                                      : 0;
    EXPECT_NE(far("launch=true&typeid=6").find("id=\"unsecure\""), std::string::npos);
    for (const char* page : {"1", "2", "3", "4"}) {
      const std::string next = std::string("typeid=6&page=") + page + "&next=true";
      EXPECT_NE(far(next).find("id=\"unsecure\""), std::string::npos) << page;
    }
    const std::string posted = far("typeid=6&page=5&done=true",
                                   "cred/nv/ui/name=far&cred/nv/authtype=basic&cred/nv/authorized=all&"
                                   "cred/nv/secret0=far-user&cred/nv/secret1=Far-pw-9");
    EXPECT_NE(posted.find("303"), std::string::npos) << posted;
    const std::string done = far("typeid=6&page=5&refresh=&done=true&credidx=0");
    EXPECT_NE(done.find("id=\"unsecure\""), std::string::npos) << done;
    EXPECT_EQ(done.find("Far-pw-9"), std::string::npos);
    const size_t records_after = std::filesystem::exists(svc.inst.dir + "/config/cred")
                                     ? std::distance(std::filesystem::directory_iterator(svc.inst.dir + "/config/cred"),
                                                     std::filesystem::directory_iterator{})
                                     : 0;
    EXPECT_EQ(records_after, records_before) << "no record, and the store's database file is unchanged";
    const std::string grep = sh("grep -r -l -a -e 'Far-pw-9' -e 'far-user' " + svc.inst.dir + " || true");
    EXPECT_EQ(grep, "") << "files holding a secret text";
    // From this machine the same wizard shows its pages.
    EXPECT_NE(svc.cgi(sid, "area=creds&action=wizard&launch=true&typeid=6").find("data-part=\"http_p1\""),
              std::string::npos);

    if (kx_test::browser_ready()) {
      const kx_test::browser_run run = kx_test::browser_pages(
          svc.base(), "Ada", "pw",
          {{"cred_wizard_http_p1", "/cfg/cgi?sid={sid}&area=creds&action=wizard&launch=true&typeid=6",
            "document.getElementById('wizard')", ""},
           {"creds_test_result",
            "/cfg/cgi?sid={sid}&area=creds&action=test&test=true&addr=10.80.0.11&communities=public",
            "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') == "
            "'completed'",
            ""}});
      ASSERT_TRUE(run.error.empty()) << run.error;
      ASSERT_EQ(run.pages.size(), 2u);
      for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
      EXPECT_NE(run.find("creds_test_result")->text.find("An SNMP community answered."), std::string::npos)
          << run.find("creds_test_result")->text;
    }
  });
  EXPECT_TRUE(entered);
}

}  // namespace
