// An administrator's morning in headless Chromium against `kxservice debug`, by clicking only after
// the sign-in form: the device manager's form adds a device of loopback with a device type chosen
// from a list and a parent chosen in the walk of the containers, its page adds a ping, a TCP port (telnet) and an HTTP monitor, each
// form taking the device's address and naming its kind, and the detailed status view shows the
// three up against a web server of the test. The SOAP API (python3-zeep) lists the device's
// monitors by name, and the sign-out ends the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

// A Python script drives the browser and leaves one JSON report, and the C++ test judges that
// report against the records on disk, the SOAP answer and a last HTTP request. The walk makes no
// checks itself: it notes what each page showed and returns early when a page it needs does not
// come, so later keys are then absent from the report. The device id and the monitor ids read from
// the pages tie the parts together, as they name the record files, the status rows and the SOAP
// argument. The six arguments are taken by position.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import re
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, web = sys.argv[1:7]
w = chromium.Walk(profile, shots)
d, out, until, shot = w.d, w.report, w.until, w.shot


def field(name):
    return d.find_element(By.CSS_SELECTOR, '[name="' + name + '"]')


def typed(name, value):
    f = field(name)
    f.clear()
    f.send_keys(value)


def add_monitor(kind, settings):
    """From the device's page: the kind chosen by its name, the form read, settings typed, saved."""
    d.find_element(By.ID, 'addmonitor').click()
    if not until('the kinds', 30, "document.getElementById('kinds')"):
        return None
    link = d.find_element(By.CSS_SELECTOR, "a.kind[data-type='%s']" % kind)
    seen = {'kind_label': link.text}
    link.click()
    if not until('the form of kind ' + kind, 30, "document.getElementById('monform')") or not w.open_panels():
        return None
    seen['heading'] = d.find_element(By.ID, 'montitle').text
    seen['state'] = d.find_element(By.ID, 'monstate').text
    seen['address'] = field('object/nv/addr').get_attribute('value')
    seen['alerting'] = d.find_element(By.CSS_SELECTOR, '[name="object/nv/cred/alerting"]').tag_name
    seen['id'] = re.search(r'[?&]id=([0-9]+)', d.find_element(By.ID, 'monform').get_attribute('action')).group(1)
    for name in ('object/testing/up', 'object/testing/warn', 'object/testing/down', 'object/testing/lost'):
        typed(name, '2')
    for name, value in settings:
        typed(name, value)
    shot('device_walk_monitor_' + kind)
    d.find_element(By.ID, 'save').click()
    return seen


