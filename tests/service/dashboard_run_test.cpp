// The dashboard items of state and detail against `kxservice debug` over a stored installation:
// root > group > two devices (one with vendor, type, address and two IPv4 addresses, a dependency
// list and tags in bulletin-board markup), TCP monitors on an open and a closed loopback port and a
// disabled one, a SmartGroup; after a real form login the ajax/dashboard programs of the home,
// group, device and monitor dashboards run in nodejs against a stub KX, their JSON texts read by
// Python's json with the key order kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "page_user.h"
#include "port_monitor_record.h"
#include "web_run_support.h"

using kxtest::sh;
using kxtest::write_file;

namespace {

// Evaluates a dashboard program with a stub KX: one line per item, "<kind> <data as JSON>"
// (object literals become JSON; an array hole is written as "hole").
const char* const dashboard_stub = R"JS(
const vm = require('vm');
let got = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree() {} } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
for (const i of got.items) {
  const d = got[i.id];
  if (d && Array.isArray(d.last_res))
    d.last_res = Array.from({ length: d.last_res.length }, (_, k) => (k in d.last_res ? d.last_res[k] : 'hole'));
  console.log(i.t + ' ' + JSON.stringify(d));
}
)JS";

// Reads the JSON data texts of the program (what follows "dashctx[t1]=" of each JSON item) with
// Python's json, keys in their order, and prints one line per item.
const char* const json_items = R"PY(
import json, re, sys
t = open(sys.argv[1]).read()
dec = json.JSONDecoder()
def dump(v): return json.dumps(v, separators=(',', ':'), ensure_ascii=False)
def tree(n, depth=0):
    if 'nodes' not in n: return n['lbl'] + ':' + n['ico']
    inner = ' '.join(tree(c, depth + 1) for c in n['nodes'])
    return n['lbl'] + ':' + n['ico'] + '[' + inner + ']'
for m in re.finditer(r"t:'([a-z_]+)'\}\);dashctx\[t1\]=", t):
    kind = m.group(1)
    if kind in ('details_device', 'details_monitor', 'details_tags', 'empty'): continue
    v, end = dec.raw_decode(t, m.end())
    assert t[end] == ';'
    if kind in ('groupby_device', 'groupby_monitor'): print(kind + ' ' + tree(v['tree']))
    elif kind == 'devicelist_withdown':
        ok = all(r['utc'] == '' or re.fullmatch(r'(\d+ days)?((^|, | )\d+ hours)?((^|, | )\d+ minutes)?((^|, | )\d+ seconds)?', r['utc'])
                 for r in v['table'])
        print(kind + ' ' + ' '.join('%s/%s/%s/%s' % (r['id'], r['lbl'], r['down'], r['type']) for r in v['table']) + (' utc-ok' if ok else ' utc-bad'))
    elif kind in ('monitor_states', 'depend_states', 'memberlist'):
        print(kind + ' ' + ' '.join('%s:%s:%s' % (r['lbl'], r['ico'], r['type']) for r in v['table']))
    else: print(kind + ' ' + dump(v))
)PY";


