// The dashboards as a person uses them, against `kxservice debug` on loopback (dashboard_walk.py
// in headless Chromium, signed in through the form): the home dashboard from the side menu, a
// device's dashboard through the picker with its monitors as links on to their own dashboards, the
// members of the home dashboard on to their groups, and a performance chart added in edit mode
// that asks for its monitor and shows it once one is chosen, its picture drawn by the real reporting
// service and read pixel by pixel (so are the charts of the monitor's own dashboard and of one added on
// a group's). No page shows "(No Value)", an
// unnamed item, two cells of one title, a value twice, a bare number, overlapping labels, a key or
// a raw boolean. A viewer without the right to change dashboards, alerts or maintenance windows is
// offered none of those commands. A device's dashboard left open follows its monitor and its
// deletion in place (dashboard_follow.py); two sessions placing one map's objects never undo each
// other's placements without a word (map_editors.py). Screenshots at 1400 and 390 px stay in
// test-artefacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "port_monitor_record.h"
#include "rptsrv_run.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

using kxtest::json_text;
using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

// A device with two monitors (one passing, one failing), an alert profile and a maintenance
// window beside the hostile store; the viewer may list and view the statistics, dashboards,
// alerts and maintenance windows and change nothing.
void write_store(kxtest::web_service_run& svc) {
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  write_file(c + "groups/4.x",
             "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>Web Box</name></ui><addr>127.0.0.1</addr></nv>"
             "<props><vendor>Acme</vendor><type>Server</type><ip>127.0.0.1</ip></props>"
             "<tags><tag><name>createdate</name><value>Dec/29/2026/00:32:34</value></tag></tags>"
             "<parentid>3</parentid><col><u0>20</u0><u1>21</u1></col></device>");
  // The open port records statistics, so its charts have something to draw.
  std::string open_port = kxtest::tcp_port_monitor(20, "Open port", svc.port, 1, 5, 4);
  open_port.replace(open_port.find("</maxtest>"), 10, "</maxtest><stats><enabled>true</enabled></stats>");
  write_file(c + "monitors/20.x", open_port);
  write_file(c + "monitors/21.x", kxtest::tcp_port_monitor(21, "Closed port", kxtest::free_port(), 1, 5, 4));
  write_file(c + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>Mail on failure</name>"
                                 "<enabled>true</enabled></ui></nv><col><u0>701</u0></col><listing><u0>20</u0>"
                                 "</listing></profile>");
  write_file(c + "alerts/701.x", "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>"
                                 "Log</name></ui><file>alerts.kx_log</file></nv></alert>");
  // Its hour lies half a day from now in the machine's zone (the service's): the closed port is
  // never held in maintenance while a walk runs.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string hour = std::to_string((local.tm_hour + 12) % 24);
  write_file(c + "maints/60.x", "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>Patch night</name></ui>"
                                "<actiontype>wait</actiontype></nv><type>daily</type><activefrom>1700000000"
                                "</activefrom><until><type>never</type></until><start><hours>" + hour +
                                "</hours></start>"
                                "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily>"
                                "<listing><u0>21</u0></listing></maint>");
  write_file(c + "users/6003.x",
             "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>9</stats>"
             "<monitors>9</monitors><recent>8</recent><alerts>9</alerts><maints>9</maints></accessmap><ui></ui>"
             "<nv><ui><name>Vera</name></ui></nv></user>");
}

// The lines one of the walks in tests/service printed for its job file, within `seconds`.
std::vector<std::string> run_script(const std::string& script, const std::string& job, int seconds) {
  const std::string out = sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout " +
                             std::to_string(seconds) + " /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                             "/tests/service/" + script + " " + job);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct walk_job {
  std::string tag, user, password;
  bool editor = false;
  bool charts = false;  // a reporting service runs: the chart pictures are read
};

std::vector<std::string> walk(const kxtest::web_service_run& svc, const walk_job& job) {
  const std::string dir = svc.inst.tmp.path + "/dash-" + job.tag;
  write_file(dir + "/job.json",
             "{\"base\":" + json_text(svc.base()) + ",\"user\":" + json_text(job.user) +
                 ",\"password\":" + json_text(job.password) + ",\"tag\":" + json_text(job.tag) +
                 ",\"profile\":" + json_text(dir + "/profile") + ",\"shots\":" + json_text(kx_test::artefacts()) +
                 ",\"records\":" + json_text(svc.inst.dir + "/config") +
                 ",\"device_group\":\"Servers\",\"device\":\"Web Box\",\"monitor\":\"Open port\",\"editor\":" + (job.editor ? "true" : "false") +
                 ",\"charts\":" + (job.charts ? "true" : "false") + (job.charts ? ",\"group\":\"Servers\"" : "") + "}");
  return run_script("dashboard_walk.py", dir + "/job.json", 420);
}

