// The monitor edit page kind by kind against `kxservice debug` on loopback, each kind next to a real
// peer: the banner kinds (greeting servers of banner_peers.py), ntp (chronyd), dns (dnsmasq), http
// (lighttpd), snmp (snmpd of snmp_agent_fixture.h), file property, file content and directory (a
// file and a folder the test makes), the mail round trips (exim delivering into a Maildir dovecot
// serves).
// Every row starts from a record aimed at nothing: the form shows a field for every setting the
// probe reads, a post of the peer's settings answers 303 and leaves the file alone, save writes it
// (read back by an outside reader: MD5, openssl, ElementTree), and the running service passes the
// monitor, again after a restart. The kinds that cannot work here fail with their own codes:
// generic WMI with 105 (no WMI), mapi with 184 (no MAPI). The database kinds log on to a throw-away
// PostgreSQL cluster (their connection pairs entered through the form's pairs editor), radius to
// freeradius and the mail kinds to dovecot, each with a credential the administrator adds through
// creds/add. Every kind of the scan table ends its
// scan "completed", or "rejected" with a reason.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/freeradius_raddb.h"
#include "harness/mail_peers.h"
#include "harness/page_kit.h"
#include "harness/pg_cluster.h"
#include "monitors/snmp_agent_fixture.h"
#include "page_user.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::answer;
using kxtest::page_user;
using kxtest::write_device;

namespace {

// One more daemon beside the fixture's own.
struct side_daemon : kx_test::daemon_fixture {
  side_daemon() { SetUp(); }
  ~side_daemon() override { TearDown(); }
  void TestBody() override {}
  using daemon_fixture::dir;
  using daemon_fixture::log;
  using daemon_fixture::start;
  using daemon_fixture::write_file;
};

struct kind_row {
  int type;
  const char* peer;                  // banner_peers.py name, "ntp" or "snmp"
  std::vector<const char*> fields;   // settings paths the form shows
  std::string extra_post;            // further posted settings
  std::string port;                  // filled in by the test
};

std::string monitor_file(int id, int type) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>5</up><warn>5</warn><down>5</down><lost>5</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>kind " +
         std::to_string(type) + "</name></ui><addr>192.0.2.1</addr><port>1</port></nv><parentid>2</parentid></monitor>";
}

class MonitorKindsRun : public kx_snmp_test::snmp_agent {};

