// The monitor mass edit against `kxservice debug` on loopback, after a form login: the filter finds
// the monitors, the save's answer as Python's json reads it, the saved files as the outside reader
// finds them, a refused post that leaves every file byte for byte as it was (hashlib), the running
// service testing the edited monitors with their new port, and headless Chromium changing one cell
// of the grid through the page's script.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "page_user.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;

namespace {

// A telnet monitor (a TCP connect) of the device 2, aimed at `port` on loopback.
std::string telnet_file(int id, const std::string& name, uint16_t port) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>true</enabled><testing><up>5</up>"
         "<warn>5</warn><down>5</down><lost>5</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
         "</maxalerts><maxtest>10</maxtest><nv><ui><name>" + name + "</name></ui><addr>127.0.0.1</addr><port>" +
         std::to_string(port) + "</port></nv><tags><tag><name>owner</name><value>a</value></tag><tag><name>owner"
         "</name><value>b</value></tag></tags><parentid>2</parentid></monitor>";
}

const std::vector<int64_t> ids{30, 31, 32};

class MassEditRun : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    open_port = kx_test::free_port();
    closed_port = kx_test::free_port();
    const std::string ready = dir() + "/ready";
    ASSERT_TRUE(start({"/usr/bin/python3", kx_test::source_path("tests/service/banner_peers.py"), ready,
                       "telnet=" + std::to_string(open_port)},
                      [&] { return std::filesystem::exists(ready); }, 30000));
    for (int64_t id : ids)
      kxtest::write_file(svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x",
                 telnet_file(int(id), "mass " + std::to_string(id), closed_port));
    kxtest::write_device(svc, ids);
  }
  std::string mass(const std::string& more = "") const {
    return "/cfg/cgi?sid=" + user.sid + "&area=monitors&action=massedit" + more;
  }
  // Python's reading of a save's answer: the member names in order, the UTC against Python's clock
  // taken before the request, and the entries of "err".
  std::string python_reading(const std::string& body, const std::string& before) const {
    const std::string file = svc.inst.tmp.path + "/answer.json";
    kxtest::write_file(file, body);
    return sh("/usr/bin/python3 -c '\n"
              "import json, sys, time\n"
              "a = json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p)\n"
              "d = dict(a)\n"
              "h = dict(d[\"AJAXHeader\"])\n"
              "now = time.time()\n"
              "ok = float(sys.argv[2]) - 1 <= h[\"UTC\"] <= now + 1\n"
              "print([k for k, v in a], [k for k, v in d[\"AJAXHeader\"]], h[\"Type\"], h[\"Version\"], ok)\n"
              "for e in d[\"err\"]: print(dict(e)[\"id\"], dict(e)[\"v\"])\n' " +
              file + " " + before);
  }
  // The SHA-256 of every monitor file.
  std::string digests() const {
    return sh("/usr/bin/python3 -c 'import hashlib, sys, os\n"
              "for n in sorted(os.listdir(sys.argv[1])): print(n, hashlib.sha256(open(os.path.join(sys.argv[1], n), "
              "\"rb\").read()).hexdigest())' " +
              svc.inst.dir + "/config/monitors");
  }
  // The tags named owner of a monitor's file, as the outside reader finds them.
  std::string owners(int64_t id) const {
    const std::string f = svc.inst.dir + "/config/monitors/" + std::to_string(id) + ".x";
    return sh(kxtest::record_reader_command() + " " + f +
              " | /usr/bin/python3 -c 'import json, sys\n"
              "v = list(json.load(sys.stdin).values())[0][\"values\"]\n"
              "print([val for n, val in zip(v.get(\"tags/tag/name\", []), v.get(\"tags/tag/value\", [])) "
              "if n == \"owner\"])'");
  }

  uint16_t open_port = 0, closed_port = 0;
  kxtest::web_service_run svc;
  kxtest::page_user user{svc};
};

std::string python_now() { return sh("/usr/bin/python3 -c 'import time; print(time.time(), end=\"\")'"); }

}  // namespace

