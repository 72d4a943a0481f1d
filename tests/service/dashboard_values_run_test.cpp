// The dashboard items of measured values against `kxservice debug`: a device "this machine" with a
// PING monitor of 127.0.0.1 and local memory, processor and drive monitors. After a real form login
// the ajax/dashboard programs of the home, device and monitor dashboards run in nodejs against a
// stub of the page's objects, the gauge pictures they name are opened by Pillow, and headless
// Chromium shows the monitor dashboard's dials and the home dashboard's top lists. A map document
// stays whole when the service is killed in the middle of a stream of map saves.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "page_user.h"
#include "web_run_support.h"

using kxtest::sh;
using kxtest::write_file;

namespace {

// One line per item: "<kind> <data as JSON>".
const char* const dashboard_stub = R"JS(
const vm = require('vm');
let got = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree() {} } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
for (const i of got.items) console.log(i.t + ' ' + JSON.stringify(got[i.id]));
)JS";

std::string monitor(int64_t id, uint32_t type, const std::string& name, const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>2</up><warn>2</warn><down>2</down><lost>2</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>20</maxtest><stats><enabled>true"
         "</enabled></stats><nv><ui><name>" + name + "</name></ui>" + nv + "</nv><parentid>4</parentid></monitor>";
}

std::string lines_of(const std::string& text, const std::string& kind) {
  std::string out;
  size_t at = 0;
  while ((at = text.find(kind + " ", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      const size_t end = text.find('\n', at);
      out += text.substr(at + kind.size() + 1, end - at - kind.size() - 1) + "\n";
    }
    at += kind.size();
  }
  return out.empty() ? "<none>" : out;
}

}  // namespace

TEST(DashboardValuesRun, GaugesTopListsAndUtilizationAfterAFormLogin) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>this machine</name></ui>"
                               "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>20</u0><u1>21</u1>"
                               "<u2>22</u2><u3>23</u3></col></device>");
  write_file(c + "monitors/20.x", monitor(20, 16, "ping loopback", "<addr>127.0.0.1</addr>"));
  write_file(c + "monitors/21.x", monitor(21, 35, "memory", "<tactic>local</tactic><instance><handle>wired</handle>"
                                                            "<desc>Physical memory</desc></instance><thold><metric>percent"
                                                            "</metric><avgspan>60</avgspan><avgmin>0</avgmin><lvmin>0</lvmin></thold>"));
  write_file(c + "monitors/22.x", monitor(22, 36, "cpu", "<tactic>local</tactic><instance><handle>_Total</handle>"
                                                         "<desc>All processors</desc></instance><thold><avgspan>60</avgspan>"
                                                         "<avgmax>101</avgmax><lvmax>101</lvmax></thold>"));
  write_file(c + "monitors/23.x", monitor(23, 200, "root drive", "<tactic>local</tactic><instance><handle>/</handle>"
                                                                 "<desc>/</desc></instance><thold><min>0</min></thold>"));
  // A report template saved without a name: the home dashboard's reports still offer it.
  write_file(c + "rtemplates/90.x", "<rtemplate><id>90</id><typeid>3899977</typeid><nv><ui><name></name></ui></nv>"
                                    "</rtemplate>");
  ASSERT_TRUE(admin.start());
  const std::string tmp = svc.inst.tmp.path;
  write_file(tmp + "/stub.js", dashboard_stub);
  std::string items;
  auto run = [&](const std::string& query) {
    const kxtest::page_answer a = admin.http("/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=dashboard" + query, "", true);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
    write_file(tmp + "/program.js", a.body);
    items = sh("/usr/bin/node " + tmp + "/stub.js " + tmp + "/program.js");
  };

  // The device dashboard, once the memory and processor monitors have values.
  const bool measured = kxtest::wait_for([&] {
    run("&tid=4");
    const std::string u = lines_of(items, "stat_utilization");
    return u.find("\"cpuload\":\"") != std::string::npos && u.find("\"memfree\":\"") != std::string::npos;
  }, 120000);
  ASSERT_TRUE(measured) << items << svc.inst.log();
  const std::string util = lines_of(items, "stat_utilization");
  EXPECT_NE(util.find("{\"statkind\":\"memavail\",\"monitors\":[{\"title\":\"Physical memory\",\"id\":\"21\""), std::string::npos) << util;
  EXPECT_NE(util.find("{\"statkind\":\"cpuload\",\"monitors\":[{\"title\":\"All processors\",\"id\":\"22\""), std::string::npos) << util;
  EXPECT_NE(util.find("{\"statkind\":\"driveavail\",\"monitors\":[{\"title\":\"/\",\"id\":\"23\""), std::string::npos) << util;

  // The home dashboard: the processor list, one row per device; "driveavail_p" and "ping" lists.
  run("");
  const std::string tops = lines_of(items, "stat_topxx");
  EXPECT_NE(tops.find("{\"statkind\":\"cpuload\",\"statcount\":\"10\",\"units\":{\"temp\":"), std::string::npos) << tops;
  EXPECT_NE(tops.find("\"id\":\"4\",\"ico\":"), std::string::npos) << tops;
  EXPECT_NE(tops.find("\"alt\":\"cpu\",\"type\":\"o\",\"lbl\":\"this machine\""), std::string::npos) << tops;
  EXPECT_NE(lines_of(items, "map_resource").find("\"name\":"), std::string::npos) << items;
  EXPECT_EQ(lines_of(items, "my_reports").rfind("{", 0), 0u) << items;

  // The processor monitor's dashboard: its gauge entry, and the picture it names.
  run("&tid=22");
  const std::string gauges = lines_of(items, "stat_guages");
  EXPECT_EQ(gauges.rfind("{\"id\":\"22\",\"stats\":\"true\",\"gaugeid\":\"3518940621\",\"gaugepass\":\"true\",\"entries\":[", 0), 0u)
      << gauges;
  EXPECT_NE(gauges.find("{\"statkind\":\"cpuload\",\"label0\":\""), std::string::npos) << gauges;
  EXPECT_NE(gauges.find("\"label1\":\"CPU Usage: "), std::string::npos) << gauges;
  EXPECT_NE(lines_of(items, "performance_chart").find("\"stats\":true"), std::string::npos) << items;
  const kxtest::page_answer picture = admin.http("/cfg/cgi?sid=" + admin.sid +
                                                 "&area=ajax&action=gauge&statkind=cpuload&gaugeid=3518940621&min=0&max=100&value=42"
                                                 "&label0=42.00%20%25&label1=CPU%20Usage%3A%2042.00%20%25");
  EXPECT_EQ(picture.status, "HTTP/1.1 200 ok");
  write_file(tmp + "/gauge.bmp", picture.body);
  EXPECT_EQ(sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + tmp + "/gauge.bmp'); im.load(); "
               "print(im.format, im.mode)\""), "BMP RGB\n");

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  const kx_test::browser_run b = kx_test::browser_pages(
      svc.base(), admin.store.admin, admin.store.admin_password,
      {{"dashboard_monitor_dials", "/cfg/cgi?sid={sid}&area=dashboard&action=view&tid=22",
        "document.querySelectorAll('#dashboard img.dash-gauge').length > 0 && "
        "Array.from(document.querySelectorAll('#dashboard img.dash-gauge')).every(i => i.complete && i.naturalWidth > 0)", ""},
       {"dashboard_home_toplists", "/cfg/cgi?sid={sid}&area=dashboard&action=view",
        "document.querySelectorAll('#dashboard [data-kind=stat_topxx] .dash-table').length > 0", ""}});
  ASSERT_EQ(b.error, "");
  const kx_test::page_seen* dials = b.find("dashboard_monitor_dials");
  const kx_test::page_seen* home = b.find("dashboard_home_toplists");
  ASSERT_TRUE(dials && home);
  EXPECT_TRUE(kx_test::page_clean(*dials));
  EXPECT_TRUE(kx_test::page_clean(*home));
  EXPECT_EQ(dials->error, "");
  // No reporting service runs beside this one: the chart item says so in a whole sentence.
  EXPECT_NE(dials->text.find("The charts could not be drawn: the reporting service is not connected."), std::string::npos)
      << dials->text;
  EXPECT_NE(home->text.find("this machine"), std::string::npos) << home->text;
  EXPECT_NE(home->text.find("(no name)"), std::string::npos) << home->text;
}

