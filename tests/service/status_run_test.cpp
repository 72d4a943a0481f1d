// The live status views against `kxservice debug` over a stored installation: TCP monitors on an
// open and a closed loopback port that settle up, warn, down and lost, a disabled one, a SmartGroup;
// after a real form login ajax/json read by Python's json (member order kept), ajax/get checked by
// xmllint and read by ElementTree, the statistics redirects and mode preference, and headless
// Chromium showing the groups, detail and NOC views (one state column, the monitor counts, the
// user's columns in words and units, the NOC boxes), the row of a stopped listener turning down
// without a reload, and a view whose session ends or whose service stops saying so above its rows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "base/memq.h"
#include "base/xml.h"
#include "config/dashboard_obj.h"
#include "config/record_file.h"
#include "harness/page_kit.h"
#include "port_monitor_record.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// A loopback port that accepts and closes connections until stopped; then connecting is refused.
class open_port {
 public:
  // Binds to port 0 so the kernel picks a free port, then reads the number back with getsockname.
  // When a socket call fails the constructor returns early with port_ still 0 and no thread
  // running, so a port of 0 is how a caller learns that nothing listens.
  open_port() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialised, so sin_port stays 0 and the bind asks the kernel for a port of its
    // choice.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    // Set only after bind, listen and getsockname have all succeeded, which is what makes 0 a
    // usable sign of failure.
    port_ = ntohs(a.sin_port);
    // Started in the constructor body, not in an initialiser: by then every member is initialised,
    // including stop_, which is declared after thread_ and is read by the new thread at once.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms timeout bounds how long stop() waits in its join. With an endless poll the
        // loop would look at stop_ again only after another client had connected.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A monitor of this port needs only the completed connection, so the accepted socket is
        // closed without reading or writing. A failed accept gives a negative number and the loop
        // simply goes on.
        if (c >= 0) ::close(c);
      }
    });
  }
  ~open_port() { stop(); }
  // Ends the listener, and may be called again, as the destructor does after a test has stopped
  // the port itself. The order matters: flag, join, close. Closing first would leave the thread
  // polling a descriptor number that the process may already have reused.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as closed, so a second stop() finds no thread to join and nothing to
    // close.
    fd_ = -1;
  }
  // Keeps its value after stop(), because only the listening socket goes away.
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because the test's thread writes it while the accepting thread reads it, with no lock
  // between them.
  std::atomic<bool> stop_{false};
};

// Record ids of the stored objects. The same numbers stand as literals in the record texts, in the
// expected rows ("13:m:0") and in the element ids of the page ("r13"), so changing one here means
// changing those too.
enum : int64_t { dev = 2, grp = 3, smart = 5, m_open = 10, m_warn = 11, m_down = 12, m_lost = 13, m_off = 14, m_ext = 15 };

// Parses one record and stores it under the id found in its own text. The store root must already
// point at the installation. A failed ASSERT leaves only this function: the caller carries on,
// with the failure recorded.
void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  // Read before the call below, which takes the tree over by std::move. A record without an id
  // element would get the number 0.
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id)) << text;
}

// One installation with its records, two listening ports and the service process. Members are
// initialised in declaration order, and out and jar are built from inst, so inst has to stay
// first. A test may add or replace records between the construction and start().
struct status_service {
  installation inst;
  // The listener behind the "open port" monitor. The browser test stops it while a page is open,
  // to watch that monitor go from up to down.
  open_port open;
  // The dependency outside the device keeps its own port, so stopping the first one leaves every
  // dependency of the open port's monitor up and its failures count.
  open_port other;
  uint16_t closed = 0;
  uint16_t port = free_port();
  // Stays -1 until start() has spawned the service. The destructor signals only a positive pid, so
  // a test that ends the service itself has to set this back to -1.
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";
  std::string jar = inst.tmp.path + "/jar";

  // Writes the whole store before any service runs: configuration, two users, the server settings
  // and the object records. The users and settings go straight to their files, while the objects
  // go through write_record and therefore depend on the store root being set first.
  status_service() {
    closed = free_port();  // bound and released again: connecting is refused
    kxtest::install_web_files(inst);
    // The address, the port and the plain HTTP set here are what base() builds its URLs from, so
    // the two have to change together.
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "" + kxtest::unused_report_link() + "</config>");
    write_file(inst.dir + "/config/users/6001.x",
               "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
               "<nv><ui><name>Ada</name></ui></nv></user>");
    // Una differs from Ada in her type and in an access map whose monitors entry is 0. The end of
    // the first test relies on it: asked for the name of monitor 10, the service gives her "10".
    write_file(inst.dir + "/config/users/6002.x",
               "<user><id>6002</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>8</stats>"
               "<monitors>0</monitors></accessmap><ui></ui><nv><ui><name>Una</name></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
    // Points the config functions of the test process at this installation for the records below;
    // the last line of the constructor sets the root back to the current folder.
    config_set_store_root(inst.dir);
    // The stored name of group 1 is not the one shown: the tests expect "My Network" for it in
    // rows, crumbs and titles.
    write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                 "<col><u0>3</u0></col></group>");
    write_record("<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv><parentid>1</parentid>"
                 "<col><u0>2</u0><u1>15</u1></col></group>");
    // The col list makes monitors 10 to 14 children of the device, and the depends list names 10
    // and 15. Monitor 10 is thus both child and dependency (rel "dm" in JSON, "md" in XML), while
    // 15 is a dependency only (rel "d"). The expected rows and counts of most checks follow from
    // these two lists.
    write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>loopback (lo)</name></ui>"
                 "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>12</u2><u3>13</u3>"
                 "<u4>14</u4></col><depends><u0>10</u0><u1>15</u1></depends></device>");
    // Filter 5 selects by status down, so in this store it yields only monitor 12, the one that
    // settles in that state.
    write_record("<filter><id>5</id><typeid>3899979</typeid><nv><ui><name>Failing</name></ui></nv>"
                 "<start>none</start><constraints><c><mode>3</mode><status>down</status></c></constraints></filter>");
    // The state each monitor settles in follows from its port and the two numbers after it. On the
    // closed port 100 and 5 give warn, 1 and 5 give down, 1 and 0 give lost; on a listening port 1
    // and 5 give up. In the replies these states read 2, 1, 0 and 6.
    write_record(kxtest::tcp_port_monitor(m_open, "open port", open.port(), 1, 5, dev));
    write_record(kxtest::tcp_port_monitor(m_warn, "warn port", closed, 100, 5, dev));
    write_record(kxtest::tcp_port_monitor(m_down, "down port", closed, 1, 5, dev));
    write_record(kxtest::tcp_port_monitor(m_lost, "lost port", closed, 1, 0, dev));
    // The final false stores the monitor disabled; its rows carry state 7 and the summary counts
    // it as offline.
    write_record(kxtest::tcp_port_monitor(m_off, "off port", closed, 1, 5, dev, false));
    // Its parent is the group, not the device, so the device's rows show it only through the
    // depends list.
    write_record(kxtest::tcp_port_monitor(m_ext, "ext port", other.port(), 1, 5, grp));
    config_set_store_root(".");
  }
  // Runs before the members are destroyed, so the service is gone before its installation and its
  // listeners are. It gets SIGTERM and 20 seconds to leave.
  ~status_service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      // A negative result means the process did not end in time; it is then killed, so that no
      // service outlives its test.
      if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
    }
  }
  // Spawns the service and returns true once its front page answers 200, which needs no login. On
  // a timeout it returns false with pid still set, so the destructor ends the process all the
  // same.
  bool start() {
    pid = inst.spawn({"debug"}, out);
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base() + "/";
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Posts the login form and cuts the session id out of the page that comes back; the cookies go
  // into jar_file, so each user needs a jar of their own. The id is the text between the last
  // "sid=" and the link's fixed tail: "sid=abc&amp;area=self&amp;action=firstpage" gives "abc". An
  // empty string means the login did not lead to the first page.
  std::string login(const std::string& user, const std::string& jar_file) const {
    const std::string page = sh("curl -s --max-time 20 -c " + jar_file + " -b " + jar_file + " --data 'user=" + user +
                                "&pass=pw' " + base() + "/login_form.htm");
    // The separators are searched for as &amp; because the link stands escaped in the HTML.
    const size_t end = page.find("&amp;area=self&amp;action=firstpage");
    // The search runs backwards from the tail, so an earlier "sid=" on the page is not picked up.
    // When the tail is missing, npos is passed on, and the next line turns it into the empty
    // result.
    const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
    return at == std::string::npos ? "" : page.substr(at + 4, end - at - 4);
  }
  // Head and body (-i) or the body alone, saved to `file` when given.
  std::string fetch(const std::string& path, const std::string& post = "", bool head = false,
                    const std::string& jar_file = "") const {
    const std::string j = jar_file.empty() ? jar : jar_file;
    // With a post text curl sends a form POST, without one a GET. Redirects are not followed, so a
    // caller that asks for the head sees the 303 and its Location. Path and post stand in single
    // quotes for the shell and must not contain one themselves.
    return sh("curl -s --max-time 20 " + std::string(head ? "-i " : "") + "-b " + j +
              (post.empty() ? "" : " --data '" + post + "'") + " '" + base() + path + "'");
  }
};

