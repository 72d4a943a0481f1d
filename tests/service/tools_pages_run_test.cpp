// The tools pages against `kxservice debug` on loopback with the shipped MIB database, two test
// services of the local service manager and a store whose names are hostile: after a form login
// (curl) the Regex Wizard, the MIB browser and both listings answer as a user sees them; then
// headless Chromium types a hostile pattern and text, opens a branch of the tree, searches, reads
// an object, and lists the services and the servers, with no dialog and no payload unescaped; the
// servers listing, opened as a page rather than a pop-up, closes to a link back into the interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "platform/services.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;

namespace {

struct tools_service : kxtest::curl_session {
  tools_service() {
    std::filesystem::create_directories(inst.dir + "/internal");
    std::filesystem::copy_file(kx_test::binary_path("install/internal/mib_base.bxml"),
                               inst.dir + "/internal/mib_base.bxml");
    auto mgr = platform::open_local_service_manager(inst.root + "/services");
    for (const char* name : {"KxAlpha", "KxBeta"}) {
      platform::service_config c;
      c.name = name;
      c.display_name = std::string(name) + kx_test::hostile_payload;
      c.argv = {"/bin/true"};
      c.start_type = platform::SERVICE_DEMAND_START;
      mgr->create(c);
    }
  }
  ~tools_service() {
    stop();
    auto mgr = platform::open_local_service_manager(inst.root + "/services");
    for (const char* name : {"KxAlpha", "KxBeta"}) mgr->remove(name);
  }
  std::string page(const std::string& sid, const std::string& query, const std::string& post = "") const {
    return sh("curl -s -i --max-time 60 -b " + jar + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              "/cfg/cgi?sid=" + sid + query + "'");
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string data_status(const std::string& reply) {
  const size_t at = reply.find("data-status=\"");
  return at == std::string::npos ? "none" : reply.substr(at + 13, reply.find('"', at + 13) - at - 13);
}
std::string enc(const std::string& s) { return kx_test::page_kit_detail::form_value(s); }

}  // namespace

TEST(ToolsPagesRun, RegexMibBrowserAndListingsThroughThePages) {
  tools_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;

  // Regex: the POST answers 303, the page shows the parts.
  const std::string posted =
      svc.page(sid, "&area=tools&action=regex&update=true", "ui/regex/rx_rg=a(b)c&ui/regex/rx_test=xxabcyy");
  EXPECT_EQ(status_line(posted), "HTTP/1.1 303 Data elsewhere") << posted;
  const std::string regex = svc.page(sid, "&area=tools&action=regex");
  for (const char* part : {"id=\"before\" class=\"outside\">xx<", "id=\"left\" class=\"match\">a<",
                           "id=\"capture\" class=\"group\">b<", "id=\"right\" class=\"match\">c<",
                           "id=\"after\" class=\"outside\">yy<", "data-pass=\"true\""})
    EXPECT_NE(regex.find(part), std::string::npos) << part << "\n" << regex;

  // The MIB pages over the shipped database; the tree, which the menu opens, leads to the search.
  const std::string tree = svc.page(sid, "&area=tools&action=snmptree");
  EXPECT_NE(tree.find("data-oid=\"1.3.6.1.2\""), std::string::npos);
  EXPECT_NE(tree.find("id=\"snmpsearch\" href=\"/cfg/cgi?sid=" + sid + "&amp;area=tools&amp;action=snmplist\""),
            std::string::npos)
      << tree;
  EXPECT_NE(svc.page(sid, "&area=tools&action=snmplist&show=search&item=iftable").find("data-name=\"ifTable\""),
            std::string::npos);
  EXPECT_NE(svc.page(sid, "&area=tools&action=snmpinfo&oid=ifDescr.3&verify=1").find(">ifEntry.ifDescr<"),
            std::string::npos);
  const std::string json = svc.page(sid, "&area=tools&action=snmpjson&cmd=cvt&oid=ifDescr.3");
  EXPECT_NE(json.find("\"oid\":\"1.3.6.1.2.1.2.2.1.2.3\""), std::string::npos) << json;

  // The service listing of this machine: 303, then the job's statuses until "completed".
  EXPECT_EQ(status_line(svc.page(sid, "&area=tools&action=services&target=localhost")), "HTTP/1.1 303 Data elsewhere");
  std::string listed;
  ASSERT_TRUE(wait_for([&] {
    listed = svc.page(sid, "&area=tools&action=services&target=localhost");
    return data_status(listed) != "inprogress";
  }, 120000));
  EXPECT_EQ(data_status(listed), "completed") << listed;
  EXPECT_NE(listed.find("data-handle=\"KxAlpha\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("data-handle=\"KxBeta\""), std::string::npos) << listed;
  EXPECT_TRUE(kx_test::unescaped_in(listed).empty()) << listed;
  // Another machine is out of reach.
  svc.page(sid, "&area=tools&action=services&target=far.example");
  ASSERT_TRUE(wait_for([&] {
    listed = svc.page(sid, "&area=tools&action=services&target=far.example");
    return data_status(listed) != "inprogress";
  }, 120000));
  EXPECT_EQ(data_status(listed), "rejected") << listed;
  EXPECT_EQ(status_line(svc.page(sid, "&area=tools&action=services")), "HTTP/1.1 200 ok");

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string tools = "/cfg/cgi?sid={sid}&area=tools&action=";
  const std::string pattern = kx_test::hostile("S");
  const std::string sample = kx_test::hostile("pre") + " S<img src=x onerror=alert1>\"'</script> " +
                             kx_test::hostile("post");
  auto js = [](const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    }
    return o + "\"";
  };
  const std::string dest = kx_test::hostile("dest");
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), svc.store.admin, svc.store.admin_password,
      {{"tools_regex_form", tools + "regex", "document.getElementById('regex')",
        "document.getElementById('pattern').value = " + js(pattern) + ";" +
            "document.getElementById('sample').value = " + js(sample) + ";" + "document.getElementById('test').click();"},
       {"tools_regex_result", "", "document.getElementById('pass') && document.getElementById('pass').textContent === 'true'",
        ""},
       {"tools_snmptree", tools + "snmptree", "document.querySelectorAll('#tree li').length > 3",
        "document.querySelector('li[data-oid=\"1.3.6.1.2\"] > a.toggle').click();"},
       {"tools_snmptree_open", "", "document.querySelector('li[data-oid=\"1.3.6.1.2.1\"]')", ""},
       {"tools_snmplist_search", tools + "snmplist&show=search&item=iftable", "document.querySelector('#found li')", ""},
       {"tools_snmplist_hostile", tools + "snmplist&show=search&item=" + enc(pattern), "document.getElementById('found')",
        ""},
       {"tools_snmpinfo", tools + "snmpinfo&oid=ifDescr.3&verify=1",
        "document.getElementById('safepath').textContent === 'ifEntry.ifDescr'", ""},
       {"tools_services", tools + "services&target=localhost&xmldest=" + enc(dest) + "&event=new",
        "document.getElementById('event').getAttribute('data-status') === 'completed'", ""},
       {"tools_services_hostile", tools + "services&target=" + enc(kx_test::hostile("far")),
        "document.getElementById('event').getAttribute('data-status') === 'rejected'", ""},
       {"tools_servers", tools + "servers&event=new", "document.getElementById('servers')",
        "document.getElementById('cancel').click();"},
       // Opened as a page, not as a pop-up, the closed listing leads back into the interface.
       {"tools_servers_closed", "", "document.getElementById('back') && !document.getElementById('back').hidden",
        "document.getElementById('backlink').click();"},
       {"tools_servers_back", "", "document.title === 'Configuration'", ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), 12u);
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  const std::string& result = run.find("tools_regex_result")->text;
  EXPECT_NE(result.find("S<img src=x onerror=alert1>\"'</script>"), std::string::npos) << result;
  EXPECT_EQ(run.find("tools_regex_result")->title, "Tools: Regex Wizard");
  EXPECT_NE(run.find("tools_snmptree_open")->text.find("mib-2"), std::string::npos) << run.find("tools_snmptree_open")->text;
  EXPECT_NE(run.find("tools_snmplist_search")->text.find("IF-MIB::ifTable"), std::string::npos);
  EXPECT_NE(run.find("tools_snmpinfo")->text.find("1.3.6.1.2.1.2.2.1.2.3"), std::string::npos);
  const std::string& services = run.find("tools_services")->text;
  EXPECT_NE(services.find(std::string("KxAlpha") + kx_test::hostile_payload), std::string::npos) << services;
  EXPECT_NE(run.find("tools_services_hostile")->text.find(kx_test::hostile("far")), std::string::npos);
  EXPECT_EQ(run.find("tools_servers")->title, "Tools: Server Listing");
  // No master browser answers in the tests' own network: the page says so instead of a count.
  const std::string& servers = run.find("tools_servers")->text;
  EXPECT_NE(servers.find("The servers on the network could not be listed: no master browser answered on this "
                         "machine's network (error 53: "),
            std::string::npos)
      << servers;
  EXPECT_EQ(servers.find("Found:"), std::string::npos) << servers;
  EXPECT_NE(run.find("tools_servers_closed")->text.find("Back to the configuration"), std::string::npos)
      << run.find("tools_servers_closed")->text;
  EXPECT_NE(run.find("tools_servers_back")->url.find("&area=self&action=config"), std::string::npos)
      << run.find("tools_servers_back")->url;
}