TEST_F(MassEditRun, SaveAnswersRefusesAndTheServiceTestsTheNewPort) {
  ASSERT_TRUE(user.start());
  kxtest::answer a = user.http(mass("&first=true"));
  EXPECT_EQ(a.location, svc.base() + mass("&"));
  EXPECT_EQ(user.http("/cfg/cgi?sid=" + user.sid + "&area=filters&action=quickload", "qfkey=mass&by=name", true).status,
            "HTTP/1.1 200 ok");
  a = user.http(mass("&next=true"));
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.body;
  for (int64_t id : ids) EXPECT_NE(a.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos) << id;
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty());

  // The closed port keeps them down.
  EXPECT_TRUE(kxtest::wait_for([&] {
    const std::string json = user.detail();
    for (int64_t id : ids)
      if (kxtest::page_user::status_in(json, id) == -1 || kxtest::page_user::status_in(json, id) == 6) return false;
    return true;
  }, 120000)) << user.detail();

  // Refused: one bad port and one empty name; no file changes.
  const std::string before_files = digests();
  std::string before = python_now();
  a = user.http(mass("&ajax=true"), "c0=x(nv/port)&c1=x(nv/ui/name)&30:0=" + std::to_string(open_port) +
                                        "&31:0=70000&32:1=&31:1=Z%C3%BCrich%20%22edge%22", true);
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_EQ(python_reading(a.body, before),
            "['AJAXHeader', 'err'] ['Type', 'Version', 'UTC'] text/json 1.0 True\n"
            "31 The port of monitor Z\xC3\xBCrich \"edge\" must be a number from 1 to 65535\n"
            "32 The monitor needs a name\n");
  EXPECT_EQ(digests(), before_files);

  // Saved: the new port for all three, a new name and one owner tag for 30.
  std::string cells = "c0=x(nv/port)&c1=x(nv/ui/name)&c2=t(owner)&30:1=Web&30:2=ops";
  for (int64_t id : ids) cells += "&" + std::to_string(id) + ":0=" + std::to_string(open_port);
  before = python_now();
  a = user.http(mass("&ajax=true"), cells, true);
  EXPECT_EQ(python_reading(a.body, before), "['AJAXHeader', 'err'] ['Type', 'Version', 'UTC'] text/json 1.0 True\n");
  EXPECT_EQ(user.stored(30, "nv/ui/name nv/port"), "nv/ui/name=Web\nnv/port=" + std::to_string(open_port) + "\n");
  EXPECT_EQ(owners(30), "['ops']\n");
  EXPECT_EQ(owners(31), "['a', 'b']\n");
  user.all_pass(ids, "after the mass edit");
}

TEST_F(MassEditRun, BrowserChangesOneCellOfTheGrid) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string untouched = svc.inst.dir + "/config/monitors/30.x", before = read_all(untouched);
  const std::vector<kx_test::page_visit> visits{
      {"massedit_filter", "/cfg/cgi?sid={sid}&area=monitors&action=massedit&first=true",
       "document.getElementById('massfilter')",
       "document.getElementById('qfkey').value='mass 3'; document.getElementById('find').click();"},
      {"massedit_list", "", "document.querySelector('tr.massrow')", "document.getElementById('next').click();"},
      {"massedit_grid", "", "document.getElementById('massgrid') && window.kxMass",
       "kxMass.addColumn('x(nv/port)'); kxMass.setCell('31', 0, '" + std::to_string(open_port) +
           "'); kxMass.save(function () { location.reload(); });"},
      {"massedit_saved", "", "document.getElementById('massresult').textContent.length > 0", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), user.store.admin, user.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name << " " << p.error;
  const std::string& saved = run.find("massedit_saved")->text;
  kxtest::write_file(kx_test::artefacts() + "/massedit_reply.txt", saved);
  EXPECT_NE(saved.find("The changes were saved."), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"err\""), std::string::npos) << "the answer is said in words: " << saved;
  // The grid names each monitor's kind as the monitor forms do.
  EXPECT_NE(saved.find("Telnet"), std::string::npos) << saved;
  EXPECT_NE(run.find("massedit_list")->text.find("Telnet"), std::string::npos) << run.find("massedit_list")->text;
  EXPECT_NE(run.find("massedit_list")->text.find("mass 31"), std::string::npos) << run.find("massedit_list")->text;
  EXPECT_EQ(user.stored(31, "nv/port"), "nv/port=" + std::to_string(open_port) + "\n");
  EXPECT_EQ(read_all(untouched), before) << "a row without a changed cell is not written";
}

