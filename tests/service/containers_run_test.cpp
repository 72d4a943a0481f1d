// The container pages against `kxservice debug` on loopback: an administrator logs in through the
// form (curl with a cookie jar), adds a group and a device below it, links a monitor of another
// device, saves, and the record files, read by an outside reader (MD5, openssl, ElementTree), hold
// the relations; ajax/gettree shows the tree, also after a restart. hierarchy/del with "forcedel"
// deletes the files below, cleans a schedule's and a profile's targets and stops the deleted
// monitor's tests (its HTTP peer, lighttpd, sees no more requests); without it, and through SOAP's
// GroupDel, the devices of the removed groups stay, shown by the groups status in Chromium before
// and after a restart, and their monitors go on. A background picture made by
// Python comes back byte for byte, and headless Chromium opens a device's edit page and a group's
// map viewer, which draws it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "curl_session.h"
#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

std::string http_monitor(int id, int parent, const std::string& name, uint16_t port, const std::string& url) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>20</typeid><enabled>true</enabled><testing><up>1</up>"
         "<warn>1</warn><down>1</down><lost>1</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
         "</maxalerts><maxtest>10</maxtest><nv><ui><name>" + name + "</name></ui><addr>127.0.0.1</addr><port>" +
         std::to_string(port) + "</port><url>" + url + "</url><crcid>0</crcid><filesize>0</filesize></nv><parentid>" +
         std::to_string(parent) + "</parentid></monitor>";
}

struct containers_service : kxtest::curl_session {
  explicit containers_service(uint16_t http_port = 0) {
    if (!http_port) return;
    const std::string c = inst.dir + "/config/";
    // Doomed (40) below the root holds device 41 with a monitor of /gone.txt; the hostile store's
    // device 2 gets one of /keep.txt. A schedule and a profile list Doomed; the schedule begins
    // long after the test, so its daily hour never stops the monitors it lists.
    write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                                 "<col><u0>3</u0><u1>40</u1></col></group>");
    write_file(c + "groups/40.x", "<group><id>40</id><typeid>3899997</typeid><nv><ui><name>Doomed</name></ui></nv>"
                                  "<parentid>1</parentid><col><u0>41</u0></col></group>");
    write_file(c + "groups/41.x", "<device><id>41</id><typeid>3899973</typeid><nv><ui><name>gone</name></ui><addr>"
                                  "127.0.0.1</addr></nv><parentid>40</parentid><col><u0>42</u0></col></device>");
    write_file(c + "groups/2.x",
               "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1</addr></nv>"
               "<parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>43</u2></col></device>");
    write_file(c + "monitors/42.x", http_monitor(42, 41, "gone", http_port, "/gone.txt"));
    write_file(c + "monitors/43.x", http_monitor(43, 2, "keep", http_port, "/keep.txt"));
    write_file(c + "maints/60.x",
               "<maint><id>60</id><typeid>3899987</typeid><nv><actiontype>wait</actiontype></nv><type>daily</type>"
               "<activefrom>4000000000</activefrom><until><type>never</type></until><start><hours>1</hours></start>"
               "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily><listing><u0>40</u0>"
               "<u1>3</u1></listing></maint>");
    write_file(c + "alerts/61.x", "<profile><id>61</id><typeid>3899990</typeid><nv><ui><name>p</name><enabled>false"
                                  "</enabled></ui></nv><listing><u0>40</u0><u1>3</u1></listing></profile>");
  }
};

using answer = kxtest::page_answer;

class ContainersRun : public kx_test::daemon_fixture {
 protected:
  answer http(const containers_service& svc, const std::string& jar, const std::string& path,
              const std::string& body = "", bool post = false, const std::string& extra = "") {
    return kxtest::curl_page(jar, svc.base() + path, dir() + "/body", body, post, extra);
  }
  // P=text lines of the outside reader for one record file below config/.
  std::string read_back(const containers_service& svc, const std::string& file, const std::string& paths) {
    return kxtest::record_paths(svc.inst.dir + "/config/" + file, paths);
  }
  // Every stored value of a list ("col") as the reader sees the whole file.
  std::string list_of(const containers_service& svc, const std::string& file, const std::string& path) {
    return sh(kxtest::record_reader_command() + " " + svc.inst.dir + "/config/" + file +
              " | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); v=list(d.values())[0]; "
              "print(\" \".join(x for k, t in v.get(\"values\", {}).items() if k.startswith(sys.argv[1]) for x in t), "
              "end=\"\")' " + path + "/");
  }
  static int64_t id_in(const std::string& location) {
    const size_t at = location.find("&id=");
    return at == std::string::npos ? 0 : std::stoll(location.substr(at + 4));
  }
};

}  // namespace

