// The SNMP Monitor Wizard page against `kxservice debug` on loopback and Debian's snmpd: after a
// form login (curl with a cookie jar) an administrator scans ifTable (the instances snmpwalk -On
// lists, then the transposed table), gets one value of sysLocation.0 and "translatefailed" for an
// unknown name, analyses ifOperStatus (an enumeration with its options) and creates the monitor in
// a new device; its record holds the conditions, the service tests it and it passes. Headless
// Chromium shows the table page after a form login.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "monitors/snmp_agent_fixture.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;

namespace {

struct wizard_service : kxtest::curl_session {
  wizard_service() {
    std::filesystem::copy_file(kx_test::binary_path("install/internal/mib_base.bxml"),
                               inst.dir + "/internal/mib_base.bxml");
  }
  std::string cgi(const std::string& sid, const std::string& query, const std::string& post = "") const {
    return sh("curl -s -i --max-time 60 -b " + jar + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              "/cfg/cgi?sid=" + sid + "&" + query + "'");
  }
  std::string wizard(const std::string& sid, const std::string& query = "", const std::string& post = "") const {
    return cgi(sid, "area=monitors&action=snmpassist" + query, post);
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string location(const std::string& reply) { return kxtest::answer_of(reply).location; }
std::string data_status(const std::string& reply) {
  const size_t at = reply.find("data-status=\"");
  return at == std::string::npos ? "none" : reply.substr(at + 13, reply.find('"', at + 13) - at - 13);
}
// The text of the element with that id (up to its first "<").
std::string element_text(const std::string& page, const std::string& id) {
  const size_t at = page.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<none>";
  const size_t start = page.find('>', at) + 1;
  return page.substr(start, page.find('<', start) - start);
}

// The instances of a plain table page: the first cell of each row.
std::set<std::string> page_instances(const std::string& page) {
  std::set<std::string> out;
  const std::string open = "<tr><td>";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const size_t start = at + open.size(), end = page.find("</td>", start);
    if (end != std::string::npos) out.insert(page.substr(start, end - start));
  }
  return out;
}

class SnmpAssistRun : public kx_snmp_test::snmp_agent {
 protected:
  // The instances snmpwalk lists in ifIndex.
  std::set<std::string> walked_instances() {
    const std::string out = kx_test::run_capture(
        {"snmpwalk", "-m", "", "-v2c", "-c", "public", "-On", "-Oq", host(), "1.3.6.1.2.1.2.2.1.1"});
    std::set<std::string> got;
    const std::string prefix = ".1.3.6.1.2.1.2.2.1.1.";
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
      const size_t start = at + prefix.size(), end = out.find(' ', start);
      if (end != std::string::npos) got.insert(out.substr(start, end - start));
    }
    return got;
  }

