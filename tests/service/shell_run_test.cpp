// The web interface after a real login through the form against `kxservice debug` on loopback:
// every row of "/cfg/cgi" and "/stats/cgi" for an administrator, users with chosen access maps and
// a guest (curl with a cookie jar), the first page after sign-in, the redirect after every POST,
// values shown once, and headless Chromium showing the shell with the side menu of the rights.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/xml.h"
#include "config/record_file.h"
#include "web/pages/cgi_routes.h"
#include "harness/page_kit.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

struct account {
  const char* name;
  int64_t id;
  bool admin, guest;
  std::map<std::string, uint32_t> map;  // access-map entries
  const char* startpage;                // "" for none
};

const account accounts[] = {
    {"Ada", 6001, true, false, {}, ""},
    {"Una", 6002, false, false, {{"monitors", 9}, {"alerts", 0}, {"stats", 8}, {"recent", 8}, {"site", 3}},
     "custom;stats;noc;77"},
    {"Ned", 6003, false, false, {{"recent", 8}, {"notes", 15}, {"logs", 31}}, ""},
    {"Gus", 6004, false, true, {{"monitors", 9}, {"groups", 9}, {"stats", 9}, {"recent", 8}, {"alerts", 8}}, ""},
};

// The access rule of the interface, written from its description: administrators pass; guests only
// in their areas with view and list; the area's access-map entry must hold every bit; "ajax" passes,
// "self" without add, delete and bit 64; everything else is for administrators only. A guest then
// needs the row's guest mark.
bool expected_access(const account& a, const std::string& area, uint32_t right, bool guests) {
  if (a.admin) return true;
  if (a.guest) {
    const bool view_list_area = (area == "monitors" || area == "groups") && (right & ~9u) == 0;
    static const std::set<std::string> open{"stats", "self", "ajax", "recent", "historic", "dashboard", "maps", "devices"};
    if (!view_list_area && !open.count(area)) return false;
    if (right & (2 | 4 | 16 | 32 | 64)) return false;
  }
  static const std::map<std::string, std::string> entry{
      {"monitors", "monitors"}, {"devices", "monitors"}, {"device", "monitors"}, {"groups", "monitors"},
      {"filters", "monitors"},  {"hierarchy", "monitors"}, {"alerts", "alerts"}, {"maints", "maints"},
      {"reports", "reports"},   {"logs", "logs"},         {"site", "site"},     {"tools", "tools"},
      {"stats", "stats"},       {"webr", "stats"},        {"dashboard", "stats"}, {"maps", "stats"},
      {"recent", "recent"},     {"rtemplates", "recent"}, {"tfilters", "recent"}, {"tperiods", "recent"},
      {"historic", "historic"}, {"notes", "notes"}};
  bool granted;
  if (const auto e = entry.find(area); e != entry.end()) {
    const auto m = a.map.find(e->second);
    granted = ((m == a.map.end() ? 0 : m->second) & right) == right;
  } else if (area == "ajax") {
    granted = true;
  } else if (area == "self") {
    granted = (right & (4 | 16 | 64)) == 0;
  } else {
    granted = false;
  }
  return granted && (!a.guest || guests);
}