// Fails on every finding; answers the whole output for the expectations that follow.
std::string expect_clean(const std::vector<std::string>& lines, const kxtest::web_service_run& svc) {
  bool done = false;
  std::string all;
  for (const std::string& l : lines) {
    all += l + "\n";
    done = done || l == "done";
    for (const char* bad : {"reply ", "failed ", "script ", "check ", "words "})
      if (l.rfind(bad, 0) == 0) ADD_FAILURE() << l;
  }
  EXPECT_TRUE(done) << all << svc.inst.log();
  return all;
}

bool has_line(const std::string& all, const std::string& start) {
  return all.rfind(start, 0) == 0 || all.find("\n" + start) != std::string::npos;
}

}  // namespace

TEST(DashboardWalkRun, AdministratorShowsADeviceAndPointsAChartAtItsMonitor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::rptsrv_run rptsrv{svc};
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  write_store(svc);
  ::setenv("TZ", "UTC", 1);  // the service's zone, which a new maintenance window starts from
  ASSERT_TRUE(rptsrv.start()) << rptsrv.output();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string all = expect_clean(walk(svc, {"admin", store.admin, store.admin_password, true, true}), svc);
  EXPECT_TRUE(has_line(all, "seen device Dashboard: Web Box")) << all;
  EXPECT_TRUE(has_line(all, "seen monitor Dashboard: Open port")) << all;
  // The device's details name it without its record id; its creation date reads as a date.
  EXPECT_TRUE(has_line(all, "seen details_device ")) << all;
  EXPECT_EQ(all.find(" / Id "), std::string::npos) << all;
  EXPECT_NE(all.find("Created: 2026-12-29 00:32:34"), std::string::npos) << all;
  EXPECT_TRUE(has_line(all, "seen member Dashboard: ")) << all;
  // A device's dashboard offers the items a device can show, and none that need a monitor's.
  EXPECT_TRUE(has_line(all, "seen offered memberlist ")) << all;
  EXPECT_EQ(all.find("stat_guages"), std::string::npos) << all;
  // The added chart first says what it needs, then shows its monitor's charts.
  EXPECT_TRUE(has_line(all, "seen new Performance chart / Choose the monitor")) << all;
  EXPECT_TRUE(has_line(all, "seen chart Performance chart: Open port / ")) << all;
  // The column's width field says what it is and shows the width typed into it once drawn again.
  EXPECT_TRUE(has_line(all, "seen width field Column width (pixels) [")) << all;
  EXPECT_TRUE(has_line(all, "seen width kept [420]")) << all;
  // The reporting service draws the charts of the monitor's own dashboard and of the one added on
  // the device's: pictures with lines and labels in them (a check line fails the walk otherwise).
  EXPECT_TRUE(has_line(all, "seen picture of the monitor ")) << all;
  EXPECT_TRUE(has_line(all, "seen picture of the device ")) << all;
  EXPECT_TRUE(has_line(all, "seen picture of the group ")) << all;
  // The averages under the open port's charts read as a report of the span writes them (four
  // decimals, the unit right after them); another form is a check line.
  EXPECT_TRUE(has_line(all, "seen average of the monitor Average ")) << all;
  EXPECT_TRUE(has_line(all, "seen alerts commands #enable #disable #clone #del #new #rows a.name")) << all;
  // A window that happens once asks for its day and its start time once each, and is kept so.
  EXPECT_TRUE(has_line(all, "seen once asks Day of the window (year/month/day) | Starts at hour | minute | Lasts hours | "
                            "minutes\n")) << all;
  EXPECT_TRUE(has_line(all, "seen zone chosen UTC, ")) << all;
  EXPECT_TRUE(has_line(all, "seen once row Once only Once Holds the targets in maintenance ")) << all;
  EXPECT_NE(all.find(" 09:30 (UTC+00:00) Waiting for its next window\n"), std::string::npos) << all;
}

