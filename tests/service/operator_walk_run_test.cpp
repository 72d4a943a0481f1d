// What an operator reads on the status pages, the dashboard, the log files and a report template,
// in headless Chromium signed in through the form and clicking the side menu, against `kxservice
// debug` on loopback: the device "web01" with a port that answers and one that refuses, the device
// "db01" held in maintenance all day. The NOC view's tiles name the monitors in maintenance as the
// device pages do, not as "offline"; the dashboard's summary begins no line with a comma, and at
// 390 px its rows keep short names whole and its edit bar's commands apart; the log files' sizes
// stand right-aligned; a template's new time span names its kind and no placeholder. Screenshots
// in test-artefacts (operator-<page>_<width>.png).
#include <gtest/gtest.h>

#include <string>

#include "harness/page_kit.h"
#include "port_monitor_record.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

using kxtest::read_all;
using kxtest::write_file;

// Lays out the records the service loads at its start: one user, a tree of two groups and two
// devices, three monitors and one maintenance window. Here each file is named after the id inside
// it, and records refer to one another by these ids alone, so renumbering one means changing its
// file name, its parent's list and its children's parent id together. The two ports decide the
// states: a monitor on the open port passes, one on the closed port fails.
void write_store(const std::string& dir, uint16_t open, uint16_t closed) {
  // The trailing slash matters, since the folder and file names below are appended directly.
  const std::string c = dir + "/config/";
  kxtest::write_walk_admin(c);
  // The NOC view shows each tile's result: its monitors counted in words.
  write_file(c + "users/6005.x", "<user><id>6005</id><typeid>3899996</typeid><password>pw</password><ui><cols>"
                                 "<noc><col><kind>p</kind><name>Name</name><value>name</value></col><col><kind>p"
                                 "</kind><name>Last Result</name><value>status.text</value></col></noc></cols></ui>"
                                 "<nv><ui><name>Ida</name></ui></nv></user>");
  // The top of the tree, which names no parent. Each link below it is written twice, as the
  // child's parentid and as an entry in the parent's col list; here group 1 lists 3, and 3 names
  // 1.
  write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                               "<col><u0>3</u0></col></group>");
  // The group whose tile the walk looks for by the text "Servers". Its count of three monitors is
  // the sum over both devices: 10 and 11 under device 2, and 16 under device 4.
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  // One passing and one failing monitor on the same device, so web01 belongs among the devices
  // that are down although its other port answers.
  write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>web01</name></ui><addr>"
                               "127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1></col></device>");
  // Devices are kept in the groups folder too. This one shares the loopback address with web01, so
  // only the maintenance window sets its monitor apart.
  write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>db01</name></ui><addr>"
                               "127.0.0.1</addr></nv><parentid>3</parentid><col><u0>16</u0></col></device>");
  // The last argument is the id of the device that owns the monitor, and it has to agree with that
  // device's col list: 10 and 11 go with 2, 16 goes with 4.
  write_file(c + "monitors/10.x", kxtest::tcp_port_monitor(10, "web port", open, 1, 5, 2));
  // The one monitor meant to fail. It supplies the "1 down" of the tile and puts web01 in the
  // dashboard's list.
  write_file(c + "monitors/11.x", kxtest::tcp_port_monitor(11, "mail port", closed, 1, 5, 2));
  // Given the open port on purpose: without the window it would count as a second monitor up, so
  // the tile's third state can come only from the maintenance.
  write_file(c + "monitors/16.x", kxtest::tcp_port_monitor(16, "db port", open, 1, 5, 4));
  // The window lists device 4, not monitor 16, so the monitor is held through its device. Starting
  // at hour 0, lasting 24 hours, recurring every day and never ending, it covers whatever time of
  // day the test runs.
  write_file(c + "maints/60.x",
             "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>db01 all day</name></ui><actiontype>wait"
             "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type></until>"
             "<start><hours>0</hours></start><duration><hours>24</hours></duration><daily><recurrence>1</recurrence>"
             "</daily><listing><u0>4</u0></listing></maint>");
}

// argv: base, profile, shots, user, password.
const std::string walk = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d = w.d
w.report['lines'] = []
say = w.report['lines'].append