TEST_F(MonitorKindsRun, EveryRowEditsSavesAndPasses) {
  if (!kx_test::have_program("chronyd")) GTEST_SKIP() << "chronyd not installed (scripts/setup.sh)";
  std::vector<kind_row> rows = {
      {3, "finger", {"nv/addr", "nv/port"}, "", ""},   {4, "ftp", {"nv/addr", "nv/port"}, "", ""},
      {5, "gopher", {"nv/addr", "nv/port"}, "", ""},   {8, "imap4", {"nv/addr", "nv/port"}, "", ""},
      {13, "nntp", {"nv/addr", "nv/port"}, "", ""},    {14, "notes", {"nv/addr", "nv/port"}, "", ""},
      {17, "pop3", {"nv/addr", "nv/port"}, "", ""},    {26, "rwhois", {"nv/addr", "nv/port"}, "", ""},
      {28, "smtp", {"nv/addr", "nv/port"}, "", ""},    {30, "snpp", {"nv/addr", "nv/port"}, "", ""},
      {31, "telnet", {"nv/addr", "nv/port"}, "", ""},  {32, "whois", {"nv/addr", "nv/port"}, "", ""},
      {15, "ntp", {"nv/addr", "nv/port"}, "", ""},
      {1, "dns", {"nv/addr", "nv/port"}, "", ""},      {2, "dns", {"nv/addr", "nv/port"}, "", ""},
      {212, "file", {"nv/dir", "nv/file", "nv/tests/exist", "nv/tests/size", "nv/thresholds/exist"}, "", ""},
      {203, "file", {"nv/dir", "nv/file", "nv/cred/monitoring"}, "", ""},
      {213, "file", {"nv/dir", "nv/recurse", "nv/filter/mode", "nv/thresholds/exist", "nv/thresholds/logic/exist"}, "", ""},
      {7, "http", {"nv/addr", "nv/port", "nv/headrequest", "nv/hostfield", "nv/useragent"}, "", ""},
      {29, "snmp", {"nv/addr", "nv/port", "nv/community", "nv/snmpver"}, "&object/nv/community=public&object/nv/snmpver=2", ""},
  };

  // The peers: one greeting server per banner kind, chronyd, dnsmasq, lighttpd and the fixture's snmpd.
  if (!kx_test::have_program("dnsmasq") || !kx_test::have_program("lighttpd"))
    GTEST_SKIP() << "dnsmasq or lighttpd not installed (scripts/setup.sh)";
  side_daemon banners, chrony, dns, web, files;
  files.write_file("watched.txt", "a file the file property monitor finds\n");
  const std::string dns_port = std::to_string(kxtest::free_port());
  const std::string hosts = dns.write_file("hosts", "10.0.0.1 kinds.example.test\n");
  const std::string dns_conf = dns.write_file(
      "dnsmasq.conf", "port=" + dns_port + "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                      "addn-hosts=" + hosts + "\nlog-facility=-\npid-file=\nuser=root\n");
  ASSERT_TRUE(dns.start({"dnsmasq", "--no-daemon", "--conf-file=" + dns_conf},
                        [&] { return kx_test::tcp_answers(uint16_t(std::stoi(dns_port))); }, 30000)) << dns.log();
  const std::string web_port = std::to_string(kxtest::free_port());
  std::filesystem::create_directories(web.dir() + "/www");
  web.write_file("www/index.html", "<html><body>kinds</body></html>\n");
  const std::string web_conf = web.write_file(
      "lighttpd.conf", "server.document-root = \"" + web.dir() + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
                           web_port + "\nserver.errorlog = \"" + web.dir() + "/error.log\"\n"
                           "index-file.names = ( \"index.html\" )\n");
  ASSERT_TRUE(web.start({"lighttpd", "-D", "-f", web_conf},
                        [&] { return kx_test::tcp_answers(uint16_t(std::stoi(web_port))); }, 30000)) << web.log();
  std::vector<std::string> argv = {"/usr/bin/python3", kx_test::source_path("tests/service/banner_peers.py"),
                                   banners.dir() + "/ready"};
  for (kind_row& r : rows) {
    if (std::string(r.peer) == "snmp") r.port = std::to_string(port_);
    if (std::string(r.peer) == "ntp") r.port = std::to_string(kxtest::free_port(SOCK_DGRAM));
    if (std::string(r.peer) == "dns") r.port = dns_port;
    if (std::string(r.peer) == "http") r.port = web_port;
    if (std::string(r.peer) == "file") {
      r.port = "0";
      r.extra_post = "&object/nv/dir=" + files.dir();
      if (r.type == 212) r.extra_post += "&object/nv/file=watched.txt&object/nv/tests/exist=true";
      if (r.type == 203) r.extra_post += "&object/nv/file=watched.txt";
      // The folder must exist, and does.
      if (r.type == 213) r.extra_post += "&object/nv/thresholds/exist=true&object/nv/thresholds/logic/exist=and";
    }
    if (!r.port.empty()) continue;
    r.port = std::to_string(kxtest::free_port());
    argv.push_back(std::string(r.peer) + "=" + r.port);
  }
  const std::string ready_file = banners.dir() + "/ready";
  ASSERT_TRUE(banners.start(argv, [&] { return std::filesystem::exists(ready_file); }, 30000)) << banners.log();
  std::string ntp_port;
  for (const kind_row& r : rows)
    if (std::string(r.peer) == "ntp") ntp_port = r.port;
  const std::string conf = chrony.write_file(
      "chrony.conf", "port " + ntp_port + "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                     "pidfile " + chrony.dir() + "/chronyd.pid\ndriftfile " + chrony.dir() + "/drift\n");
  ASSERT_TRUE(chrony.start({"chronyd", "-d", "-x", "-u", "root", "-f", conf}, [&] {
    return std::filesystem::exists(chrony.dir() + "/chronyd.pid");
  }, 30000)) << chrony.log();

  kxtest::web_service_run svc;
  page_user admin(svc);
  std::vector<int64_t> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    ids.push_back(30 + int(i));
    kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(ids.back()) + ".x",
                       monitor_file(ids.back(), rows[i].type));
  }
  const std::vector<int64_t> passing = ids;
  for (const auto& [id, type] : {std::pair{90, 216}, std::pair{91, 211}}) {
    kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x", monitor_file(id, type));
    ids.push_back(id);
  }
  write_device(svc, ids);
  ASSERT_TRUE(admin.start());

  // The rows are edited side by side, a few sessions of the administrator's each taking every
  // fourth row: a session keeps the copy of the monitor its edit page shows.
  std::vector<page_user> editors(4, admin);
  for (size_t k = 0; k < editors.size(); ++k) {
    editors[k].jar = admin.jar + "-" + std::to_string(k);
    editors[k].sid = kx_test::form_login(svc.base(), admin.store.admin, admin.store.admin_password, editors[k].jar);
    ASSERT_FALSE(editors[k].sid.empty()) << k;
  }
  std::vector<std::thread> editing;
  for (size_t k = 0; k < editors.size(); ++k)
    editing.emplace_back([&, k] {
      for (size_t i = k; i < rows.size(); i += editors.size()) {
        const kind_row& r = rows[i];
        std::vector<std::string> fields;
        for (const char* f : r.fields) fields.push_back(std::string("object/") + f);
        editors[k].edit_and_save(passing[i], fields,
                                 "object/nv/addr=127.0.0.1&object/nv/port=" + r.port + r.extra_post,
                                 "type " + std::to_string(r.type));
      }
    });
  for (std::thread& t : editing) t.join();
  for (size_t i = 0; i < rows.size(); ++i) {
    const kind_row& r = rows[i];
    std::string want = "nv/addr=127.0.0.1\nnv/port=" + r.port + "\ntypeid=" + std::to_string(r.type) + "\n";
    std::string paths = "nv/addr nv/port typeid";
    if (r.type == 212) {
      paths = "nv/dir nv/file nv/tests/exist typeid";
      want = "nv/dir=" + files.dir() + "\nnv/file=watched.txt\nnv/tests/exist=true\ntypeid=212\n";
    }
    if (r.type == 203) {
      paths = "nv/dir nv/file typeid";
      want = "nv/dir=" + files.dir() + "\nnv/file=watched.txt\ntypeid=203\n";
    }
    if (r.type == 213) {
      paths = "nv/dir nv/thresholds/exist nv/thresholds/logic/exist typeid";
      want = "nv/dir=" + files.dir() + "\nnv/thresholds/exist=true\nnv/thresholds/logic/exist=and\ntypeid=213\n";
    }
    if (r.type == 29) {
      paths = "nv/addr nv/community nv/port nv/snmpver typeid";
      want = "nv/addr=127.0.0.1\nnv/community=public\nnv/port=" + r.port + "\nnv/snmpver=2\ntypeid=29\n";
    }
    EXPECT_EQ(admin.stored(passing[i], paths), want) << r.type;
  }
  EXPECT_TRUE(admin.all_pass(passing));

  // Kinds that cannot work here fail with their own codes: no WMI (105), no MAPI (184).
  struct failing_row {
    int id, type;
    std::vector<std::string> fields;
    std::string post, text;
  } const failing[] = {
      {90, 216, {"object/nv/server", "object/nv/class", "object/nv/property", "object/nv/namespace"},
       "object/nv/server=127.0.0.1&object/nv/class=Win32_OperatingSystem&object/nv/property=FreePhysicalMemory"
       "&object/nv/namespace=root%5Ccimv2",
       "Unexpected disconnection from the remote device"},
      {91, 211, {"object/nv/emailfrom", "object/nv/emailto"},
       "object/nv/emailfrom=a%40example.org&object/nv/emailto=b%40example.org",
       "Unable to initialize MAPI."},
  };
  for (const failing_row& f : failing) admin.edit_and_save(f.id, f.fields, f.post, "type " + std::to_string(f.type));
  for (const failing_row& f : failing) {
    std::string text;
    EXPECT_TRUE(wait_for([&] {
      text = admin.status_text(f.id);
      return text.find(f.text) != std::string::npos;
    }, 120000)) << f.type << ": " << text;
  }

  ASSERT_TRUE(admin.restart());
  EXPECT_TRUE(admin.all_pass(passing, "after a restart"));
}

}  // namespace

