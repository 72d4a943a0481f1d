// The getting-started page of a fresh installation in headless Chromium after a real form login to
// `kxservice debug`: it shows how many monitors a fixture network scan has ready to add, and its
// add-monitor dialog, with the device chosen in the walk of the containers (only devices are
// offered) and the credential picked from the user's listing, creates a ping monitor of 127.0.0.1 under the device and shows its id.
// The record file, read by the outside reader, holds the address and the credential; the
// credential's hostile name shows as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "page_user.h"
#include "record_read.h"
#include "harness/test_paths.h"

namespace {

// The browser's walk: the landing with its count, the dialog with its device and credential lists
// and the creation. Every wait is bounded; prints one JSON report (screenshots go to the
// third argument's folder).
const std::string browser_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, cred = sys.argv[1:7]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def text(css):
    return d.find_element(By.CSS_SELECTOR, css).get_attribute('textContent')


ADDED = "document.getElementById('added').textContent"


def walk():
    w.login(base, user, password)
    if until('the count', 30, "document.getElementById('toadd') && document.getElementById('toadd').textContent !== ''"):
        out['landing'], out['title'], out['toadd'] = d.current_url, d.title, text('#toadd')
        out['text'] = d.execute_script('return document.body.innerText;')
        shot('getting_started_count')
        d.find_element(By.ID, 'openadd').click()
    if until('the credentials', 30, "document.querySelectorAll('#credid option').length > 0"):
        out['creds'] = [[o.get_attribute('value'), o.get_attribute('textContent')]
                        for o in d.find_elements(By.CSS_SELECTOR, '#credid option')]
        out['devices'] = [o.get_attribute('value') for o in d.find_elements(By.CSS_SELECTOR, '#parentid option')]
        Select(d.find_element(By.ID, 'typeid')).select_by_value('16')
        # The device is found in the walk by its name; a group is opened, never offered.
        if not w.pick_monitor('parentid', [3], 2, 'monpick-choose'):
            return
        out['offered'] = d.execute_script("return Array.from(document.querySelectorAll('div.monpick button.monpick-choose'))"
                                          ".map(function (b) { return b.getAttribute('data-id'); });")
        d.find_element(By.ID, 'deviceip').clear()
        d.find_element(By.ID, 'deviceip').send_keys('127.0.0.1')
        Select(d.find_element(By.ID, 'credid')).select_by_value(cred)
        shot('getting_started_dialog')
        d.find_element(By.ID, 'create').click()
        if until('the new monitor', 30, ADDED + " !== ''"):
            out['created'] = text('#added')
            shot('getting_started_created')
    out['images'] = d.execute_script("return document.querySelectorAll('#start img').length;")


w.run(walk)
)PY";

// A walk of a fresh installation's page by its fifth argument: "dialog" opens the add-monitor dialog
// where no credential is stored (what it says, whether Create can be clicked); "byhand" clicks "Add
// devices by hand" (the heading and the address field of the page it leads to).
const std::string fresh_page_script = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password, step = sys.argv[1:7]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def walk():
    w.login(base, user, password)
    if not until('the page', 30, "document.getElementById('openadd')"):
        return
    if step == 'dialog':
        d.find_element(By.ID, 'openadd').click()
        if until('the dialog\'s word', 30, "document.getElementById('added').textContent !== ''"):
            out['said'] = d.find_element(By.ID, 'added').get_attribute('textContent')
            out['create_enabled'] = d.find_element(By.ID, 'create').is_enabled()
            shot('getting_started_no_credential')
    else:
        d.find_element(By.ID, 'adddevice').click()
        if until('the next page', 30, "document.getElementById('heading') && !document.getElementById('adddevice')"):
            out['heading'] = d.find_element(By.ID, 'heading').get_attribute('textContent')
            out['address_field'] = len(d.find_elements(By.ID, 'addr'))
            shot('getting_started_by_hand')


w.run(walk)
)PY";

// The report of fresh_page_script's `step` on a fresh installation without credentials, checked
// for what no walk may meet; {} when none came.
nlohmann::json fresh_page_walk(const std::string& step) {
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kxtest::as_fresh_installation(svc);
  if (!admin.start()) {
    ADD_FAILURE() << "the service did not start";
    return nlohmann::json::object();
  }
  namespace kit = kx_test::page_kit_detail;
  kxtest::write_file(svc.inst.tmp.path + "/browser.py", fresh_page_script);
  const std::string got = kxtest::sh("timeout 120 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() +
                                     " " + svc.inst.tmp.path + "/profile " + kx_test::artefacts() + " " +
                                     kit::quoted(admin.store.admin) + " " + kit::quoted(admin.store.admin_password) +
                                     " " + step);
  nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
  EXPECT_TRUE(seen.is_object()) << got;
  if (!seen.is_object()) return nlohmann::json::object();
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << seen.dump(2);
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
  return seen;
}

}  // namespace