// The Find box of both mass edit pages shows the search the list was made of, with its choice of
// field, after each search the person makes, and not before the first.
TEST_F(MassEditRun, BrowserFindKeepsWhatWasTyped) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const auto find = [](const std::string& text, const std::string& by) {
    return "document.getElementById('qfkey').value = '" + text + "'; document.getElementById('by').value = '" + by +
           "'; document.getElementById('find').click();";
  };
  // The box and the choice after the search (rows: how many monitors it found, "" not asked).
  const auto shows = [](const std::string& text, const std::string& by, const std::string& rows) {
    return (rows.empty() ? std::string("document.getElementById('massfilter')")
                         : "document.querySelectorAll('tr.massrow').length === " + rows) +
           " && document.getElementById('qfkey').value === '" + text + "' && document.getElementById('by').value === '" +
           by + "'";
  };
  const std::vector<kx_test::page_visit> visits{
      {"massedit_find_fresh", "/cfg/cgi?sid={sid}&area=monitors&action=massedit&first=true",
       "document.getElementById('massfilter') && document.getElementById('qfkey').value === ''", find("mass 3", "name")},
      {"massedit_find_name", "", shows("mass 3", "name", "3"), find("mass 31", "all")},
      {"massedit_find_all", "", shows("mass 31", "all", "1"), find("127.0.0.1", "address")},
      {"massedit_find_address", "", shows("127.0.0.1", "address", ""), ""},
      {"masstags_find_kept", "/cfg/cgi?sid={sid}&area=monitors&action=masstags",
       shows("127.0.0.1", "address", ""), find("owner=b", "tag")},
      {"masstags_find_tag", "", shows("owner=b", "tag", "3"), ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), user.store.admin, user.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name << " " << p.error;
}

// The edit form of a monitor checks its kind's rules in the browser before it posts: a port out
// of range stays on the page with the rule's message and the record file untouched; a good port
// then saves.
TEST_F(MassEditRun, BrowserEditFormRefusesAPortOutOfRange) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string file = svc.inst.dir + "/config/monitors/32.x", before = read_all(file);
  const std::string page = "/cfg/cgi?sid={sid}&area=monitors&action=edit&id=32";
  const std::string port_field = "document.querySelector('#monform [name=\"object/nv/port\"]')";
  const std::vector<kx_test::page_visit> visits{
      {"monitor_edit_refused", page,
       "(function () {"
       "  var f = " + port_field + ", e = document.getElementById('monerror');"
       "  if (!f || !e) return false;"
       "  if (!window.kxTried) { window.kxTried = true; f.value = '70000'; document.getElementById('save').click(); }"
       "  return e.textContent.length > 0;"
       "})()",
       ""},
      {"monitor_edit_port", page, port_field,
       port_field + ".value = '" + std::to_string(open_port) + "'; document.getElementById('save').click();"},
      {"monitor_edit_saved", "", "", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), user.store.admin, user.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name << " " << p.error;
  const std::string& refused = run.find("monitor_edit_refused")->text;
  EXPECT_NE(refused.find("The port of monitor mass 32 must be a number from 1 to 65535"), std::string::npos) << refused;
  EXPECT_EQ(run.find("monitor_edit_refused")->url.find("save=true"), std::string::npos) << "nothing was posted";
  EXPECT_EQ(user.stored(32, "nv/port"), "nv/port=" + std::to_string(open_port) + "\n") << read_all(file);
  EXPECT_NE(before, read_all(file));
}