namespace {

// Every kind of the scan table, aimed at a closed loopback port: "event=new" runs the kind's scan
// ("inprogress" first), which ends "completed", or "rejected" with an error text.
TEST_F(MonitorKindsRun, EveryScanKindEndsCompletedOrRejected) {
  const int kinds[] = {18, 19, 20, 21, 22, 23, 33, 35, 36, 37, 38, 39, 40, 41, 42,
                       200, 201, 203, 206, 208, 209, 210, 211, 212, 213, 214, 215};
  const std::string closed = std::to_string(kxtest::free_port());
  // The CPU scan measures each local processor over one sampling window, 5 s by default (80 s
  // on 15 processors); the service under test samples over 1 s.
  struct short_window {
    short_window() { ::setenv("KX_CPU_SAMPLE_SECONDS", "1", 1); }
    ~short_window() { ::unsetenv("KX_CPU_SAMPLE_SECONDS"); }
  } const window;
  kxtest::web_service_run svc;
  page_user admin(svc);
  std::vector<int64_t> ids;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const int id = 200 + int(i);
    ids.push_back(id);
    std::string text = monitor_file(id, kinds[i]);
    // Aimed at a port nothing listens on, tested rarely, with a short test time.
    const std::string aim = "<addr>127.0.0.1</addr><port>" + closed + "</port><url>/none</url><dir>/nonexistent</dir>"
                            "<file>none.log</file><queryaddr>kinds.example.test</queryaddr>";
    text.replace(text.find("<addr>192.0.2.1</addr><port>1</port>"), 36, aim);
    text.replace(text.find("<enabled>true</enabled>"), 23, "<enabled>false</enabled>");
    kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x", text);
  }
  write_device(svc, ids);
  ASSERT_TRUE(admin.start());

