// The update and tips pages against `kxservice debug` over the hostile store (tests/harness/page_kit.h)
// and the update server double (tests/harness/update_server_double.h) on loopback: after a form
// login the checks run as curl and headless Chromium see them, the double sees the requests, the
// stored record reads back through openssl and xmllint, and the announced builds and tips, whose
// texts are hostile too, stay text. The relations and scan status pages answer beside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "clients/update_soap.h"
#include "curl_session.h"
#include "harness/page_kit.h"
#include "harness/update_server_double.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

constexpr int64_t profile_id = 700, alert_id = 701;

struct update_service : kxtest::curl_session {
  std::string profile_name = kx_test::hostile("Profile"), alert_name = kx_test::hostile("Alert");
  update_service() {
    using kx_test::page_kit_detail::xml_text;
    write_file(inst.dir + "/config/alerts/700.x",
               "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>" + xml_text(profile_name) +
                   "</name><enabled>true</enabled></ui></nv><col><u0>701</u0></col></profile>");
    write_file(inst.dir + "/config/alerts/701.x",
               "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>" +
                   xml_text(alert_name) + "</name></ui><file>alerts.kx_log</file></nv></alert>");
  }
  void point_at(int update_port) {
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "<updateserver>127.0.0.1:" + std::to_string(update_port) + "</updateserver>" + kxtest::unused_report_link() + "</config>");
  }
  std::string record_file() const { return inst.dir + "/config/updatesettings.x"; }
};

std::string get(const update_service& svc, const std::string& jar, const std::string& sid, const std::string& q,
                const std::string& data = "") {
  return sh("curl -s -i --max-time 20 -b " + jar + (data.empty() ? "" : " --data '" + data + "'") + " '" +
            svc.base() + "/cfg/cgi?sid=" + sid + "&area=self&" + q + "'");
}

// The status the check page shows once it is no longer in progress.
std::string settled(const update_service& svc, const std::string& jar, const std::string& sid, const char* verb) {
  std::string page;
  wait_for([&] {
    page = get(svc, jar, sid, std::string("action=") + verb);
    return page.find("data-status=\"inprogress\"") == std::string::npos;
  }, 20000);
  return page;
}

// Starts a check as the page's form does and answers the page once it settled.
std::string check(const update_service& svc, const std::string& jar, const std::string& sid, const char* verb,
                  const std::string& form = "") {
  const std::string init = get(svc, jar, sid, std::string("action=") + verb + "&init=true");
  EXPECT_EQ(init.substr(0, 12), "HTTP/1.1 303") << init;
  const std::string started = get(svc, jar, sid, std::string("action=") + verb + "&event=new", form);
  EXPECT_EQ(started.substr(0, 12), "HTTP/1.1 303") << started;
  return settled(svc, jar, sid, verb);
}

// The envelope as ElementTree reads it: root, body element with its namespace, children in order.
std::string envelope_shape(const std::string& dir, const std::string& body) {
  write_file(dir + "/envelope.xml", body);
  return sh("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET\n"
            "text = open(sys.argv[1], encoding=\"utf-8\").read()\n"
            "assert text.startswith(\"<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\"?>\"), text[:60]\n"
            "root = ET.fromstring(text)\n"
            "req = list(root.find(\"{http://schemas.xmlsoap.org/soap/envelope/}Body\"))[0]\n"
            "print(root.tag, req.tag, \" \".join(\"%s=%s\" % (c.tag.split(\"}\")[1], c.text) for c in req))' " +
            dir + "/envelope.xml");
}

// The stored record as xmllint finds it, through the independent reader's decoding (openssl enc).
std::string xpath(const update_service& svc, const std::string& expr) {
  std::string out = sh(kxtest::record_reader_command() + " --xml " + svc.record_file() + " | xmllint --xpath '" + expr + "' -");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The ids of the "member" rows of the table with id `table` in a relations page.
std::string member_ids(const std::string& page, const std::string& table) {
  const size_t from = page.find("<table id=\"" + table + "\"");
  const size_t to = from == std::string::npos ? from : page.find("</table>", from);
  if (to == std::string::npos) return "<no table>";
  std::string ids;
  const std::string key = "<tr class=\"member\" data-id=\"";
  for (size_t at = page.find(key, from); at != std::string::npos && at < to; at = page.find(key, at + 1)) {
    const size_t v = at + key.size();
    ids += page.substr(v, page.find('"', v) - v) + " ";
  }
  return ids;
}

}  // namespace

