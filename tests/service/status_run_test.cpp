// The live status views against `kxservice debug` over a stored installation: TCP monitors on an
// open and a closed loopback port that settle up, warn, down and lost, a disabled one, a SmartGroup;
// after a real form login ajax/json read by Python's json (member order kept), ajax/get checked by
// xmllint and read by ElementTree, the statistics redirects and mode preference, and headless
// Chromium showing the groups and detail views and the row of a stopped listener turning down
// without a reload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "base/xml.h"
#include "config/record_file.h"
#include "web_run_support.h"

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
  open_port() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
      }
    });
  }
  ~open_port() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

enum : int64_t { dev = 2, grp = 3, smart = 5, m_open = 10, m_warn = 11, m_down = 12, m_lost = 13, m_off = 14, m_ext = 15 };

// A TCP port monitor testing every second; `notify` failures make one alert step, `maxalerts`
// steps before the monitor counts as lost.
std::string tcp_monitor(int64_t id, const std::string& name, uint16_t port, int notify, int maxalerts, int64_t parent,
                        bool enabled = true) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>" + (enabled ? "true" : "false") +
         "</enabled><testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing><notifyfailures>" +
         std::to_string(notify) + "</notifyfailures><maxalerts>" + std::to_string(maxalerts) +
         "</maxalerts><maxtest>5</maxtest><nv><ui><name>" + name + "</name></ui><addr>127.0.0.1</addr><port>" +
         std::to_string(port) + "</port></nv><parentid>" + std::to_string(parent) + "</parentid></monitor>";
}

void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id)) << text;
}

struct status_service {
  installation inst;
  open_port open;
  // The dependency outside the device keeps its own port, so stopping the first one leaves every
  // dependency of the open port's monitor up and its failures count.
  open_port other;
  uint16_t closed = 0;
  uint16_t port = free_port();
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";
  std::string jar = inst.tmp.path + "/jar";

  status_service() {
    closed = free_port();  // bound and released again: connecting is refused
    kxtest::install_web_files(inst);
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) + "</port><secure>false</secure></server>"
               "</config>");
    write_file(inst.dir + "/config/users/6001.x",
               "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
               "<nv><ui><name>Ada</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/6002.x",
               "<user><id>6002</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>8</stats>"
               "<monitors>0</monitors></accessmap><ui></ui><nv><ui><name>Una</name></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
    config_set_store_root(inst.dir);
    write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                 "<col><u0>3</u0></col></group>");
    write_record("<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv><parentid>1</parentid>"
                 "<col><u0>2</u0><u1>15</u1></col></group>");
    write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>loopback (lo)</name></ui>"
                 "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>12</u2><u3>13</u3>"
                 "<u4>14</u4></col><depends><u0>10</u0><u1>15</u1></depends></device>");
    write_record("<filter><id>5</id><typeid>3899979</typeid><nv><ui><name>Failing</name></ui></nv>"
                 "<start>none</start><constraints><c><mode>3</mode><status>down</status></c></constraints></filter>");
    write_record(tcp_monitor(m_open, "open port", open.port(), 1, 5, dev));
    write_record(tcp_monitor(m_warn, "warn port", closed, 100, 5, dev));
    write_record(tcp_monitor(m_down, "down port", closed, 1, 5, dev));
    write_record(tcp_monitor(m_lost, "lost port", closed, 1, 0, dev));
    write_record(tcp_monitor(m_off, "off port", closed, 1, 5, dev, false));
    write_record(tcp_monitor(m_ext, "ext port", other.port(), 1, 5, grp));
    config_set_store_root(".");
  }
  ~status_service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
    }
  }
  bool start() {
    pid = inst.spawn({"debug"}, out);
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base() + "/";
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string login(const std::string& user, const std::string& jar_file) const {
    const std::string page = sh("curl -s --max-time 20 -c " + jar_file + " -b " + jar_file + " --data 'user=" + user +
                                "&pass=pw' " + base() + "/login_form.htm");
    const size_t end = page.find("&amp;area=self&amp;action=firstpage");
    const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
    return at == std::string::npos ? "" : page.substr(at + 4, end - at - 4);
  }
  // Head and body (-i) or the body alone, saved to `file` when given.
  std::string fetch(const std::string& path, const std::string& post = "", bool head = false,
                    const std::string& jar_file = "") const {
    const std::string j = jar_file.empty() ? jar : jar_file;
    return sh("curl -s --max-time 20 " + std::string(head ? "-i " : "") + "-b " + j +
              (post.empty() ? "" : " --data '" + post + "'") + " '" + base() + path + "'");
  }
};

