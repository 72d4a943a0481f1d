// The SNMP User Experience monitor made through its form in headless Chromium against
// `kxservice debug` and Debian's snmpd on loopback: after the sign-in form, the administrator adds,
// from the device's page, one monitor that compares an INTEGER the agent serves as a number and one
// that compares sysLocation.0 as a text, each with a condition entered in the form's condition
// editor. Both go up; a changed condition that the agent's value no longer meets takes the first
// down, its status giving the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "monitors/snmp_agent_fixture.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

const std::string browser_script = kx_test::chromium_path() + R"PY(
import re
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, step, agent_port, value_oid, edit_id = sys.argv[1:10]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def field(name):
    return d.find_element(By.CSS_SELECTOR, '[name="' + name + '"]')


def typed(name, value):
    f = field(name)
    f.clear()
    f.send_keys(value)


def add_snmp_monitor(settings, choices, name):
    """From the device's page: the kind chosen by its name, its form filled in and saved."""
    d.find_element(By.ID, 'addmonitor').click()
    if not until('the kinds', 30, "document.getElementById('kinds')"):
        return None
    link = d.find_element(By.CSS_SELECTOR, "a.kind[data-type='24']")
    seen = {'kind_label': link.text}
    link.click()
    if not until('the form', 30, "document.getElementById('monform')") or not w.open_panels():
        return None
    seen['address'] = field('object/nv/addr').get_attribute('value')
    seen['suggested'] = [Select(field('math.mode')).first_selected_option.text, field('math.value').get_attribute('value')]
    seen['id'] = re.search(r'[?&]id=([0-9]+)', d.find_element(By.ID, 'monform').get_attribute('action')).group(1)
    typed('object/nv/ui/name', name)
    for n in ('object/testing/up', 'object/testing/warn', 'object/testing/down', 'object/testing/lost'):
        typed(n, '2')
    for n, value in settings:
        typed(n, value)
    for n, text in choices:
        Select(field(n)).select_by_visible_text(text)
    shot('snmp_ux_form_' + name)
    d.find_element(By.ID, 'save').click()
    if not until('the device page again', 30, "document.getElementById('addmonitor')"):
        return None
    return seen


def create():
    sid = chromium.session_of(d.current_url)
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=groups&action=edit&id=2')
    if not until('the device page', 30, "document.getElementById('addmonitor')"):
        return
    out['number'] = add_snmp_monitor(
        [('object/nv/port', agent_port), ('object/nv/oid', value_oid), ('math.value', '5')],
        [('math.mode', 'equal to')], 'value')
    out['text'] = add_snmp_monitor(
        [('object/nv/port', agent_port), ('object/nv/oid', '1.3.6.1.2.1.1.6.0'), ('text.value', 'row 2.b')],
        [('object/nv/compmode', 'a text'), ('math.mode', '(no condition)'), ('text.mode', 'contains')], 'location')


def change():
    sid = chromium.session_of(d.current_url)
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=monitors&action=edit&id=' + edit_id)
    if not until('the monitor form', 30, "document.getElementById('monform')") or not w.open_panels():
        return
    rows = d.find_elements(By.CSS_SELECTOR, '#cond-math tr.condition')
    out['rows'] = [[c.get_attribute('value') for c in r.find_elements(By.CSS_SELECTOR, 'input, select')] for r in rows]
    # The stored condition is the first row; the new, empty one follows it.
    d.find_elements(By.CSS_SELECTOR, '[name="math.value"]')[0].clear()
    d.find_elements(By.CSS_SELECTOR, '[name="math.value"]')[0].send_keys('6')
    shot('snmp_ux_form_changed')
    d.find_element(By.ID, 'save').click()
    until('the page after the save', 30, "!document.getElementById('monform')")


def walk():
    w.login(base, user, password)
    if not until('the first page', 60, "location.href.indexOf('sid=') >= 0"):
        return
    create() if step == 'create' else change()


w.run(walk)
)PY";

class SnmpUxFormRun : public kx_snmp_test::snmp_agent {};

