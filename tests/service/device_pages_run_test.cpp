// The device manager, its scan message feed and the device lists, and the upgrade of parentless
// records, against `kxservice debug` on loopback after a form login: the pages in headless
// Chromium (screenshots kept), the feed's wait of 20 s over HTTP, and the upgrade run with
// /etc/hosts saying "192.0.2.7 twin.example" in a mount namespace of the test's own; its files are
// read back by the independent reader.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "harness/small_fs.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::page_answer;
using kxtest::read_all;
using kxtest::write_file;

namespace {

using device_service = kxtest::curl_session;

// The record has parentid 0, which makes it one of the parentless records the upgrade collects.
// `nv` is pasted in unescaped beside the name, so it has to be well-formed XML. For id 201 the
// name becomes "old 201".
std::string monitor_file(int id, int type, const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>300</up><warn>60</warn><down>60</down><lost>60</lost>"
         "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest><parentid>0"
         "</parentid><nv><ui><name>old " + std::to_string(id) + "</name></ui>" + nv + "</nv></monitor>";
}

}  // namespace

// The feed is timed in this test's own curl session while Chromium signs in separately in the
// background. The feed checks come before the skip, so they also run on a machine without a
// browser.
TEST(DevicePagesRun, TheManagerTheFeedAndTheListsAfterAFormLogin) {
  device_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();

  const page_answer manage = svc.get("area=devices&action=manage");
  EXPECT_EQ(manage.status, "HTTP/1.1 200 ok") << manage.raw;
  EXPECT_TRUE(kx_test::unescaped_in(manage.body).empty()) << manage.body;
  // A posted form that names no event is answered with a redirect, not with the page. The status
  // line is compared whole, reason words included.
  EXPECT_EQ(svc.post("area=devices&action=manage", "x=1").status, "HTTP/1.1 303 Data elsewhere");
  const page_answer unmanaged = svc.get("area=devices&action=unmanaged&filter=unmanaged");
  EXPECT_EQ(unmanaged.status, "HTTP/1.1 303 Data elsewhere");
  // The redirect rewrites filter=unmanaged into unmanaged=true; the surrounding ampersands make
  // sure the whole parameter is matched, not the start of a longer one.
  EXPECT_NE(unmanaged.location.find("&area=devices&action=unmanaged&unmanaged=true&"), std::string::npos)
      << unmanaged.location;

  // The browser's own session walks the pages while the feed below waits: neither touches the feed's queue.
  const bool browser = kx_test::browser_ready();
  const std::vector<kx_test::page_visit> visits = {
      {"devices_manage", "/cfg/cgi?sid={sid}&area=devices&action=manage", "document.getElementById('devices')", ""},
      {"devices_unmanaged", "/cfg/cgi?sid={sid}&area=devices&action=unmanaged&filter=unmanaged",
       "document.getElementById('unmanagedlist')", ""},
      {"devices_sublist", "/cfg/cgi?sid={sid}&area=devices&action=sublist&checks=1&input_type=radio",
       "document.getElementById('devicelist')", ""},
  };
  // Declared after `svc` and `visits`, which the task uses by reference. The destructor of a
  // future from std::async waits for its task, so a failed ASSERT further down still lets the
  // browser finish before either of them is destroyed.
  std::future<kx_test::browser_run> pages;
  if (browser)
    pages = std::async(std::launch::async, [&] {
      return kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
    });

  // A current position waits 20 s and answers with the position item alone. A queue with records
  // answers the first request at once; its position is then the current one.
  std::string pos = "0";
  // Two turns are enough. With an empty queue the first request, at position 0, already waits.
  // With records queued the first answer brings a new position, say 7, and the second request,
  // sent with 7, is the one that waits.
  bool waited = false;
  for (int i = 0; i < 2 && !waited; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const page_answer feed = svc.get("area=devices&action=msgs&msgpos=" + pos);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(feed.status, "HTTP/1.1 200 ok") << feed.raw;
    // The searched text is 16 characters long, hence the 16 below: the position is what stands
    // between it and the next closing brace. From "{k:'msgpos',pos:7}" that leaves "7".
    const size_t at = feed.body.find("{k:'msgpos',pos:");
    ASSERT_NE(at, std::string::npos) << feed.body;
    const std::string got = feed.body.substr(at + 16, feed.body.find('}', at) - at - 16);
    // The same position coming back means nothing was queued, so only this answer is held to the
    // exact body and to the wait. The lower bound lies half a second under 20 s to leave room for
    // timer differences.
    if (got == pos) {
      waited = true;
      EXPECT_EQ(feed.body, "(function(){KX.aux.recvmsg([{k:'msgpos',pos:" + pos + "}\r\n]);})();");
      EXPECT_GE(took, 19.5);
      EXPECT_LE(took, 50.0);  // a bound against a wait without end only (curl gives up at 60 s)
    }
    pos = got;
  }
  EXPECT_TRUE(waited);

  // Without a browser `pages` was never given a task, and get() needs a valid future, so the skip
  // has to come before it.
  if (!browser) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const kx_test::browser_run run = pages.get();
  ASSERT_TRUE(run.error.empty()) << run.error;
  // The count is asserted first because the lines below dereference what find() answers for the
  // visits' names.
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p));
  EXPECT_EQ(run.find("devices_manage")->title, "Device Manager");
  EXPECT_NE(run.find("devices_manage")->text.find(svc.store.device_name), std::string::npos)
      << run.find("devices_manage")->text;
  EXPECT_EQ(run.find("devices_unmanaged")->title, "Unmanaged Devices List");
  EXPECT_NE(run.find("devices_sublist")->text.find(svc.store.device_name), std::string::npos);
}