// The dashboard's data can come while the page's later scripts still load (a quick answer on a busy
// machine): the charts are still followed to their pictures (dashboard_early.py).
TEST(DashboardWalkRun, ChartsAreDrawnWhenTheDataCameBeforeThePagesScripts) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kxtest::rptsrv_run rptsrv{svc};
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  write_store(svc);
  ASSERT_TRUE(rptsrv.start()) << rptsrv.output();
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string dir = svc.inst.tmp.path + "/dash-early";
  write_file(dir + "/job.json",
             "{\"base\":" + json_text(svc.base()) + ",\"user\":" + json_text(store.admin) +
                 ",\"password\":" + json_text(store.admin_password) + ",\"profile\":" + json_text(dir + "/profile") +
                 ",\"device_id\":4,\"monitor\":\"Open port\"}");
  const std::string all = expect_clean(run_script("dashboard_early.py", dir + "/job.json", 300), svc);
  EXPECT_TRUE(has_line(all, "seen monitor Dashboard: Open port")) << all;
  EXPECT_TRUE(has_line(all, "seen pictures ")) << all;
}

TEST(DashboardWalkRun, ViewerSeesNoCommandItMayNotUse) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kx_test::write_hostile_store(svc.inst.dir);
  write_store(svc);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string all = expect_clean(walk(svc, {"viewer", "Vera", "pw", false}), svc);
  EXPECT_TRUE(has_line(all, "seen device Dashboard: Web Box")) << all;
  // The lists were shown, without a command.
  EXPECT_TRUE(has_line(all, "seen alerts commands \n")) << all;
  EXPECT_TRUE(has_line(all, "seen maintenance commands \n")) << all;
}

// A device's dashboard left open follows its monitor coming up, in place, and says so once the
// device is deleted, instead of standing as it was drawn or empty.
TEST(DashboardWalkRun, AnOpenDashboardFollowsItsMonitorAndSaysWhenItsDeviceIsGone) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  write_store(svc);
  const uint16_t port = kxtest::free_port();  // nothing listens until the walk starts its listener
  write_file(svc.inst.dir + "/config/monitors/21.x", kxtest::tcp_port_monitor(21, "Closed port", port, 1, 5, 4));
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string dir = svc.inst.tmp.path + "/dash-follow";
  write_file(dir + "/job.json",
             "{\"base\":" + json_text(svc.base()) + ",\"user\":" + json_text(store.admin) +
                 ",\"password\":" + json_text(store.admin_password) + ",\"tag\":\"admin\",\"profile\":" +
                 json_text(dir + "/profile") + ",\"shots\":" + json_text(kx_test::artefacts()) +
                 ",\"device\":\"Web Box\",\"device_id\":4,\"monitor\":\"Closed port\",\"port\":" +
                 std::to_string(port) + "}");
  const std::string all = expect_clean(run_script("dashboard_follow.py", dir + "/job.json", 300), svc);
  EXPECT_TRUE(has_line(all, "seen before down Closed port ")) << all;
  EXPECT_TRUE(has_line(all, "seen after up Closed port ")) << all;
  EXPECT_FALSE(has_line(all, "seen commands kept 0")) << all;
  EXPECT_TRUE(has_line(all, "seen gone This group, device or monitor no longer exists")) << all;
}

// Two sessions placing the objects of one map: the save made from a layout another session's save
// overtook is refused with a word and leaves that placement stored (map_editors.py).
TEST(DashboardWalkRun, TwoMapEditorsNeverUndoEachOthersPlacementsWithoutAWord) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  write_store(svc);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string dir = svc.inst.tmp.path + "/maps";
  write_file(dir + "/job.json",
             "{\"base\":" + json_text(svc.base()) + ",\"user\":" + json_text(store.admin) +
                 ",\"password\":" + json_text(store.admin_password) + ",\"tag\":\"admin\",\"profile\":" +
                 json_text(dir) + ",\"shots\":" + json_text(kx_test::artefacts()) + ",\"group\":3}");
  const std::string all = expect_clean(run_script("map_editors.py", dir + "/job.json", 300), svc);
  EXPECT_TRUE(has_line(all, "seen first Saved.")) << all;
  EXPECT_TRUE(has_line(all, "seen second Not saved: this map was saved in another session")) << all;
  EXPECT_TRUE(has_line(all, "seen second again Saved.")) << all;
}
