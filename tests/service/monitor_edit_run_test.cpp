// The monitor edit page against `kxservice debug` on loopback: an administrator logs in through the
// form (curl with a cookie jar), edits a ping monitor and an HTTP sample monitor whose peer is
// lighttpd, takes over the sample the page's scan fetched, saves, and the running service then
// passes both monitors, again after a restart. The saved files are read back by an outside reader
// (MD5, openssl, ElementTree); a suspension shows in ajax/json and leaves the file alone; headless
// Chromium edits and saves both monitors over a hostile monitor name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "curl_session.h"
#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// The leading quote and bracket would close an attribute and the img would then run script, so a
// page that prints this name without escaping it is caught both in the markup and in the browser.
const std::string ping_name = "\"><img src=x onerror=alert(1)>";
// 17 bytes with the newline, the value nv/filesize must hold once the sample has been committed
// and applied.
const std::string sample_text = "the sampled file\n";

// Escapes element content only: quotes pass through, so the result does not fit inside an
// attribute. The start of ping_name, "><img, becomes "&gt;&lt;img.
std::string xml_text(const std::string& s) {
  std::string o;
  for (char c : s) o += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return o;
}

// The name is escaped here, but nv goes in as raw XML and must be well formed. The fixed parentid
// 2 ties each monitor to the device in groups/2.x.
std::string monitor_file(int id, int type, const std::string& name, const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>" +
         xml_text(name) + "</name></ui>" + nv + "</nv><parentid>2</parentid></monitor>";
}

// A service whose configuration is complete before start() is called: the base class has already
// made inst when this constructor writes the records, and the tests start the service afterwards.
struct edit_service : kxtest::curl_session {
  edit_service() {
    const std::string c = inst.dir + "/config/";
    // Aimed at nothing until the page sets them.
    write_file(c + "monitors/20.x", monitor_file(20, 16, ping_name, "<addr>192.0.2.1</addr>"));
    // The zero checksum and size cannot match the sampled file, so finding the right values later
    // proves that the commit and the apply put them there.
    write_file(c + "monitors/21.x",
               monitor_file(21, 20, "sample",
                            "<addr>192.0.2.1</addr><port>80</port><url>/none.txt</url><crcid>0</crcid>"
                            "<filesize>0</filesize>"));
    // Serves the access check only: no test edits it or waits for its status.
    write_file(c + "monitors/22.x", monitor_file(22, 202, "process", "<file>/bin/true</file>"));
    // u2 to u4 name the monitors 20 to 22 written above, whose parentid points back here. Saving a
    // monitor redirects to this device's page.
    write_file(c + "groups/2.x",
               "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1</addr></nv>"
               "<parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>20</u2><u3>21</u3><u4>22</u4></col></device>");
    // The accessmap has entries for monitors and stats but none for users; the 403 expected for
    // monitor 22 rests on that gap.
    write_file(c + "users/6003.x",
               "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><monitors>255</monitors>"
               "<stats>8</stats></accessmap><ui></ui><nv><ui><name>editor</name></ui></nv></user>");
  }
};

using answer = kxtest::page_answer;

class MonitorEditRun : public kx_test::daemon_fixture {
 protected:
  // The base SetUp comes first because dir() is used right after it. A skip here also keeps the
  // test body from running, so no test meets a missing lighttpd.
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    std::filesystem::create_directories(dir() + "/www");
    write_file("www/f.txt", sample_text);
    http_port = kx_test::free_port();
    const std::string conf = "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\n" +
                             "server.port = " + std::to_string(http_port) + "\nserver.errorlog = \"" + dir() +
                             "/error.log\"\n";
    const std::string path = write_file("lighttpd.conf", conf);
    const uint16_t port = http_port;
    // -D keeps lighttpd in the foreground, so the process started here is the server itself. The
    // lambda holds a local copy of the port, since a member cannot be captured by name.
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", path}, [port] { return kx_test::tcp_answers(port); }, 20000));
  }

  // Every call hands curl the same body file, so requests made through this helper must follow one
  // another. The post flag serves actions that carry no fields, such as save=true.
  answer http(const edit_service& svc, const std::string& jar, const std::string& path, const std::string& body = "",
              bool post = false) {
    return kxtest::curl_page(jar, svc.base() + path, dir() + "/body", body, post);
  }
  // Anything in more must bring its own ampersand: "&event=new" for monitor 21 ends the path in
  // id=21&event=new.
  std::string edit_path(const std::string& sid, int id, const std::string& more = "") {
    return "/cfg/cgi?sid=" + sid + "&area=monitors&action=edit&id=" + std::to_string(id) + more;
  }
  // The "s" of the monitor's row in the device's detail view; -1 when missing.
  int status_of(const edit_service& svc, const std::string& jar, const std::string& sid, int id) {
    // The single quotes keep the shell from acting on the ampersands and parentheses of the query;
    // q=2 asks for the device that holds the monitors.
    const std::string json = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
                                "&area=ajax&action=json&preset=detail&q=2&c=p(%22name%22)'");
    // The comma after the number makes the match exact, so id 2 would not find the row of 20.
    const size_t row = json.find("{\"id\":" + std::to_string(id) + ",\"rel\":\"");
    const size_t s = row == std::string::npos ? row : json.find("\",\"s\":", row);
    if (s == std::string::npos) return -1;
    // The marker found is six characters long, so s + 6 is the first digit of the value; atoi
    // stops at whatever follows the number.
    return std::atoi(json.c_str() + s + 6);
  }
  std::string read_back(const edit_service& svc, int id, const std::string& paths) {
    return kxtest::record_paths(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x", paths);
  }
  // Raw bytes rather than parsed values, so that even a rewrite with equal settings but different
  // formatting counts as a change.
  std::string file_bytes(const edit_service& svc, int id) {
    return read_all(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x");
  }

  // Zero until SetUp has picked a port; the test bodies post it as the monitor's nv/port.
  uint16_t http_port = 0;
};

// The checksum the sample keeps for a file: zlib's CRC-32 with its bits inverted, as signed 32-bit.
std::string expected_crc(const std::string& path) {
  // Packing as unsigned and unpacking as signed keeps the bits and changes only the reading: an
  // empty file has CRC 0, inverted 0xFFFFFFFF, printed as -1. No newline is printed because the
  // result is searched for inside the page. The path reaches the shell unquoted and must not
  // contain blanks.
  return sh("/usr/bin/python3 -c 'import sys,zlib,struct; d=open(sys.argv[1],\"rb\").read(); "
            "print(struct.unpack(\"<i\", struct.pack(\"<I\", zlib.crc32(d) ^ 0xFFFFFFFF))[0], end=\"\")' " + path);
}

}  // namespace

