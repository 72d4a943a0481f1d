// The discovery wizard end to end on the test LAN: `kxservice debug` in the LAN's namespace with the
// engine program registered in its layer root, an administrator signed in through the login form
// with curl. The express walk (pages 0 and 11 to 14) makes the "Express Discovery Alert" and runs
// the discovery; page 8 hands the run to the scan list, whose import fills the network scan list
// with the four hosts and their subnet; the server scan then scans them, and the continuation
// wizard's "createall" ends in the alert wizard with the devices made. The files are read back by
// the independent reader. Headless Chromium, after a form login, walks the guided way with a host
// list file to the topology page (screenshots kept).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "curl_session.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::curl_page;
using kxtest::page_answer;
using kxtest::read_all;

namespace {

struct wizard_service : kxtest::curl_session {
  // A Location of this service, as a query for get().
  static std::string query_of(const std::string& location) {
    const size_t at = location.find("/cfg/cgi?");
    std::string q = at == std::string::npos ? location : location.substr(at + 9);
    const size_t sid_at = q.find("sid=");
    if (sid_at != std::string::npos) q.erase(sid_at, q.find('&', sid_at) + 1 - sid_at);
    return q;
  }
};

std::string eval(const std::string& file, const std::string& expr) { return kxtest::record_xml_eval(file, expr); }

}  // namespace