TEST_F(ContainersRun, AddAGroupAndADeviceLinkAMonitorAndTheTreeHoldsAfterARestart) {
  containers_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  const std::string loc = svc.base() + cfg;

  answer a = http(svc, jar, cfg + "groups&action=add&type=3899997&parentid=3");
  const int64_t group = id_in(a.location);
  ASSERT_NE(group, 0) << a.raw;
  const std::string g = std::to_string(group);
  EXPECT_EQ(a.location, loc + "groups&action=add&id=" + g + "&");
  a = http(svc, jar, cfg + "groups&action=add&id=" + g, "object/nv/ui/name=Branch");
  EXPECT_EQ(a.location, loc + "groups&action=add&id=" + g + "&");
  a = http(svc, jar, cfg + "groups&action=add&id=" + g + "&save=true", "", true);
  EXPECT_EQ(a.location, loc + "devices&action=manage&");

  a = http(svc, jar, cfg + "groups&action=add&type=3899973&parentid=" + g);
  const std::string m = std::to_string(id_in(a.location));
  a = http(svc, jar, cfg + "groups&action=add&id=" + m, "object/nv/ui/name=Dev1&object/nv/addr=127.0.0.1");
  a = http(svc, jar, cfg + "groups&action=add&id=" + m + "&save=true", "", true);
  EXPECT_EQ(a.location, loc + "devices&action=manage&");
  a = http(svc, jar, cfg + "groups&action=edit&id=" + m + "&cmd=link", "object/depends/item=10");
  EXPECT_EQ(a.location, loc + "groups&action=edit&id=" + m + "&");
  a = http(svc, jar, cfg + "groups&action=edit&id=" + m);
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
  a = http(svc, jar, cfg + "groups&action=edit&id=" + m + "&save=true", "object/nv/ui/name=Dev2");
  EXPECT_EQ(a.location, loc + "devices&action=manage&");

  auto check_files = [&] {
    EXPECT_EQ(read_back(svc, "groups/" + g + ".x", "parentid typeid nv/ui/name"),
              "parentid=3\ntypeid=3899997\nnv/ui/name=Branch\n");
    EXPECT_EQ(list_of(svc, "groups/" + g + ".x", "col"), m);
    EXPECT_EQ(list_of(svc, "groups/3.x", "col"), "2 " + g);
    EXPECT_EQ(read_back(svc, "groups/" + m + ".x", "typeid nv/ui/name"), "typeid=3899973\nnv/ui/name=Dev2\n");
    EXPECT_EQ(list_of(svc, "groups/" + m + ".x", "depends"), "10");
  };
  check_files();
  auto tree_shows = [&](const std::string& sid_now) {
    const std::string tree = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid_now +
                                "&area=ajax&action=gettree&q=" + m + "&qid=" + g + "'");
    EXPECT_NE(tree.find("\"lbl\":\"Branch\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"lbl\":\"Dev2\""), std::string::npos) << tree;
    EXPECT_NE(tree.find(g), std::string::npos) << tree;
  };
  tree_shows(sid);

  svc.stop();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  const std::string sid2 = svc.sid;
  tree_shows(sid2);
  check_files();
  a = http(svc, jar, "/cfg/cgi?sid=" + sid2 + "&area=groups&action=edit&id=" + m);
  EXPECT_NE(a.body.find("data-id=\"10\""), std::string::npos) << "the member is back after the restart";

  // The clone's answer, exactly.
  a = http(svc, jar, "/cfg/cgi?sid=" + sid2 + "&area=groups&action=clone", "member=" + g + "&parent=3");
  EXPECT_EQ(a.body, "{ pass: true, sysg: false }");
}