TEST(GettingStartedAddRun, TheCountAndTheAddMonitorDialogWithAListedCredential) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kxtest::as_fresh_installation(svc);
  // The network scan: two scanned addresses with 3 and 4 monitors checked; an added one no longer counts.
  kxtest::write_file(svc.inst.dir + "/config/networkscan.x",
                     "<misc><id>1700000001</id><typeid>3899981</typeid><entries>"
                     "<entry><file>81</file><ip>10.80.0.11</ip><state>scanned</state><checkcount>3</checkcount></entry>"
                     "<entry><file>82</file><ip>10.80.0.12</ip><state>added</state><checkcount>5</checkcount></entry>"
                     "<entry><file>83</file><ip>10.80.0.13</ip><state>scanned</state><checkcount>4</checkcount></entry>"
                     "</entries></misc>");
  ASSERT_TRUE(admin.start());
  namespace kit = kx_test::page_kit_detail;
  const std::string name = kx_test::hostile("Cred");
  const std::string cred = admin.add_credential(
      "object/nv/ui/name=" + kit::form_value(name) +
      "&object/categories/snmp=true&object/init/secret0exist=true&object/init/secret0=u"
      "&object/init/secret1exist=true&object/init/secret1=p&object/init/opt1=true");
  ASSERT_FALSE(cred.empty());

  const std::string shots = kx_test::artefacts();
  kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  const std::string got = kxtest::sh("timeout 120 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() +
                                     " " + svc.inst.tmp.path + "/profile " + shots + " " + kit::quoted(admin.store.admin) +
                                     " " + kit::quoted(admin.store.admin_password) + " " + cred);
  const nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << got;
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_NE(seen.value("landing", "").find("type=initialPage"), std::string::npos) << all;
  EXPECT_EQ(seen.value("title", ""), "Getting started") << all;
  EXPECT_EQ(seen.value("toadd", ""), "Monitors ready to add from the network scan: 7") << all;
  EXPECT_EQ(seen.value("text", "[/").find("[/"), std::string::npos) << "a template marker shows: " << all;
  // The listing's one credential, its name as text.
  EXPECT_EQ(seen.value("creds", nlohmann::json()), nlohmann::json::array({{cred, name}})) << all;
  // The page lists no container; the walk offers the devices of the group, the device 2, never
  // the group 3.
  EXPECT_EQ(seen.value("devices", std::vector<std::string>{}), std::vector<std::string>{""}) << all;
  const std::vector<std::string> offered = seen.value("offered", std::vector<std::string>{});
  EXPECT_NE(std::find(offered.begin(), offered.end(), "2"), offered.end()) << all;
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "3"), offered.end()) << all;
  const std::string created = seen.value("created", ""), before = "Monitor ", after = " was created.";
  const std::string id = created.size() > before.size() + after.size() && created.rfind(before, 0) == 0 &&
                                 created.ends_with(after)
                             ? created.substr(before.size(), created.size() - before.size() - after.size())
                             : "";
  ASSERT_TRUE(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) << all;
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/monitors/" + id + ".x",
                                 "typeid parentid nv/addr nv/cred/monitoring"),
            "typeid=16\nparentid=2\nnv/addr=127.0.0.1\nnv/cred/monitoring=" + cred + "\n");
  // The markup in the credential's name stayed text: no element made of it, no script of it run.
  EXPECT_EQ(seen.value("images", -1), 0) << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
  for (const char* shot : {"getting_started_count", "getting_started_dialog", "getting_started_created"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

// A fresh installation stores no credential: the dialog says so and where one is added, and Create
// stays off, since the server would add the monitor and then answer that no credential was named.
TEST(GettingStartedAddRun, WithoutAStoredCredentialTheDialogSaysSoAndCreatesNothing) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const nlohmann::json seen = fresh_page_walk("dialog");
  EXPECT_EQ(seen.value("said", ""),
            "No credential is stored yet, and a monitor added here takes one: add one under Administration, "
            "Credentials, then open this dialog again.")
      << seen.dump(2);
  EXPECT_EQ(seen.value("create_enabled", true), false) << seen.dump(2);
}

// "Add devices by hand" opens the form that adds a device, not the list of the devices there are.
TEST(GettingStartedAddRun, AddDevicesByHandOpensTheAddDeviceForm) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const nlohmann::json seen = fresh_page_walk("byhand");
  EXPECT_EQ(seen.value("heading", ""), "Add New Device") << seen.dump(2);
  EXPECT_EQ(seen.value("address_field", 0), 1) << seen.dump(2);
}