TEST(DiscoveryWizardRun, TheExpressWalkDiscoversImportsAndCreatesTheLan) {
  if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
  // h2 ignores pings: the scan's ping of it waits out four echoes, shortened to a second each.
  const kxtest::env_setting ping_wait("KX_PING_WAIT_SECONDS", "1");
  wizard_service svc;
  const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
  ASSERT_EQ(std::system(("KX_PLATFORM_ROOT='" + svc.inst.root + "' '" + engine + "' -RegServer >/dev/null 2>&1").c_str()),
            0);
  const std::string config = svc.inst.dir + "/config";
  std::string failure;
  const bool ran = kx_test::shared_lan().run_in_lan([&] {
    ASSERT_TRUE(svc.start()) << read_all(svc.out);
    ASSERT_TRUE(svc.login()) << svc.inst.log();

    // A fresh wizard: page 0, its ranges preset from this namespace's subnets.
    const page_answer first = svc.get("area=device&action=discover&page=0");
    ASSERT_EQ(first.status, "HTTP/1.1 200 ok") << first.raw;
    EXPECT_NE(first.body.find("data-page=\"0\""), std::string::npos);
    EXPECT_NE(first.body.find("<span class=\"start\">10.80.0.0</span>"), std::string::npos) << first.body;

    // Pages 11 to 14; the range narrowed to the hosts (40 addresses: two rounds of the ping sweep),
    // SNMP's community given.
    EXPECT_EQ(svc.get("area=device&action=discover&page=11").status, "HTTP/1.1 200 ok");
    const page_answer p12 = svc.post("area=device&action=discover&page=11&goto=12",
                                     "wiz/discover/creds/snmp/community=public&wiz/discover/timeoutsearch=1&"
                                     "wiz/discover/timeoutsnmp=1");
    EXPECT_NE(p12.location.find("page=12"), std::string::npos) << p12.raw;
    svc.post("area=device&action=discover&page=12&goto=13&clearvs=wiz/discover/ranges",
             "wiz/discover/ranges/range/start=10.80.0.1&wiz/discover/ranges/range/end=10.80.0.40");
    const page_answer p14 = svc.get("area=device&action=discover&page=13&goto=14");
    EXPECT_NE(p14.body.find("data-page=\"14\""), std::string::npos) << p14.raw;
    const page_answer started = svc.post("area=device&action=discover&page=14", "wiz/discover/emailto=ops%40lan.test");
    ASSERT_NE(started.location.find("page=8"), std::string::npos) << started.raw;

    // The alert, read from its file: one e-mail action.
    std::string profile;
    for (const auto& e : std::filesystem::directory_iterator(config + "/alerts"))
      if (eval(e.path(), "r.findtext(\"nv/ui/name\") or \"\"") == "Express Discovery Alert") profile = e.path();
    EXPECT_FALSE(profile.empty());

    // Page 8 waits for the run, then hands it to the scan list.
    page_answer run;
    const bool handed = kxtest::wait_for([&] {
      run = svc.get("area=device&action=discover&page=8");
      return run.status.find("303") != std::string::npos;
    }, 240000);
    ASSERT_TRUE(handed) << run.raw;
    EXPECT_NE(run.location.find("area=devices&action=scanlist&cmd=fromdiscov&"), std::string::npos) << run.location;
    const page_answer imported = svc.get(wizard_service::query_of(run.location));
    EXPECT_NE(imported.location.find("area=dashboard&action=view"), std::string::npos) << imported.raw;

    const std::string list = config + "/networkscan.x";
    EXPECT_EQ(eval(list, "\",\".join(sorted(e.findtext(\"ip\") or \"\" for e in r.iter(\"entry\")))"),
              "10.80.0.11,10.80.0.12,10.80.0.13,10.80.0.14");
    EXPECT_EQ(eval(list, "str(all((e.findtext(\"discoveryid\") or \"\").isdigit() and (e.findtext(\"name\") or \"\")"
                         " for e in r.iter(\"entry\")))"),
              "True");
    EXPECT_EQ(kxtest::record_paths(list, "config2/scanmode config2/devicestotal"),
              "config2/scanmode=express\nconfig2/devicestotal=4\n");
    const page_answer feed = svc.get("area=devices&action=msgs&msgpos=0");
    EXPECT_NE(feed.body.find("statechange"), std::string::npos) << feed.body;

    // The server scan ends with every entry scanned; then the continuation creates the devices.
    const bool scanned = kxtest::wait_for([&] {
      return eval(list, "str(all(e.findtext(\"state\") in (\"scanned\", \"added\", \"error\") for e in "
                        "r.iter(\"entry\")))") == "True";
    }, 400000);
    EXPECT_TRUE(scanned) << read_all(list);
    const page_answer done = svc.get("area=devices&action=scancontinue&cmd=createall");
    EXPECT_EQ(done.status, "HTTP/1.1 303 Data elsewhere");
    EXPECT_NE(done.location.find("area=alerts&action=newwiz&cmd=new&fromscan=true&"), std::string::npos) << done.raw;
    EXPECT_EQ(svc.post("area=devices&action=scancontinue", "x=1").status, "HTTP/1.1 303 Data elsewhere");

    // The guided walk: a host list uploaded as a file becomes one range per address; page 9 shows
    // the run's topology, and the import filtered by the type "router" takes only h3. h2 and h4
    // have no SNMP agent: the run waits a second for each, as the express walk does.
    EXPECT_EQ(svc.get("area=device&action=discover&page=0&init=true").status, "HTTP/1.1 200 ok");
    const std::string hosts = svc.inst.tmp.path + "/hosts.txt";
    kxtest::write_file(hosts, "10.80.0.11, 10.80.0.12 # two\n10.80.0.13;10.80.0.14\n");
    const page_answer guided = curl_page(svc.jar, svc.base() + "/cfg/cgi?sid=" + svc.sid +
                                                      "&area=device&action=discover&page=7&goto=8",
                                         svc.body, "", false,
                                         " -F wiz/discover/manual=false -F wiz/discover/mode=host"
                                         " -F wiz/discover/creds/snmp/community=public -F wiz/discover/timeoutsearch=1"
                                         " -F wiz/discover/timeoutsnmp=1 -F hostlist=@" + hosts);
    EXPECT_NE(guided.location.find("page=8"), std::string::npos) << guided.raw;
    page_answer waited;
    EXPECT_TRUE(kxtest::wait_for([&] {
      waited = svc.get("area=device&action=discover&page=8");
      return waited.status.find("303") != std::string::npos;
    }, 240000)) << waited.raw;
    EXPECT_NE(waited.location.find("page=9"), std::string::npos) << waited.raw;
    // The range asked for is in the discovery's own log, not on the console.
    const std::string trace_file = svc.inst.dir + "/logs/VHDiscoveryEngine_log.txt";
    const std::string log = read_all(trace_file);
    EXPECT_NE(log.find("<IPAddressRange start='10.80.0.13' end='10.80.0.13'>"), std::string::npos) << log;
    EXPECT_EQ(read_all(svc.out).find("vh_discovery"), std::string::npos) << read_all(svc.out);
    const page_answer results = svc.get("area=device&action=discover&page=9");
    EXPECT_NE(results.body.find("data-page=\"9\""), std::string::npos) << results.raw;
    EXPECT_NE(results.body.find("data-type=\"router\""), std::string::npos) << results.body;
    const page_answer filtered =
        svc.post("area=devices&action=scanlist&cmd=fromdiscov",
                 "wiz/discover/dofilter=true&wiz/discover/limitby=type&wiz/discover/limit/type/router=true&"
                 "wiz/discover/limit/type/unknown=false&wiz/discover/limit/type/server=false&"
                 "wiz/discover/limit/type/workstation=false&wiz/discover/limit/type/printer=false&"
                 "wiz/discover/limit/type/hub_sw=false&wiz/discover/limit/type/domaincontroller=false");
    EXPECT_NE(filtered.location.find("area=devices&action=scanlist"), std::string::npos) << filtered.raw;
    EXPECT_EQ(kxtest::record_paths(list, "config2/devicestotal"), "config2/devicestotal=1\n");

    // Cancel on page 8 stops the run and goes back to page 0. The run either ends cancelled or, when
    // the cancel came before its start was taken up (a loaded machine), is never started: the
    // kickoff finds its event ended and says "not-valid".
    auto cancels = [&] {
      const std::string out = read_all(trace_file);
      size_t n = 0;
      for (const char* mark : {"appnotify::cancel", "] not-valid\n"})
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(svc.get("area=device&action=discover&page=8").status, "HTTP/1.1 200 ok");
    const size_t before = cancels();
    const page_answer cancelled = svc.get("area=device&action=discover&page=8&cancel=true");
    EXPECT_NE(cancelled.location.find("page=0"), std::string::npos) << cancelled.raw;
    EXPECT_TRUE(kxtest::wait_for([&] { return cancels() > before; }, 60000)) << read_all(trace_file);

    // Headless Chromium, after a form login of its own, takes the guided way with a host list file
    // chosen in page 7's form (the community and short timeouts added as the walk above posts
    // them); page 9 then shows the run's topology: the four hosts, h3 a router.
    if (kx_test::browser_ready()) {
      const std::string guided = "document.getElementById('guided').checked = true; document.getElementById('p0').submit();";
      const std::string by_hosts = "document.getElementById('mode').value = 'host'; document.getElementById('p2').submit();";
      const std::string upload =
          "var f = document.getElementById('p7'), t = new DataTransfer();"
          "t.items.add(new File(['10.80.0.11\\n10.80.0.12\\n10.80.0.13\\n10.80.0.14\\n'], 'hosts.txt',"
          " {type: 'text/plain'}));"
          "document.getElementById('hostfile').files = t.files;"
          "[['wiz/discover/creds/snmp/community', 'public'], ['wiz/discover/timeoutsearch', '1'],"
          " ['wiz/discover/timeoutsnmp', '1']].forEach(function (v) {"
          "  var i = document.createElement('input'); i.type = 'hidden'; i.name = v[0]; i.value = v[1];"
          "  f.appendChild(i); });"
          "f.submit();";
      const std::vector<kx_test::page_visit> visits = {
          {"discover_page0", "/cfg/cgi?sid={sid}&area=device&action=discover&page=0&init=true",
           "document.getElementById('p0')", guided},
          {"discover_page2", "/cfg/cgi?sid={sid}&area=device&action=discover&page=2", "document.getElementById('p2')",
           by_hosts},
          {"discover_page7", "", "document.getElementById('p7')", upload},
          {"discover_topology", "", "document.querySelectorAll('#topology tr.node').length >= 4", ""},
      };
      const kx_test::browser_run seen =
          kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
      ASSERT_TRUE(seen.error.empty()) << seen.error;
      ASSERT_EQ(seen.pages.size(), visits.size());
      for (const kx_test::page_seen& p : seen.pages) EXPECT_TRUE(kx_test::page_clean(p));
      const kx_test::page_seen* topology = seen.find("discover_topology");
      EXPECT_NE(topology->url.find("page=9"), std::string::npos) << topology->url;
      for (const char* ip : {"10.80.0.11", "10.80.0.12", "10.80.0.13", "10.80.0.14"})
        EXPECT_NE(topology->text.find(ip), std::string::npos) << ip << "\n" << topology->text;
      EXPECT_NE(topology->text.find("router"), std::string::npos) << topology->text;
    }
    svc.stop();
  });
  ASSERT_TRUE(ran);

  // The devices, one per host, each with monitors; the LAN's subnet. Each folder's records are
  // read in one run of the reader.
  auto files_in = [](const std::string& folder, bool below) {
    std::vector<std::string> files;
    if (below) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".x") files.push_back(e.path());
    } else {
      for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    }
    return files;
  };
  std::map<std::string, int> monitors_of;  // device id -> its monitors
  int subnets = 0;
  for (const auto& [file, row] : kxtest::record_xml_eval_each(
           files_in(config + "/groups", false),
           "\"\\t\".join(r.findtext(k) or \"\" for k in (\"typeid\", \"id\", \"nv/ui/name\"))")) {
    const size_t a = row.find('\t'), b = row.find('\t', a + 1);
    if (b == std::string::npos) continue;
    if (row.substr(0, a) == "3899973" && row.substr(b + 1) != svc.store.device_name)
      monitors_of[row.substr(a + 1, b - a - 1)] = 0;
  }
  std::string records;
  for (const auto& [file, row] : kxtest::record_xml_eval_each(
           files_in(config, true), "(r.findtext(\"typeid\") or \"\") + \" \" + (r.findtext(\"start\") or \"\")")) {
    records += row + "\n";
    // The express run's range is the LAN's subnet; the guided run's addresses are ranges of their own.
    subnets += row == "3899971 10.80.0.1";
  }
  EXPECT_EQ(monitors_of.size(), 4u);
  EXPECT_EQ(subnets, 1) << records;
  for (const auto& [file, parent] :
       kxtest::record_xml_eval_each(files_in(config + "/monitors", false), "r.findtext(\"parentid\") or \"\"")) {
    const auto it = monitors_of.find(parent);
    if (it != monitors_of.end()) ++it->second;
  }
  for (const auto& [device, count] : monitors_of) EXPECT_GE(count, 1) << "device " << device;
}