TEST_F(ContainersRun, ForcedDeleteTakesFilesTargetsAndTests) {
  if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
  std::filesystem::create_directories(dir() + "/www");
  write_file("www/keep.txt", "k\n");
  write_file("www/gone.txt", "g\n");
  const uint16_t port = kx_test::free_port();
  const std::string log = dir() + "/access.log";
  const std::string conf = "server.modules = (\"mod_accesslog\")\nserver.document-root = \"" + dir() +
                           "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) +
                           "\nserver.errorlog = \"" + dir() + "/error.log\"\naccesslog.filename = \"" + log + "\"\n";
  ASSERT_TRUE(start({"lighttpd", "-D", "-f", write_file("lighttpd.conf", conf)}, [port] { return kx_test::tcp_answers(port); },
                    20000));
  auto count = [&](const std::string& what) {
    const std::string text = read_all(log);
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  containers_service svc(port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(wait_for([&] { return count("/gone.txt") > 0 && count("/keep.txt") > 0; }, 90000)) << read_all(log);
  ASSERT_TRUE(svc.login());
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  answer a = http(svc, jar, cfg + "hierarchy&action=del&forcedel=true", "context=1&id=40");
  EXPECT_EQ(a.location, svc.base() + cfg + "monitors&action=list&");
  const size_t gone_at_delete = count("/gone.txt"), keep_at_delete = count("/keep.txt");

  for (const char* file : {"groups/40.x", "groups/41.x", "monitors/42.x"})
    EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/" + file)) << file;
  EXPECT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/monitors/43.x"));
  EXPECT_EQ(list_of(svc, "maints/60.x", "listing"), "3");
  EXPECT_EQ(list_of(svc, "alerts/61.x", "listing"), "3");

  // The kept monitor goes on testing; the deleted one stops (one probe may have been under way).
  ASSERT_TRUE(wait_for([&] { return count("/keep.txt") >= keep_at_delete + 3; }, 120000));
  EXPECT_LE(count("/gone.txt"), gone_at_delete + 1);

  // After a restart nothing of it comes back.
  svc.stop();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  svc.login();
  const std::string sid2 = svc.sid;
  const std::string tree = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid2 +
                              "&area=ajax&action=gettree&q=1'");
  EXPECT_EQ(tree.find("Doomed"), std::string::npos) << tree;
}

// Doomed goes through hierarchy/del without "forcedel", a second group through SOAP's GroupDel (zeep):
// the device each listed alone stays, in the root group's list, where the groups status shows it in
// Chromium and the next start finds it; its monitor goes on being tested.
TEST_F(ContainersRun, ARemovedGroupLeavesItsDeviceWhereThePagesAndTheNextStartShowIt) {
  if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
  std::filesystem::create_directories(dir() + "/www");
  write_file("www/gone.txt", "g\n");
  write_file("www/kept.txt", "k\n");
  const uint16_t port = kx_test::free_port();
  const std::string log = dir() + "/access.log";
  const std::string conf = "server.modules = (\"mod_accesslog\")\nserver.document-root = \"" + dir() +
                           "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) +
                           "\nserver.errorlog = \"" + dir() + "/error.log\"\naccesslog.filename = \"" + log + "\"\n";
  ASSERT_TRUE(start({"lighttpd", "-D", "-f", write_file("lighttpd.conf", conf)}, [port] { return kx_test::tcp_answers(port); },
                    20000));
  auto count = [&](const std::string& what) {
    const std::string text = read_all(log);
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  containers_service svc(port);
  const std::string c = svc.inst.dir + "/config/";
  // Beside Doomed (40) with device "gone" (41): Spared (44) with device "kept" (45) and its monitor.
  kxtest::write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                               "<col><u0>3</u0><u1>40</u1><u2>44</u2></col></group>");
  kxtest::write_file(c + "groups/44.x", "<group><id>44</id><typeid>3899997</typeid><nv><ui><name>Spared</name></ui></nv>"
                                "<parentid>1</parentid><col><u0>45</u0></col></group>");
  kxtest::write_file(c + "groups/45.x", "<device><id>45</id><typeid>3899973</typeid><nv><ui><name>kept</name></ui><addr>"
                                "127.0.0.1</addr></nv><parentid>44</parentid><col><u0>46</u0></col></device>");
  kxtest::write_file(c + "monitors/46.x", http_monitor(46, 45, "kept", port, "/kept.txt"));
  kxtest::write_file(c + "users/6006.x", "<user><id>6006</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                 "<nv><ui><name>Ida</name></ui></nv></user>");
  kxtest::write_file(svc.inst.tmp.path + "/soap.py", R"PY(
import sys
import requests
from requests.auth import HTTPDigestAuth
from zeep import Client
from zeep.transports import Transport

s = requests.Session()
s.auth = HTTPDigestAuth("Ida", "pw")
cfg = Client(sys.argv[1] + "/soap/config.asmx?wsdl", transport=Transport(session=s)).service
print(cfg.GroupDel(group_ids={"long": [int(sys.argv[2])]}))
)PY");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(wait_for([&] { return count("/gone.txt") > 0 && count("/kept.txt") > 0; }, 90000)) << read_all(log);
  ASSERT_TRUE(svc.login());
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  answer a = http(svc, jar, cfg + "hierarchy&action=del", "context=1&id=40");
  EXPECT_EQ(a.location, svc.base() + cfg + "monitors&action=list&");
  EXPECT_EQ(sh("timeout 60 /usr/bin/python3 " + svc.inst.tmp.path + "/soap.py " + svc.base() + " 44"), "True\n");

  for (const char* file : {"groups/40.x", "groups/44.x"})
    EXPECT_FALSE(std::filesystem::exists(c + file)) << file;
  {
    std::istringstream words(" " + list_of(svc, "groups/1.x", "col") + " ");
    std::set<std::string> listed{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    for (const char* id : {"3", "41", "45"}) EXPECT_TRUE(listed.count(id)) << id;
    for (const char* id : {"40", "44"}) EXPECT_FALSE(listed.count(id)) << id;
  }
  // Both monitors go on being tested.
  const size_t gone_then = count("/gone.txt"), kept_then = count("/kept.txt");
  EXPECT_TRUE(wait_for([&] { return count("/gone.txt") >= gone_then + 2 && count("/kept.txt") >= kept_then + 2; },
                       120000))
      << read_all(log);

  const auto tree_of_root = [&] {
    return sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + svc.sid +
              "&area=ajax&action=gettree&q=1'");
  };
  const auto groups_status = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::string tree = tree_of_root();
    for (const char* name : {"\"lbl\":\"gone\"", "\"lbl\":\"kept\""}) EXPECT_NE(tree.find(name), std::string::npos) << tree;
    for (const char* name : {"Doomed", "Spared"}) EXPECT_EQ(tree.find(name), std::string::npos) << tree;
    if (!kx_test::browser_ready()) return;
    const std::vector<kx_test::page_visit> visits{
        {"groups_status_" + when, "/stats/cgi?sid={sid}&area=stats&action=groups",
         "(function () { var r = document.getElementById('rows'); return !!r && r.innerText.indexOf('gone') >= 0 &&"
         " r.innerText.indexOf('kept') >= 0; })()",
         ""},
    };
    const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_EQ(run.pages.size(), visits.size());
    const kx_test::page_seen& seen = run.pages[0];
    EXPECT_TRUE(kx_test::page_clean(seen));
    for (const char* name : {"gone", "kept"}) EXPECT_NE(seen.text.find(name), std::string::npos) << seen.text;
    for (const char* name : {"Doomed", "Spared"}) EXPECT_EQ(seen.text.find(name), std::string::npos) << seen.text;
  };
  groups_status("running");

  svc.stop();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  groups_status("restarted");
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
}

TEST_F(ContainersRun, BackgroundPictureAndTheBrowserPages) {
  containers_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  const std::string jar = svc.jar, sid = svc.sid;
  const std::string cfg = "/cfg/cgi?sid=" + sid + "&area=";
  const std::string png = dir() + "/upload.PNG";
  ASSERT_EQ(sh("/usr/bin/python3 -c 'import sys; from PIL import Image; Image.new(\"RGB\", (123, 45), (20, 90, 200))"
               ".save(sys.argv[1], \"PNG\")' " + png), "");
  answer a = http(svc, jar, cfg + "maps&action=setbg&id=3", "", false, " -F 'bg=@" + png + "'");
  EXPECT_EQ(a.location, svc.base() + cfg + "maps&action=edit&&id=3") << a.raw;
  EXPECT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/maps/3.png"));
  const std::string got = dir() + "/got.png";
  EXPECT_EQ(sh("curl -s --max-time 20 -o " + got + " -w '%{content_type}' -b " + jar + " '" + svc.base() + cfg +
               "maps&action=getbg&id=3'"),
            "image/png");
  EXPECT_EQ(read_all(got), read_all(png));
  // A GIF named .png keeps the picture.
  const std::string gif = dir() + "/fake.png";
  ASSERT_EQ(sh("/usr/bin/python3 -c 'import sys; from PIL import Image; Image.new(\"RGB\", (5, 5)).save(sys.argv[1], "
               "\"GIF\")' " + gif), "");
  a = http(svc, jar, cfg + "maps&action=setbg&id=3", "", false, " -F 'bg=@" + gif + "'");
  EXPECT_EQ(a.status, "HTTP/1.1 400 Client caused server error");
  EXPECT_EQ(read_all(svc.inst.dir + "/config/maps/3.png"), read_all(png));
  // Without a picture of its own a map shows the shipped default.
  a = http(svc, jar, cfg + "maps&action=getbg&id=2");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(a.body, read_all(kx_test::source_path("web/files/internal/maps/default.png")));

  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits{
      {"device_edit", "/cfg/cgi?sid={sid}&area=groups&action=edit&id=2", "document.getElementById('grpform')", ""},
      {"group_map_view", "/cfg/cgi?sid={sid}&area=maps&action=view&id=3",
       "document.getElementById('mapbg').complete && document.getElementById('mapbg').naturalWidth === 123", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("device_edit")->text.find(svc.store.monitor_names[0]), std::string::npos)
      << run.find("device_edit")->text;
  EXPECT_NE(run.find("group_map_view")->text.find("Background 123 x 45"), std::string::npos)
      << run.find("group_map_view")->text;
}