  // Asks the page until the scan has ended; the last page.
  static std::string finished(const wizard_service& svc, const std::string& sid) {
    std::string page;
    wait_for([&] { return data_status(page = svc.wizard(sid)) != "inprogress"; }, 120000);
    return page;
  }
};

TEST_F(SnmpAssistRun, ScanAnalyseAndCreateThroughThePage) {
  wizard_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  const std::string port = std::to_string(port_);

  // The first post without wizard state starts it afresh.
  const std::string first = svc.wizard(sid, "", "x=1");
  EXPECT_EQ(status_line(first), "HTTP/1.1 303 Data elsewhere") << first;
  EXPECT_NE(location(first).find("&area=monitors&action=snmpassist&oid=&"), std::string::npos) << first;
  EXPECT_NE(svc.wizard(sid, "&oid=").find("id=\"snmpform\""), std::string::npos);

  // An unknown name: "translatefailed" and no job.
  const std::string settings = "ui2/snmpassist/addr=127.0.0.1&ui2/snmpassist/port=" + port +
                               "&ui2/snmpassist/community=public&ui2/snmpassist/snmpver=2&ui2/snmpassist/vertical=false";
  const std::string unknown = svc.wizard(sid, "&scan=true", settings + "&ui2/snmpassist/oid=noSuchThingAnywhere");
  EXPECT_EQ(location(unknown).find("cmd="), std::string::npos) << unknown;
  std::string page = svc.wizard(sid);
  EXPECT_NE(page.find("id=\"translatefailed\""), std::string::npos) << page;
  EXPECT_EQ(data_status(page), "none");

  // One value.
  EXPECT_EQ(status_line(svc.wizard(sid, "&scan=true", settings + "&ui2/snmpassist/oid=sysLocation.0")),
            "HTTP/1.1 303 Data elsewhere");
  page = finished(svc, sid);
  EXPECT_EQ(data_status(page), "completed") << page;
  EXPECT_NE(page.find("id=\"snmpvalues\""), std::string::npos) << page;
  EXPECT_NE(page.find("Rack &quot;7&quot; (row 2.b) [cold]"), std::string::npos) << page;

  // A scan that reads nothing says so and why, whether the job ended refused or not: a value the
  // agent does not hold, and an empty community.
  const std::string agent = "ui2/snmpassist/addr=127.0.0.1&ui2/snmpassist/port=" + port +
                            "&ui2/snmpassist/snmpver=2&ui2/snmpassist/vertical=false";
  for (const std::string& asked : {agent + "&ui2/snmpassist/community=public&ui2/snmpassist/oid=1.3.6.1.2.1.1.99.0",
                                   agent + "&ui2/snmpassist/community=&ui2/snmpassist/oid=sysLocation.0"}) {
    SCOPED_TRACE(asked);
    svc.wizard(sid, "&scan=true", asked);
    page = finished(svc, sid);
    const std::string status = data_status(page);
    EXPECT_TRUE(status == "completed" || status == "rejected") << page;
    if (status == "completed") {
      EXPECT_NE(page.find(": no values came back</p>"), std::string::npos) << page;
    }
    EXPECT_EQ(page.find("id=\"snmpvalues\""), std::string::npos) << page;
    EXPECT_EQ(page.find("id=\"stop\""), std::string::npos) << "nothing left to stop\n" << page;
    const size_t reason = page.find("<p id=\"errortext\" class=\"error\">");
    ASSERT_NE(reason, std::string::npos) << page;
    EXPECT_NE(page.compare(reason, 38, "<p id=\"errortext\" class=\"error\"></p>"), 0) << "an empty reason\n" << page;
  }

  // The table, then transposed.
  svc.wizard(sid, "&scan=true", settings + "&ui2/snmpassist/oid=ifTable");
  page = finished(svc, sid);
  EXPECT_EQ(data_status(page), "completed") << page;
  const std::set<std::string> walked = walked_instances();
  ASSERT_FALSE(walked.empty());
  EXPECT_EQ(page_instances(page), walked) << page;
  EXPECT_EQ(page.find("list vertical"), std::string::npos);
  EXPECT_EQ(status_line(svc.wizard(sid, "&cmd=viewchange", "ui2/snmpassist/vertical=true")),
            "HTTP/1.1 303 Data elsewhere");
  page = svc.wizard(sid, "&cmd=viewchange");
  EXPECT_NE(page.find("class=\"list vertical\""), std::string::npos) << page;
  for (const std::string& i : walked) EXPECT_NE(page.find("<th>" + i + "</th>"), std::string::npos) << i;
  svc.wizard(sid, "&cmd=viewchange", "ui2/snmpassist/vertical=false");

  // ifOperStatus of the first interface: an enumeration with its options.
  const std::string instance = *walked.begin();
  const std::string pick = svc.wizard(sid, "&cmd=startcreate&snmpassist/instance=" + instance +
                                               "&snmpassist/colpos=1.8&snmpassist/rowpos=0&snmpassist/valpos=7");
  EXPECT_NE(location(pick).find("cmd=analysis&"), std::string::npos) << pick;
  page = svc.wizard(sid, "&cmd=analysis");
  EXPECT_EQ(element_text(page, "translatedtype"), "Enum") << page;
  EXPECT_EQ(element_text(page, "bintype"), "Integer") << page;
  EXPECT_EQ(element_text(page, "finaloid"), "ifTable.1.8." + instance) << page;
  for (const char* option : {"up(1)", "down(2)", "lowerLayerDown(7)"}) EXPECT_NE(page.find(option), std::string::npos);

  // "back" drops the analysis settings and keeps the scan outcome.
  svc.wizard(sid, "&cmd=analysis", "ui2/snmpassist/analysis/monname=dropped+name");
  EXPECT_NE(svc.wizard(sid, "&cmd=analysis").find("value=\"dropped name\""), std::string::npos);
  const std::string back = svc.wizard(sid, "&cmd=analysis&back=true");
  EXPECT_EQ(location(back).find("cmd="), std::string::npos) << back;
  EXPECT_NE(svc.wizard(sid).find("id=\"snmptable\""), std::string::npos);
  page = svc.wizard(sid, "&cmd=analysis");
  EXPECT_EQ(page.find("dropped name"), std::string::npos) << page;
  EXPECT_EQ(element_text(page, "translatedtype"), "Enum") << page;

  // An existing device is chosen in the walk of the containers, never typed as an id: the one chosen
  // shows by its name.
  svc.wizard(sid, "&cmd=analysis", "ui2/snmpassist/analysis/createingroup=existing&ui2/snmpassist/analysis/groupparentid=" +
                                       std::to_string(svc.store.device));
  page = svc.wizard(sid, "&cmd=analysis");
  const std::string chosen = "<option value=\"" + std::to_string(svc.store.device) + "\" selected>";
  const size_t at = page.find(chosen);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string first_word = svc.store.device_name.substr(0, svc.store.device_name.find('<'));
  EXPECT_EQ(page.compare(at + chosen.size(), first_word.size(), first_word), 0) << page.substr(at, 200);
  EXPECT_TRUE(kx_test::unescaped_in(page).empty()) << page;
  EXPECT_NE(page.find("class=\"monpick\" data-for=\"groupparentid\" data-pick=\"containers\" data-choose-types=\"3899973\""),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("type=\"text\" id=\"groupparentid\""), std::string::npos) << page;

  // The monitor in a new device: up passes.
  const std::string analysed = svc.wizard(
      sid, "&cmd=analysis&done=true",
      "ui2/snmpassist/analysis/enumchecks/chk1=true&ui2/snmpassist/analysis/enummode=pass"
      "&ui2/snmpassist/analysis/monname=oper+status&ui2/snmpassist/analysis/createingroup=new"
      "&ui2/snmpassist/analysis/newgroupname=snmp+box&ui2/snmpassist/analysis/nv/enabled=true"
      "&ui2/snmpassist/analysis/nv/statsenabled=false");
  EXPECT_NE(location(analysed).find("cmd=done&"), std::string::npos) << analysed;
  EXPECT_NE(svc.wizard(sid, "&cmd=done").find("id=\"create\""), std::string::npos);

  const std::string created = svc.wizard(sid, "&cmd=create");
  EXPECT_EQ(status_line(created), "HTTP/1.1 303 Data elsewhere") << created;
  EXPECT_NE(location(created).find("&area=devices&action=manage&"), std::string::npos) << created;

  // The stored records, read independently.
  std::string monitor_file, device_file;
  for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/monitors"))
    if (e.path().stem() != "10" && e.path().stem() != "11") monitor_file = e.path().string();
  ASSERT_FALSE(monitor_file.empty());
  const std::string xml = kxtest::record_xml(monitor_file);
  kxtest::write_file(svc.inst.tmp.path + "/monitor.xml", xml);
  auto xpath = [&](const std::string& file, const std::string& path) {
    std::string v = sh("xmllint --xpath 'string(" + path + ")' " + file);
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  const std::string mon = svc.inst.tmp.path + "/monitor.xml";
  EXPECT_EQ(xpath(mon, "/*/typeid"), "24") << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/compmode"), "math") << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/logic"), "Pass if the value is one of the following: up(1)") << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/math/or0/and0/value"), "1") << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/math/or0/and0/mode"), "eq") << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/oid"), "ifTable.1.8." + instance) << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/port"), port) << xml;
  EXPECT_EQ(xpath(mon, "/*/nv/ui/name"), "oper status") << xml;
  const std::string device = xpath(mon, "/*/parentid");
  ASSERT_FALSE(device.empty());
  device_file = svc.inst.dir + "/config/groups/" + device + ".x";
  ASSERT_TRUE(std::filesystem::exists(device_file)) << device_file;
  const std::string dxml = kxtest::record_xml(device_file);
  kxtest::write_file(svc.inst.tmp.path + "/device.xml", dxml);
  EXPECT_EQ(xpath(svc.inst.tmp.path + "/device.xml", "/*/nv/ui/name"), "snmp box") << dxml;
  EXPECT_EQ(xpath(svc.inst.tmp.path + "/device.xml", "/*/typeid"), "3899973") << dxml;

  // The service tests the monitor, and it passes.
  const std::string id = std::filesystem::path(monitor_file).stem().string();
  std::string status;
  EXPECT_TRUE(wait_for([&] {
    status = svc.cgi(sid, "area=ajax&action=json&q=" + id + "&c=p(status.text)");
    return status.find("\"up\":1") != std::string::npos;
  }, 120000)) << status << svc.inst.log();

  // The table page in Chromium after a form login.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string wizard_page = "/cfg/cgi?sid={sid}&area=monitors&action=snmpassist";
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), svc.store.admin, svc.store.admin_password,
      {{"snmpassist_form", wizard_page + "&oid=ifTable&deviceip=127.0.0.1", "document.getElementById('snmpform')",
        "document.getElementById('port').value = '" + port + "';"
        "document.getElementById('community').value = 'public';"
        "document.getElementById('scan').click();"},
       {"snmpassist_table", "",
        "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') === "
        "'completed' && document.getElementById('snmptable')",
        ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), 2u);
  for (const kx_test::page_seen& p : run.pages) kx_test::page_clean(p);
  EXPECT_NE(run.pages[1].text.find("ifOperStatus"), std::string::npos) << run.pages[1].text;
}