  // A session holds one edit page's scan at a time: each kind gets a session of its own, so that
  // every scan is started first and the scans run side by side.
  struct scan_session {
    std::string jar, sid, edit;
    answer http(const kxtest::web_service_run& run, const std::string& query) const {
      return kxtest::curl_page(jar, run.base() + edit + query, jar + ".body", "", false);
    }
  };
  std::vector<scan_session> sessions;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    scan_session s;
    s.jar = svc.inst.tmp.path + "/jar-" + std::to_string(ids[i]);
    s.sid = kx_test::form_login(svc.base(), admin.store.admin, admin.store.admin_password, s.jar);
    ASSERT_FALSE(s.sid.empty()) << kinds[i];
    s.edit = "/cfg/cgi?sid=" + s.sid + "&area=monitors&action=edit&id=" + std::to_string(ids[i]);
    sessions.push_back(s);
  }
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const answer started = sessions[i].http(svc, "&event=new");
    EXPECT_EQ(started.status, "HTTP/1.1 303 Data elsewhere") << kinds[i];
    EXPECT_EQ(started.location, svc.base() + sessions[i].edit + "&") << kinds[i];
  }
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const scan_session& edit = sessions[i];
    std::string page;
    const bool ended = wait_for([&] {
      page = edit.http(svc, "").body;
      return page.find("id=\"scan\" class=\"scan\" data-state=\"inprogress\"") == std::string::npos;
    }, 120000);
    EXPECT_TRUE(ended) << kinds[i];
    const bool completed = page.find("data-state=\"completed\"") != std::string::npos;
    const bool rejected = page.find("data-state=\"rejected\"") != std::string::npos;
    EXPECT_TRUE(completed || rejected) << kinds[i] << "\n" << page;
    if (rejected) {
      const size_t at = page.find("<p id=\"errortext\" class=\"error\">");
      ASSERT_NE(at, std::string::npos) << kinds[i];
      EXPECT_NE(page.compare(at + 32, 4, "</p>"), 0) << kinds[i] << ": a rejected scan says why";
    }
    // The session's next scan would start from a fresh event.
    edit.http(svc, "&event=cancel");
  }
  EXPECT_TRUE(svc.inst.log_has("the CPU load is sampled over 1 s (KX_CPU_SAMPLE_SECONDS)"))
      << svc.inst.log();
}

}  // namespace