// Needs a reply fetched with its head, since the address comes from the Location header.
std::string location(const std::string& reply) { return kxtest::answer_of(reply).location; }

// Reads a JSON status reply with member order kept and prints its shape and rows.
const char* const json_reader = R"PY(
import json, sys, collections
d = json.load(open(sys.argv[1]), object_pairs_hook=collections.OrderedDict)
print('top=' + ','.join(d.keys()))
print('header=' + ','.join('%s:%s' % (k, type(v).__name__) for k, v in d['AJAXHeader'].items()))
print('ajax=' + d['AJAXHeader']['Type'] + ' ' + d['AJAXHeader']['Version'])
print('disp=' + ','.join(d['Disp'].keys()))
for k in ('Refresh', 'Sound', 'Type'):
    if k in d['Disp']: print(k.lower() + '=' + str(d['Disp'][k]))
if 'Dimensions' in d['Disp']: print('dims=' + ','.join('%s:%s' % kv for kv in d['Disp']['Dimensions'].items()))
print('hide=' + ','.join('%s:%s' % (k, str(v).lower()) for k, v in d['Disp']['Hide'].items()))
print('columns=' + '|'.join(json.dumps(c) for c in d['Disp']['Columns']))
shapes = set()
for r in d['rs']:
    shapes.add(','.join(r.keys()) + '/' + ','.join(r['r'].keys()) + '/' + type(r['r']['id']).__name__ +
               type(r['r']['s']).__name__ + type(r['v']).__name__)
print('shapes=' + ';'.join(sorted(shapes)))
print('rows=' + ' '.join('%d:%s:%d:%s' % (r['r']['id'], r['r']['rel'], r['r']['s'], '|'.join(r['v'])) for r in d['rs']))
print('summary=' + ','.join('%s:%d' % kv for kv in d['Summary'].items()))
)PY";

// Reads an XML status set with ElementTree.
const char* const xml_reader = R"PY(
import sys, xml.etree.ElementTree as ET
s = ET.parse(sys.argv[1]).getroot()
print('root=' + s.tag + ' utc=' + str(s.get('utc', '').isdigit()))
d = s.find('disp')
if d is not None: print('disp=' + ','.join(c.tag + ('(' + '|'.join(x.tag + ':' + (x.text or '') for x in c) + ')' if len(c) else ':' + (c.text or '')) for c in d))
print('flags=' + ','.join(c.tag for c in s if c.tag.startswith('hide')))
print('rows=' + ' '.join('%s:%s:%s:%s' % (r.get('n'), r.get('rel'), r.get('s'), '|'.join(c.text or '' for c in r.findall('c'))) for r in s.findall('r')))
m = s.find('summary')
print('summary=' + ','.join('%s:%s' % (k, m.get(k)) for k in ('offline', 'lost', 'down', 'warn', 'up')))
)PY";