std::string location(const std::string& reply) {
  const size_t at = reply.find("\r\nLocation: ");
  return at == std::string::npos ? "" : reply.substr(at + 12, reply.find("\r\n", at + 12) - at - 12);
}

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
  const size_t from = at == std::string::npos ? (text.rfind(key + "=", 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (from == std::string::npos) return "<none>";
  const size_t start = from + key.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(StatusRun, JsonAndXmlStatusDataAfterALogin) {
  status_service svc;
  ASSERT_NE(svc.open.port(), 0);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=ajax&action=";
  write_file(svc.inst.tmp.path + "/json_reader.py", json_reader);
  write_file(svc.inst.tmp.path + "/xml_reader.py", xml_reader);
  auto read_json = [&](const std::string& query, const std::string& post = "", const std::string& jar = "") {
    write_file(svc.inst.tmp.path + "/r.json", svc.fetch(cfg + "json&" + query, post, false, jar));
    return sh("/usr/bin/python3 " + svc.inst.tmp.path + "/json_reader.py " + svc.inst.tmp.path + "/r.json");
  };
  auto read_xml = [&](const std::string& query, const std::string& post = "") {
    const std::string file = svc.inst.tmp.path + "/r.xml";
    write_file(file, svc.fetch(cfg + "get&" + query, post));
    int rc = -1;
    const std::string lint = sh("xmllint --noout " + file, &rc);
    EXPECT_EQ(rc, 0) << lint << read_all(file);
    return sh("/usr/bin/python3 " + svc.inst.tmp.path + "/xml_reader.py " + file);
  };

  // The monitors settle: open port up, the closed ones warn, down and lost, the disabled one.
  std::string got;
  EXPECT_TRUE(wait_for([&] {
    got = line_of(read_json("q=10,11,12,13,14&c=p(name)"), "rows");
    return got.find("13:m:0") != std::string::npos && got.find("12:m:1") != std::string::npos &&
           got.find("11:m:2") != std::string::npos && got.find("10:m:6") != std::string::npos;
  }, 30000)) << got;

  // The shape: header, display settings, rows, summary in their order.
  std::string r = read_json("q=2&c=p(name)&c=p(%22state.text%22)");
  EXPECT_EQ(line_of(r, "top"), "AJAXHeader,Disp,rs,Summary") << r;
  EXPECT_EQ(line_of(r, "header"), "Type:str,Version:str,UTC:int");
  EXPECT_EQ(line_of(r, "ajax"), "text/json 1.0");
  EXPECT_EQ(line_of(r, "disp"), "Columns,Hide");
  EXPECT_EQ(line_of(r, "columns"), "{\"kind\": \"p\", \"value\": \"name\"}|{\"kind\": \"p\", \"value\": \"\\\"state.text\\\"\"}");
  EXPECT_EQ(line_of(r, "shapes"), "r,v/id,rel,s/intintlist");
  EXPECT_EQ(line_of(r, "rows"),
            "13:m:0:lost port|lost 12:m:1:down port|down 11:m:2:warn port|warn 15:d:6:ext port|up "
            "10:dm:6:open port|up 14:m:7:off port|disabled");
  EXPECT_EQ(line_of(r, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");

  // No "q": every monitor, no container; "k" groups: every container, no monitor; a group's rows:
  // its monitor, then its device.
  EXPECT_EQ(line_of(read_json(""), "rows"), "13:m:0: 12:m:1: 11:m:2: 15:m:6: 10:m:6: 14:m:7:");
  const std::string groups = line_of(read_json("k=groups&c=p(name)"), "rows");
  EXPECT_NE(groups.find("2:o:0:loopback (lo)"), std::string::npos) << groups;
  EXPECT_NE(groups.find("3:g:0:Servers"), std::string::npos) << groups;
  EXPECT_NE(groups.find("1:g:0:My Network"), std::string::npos) << groups;
  EXPECT_EQ(groups.find(":m:"), std::string::npos) << groups;
  EXPECT_EQ(line_of(read_json("q=3"), "rows"), "15:m:6: 2:o:0:");
  // The SmartGroup selects the down monitor.
  EXPECT_EQ(line_of(read_json("q=5"), "rows"), "12:m:1:");
  // Hidden states still count; "nohide" shows them.
  r = read_json("q=2&hideup=true&hidedown=TRUE");
  EXPECT_EQ(line_of(r, "rows"), "13:m:0: 11:m:2: 14:m:7:");
  EXPECT_EQ(line_of(r, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  EXPECT_EQ(line_of(r, "hide"), "hideoffline:false,hideup:true,hidewarn:false,hidedown:true,hidelost:false");
  EXPECT_EQ(line_of(read_json("q=2&hidedown=true&nohide=true"), "rows"), "13:m:0: 12:m:1: 11:m:2: 15:d:6: 10:dm:6: 14:m:7:");
  // An empty preset; a column that renders nothing.
  r = read_json("preset=&q=10&c=x(nv/nosuch)");
  EXPECT_EQ(line_of(r, "ajax"), "text/json 1.0");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Columns,Hide");
  EXPECT_NE(r.find("\ntype=null\n"), std::string::npos) << r;
  EXPECT_EQ(line_of(r, "rows"), "10:m:6:null");
  // The detail preset without stored columns takes the "c" fields; the NOC box defaults.
  r = read_json("preset=detail&q=10&c=p(name)");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Columns,Hide");
  EXPECT_EQ(line_of(r, "refresh") + line_of(r, "sound"), "10");
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=noc&id=2", "ui/reports/noc/height=50", true).find("303"),
            std::string::npos);
  r = read_json("preset=noc&q=10");
  EXPECT_EQ(line_of(r, "disp"), "Refresh,Sound,Type,Dimensions,Columns,Hide");
  EXPECT_EQ(line_of(r, "dims"), "boxheight:100,boxheightunit:px,boxwidth:25,boxwidthunit:%");
  // Stored detail columns and settings, posted into the view state like the settings page does.
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=detail&id=2",
                      "ui/cols/detail/col/kind=x&ui/cols/detail/col/value=%2Fnv%2Fui%2Fname&ui/cols/detail/col/name=N"
                      "&ui/reports/detail/hideup=true&ui/reports/detail/refresh=7",
                      true)
                .find("303"),
            std::string::npos);
  r = read_json("preset=detail&q=2");
  EXPECT_EQ(line_of(r, "columns"), "{\"c\": \"x(\\\"nv/ui/name\\\")\", \"kind\": \"x\", \"value\": \"/nv/ui/name\", \"name\": \"N\"}");
  EXPECT_EQ(line_of(r, "refresh"), "7");
  EXPECT_EQ(line_of(r, "rows"), "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 14:m:7:off port");

  // ajax/get: well-formed, "r" rows with n, rel ("m", "d", "md") and s, the summary.
  std::string x = read_xml("q=2&c=p(name)");
  EXPECT_EQ(line_of(x, "root"), "set utc=True");
  EXPECT_EQ(line_of(x, "rows"),
            "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 15:d:6:ext port 10:md:6:open port 14:m:7:off port");
  EXPECT_EQ(line_of(x, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  x = read_xml("c=p(name)&hidedown=true");
  EXPECT_EQ(line_of(x, "flags"), "hidedown");
  EXPECT_EQ(line_of(x, "rows"), "13:m:0:lost port 11:m:2:warn port 15:m:6:ext port 10:m:6:open port 14:m:7:off port");
  EXPECT_EQ(line_of(x, "summary"), "offline:1,lost:1,down:1,warn:1,up:2");
  x = read_xml("k=groups&c=p(name)");
  EXPECT_NE(line_of(x, "rows").find("1:r:"), std::string::npos) << x;
  EXPECT_NE(line_of(x, "rows").find("2:n:"), std::string::npos) << x;
  // The view's stored settings: its columns (the x value without its slash) and its hide flags;
  // "nohide" shows every row.
  x = read_xml("preset=detail&q=2");
  EXPECT_EQ(line_of(x, "disp"), "c(kind:x|value:/nv/ui/name|name:N),refresh:7,hideup:true");
  EXPECT_EQ(line_of(x, "rows"), "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 14:m:7:off port");
  EXPECT_EQ(line_of(read_xml("preset=detail&q=2&nohide=true"), "rows"),
            "13:m:0:lost port 12:m:1:down port 11:m:2:warn port 15:d:6:ext port 10:md:6:open port 14:m:7:off port");
  ASSERT_NE(svc.fetch("/stats/cgi?sid=" + sid + "&area=stats&action=noc&id=2",
                      "ui/reports/noc/heightunit=em&ui/reports/noc/width=9", true).find("303"),
            std::string::npos);
  x = read_xml("preset=noc&q=10");
  EXPECT_EQ(line_of(x, "disp"), "boxheight:50,boxheightunit:em,boxwidth:25,boxwidthunit:%");

  // A user without the view right on monitors sees their ids as names.
  const std::string una_jar = svc.inst.tmp.path + "/una";
  const std::string una_sid = svc.login("Una", una_jar);
  ASSERT_FALSE(una_sid.empty());
  write_file(svc.inst.tmp.path + "/r.json",
             svc.fetch("/cfg/cgi?sid=" + una_sid + "&area=ajax&action=json&q=10&c=p(name)", "", false, una_jar));
  EXPECT_EQ(line_of(sh("/usr/bin/python3 " + svc.inst.tmp.path + "/json_reader.py " + svc.inst.tmp.path + "/r.json"),
                    "rows"),
            "10:m:6:10");
}

TEST(StatusRun, StatusRedirectsAndTheWelcomePage) {
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string stats = "/stats/cgi?sid=" + sid + "&area=";
  const std::string to = svc.base() + "/stats/cgi?sid=" + sid + "&area=stats&action=";
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2", "", true)), to + "detail&id=2");
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2x", "", true)), to + "groups&");
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status", "", true)), to + "groups&");
  // Opening the NOC view of an object stores the preference; self/status follows it.
  const std::string noc = svc.fetch(stats + "stats&action=noc&id=2", "", true);
  EXPECT_EQ(noc.substr(0, noc.find("\r\n")), "HTTP/1.1 200 ok") << noc;
  EXPECT_NE(noc.find("data-mode=\"noc\" data-id=\"2\""), std::string::npos) << noc;
  EXPECT_NE(noc.find("{qid:'2',qt:'3899973',qn:'loopback \\u0028lo\\u0029'}"), std::string::npos) << noc;
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=-7", "", true)), to + "noc&id=-7");
  EXPECT_EQ(location(svc.fetch(stats + "stats&action=groups&id=2", "x/y=1", true)), to + "noc&id=2");
  EXPECT_EQ(location(svc.fetch(stats + "stats&action=detail&id=2", "x/y=1", true)), to + "detail&id=2");
  EXPECT_EQ(location(svc.fetch(stats + "self&action=status&id=2", "", true)), to + "detail&id=2");
  // The welcome page leads on to the first page.
  const std::string welcome = svc.fetch(stats + "self&action=welcome", "", true);
  EXPECT_NE(welcome.find("url=/cfg/cgi?sid=" + sid + "&amp;area=self&amp;action=firstpage"), std::string::npos)
      << welcome;
}

const char* const browser_script = R"PY(
import sys, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, shots, ready = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
o = webdriver.ChromeOptions()
for a in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--no-first-run', '--window-size=1024,700', '--user-data-dir=' + profile]:
    o.add_argument(a)
o.binary_location = '/usr/bin/chromium'
d = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)

# Read in one script call: the page redraws its rows after every poll.
def rows():
    return d.execute_script("return Array.from(document.querySelectorAll('#rows tr')).map(function (tr) {"
                            " return [tr.id, tr.getAttribute('data-s'),"
                            " Array.from(tr.cells).map(function (td) { return td.textContent; })]; });")

def row(id):
    return ([r for r in rows() if r[0] == id] + [None])[0]

try:
    d.set_page_load_timeout(20)
    d.get(base + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys('Ada')
    d.find_element(By.ID, 'pass').send_keys('pw')
    d.find_element(By.ID, 'login').click()
    WebDriverWait(d, 15).until(lambda d: 'sid=' in d.current_url)
    sid = d.current_url.split('sid=')[1].split('&')[0]
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=groups')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 3)
    print('title=' + d.title)
    for r in rows(): print('group=%s|%s|%s' % (r[0], r[1], '|'.join(r[2])))
    print('gsummary=' + d.find_element(By.ID, 'summary').text)
    d.save_screenshot(shots + '/status_groups.png')
    d.get(base + '/stats/cgi?sid=' + sid + '&area=stats&action=detail&id=2')
    WebDriverWait(d, 15).until(lambda d: len(rows()) >= 6)
    for r in rows(): print('row=%s|%s|%s' % (r[0], r[1], '|'.join(r[2])))
    print('summary=' + d.find_element(By.ID, 'summary').text)
    print('crumbs=' + d.find_element(By.ID, 'crumbs').text)
    d.save_screenshot(shots + '/status_detail.png')
    marker = d.find_element(By.ID, 'title')
    open(ready, 'w').write('ready')
    WebDriverWait(d, 60).until(lambda d: (row('r10') or [0, ''])[1] == '1')
    print('after=' + '|'.join(row('r10')[2]))
    print('same_page=' + str(marker.is_displayed()))
    d.save_screenshot(shots + '/status_detail_down.png')
finally:
    d.quit()
)PY";

TEST(StatusRun, BrowserSeesTheStatusViewsChangeInPlace) {
  if (!std::filesystem::exists("/usr/bin/chromedriver") || sh("/usr/bin/python3 -c 'import selenium'") != "")
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  status_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  // The open port's monitor is up before the browser looks.
  const std::string sid = svc.login("Ada", svc.jar);
  ASSERT_TRUE(wait_for([&] {
    return svc.fetch("/cfg/cgi?sid=" + sid + "&area=ajax&action=json&q=10").find("\"s\":6") != std::string::npos;
  }, 20000));
  write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  const std::string shots = std::string(KX_BINARY_DIR) + "/test-artefacts";
  std::filesystem::create_directories(shots);
  const std::string ready = svc.inst.tmp.path + "/ready";
  std::string got;
  std::atomic<bool> finished{false};
  std::thread browser([&] {
    got = sh("timeout 150 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + svc.base() + " " +
             svc.inst.tmp.path + "/profile " + shots + " " + ready);
    finished = true;
  });
  wait_for([&] { return finished || std::filesystem::exists(ready); }, 120000);
  const bool at_detail = std::filesystem::exists(ready);
  svc.open.stop();
  browser.join();
  ASSERT_TRUE(at_detail) << got;
  EXPECT_NE(got.find("title=Monitoring Status"), std::string::npos) << got;
  EXPECT_NE(got.find("group=r2|0|lost|loopback (lo)|lost"), std::string::npos) << got;
  EXPECT_NE(got.find("group=r3|0|lost|Servers|lost"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r13|0|lost|lost port|lost"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r12|1|down|down port|down"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r11|2|warn|warn port|warn"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r10|6|up|open port|up"), std::string::npos) << got;
  EXPECT_NE(got.find("row=r14|7|disabled|off port|disabled"), std::string::npos) << got;
  EXPECT_NE(got.find("summary=Up: 2 Warn: 1 Down: 1 Lost: 1 Offline: 1"), std::string::npos) << got;
  EXPECT_NE(got.find("crumbs=My Network > All Managed Devices > loopback (lo)"), std::string::npos) << got;
  EXPECT_NE(got.find("after=down|open port|down"), std::string::npos) << got;
  EXPECT_NE(got.find("same_page=True"), std::string::npos) << got;
  for (const char* f : {"status_groups.png", "status_detail.png", "status_detail_down.png"})
    EXPECT_GT(std::filesystem::exists(shots + "/" + f) ? std::filesystem::file_size(shots + "/" + f) : 0u, 1000u) << f;
}