std::string line_of(const std::string& text, const std::string& kind) {
  const size_t at = text.rfind(kind + " ", 0) == 0 ? 0 : text.find("\n" + kind + " ");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + (at == 0 ? 0 : 1) + kind.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(DashboardRun, StateAndDetailItemsAfterAFormLogin) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  const std::string c = svc.inst.dir + "/config/";
  // The hostile store's group gets a second device with properties, addresses, a dependency on the
  // first device's monitor and tags in markup; its monitors test the service's own port (open), a
  // released port (closed) and nothing (disabled).
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  write_file(c + "groups/4.x",
             "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>Web Box</name></ui><addr>127.0.0.1</addr></nv>"
             "<props><vendor>Acme</vendor><type>Server</type><ip>127.0.0.1</ip></props>"
             "<addresses><ipv4>10.1.1.1</ipv4><ipv6>::1</ipv6><ipv4>10.1.1.2</ipv4></addresses>"
             "<parentid>3</parentid><col><u0>20</u0><u1>21</u1><u2>22</u2></col><depends><u0>10</u0></depends>"
             "<tags><t0><name>Note</name><value>[b]hot[/b] [url link=javascript:alert(1)]x[/url]</value></t0></tags>"
             "</device>");
  write_file(c + "monitors/20.x", kxtest::tcp_port_monitor(20, "Open port", svc.port, 1, 5, 4));
  write_file(c + "monitors/21.x", kxtest::tcp_port_monitor(21, "closed port", kxtest::free_port(), 1, 5, 4));
  write_file(c + "monitors/22.x", kxtest::tcp_port_monitor(22, "Off port", kxtest::free_port(), 1, 5, 4, false));
  // A user dashboard of the device kind with the member list.
  write_file(c + "dashboards/7200.x", "<dashboard><id>7200</id><typeid>3899967</typeid><subtype>device</subtype>"
                                      "<layout><row><subid>1</subid><cell><subid>2</subid><kind>memberlist</kind>"
                                      "</cell></row></layout></dashboard>");
  ASSERT_TRUE(admin.start());
  const std::string tmp = svc.inst.tmp.path;
  write_file(tmp + "/stub.js", dashboard_stub);
  write_file(tmp + "/items.py", json_items);
  std::string items, data;
  auto run = [&](const std::string& query, const std::string& post = "") {
    const kxtest::page_answer a = admin.http("/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=dashboard" + query, post, true);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
    write_file(tmp + "/program.js", a.body);
    items = sh("/usr/bin/node " + tmp + "/stub.js " + tmp + "/program.js");
    data = sh("/usr/bin/python3 " + tmp + "/items.py " + tmp + "/program.js");
  };

  // The device dashboard, once the open port passes and the closed one is down.
  const bool settled = kxtest::wait_for([&] {
    run("&tid=4");
    return line_of(data, "monitor_states") == "closed port:1:m Off port:7:m Open port:6:m";
  }, 120000);
  ASSERT_TRUE(settled) << items << data << svc.inst.log();
  EXPECT_EQ(line_of(items, "details_device"), "{\"name\":\"Web Box\",\"id\":\"4\",\"sev\":\"1\",\"type\":\"Server\","
                                              "\"vendor\":\"Acme\",\"addrs\":[\"127.0.0.1\",\"10.1.1.1\",\"10.1.1.2\"]}");
  EXPECT_EQ(line_of(data, "depend_states"), admin.store.monitor_names[0] + ":7:m") << data;
  const std::string tags = line_of(items, "details_tags");
  EXPECT_EQ(tags.rfind("{\"id\":\"4\",\"name\":\"Web Box\",\"area\":\"groups\",\"tags\":[{\"name\":\"Note\",\"value\":\"<b>hot</b> <a ", 0), 0u)
      << tags;
  EXPECT_EQ(tags.find("javascript"), std::string::npos) << tags;

  // The home dashboard: counts, the failing device, the trees with a posted open path.
  run("", "tx=5,a,Devices.Acme&tx=6,a,Monitors/down&tx=6,delim,/");
  EXPECT_EQ(line_of(data, "summary_counts"),
            "{\"devices\":{\"orphaned\":\"0\",\"maintenance\":\"0\",\"total\":\"2\",\"down\":\"1\",\"warn\":\"0\",\"up\":\"0\","
            "\"offline\":\"1\",\"withdowns\":\"1\"},\"monitors\":{\"maintenance\":\"0\",\"suspended\":\"0\",\"total\":\"2\","
            "\"down\":\"1\",\"warn\":\"0\",\"up\":\"1\"}}") << data;
  EXPECT_EQ(line_of(data, "devicelist_withdown"), "4/Web Box/1/g utc-ok") << data;
  EXPECT_EQ(line_of(data, "groupby_device"), "Devices:1[(No Value):7[] Acme:1[Server:1[]]]") << data;
  // By state text, descending; the open group "down" shows its type groups, closed.
  EXPECT_EQ(line_of(data, "groupby_monitor"), "Monitors:1[up:6[] down:1[telnet:1[]] disabled:7[]]") << data;
  // Sorted by each group's state as the visit set reads it: the three lost groups in list order.
  EXPECT_EQ(line_of(data, "memberlist"),
            "All Managed Devices:1_2:g Servers:1_4:g Orphaned Objects:1_10:g Subnets:8_3:g") << data;

  // The group dashboard counts below the group; the device's member list, worst first.
  run("&tid=3");
  EXPECT_EQ(line_of(data, "devicelist_withdown"), "4/Web Box/1/g utc-ok") << data;
  EXPECT_NE(line_of(data, "summary_counts").find("\"total\":\"2\",\"down\":\"1\""), std::string::npos) << data;
  run("&tid=4&id=7200");
  EXPECT_EQ(line_of(data, "memberlist").rfind("closed port:1:m Open port:6:m ", 0), 0u) << data;

  // The monitor dashboard of the closed port.
  run("&tid=21");
  const std::string details = line_of(items, "details_monitor");
  write_file(tmp + "/details.json", details);
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import json, sys, time\n"
               "d = json.load(open(sys.argv[1]))\n"
               "print(d['name'], d['parent_name'], d['parent_id'], d['sev'], d['in_progress'] in ('Yes', 'No'))\n"
               "print(any(isinstance(e, dict) and e['type'] == 'errorcode' for e in d['last_res']))\n"
               "t = time.mktime(time.strptime(d['last_run'], '%Y/%m/%d,%H:%M:%S'))\n"
               "print(abs(t - time.time()) < 3600, float(d['availability']) < 100)\n\" " + tmp + "/details.json"),
            "closed port Web Box 4 1 True\nTrue\nTrue True\n") << details;

  // Headless Chromium after a form login: the home viewer shows the counts, the failing device and
  // the tree's top level; the device's viewer its state table. Names stay text.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  const std::string drawn = "document.querySelectorAll('#dashboard .dash-counts, #dashboard .dash-table').length > 0";
  const kx_test::browser_run b = kx_test::browser_pages(
      svc.base(), admin.store.admin, admin.store.admin_password,
      {{"dashboard_home", "/cfg/cgi?sid={sid}&area=dashboard&action=view", drawn, ""},
       {"dashboard_device", "/cfg/cgi?sid={sid}&area=dashboard&action=view&tid=4", drawn, ""},
       // A click on the closed group "Acme" asks again with the group's path as the cell's "tx":
       // the answer opens it, and its type group shows.
       {"dashboard_tree_open", "/cfg/cgi?sid={sid}&area=dashboard&action=view",
        "(function () {"
        "  var g = [].filter.call(document.querySelectorAll('#dashboard .dash-group'),"
        "                         function (e) { return e.textContent === 'Acme'; })[0];"
        "  if (!g) return false;"
        "  if (!/\\bopen\\b/.test(g.parentNode.className)) {"
        "    if (!window.kxClicked) { window.kxClicked = true; g.click(); }"
        "    return false;"
        "  }"
        "  return true;"
        "})()",
        ""},
       // The disabled monitor, never tested: its own dashboard.
       {"dashboard_off_port", "/cfg/cgi?sid={sid}&area=dashboard&action=view&tid=22",
        "document.querySelector('#dashboard .dash-cell[data-kind=details_monitor] table')", ""}});
  ASSERT_EQ(b.error, "");
  const kx_test::page_seen* home = b.find("dashboard_home");
  const kx_test::page_seen* device = b.find("dashboard_device");
  ASSERT_TRUE(home && device);
  EXPECT_TRUE(kx_test::page_clean(*home));
  EXPECT_TRUE(kx_test::page_clean(*device));
  EXPECT_NE(home->text.find("Devices: 0 orphaned, 2 in all, 1 down or lost"), std::string::npos) << home->text;
  EXPECT_NE(home->text.find("Web Box"), std::string::npos) << home->text;
  // The failing device's count is of its monitors lost or down, as the summary's count says.
  EXPECT_NE(home->text.find("Web Box\t1 monitor down or lost for "), std::string::npos) << home->text;
  // The devices without a vendor are a group of their own, named in words.
  EXPECT_NE(home->text.find("Not known"), std::string::npos) << home->text;
  EXPECT_EQ(home->text.find("(No Value)"), std::string::npos) << home->text;
  EXPECT_NE(home->text.find("Acme"), std::string::npos) << home->text;
  EXPECT_NE(device->text.find("closed port"), std::string::npos) << device->text;
  EXPECT_NE(device->text.find("hot"), std::string::npos) << device->text;
  const kx_test::page_seen* opened = b.find("dashboard_tree_open");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(kx_test::page_clean(*opened));
  EXPECT_NE(opened->text.find("Acme\nServer"), std::string::npos) << opened->text;

  // A monitor no test has covered yet has no availability on its own page, as the status pages'
  // column says ("n/a"), where the data's figure is 0.
  const kx_test::page_seen* off = b.find("dashboard_off_port");
  ASSERT_TRUE(off);
  EXPECT_TRUE(kx_test::page_clean(*off));
  const size_t at = off->text.find("Availability");
  ASSERT_NE(at, std::string::npos) << off->text;
  EXPECT_EQ(off->text.substr(at, off->text.find('\n', at) - at), "Availability\tn/a") << off->text;
}