std::string line_of(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  // The first line has no newline before it, so it needs this second test: rfind with position 0
  // matches only at the very start of the text.
  const size_t from = at == std::string::npos ? (text.rfind(key + "=", 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (from == std::string::npos) return "<none>";
  const size_t start = from + key.size() + 1;
  // On a last line without a newline, find returns npos; the count is then larger than what is
  // left and substr stops at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

// Each reply goes through a small Python reader that prints "key=value" lines, and line_of picks
// the line to compare. The requests build on each other: settings posted to the detail and NOC
// views stay in force for the reads further down, so the checks can't be reordered freely.
TEST(StatusRun, JsonAndXmlStatusDataAfterALogin) {
  status_service svc;
  // The port is 0 when the listener could not be set up; without this check the failure would
  // appear only later, as a monitor that does not come up.
  ASSERT_NE(svc.open.port(), 0);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  // Ends in "action=", so each query starts with the name of the action, "json&..." or "get&...".
  // It carries Ada's session id.
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=ajax&action=";
  write_file(svc.inst.tmp.path + "/json_reader.py", json_reader);
  write_file(svc.inst.tmp.path + "/xml_reader.py", xml_reader);
  // Fetches one JSON reply and returns the reader's lines. Each call overwrites r.json, so only
  // the latest reply is left on disk to look at.
  auto read_json = [&](const std::string& query, const std::string& post = "", const std::string& jar = "") {
    write_file(svc.inst.tmp.path + "/r.json", svc.fetch(cfg + "json&" + query, post, false, jar));
    return sh("/usr/bin/python3 " + svc.inst.tmp.path + "/json_reader.py " + svc.inst.tmp.path + "/r.json");
  };
  // As read_json, but for the XML reply, with a check by xmllint before it is read. The check is
  // an EXPECT because an ASSERT can't be used in a function that returns a value.
  auto read_xml = [&](const std::string& query, const std::string& post = "") {
    const std::string file = svc.inst.tmp.path + "/r.xml";
    write_file(file, svc.fetch(cfg + "get&" + query, post));
    // Starts as a failure code, so a result that was not filled in would not pass for success.
    int rc = -1;
    const std::string lint = sh("xmllint --noout " + file, &rc);
    EXPECT_EQ(rc, 0) << lint << read_all(file);
    return sh("/usr/bin/python3 " + svc.inst.tmp.path + "/xml_reader.py " + file);
  };

  // The monitors settle: open port up, the closed ones warn, down and lost, the disabled one.
  std::string got;
  // Polls for up to 30 seconds, because the monitors reach their states only after some test runs.
  // The last rows are kept outside the lambda so that a timeout can print them. Rows read
  // id:rel:state:values, so "13:m:0" is monitor 13 in state 0, lost.
  EXPECT_TRUE(wait_for([&] {
    got = line_of(read_json("q=10,11,12,13,14&c=p(name)"), "rows");
    return got.find("13:m:0") != std::string::npos && got.find("12:m:1") != std::string::npos &&
           got.find("11:m:2") != std::string::npos && got.find("10:m:6") != std::string::npos;
  }, 30000)) << got;

  // The shape: header, display settings, rows, summary in their order.
  std::string r = read_json("q=2&c=p(name)&c=p(%22state.text%22)");
  // The reader keeps the member order of the reply, so this compares the order and not only the
  // presence of the members.
  EXPECT_EQ(line_of(r, "top"), "AJAXHeader,Disp,rs,Summary") << r;
  EXPECT_EQ(line_of(r, "header"), "Type:str,Version:str,UTC:int");
  EXPECT_EQ(line_of(r, "ajax"), "text/json 1.0");
  EXPECT_EQ(line_of(r, "disp"), "Columns,Hide");
  // The %22 around state.text in the query are quotes; the column comes back with them, escaped
  // once by JSON and once more by this string literal.
  EXPECT_EQ(line_of(r, "columns"), "{\"kind\": \"p\", \"value\": \"name\"}|{\"kind\": \"p\", \"value\": \"\\\"state.text\\\"\"}");
  // The reader collects the shape of each row in a set, so a single entry here means that all rows
  // have the same members in the same order: numbers for id and s, a list for v.
  EXPECT_EQ(line_of(r, "shapes"), "r,v/id,rel,s/intintlist");
  // The rows stand by state, from 0 for lost up to 7 for disabled. Monitor 15 has rel "d" because
  // it is only a dependency of the device; monitor 10 is child and dependency and has "dm".
  EXPECT_EQ(line_of(r, "rows"),
            "13:m:0:lost port|lost 12:m:1:down port|down 11:m:2:warn port|warn 15:d:6:ext port|up "
            "10:dm:6:open port|up 14:m:7:off port|disabled");
  // Both up monitors count here, 10 and the dependency 15; the disabled monitor 14 is the one
  // offline.
  EXPECT_EQ(line_of(r, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");

  // No "q": every monitor, no container; "k" groups: every container, no monitor; a group's rows:
  // its monitor, then its device.
  EXPECT_EQ(line_of(read_json(""), "rows"), "13:m:0: 12:m:1: 11:m:2: 15:m:6: 10:m:6: 14:m:7:");
  const std::string groups = line_of(read_json("k=groups&c=p(name)"), "rows");
  // A container's row carries the state 0 of the lost monitor below it. In JSON a device has the
  // rel "o" and a group "g"; the XML reply further down uses other letters.
  EXPECT_NE(groups.find("2:o:0:loopback (lo)"), std::string::npos) << groups;
  EXPECT_NE(groups.find("3:g:0:Servers"), std::string::npos) << groups;
  EXPECT_NE(groups.find("1:g:0:My Network"), std::string::npos) << groups;
  EXPECT_EQ(groups.find(":m:"), std::string::npos) << groups;
  // Without a "c" field a row has no values, so nothing follows its last colon.
  EXPECT_EQ(line_of(read_json("q=3"), "rows"), "15:m:6: 2:o:0:");
  // The SmartGroup selects the down monitor.
  EXPECT_EQ(line_of(read_json("q=5"), "rows"), "12:m:1:");
  // Hidden states still count; "nohide" shows them.
  r = read_json("q=2&hideup=true&hidedown=TRUE");
  // Of the six rows of the device, 12 is down and 10 and 15 are up, which leaves 13, 11 and 14.
  // TRUE in capitals works like true.
  EXPECT_EQ(line_of(r, "rows"), "13:m:0: 11:m:2: 14:m:7:");
  EXPECT_EQ(line_of(r, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  EXPECT_EQ(line_of(r, "hide"), "hideoffline:false,hideup:true,hidewarn:false,hidedown:true,hidelost:false");
  // The "nohide" wins over the hide flag in the same request, so monitor 12 is back among the
  // rows.
  EXPECT_EQ(line_of(read_json("q=2&hidedown=true&nohide=true"), "rows"), "13:m:0: 12:m:1: 11:m:2: 15:d:6: 10:dm:6: 14:m:7:");
  // An empty preset; a column that renders nothing.
  r = read_json("preset=&q=10&c=x(nv/nosuch)");
  EXPECT_EQ(line_of(r, "ajax"), "text/json 1.0");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Columns,Hide");
  // The reader would print a JSON null as None, so "null" here means that Type holds the string.
  EXPECT_NE(r.find("\ntype=null\n"), std::string::npos) << r;
  // The column's value is a string too: the reader joins the values as text, which would fail on a
  // real null.
  EXPECT_EQ(line_of(r, "rows"), "10:m:6:null");
  // The detail preset without stored columns takes the "c" fields; the NOC box defaults.
  r = read_json("preset=detail&q=10&c=p(name)");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Columns,Hide");
  EXPECT_EQ(line_of(r, "refresh") + line_of(r, "sound"), "10");
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=noc&id=2", "ui/reports/noc/height=50", true).find("303"),
            std::string::npos);
  r = read_json("preset=noc&q=10");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Dimensions,Columns,Hide");
  // The box height reads 100 px although 50 was posted just above. The XML reply at the end of
  // this test reports the 50, after the unit has been changed to em.
  EXPECT_EQ(line_of(r, "dims"), "boxheight:100,boxheightunit:px,boxwidth:25,boxwidthunit:%");
  // Stored detail columns and settings, posted into the view state like the settings page does.
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=detail&id=2",
                      "ui/cols/detail/col/kind=x&ui/cols/detail/col/value=%2Fnv%2Fui%2Fname&ui/cols/detail/col/name=N"
                      "&ui/reports/detail/hideup=true&ui/reports/detail/refresh=7",
                      true)
                .find("303"),
            std::string::npos);
  r = read_json("preset=detail&q=2");
  // The stored column comes back with its parts as posted and with an added "c" in the form of a
  // query field, where the path has lost its leading slash.
  EXPECT_EQ(line_of(r, "columns"), "{\"c\": \"x(\\\"nv/ui/name\\\")\", \"kind\": \"x\", \"value\": \"/nv/ui/name\", \"name\": \"N\"}");
  EXPECT_EQ(line_of(r, "refresh"), "7");
  // The stored hideup flag applies although the request names no flag: the up rows 15 and 10 are
  // gone. The names come from the stored column, since the request has no "c" field either.
  EXPECT_EQ(line_of(r, "rows"), "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 14:m:7:off port");

  // ajax/get: well-formed, "r" rows with n, rel ("m", "d", "md") and s, the summary.
  std::string x = read_xml("q=2&c=p(name)");
  EXPECT_EQ(line_of(x, "root"), "set utc=True");
  // The same rows as in JSON, except that XML writes the double relation of monitor 10 as "md".
  EXPECT_EQ(line_of(x, "rows"),
            "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 15:d:6:ext port 10:md:6:open port 14:m:7:off port");
  EXPECT_EQ(line_of(x, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  x = read_xml("c=p(name)&hidedown=true");
  // Only the flag that is set appears, whereas the JSON reply lists all five with true or false.
  EXPECT_EQ(line_of(x, "flags"), "hidedown");
  EXPECT_EQ(line_of(x, "rows"), "13:m:0:lost port 11:m:2:warn port 15:m:6:ext port 10:m:6:open port 14:m:7:off port");
  // Monitor 12 is missing from the rows above and is still counted as down here.
  EXPECT_EQ(line_of(x, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  x = read_xml("k=groups&c=p(name)");
  // The letters for containers differ from JSON: the root group is "r" here instead of "g", and
  // the device "n" instead of "o".
  EXPECT_NE(line_of(x, "rows").find("1:r:"), std::string::npos) << x;
  EXPECT_NE(line_of(x, "rows").find("2:n:"), std::string::npos) << x;
  // The view's stored settings: its columns (the x value without its slash) and its hide flags;
  // "nohide" shows every row.
  x = read_xml("preset=detail&q=2");
  // These are the columns and settings posted to the detail view before the JSON checks, so this
  // block depends on that POST having run in the same session.
  EXPECT_EQ(line_of(x, "disp"), "c(kind:x|value:/nv/ui/name|name:N),refresh:7,hideup:true");
  EXPECT_EQ(line_of(x, "rows"), "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 14:m:7:off port");
  EXPECT_EQ(line_of(read_xml("preset=detail&q=2&nohide=true"), "rows"),
            "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 15:d:6:ext port 10:md:6:open port 14:m:7:off port");
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=noc&id=2",
                      "ui/reports/noc/heightunit=em&ui/reports/noc/width=9", true).find("303"),
            std::string::npos);
  x = read_xml("preset=noc&q=10");
  // Height 50 comes from the earlier POST and em from the one just above; the width stays at 25 %
  // although 9 was posted.
  EXPECT_EQ(line_of(x, "disp"), "boxheight:50,boxheightunit:em,boxwidth:25,boxwidthunit:%");

  // A user without the view right on monitors sees their ids as names.
  const std::string una_jar = svc.inst.tmp.path + "/una";
  // A second user needs a second cookie jar, and the request below spells out its path because cfg
  // carries Ada's session id.
  const std::string una_sid = svc.login("Una", una_jar);
  ASSERT_FALSE(una_sid.empty());
  write_file(svc.inst.tmp.path + "/r.json",
             svc.fetch("/cfg/cgi?sid=" + una_sid + "&area=ajax&action=json&q=10&c=p(name)", "", false, una_jar));
  EXPECT_EQ(line_of(sh("/usr/bin/python3 " + svc.inst.tmp.path + "/json_reader.py " + svc.inst.tmp.path + "/r.json"),
                    "rows"),
            "10:m:6:10");
}

// Follows the view preference through a chain of requests in one session. Each opened view changes
// where the next redirect leads, so the order of the requests is part of the test.
TEST(StatusRun, StatusRedirectsAndTheWelcomePage) {
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  // Ends at "area=" because the requests below go to two areas, self and stats.
  const std::string stats = "/stats/cgi?sid=" + sid + "&area=";
  // The Location headers hold full addresses, so the expected text starts with the service's base
  // URL.
  const std::string to = svc.base() + "/stats/cgi?sid=" + sid + "&area=stats&action=";
  // No view has been opened yet in this session, and an object's id alone leads to its detail
  // view.
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2", "", true)), to + "detail&id=2");
  // An id that is not a whole number counts as no id: the redirect goes to the groups overview,
  // which is also where a missing id leads.
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2x", "", true)), to + "groups&");
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status", "", true)), to + "groups&");
  // Opening the NOC view of an object stores the preference; self/status follows it.
  const std::string noc = svc.fetch(stats + "stats&action=noc&id=2", "", true);
  EXPECT_EQ(noc.substr(0, noc.find("\r\n")), "HTTP/1.1 200 ok") << noc;
  EXPECT_NE(noc.find("data-mode=\"noc\" data-id=\"2\""), std::string::npos) << noc;
  // The brackets of the device's name are written as unicode escapes inside the page's script; the
  // doubled backslash here stands for one in the page.
  EXPECT_NE(noc.find("{qid:'2',qt:'3899973',qn:'loopback \\u0028lo\\u0029'}"), std::string::npos) << noc;
  // The id is only read as a number, not looked up: -7 names no object of this store and is passed
  // on to the preferred view.
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=-7", "", true)), to + "noc&id=-7");
  // The posted field has no meaning of its own; it makes curl send a POST. A POST to the groups
  // view with an id is redirected to the preferred view, which is still NOC.
  EXPECT_EQ(location(svc.fetch(stats + "stats&action=groups&id=2", "x/y=1", true)), to + "noc&id=2");
  // A POST to the detail view returns there and makes it the preferred view, which the next check
  // shows through self/status.
  EXPECT_EQ(location(svc.fetch(stats + "stats&action=detail&id=2", "x/y=1", true)), to + "detail&id=2");
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2", "", true)), to + "detail&id=2");
  // The welcome page leads on to the first page.
  const std::string welcome = svc.fetch(stats + "self&action=welcome", "", true);
  EXPECT_NE(welcome.find("url=/cfg/cgi?sid=" + sid + "&amp;area=self&amp;action=firstpage"), std::string::npos)
      << welcome;
}

// The script prints one "key=value" line for each thing it reads, and the test below searches
// those lines. When a wait times out, the lines after it are missing and the failed search prints
// all that came before. Near its end the script creates the ready file and then waits up to 60
// seconds for row r10 to reach state 1, so the listener has to be stopped after that file appears.
// The title element is fetched before the change; using it afterwards shows that the page was not
// loaded anew.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import chromium
import re, sys, time, urllib.parse
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, shots, ready = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
d = chromium.start(profile)

# Read in one script call: the page redraws its rows after every poll.
def rows():
    return d.execute_script("return Array.from(document.querySelectorAll('#rows tr')).map(function (tr) {"
                            " return [tr.id, tr.getAttribute('data-s'),"
                            " Array.from(tr.cells).map(function (td) { return td.textContent; })]; });")

def row(id):
    return ([r for r in rows() if r[0] == id] + [None])[0]

try:
    d.set_page_load_timeout(120)
    sid = chromium.session_of(chromium.sign_in(d, base, 'Ada', 'pw', seconds=15))
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=groups')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 3)
    print('title=' + d.title)
    for r in rows(): print('group=%s|%s|%s' % (r[0], r[1], '|'.join(r[2])))
    WebDriverWait(d, 15).until(lambda d: 'Lost: 1' in d.find_element(By.ID, 'summary').text)
    print('gsummary=' + ' '.join(d.find_element(By.ID, 'summary').text.split()))
    print('gcrumbs=' + d.find_element(By.ID, 'crumbs').text)
    # The time of the data as the pages write times: local, year-month-day hour:minute:second.
    # Text and stamp read in one script: the view updates in place between two reads.
    text, utc = d.execute_script("var u = document.getElementById('updated');"
                                 " return [u.innerText, u.getAttribute('data-utc')];")
    print('updated=%s|Updated %s' % (text.strip(), time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(int(utc)))))
    d.save_screenshot(shots + '/status_groups.png')
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=2')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 6 and 'Lost: 1' in d.find_element(By.ID, 'summary').text)
    for r in rows(): print('row=%s|%s|%s' % (r[0], r[1], '|'.join(r[2])))
    print('summary=' + ' '.join(d.find_element(By.ID, 'summary').text.split()))
    print('crumbs=' + d.find_element(By.ID, 'crumbs').text)
    print('norows_shown=' + str(d.find_element(By.ID, 'norows').is_displayed()))
    d.save_screenshot(shots + '/status_detail.png')
    # Columns of the user's own, posted into the view state as the settings page keeps them: the
    # kind, the spans and the availability in the words and units a person reads.
    cols = [('name', 'Display Name'), ('type', 'Type'), ('state.text', 'Status'), ('status.text', 'Last Result'),
            ('mon.avail', 'Availability'), ('mon.duration', 'Duration'), ('mon.avail.len', 'Coverage'),
            ('mon.lastrun', 'Last Test')]
    def post(action, fields):
        body = '&'.join('%s=%s' % (k, urllib.parse.quote(v, safe='')) for k, v in fields)
        d.execute_async_script("var done = arguments[arguments.length - 1], x = new XMLHttpRequest();"
                               " x.open('POST', arguments[0]);"
                               " x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');"
                               " x.onload = x.onerror = function () { done(x.status); }; x.send(arguments[1]);",
                               base + '/stats/cgi?sid=' + sid + '&area=stats&action=' + action + '&id=2', body)
    fields = []
    for i, (v, n) in enumerate(cols):
        fields += [('ui/cols/detail/c%d/kind' % i, 'p'), ('ui/cols/detail/c%d/value' % i, v), ('ui/cols/detail/c%d/name' % i, n)]
    post('detail', fields)
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=2')
    WebDriverWait(d, 15).until(lambda d: (row('r10') or [0, 0, []])[2][1:2] == ['Telnet'])
    print('head=' + '|'.join(th.text for th in d.find_elements(By.CSS_SELECTOR, '#head th')))
    cells = row('r10')[2]
    print('kind=' + cells[1])
    print('avail=' + str(bool(re.match(r'^(\d+\.\d\d %|n/a)$', cells[4]))) + ' ' + cells[4])
    span = r'^\d+ (s|min|h|d)( \d+ (s|min|h))?$'
    print('spans=' + str(bool(re.match(span, cells[5]) and re.match(span, cells[6]))) + ' ' + cells[5] + '|' + cells[6])
    # A time as the pages write times, not the data's seconds since 1970.
    print('lasttest=' + str(bool(re.match(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$', cells[7]))) + ' ' + cells[7])
    d.save_screenshot(shots + '/status_detail_columns.png')
    # At 390 px every row stands as a card, each cell under its column's name: nothing past the
    # screen's edge, no sideways scrolling.
    size = d.get_window_size()
    d.set_window_size(390, 844)
    WebDriverWait(d, 15).until(lambda d: d.execute_script('return window.innerWidth <= 400;'))
    narrow = d.execute_script(
        "var w = document.documentElement.clientWidth, cells = document.querySelectorAll('#rows td');"
        " var off = [].filter.call(cells, function (td) { var r = td.getBoundingClientRect();"
        " return r.width > 0 && r.right > w + 1; }).length;"
        " var named = [].every.call(document.querySelectorAll('#r10 td:not(.c0)'), function (td) {"
        " return getComputedStyle(td, '::before').content.indexOf(td.getAttribute('data-label') + ':') >= 0; });"
        " return [Math.max(0, document.documentElement.scrollWidth - document.documentElement.clientWidth), off,"
        " cells.length > 0, named];")
    print('narrow=%d|%d|%s|%s' % tuple(narrow))
    d.save_screenshot(shots + '/status_detail_columns_390.png')
    # The root's cards: a group has no availability or coverage, and its card shows no bare names.
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=1')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 2)
    print('bare=%d' % d.execute_script(
        "return [].filter.call(document.querySelectorAll('#rows td[data-label]'), function (td) {"
        " return td.textContent === '' && td.getClientRects().length > 0; }).length;"))
    d.set_window_size(size['width'], size['height'])
    # A group that holds nothing says so under its empty table.
    empty = [r[0] for r in rows() if r[2] and r[2][0].startswith('Subnets')]
    if empty:
        d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=' + empty[0][1:])
        WebDriverWait(d, 15).until(lambda d: d.find_element(By.ID, 'updated').get_attribute('data-polls'))
        print('empty=%d|%s' % (len(rows()), d.find_element(By.ID, 'norows').text if d.find_element(By.ID, 'norows').is_displayed() else ''))
    # The NOC view: two boxes a row (the view's box width), large type in the state's colours.
    post('noc', [('ui/cols/noc/c0/kind', 'p'), ('ui/cols/noc/c0/value', 'name'), ('ui/cols/noc/c1/kind', 'p'),
                 ('ui/cols/noc/c1/value', 'status.text'), ('ui/reports/noc/width', '50'), ('ui/reports/noc/widthunit', '%')])
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=noc&id=2')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 5)
    noc = d.execute_script("var b = document.querySelector('#rows'), n = document.querySelector('#r13 td.c0'),"
                           " up = getComputedStyle(document.querySelector('#r14')).backgroundColor;"
                           " return [getComputedStyle(b).gridTemplateColumns.split(' ').length,"
                           " parseFloat(getComputedStyle(n).fontSize), getComputedStyle(document.querySelector('#r13')).backgroundColor != up,"
                           " document.querySelector('#r13 td.state').textContent];")
    print('noc=%d|%s|%s|%s' % (noc[0], noc[1] >= 20, noc[2], noc[3]))
    d.save_screenshot(shots + '/status_noc.png')
    d.set_window_size(390, 800)
    d.save_screenshot(shots + '/status_noc_390.png')
    d.set_window_size(1024, 700)
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=2')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 5)
    marker = d.find_element(By.ID, 'title')
    open(ready, 'w').write('ready')
    WebDriverWait(d, 60).until(lambda d: (row('r10') or [0, ''])[1] == '1')
    print('after=' + '|'.join(row('r10')[2][:1] + row('r10')[2][2:3]))
    print('same_page=' + str(marker.is_displayed()))
    d.save_screenshot(shots + '/status_detail_down.png')
finally:
    d.quit()
)PY";

// The browser script runs on a second thread while this one waits for its ready file, stops the
// listener of monitor 10 and joins. All checks come after the join and read the script's output.
TEST(StatusRun, BrowserSeesTheStatusViewsChangeInPlace) {
  if (!kx_test::browser_ready())
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  // The open port's monitor is up before the browser looks.
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_TRUE(wait_for([&] {
    // Looks for state 6 in the raw reply. If monitor 10 were not up yet, the script's wait for
    // state 1 could be met without any change on the page.
    return svc.fetch("/cfg/cgi?sid=" + sid + "&area=ajax&action=json&q=10").find("\"s\":6") != std::string::npos;
  }, 20000));
  write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  // Kept beside the test binaries and not in the installation's temporary folder, so the pictures
  // are still there after the test.
  const std::string shots = kx_test::binary_path("test-artefacts");
  std::filesystem::create_directories(shots);
  // The only signal from the script to this test: its existence means that the detail view is open
  // and the script now waits for the change.
  const std::string ready = svc.inst.tmp.path + "/ready";
  std::string got;
  std::atomic<bool> finished{false};
  // The thread fills got and sets finished after it. The test reads got only after the join, so
  // the string needs no lock.
  std::thread browser([&] {
    // A zone away from UTC, so a time written in UTC would not pass for the local one.
    got = sh("TZ=Asia/Kolkata timeout 150 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() + " " +
             svc.inst.tmp.path + "/profile " + shots + " " + ready);
    finished = true;
  });
  // Also ends when the script has finished, so a script that fails early does not cost the full
  // two minutes. The result is not needed, as the file is looked up right after.
  wait_for([&] { return finished || std::filesystem::exists(ready); }, 120000);
  const bool at_detail = std::filesystem::exists(ready);
  svc.open.stop();
  // Comes before the first ASSERT on purpose: an ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the whole program.
  browser.join();
  ASSERT_TRUE(at_detail) << got;
  EXPECT_NE(got.find("title=Monitoring Status"), std::string::npos) << got;
  // One state column: the view's own, holding the state's mark.
  EXPECT_NE(got.find("group=r2|0|loopback (lo)|lost"), std::string::npos) << got;
  EXPECT_NE(got.find("group=r3|0|Servers|lost"), std::string::npos) << got;
  // The groups overview counts every monitor and has no trail of a device opened before.
  EXPECT_NE(got.find("gsummary=Monitors Up: 2 Warn: 1 Down: 1 Lost: 1 Offline: 1 of them in maintenance: 0"),
            std::string::npos) << got;
  // The newline belongs to the search text: without it a longer trail that starts with the same
  // words would match too.
  EXPECT_NE(got.find("gcrumbs=All groups\n"), std::string::npos) << got;
  const size_t updated = got.find("updated=");
  // Without this check a missing line would make the position below wrap around and the comparison
  // run on unrelated text.
  ASSERT_NE(updated, std::string::npos) << got;
  const std::string shown = got.substr(updated + 8, got.find('\n', updated) - updated - 8);
  // The line holds the text on the page, a bar, and the text the script computed from the
  // element's UTC stamp. Both were made in the zone given to the script, so they have to be equal.
  EXPECT_EQ(shown.substr(0, shown.find('|')), shown.substr(shown.find('|') + 1)) << got;
  EXPECT_NE(got.find("row=r13|0|lost port|lost"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r12|1|down port|down"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r11|2|warn port|warn"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r10|6|open port|up"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r14|7|off port|disabled"), std::string::npos) << got;
  // A dependency that is no monitor of the device says so on its row; one that is (r10) does not.
  EXPECT_NE(got.find("row=r15|6|ext port dependency|up"), std::string::npos) << got;
  // The device's own monitors (its dependency on another device's monitor is no monitor of its own).
  EXPECT_NE(got.find("summary=Monitors Up: 1 Warn: 1 Down: 1 Lost: 1 Offline: 1 of them in maintenance: 0"),
            std::string::npos) << got;
  // The trail runs through "All Managed Devices" although the device is stored under the group
  // Servers.
  EXPECT_NE(got.find("crumbs=My Network > All Managed Devices > loopback (lo)"), std::string::npos) << got;
  // The user's columns: names, units, the kind by its name.
  EXPECT_NE(got.find("head=Display Name|Type|Status|Last Result|Availability|Duration|Coverage|Last Test\n"), std::string::npos)
      << got;
  EXPECT_NE(got.find("kind=Telnet\n"), std::string::npos) << got;
  // The script prints True when the cell matched its pattern, followed by the cell itself, which
  // helps to read a failure.
  EXPECT_NE(got.find("avail=True"), std::string::npos) << got;
  EXPECT_NE(got.find("spans=True"), std::string::npos) << got;
  EXPECT_NE(got.find("lasttest=True"), std::string::npos) << got;
  // At 390 px the eight columns are all readable without scrolling sideways.
  EXPECT_NE(got.find("narrow=0|0|True|True\n"), std::string::npos) << got;
  EXPECT_NE(got.find("bare=0\n"), std::string::npos) << got;
  EXPECT_NE(got.find("norows_shown=False\n"), std::string::npos) << got;
  // The script prints this line only if it finds a group whose name starts with "Subnets", so a
  // missing group fails here as well.
  EXPECT_NE(got.find("empty=0|No monitors or groups to show here.\n"), std::string::npos) << got;
  // The NOC view: two boxes a row, large names, the state's colours and mark.
  EXPECT_NE(got.find("noc=2|True|True|lost\n"), std::string::npos) << got;
  // The script joins the first and third cell of the row, which by then hold Display Name and
  // Status of the user's own columns.
  EXPECT_NE(got.find("after=open port|down"), std::string::npos) << got;
  EXPECT_NE(got.find("same_page=True"), std::string::npos) << got;
  // A missing picture counts as size 0, because file_size would throw for a file that does not
  // exist. The limit of 1000 bytes catches empty or broken pictures without saying anything about
  // their content.
  for (const char* f : {"status_groups.png", "status_detail.png", "status_detail_columns.png", "status_noc.png",
                        "status_noc_390.png", "status_detail_down.png", "status_detail_columns_390.png"})
    EXPECT_GT(std::filesystem::exists(shots + "/" + f) ? std::filesystem::file_size(shots + "/" + f) : 0u, 1000u) << f;
}

namespace {

// A status view whose polls stop bringing data: first the browser's session ends (its sign-out in
// another request), then, signed in again, the service stops. Prints what the page says each time.
const std::string stale_script = kx_test::chromium_path() + R"PY(
import chromium
import sys
from selenium.webdriver.support.ui import WebDriverWait

base, profile, ready = sys.argv[1], sys.argv[2], sys.argv[3]
d = chromium.start(profile)

def detail():
    sid = chromium.session_of(chromium.sign_in(d, base, 'Ada', 'pw', seconds=30))
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=2')
    WebDriverWait(d, 30).until(lambda d: d.execute_script(
        "return !!document.getElementById('updated').getAttribute('data-polls');"))
    return sid

def said():
    WebDriverWait(d, 60).until(lambda d: d.execute_script(
        "return document.getElementById('stale').textContent !== '';"))
    return d.execute_script(
        "var s = document.getElementById('stale'), a = s.querySelector('a');"
        " return [s.textContent, document.getElementById('updated').textContent.replace(/^Updated /, ''),"
        " s.getClientRects().length > 0, a ? a.getAttribute('href') : ''];")

try:
    sid = detail()
    print('fresh=%s|%s' % (d.execute_script("return document.getElementById('stale').textContent;"),
                           d.execute_script("return document.getElementById('stale').getClientRects().length;")))
    d.execute_async_script("var done = arguments[arguments.length - 1], x = new XMLHttpRequest();"
                           " x.open('POST', arguments[0]); x.onload = x.onerror = function () { done(x.status); };"
                           " x.send('');", base + '/cfg/cgi?sid=' + sid + '&area=self&action=logout')
    print('ended=%s|%s|%s|%s' % tuple(said()))
    detail()
    open(ready, 'w').write('ready')
    print('stopped=%s|%s|%s|%s' % tuple(said()))
finally:
    d.quit()
)PY";

}  // namespace

// The script causes the first failure itself by signing out in a second request. For the second
// one it signs in again, creates the ready file and waits while this test stops the service.
TEST(StatusRun, AViewThatStopsUpdatingSaysSinceWhenAndWhy) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  write_file(svc.inst.tmp.path + "/stale.py", stale_script);
  const std::string ready = svc.inst.tmp.path + "/ready";
  std::string got;
  // Lets the wait below end early when the script stops before it has created the ready file.
  std::atomic<bool> finished{false};
  std::thread browser([&] {
    got = sh("timeout 200 /usr/bin/python3 " + svc.inst.tmp.path + "/stale.py " + svc.base() + " " +
             svc.inst.tmp.path + "/profile " + ready);
    finished = true;
  });
  wait_for([&] { return finished || std::filesystem::exists(ready); }, 150000);
  const bool signed_in_again = std::filesystem::exists(ready);
  // Without the ready file the script is not waiting for a stop, and the service is left to the
  // destructor.
  if (signed_in_again) {
    ::kill(svc.pid, SIGTERM);
    if (installation::wait_exit(svc.pid, 20000) < 0) ::kill(svc.pid, SIGKILL);
    // The process has been waited for, so its number may be given to another one; -1 keeps the
    // destructor from signalling it.
    svc.pid = -1;
  }
  browser.join();
  ASSERT_TRUE(signed_in_again) << got;
  // While the polls bring data the notice is empty and takes no room.
  EXPECT_NE(got.find("fresh=|0\n"), std::string::npos) << got;
  // Each failure names the time of the rows shown (that of "Updated") and the reason, above the rows.
  auto line = [&](const std::string& key) {
    // An absent key gives an empty string, which holds no bar and so fails the ASSERT in the loop
    // below with the whole output.
    const size_t at = got.find(key + "=");
    return at == std::string::npos ? std::string() : got.substr(at + key.size() + 1, got.find('\n', at) - at - key.size() - 1);
  };
  // Each printed line has four parts: the notice, the time shown after "Updated", whether the
  // notice is visible, and the target of its link. With T for the time, the first case expects
  // "Not updated since T: the session has ended. Sign in again|T|True|/login_form.htm". The second
  // has no link and ends after the last bar.
  for (const auto& [key, why, link] :
       {std::tuple{"ended", ": the session has ended. Sign in again", "|True|/login_form.htm"},
        std::tuple{"stopped", ": the server does not answer; it is asked again every 5 seconds.", "|True|"}}) {
    SCOPED_TRACE(key);
    const std::string shown = line(key);
    const size_t bar = shown.find('|');
    ASSERT_NE(bar, std::string::npos) << got;
    // The time is taken from between the first and second bar and then used to build the expected
    // notice, so both places on the page have to show the same one.
    const std::string when = shown.substr(bar + 1, shown.find('|', bar + 1) - bar - 1);
    // Needed because two empty times would agree with each other and pass the comparison below.
    EXPECT_FALSE(when.empty()) << got;
    EXPECT_EQ(shown, "Not updated since " + when + why + "|" + when + link) << got;
  }
}

namespace {

// Runs the gettree program in a vm context whose stub KX logs every render and select.
const char* const gettree_stub = R"JS(
const vm = require('vm');
const log = [];
const tree = {
  render(o) { log.push('render ' + o.node.id); },
  select(div, name) { log.push('select ' + div + ' ' + name); },
  search(id) { return { obj: 'div:' + id }; },
  expand() {},
};
const ctx = { KX: { caches: { TREE: { item: () => null }, EXPANDED: { item: () => null } },
                    ui: { tree: { create: () => tree } }, $: (id) => '$' + id, dom: { up: (e, t) => 'up(' + e + ')' } },
              group_icons() {}, group_onexpand() {}, group_onclick() {} };
vm.createContext(ctx);
vm.runInContext('Array.prototype.each = function(f) { this.forEach(f); };', ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
console.log(log.join('\n'));
)JS";

// The gettree node array through Python's json: "id lbl type" per node, children indented.
const char* const gettree_nodes = R"PY(
import json, sys
t = open(sys.argv[1]).read()
a = t.index('var _tree_data = [') + len('var _tree_data = ')
def show(n, depth):
    print('  ' * depth + '%s %s %s' % (n['id'], n['lbl'], n['type']))
    for c in n.get('nodes', []): show(c, depth + 1)
for n in json.loads(t[a:t.index('];', a) + 1]): show(n, 0)
)PY";

// Any script reply (treeinfo, proto) evaluated and printed as JSON.
const char* const evaluate = R"JS(
const vm = require('vm');
console.log(JSON.stringify(vm.runInNewContext('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')')));
)JS";

// Reads the stringified JSON with Python and prints the parts the test compares.
const char* const proto_parts = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
h = d['AJAXHeader']
print('header=' + ','.join('%s:%s' % (k, h[k]) for k in ('type', 'qid', 'qt', 'qn', 'qs') if k in h))
print('crumbs=' + '/'.join(c['qn'] for c in h['qcrumbs']))
print('columns=' + json.dumps(d['Disp']['Columns']))
print('tree=' + ' '.join(n['id'] + ('+' if 'c' in n else '') for n in d['tree2']))
print('selected=' + d['selected'])
print('rows=' + ' '.join('%s:%s:%s:%s' % (r['r']['id'], r['r']['rel'], r['r']['s'], '|'.join(r['v'])) for r in d['rs']))
)PY";

// Prints id and label of each node, two spaces deeper for each level. A node with neither prints
// an empty line, which is why the expected texts for atom begin with a newline.
const char* const atom_parts = R"PY(
import json, sys
def show(n, depth):
    print('  ' * depth + ' '.join(n[k] for k in ('id', 'lbl') if k in n))
    for c in n.get('nodes', []): show(c, depth + 1)
for n in json.load(open(sys.argv[1])): show(n, 0)
)PY";

}  // namespace

// Checks the tree and list replies by running them: script replies go through node, and Python
// prints the parts to compare. The sort order and the search posted on the way stay in force for
// the requests after them.
TEST(StatusRun, GroupTreesListDataAndSelectionSummaryAfterALogin) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=ajax&action=";
  const std::string tmp = svc.inst.tmp.path;
  // Only the first entry spells out std::pair; the braces of the others take their type from it.
  for (const auto& [name, text] : {std::pair{"stub.js", gettree_stub}, {"nodes.py", gettree_nodes},
                                   {"eval.js", evaluate}, {"proto.py", proto_parts}, {"atom.py", atom_parts}})
    write_file(tmp + "/" + name, text);
  // Saves the reply and runs one script over the file. Each call overwrites reply.txt, so a tool
  // has to be done with it before the next call, as it is because sh returns the finished output.
  auto run = [&](const std::string& tool, const std::string& script, const std::string& reply) {
    write_file(tmp + "/reply.txt", reply);
    return sh(tool + " " + tmp + "/" + script + " " + tmp + "/reply.txt");
  };
  // Works in two steps, since these replies are script expressions and need not be strict JSON:
  // node evaluates the reply and writes it as JSON, then the named Python script prints its parts.
  auto evaluated = [&](const std::string& script, const std::string& reply) {
    write_file(tmp + "/value.json", run("/usr/bin/node", "eval.js", reply));
    return sh("/usr/bin/python3 " + tmp + "/" + script + " " + tmp + "/value.json");
  };

  // gettree: a monitor's id gives its device's path; with qid the device hangs below that group; a
  // posted "u" names a container by its last id and keeps the posted id.
  std::string reply = svc.fetch(cfg + "gettree&q=10&qid=3");
  // Monitor 10 leads to its device 2, and qid=3 hangs that below group 3, so the path is 1, 1.3,
  // 1.3.2. The last node of the path is the selected one.
  EXPECT_EQ(run("/usr/bin/node", "stub.js", reply), "render 1\nrender 1.3\nrender 1.3.2\nselect div:1.3.2 grouptree\n")
      << reply;
  const std::string nodes = run("/usr/bin/python3", "nodes.py", reply);
  // Each container of the path is listed under its full path, and its children are indented with
  // only their own id. The device therefore appears twice, as "2" below Servers and as "1.3.2" by
  // itself.
  EXPECT_NE(nodes.find("\n1.3 Servers g\n  2 loopback (lo) o\n1.3.2 loopback (lo) o\n"), std::string::npos) << nodes;
  EXPECT_NE(nodes.find("\n  3 Servers g\n"), std::string::npos) << nodes;
  reply = svc.fetch(cfg + "gettree&q=3", "u1=1.3&u=3&ux=1");
  // The posted 1.3 and 3 both name the group Servers, and each is rendered under the id it was
  // posted with.
  EXPECT_EQ(run("/usr/bin/node", "stub.js", reply),
            "render 1.3\nrender 3\nrender 1\nrender 1.3\nselect div:1.3 grouptree\n")
      << reply;
  // A search by rfind from position 0 tests only the start of the output; the rest of the root's
  // listing is left open.
  EXPECT_EQ(run("/usr/bin/python3", "nodes.py", reply).rfind("1.3 Servers g\n  2 loopback (lo) o\n3 Servers g\n  2 loopback (lo) o\n1 ", 0),
            0u);
  // A device without qid: its first parent's path.
  reply = svc.fetch(cfg + "gettree&q=2");
  const std::string device_path = run("/usr/bin/node", "stub.js", reply);
  EXPECT_EQ(device_path.substr(0, 9), "render 1\n") << device_path;
  // The group between the root and the device is left open on purpose: only the start at 1 and the
  // end in ".2" are fixed.
  EXPECT_NE(device_path.find(".2\nselect div:1."), std::string::npos) << device_path;

  // treeinfo: the node expanded below its collapsed ancestor, its digest over the children text.
  reply = svc.fetch(cfg + "treeinfo&nodes=3&doparents=true&selected=1.3");
  write_file(tmp + "/value.json", run("/usr/bin/node", "eval.js", reply));
  // The expected digest is computed apart from the service: MD5 over the child's id, its name and
  // a closing zero byte. The comparison takes the first 32 characters, which leaves out the
  // newline that print adds.
  const std::string k = sh("/usr/bin/python3 -c \"import hashlib; print(hashlib.md5(b'2loopback (lo)\\0').hexdigest())\"");
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
               "print(' '.join('%s:%s:%s:%s' % (n['id'], n.get('c', '-'), n.get('k', '-'), n.get('map', '-')) for n in d))\" " +
               tmp + "/value.json"),
            "3:2:" + k.substr(0, 32) + ":- 2:-:-:- 1:-:-:- control:-:-:0,1\n")
      << reply;

  // proto for the group: header, crumbs, tree with the group expanded, the path selected, rows.
  std::string parts = evaluated("proto.py", svc.fetch(cfg + "proto&q=3&preset=noc", "c=p(name)"));
  // Compared only up to "qs:", so the value that follows it is left open.
  EXPECT_EQ(line_of(parts, "header").rfind("type:noc,qid:3,qt:3899997,qn:Servers,qs:", 0), 0u) << parts;
  EXPECT_EQ(line_of(parts, "crumbs"), "My Network/Servers");
  EXPECT_EQ(line_of(parts, "selected"), "1.3");
  // A plus marks a node that came with its children: group 3 and the root are expanded, device 2
  // is not.
  EXPECT_EQ(line_of(parts, "tree").substr(0, 7), "3+ 2 1+") << parts;
  // Eighteen characters cover the whole row of monitor 15 and the id of the device after it; the
  // device's relation, state and name are left open.
  EXPECT_EQ(line_of(parts, "rows").substr(0, 18), "15:m:6:ext port 2:") << parts;

  // A sort request: the view state and the user's record file keep it.
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=detail&id=2", "ui/reports/detail/refresh=5", true)
                .find("303"),
            std::string::npos);
  parts = evaluated("proto.py", svc.fetch(cfg + "proto&q=2&sort_field=.mon.nv/ui/name&sort_order=DESC&data_type=&"
                                                "sort_caption=Name&preset=noc", "c=p(name)"));
  // Names in descending order, from warn port to down port, in place of the usual order by state,
  // which would put 13 first.
  EXPECT_EQ(line_of(parts, "rows"), "11:m:2:warn port 10:dm:6:open port 14:m:7:off port 13:m:0:lost port "
                                    "15:d:6:ext port 12:m:1:down port") << parts;
  // Reads the user's file straight from disk while the service is running, so the sort order has
  // to be written by the time the reply arrives.
  xml_ptr stored = config_read_object_file(svc.inst.dir + "/config/users/6001.x", nullptr, nullptr, nullptr);
  ASSERT_TRUE(stored);
  EXPECT_STREQ(xml_get_text(stored.get(), "sorting/sort_field", ""), ".mon.nv/ui/name");
  EXPECT_STREQ(xml_get_text(stored.get(), "sorting/sort_order", ""), "DESC");
  EXPECT_STREQ(xml_get_text(stored.get(), "sorting/sort_caption", ""), "Name");

  // Filter mode over the saved search: the header names "All Managed Devices" as the object.
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=detail&id=2",
                      "ui/lists/monitors/filter=true&ui/search/name=Everything&ui/search/start=full", true)
                .find("303"),
            std::string::npos);
  // In filter mode the request passes the session id as "q", and the same id comes back as the
  // selected node below.
  parts = evaluated("proto.py", svc.fetch(cfg + "proto&q=" + sid + "&preset=noc", "c=p(name)"));
  const std::string header = line_of(parts, "header");
  EXPECT_EQ(header.substr(0, 13), "type:noc,qid:") << parts;
  EXPECT_NE(header.find(",qt:3899979,qn:Everything,qs:8"), std::string::npos) << parts;
  // The id of "All Managed Devices" is not one of the stored records, so the test takes it from
  // the header: the text between "type:noc,qid:", which is 13 characters long, and the next comma.
  // The tree of the root then has to show that id with that name.
  const std::string managed = header.substr(13, header.find(',', 13) - 13);
  const std::string root_nodes = run("/usr/bin/python3", "nodes.py", svc.fetch(cfg + "gettree&q=1"));
  EXPECT_NE(root_nodes.find("\n  " + managed + " All Managed Devices g\n"), std::string::npos) << root_nodes;
  EXPECT_EQ(line_of(parts, "selected"), sid);
  const std::string rows = line_of(parts, "rows");
  // Each row is written as id:rel:state:name and no name contains a colon, so six rows make 18.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), ':'), 18) << parts;  // the six monitors

  // atom: the group with its device left out, the root group invalid; the headings as Python reads them.
  EXPECT_EQ(run("/usr/bin/python3", "atom.py", svc.fetch(cfg + "atom", "id=1&id=3")),
            "\n  grp Groups (1)\n    grp.3 Servers\ninv Invalid Selection (1)\n  inv.1 My Network\n");
  // With forcedel the group's contents are listed as well. The six monitors are the five of the
  // device and monitor 15, which lies in the group itself.
  EXPECT_EQ(run("/usr/bin/python3", "atom.py", svc.fetch(cfg + "atom&forcedel=true", "id=3")).rfind(
                "\n  grp Groups (1)\n    grp.3 Servers\n  dev Devices (1)\n    dev.2 loopback (lo)\n  mon Monitors (6)\n", 0),
            0u);
}