// The administrator's own SNMPv3 credential (SHA/AES), added through creds/add and given its
// methods on the edit page, reads the table where the community alone reads nothing; an id that
// names no usable credential falls back to v1 with that community.
TEST_F(SnmpAssistRun, ScanWithTheAdministratorsSnmpV3Credential) {
  // The refused case waits out the SNMP schedule: cut to 2 s instead of 24.5.
  const kxtest::env_setting give_up("KX_SNMP_GIVE_UP_SECONDS", "2");
  wizard_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;

  const std::string first = svc.cgi(sid, "area=creds&action=add");
  const std::string prefix = "&area=creds&action=add&id=";
  const std::string where = location(first);
  const size_t at = where.find(prefix);
  ASSERT_NE(at, std::string::npos) << first;
  const std::string id = where.substr(at + prefix.size(), where.find('&', at + prefix.size()) - at - prefix.size());
  const kx_snmp_test::User& u = kx_snmp_test::kUsers[3];
  ASSERT_STREQ(u.name, "shaaes");
  const std::string add = "area=creds&action=add&id=" + id;
  EXPECT_EQ(status_line(svc.cgi(sid, add,
                                "object/nv/ui/name=v3&object/categories/snmpv3=true&object/init/opt14=true"
                                "&object/init/snmpv3usernameexist=true&object/init/snmpv3username=" +
                                    std::string(u.name) + "&object/init/snmpv3authsecretexist=true"
                                    "&object/init/snmpv3authsecret=" + u.auth_password +
                                    "&object/init/snmpv3privsecretexist=true&object/init/snmpv3privsecret=" +
                                    u.priv_password)),
            "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(status_line(svc.cgi(sid, add + "&save=true", "x=1")), "HTTP/1.1 303 Data elsewhere");
  ASSERT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/cred/" + id + ".x")) << id;
  const std::string edit = "area=creds&action=edit&id=" + id;
  EXPECT_EQ(status_line(svc.cgi(sid, edit,
                                "object/nv/snmpv3cred/auth/method=sha1&object/nv/snmpv3cred/priv/method=aes128")),
            "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(status_line(svc.cgi(sid, edit + "&save=true", "x=1")), "HTTP/1.1 303 Data elsewhere");

  // A community the agent does not know: only the v3 user can read.
  const std::string settings = "ui2/snmpassist/addr=127.0.0.1&ui2/snmpassist/port=" + std::to_string(port_) +
                               "&ui2/snmpassist/community=nobody&ui2/snmpassist/snmpver=3"
                               "&ui2/snmpassist/vertical=false&ui2/snmpassist/oid=ifTable";
  const std::set<std::string> walked = walked_instances();
  ASSERT_FALSE(walked.empty());
  struct v3_case {
    std::string credential;
    bool reads;
  };
  const v3_case cases[] = {{id, true}, {"999999", false}};
  for (const v3_case& c : cases) {
    SCOPED_TRACE(c.credential);
    EXPECT_EQ(status_line(svc.wizard(sid, "&scan=true", settings + "&ui2/snmpassist/snmpv3cred/monitoring=" + c.credential)),
              "HTTP/1.1 303 Data elsewhere");
    const std::string page = finished(svc, sid);
    // v1 with an unknown community gets no answer: the job ends refused, with nothing read.
    EXPECT_EQ(data_status(page), c.reads ? "completed" : "rejected") << page;
    EXPECT_EQ(page_instances(page), c.reads ? walked : std::set<std::string>{}) << page;
  }
}

}  // namespace