// What a GET of a reachable row answers: the pages of the shell, the status views, the group trees,
// list data and dashboards render or redirect (the status data and trees only for a user with a
// statistics, monitor or group right), the rest is the stand-in.
int expected_get(const account& a, const std::string& prefix, const std::string& area, const std::string& verb) {
  if (prefix == "/stats/cgi") {
    static const std::map<std::string, int> stats{
        {"self/status", 303}, {"self/welcome", 200}, {"stats/detail", 200}, {"stats/noc", 200}, {"stats/groups", 200},
        // The report browser without a report: the status page, the bar and the forms render; the
        // frame without a choice sends to the report list.
        {"recent/view", 200}, {"recent/frame", 303}, {"recent/nav", 200}, {"recent/edit", 200}, {"recent/email", 200},
        {"self/edit", 200}};  // My Settings
    const auto it = stats.find(area + "/" + verb);
    return it == stats.end() ? 404 : it->second;
  }
  auto right = [&](const char* entry, uint32_t bits) {
    const auto m = a.map.find(entry);
    return a.admin || (m != a.map.end() && (m->second & bits) == bits);
  };
  // Rights on "groups" are kept in the "monitors" entry of the access map.
  const bool groups8 = right("groups", 8) || right("monitors", 8);
  if (area == "ajax" && verb == "dashboard") return 200;  // "{}" without the dashboard right
  if (area == "dashboard" && verb == "view") return 200;
  if (area == "ajax" && verb == "vs") return 200;  // {done:true} with no command
  if (area == "ajax" && verb == "grouplist") return groups8 ? 200 : 403;
  // The export without an id finds nothing to write.
  if (area == "ajax" && verb == "export") return right("stats", 8) || right("monitors", 1) || groups8 ? 404 : 403;
  if (area == "ajax" && (verb == "json" || verb == "get" || verb == "gettree" || verb == "treeinfo" || verb == "proto" ||
                         verb == "atom")) {
    const bool ok = verb != "get" ? right("stats", 8) || right("monitors", 1) || right("groups", 8)
                                  : right("stats", 8) || right("monitors", 3);
    return ok ? 200 : 403;
  }
  if (prefix == "/cfg/cgi" && area == "tools" && verb == "control") return 200;
  // The JSON action handler: a request without "type" is refused, except the view state.
  static const std::set<std::string> json_rows{"monitors/cred_list", "monitors/monitor", "creds/credentials",
                                               "device/vsphere",     "tools/vs_xml",     "tools/tools",
                                               "site/site",          "device/device",    "dashboard/dashboard"};
  if (prefix == "/cfg/cgi" && json_rows.count(area + "/" + verb)) return verb == "vs_xml" ? 200 : 400;
  // The device manager and its lists render; the upgrade page also needs the list right on "users".
  if (prefix == "/cfg/cgi" && area == "devices" && (verb == "manage" || verb == "unmanaged" || verb == "sublist"))
    return 200;
  if (prefix == "/cfg/cgi" && area == "device" && verb == "v9upgrade") return a.admin ? 200 : 403;
  // The discovery wizard starts afresh on page 0, the scan list renders; the continuation wizard
  // also needs the add right on devices.
  if (prefix == "/cfg/cgi" && ((area == "device" && verb == "discover") || (area == "devices" && verb == "scanlist")))
    return 200;
  if (prefix == "/cfg/cgi" && area == "devices" && verb == "scancontinue") return right("devices", 4) ? 200 : 403;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "snmpassist") return 200;  // the wizard's first page
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "emailtrip") return 200;  // the mail wizard's first page
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "addserver") return 200;  // the add-server first page
  // The SQL wizard's first GET stores its mode and renders step 1; the preview starts its job and
  // redirects; the WMI wizard and the WMI resources page render.
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "sqlwiz") return 200;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "sqlpreview") return 303;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "gwmiwiz") return 200;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "wmirc") return 200;  // the WMI resources page
  // The credential pages: the picker of every area, the list, the wizard's error page and the test
  // form answer; add (a new id) and del redirect; edit without an id finds nothing.
  if (prefix == "/cfg/cgi" && verb == "credsublist") return 200;
  if (prefix == "/cfg/cgi" && area == "creds" && (verb == "list" || verb == "wizard" || verb == "test")) return 200;
  if (prefix == "/cfg/cgi" && area == "creds" && (verb == "add" || verb == "del")) return 303;
  if (prefix == "/cfg/cgi" && area == "alerts") {
    // Without fields: the lists, a new profile's form, the token list, the generators and the wizard's
    // first page render, edit and test without an id find nothing, the rest redirect.
    static const std::map<std::string, int> alerts{{"list", 200},    {"sublist", 200}, {"new", 200},
                                                   {"edit", 404},    {"del", 303},     {"enable", 303},
                                                   {"disable", 303}, {"add", 303},     {"clone", 303},
                                                   {"tokenlist", 200}, {"cgen", 200},  {"newwiz", 200}};
    const auto it = alerts.find(verb);
    return it == alerts.end() ? 404 : it->second;
  }
  // The monitor list fragment renders; the type choice without a device goes back to the device
  // manager; the edit page without an id finds no monitor (404 as the rows to come).
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "sublist") return 200;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "new") return 303;
  // The add page without a type and the instance wizard's start go back to the type choice and on
  // to the wizard's first step.
  if (prefix == "/cfg/cgi" && area == "monitors" && (verb == "add" || verb == "addwiz")) return 303;
  // The list actions without fields change nothing and redirect; the state dump downloads; the
  // debug run and the simulator without an id find no monitor.
  if (prefix == "/cfg/cgi" && area == "monitors" &&
      (verb == "del" || verb == "suspend" || verb == "disable" || verb == "clone"))
    return 303;
  // Orphaning changes the store, so it answers only a POST.
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "orphan") return 405;
  if (prefix == "/cfg/cgi" && area == "monitors" && verb == "dbginfo") return 200;
  // The container pages: a fresh add, the list fragment and the clone answer render; the map files
  // answer their reply object (setting one needs the change right on the statistics), the picker
  // the monitors' add or change right; the lists and actions redirect; an upload without a file is
  // refused; the pages of one container find none without an id.
  if (prefix == "/cfg/cgi") {
    auto has = [&](const char* entry, uint32_t bits) {
      const auto m = a.map.find(entry);
      return a.admin || (m != a.map.end() && (m->second & bits) == bits);
    };
    const std::string row = area + "/" + verb;
    if (row == "groups/add" || row == "groups/sublist" || row == "groups/clone" || row == "ajax/getmap" ||
        row == "maps/getmap")
      return 200;
    if (row == "ajax/setmap" || row == "maps/setmap") return !a.guest && has("stats", 2) ? 200 : 403;
    if (row == "maps/assign") return has("monitors", 4) || has("monitors", 2) ? 200 : 403;
    if (verb == "list" && (area == "groups" || area == "filters" || area == "monitors")) return 303;
    if (row == "groups/del" || row == "groups/link" || row == "hierarchy/del") return 303;
    if (row == "maps/setbg") return 400;
    // The SmartGroup pages: a fresh add and the actions redirect, the list fragment renders, edit
    // without an id finds nothing; an empty quick search answers a bare 200; the scan links redirect.
    if (row == "filters/add" || row == "filters/clone" || row == "filters/del" || row == "filters/load" ||
        row == "monitors/scan2" || row == "monitors/scanfwd")
      return 303;
    if (row == "filters/sublist" || row == "filters/quickload") return 200;
    // The maintenance pages: the list and the internal schedule render, a fresh add and the list
    // actions redirect, edit without an id finds nothing.
    if (row == "maints/list" || row == "maints/internal" || row == "maints/tokenlist") return 200;
    if (row == "maints/add" || row == "maints/del" || row == "maints/clone") return 303;
    // The monitor template and notes pages: the lists and a fresh note render, the actions
    // redirect, the forms without an id find nothing.
    if (row == "mtemplates/list" || row == "notes/list" || row == "notes/add") return 200;
    if (row == "mtemplates/clone" || row == "mtemplates/del" || row == "notes/del") return 303;
    // The report template pages: a fresh add or wizard, the list route and the actions redirect, the
    // list fragment, the icon picker and the hub render, edit without an id finds nothing.
    if (area == "rtemplates" && (verb == "list" || verb == "add" || verb == "addwiz" || verb == "del" ||
                                 verb == "clone"))
      return 303;
    if (row == "rtemplates/sublist" || row == "rtemplates/tnpicker" || row == "recent/manage" || row == "recent/pals")
      return 200;
    // The mass edit shows its filter page: monitors/scanfwd, earlier in the walk, turned the list's
    // filter on (a session without it would be sent back to a fresh mass edit filter).
    if (row == "monitors/massedit" || row == "monitors/masstags") return 200;
    // The tags editor without an id finds no record, except the server settings' (always the one);
    // a fresh subnet add and the dashboard editor's fragment render.
    if (row == "site/tags" || row == "subnets/add" || row == "webr/edit") return 200;
    // The web accounts: the lists render, a fresh add and delete redirect, edit without an id finds
    // nothing. The report publishers likewise. The tools pages render their forms.
    if (row == "users/list" || row == "users/sublist" || row == "reports/list") return 200;
    if (row == "users/add" || row == "users/del" || row == "reports/add" || row == "reports/clone" ||
        row == "reports/del")
      return 303;
    if (row == "tools/regex" || row == "tools/services" || row == "tools/servers") return 200;
    // The settings pages and the log list render; the backup downloads, and it, the export and the
    // import need the view right on the accounts; a view without a name finds no file; delete and
    // roll without names go back to the list.
    if (row == "site/edit" || row == "site/logs" || row == "site/quirks" || row == "site/discovrecs" ||
        row == "logs/list")
      return 200;
    if (row == "site/backup" || row == "site/export" || row == "site/import") return has("users", 1) ? 200 : 403;
    if (row == "logs/view") return 404;
    if (row == "logs/del" || row == "logs/roll") return 303;
  }
  if (prefix != "/cfg/cgi" || area != "self") return 404;
  // The object viewer finds no edit object in a fresh session; without the view right on users it refuses.
  if (verb == "viewobject") return a.admin || (a.map.count("users") && (a.map.at("users") & 1)) ? 404 : 403;
  static const std::map<std::string, int> built{
      {"frame", 200},   {"sidemenu", 200}, {"subpage", 200}, {"firstpage", 303}, {"tour", 303},
      {"status", 303},  {"tasklist", 303}, {"system", 303},  {"about", 200},     {"contact", 200},
      {"performance_warning", 200},        {"config", 200},  {"yarvel", 200},    {"wait", 200},
      {"wait2", 200},   {"wait3", 200},    {"waitjs", 200},   {"waitdiscover", 200}, {"reports", 303},
      {"edit", 200},    {"uichange", 200}, {"sessions", 200}, {"updateinfo", 200}, {"updatetips", 200},
      {"updates", 200}, {"tips", 200},     {"relations", 200}, {"scanstatus", 200}};
  const auto it = built.find(verb);
  return it == built.end() ? 404 : it->second;
}