namespace {

// Runs the dashboard program with a stub KX and prints what dashboardinit received.
const char* const dashboard_stub = R"JS(
const vm = require('vm');
let got = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree() {} } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
const shape = (n) => n.t + (n.id !== undefined ? n.id : '') + (n.w ? '/' + n.w : '') +
    (n.c && n.c.length ? '(' + n.c.map(shape).join(',') + ')' : '');
console.log('info=' + JSON.stringify(got.info));
console.log('layout=' + (got.layout ? shape(got.layout) : 'none'));
console.log('items=' + got.items.map(i => i.id + ':' + i.t + ':' + JSON.stringify(got[i.id])).join(' '));
console.log('rpt=' + ctx.KX.nv.rptconnected + ' evt=' + ctx.KX.nv.dashevt);
)JS";

// The shape of a stored layout as the stub prints it: rows, columns (with widths) and cells.
const char* const layout_shape = R"PY(
import sys, xml.etree.ElementTree as ET
def shape(e, name):
    kids = [shape(c, c.tag) for c in e if c.tag in ('row', 'col', 'cell')]
    sub = e.findtext('subid') or ''
    w = e.findtext('width')
    return name + sub + ('/' + w if w and name == 'col' else '') + ('(' + ','.join(kids) + ')' if kids else '')