namespace {

// The database kinds against a throw-away PostgreSQL cluster: the administrator adds the login
// through creds/add, then points each monitor (aimed at nothing, without connection settings) at
// the cluster by entering the "Data Source" pair in the form's pairs editor, and picks that
// credential; both pass, again after a restart.
TEST_F(MonitorKindsRun, DatabaseRowsLogOnWithAnAddedCredential) {
  struct cluster : kx_test::pg_cluster {
    ~cluster() { stop(); }
  } pg;
  if (!pg.start()) GTEST_SKIP() << pg.why;
  struct db_row {
    int id, type;
    std::vector<std::string> fields;
    std::string extra_post, paths, want;
  } const rows[] = {
      {40, 207, {"dbenv.name", "dbenv.value", "object/nv/provider", "object/nv/kind", "object/nv/cred/monitoring"},
       "", "", ""},
      {41, 208,
       {"dbenv.name", "dbenv.value", "object/nv/provider", "object/nv/querystring", "object/nv/maxrows",
        "object/nv/cred/monitoring"},
       "&object/nv/querystring=select+1&object/nv/maxrows=1", " nv/maxrows nv/querystring", "nv/maxrows=1\nnv/querystring=select 1\n"},
  };
  kxtest::web_service_run svc;
  page_user admin(svc);
  std::vector<int64_t> ids;
  for (const db_row& r : rows) {
    ids.push_back(r.id);
    std::string text = monitor_file(r.id, r.type);
    text.replace(text.find("<addr>192.0.2.1</addr><port>1</port>"), 36,
                 "<provider>PostgreSQL.1</provider><kind>postgres</kind>");
    kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(r.id) + ".x", text);
  }
  write_device(svc, ids);
  ASSERT_TRUE(admin.start());

  // The cluster's superuser as a database login (basic, bit 5) of the administrator.
  const std::string cred = admin.add_credential(
      "object/nv/ui/name=cluster&object/categories/ado=true&object/init/secret0exist=true"
      "&object/init/secret0=postgres&object/init/secret1exist=true&object/init/secret1=" +
      std::string(kx_test::pg_super_password) + "&object/init/opt5=true");
  ASSERT_FALSE(cred.empty());

  const std::string source = "127.0.0.1:" + std::to_string(pg.port);
  for (const db_row& r : rows) {
    // The pairs editor's rows: the one the test fills and the empty one the form adds.
    admin.edit_and_save(r.id, r.fields,
                        "dbenv.name=Data+Source&dbenv.value=" + source + "&dbenv.name=&dbenv.value="
                        "&object/nv/cred/monitoring=" + cred + r.extra_post,
                        "type " + std::to_string(r.type));
    EXPECT_EQ(admin.stored(r.id, "nv/cred/monitoring nv/dbenv/pair/name nv/dbenv/pair/value" + r.paths + " typeid"),
              "nv/cred/monitoring=" + cred + "\nnv/dbenv/pair/name=Data Source\nnv/dbenv/pair/value=" + source + "\n" +
                  r.want + "typeid=" + std::to_string(r.type) + "\n")
        << r.type;
  }
  EXPECT_TRUE(admin.all_pass(ids));
  ASSERT_TRUE(admin.restart());
  EXPECT_TRUE(admin.all_pass(ids, "after a restart"));
}

}  // namespace

