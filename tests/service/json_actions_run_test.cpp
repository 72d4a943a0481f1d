// The JSON action handler of a `kxservice debug` run after a real form login, through curl: every
// refusal is 400 "Invalid request" with exactly {"error": ...}, the view state comes back as JSON,
// only the three wizard pages answer HTML, the wizard's first step lists this host's subnets and its
// last one leaves "startwizard" "false" in the site settings file (read back with Python). Then
// headless Chromium: with the start wizard on, self/firstpage leads to the getting-started page,
// whose link opens the discovery wizard page showing this host's ranges.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "clients/local_subnets.h"
#include "harness/page_kit.h"
#include "page_user.h"
#include "record_read.h"

namespace {

using kxtest::answer;

struct JsonActionsRun : ::testing::Test {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  answer get(const std::string& query) const { return admin.http("/cfg/cgi?sid=" + admin.sid + "&" + query); }
};

TEST_F(JsonActionsRun, RefusalsViewStatePagesAndTheWizardsSteps) {
  ASSERT_TRUE(admin.start());
  struct {
    const char* query;
    const char* error;
  } refusals[] = {
      {"area=monitors&action=cRED_LIST&type=list", "unknown action"},
      {"area=monitors&action=cred_list", "unknown credential action type"},
      {"area=creds&action=credentials&type=Test", "unknown credential action type"},
      {"area=device&action=vsphere&type=nothing", "unknown vsphere action type"},
      {"area=device&action=device&type=discoverpage", "unknown device action type"},
      {"area=tools&action=tools&type=", "unknown tools action type"},
      {"area=site&action=site&type=x", "unknown site action type"},
      {"area=monitors&action=monitor&type=add_Monitor", "unknown monitor action type"},
      {"area=dashboard&action=dashboard&type=none", "unknown dashboard action type"},
  };
  for (const auto& r : refusals) {
    const answer a = get(r.query);
    EXPECT_EQ(a.status, "HTTP/1.1 400 Invalid request") << r.query << "\n" << a.raw;
    EXPECT_NE(a.raw.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << r.query;
    EXPECT_EQ(a.body, std::string("{\"error\":\"") + r.error + "\"}") << r.query;
  }

  // The wizard's first step and the ranges it stored: this host's subnets.
  answer a = get("area=device&action=device&type=discover&request=1");
  EXPECT_EQ(a.body, R"({"data":null,"status":"completed"})") << a.raw;
  a = get("area=device&action=device&type=ipRange");
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  nlohmann::json want = nlohmann::json::array();
  xml_ptr subnets = local_subnets_xml();
  const xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
  for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next)
    want.push_back({{"item", {{"end", xml_get_text(it->child, "end", "")}, {"start", xml_get_text(it->child, "start", "")}}}});
  EXPECT_EQ(kxtest::sh("printf '%s' '" + a.body + "' | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin), "
                       "sort_keys=True, separators=(\",\", \":\")), end=\"\")'"),
            want.dump());

  // The view state under another area, as JSON.
  a = get("area=tools&action=vs_xml");
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  const nlohmann::json vs = nlohmann::json::parse(a.body, nullptr, false);
  ASSERT_TRUE(vs.is_object()) << a.body;
  EXPECT_EQ(vs["wiz"]["discover"]["mode"], "ip") << a.body;

  // The pages are HTML, everything else of the handler is not.
  for (const char* type : {"initialPage", "discoverPage", "discoveryResultPage"}) {
    a = get(std::string("area=device&action=device&type=") + type);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << type;
    EXPECT_NE(a.raw.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << type;
    EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << type;
  }

  // The choice not to see the start wizard again, as the site settings file holds it.
  a = get("area=device&action=device&type=discover&request=5");
  EXPECT_EQ(a.body, R"({"data":null,"status":"completed"})") << a.raw;
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/serversettings.x", "startwizard"), "startwizard=false\n");
}

TEST_F(JsonActionsRun, TheFirstPageIsGettingStartedAndItsWizardShowsTheRanges) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::as_fresh_installation(svc);
  ASSERT_TRUE(svc.start()) << kxtest::read_all(svc.out);
  // The getting-started page's link leads to the wizard, whose script fills in this host's ranges.
  const kx_test::browser_run run = kx_test::browser_pages(
      svc.base(), admin.store.admin, admin.store.admin_password,
      {{"json_getting_started", "/cfg/cgi?sid={sid}&area=self&action=firstpage", "document.getElementById('methods')",
        "document.getElementById('discover').click()"},
       {"json_discovery_wizard", "", "document.querySelectorAll('#ranges tbody tr').length > 0", ""}});
  ASSERT_TRUE(run.error.empty()) << run.error;
  const kx_test::page_seen* start = run.find("json_getting_started");
  ASSERT_TRUE(start);
  EXPECT_TRUE(kx_test::page_clean(*start));
  EXPECT_EQ(start->title, "Getting started") << start->url;
  EXPECT_NE(start->url.find("type=initialPage"), std::string::npos) << start->url;
  const kx_test::page_seen* wizard = run.find("json_discovery_wizard");
  ASSERT_TRUE(wizard);
  EXPECT_TRUE(kx_test::page_clean(*wizard));
  EXPECT_EQ(wizard->title, "Discovery wizard") << wizard->url;
  EXPECT_NE(wizard->url.find("type=discoverPage"), std::string::npos) << wizard->url;
}

}  // namespace