TEST(DashboardValuesRun, MapDocumentStaysWholeWhenTheServiceIsKilledDuringSaves) {
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  write_file(svc.inst.dir + "/config/groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name>"
                                                  "</ui></nv><parentid>1</parentid></group>");
  ASSERT_TRUE(admin.start());
  // Documents of 256 KiB, each of one letter, with a run of bytes that are no UTF-8 (posted
  // percent-encoded) so a torn or re-encoded file shows.
  auto doc = [](int i) { return "<map>" + std::string(262144, char('a' + i % 26)) + "\xff\xfe</map>"; };
  auto encoded = [](int i) { return "<map>" + std::string(262144, char('a' + i % 26)) + "%FF%FE</map>"; };
  const std::string set = "/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=setmap";
  kxtest::page_answer first = admin.http(set, "id=3&xml=" + encoded(0), true);
  ASSERT_EQ(first.body, "({id:'3',errorcode:'200'})");
  const kxtest::page_answer back = admin.http("/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=getmap&id=3");
  EXPECT_EQ(back.body == doc(0), true) << back.body.size();
  EXPECT_NE(back.raw.find("Content-Type: text/xml"), std::string::npos);

  std::atomic<bool> stop{false};
  std::atomic<int> saved{0};
  std::thread poster([&] {
    for (int i = 1; !stop && i < 10000; ++i)
      if (admin.http(set, "id=3&xml=" + encoded(i), true).body == "({id:'3',errorcode:'200'})") ++saved;
  });
  ASSERT_TRUE(kxtest::wait_for([&] { return saved >= 3; }, 60000));
  ::kill(svc.pid, SIGKILL);
  kxtest::installation::wait_exit(svc.pid);
  svc.pid = -1;
  stop = true;
  poster.join();
  std::ifstream in(svc.inst.dir + "/config/maps/3.xml", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  ASSERT_EQ(file.size(), doc(0).size());
  EXPECT_TRUE(file == doc(int(file[5] - 'a'))) << "a document is whole, never torn";
}