namespace {

// The radius kind against freeradius on a free loopback port: the administrator adds the user, its
// password and the shared secret through creds/add, points the monitor (aimed at nothing) at the
// server and picks that credential; the monitor passes, again after a restart.
TEST_F(MonitorKindsRun, RadiusRowLogsOnWithAnAddedCredential) {
  if (!kx_test::have_program("freeradius") || !std::filesystem::exists("/etc/freeradius/3.0/radiusd.conf"))
    GTEST_SKIP() << "freeradius is not installed (scripts/setup.sh)";
  constexpr const char* secret = "kx-kinds-secret";
  side_daemon radius;
  const std::string raddb =
      kx_test::freeradius_raddb(radius.dir(), secret, "kinds\tCleartext-Password := \"kinds-Pw-7\"\n");
  ASSERT_FALSE(raddb.empty());
  const std::string port = std::to_string(kxtest::free_port(SOCK_DGRAM));
  ASSERT_TRUE(radius.start({"freeradius", "-X", "-d", raddb, "-i", "127.0.0.1", "-p", port}, [&] {
    return radius.log().find("Ready to process requests") != std::string::npos;
  }, 60000)) << radius.log();

  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_file(svc.inst.dir + "/config/monitors/40.x", monitor_file(40, 25));
  write_device(svc, {40});
  ASSERT_TRUE(admin.start());
  const std::string cred = admin.add_credential(
      "object/nv/ui/name=radius&object/categories/radius=true&object/init/secret0exist=true&object/init/secret0=kinds"
      "&object/init/secret1exist=true&object/init/secret1=kinds-Pw-7&object/init/secret2exist=true"
      "&object/init/secret2=" + std::string(secret) + "&object/init/opt1=true");
  ASSERT_FALSE(cred.empty());

  admin.edit_and_save(40, {"object/nv/addr", "object/nv/port", "object/nv/cred/monitoring"},
                      "object/nv/addr=127.0.0.1&object/nv/port=" + port + "&object/nv/cred/monitoring=" + cred, "radius");
  EXPECT_EQ(admin.stored(40, "nv/addr nv/cred/monitoring nv/port typeid"),
            "nv/addr=127.0.0.1\nnv/cred/monitoring=" + cred + "\nnv/port=" + port + "\ntypeid=25\n");
  EXPECT_TRUE(admin.all_pass({40})) << radius.log();
  ASSERT_TRUE(admin.restart());
  EXPECT_TRUE(admin.all_pass({40}, "after a restart")) << radius.log();
}

}  // namespace

namespace {

// The mail round trips: exim on a free loopback port is the relay of the server settings and
// delivers into the Maildir dovecot serves over IMAP4 and POP3. The administrator adds the mailbox
// login (clear text, bit 6) through creds/add and points each monitor (aimed at nothing) at
// dovecot, each at a mailbox of its own; both pass, again after a restart.
class MonitorKindsMail : public kx_test::mail_trip_fixture {};

TEST_F(MonitorKindsMail, RoundTripRowsPassWithAnAddedCredential) {
  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><mail><smtp>"
                     "<addr>127.0.0.1</addr><port>" + std::to_string(smtp_port_) + "</port></smtp></mail></misc>");
  const struct {
    int id, type;
    uint16_t port;
    const char* user;
  } rows[] = {{50, 21, imap_port_, kx_test::mail_user}, {51, 23, pop3_port_, kx_test::other_user}};
  for (const auto& r : rows)
    kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(r.id) + ".x", monitor_file(r.id, r.type));
  write_device(svc, {50, 51});
  ASSERT_TRUE(admin.start());

  for (const auto& r : rows) {
    const std::string user = r.user;
    const std::string cred = admin.add_mailbox_credential(user, kx_test::mail_password);
    ASSERT_FALSE(cred.empty());
    const std::string port = std::to_string(r.port);
    admin.edit_and_save(r.id,
                        {"object/nv/addr", "object/nv/port", "object/nv/emailto", "object/nv/emailfrom",
                         "object/nv/msgwait", "object/nv/cred/monitoring"},
                        "object/nv/addr=127.0.0.1&object/nv/port=" + port + "&object/nv/emailto=" + user +
                            "%40mta.test&object/nv/emailfrom=kx%40example.test"
                            "&object/nv/msgwait=1&object/nv/cred/monitoring=" + cred,
                        "type " + std::to_string(r.type));
    EXPECT_EQ(admin.stored(r.id, "nv/addr nv/cred/monitoring nv/emailfrom nv/emailto nv/msgwait nv/port typeid"),
              "nv/addr=127.0.0.1\nnv/cred/monitoring=" + cred + "\nnv/emailfrom=kx@example.test\nnv/emailto=" +
                  user + "@mta.test\nnv/msgwait=1\nnv/port=" + port + "\ntypeid=" + std::to_string(r.type) + "\n");
  }
  EXPECT_TRUE(admin.all_pass({50, 51})) << exim_.mainlog() << read("dovecot.log");
  ASSERT_TRUE(admin.restart());
  EXPECT_TRUE(admin.all_pass({50, 51}, "after a restart")) << exim_.mainlog() << read("dovecot.log");
}

}  // namespace