print(shape(ET.fromstring(sys.stdin.read()), 'row'))
)PY";

// Signs in by typing into the real form and waits until at least one cell is drawn before reading.
// The address is printed without its part up to the first "&", which holds the session id. Its
// output lines have the "key=value" form that line_of reads.
const std::string dashboard_browser = kx_test::chromium_path() + R"PY(
import chromium
import sys
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, shots = sys.argv[1], sys.argv[2], sys.argv[3]
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.get(base + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys('Ada')
    d.find_element(By.ID, 'pass').send_keys('pw')
    d.find_element(By.ID, 'login').click()
    WebDriverWait(d, 20).until(lambda d: 'sid=' in d.current_url and 'firstpage' not in d.current_url)
    print('url=' + d.current_url.split('&', 1)[1])
    WebDriverWait(d, 20).until(lambda d: d.execute_script(
        "return document.querySelectorAll('#dashboard .dash-cell').length") > 0)
    print('title=' + d.find_element(By.ID, 'title').text)
    print('cells=' + ' '.join(d.execute_script(
        "return Array.from(document.querySelectorAll('#dashboard .dash-cell')).map(function (c) { return c.id; });")))
    print('rows=%d cols=%d' % (len(d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-row')),
                               len(d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-col'))))
    d.save_screenshot(shots + '/dashboard_view.png')
finally:
    d.quit()
)PY";

}  // namespace

// Adds a dashboard and replaces two records before the service starts, then runs each reply in
// node against a stub that prints what the page would receive. The browser part comes last, so
// without a browser the data checks have still been made.
TEST(StatusRun, DashboardDataAndViewerAfterALogin) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  status_service svc;
  // The constructor has set the store root back to the current folder, so it has to point at the
  // installation again before records are written.
  config_set_store_root(svc.inst.dir);
  // Two columns, the first 40 % wide with cells 4 and 5, the second with cells 6, 7 and 8. Cell 8
  // is the device item that the checks below expect to be left out of the home view, from the
  // layout as well as from the items.
  write_record("<dashboard><id>7100</id><typeid>3899967</typeid><subtype>home</subtype><layout><row><subid>1</subid>"
               "<col><subid>2</subid><width>40%</width><cell><subid>4</subid><kind>empty</kind></cell>"
               "<cell><subid>5</subid><kind>actions_active</kind></cell></col><col><subid>3</subid>"
               "<cell><subid>6</subid><kind>event_history</kind></cell><cell><subid>7</subid><kind>monitors_chart</kind>"
               "</cell><cell><subid>8</subid><kind>details_device</kind></cell></col></row></layout></dashboard>");
  // The SmartGroup under the root group, so that no record waits for an upgrade and the first page
  // is the dashboard.
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>3</u0><u1>5</u1></col></group>");
  // Replaces the filter of the same id written by the constructor; only the parent is new, and it
  // matches the entry u1 in the root group above.
  write_record("<filter><id>5</id><typeid>3899979</typeid><nv><ui><name>Failing</name></ui></nv><parentid>1</parentid>"
               "<start>none</start><constraints><c><mode>3</mode><status>down</status></c></constraints></filter>");
  config_set_store_root(".");
  // The start wizard off for the form login's first page.
  write_file(svc.inst.dir + "/config/serversettings.x",
             "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard></misc>");
  // Ned's access map has 0 for stats, and his dashboard request at the end of the data checks gets
  // an empty object.
  write_file(svc.inst.dir + "/config/users/6003.x",
             "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>0</stats>"
             "</accessmap><ui></ui><nv><ui><name>Ned</name></ui></nv></user>");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  // Ends in the name of the action, so a query passed to run starts with "&" or is empty.
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=ajax&action=dashboard";
  const std::string tmp = svc.inst.tmp.path;
  write_file(tmp + "/stub.js", dashboard_stub);
  write_file(tmp + "/shape.py", layout_shape);
  auto run = [&](const std::string& query, const std::string& post = "", const std::string& jar = "") {
    write_file(tmp + "/reply.txt", svc.fetch(cfg + query, post, false, jar));
    return sh("/usr/bin/node " + tmp + "/stub.js " + tmp + "/reply.txt");
  };

  // Without "tid" and "id": the home view with the layout of the home default dashboard.
  std::string r = run("");
  // The root group's stored parent is itself.
  EXPECT_EQ(line_of(r, "info"), "{\"qpid\":\"1\",\"qid\":\"1\",\"qt\":\"3899998\",\"qn\":\"My Network\","
                                "\"qcrumbs\":[{\"qid\":\"1\",\"qt\":\"3899998\",\"qn\":\"My Network\"}]}") << r;
  // Builds the expected layout with the same function that fills the default dashboard, in the
  // test process. This comparison follows a change of the default layout by itself, but the item
  // ids just below and the cell ids at the end of the test are literals and do not.
  xml_ptr made(xml_new());
  xml_add_new_child(made.get(), "layout");
  kx8_dashboard_obj::fill_home_layout(made.get(), true);
  MemQ text;
  xml_write(text, xml_find_child(made.get(), "layout"), "layout", false, 0);
  write_file(tmp + "/layout.xml", text.to_string());
  // The newline is added because line_of cuts it off, while the output of the script still has it.
  EXPECT_EQ(line_of(r, "layout") + "\n", sh("/usr/bin/python3 " + tmp + "/shape.py < " + tmp + "/layout.xml")) << r;
  // The home layout's items of state (the others write nothing here).
  EXPECT_EQ(line_of(r, "items").rfind("2:memberlist:{\"table\":[", 0), 0u) << r;
  EXPECT_NE(line_of(r, "items").find(" 4:summary_counts:{\"devices\":{"), std::string::npos) << r;
  EXPECT_EQ(line_of(r, "rpt"), "false evt=null");

  // A dashboard with the four kinds without data; a device item is not for the home view.
  write_file(tmp + "/reply.txt", svc.fetch(cfg + "&id=7100"));
  const std::string program = read_all(tmp + "/reply.txt");
  EXPECT_NE(program.find("t1='4';dashitems.push({id:t1,t:'empty'});dashctx[t1]={};"), std::string::npos) << program;
  r = run("&id=7100");
  // In the stub's notation a column shows its width after a slash and children stand in brackets;
  // the outermost row is the layout itself, around the stored row 1.
  EXPECT_EQ(line_of(r, "layout"), "row(row1(col2/40%(cell4,cell5),col3(cell6,cell7)))");
  EXPECT_EQ(line_of(r, "items"), "4:empty:{} 5:actions_active:{} 6:event_history:{} 7:monitors_chart:{}");
  EXPECT_NE(program.find("KX.nv.dashevt=null;KX.aux.dashboardinit(dashctx);})();"), std::string::npos);
  // "only": the cells all in the layout, one renderer run; "nolayout" with the same dashboard.
  r = run("&id=7100", "only=5&only=abc");
  // The layout still has all its cells; "only" limits the data that comes with it, and the value
  // abc, which names no cell, has no effect.
  EXPECT_EQ(line_of(r, "layout"), "row(row1(col2/40%(cell4,cell5),col3(cell6,cell7)))");
  EXPECT_EQ(line_of(r, "items"), "5:actions_active:{}");
  r = run("&id=7100&nolayout=true");
  EXPECT_EQ(line_of(r, "layout"), "none");
  EXPECT_EQ(line_of(r, "items"), "4:empty:{} 5:actions_active:{} 6:event_history:{} 7:monitors_chart:{}");
  // The device switches to the device dashboard, then its group to the group dashboard.
  r = run("&tid=2&qid=3");
  // The parent in qpid is the group given as qid in the request.
  EXPECT_EQ(line_of(r, "info").rfind("{\"qpid\":\"3\",\"qid\":\"2\",\"qt\":\"3899973\",\"qn\":\"loopback (lo)\",", 0), 0u);
  EXPECT_NE(line_of(r, "layout"), "none");
  r = run("&tid=3&nolayout=true");
  // A layout is expected although the request says "nolayout", because the step from the device to
  // the group changes the dashboard and the page needs the new one. This depends on the device
  // request just before it.
  EXPECT_NE(line_of(r, "layout"), "none");
  EXPECT_EQ(line_of(r, "info").rfind("{\"qpid\":\"1\",\"qid\":\"3\",\"qt\":\"3899997\",\"qn\":\"Servers\",", 0), 0u);

  // Unknown target or dashboard: 404 "Object not found"; without the dashboard right: "{}".
  auto status_of = [](const std::string& reply) { return reply.substr(0, reply.find("\r\n")); };
  EXPECT_EQ(status_of(svc.fetch(cfg + "&tid=4242", "", true)), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(status_of(svc.fetch(cfg + "&id=4242", "", true)), "HTTP/1.1 404 Object not found");
  const std::string ned_jar = tmp + "/ned";
  const std::string ned = svc.login("Ned", ned_jar);
  ASSERT_FALSE(ned.empty());
  // The whole body is compared, so not even an empty layout or item list may be sent to a user
  // without the right.
  EXPECT_EQ(svc.fetch("/cfg/cgi?sid=" + ned + "&area=ajax&action=dashboard", "", false, ned_jar), "{}");

  // The viewer: a page, a POST answered with a redirect keeping "id", a user's save into the account.
  std::string page = svc.fetch("/cfg/cgi?sid=" + sid + "&area=dashboard&action=view&id=7100", "", true);
  // The three characters after "HTTP/1.1 ", which is nine long, are the status code.
  EXPECT_EQ(status_of(page).substr(9, 3), "200") << page;
  EXPECT_NE(page.find("\r\nContent-Type: text/html"), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"dashboard\""), std::string::npos) << page;
  page = svc.fetch("/cfg/cgi?sid=" + sid + "&area=dashboard&action=view&id=7100", "ui/dashmark=on", true);
  // Compared from "area=" on, to leave out the host and the session id in front of it.
  EXPECT_EQ(location(page).substr(location(page).find("area=")), "area=dashboard&action=view&id=7100") << page;
  // The mark posted in the request before is only part of the view state until this save, so the
  // two requests have to stay in this order. The file read below shows that it reached the
  // account.
  page = svc.fetch("/cfg/cgi?sid=" + sid + "&area=dashboard&action=view&save=true", "", true);
  EXPECT_EQ(status_of(page).substr(9, 3), "303") << page;
  xml_ptr account = config_read_object_file(svc.inst.dir + "/config/users/6001.x", nullptr, nullptr, nullptr);
  ASSERT_TRUE(account);
  EXPECT_STREQ(xml_get_text(account.get(), "ui/dashmark", ""), "on");

  // Headless Chromium: the form login lands on the viewer, which draws the home layout's cells.
  if (!kx_test::browser_ready())
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  write_file(tmp + "/browser.py", dashboard_browser);
  const std::string shots = kx_test::binary_path("test-artefacts");
  std::filesystem::create_directories(shots);
  // Runs without a second thread, unlike the status views, because nothing has to change while the
  // browser is open.
  const std::string got = sh("timeout 120 /usr/bin/python3 " + tmp + "/browser.py " + svc.base() + " " + tmp +
                             "/profile " + shots);
  // The 26 characters of "area=dashboard&action=view" are compared; what may follow them in the
  // address is left open.
  EXPECT_EQ(line_of(got, "url").substr(0, 26), "area=dashboard&action=view") << got;
  EXPECT_EQ(line_of(got, "title"), "Dashboard: My Network") << got;
  // The layout's outer row around its row of two columns, and the eleven cells of the home layout.
  EXPECT_EQ(line_of(got, "rows"), "2 cols=2") << got;
  // The ids run from 2 to 13 without 8, which makes eleven cells. They are the numbers of the
  // default home layout and have to be updated here when that layout changes.
  EXPECT_EQ(line_of(got, "cells"), "dash-cell-2 dash-cell-3 dash-cell-4 dash-cell-5 dash-cell-6 dash-cell-7 dash-cell-9 "
                                   "dash-cell-10 dash-cell-11 dash-cell-12 dash-cell-13") << got;
  EXPECT_GT(std::filesystem::exists(shots + "/dashboard_view.png") ? std::filesystem::file_size(shots + "/dashboard_view.png")
                                                                    : 0u,
            1000u);
}