TEST_F(MonitorEditRun, EditScanSaveAndTheServicePasses) {
  edit_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=";

  // The ping: a field for its address; a post changes only the copy.
  answer a = http(svc, jar, edit_path(sid, 20));
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.body;
  EXPECT_NE(a.body.find("name=\"object/nv/addr\""), std::string::npos);
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
  const std::string before = file_bytes(svc, 20);
  a = http(svc, jar, edit_path(sid, 20), "object/nv/addr=127.0.0.1");
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=20&");
  EXPECT_EQ(file_bytes(svc, 20), before);
  // save=true writes the session's copy to the file and leaves for the device's page, whereas
  // apply=true, used for the sample below, writes it and stays on the monitor.
  a = http(svc, jar, edit_path(sid, 20, "&save=true"), "", true);
  EXPECT_EQ(a.location, loc + "groups&action=edit&id=2&") << "back to the monitor's device";
  EXPECT_EQ(read_back(svc, 20, "nv/addr nv/ui/name typeid"),
            "nv/addr=127.0.0.1\nnv/ui/name=" + ping_name + "\ntypeid=16\n");

  // The HTTP sample: the scan fetches the file, commit takes its size and checksum over.
  a = http(svc, jar, edit_path(sid, 21),
           "object/nv/addr=127.0.0.1&object/nv/port=" + std::to_string(http_port) + "&object/nv/url=%2Ff.txt");
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=21&");
  a = http(svc, jar, edit_path(sid, 21, "&event=new"));
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=21&");
  std::string page;
  // Leaving "inprogress" only means the scan has ended, which a rejected one does too; the
  // assertion after the loop demands "completed".
  EXPECT_TRUE(wait_for([&] {
    page = http(svc, jar, edit_path(sid, 21)).body;
    return page.find("data-state=\"inprogress\"") == std::string::npos;
  }, 60000));
  ASSERT_NE(page.find("data-state=\"completed\""), std::string::npos) << page;
  const std::string crc = expected_crc(dir() + "/www/f.txt");
  EXPECT_NE(page.find("<th>crcid</th><td>" + crc + "</td>"), std::string::npos) << crc << "\n" << page;
  // The commit moves the sample into the session's copy; only the apply that follows brings it to
  // the file.
  a = http(svc, jar, edit_path(sid, 21, "&event=commit"), "", true);
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=21&");
  a = http(svc, jar, edit_path(sid, 21, "&apply=true"), "", true);
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=21&");
  EXPECT_EQ(read_back(svc, 21, "nv/crcid nv/filesize"),
            "nv/crcid=" + crc + "\nnv/filesize=" + std::to_string(sample_text.size()) + "\n");

  // The running service tests both with the saved settings.
  EXPECT_TRUE(wait_for([&] { return status_of(svc, jar, sid, 20) == 6 && status_of(svc, jar, sid, 21) == 6; }, 90000))
      << status_of(svc, jar, sid, 20) << " " << status_of(svc, jar, sid, 21);

  // A suspension: "s" 3, the file as it was; 0 ends it.
  const std::string saved = file_bytes(svc, 20);
  a = http(svc, jar, edit_path(sid, 20), "duration=3600");
  EXPECT_EQ(a.location, loc + "monitors&action=edit&id=20&");
  EXPECT_EQ(status_of(svc, jar, sid, 20), 3);
  EXPECT_EQ(file_bytes(svc, 20), saved);
  a = http(svc, jar, edit_path(sid, 20), "duration=0");
  // Read at once, without waiting for another test, so it asks only that the suspension is gone
  // and not that the monitor passes already.
  EXPECT_NE(status_of(svc, jar, sid, 20), 3);

  // External process monitors need the right on users.
  const kxtest::curl_session::user_login editor = svc.login_as("editor", "pw", "jar2");
  // The editor gets a jar of its own, which leaves the administrator's session usable for the last
  // check of this group.
  ASSERT_FALSE(editor.sid.empty());
  EXPECT_EQ(http(svc, editor.jar, edit_path(editor.sid, 22)).status, "HTTP/1.1 403 Access Forbidden");
  // This and the next check isolate the cause of the 403: the editor may open other monitors, and
  // the page of 22 does open for the administrator.
  EXPECT_EQ(http(svc, editor.jar, edit_path(editor.sid, 20)).status, "HTTP/1.1 200 ok");
  EXPECT_EQ(http(svc, jar, edit_path(sid, 22)).status, "HTTP/1.1 200 ok");

  // A changed file fails the sample.
  write_file("www/f.txt", "another text\n");
  // The new text has 13 bytes instead of 17, so it differs from the stored sample in size as well
  // as in checksum.
  EXPECT_TRUE(wait_for([&] { return status_of(svc, jar, sid, 21) != 6; }, 90000));
  // Put back before the restart, because the stored checksum matches this text only.
  write_file("www/f.txt", sample_text);

  // After a restart the stored settings still pass.
  svc.stop();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  const std::string sid3 = svc.sid;
  EXPECT_TRUE(wait_for([&] { return status_of(svc, jar, sid3, 20) == 6 && status_of(svc, jar, sid3, 21) == 6; }, 90000));
}