TEST(UpdatePagesRun, ChecksListBuildsAndTipsAsText) {
  update_service svc;
  kx_test::update_double dbl(svc.inst.tmp.path, false);
  ASSERT_GT(dbl.port(), 0);
  svc.point_at(dbl.port());
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;

  // The update check: 303s, then "inprogress" to "completed"; the double saw the SOAP request.
  const std::string build = kx_test::hostile("Build");
  dbl.mode("ok\n<builds><build><id>11.9.900.1</id><n>900</n><desc>" + kx_test::page_kit_detail::xml_text(build) +
           "</desc></build></builds>");
  std::string page = check(svc, jar, sid, "updateinfo");
  EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"newbuilds\">1</p>"), std::string::npos) << page;
  auto reqs = dbl.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/updates7.asmx");
  EXPECT_EQ(reqs[0]["headers"]["soapaction"], std::string("\"") + update_soap_updates_namespace + "/GetUpdateBuildInfo\"");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "text/xml");
  EXPECT_EQ(envelope_shape(svc.inst.tmp.path, reqs[0]["body"].get<std::string>()),
            "{http://schemas.xmlsoap.org/soap/envelope/}Envelope {" + std::string(update_soap_updates_namespace) +
                "}GetUpdateBuildInfo versionid=11.2.0.1\n");
  // The record file: the time of the check and the merged builds.
  const std::string lastscan = xpath(svc, "string(/*/lastscan)");
  EXPECT_GE(std::atoll(lastscan.c_str()), static_cast<long long>(std::time(nullptr)) - 600) << lastscan;
  EXPECT_EQ(xpath(svc, "string(/*/builds/build[id=\"11.9.900.1\"]/desc)"), build);

  // The tips check: the newest known tip time goes with the request; no news leaves the file alone.
  const std::string tip = kx_test::hostile("Tip");
  const std::string tips = "ok\n<tips><tip><utc>1800000000</utc><title>" + kx_test::page_kit_detail::xml_text(tip) +
                           "</title></tip></tips>";
  dbl.mode(tips);
  page = check(svc, jar, sid, "updatetips");
  EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"newtips\">1</p>"), std::string::npos) << page;
  EXPECT_EQ(xpath(svc, "string(/*/tips/tip[utc=\"1800000000\"]/title)"), tip);
  const std::string before = read_all(svc.record_file());
  page = check(svc, jar, sid, "updatetips");
  EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"newtips\"></p>"), std::string::npos) << page;
  EXPECT_EQ(read_all(svc.record_file()), before);
  reqs = dbl.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1]["path"], "/tips7.asmx");
  EXPECT_EQ(reqs[2]["headers"]["soapaction"], std::string("\"") + update_soap_tips_namespace + "/GetTipInfo\"");
  EXPECT_EQ(envelope_shape(svc.inst.tmp.path, reqs[1]["body"].get<std::string>()),
            "{http://schemas.xmlsoap.org/soap/envelope/}Envelope {" + std::string(update_soap_tips_namespace) +
                "}GetTipInfo versionid=11.2.0.1 utc=0\n");
  EXPECT_EQ(envelope_shape(svc.inst.tmp.path, reqs[2]["body"].get<std::string>()),
            "{http://schemas.xmlsoap.org/soap/envelope/}Envelope {" + std::string(update_soap_tips_namespace) +
                "}GetTipInfo versionid=11.2.0.1 utc=1800000000\n");

  // A refusal of the server: rejected, with the client's code and text; the record keeps its bytes.
  dbl.mode("404");
  page = check(svc, jar, sid, "updateinfo");
  EXPECT_NE(page.find("data-status=\"rejected\""), std::string::npos) << page;
  EXPECT_NE(page.find("<p id=\"errorcode\">121</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("The remote device could not find the requested file"), std::string::npos) << page;
  EXPECT_EQ(read_all(svc.record_file()), before);

  const std::string scan = get(svc, jar, sid, "action=scanstatus");
  EXPECT_NE(scan.find("\r\n\r\n{ \"status\": \""), std::string::npos) << scan;

  const char* const pages[][2] = {
      {"/cfg/cgi?sid={sid}&area=self&action=updates", "self_updates"},
      {"/cfg/cgi?sid={sid}&area=self&action=tips", "self_tips"},
      {"/cfg/cgi?sid={sid}&area=self&action=updateinfo&init=true", "self_updateinfo"},
      {"/cfg/cgi?sid={sid}&area=self&action=updatetips&init=true", "self_updatetips"},
  };
  for (const auto& [path, name] : pages) {
    std::string p = path;
    p.replace(p.find("{sid}"), 5, sid);
    const std::string body = sh("curl -s -L --max-time 20 -b " + jar + " '" + svc.base() + p + "'");
    EXPECT_NE(body.find("</html>"), std::string::npos) << name << "\n" << body;
    EXPECT_TRUE(kx_test::unescaped_in(body).empty()) << name << "\n" << body;
  }

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits;
  for (const auto& [path, name] : pages) visits.push_back({name, path, "", ""});
  visits[0].ready = "document.querySelectorAll('#builds tr.build').length >= 1";
  visits[1].ready = "document.querySelectorAll('#tips tr.tip').length >= 1";
  visits[2].ready = "document.getElementById('scanform')";
  visits[3].ready = "document.getElementById('scanform')";
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_NE(run.find("self_updates")->text.find(build), std::string::npos) << run.find("self_updates")->text;
  EXPECT_NE(run.find("self_tips")->text.find(tip), std::string::npos) << run.find("self_tips")->text;
}

// The relations of each kind of record render after a form login; a user without the view right in
// the record's area gets 403; a group lists its direct members and all members below it.
TEST(UpdatePagesRun, RelationsOfEachKindAndTheirRights) {
  update_service svc;
  svc.point_at(9);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  const kxtest::curl_session::user_login user = svc.login_as(svc.store.user, "pw", "user_jar");
  ASSERT_FALSE(user.sid.empty()) << svc.inst.log();

  struct row {
    int64_t id;
    const char* reltype;
    const char* label;
    std::string name;
    bool user_may;  // the plain user's monitors mask covers devices and groups, not alerts
  };
  const row rows[] = {
      {svc.store.monitors[0], "monitors", "monitor", svc.store.monitor_names[0], true},
      {svc.store.device, "groups", "device", svc.store.device_name, true},
      {svc.store.group, "groups", "group", svc.store.group_name, true},
      {profile_id, "profiles", "alert profile", svc.profile_name, false},
      {alert_id, "alerts", "alert", svc.alert_name, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    const std::string q = "action=relations&id=" + std::to_string(r.id);
    const kxtest::page_answer a = kxtest::answer_of(get(svc, jar, sid, q));
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
    EXPECT_NE(a.body.find(std::string("data-reltype=\"") + r.reltype + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(std::string("<span id=\"kind\">") + r.label + "</span>"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("</html>"), std::string::npos) << a.body;
    EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
    const kxtest::page_answer u = kxtest::answer_of(get(svc, user.jar, user.sid, q));
    EXPECT_EQ(u.status, r.user_may ? "HTTP/1.1 200 ok" : "HTTP/1.1 403 Access Forbidden") << u.body;
  }
  const std::string group = kxtest::answer_of(get(svc, jar, sid, "action=relations&id=3")).body;
  EXPECT_EQ(member_ids(group, "children"), "2 ");
  EXPECT_EQ(member_ids(group, "children_deep"), "2 10 11 ");
  const std::string none = kxtest::answer_of(get(svc, jar, sid, "action=relations&id=424242")).body;
  EXPECT_NE(none.find("<p id=\"error\">"), std::string::npos) << none;

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits;
  for (const row& r : rows)
    visits.push_back({"self_relations_" + std::to_string(r.id), "/cfg/cgi?sid={sid}&area=self&action=relations&id=" +
                                                                    std::to_string(r.id),
                      "document.getElementById('relations')", ""});
  visits[2].ready = "document.querySelectorAll('#children_deep tr.member').length >= 3";
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  for (size_t i = 0; i < run.pages.size(); ++i)
    EXPECT_NE(run.pages[i].text.find(rows[i].name), std::string::npos) << run.pages[i].text;
  const std::string& deep = run.find("self_relations_" + std::to_string(svc.store.group))->text;
  EXPECT_NE(deep.find(svc.store.device_name), std::string::npos) << deep;
  for (const std::string& m : svc.store.monitor_names) EXPECT_NE(deep.find(m), std::string::npos) << deep;
}