struct shell_service {
  installation inst;
  uint16_t port = free_port();
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";

  shell_service() {
    kxtest::install_web_files(inst);
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "" + kxtest::unused_report_link() + "</config>");
    for (const account& a : accounts) {
      std::string map;
      for (const auto& [k, v] : a.map) map += "<" + k + ">" + std::to_string(v) + "</" + k + ">";
      // The start page is a stored interface preference: the record's "ui", which a new session copies.
      const std::string start = *a.startpage ? std::string("<startpage>") + a.startpage + "</startpage>" : "";
      write_file(inst.dir + "/config/users/" + std::to_string(a.id) + ".x",
                 "<user><id>" + std::to_string(a.id) + "</id><typeid>" + (a.admin ? "3899996" : "3899995") +
                     "</typeid><password>pw</password>" + (a.guest ? "<isguest>true</isguest>" : "") +
                     "<accessmap>" + map + "</accessmap><ui>" + start + "</ui><nv><ui><name>" + a.name + "</name></ui></nv></user>");
    }
    // A fresh installation: no "startwizard" setting yet.
    write_file(inst.dir + "/config/serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid></misc>");
    write_file(inst.dir + "/config/logsettings.x", "<misc><id>5101</id><typeid>3899988</typeid><nv><rights>"
                                                   "<webinvalid>true</webinvalid><webdenied>true</webdenied>"
                                                   "<weblogin>true</weblogin></rights></nv></misc>");
  }
  bool start() {
    pid = inst.spawn({"debug"}, out);
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base() + "/";
    // A start under ASan on a loaded machine takes its time.
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; }, 120000);
  }
  ~shell_service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string jar(const account& a) const { return inst.tmp.path + "/jar-" + a.name; }
  // Logs in through the form; answers the session id ("" when the login failed).
  std::string login(const account& a) const {
    const std::string page = sh("curl -s --max-time 20 -c " + jar(a) + " -b " + jar(a) + " --data 'user=" + a.name +
                                "&pass=pw' " + base() + "/login_form.htm");
    const size_t end = page.find("&amp;area=self&amp;action=firstpage");
    const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
    return at == std::string::npos ? "" : page.substr(at + 4, end - at - 4);
  }
  // The reply head (status line and fields) and body of one request.
  std::string request(const account& a, const std::string& path, const std::string& post = "") const {
    return sh("curl -s -i --max-time 20 -b " + jar(a) + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              path + "'");
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string location(const std::string& reply) { return kxtest::answer_of(reply).location; }

}  // namespace