# Words that fit their box yet stand over two lines; boxes of `css` that touch or overlap.
BROKEN = r"""
var out = [], root = document.querySelector(arguments[0]);
var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (var n = walker.nextNode(); n; n = walker.nextNode()) {
  var re = /[A-Za-z0-9]{2,}/g, m;
  while ((m = re.exec(n.data))) {
    var r = document.createRange(), lines = {}, wide = 0;
    r.setStart(n, m.index);
    r.setEnd(n, m.index + m[0].length);
    [].forEach.call(r.getClientRects(), function (b) { if (b.width) { lines[Math.round(b.top)] = 1; wide += b.width; } });
    if (Object.keys(lines).length > 1 && wide < root.clientWidth / 2) out.push(m[0]);
  }
}
return out;
"""
# Commas of the summary's counts that begin a line.
COMMAS = r"""
var out = [];
document.querySelectorAll('#dashboard .dash-counts > div').forEach(function (row) {
  var start = row.getBoundingClientRect().left, walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var at = n.data.indexOf(',');
    if (at < 0) continue;
    var r = document.createRange();
    r.setStart(n, at);
    r.setEnd(n, at + 1);
    if (r.getBoundingClientRect().left - start < 2) out.push(row.innerText);
  }
});
return out;
"""
APART = r"""
var boxes = [].map.call(document.querySelectorAll(arguments[0]), function (e) { return [e.firstChild.textContent.trim(), e.getBoundingClientRect()]; });
var out = [];
for (var i = 0; i < boxes.length; i++)
  for (var k = i + 1; k < boxes.length; k++) {
    var a = boxes[i][1], b = boxes[k][1];
    if (a.left <= b.right + 2 && b.left <= a.right + 2 && a.top <= b.bottom && b.top <= a.bottom) out.push(boxes[i][0] + ' / ' + boxes[k][0]);
  }
return out;
"""


def walk():
    w.login(base, user, password)
    if not w.until('the first page', 60, "document.getElementById('m-noc')"):
        return
    # The NOC view: the tile of the group "Servers" once its three monitors have their states.
    d.find_element(By.ID, 'm-noc').click()
    tile = "[].filter.call(document.querySelectorAll('#status tr'), function (t) { return /Servers/.test(t.innerText) && /3 monitors: .*up/.test(t.innerText); })[0]"
    if w.until('the tile of Servers', 90, tile):
        say('seen noc ' + d.execute_script('return ' + tile + '.innerText.replace(/\\s+/g, " ");'))
    w.shots_at_widths('operator-noc')
    # The dashboard: the device that is down, in its item's row, read at a phone's width.
    d.find_element(By.ID, 'm-dashboard').click()
    row = "document.querySelector('#dashboard [data-kind=devicelist_withdown] a')"
    if not w.until('the devices that are down', 90, row + " && document.getElementById('webr-tools')"):
        return
    summary = "document.querySelector('#dashboard [data-kind=summary_counts] .dash-counts')"
    if not w.until('the summary', 60, summary):
        return
    for line in d.execute_script(COMMAS):
        say('comma first at 1400 ' + line)
    chromium.resize(d, 390, 844)
    for line in d.execute_script(COMMAS):
        say('comma first at 390 ' + line)
    say('seen down ' + d.execute_script('return ' + row + '.textContent;'))
    for word in d.execute_script(BROKEN, '#dashboard [data-kind=devicelist_withdown]'):
        say('broken ' + word)
    for pair in d.execute_script(APART, '#webr-tools > button, #webr-tools > label'):
        say('touching ' + pair)
    chromium.resize(d, 1400, 900)
    w.shots_at_widths('operator-dashboard')
    # The log files: their sizes stand right-aligned under a right-aligned heading, as numbers do.
    d.find_element(By.ID, 'm-logs').click()
    if not w.until('the log files', 60, "document.querySelector('#rows tr.file')"):
        return
    for align in d.execute_script("return [].map.call(document.querySelectorAll('#rows tr'), function (r) {"
                                  " var c = r.cells[2]; return c.textContent + ' ' + getComputedStyle(c).textAlign; });"):
        say('seen size ' + align)
    w.shots_at_widths('operator-logs')
    # A new report template given a time span: the span's row names its kind as the other rows do.
    d.find_element(By.ID, 'm-reports').click()
    if not w.until('the reports', 60, "document.getElementById('add')"):
        return
    d.find_element(By.ID, 'add').click()
    if not w.until('a new template', 60, "document.getElementById('addts')"):
        return
    d.find_element(By.ID, 'addts').click()
    # The span's own settings come first; "Done" takes them back to the template.
    if not w.until('the span settings', 60, "!document.getElementById('addts') && document.getElementById('save')"):
        return
    d.find_element(By.ID, 'save').click()
    if not w.until('its time span', 60, "document.querySelector('#timespans tr.item')"):
        return
    for kind in w.texts('#timespans tr.item td.type'):
        say('seen span ' + kind)
    for name in w.texts('#timespans tr.item button.name'):
        say('seen spanname ' + name)
    w.shots_at_widths('operator-template')
    say('done')