TEST_F(SnmpUxFormRun, AMonitorMadeInTheFormGoesUpWhenItsConditionHoldsAndDownWithTheReasonWhenNot) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  kxtest::write_device(svc, {});
  ASSERT_TRUE(admin.start());
  kxtest::write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  auto browse = [&](const std::string& step, const std::string& id) {
    // The account's name and password are chosen to be hostile: each argument is quoted.
    auto quoted = [](const std::string& a) {
      std::string q = "'";
      for (char ch : a) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      return q + "'";
    };
    std::string command = "timeout 280 /usr/bin/python3";
    for (const std::string& a : {svc.inst.tmp.path + "/browser.py", svc.base(), svc.inst.tmp.path + "/profile-" + step,
                                 kx_test::artefacts(), admin.store.admin, admin.store.admin_password, step,
                                 std::to_string(port_), value_oid(1), id.empty() ? std::string("0") : id})
      command += " " + quoted(a);
    const std::string got = kxtest::sh(command);
    nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
    EXPECT_TRUE(seen.is_object()) << got;
    if (!seen.is_object()) return nlohmann::json::object();
    EXPECT_EQ(seen["waits"], nlohmann::json::array()) << seen.dump(2);
    EXPECT_FALSE(seen.contains("error")) << seen.dump(2);
    EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << seen.dump(2);
    for (const auto& line : seen["console"])
      EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << seen.dump(2);
    return seen;
  };

  const nlohmann::json made = browse("create", "");
  const std::string all = made.dump(2);
  ASSERT_TRUE(made.contains("number") && made["number"].is_object()) << all;
  ASSERT_TRUE(made.contains("text") && made["text"].is_object()) << all;
  EXPECT_EQ(made["number"].value("kind_label", ""), "SNMP User Experience") << all;
  EXPECT_EQ(made["number"].value("address", ""), "127.0.0.1") << "taken from the device\n" << all;
  // An empty number condition list suggests that the value answers at all.
  EXPECT_EQ(made["number"]["suggested"], nlohmann::json::parse("[\"at least\", \"0\"]")) << all;
  const std::string number = made["number"].value("id", ""), text = made["text"].value("id", "");
  ASSERT_FALSE(number.empty()) << all;
  ASSERT_FALSE(text.empty()) << all;
  const std::string c = svc.inst.dir + "/config/monitors/";
  EXPECT_EQ(kxtest::record_paths(c + number + ".x", "typeid nv/compmode nv/oid nv/math/or0/and0/mode "
                                                     "nv/math/or0/and0/value nv/port"),
            "typeid=24\nnv/compmode=math\nnv/oid=" + value_oid(1) + "\nnv/math/or0/and0/mode=eq\n"
            "nv/math/or0/and0/value=5\nnv/port=" + std::to_string(port_) + "\n");
  EXPECT_EQ(kxtest::record_paths(c + text + ".x", "nv/compmode nv/text/or0/and0/mode nv/text/or0/and0/value nv/math/or0"),
            "nv/compmode=text\nnv/text/or0/and0/mode=seek\nnv/text/or0/and0/value=row 2.b\nnv/math/or0=<none>\n");
  EXPECT_TRUE(admin.all_pass({std::stoll(number), std::stoll(text)})) << svc.inst.log();

  // The agent's 5 is no longer equal to the condition's 6: down, saying why.
  const nlohmann::json changed = browse("change", number);
  EXPECT_EQ(changed["rows"], nlohmann::json::parse("[[\"1\", \"eq\", \"5\"], [\"1\", \"\", \"\"]]")) << changed.dump(2);
  EXPECT_EQ(kxtest::record_paths(c + number + ".x", "nv/math/or0/and0/mode nv/math/or0/and0/value"),
            "nv/math/or0/and0/mode=eq\nnv/math/or0/and0/value=6\n");
  std::string status;
  EXPECT_TRUE(kxtest::wait_for([&] {
    status = admin.status_text(std::stoll(number));
    return status.find("The returned value did not meet the specified parameters") != std::string::npos;
  }, 120000)) << status;
  EXPECT_TRUE(admin.all_pass({std::stoll(text)}, "beside the one that went down"));
}

}  // namespace