def walk():
    w.login(base, user, password)
    if not until('the side menu', 30, "document.getElementById('m-devices')"):
        return
    d.find_element(By.ID, 'm-devices').click()
    if not until('the device manager', 30, "document.getElementById('adddeviceform')"):
        return
    d.find_element(By.ID, 'adddeviceform').click()
    if not until('the device form', 30, "document.getElementById('nv-devicetype')"):
        return
    out['form_title'] = d.title
    out['types'] = [o.text for o in Select(d.find_element(By.ID, 'nv-devicetype')).options]
    out['listed'] = [o.text for o in Select(d.find_element(By.ID, 'parentid')).options]
    # The parents the walk of the containers offers at the root, by name.
    if until('the walk of the parents', 30, "document.querySelector('div.monpick[data-for=\"parentid\"] button.monpick-choose')"):
        out['parents'] = d.execute_script(
            "return Array.from(document.querySelectorAll('div.monpick[data-for=\"parentid\"] li')).filter(function (li) {"
            " return li.querySelector('button.monpick-choose'); }).map(function (li) {"
            " return li.querySelector('button.monpick-open, strong').textContent; });")
    typed('object/nv/ui/name', 'web host')
    typed('object/nv/addr', '127.0.0.1')
    Select(d.find_element(By.ID, 'nv-devicetype')).select_by_visible_text('Server')
    if not w.choose_named('parentid', 'All Managed Devices'):
        return
    shot('device_walk_device_form')
    d.find_element(By.ID, 'apply').click()
    if not until('the device page', 30, "document.getElementById('addmonitor')"):
        return
    out['device'] = d.find_element(By.ID, 'grpform').get_attribute('data-id')
    monitors = [('16', []), ('31', [('object/nv/port', web)]), ('7', [('object/nv/port', web)])]
    out['monitors'] = []
    for kind, settings in monitors:
        seen = add_monitor(kind, settings)
        if seen is None:
            return
        out['monitors'].append(seen)
        # Saved, the device's page is back.
        if not until('the device page again', 30,
                     "document.getElementById('addmonitor') && "
                     "document.getElementById('grpform').getAttribute('data-id') === '%s'" % out['device']):
            return
    # The device's ping picked in the walk of the containers beside "Link a monitor".
    if w.pick_monitor('linkmember', ['All Managed Devices', 'web host'], 'Ping'):
        out['linkable'] = [o.text for o in Select(d.find_element(By.ID, 'linkmember')).options]
    # The detailed status view, drilled down to the device (the menu at the top again, as the walk
    # scrolled the page to its monitor).
    d.execute_script('window.scrollTo(0, 0);')
    d.find_element(By.ID, 'm-detail').click()
    # The rows are drawn afresh after every poll: each click finds its link in the same script.
    drill = ("var own = document.querySelector('#r%s a.drill'); if (own) { own.click(); return 'device'; }"
             " var up = Array.from(document.querySelectorAll('#rows a.drill')).filter(function (a) {"
             " return a.textContent.indexOf('Managed') >= 0; })[0]; if (up) { up.click(); return 'group'; }"
             " return ''; ") % out['device']
    for _ in range(4):
        if not until('the status rows', 30, "document.querySelectorAll('#rows tr').length > 0"):
            return
        here = d.current_url
        went = d.execute_script(drill)
        if went:
            until('the next status page', 30, "location.href !== '%s'" % here)
        if went != 'group':
            break
    ids = [m['id'] for m in out['monitors']]
    up = " && ".join("(document.getElementById('r%s') || {}).getAttribute && "
                     "document.getElementById('r%s').getAttribute('data-s') === '6'" % (i, i) for i in ids)
    until('the three monitors up', 120, up)
    out['rows'] = d.execute_script(
        "return Array.from(document.querySelectorAll('#rows tr')).map(function (tr) {"
        " return [tr.id, tr.getAttribute('data-s'), tr.textContent]; });")
    out['summary'] = d.find_element(By.ID, 'summary').text
    shot('device_walk_status')
    # The SOAP API before the sign-out.
    out['sid'] = re.search(r'sid=([^&]+)', d.current_url).group(1)
    # The sign-in page asked while signed in says who is, and leads on in the same session.
    d.get(base + '/login_form.htm')
    if until('the signed-in page', 30, "document.getElementById('signedin')"):
        out['signed_in'] = d.find_element(By.ID, 'signedin').text
        d.find_element(By.ID, 'continue').click()
        until('the first page again', 30, "document.getElementById('signout')")
        out['continued_sid'] = re.search(r'sid=([^&]+)', d.current_url).group(1)
    out['signout'] = [f.get_attribute('action') for f in d.find_elements(By.CSS_SELECTOR, 'form[action*="action=logout"]')]
    if out['signout']:
        d.find_element(By.ID, 'signout').click()
        until('the signed-out page', 30, "document.title === 'Signed out'")
        out['after_signout'] = d.title


w.run(walk)
)PY";

// The device's monitors as the SOAP API names them (zeep built from the service's WSDL).
const char* const soap_script = R"PY(
import json, sys
import requests
from requests.auth import HTTPDigestAuth
from zeep import Client
from zeep.transports import Transport

base, user, password, device = sys.argv[1:5]
s = requests.Session()
s.auth = HTTPDigestAuth(user, password)
cfg = Client(base + "/soap/config.asmx?wsdl", transport=Transport(session=s)).service
found = cfg.GroupListMembersDesc(group_id=int(device))
items = found if isinstance(found, list) else (found["_value_1"] or [])
print(json.dumps(sorted({c.tag.split("}")[-1]: c.text for c in e}.get("name") or "" for e in items)))
)PY";

// Tells whether something accepts connections on this port of 127.0.0.1. It serves as the
// readiness probe of the web server, so it may run many times: every call makes its own socket and
// closes it again, whether the connect succeeded or not.
bool tcp_open(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a port without a listener refuses at once, so a call made too early comes back
  // false rather than hanging. The result is kept in a variable because the socket must be closed
  // before returning.
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return ok;
}