// A monitor's own status tells its history: a port monitor on a port the test opens, closes and
// opens again goes up, down and up; its text-log action writes the failure and the recovery. The
// monitor dashboard's history item lists both state changes with their results and the alerts,
// newest first; in Chromium the viewer and the administrator, signed in through the form, click the
// monitor's name in the device's status and read them on the page.
TEST(DashboardRun, MonitorHistoryOfStateChangesAndAlerts) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  const std::string c = svc.inst.dir + "/config/";
  const std::string alerts = svc.inst.tmp.path + "/alerts";
  std::filesystem::create_directories(alerts);
  uint16_t port = kxtest::free_port();
  int listener = kx_test::loopback_tcp_socket(port);
  ASSERT_GE(listener, 0);
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>Door Box</name></ui>"
                               "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>23</u0></col></device>");
  write_file(c + "monitors/23.x", kxtest::tcp_port_monitor(23, "Flip port", port, 1, 3, 4));
  write_file(c + "alerts/30.x", "<profile><id>30</id><typeid>3899990</typeid><nv><ui><name>Door alerts</name>"
                                  "<enabled>true</enabled></ui></nv><col><u0>40</u0></col><listing><u0>4</u0>"
                                  "</listing></profile>");
  std::string week;
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    week += std::string("<") + d + ">" + std::string(96, '1') + "</" + d + ">";
  write_file(c + "alerts/40.x", "<alert><id>40</id><typeid>1000006</typeid><parentid>30</parentid><nv><ui><name>Door "
                                "log</name></ui><file>door.txt</file><dir>" + alerts + "</dir><unixformat>1</unixformat>"
                                "</nv><content><bad><enabled>1</enabled><text>door down</text></bad><good><enabled>1"
                                "</enabled><text>door up</text></good></content><availability>" + week +
                                "</availability><alertmap>1</alertmap></alert>");
  ASSERT_TRUE(admin.start());
  const std::string tmp = svc.inst.tmp.path;
  write_file(tmp + "/stub.js", dashboard_stub);
  std::string data;
  auto dashboard = [&](const std::string& tid) {
    const kxtest::page_answer a = admin.http("/cfg/cgi?sid=" + admin.sid + "&area=ajax&action=dashboard&tid=" + tid, "", true);
    write_file(tmp + "/program.js", a.body);
    data = sh("/usr/bin/node " + tmp + "/stub.js " + tmp + "/program.js");
  };
  const std::string log = alerts + "/door.txt";
  ASSERT_TRUE(kxtest::wait_for([&] {
    dashboard("23");
    return line_of(data, "details_monitor").find("\"sev\":\"6\"") != std::string::npos;
  }, 60000)) << data << svc.inst.log();
  // Up from the start is no change: the history is empty and says since when.
  EXPECT_NE(line_of(data, "monitor_history").find("\"changes\":[],\"alerts\":[]}"), std::string::npos) << data;

  ::close(listener);
  const bool down = kxtest::wait_for([&] { return kxtest::read_all(log).find("door down") != std::string::npos; }, 60000);
  listener = kx_test::loopback_tcp_socket(port);
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(down) << kxtest::read_all(svc.out);
  const bool up = kxtest::wait_for([&] {
    dashboard("23");
    return line_of(data, "monitor_history").find("\"recovery\":true,\"sent\":true") != std::string::npos;
  }, 60000);
  ASSERT_TRUE(up) << data << kxtest::read_all(log);
  EXPECT_NE(kxtest::read_all(log).find("door up"), std::string::npos);
  write_file(tmp + "/history.json", line_of(data, "monitor_history"));
  // Newest first: the way back up, then the failure with the refused connection's text; the
  // recovery alert, then the failure alerts (one a failure until it came back, at most three).
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import json, sys, re\n"
               "d = json.load(open(sys.argv[1]))\n"
               "stamp = re.compile(r'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$')\n"
               "print(' '.join(e['from'] + '>' + e['to'] for e in d['changes']))\n"
               "print(d['changes'][1]['cause'] != '' and d['changes'][1]['cause'] != d['changes'][0]['cause'])\n"
               "a = d['alerts']\n"
               "print(a[0]['action'], a[0]['recovery'], a[0]['sent'], 1 <= len(a) - 1 <= 3)\n"
               "print(all(not e['recovery'] and e['sent'] and e['action'] == 'Door log' for e in a[1:]))\n"
               "print(all(stamp.match(e['time']) for e in d['changes'] + a) and bool(stamp.match(d['since'])))\n"
               "print(a[0]['time'] >= d['changes'][0]['time'] >= a[-1]['time'] >= d['changes'][1]['time'])\n\" " +
               tmp + "/history.json"),
            "down>up up>down\nTrue\nDoor log True True True\nTrue\nTrue\nTrue\n")
      << line_of(data, "monitor_history");

  if (!kx_test::browser_ready()) {
    ::close(listener);
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  }
  // The device's status, a click on the monitor's name, its own status.
  const std::vector<kx_test::page_visit> walk = {
      {"device_status_for_history", "/stats/cgi?sid={sid}&area=stats&action=detail&id=4",
       "document.querySelector('#rows tr[data-rel=m] a.drill')",
       "document.querySelector('#rows tr[data-rel=m] a.drill').click()"},
      // Ready once both items are drawn; the history is scrolled into the screenshot.
      {"monitor_history", "",
       "(function () {"
       "  var h = document.querySelector('#dashboard .dash-cell[data-kind=monitor_history]');"
       "  if (!h || !h.querySelector('table') || !document.querySelector("
       "      '#dashboard .dash-cell[data-kind=details_monitor] .dash-pairs')) return false;"
       "  h.scrollIntoView();"
       "  return true;"
       "})()",
       ""}};
  for (const auto& [who, password] : {std::pair{admin.store.user, std::string("pw")},
                                      std::pair{admin.store.admin, admin.store.admin_password}}) {
    const kx_test::browser_run b = kx_test::browser_pages(svc.base(), who, password, walk);
    ASSERT_EQ(b.error, "") << who;
    const kx_test::page_seen* page = b.find("monitor_history");
    ASSERT_TRUE(page) << who;
    EXPECT_TRUE(kx_test::page_clean(*page));
    EXPECT_NE(page->url.find("area=dashboard&action=view&tid=23"), std::string::npos) << page->url;
    const std::string& t = page->text;
    const size_t changes = t.find("State changes\nWhen"), sent = t.find("Alerts sent\nWhen");
    ASSERT_NE(changes, std::string::npos) << t;
    ASSERT_NE(sent, std::string::npos) << t;
    const std::string history = t.substr(changes);
    // Rows newest first: the way up before the failure; the recovery before the failure alerts.
    const size_t way_up = history.find("\tdown\tup\t"), failure = history.find("\tup\tdown\t");
    EXPECT_NE(way_up, std::string::npos) << history;
    EXPECT_LT(way_up, failure) << history;
    const size_t recovery = history.find("Door log\trecovery\tsent"), bad = history.find("Door log\tfailure\tsent");
    EXPECT_NE(recovery, std::string::npos) << history;
    EXPECT_LT(recovery, bad) << history;
    EXPECT_NE(history.find("Since the service started at "), std::string::npos) << history;
    // Its settings only for the administrator.
    EXPECT_EQ(t.find("Change this monitor's settings") != std::string::npos, who == admin.store.admin) << who;
  }
  ::close(listener);
}