w.run(walk)
)PY";

}  // namespace

// Writes the store, starts the service, lets the browser walk report what it reads as "seen <kind>
// <text>" lines, then checks these by kind. Checks that later lines depend on are ASSERTs; the
// others are EXPECTs, so one run shows every page that differs.
TEST(OperatorWalkRun, PagesNameStatesAsTheDevicePagesDoAndReadWellAtBothWidths) {
  // Comes before the service is built, so a machine without the browser starts nothing.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const uint16_t closed = kxtest::free_port();  // bound and released again: connecting is refused
  // Has to precede the start, because the monitors carry both port numbers in their records. The
  // open port is the service's own, which answers for as long as the service runs.
  write_store(svc.inst.dir, svc.port, closed);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const nlohmann::json seen = kxtest::walk_report(svc, walk, "opwalk", "");
  // A report without "lines" gives an empty text here, and the check for the end of the walk then
  // fails with the whole report printed.
  std::string out;
  for (const auto& line : seen.value("lines", nlohmann::json::array())) out += line.get<std::string>() + "\n";
  const kxtest::walk_lines lines(out);
  // The walk returns early when a wait for a page runs out and says "done" only after its last
  // page, so this stops the test before missing lines are taken for wrong ones.
  ASSERT_TRUE(lines.done) << seen.dump(2);
  // db01's monitor is held in maintenance: the tile says so, as the device manager does.
  ASSERT_EQ(lines.all("noc").size(), 1u) << seen.dump(2);
  // Indexing is in bounds only because of the size check above. The walk has already squeezed runs
  // of white space into single spaces, so the phrase below matches however the tile wraps.
  const std::string noc = lines.all("noc")[0];
  // Monitor 11 is down, 10 is up and 16 is in maintenance, which makes three.
  EXPECT_NE(noc.find("3 monitors: 1 down, 1 up, 1 in maintenance"), std::string::npos) << noc;
  EXPECT_EQ(noc.find("offline"), std::string::npos) << noc;
  // The walk reads the first link in the list of devices that are down. Comparing the whole vector
  // also fails when no such line was reported.
  EXPECT_EQ(lines.all("down"), std::vector<std::string>{"web01"}) << seen.dump(2);
  const std::vector<std::string> sizes = lines.all("size");
  // Without a minimum, the loop below would pass on an empty list. The walk reports the third cell
  // of every row in the table, having waited for one file row, so two entries mean there is more
  // than that row.
  EXPECT_GE(sizes.size(), 2u) << seen.dump(2);
  // Each entry is the cell's text, a space and its computed alignment, so only the ending is
  // compared and the size itself may vary.
  for (const std::string& size : sizes) EXPECT_TRUE(size.ends_with(" right")) << size;
  // One "Add" and one "Done" in the walk must leave exactly one row, so a duplicate fails here as
  // well as a wrong kind.
  EXPECT_EQ(lines.all("span"), std::vector<std::string>{"Time span"}) << seen.dump(2);
  // The new span is not named yet: its button says so rather than showing the stored placeholder.
  ASSERT_EQ(lines.all("spanname").size(), 1u) << seen.dump(2);
  EXPECT_EQ(lines.all("spanname")[0].find("$$"), std::string::npos) << lines.all("spanname")[0];
  // An empty name would pass the placeholder check above, so the button's text is also required to
  // say something.
  EXPECT_FALSE(lines.all("spanname")[0].empty());
}