// Two processes run side by side: the base fixture's start() runs the web server that is watched,
// with its own directory and log, while svc_ holds the service with its installation and its
// temporary directory.
class DeviceWalkRun : public kx_test::daemon_fixture {
 protected:
  kxtest::web_service_run svc_;
};

// The order matters: the records are written before the service starts, the web server listens
// before any monitor tests it, and the browser has finished before its report is read. The later
// checks rely on ids that the walk brought back.
TEST_F(DeviceWalkRun, ADeviceWithPingPortAndWebMonitorsIsAddedByClickingAndShowsUp) {
  // Skipping comes first, before any record is written or process started.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::string c = svc_.inst.dir + "/config/";
  std::filesystem::create_directories(c + "users");
  // The name Ida and the password pw are the ones handed to the browser script and to the SOAP
  // script below, so the three places must change together.
  kxtest::write_file(c + "users/6005.x", "<user><id>6005</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                         "<nv><ui><name>Ida</name></ui></nv></user>");
  // The walk looks for the side menu straight after signing in, so the start wizard is turned off
  // for this installation.
  kxtest::write_file(c + "serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false"
                                             "</startwizard></nv></misc>");
  // The web server the monitors watch: its port is also the TCP port of the telnet monitor.
  const uint16_t web = kxtest::free_port();
  // With an index page in its directory, http.server answers a request for / with this page
  // instead of a listing of the directory.
  write_file("index.html", "<html><body>served</body></html>");
  ASSERT_TRUE(start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir(),
                     std::to_string(web)},
                    [&] { return tcp_open(web); }, 20000))
      << log();
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);

  const std::string shots = kx_test::artefacts();
  kxtest::write_file(svc_.inst.tmp.path + "/browser.py", browser_script);
  // The arguments follow the order in which the script unpacks sys.argv: base address, browser
  // profile, screenshot directory, user, password, web port. The limit of 280 seconds has to leave
  // room for the script's own waits, of which the one for the three monitors alone may take 120.
  const std::string got = kxtest::sh("timeout 280 /usr/bin/python3 " + svc_.inst.tmp.path + "/browser.py " +
                                     svc_.base() + " " + svc_.inst.tmp.path + "/profile " + shots + " Ida pw " +
                                     std::to_string(web));
  // Text before the first brace is skipped. Without a brace, find gives npos, min turns that into
  // the length, and substr yields an empty string instead of throwing. Parsing with exceptions off
  // then gives a discarded value, which the next assertion reports along with the raw output.
  // Nothing but white space may follow the JSON.
  const nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << got;
  // The whole report goes with the failure messages, since a failed check is often explained by an
  // earlier step of the walk.
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_EQ(seen.value("form_title", ""), "Device Add") << all;
  // The device types of the server settings, and groups (no device, no SmartGroup) as parents,
  // offered in the walk of the containers, none listed in the page.
  const auto types = seen.value("types", std::vector<std::string>{});
  // Reads through value() fall back to an empty default when the walk stopped before writing the
  // key, so the check fails with a message instead of throwing.
  EXPECT_GT(types.size(), 2u) << all;
  EXPECT_NE(std::find(types.begin(), types.end(), "Server"), types.end()) << all;
  // The script reads these options before it chooses a parent, so the one entry is what the page
  // itself came with.
  EXPECT_EQ(seen.value("listed", std::vector<std::string>{}), std::vector<std::string>{"(none: Orphaned Objects)"}) << all;
  const auto parents = seen.value("parents", std::vector<std::string>{});
  EXPECT_NE(std::find(parents.begin(), parents.end(), "All Managed Devices"), parents.end()) << all;
  const std::string device = seen.value("device", "");
  // An empty id would make the record path and the SOAP call below meaningless, so the test ends
  // here.
  ASSERT_FALSE(device.empty()) << all;
  // The form was given the visible text "Server", while the record holds the lower-case value
  // "server".
  EXPECT_EQ(kxtest::record_paths(c + "groups/" + device + ".x", "nv/addr nv/devicetype"),
            "nv/addr=127.0.0.1\nnv/devicetype=server\n");

  // The label and the heading are separate because they can differ: the choice says "TCP port
  // (Telnet)" where the form says "Telnet". The heading is also the name expected in the saved
  // record, as the walk types no name.
  struct kind_case {
    const char* label;    // the kind as the choice names it
    const char* heading;  // the new form's heading and kind
    const char* type;
  };
  // Entries are compared by index, so this order must stay that of the script's monitors list: 16,
  // 31, 7.
  const kind_case kinds[] = {{"Ping", "Ping", "16"}, {"TCP port (Telnet)", "Telnet", "31"}, {"HTTP", "HTTP", "7"}};
  // The sizes must agree before the loop indexes the report; a walk that stopped after the ping
  // would have left one entry.
  ASSERT_EQ(seen["monitors"].size(), std::size(kinds)) << all;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const nlohmann::json& m = seen["monitors"][i];
    SCOPED_TRACE(kinds[i].label);
    EXPECT_EQ(m.value("kind_label", ""), kinds[i].label) << all;
    EXPECT_EQ(m.value("heading", ""), kinds[i].heading) << all;
    EXPECT_EQ(m.value("state", ""), std::string("Kind: ") + kinds[i].heading) << all;
    EXPECT_EQ(m.value("address", ""), "127.0.0.1") << "taken from the device\n" << all;
    EXPECT_EQ(m.value("alerting", ""), "select") << all;
    // The script took this id from the form's action before saving, so a record found under it
    // shows that saving kept the id.
    const std::string id = m.value("id", "");
    EXPECT_EQ(kxtest::record_paths(c + "monitors/" + id + ".x", "typeid nv/addr nv/ui/name"),
              std::string("typeid=") + kinds[i].type + "\nnv/addr=127.0.0.1\nnv/ui/name=" + kinds[i].heading + "\n");
    // Up on the status view.
    bool up = false;
    // A row holds the element id, the state and the text. Rows are searched by id, so their order
    // on the page does not matter, and "6" is the state the script waited for. When that wait runs
    // out the rows are still collected, so the message shows the states reached.
    for (const auto& row : seen["rows"]) up = up || (row[0] == "r" + id && row[1] == "6");
    EXPECT_TRUE(up) << id << "\n" << all;
  }
  const auto linkable = seen.value("linkable", std::vector<std::string>{});
  // The option carries the device's name in brackets after the monitor's own name.
  EXPECT_NE(std::find(linkable.begin(), linkable.end(), "Ping (web host)"), linkable.end()) << all;

  // This script signs in by itself with HTTP digest, so it works although the browser's session
  // has already been signed out.
  kxtest::write_file(svc_.inst.tmp.path + "/soap.py", soap_script);
  // The names are sorted in Python, so the order is alphabetical and not that of creation, and
  // print adds the final newline. Comparing the whole list also rules out a fourth member.
  EXPECT_EQ(kxtest::sh("timeout 60 /usr/bin/python3 " + svc_.inst.tmp.path + "/soap.py " + svc_.base() + " Ida pw " +
                       device),
            "[\"HTTP\", \"Ping\", \"Telnet\"]\n");

  EXPECT_EQ(seen.value("signed_in", ""), "You are signed in as Ida.") << all;
  // The second id was read from the address after "continue" was clicked on the sign-in page; a
  // fresh sign-in would have brought another one.
  EXPECT_EQ(seen.value("continued_sid", ""), seen.value("sid", "")) << "no new session\n" << all;
  // These form actions are collected before the click, and the script signs out only when it found
  // one.
  EXPECT_FALSE(seen.value("signout", nlohmann::json::array()).empty()) << all;
  EXPECT_EQ(seen.value("after_signout", ""), "Signed out") << all;
  // The session signed out is gone.
  const kxtest::page_answer after = kxtest::curl_page(svc_.inst.tmp.path + "/nojar", svc_.base() + "/cfg/cgi?sid=" +
                                                          seen.value("sid", "") + "&area=devices&action=manage",
                                                      svc_.inst.tmp.path + "/body");
  // The request repeats the old session id in its address. Any status line other than that of a
  // served page passes, be it a redirect or an error.
  EXPECT_NE(after.status, "HTTP/1.1 200 ok") << after.raw;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  // Searching backwards from position 0 can match only at the start of the line, so this tests for
  // a prefix: console lines of a lower level are let through.
  for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
}

}  // namespace