// Two addresses are each given in two spellings: 201 and 202 mean this machine, 203 and 204 mean
// twin.example. Monitor 205 has no address of its own and is expected under the machine's device.
// Five monitors therefore yield two devices, and the two old groups end up in one new group.
TEST(DevicePagesRun, TheUpgradeOfParentlessRecords) {
  device_service svc;
  const std::string config = svc.inst.dir + "/config";
  write_file(config + "/monitors/201.x", monitor_file(201, 5, "<addr>127.0.0.1</addr>"));
  write_file(config + "/monitors/202.x", monitor_file(202, 5, "<addr>localhost</addr>"));
  write_file(config + "/monitors/203.x", monitor_file(203, 5, "<addr>192.0.2.7</addr>"));
  write_file(config + "/monitors/204.x", monitor_file(204, 5, "<addr>twin.example</addr>"));
  write_file(config + "/monitors/205.x",
             monitor_file(205, 34, "<v1><oid>1.3.6.1.4.1.8072</oid></v1><ipranges><r><start>0.0.0.0</start><end>"
                                   "255.255.255.255</end></r></ipranges>"));
  write_file(config + "/groups/301.x",
             "<group><id>301</id><typeid>3899997</typeid><nv><ui><name>Old A</name></ui></nv><parentid>0</parentid>"
             "</group>");
  write_file(config + "/groups/302.x",
             "<group><id>302</id><typeid>3899997</typeid><nv><ui><name>Old B</name></ui></nv><parentid>0</parentid>"
             "</group>");
  // Maps the documentation address to a name, so that 203 and 204 can be recognised as one host
  // without asking a name server.
  const std::string hosts = svc.inst.tmp.path + "/hosts";
  write_file(hosts, "127.0.0.1 localhost\n192.0.2.7 twin.example\n");

  std::string why;
  // Tells a refused bind mount apart from a failed check: the first skips the test with `why`, the
  // second fails it.
  bool bound = false;
  std::map<std::string, std::string> after_first, after_second;
  // Maps each file's path to its content, so comparing two snapshots shows added and removed files
  // as well as changed ones.
  auto snapshot = [&] {
    std::map<std::string, std::string> out;
    for (const char* sub : {"/monitors", "/groups"})
      for (const auto& e : std::filesystem::directory_iterator(config + sub)) out[e.path()] = read_all(e.path());
    out["networkscan"] = read_all(config + "/networkscan.x");
    return out;
  };
  // The service is started inside the private namespace, after the bind, so that it sees the
  // replaced /etc/hosts. An ASSERT in here leaves only this lambda; the code after the call still
  // runs.
  const bool entered = kx_test::run_in_private_mounts(
      [&] {
        if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
          why = "/etc/hosts cannot be bound";
          return;
        }
        bound = true;
        ASSERT_TRUE(svc.start()) << read_all(svc.out);
        ASSERT_TRUE(svc.login()) << svc.inst.log();
        // While parentless records are waiting, the first page after login sends the administrator
        // to the upgrade page.
        const page_answer first = svc.get("area=self&action=firstpage");
        ASSERT_NE(first.location.find("&area=device&action=v9upgrade&"), std::string::npos) << first.raw;
        const page_answer listing = svc.get("area=device&action=v9upgrade");
        EXPECT_EQ(listing.status, "HTTP/1.1 200 ok");
        for (const char* id : {"201", "205", "301", "302"})
          EXPECT_NE(listing.body.find(std::string("data-id=\"") + id + "\""), std::string::npos) << id << listing.body;
        // Starts an upgrade and polls its page for up to 60 s. `page` keeps the last body fetched,
        // so a run that never completes fails with the state it stopped in.
        auto upgrade = [&] {
          EXPECT_EQ(svc.get("area=device&action=v9upgrade&event=new").status, "HTTP/1.1 303 Data elsewhere");
          std::string page;
          kxtest::wait_for([&] {
            page = svc.get("area=device&action=v9upgrade").body;
            return page.find("data-status=\"completed\"") != std::string::npos;
          }, 60000);
          EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
          return page;
        };
        const std::string done = upgrade();
        after_first = snapshot();
        // Run again on the upgraded records: the second snapshot has to equal the first, with no
        // further devices or groups and no record rewritten differently.
        upgrade();
        after_second = snapshot();
        // Declined: the lists are empty, and the page lists nothing.
        const page_answer cancel = svc.get("area=device&action=v9upgrade&cancel=true");
        EXPECT_NE(cancel.location.find("&area=self&action=firstpage"), std::string::npos) << cancel.raw;
        svc.get("area=device&action=v9upgrade&event=cancel");
        const page_answer empty = svc.get("area=device&action=v9upgrade");
        EXPECT_NE(empty.body.find("<ul id=\"waiting\"></ul>"), std::string::npos) << empty.body;
        // Once declined, the upgrade is no longer offered: the first page leads elsewhere.
        EXPECT_EQ(svc.get("area=self&action=firstpage").location.find("v9upgrade"), std::string::npos);
        svc.stop();
      },
      why);
  if (!entered || !bound) GTEST_SKIP() << why;
  EXPECT_EQ(after_first, after_second) << "a second run changes no file";

  // The files, read independently: two devices, the machine's and "twin.example", under the
  // managed devices; the monitors under them; one "Upgraded: " group under the root with both groups.
  char self[256] = {};
  ::gethostname(self, sizeof self - 1);
  // The new group's name ends in the local date as month/day/year, for example "Upgraded:
  // 03/07/2031".
  char day[32];
  const time_t now = std::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  std::strftime(day, sizeof day, "%m/%d/%Y", &t);
  std::map<std::string, std::string> device_ids;  // name -> id
  std::string upgraded_id, upgraded_parent;
  for (const auto& e : std::filesystem::directory_iterator(config + "/groups")) {
    // Gives one line per record in the form typeid|id|name|parentid, with an empty text where the
    // name or parent is missing.
    const std::string row = kxtest::record_xml_eval(
        e.path(), "r.findtext(\"typeid\") + \"|\" + r.findtext(\"id\") + \"|\" + (r.findtext(\"nv/ui/name\") or \"\")"
                  " + \"|\" + (r.findtext(\"parentid\") or \"\")");
    // For "3899997|301|Old A|12" the bars are at 7, 11 and 17, which gives the id "301", the name
    // "Old A" and the parent "12".
    const size_t a = row.find('|'), b = row.find('|', a + 1), c = row.find('|', b + 1);
    const std::string type = row.substr(0, a), id = row.substr(a + 1, b - a - 1), name = row.substr(b + 1, c - b - 1),
                      parent = row.substr(c + 1);
    // The store's own device was there before the upgrade and is left out, so the map holds just
    // the devices the upgrade made.
    if (type == "3899973" && name != svc.store.device_name) device_ids[name] = id;
    if (type == "3899997" && name.rfind("Upgraded: ", 0) == 0) {
      EXPECT_EQ(name, std::string("Upgraded: ") + day);
      // Still empty when the first such group is met; a second one fails here.
      EXPECT_TRUE(upgraded_id.empty()) << "one group";
      upgraded_id = id;
      upgraded_parent = parent;
    }
  }
  // Asserted, not just expected: the lookups by operator[] below would quietly add an empty id for
  // a missing name.
  ASSERT_EQ(device_ids.size(), 2u);
  ASSERT_TRUE(device_ids.count(self) && device_ids.count("twin.example"));
  // Pairs each monitor with the device it must now hang under, whichever spelling its address had.
  for (const auto& [monitor, device] : std::vector<std::pair<int, std::string>>{
           {201, self}, {202, self}, {205, self}, {203, "twin.example"}, {204, "twin.example"}})
    EXPECT_EQ(kxtest::record_paths(config + "/monitors/" + std::to_string(monitor) + ".x", "parentid"),
              "parentid=" + device_ids[device] + "\n")
        << monitor;
  EXPECT_EQ(upgraded_parent, std::to_string(svc.store.root_group));
  for (const char* g : {"301", "302"})
    EXPECT_EQ(kxtest::record_paths(config + "/groups/" + g + ".x", "parentid"), "parentid=" + upgraded_id + "\n") << g;
  // Both devices have network scan entries.
  const std::string files = kxtest::record_xml_eval(
      config + "/networkscan.x", "\",\".join(sorted(e.findtext(\"file\") or \"\" for e in r.iter(\"entry\")))");
  // The entries' file values are joined with commas, and each new device's id has to appear in
  // that list.
  for (const auto& [name, id] : device_ids) EXPECT_NE(files.find(id), std::string::npos) << name << " " << files;
}
