// Pages of another origin against a signed-in browser, in headless Chromium against the real
// kxservice: a page on another port of the same host (same site, so the sign-in cookies go along)
// and one of another site (127.0.0.2) each post a rename of a monitor with the right session id
// and load the sign-out as an image; nothing changes and the session lives on, while the same
// rename from the interface's own page is saved and its pages run without a script error.
#include <gtest/gtest.h>

#include <string>

#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "store_records.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

const std::string browser_script = kx_test::chromium_path() + R"PY(
import chromium
import http.server, json, sys, threading
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

base, profile, other_port, site_port = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
attack = {'page': ''}

class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = attack['page'].encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass

for host, port in (('127.0.0.1', other_port), ('127.0.0.2', site_port)):
    s = http.server.ThreadingHTTPServer((host, port), Page)
    threading.Thread(target=s.serve_forever, daemon=True).start()

res = {'errors': []}
d = chromium.start_logged(profile)
log = chromium.PageLog(d, res['errors'].append)
def settled():
    WebDriverWait(d, 60).until(lambda d: d.execute_script('return document.readyState') == 'complete')
try:
    url = chromium.sign_in(d, base, 'Pat', 'pw')
    sid = url.split('sid=')[1].split('&')[0]
    edit = base + '/cfg/cgi?sid=' + sid + '&area=monitors&action=edit&id=10'
    def name():
        d.get(edit)
        settled()
        found = d.find_elements(By.ID, 'montitle')
        return found[0].text if found else 'no edit page: ' + d.current_url
    res['before'] = name()
    log.drain('the edit page')
    form = ('<form id="f" method="post" action="' + edit + '&save=true">'
            '<input name="object/nv/ui/name" value="%s"><input name="save" value="true"></form>')
    # The interface's own page posts the rename: it is saved.
    page = d.find_element(By.TAG_NAME, 'html')
    d.execute_script('document.body.insertAdjacentHTML("beforeend", arguments[0]); document.getElementById("f").submit();',
                     form % 'Renamed')
    WebDriverWait(d, 60).until(EC.staleness_of(page))
    settled()
    res['own answer'] = d.current_url.replace(sid, '{sid}')
    res['own'] = name()
    log.drain('the renamed edit page')
    for label, origin in (('other port', 'http://127.0.0.1:%d' % other_port), ('other site', 'http://127.0.0.2:%d' % site_port)):
        attack['page'] = ('<html><body><img src="' + base + '/cfg/cgi?sid=' + sid + '&area=self&action=logout">' +
                          form % 'Hacked' + '<script>setTimeout(function () { document.getElementById("f").submit(); }, 500);'
                          '</script></body></html>')
        d.get(origin + '/attack.htm')
        WebDriverWait(d, 60).until(lambda d: d.current_url.startswith(base))
        settled()
        refused = d.find_elements(By.ID, 'error')
        res[label] = {'answer': refused[0].text if refused else d.current_url.replace(sid, '{sid}'), 'name': name()}
        log.deliberate.add(edit + '&save=true')
        log.drain(label)
        res['errors'] = [e for e in res['errors'] if 'on ' + label not in e]
finally:
    d.quit()
print(json.dumps(res, sort_keys=True))
)PY";

}  // namespace

TEST(CrossOriginRun, APageOfAnotherOriginChangesNothingWithTheSessionId) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "users/5001.x", "<user><id>5001</id><typeid>3899996</typeid><password>pw</password>"
                                 "<nv><ui><name>Pat</name></ui></nv></user>");
  write_file(c + "serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  write_file(c + "logsettings.x", "<misc><id>5101</id><typeid>3899988</typeid><nv><rights><webdenied>true</webdenied>"
                                  "</rights></nv></misc>");
  write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1"
                               "</addr></nv><parentid>3</parentid><col><u0>10</u0></col></device>");
  write_file(c + "monitors/10.x", kxtest::monitor_record(10, 16, "Original", "<addr>127.0.0.1</addr>"));
  ASSERT_TRUE(svc.start()) << svc.condition();
  write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  const std::string other_port = std::to_string(kxtest::free_port()), site_port = std::to_string(kxtest::free_port());
  const std::string got = sh("timeout 300 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() + " " +
                             svc.inst.tmp.path + "/profile " + other_port + " " + site_port);
  SCOPED_TRACE(got);
  EXPECT_NE(got.find("\"before\": \"Original\""), std::string::npos);
  EXPECT_NE(got.find("\"own\": \"Renamed\""), std::string::npos) << "the interface's own post is saved";
  // Refused by the Origin check (same site: the cookies went along), refused all the same across
  // sites; the sign-out image changed nothing either: the edit page still opens in the session.
  for (const char* label : {"\"other port\": {", "\"other site\": {"}) {
    const size_t at = got.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    EXPECT_NE(got.find("\"answer\": \"403 Request from another site refused\", \"name\": \"Renamed\"", at), std::string::npos) << label;
    EXPECT_EQ(got.substr(at, got.find('}', at) - at).find("Hacked"), std::string::npos) << label;
  }
  EXPECT_NE(got.find("\"errors\": []"), std::string::npos) << "the pages run without a script error";
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("cross-origin request refused | ip(127.0.0.1) path(/cfg/cgi) "
                                                     "site(same-site) origin(http://127.0.0.1:" + other_port + ")"); },
                       10000))
      << svc.inst.log();
  EXPECT_EQ(svc.inst.log().find("sid="), std::string::npos) << "the session id stays out of the log";
}