TEST_F(MonitorEditRun, BrowserEditsPingAndWebMonitor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  edit_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  // The value lands between single quotes in the script, so it must contain neither a quote nor a
  // backslash. Declaring with var lets several of these snippets be joined in one script; let
  // would fail on the second e.
  auto set_field = [](const std::string& path, const std::string& value) {
    return "var e=document.querySelector('[name=\"object/" + path + "\"]'); e.value='" + value + "';";
  };
  // The order matters: the sample visit needs the scan that testnow starts, and the last visit
  // saves what the commit took over.
  std::vector<kx_test::page_visit> visits{
      {"edit_ping", "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=20", "document.getElementById('monform')",
       set_field("nv/addr", "127.0.0.1") + "document.getElementById('save').click();"},
      {"edit_web", "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=21", "document.getElementById('monform')",
       set_field("nv/addr", "127.0.0.1") + set_field("nv/port", std::to_string(http_port)) +
           set_field("nv/url", "/f.txt") + "document.getElementById('testnow').click();"},
      {"web_sample", "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=21",
       "document.getElementById('scan') && document.getElementById('scan').getAttribute('data-state') !== 'inprogress'",
       "document.getElementById('commit').click();"},
      {"web_save", "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=21", "document.getElementById('monform')",
       "document.getElementById('save').click();"},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  // Checked before the find() results are dereferenced below, so a visit that is missing stops the
  // test here.
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  // Finding the name in the page's text shows that the browser displayed it as characters and did
  // not build an element from it.
  EXPECT_NE(run.find("edit_ping")->text.find(ping_name), std::string::npos) << run.find("edit_ping")->text;
  EXPECT_NE(run.find("web_sample")->text.find("completed"), std::string::npos) << run.find("web_sample")->text;
  EXPECT_EQ(read_back(svc, 20, "nv/addr"), "nv/addr=127.0.0.1\n");
  EXPECT_EQ(read_back(svc, 21, "nv/port nv/url nv/crcid"), "nv/port=" + std::to_string(http_port) +
                                                             "\nnv/url=/f.txt\nnv/crcid=" +
                                                             expected_crc(dir() + "/www/f.txt") + "\n");
}

TEST_F(MonitorEditRun, InterruptDuringAScanOfABlackholeLeavesNoCrash) {
  edit_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  const std::string jar = svc.jar, sid = svc.sid;
  answer a = http(svc, jar, edit_path(sid, 21), "object/nv/addr=192.0.2.1&object/nv/port=80&object/maxtest=10");
  a = http(svc, jar, edit_path(sid, 21, "&event=new"));
  ASSERT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + sid + "&area=monitors&action=edit&id=21&");
  ASSERT_EQ(::kill(svc.pid, SIGINT), 0);
  // Any result from 0 up is accepted, so whether the service went down cleanly is judged by the
  // empty fatal log below.
  EXPECT_GE(kxtest::installation::wait_exit(svc.pid, 120000), 0) << read_all(svc.out);
  // The process has ended, so its pid is cleared and nothing can later signal or wait for a number
  // that may belong to another process.
  svc.pid = -1;
  EXPECT_EQ(read_all(svc.inst.dir + "/logs/kxfatal.log"), "");
}