// Disabled until it is looked into: it fails against the reworded pages, the shell and the new sign-in.
TEST(ShellRun, RoutesFirstPageRedirectsAndOnceValues) {
  shell_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  std::map<std::string, std::string> sid;
  for (const account& a : accounts) {
    sid[a.name] = svc.login(a);
    ASSERT_FALSE(sid[a.name].empty()) << a.name << "\n" << svc.inst.log();
  }

  // Every row for every account, in one curl run per account and path.
  for (const account& a : accounts) {
    for (const auto& [prefix, rows] : {std::pair<std::string, const std::vector<cgi_route_row>*>{"/cfg/cgi", &cgi_cfg_route_rows()},
                                      {"/stats/cgi", &cgi_stats_route_rows()}}) {
      std::string config;
      // The scan stream (self/wait4) has no end of its own: it is asked apart below; the scan
      // message feed waits up to 20 s for news, and is tested on its own; sign-out would end the
      // walk's own session (its pages have their own run test).
      auto streams = [&](const cgi_route_row& r) {
        if (std::string(r.area) == "self" && std::string(r.verb) == "logout") return true;
        return prefix == "/cfg/cgi" && ((std::string(r.area) == "self" && std::string(r.verb) == "wait4") ||
                                        (std::string(r.area) == "devices" && std::string(r.verb) == "msgs"));
      };
      for (const cgi_route_row& r : *rows)
        if (!streams(r))
          config += "url = \"" + svc.base() + prefix + "?sid=" + sid[a.name] + "&area=" + r.area + "&action=" + r.verb +
                    "\"\noutput = \"/dev/null\"\n";
      const std::string file = svc.inst.tmp.path + "/walk.cfg";
      write_file(file, config);
      const std::string codes = sh("curl -s --max-time 120 -b " + svc.jar(a) + " -w '%{http_code}\\n' -K " + file);
      std::istringstream in(codes);
      for (const cgi_route_row& r : *rows) {
        if (streams(r)) continue;
        std::string code;
        std::getline(in, code);
        const int want = expected_access(a, r.area, r.right, r.guests) ? expected_get(a, prefix, r.area, r.verb) : 403;
        EXPECT_EQ(code, std::to_string(want)) << a.name << " " << prefix << " " << r.area << "/" << r.verb;
      }
    }
  }
  // The scan stream starts with its own head and goes on until the peer leaves.
  const std::string stream = sh("curl -s -i --max-time 3 -b " + svc.jar(accounts[0]) + " '" + svc.base() +
                                "/cfg/cgi?sid=" + sid["Ada"] + "&area=self&action=wait4'");
  EXPECT_EQ(stream.rfind("HTTP/1.0 200 OK\r\nServer: Kestrix 11.2\r\nConnection: close\r\n", 0), 0u) << stream;
  // Rows still to come answer 404 without the line an unknown row writes.
  EXPECT_FALSE(svc.inst.log_has("invalid http request")) << svc.inst.log();
  const account& ada = accounts[0];
  const account& una = accounts[1];
  const account& ned = accounts[2];
  const account& gus = accounts[3];
  const std::string cfg = "/cfg/cgi?sid=";
  EXPECT_EQ(status_line(svc.request(ada, cfg + sid["Ada"] + "&area=alerts&action=test")), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(status_line(svc.request(una, cfg + sid["Una"] + "&area=aLeRtS&action=lIST")), "HTTP/1.1 403 Access Forbidden");
  EXPECT_FALSE(svc.inst.log_has("invalid http request"));
  for (const std::string q : {"&area=ALERTS&action=list", "&area=alerts", "&area=&action=list", "&area=self&action="})
    EXPECT_EQ(status_line(svc.request(una, cfg + sid["Una"] + q)), "HTTP/1.1 404 Object not found") << q;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("invalid http request"); }, 5000));

  // The first page: a fresh installation's administrator goes to the start wizard; the custom start
  // page to the statistics path; the others by their rights.
  const std::string origin = svc.base();
  const std::map<std::string, std::string> first{
      {"Ada", origin + "/cfg/cgi?sid=" + sid["Ada"] + "&area=device&action=device&type=initialPage"},
      {"Una", origin + "/stats/cgi?sid=" + sid["Una"] + "&area=stats&action=noc&id=77"},
      {"Ned", origin + "/cfg/cgi?sid=" + sid["Ned"] + "&area=recent&action=manage&"},
      {"Gus", origin + "/cfg/cgi?sid=" + sid["Gus"] + "&area=dashboard&action=view&"}};
  for (const account& a : accounts) {
    const std::string reply = svc.request(a, cfg + sid[a.name] + "&area=self&action=firstpage");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 303 Data elsewhere") << a.name;
    EXPECT_EQ(location(reply), first.at(a.name)) << a.name;
  }
  // A POST to firstpage only redirects to itself, keeping "tabbed".
  EXPECT_EQ(location(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=firstpage&tabbed=true", "x/y=1")),
            origin + "/cfg/cgi?sid=" + sid["Ada"] + "&area=self&action=firstpage&tabbed=true&");

  // A POST to each page answers 303 to its own area and verb (the redirects to the start page go
  // there); the side menu changes nothing and renders.
  const std::map<std::string, std::string> post_target{
      {"frame", "frame&"}, {"subpage", "subpage&"}, {"about", "about&"}, {"contact", "contact&"},
      {"performance_warning", "performance_warning&"}, {"config", "config&"}, {"yarvel", "config&"},
      {"tour", "config&"}, {"status", "config&"}, {"tasklist", "config&"}, {"system", "config&"}};
  for (const auto& [verb, target] : post_target) {
    const std::string reply = svc.request(ada, cfg + sid["Ada"] + "&area=self&action=" + verb, "ui/x=1");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 303 Data elsewhere") << verb;
    EXPECT_EQ(location(reply), origin + "/cfg/cgi?sid=" + sid["Ada"] + "&area=self&action=" + target) << verb;
    EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size()) << verb << " has a body";
  }
  EXPECT_EQ(status_line(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=sidemenu", "ui/x=1")), "HTTP/1.1 200 ok");

  // A notice posted under "pending/" is shown by the next rendered page only, encoded; a value that
  // is no notice (a form's choice carried to the next page) is never printed as one.
  EXPECT_EQ(status_line(svc.request(una, cfg + sid["Una"] + "&area=self&action=about",
                                    "pending/password=hello+%3Cb%3E&pending/note=true")),
            "HTTP/1.1 303 Data elsewhere");
  const std::string shown = svc.request(una, cfg + sid["Una"] + "&area=self&action=about");
  EXPECT_NE(shown.find(">hello &lt;b&gt;</p>"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("<b>"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("data-name=\"note\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find(">true</p>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("id=\"about\""), std::string::npos) << shown;
  const std::string after = svc.request(una, cfg + sid["Una"] + "&area=self&action=about");
  EXPECT_EQ(after.find("hello"), std::string::npos) << after;

  // The side menu's item, the sub page's number, skipforward.
  EXPECT_NE(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=sidemenu&item=STATS").find("data-item=\"stats\""),
            std::string::npos);
  EXPECT_NE(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=sidemenu&item=x").find("data-item=\"cfg\""),
            std::string::npos);
  EXPECT_NE(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=subpage&page=2a").find("data-page=\"0\""),
            std::string::npos);
  EXPECT_NE(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=subpage&page=12&id=5").find("data-page=\"12\""),
            std::string::npos);
  EXPECT_EQ(status_line(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=subpage&skipforward=true", "a/b=1")),
            "HTTP/1.1 200 ok");
  EXPECT_EQ(location(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=subpage&page=3&id=9", "a/b=1")),
            origin + "/cfg/cgi?sid=" + sid["Ada"] + "&area=self&action=subpage&page=3&id=9&");
  // The frame keeps only a local page; a script address or another site is left out.
  EXPECT_NE(svc.request(ada, cfg + sid["Ada"] + "&area=self&action=frame&loc=%2Fcfg%2Fcgi%3Fa%3D1").find("id=\"frame-go\" href=\"/cfg/cgi?a=1\""),
            std::string::npos);
  for (const char* bad : {"javascript%3Aalert(1)", "%2F%2Fevil.example%2F"}) {
    const std::string page = svc.request(ada, cfg + sid["Ada"] + "&area=self&action=frame&loc=" + bad);
    EXPECT_EQ(page.find("alert(1)"), std::string::npos) << page;
    EXPECT_EQ(page.find("evil.example"), std::string::npos) << page;
  }

  // The start page's save: a guest's is ignored; a user's stores the session's "ui" in its record.
  EXPECT_EQ(status_line(svc.request(gus, cfg + sid["Gus"] + "&area=self&action=config&save=true")), "HTTP/1.1 200 ok");
  const std::string saved = svc.request(ned, cfg + sid["Ned"] + "&area=self&action=config&save=true&id=4");
  EXPECT_EQ(location(saved), origin + "/cfg/cgi?sid=" + sid["Ned"] + "&area=self&action=config&id=4");
  EXPECT_EQ(status_line(svc.request(ned, cfg + sid["Ned"] + "&area=self&action=about&save=true", "ui/colour=blue")),
            "HTTP/1.1 303 Data elsewhere");
  xml_ptr stored = config_read_object_file(svc.inst.dir + "/config/users/6003.x", nullptr, nullptr, nullptr);
  ASSERT_TRUE(stored);
  EXPECT_STREQ(xml_get_text(stored.get(), "ui/colour", ""), "blue");
  EXPECT_STREQ(xml_get_text(stored.get(), "nv/ui/name", ""), "Ned");
}

const std::string frame_script = kx_test::chromium_path() + R"PY(
import chromium
import sys
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, shot = sys.argv[1], sys.argv[2], sys.argv[3]
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.get(base + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys('Una')
    d.find_element(By.ID, 'pass').send_keys('pw')
    d.find_element(By.ID, 'login').click()
    WebDriverWait(d, 15).until(lambda d: "sid=" in d.current_url)
    url = d.current_url
    sid = url.split('sid=')[1].split('&')[0]
    print('landed=' + url)
    print('title=' + d.title)
    print('user=' + d.find_element(By.ID, 'shell-user').text)
    menu = d.find_element(By.ID, 'sidemenu')
    print('menu=' + '|'.join(a.get_attribute('textContent') for a in menu.find_elements(By.TAG_NAME, 'a')))
    d.save_screenshot(shot)
    # The frame goes on to the page it is given.
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=self&action=frame&loc=%2Fcfg%2Fcgi%3Fsid%3D' + sid + '%26area%3Dself%26action%3Dabout')
    WebDriverWait(d, 15).until(lambda d: "action=about" in d.current_url)
    print('frame=' + d.find_element(By.TAG_NAME, 'h1').text)
finally:
    d.quit()
)PY";

TEST(ShellRun, BrowserSignsInAndSeesTheShellWithTheMenuOfItsRights) {
  if (!kx_test::browser_ready())
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  shell_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  write_file(svc.inst.tmp.path + "/frame.py", frame_script);
  const std::string artefacts = kx_test::binary_path("test-artefacts");
  std::filesystem::create_directories(artefacts);
  const std::string shot = artefacts + "/self_frame.png";
  std::filesystem::remove(shot);
  const std::string got = sh("timeout 120 /usr/bin/python3 " + svc.inst.tmp.path + "/frame.py " + svc.base() + " " +
                             svc.inst.tmp.path + "/profile " + shot);
  // Una's start page is the NOC view of group 77; the statistics, monitors (view and list), reports
  // and site settings are hers, alerts and the rest of the administration are not.
  EXPECT_NE(got.find("landed=" + svc.base() + "/stats/cgi?sid="), std::string::npos) << got;
  EXPECT_NE(got.find("title=Monitoring Status"), std::string::npos) << got;
  EXPECT_NE(got.find("user=Una\n"), std::string::npos) << got;
  EXPECT_NE(got.find("menu=Groups status|Detailed status|NOC view|Dashboards|Reports|Last report shown|Overview|Devices|Groups|"
                     "SmartGroups|Monitors|Report templates|Site settings|My Settings|Sessions|About\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("frame=About"), std::string::npos) << got;
  ASSERT_TRUE(std::filesystem::exists(shot)) << got;
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}
