// The tags editor, the mass tags data requests, the subnet pages and the dashboard layout editor
// against `kxservice debug` on loopback after a form login (curl with a cookie jar), over a store
// whose every name is hostile. Record files are read back by the outside reader
// (tests/harness/record_file_reader.py: MD5, openssl enc, ElementTree) and xmllint; the tag names
// by Python's json; the tree and the editor's replies and the dashboard program in nodejs. Headless
// Chromium then shows the tags fragments, the subnet pages, the mass tags page and the dashboard
// in edit mode (no dialog, no unescaped payload; screenshots kept).
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "curl_session.h"
#include "harness/page_kit.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;
using kx_test::page_kit_detail::xml_text;

namespace {

using tag_list = std::vector<std::pair<std::string, std::string>>;

const std::string abc = "<tags><tag><name>a</name><value>1</value></tag><tag><name>b</name><value>2</value></tag>"
                        "<tag><name>c</name><value>3</value></tag></tags>";

// The "name", "value" pairs of the record's "tags" in order, as JSON; the reader's complaint when
// the file is no record file.
const char* const tags_py = R"PY(
import json, subprocess, sys, xml.etree.ElementTree as ET
got = subprocess.run([sys.executable, sys.argv[1], '--xml', sys.argv[2]], stdout=subprocess.PIPE)
if got.returncode:
    print(json.dumps({'error': got.stdout.decode(errors='replace')}))
    sys.exit(0)
tags = ET.fromstring(got.stdout).find('tags')
print(json.dumps([[t.findtext('name'), t.findtext('value')] for t in (tags.findall('tag') if tags is not None else [])]))
)PY";

// The "v" texts of a tag names reply after its shape was checked, as JSON.
const char* const names_py = R"PY(
import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
assert list(d) == ['AJAXHeader', 'Disp', 'rs'] and d['Disp'] == {'Columns': []}, d
assert d['AJAXHeader']['Type'] == 'text/json' and d['AJAXHeader']['Version'] == '1.0', d
assert all(list(e) == ['r', 'v'] and e['r'] == {'id': None} for e in d['rs']), d
print(json.dumps([e['v'] for e in d['rs']]))
)PY";

// The gettree program run against a stub KX: the children of the rendered node `argv[3]` (a tree
// path such as "1.3"), as "id label" lines.
const char* const tree_js = R"JS(
const vm = require('vm');
const rendered = [];
const stub = { render(o) { rendered.push(o.node); }, select() {}, search(id) { return { obj: id }; }, expand() {} };
const ctx = { KX: { caches: { TREE: { item: () => null }, EXPANDED: { item: () => null } },
                    ui: { tree: { create: () => stub } }, $: (id) => id, dom: { up: (e) => e } },
              group_icons() {}, group_onexpand() {}, group_onclick() {} };
vm.createContext(ctx);
vm.runInContext('Array.prototype.each = function(f) { this.forEach(f); };', ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
for (const n of rendered)
  if (n.id === process.argv[3]) for (const c of n.nodes || []) console.log(c.id + ' ' + c.lbl);
)JS";

// A reply of the layout editor evaluated as the editor's script evaluates it.
const char* const flags_js = R"JS(
const f = require('vm').runInNewContext('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')');
console.log(['saved', 'refresh', 'resize', 'remove'].map((k) => k + '=' + f[k]).join(' '));
)JS";

// The dashboard program of ajax/dashboard against a stub KX: the kinds of its items in order.
const char* const dashboard_js = R"JS(
const vm = require('vm');
let got = null;
const ctx = { KX: { nv: {}, aux: { dashboardinit(d) { got = d; }, recvtree() {} } } };
vm.createContext(ctx);
vm.runInContext(require('fs').readFileSync(process.argv[2], 'utf8'), ctx);
console.log(got.items.map((i) => i.t).join(' '));
)JS";

// The layout of a dashboard tree: "row[col:width(kind subid,...)...]" rows, and the subids.
const char* const layout_py = R"PY(
import subprocess, sys, xml.etree.ElementTree as ET
r = ET.fromstring(subprocess.run([sys.executable, sys.argv[1], '--xml', sys.argv[2]], stdout=subprocess.PIPE, check=True).stdout)
rows = []
for row in r.findall('layout/row'):
    cols = []
    for col in row.findall('col'):
        cells = ','.join('%s:%s' % (c.findtext('kind'), c.findtext('subid')) for c in col.findall('cell'))
        cols.append('%s/%s(%s)' % (col.findtext('subid'), col.findtext('width'), cells))
    rows.append('[' + ' '.join(cols) + ']')
print(' '.join(rows))
)PY";

std::string url_encoded(const std::string& text) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char ch : text)
    if (std::isalnum(ch)) out += char(ch);
    else out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
  return out;
}

// The text with `tags` in place of its own "tags" element, before the root's end.
std::string with_tags(std::string text, const std::string& tags) {
  const size_t open = text.find("<tags>");
  if (open != std::string::npos) text.erase(open, text.find("</tags>", open) + 7 - open);
  return text.insert(text.rfind("</"), tags);
}

std::string hidden_monitor(int64_t id, const std::string& name, const std::string& tags) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up>"
         "<warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5"
         "</maxalerts><maxtest>5</maxtest><nv><ui><name>" + name + "</name></ui><addr>127.0.0.1</addr><port>9</port>"
         "</nv><parentid>2</parentid>" + tags + "</monitor>";
}

struct tags_service : kxtest::curl_session {
  std::string tmp = inst.tmp.path;
  std::string cfg = inst.dir + "/config/";
  std::string rename_bystander;  // monitor 23's file as written

  tags_service() {
    // A record of each area with the tags a, b, c.
    for (const char* file : {"monitors/10.x", "groups/3.x", "filters/5.x", "users/6002.x"})
      write_file(cfg + file, with_tags(read_all(cfg + file), abc));
    write_file(cfg + "alerts/700.x", "<profile><id>700</id><typeid>3899990</typeid><nv><ui><name>P</name><enabled>true"
                                     "</enabled></ui></nv><col><u0>701</u0></col></profile>");
    write_file(cfg + "alerts/701.x", "<alert><id>701</id><typeid>1000006</typeid><parentid>700</parentid><nv><ui><name>"
                                     "Log</name></ui><file>alerts.kx_log</file></nv>" + abc + "</alert>");
    write_file(cfg + "maints/60.x", "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>W</name></ui><actiontype>"
                                    "wait</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until>"
                                    "<type>never</type></until><start><hours>3</hours></start><duration><hours>1</hours>"
                                    "</duration><daily><recurrence>1</recurrence></daily>" + abc + "</maint>");
    write_file(cfg + "rtemplates/700.x", "<rtemplate><id>700</id><typeid>3899977</typeid><nv><ui><name>T</name></ui>"
                                         "</nv>" + abc + "</rtemplate>");
    write_file(cfg + "reports/820.x", "<report><id>820</id><typeid>3899992</typeid><subtype>disk</subtype><rtemplate>700"
                                      "</rtemplate><nv><ui><name>R</name></ui></nv>" + abc + "</report>");
    write_file(cfg + "cred/50.x", "<cred><id>50</id><typeid>3899989</typeid><parentid>6001</parentid><nv><ui><name>C"
                                  "</name></ui><authorized>all</authorized></nv>" + abc + "</cred>");
    write_file(cfg + "serversettings.x", with_tags(read_all(cfg + "serversettings.x"), abc));
    // Monitors for the rename: 20 with x, X, x; 21 with x; 22 with x; 23 without.
    write_file(cfg + "monitors/20.x", hidden_monitor(20, "r20", "<tags><tag><name>x</name><value>1</value></tag><tag>"
                                                                "<name>X</name><value>2</value></tag><tag><name>x</name>"
                                                                "<value>3</value></tag></tags>"));
    write_file(cfg + "monitors/21.x", hidden_monitor(21, "r21", "<tags><tag><name>x</name><value>4</value></tag></tags>"));
    write_file(cfg + "monitors/22.x", hidden_monitor(22, "r22", "<tags><tag><name>x</name><value>5</value></tag></tags>"));
    rename_bystander = hidden_monitor(23, "r23", "<tags><tag><name>y</name><value>6</value></tag></tags>");
    write_file(cfg + "monitors/23.x", rename_bystander);
    const std::string device = read_all(cfg + "groups/2.x");
    const std::string col = "<col><u0>10</u0><u1>11</u1></col>";
    write_file(cfg + "groups/2.x", std::string(device).replace(device.find(col), col.size(),
                                                               "<col><u0>10</u0><u1>11</u1><u2>20</u2><u3>21</u3><u4>22"
                                                               "</u4><u5>23</u5></col>"));
    // A user who may see the monitors' tags but not change them.
    write_file(cfg + "users/6003.x", "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap>"
                                     "<stats>8</stats><monitors>33</monitors></accessmap><ui></ui><nv><ui><name>Vera"
                                     "</name></ui></nv></user>");
    // The home dashboard without a layout.
    write_file(cfg + "defdash_home.x", "<dashboard><id>5300</id><typeid>3899965</typeid><layout></layout></dashboard>");
    for (const auto& [name, text] : {std::pair{"tags.py", tags_py}, {"names.py", names_py}, {"tree.js", tree_js},
                                     {"flags.js", flags_js}, {"dashboard.js", dashboard_js}, {"layout.py", layout_py}})
      write_file(tmp + "/" + name, text);
  }

  // A script of the run's folder over a file holding `input`.
  std::string run(const std::string& tool, const std::string& script, const std::string& input,
                  const std::string& more = "") const {
    write_file(tmp + "/input.txt", input);
    return sh(tool + " " + tmp + "/" + script + " " + tmp + "/input.txt" + more);
  }
  // The tags of a record file as the outside reader finds them.
  tag_list tags_of(const std::string& file) const {
    const std::string out =
        sh("/usr/bin/python3 " + tmp + "/tags.py " + kx_test::source_path("tests/harness/record_file_reader.py") + " " + cfg + file);
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_array()) return {{"unread", out}};
    tag_list got;
    for (const auto& t : j) got.emplace_back(t[0].is_string() ? t[0].get<std::string>() : "<none>",
                                             t[1].is_string() ? t[1].get<std::string>() : "<none>");
    return got;
  }
  // One XPath string over the record file's XML (xmllint).
  std::string xpath(const std::string& file, const std::string& expr) const {
    write_file(tmp + "/record.xml", kxtest::record_xml(cfg + file));
    std::string v = sh("xmllint --xpath 'string(" + expr + ")' " + tmp + "/record.xml");
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  std::string layout() const {
    return sh("/usr/bin/python3 " + tmp + "/layout.py " + kx_test::source_path("tests/harness/record_file_reader.py") + " " + cfg +
              "defdash_home.x");
  }
};

struct area_case {
  std::string area, id, file, back;  // the record's area, id and file; the page a save returns to
};

TEST(TagPagesRun, TagsSubnetsAndTheDashboardEditorOverCurlAndInTheBrowser) {
  if (sh("test -x /usr/bin/node && echo yes") != "yes\n") GTEST_SKIP() << "needs nodejs";
  tags_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + svc.sid + "&area=";
  const std::string hostile_tag = kx_test::hostile("Tag");
  const std::string managed = svc.xpath("manageddevices.x", "/*/id");

  // ---- The tags editor of a record of each area: moves, del, add, clone, edit, commits ----
  const std::vector<area_case> areas{
      {"monitors", "10", "monitors/10.x", "devices&action=manage&#tab_listview_sel_2"},
      {"groups", "3", "groups/3.x", "devices&action=manage&#tab_listview_sel_1"},
      {"filters", "5", "filters/5.x", "devices&action=manage&#tab_listview_sel_"},
      {"alerts", "701", "alerts/701.x", "alerts&action=edit&id=701"},
      {"users", "6002", "users/6002.x", "users&action=list&"},
      {"maints", "60", "maints/60.x", "maints&action=list&"},
      {"reports", "820", "reports/820.x", "reports&action=list&"},
      {"creds", "50", "cred/50.x", "creds&action=list&"},
      {"rtemplates", "700", "rtemplates/700.x", "recent&action=manage&"},
      // The server settings whatever "id" says.
      {"site", "5100", "serversettings.x", "site&action=edit&"},
  };
  // Each area's record is apart from the others': each area is walked in an admin session of its
  // own (its pages' addresses name that session), all side by side.
  const auto walk_area = [&](const area_case& k, size_t n) {
    SCOPED_TRACE(k.area);
    const kxtest::curl_session::user_login who =
        svc.login_as(svc.store.admin, svc.store.admin_password, "jar_" + std::to_string(n));
    ASSERT_FALSE(who.sid.empty());
    const std::string loc = svc.base() + "/cfg/cgi?sid=" + who.sid + "&area=";
    const std::string body_file = svc.tmp + "/body_" + std::to_string(n);
    const auto get = [&](const std::string& query) {
      return kxtest::curl_page(who.jar, svc.base() + "/cfg/cgi?sid=" + who.sid + "&" + query, body_file);
    };
    const auto post = [&](const std::string& query, const std::string& form) {
      return kxtest::curl_page(who.jar, svc.base() + "/cfg/cgi?sid=" + who.sid + "&" + query, body_file, form, true);
    };
    const std::string at = "area=" + k.area + "&action=tags&id=" + (k.area == "site" ? "999" : k.id);
    const std::string list = loc + k.area + "&action=tags&id=" + k.id + "&";
    const std::string commit = loc + k.area + "&action=tags&apply=true&id=" + k.id + "&";
    kxtest::page_answer a = get(at);
    ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
    EXPECT_EQ(a.body.find("<html"), std::string::npos) << "a fragment";
    // Moves at the ends and past the list change nothing; del of 0 and 2 leaves b.
    for (const char* move : {"&cmd=up&n=0", "&cmd=down&n=2", "&cmd=up&n=7"}) EXPECT_EQ(get(at + move).location, list);
    EXPECT_EQ(post(at + "&cmd=del", "n=0&n=2").location, commit);
    EXPECT_EQ(get(at + "&apply=true").location, list);
    EXPECT_EQ(svc.tags_of(k.file), (tag_list{{"b", "2"}}));
    for (const std::string& name : {hostile_tag, std::string("c")}) {
      a = post(at + "&cmd=add&save=true", "object/tags/name=" + url_encoded(name) + "&object/tags/value=v");
      EXPECT_EQ(a.location, commit) << a.raw;
      EXPECT_EQ(get(at + "&apply=true").location, list);
    }
    EXPECT_EQ(svc.tags_of(k.file), (tag_list{{"b", "2"}, {hostile_tag, "v"}, {"c", "v"}}));
    EXPECT_EQ(get(at + "&cmd=up&n=2").location, list);
    EXPECT_EQ(get(at + "&cmd=down&n=0").location, list);
    EXPECT_EQ(post(at + "&cmd=clone", "n=1").location, list);
    EXPECT_EQ(svc.tags_of(k.file), (tag_list{{"b", "2"}, {hostile_tag, "v"}, {"c", "v"}})) << "a clone waits for the save";
    // The fragments show the hostile tag as text.
    for (const std::string& view : {at, at + "&cmd=edit&n=2"}) {
      a = get(view);
      EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << view;
      EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
      EXPECT_NE(a.body.find("Tag&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << a.body;
    }
    a = post(at + "&cmd=edit&n=3&save=true", "OBJECT/Tags/Name=e&object%5Ctags%5Cvalue=w");
    EXPECT_EQ(a.location, commit) << a.raw;
    a = get(at + "&save=true");
    std::string back = k.back;
    // A container's own tab: its parent's, or the managed devices' for none (one area only reads
    // a record file's XML through the run's folder).
    if (back.back() == '_') {
      const std::string parent = svc.xpath(k.file, "/*/parentid");
      back += parent.empty() || parent == "0" ? managed : parent;
    }
    EXPECT_EQ(a.location, loc + back) << a.raw;
    EXPECT_EQ(svc.tags_of(k.file), (tag_list{{"c", "v"}, {"b", "2"}, {hostile_tag, "v"}, {"e", "w"}}));
  };
  {
    std::vector<std::thread> walks;
    for (size_t n = 0; n < areas.size(); ++n) walks.emplace_back(walk_area, std::cref(areas[n]), n);
    for (std::thread& t : walks) t.join();
  }

  // A user with view rights on the monitors sees the list and changes nothing.
  const kxtest::curl_session::user_login vera = svc.login_as("Vera", "pw", "vera_jar");
  ASSERT_FALSE(vera.sid.empty());
  const std::string at10 = "area=monitors&action=tags&id=10";
  EXPECT_EQ(svc.get(vera, at10 + "&cmd=del&n=0").status, "HTTP/1.1 200 ok");
  EXPECT_EQ(svc.get(vera, at10 + "&save=true").status, "HTTP/1.1 200 ok");
  EXPECT_EQ(svc.tags_of("monitors/10.x").size(), 4u);
  EXPECT_EQ(svc.get(vera, "area=creds&action=tags&id=50").status, "HTTP/1.1 403 Access Forbidden");

  // ---- Tag names and the rename ----
  const std::string script_name = "a\"b</script>";
  EXPECT_EQ(svc.post(at10 + "&cmd=add&save=true", "object/tags/name=" + url_encoded(script_name)).location,
            loc + "monitors&action=tags&apply=true&id=10&");
  svc.get(at10 + "&apply=true");
  // An edit of monitor 22 before the rename: a tag committed through the editor.
  svc.get("area=monitors&action=tags&id=22");
  svc.post("area=monitors&action=tags&id=22&cmd=add&save=true", "object/tags/name=kept&object/tags/value=k");
  svc.get("area=monitors&action=tags&id=22&apply=true");
  auto names = [&](const std::string& post) {
    const kxtest::page_answer a = svc.post("area=monitors&action=masstags&tags=true", post);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
    const nlohmann::json j = nlohmann::json::parse(svc.run("/usr/bin/python3", "names.py", a.body), nullptr, false);
    return j.is_array() ? j.get<std::vector<std::string>>() : std::vector<std::string>{"unread: " + a.body};
  };
  const std::set<std::string> monitor_names{"c", "b", hostile_tag, "e", script_name, "x", "X", "y", "kept"};
  EXPECT_EQ(names(""), std::vector<std::string>(monitor_names.begin(), monitor_names.end()));
  const std::set<std::string> group_names{"c", "b", hostile_tag, "e"};
  EXPECT_EQ(names("grouptags=true"), std::vector<std::string>(group_names.begin(), group_names.end()));

  const std::string untouched21 = read_all(svc.cfg + "monitors/21.x");
  kxtest::page_answer a = svc.post("area=monitors&action=masstags&tags=true&rename=true&tag=y", "renameto=y");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_EQ(read_all(svc.cfg + "monitors/23.x"), svc.rename_bystander) << "renaming y to y writes nothing";
  a = svc.post("area=monitors&action=masstags&tags=true&rename=true", "tag=x&renameto=y");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(svc.tags_of("monitors/20.x"), (tag_list{{"y", "1"}, {"X", "2"}, {"y", "3"}}));
  EXPECT_EQ(svc.tags_of("monitors/21.x"), (tag_list{{"y", "4"}}));
  EXPECT_NE(read_all(svc.cfg + "monitors/21.x"), untouched21);
  EXPECT_EQ(svc.tags_of("monitors/22.x"), (tag_list{{"y", "5"}, {"kept", "k"}}));
  EXPECT_EQ(read_all(svc.cfg + "monitors/23.x"), svc.rename_bystander) << "a monitor without x stays as it was";

  // ---- Subnets ----
  const std::string net = kx_test::hostile("Net");
  auto add_subnet = [&](const std::string& parent) {
    const kxtest::page_answer first = svc.get("area=subnets&action=add&parentid=" + parent);
    const std::string prefix = loc + "subnets&action=add&id=";
    EXPECT_EQ(first.status, "HTTP/1.1 303 Data elsewhere") << first.raw;
    if (first.location.rfind(prefix, 0) != 0 || first.location.back() != '&') {
      ADD_FAILURE() << first.raw;
      return std::string();
    }
    return first.location.substr(prefix.size(), first.location.size() - prefix.size() - 1);
  };
  const std::string id = add_subnet("3");
  ASSERT_FALSE(id.empty());
  a = svc.post("area=subnets&action=add&id=" + id,
               "object/nv/ui/name=" + url_encoded(net) + "&object/start=127.0.0.1&object/end=127.0.0.9");
  EXPECT_EQ(a.location, loc + "subnets&action=add&id=" + id + "&") << a.raw;
  a = svc.get("area=subnets&action=add&id=" + id);
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
  a = svc.post("area=subnets&action=add&id=" + id + "&apply=true", "");
  EXPECT_EQ(a.location, loc + "groups&action=edit&id=" + id + "&") << a.raw;
  EXPECT_EQ(svc.xpath("groups/" + id + ".x", "concat(/*/typeid, \" \", /*/parentid, \" \", /*/start, \" \", /*/end)"),
            "3899971 3 127.0.0.1 127.0.0.9");
  EXPECT_EQ(svc.xpath("groups/" + id + ".x", "/*/nv/ui/name"), net);
  EXPECT_EQ(svc.xpath("groups/3.x", "count(/*/col/*[text() = '" + id + "'])"), "1");
  // A container's id restarts the add.
  EXPECT_EQ(svc.get("area=subnets&action=add&id=3").location, loc + "subnets&action=add&");
  // Below a SmartGroup or an unknown parent a subnet goes to the orphaned objects.
  for (const char* parent : {"5", "999"}) {
    const std::string other = add_subnet(parent);
    ASSERT_FALSE(other.empty()) << parent;
    a = svc.post("area=subnets&action=add&id=" + other + "&save=true", "object/nv/ui/name=Lost");
    EXPECT_EQ(a.location, loc + "devices&action=manage&") << a.raw;
    EXPECT_EQ(svc.xpath("orphaned.x", "count(/*/col/*[text() = '" + other + "'])"), "1") << parent;
  }
  // The tree shows the subnet below its group (the tree never expands a subnet).
  a = svc.get("area=ajax&action=gettree&q=" + id);
  const std::string below = svc.run("/usr/bin/node", "tree.js", a.body, " 1.3");
  EXPECT_NE(below.find(id + " " + net + "\n"), std::string::npos) << below << a.body;
  // The edit page keeps the tags the tags editor gave; apply leads to groups/edit; a group is no subnet.
  svc.get("area=groups&action=tags&id=" + id);
  svc.post("area=groups&action=tags&id=" + id + "&cmd=add&save=true", "object/tags/name=owner&object/tags/value=o");
  svc.get("area=groups&action=tags&id=" + id + "&apply=true");
  a = svc.get("area=subnets&action=edit&id=" + id);
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty()) << a.body;
  a = svc.post("area=subnets&action=edit&id=" + id + "&save=true", "object/end=127.0.0.5");
  EXPECT_EQ(a.location, loc + "devices&action=manage&") << a.raw;
  EXPECT_EQ(svc.tags_of("groups/" + id + ".x"), (tag_list{{"owner", "o"}}));
  EXPECT_EQ(svc.xpath("groups/" + id + ".x", "concat(/*/end, \" \", /*/parentid)"), "127.0.0.5 3");
  EXPECT_EQ(svc.post("area=subnets&action=edit&id=" + id + "&apply=true", "").location,
            loc + "groups&action=edit&id=" + id + "&");
  EXPECT_EQ(svc.get("area=subnets&action=edit&id=3").status, "HTTP/1.1 404 Object not found");

  // ---- The dashboard editor over the home dashboard's copy ----
  a = svc.post("area=ajax&action=dashboard", "x=1");
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.raw;
  auto save = [&](const std::string& query, const std::string& post) {
    const kxtest::page_answer r = svc.post("area=webr&action=edit&save=true" + query, post);
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
    std::string flags = svc.run("/usr/bin/node", "flags.js", r.body);
    if (!flags.empty() && flags.back() == '\n') flags.pop_back();
    return flags;
  };
  // The subid of the n-th (from 1) number of the layout text after `marker`.
  auto subid_after = [](const std::string& layout, const std::string& marker) {
    const size_t at = layout.find(marker);
    if (at == std::string::npos) return std::string("none");
    size_t end = at + marker.size();
    while (end < layout.size() && std::isdigit(static_cast<unsigned char>(layout[end]))) ++end;
    return layout.substr(at + marker.size(), end - at - marker.size());
  };
  // An add on the empty layout makes a row, a column of 400 and puts the cell in place of its empty one.
  EXPECT_EQ(save("&add=true&resize=true", "statkind=getstarted"), "saved=true refresh=true resize=true remove=false");
  std::string layout = svc.layout();
  const std::string col1 = layout.substr(1, layout.find('/') - 1);
  EXPECT_EQ(layout, "[" + col1 + "/400(getstarted:" + subid_after(layout, "getstarted:") + ")]\n") << layout;
  const std::string started = subid_after(layout, "getstarted:");
  // Without a kind the copy is stored and nothing is added.
  EXPECT_EQ(save("&add=true", ""), "saved=true refresh=false resize=false remove=false");
  EXPECT_EQ(svc.layout(), layout);
  // A new column after the cell's; an add lands at the top of the first column whatever is posted.
  EXPECT_EQ(save("&newcol=true", "object/subid=" + started), "saved=true refresh=true resize=false remove=false");
  layout = svc.layout();
  const std::string empty = subid_after(layout, "empty:");
  EXPECT_EQ(save("&add=true", "statkind=map_resource&object/subid=" + empty),
            "saved=true refresh=true resize=false remove=false");
  layout = svc.layout();
  const std::string map = subid_after(layout, "map_resource:");
  const std::string col2 = subid_after(layout, ") ");
  EXPECT_EQ(layout, "[" + col1 + "/400(map_resource:" + map + ",getstarted:" + started + ") " + col2 + "/400(empty:" +
                        empty + ")]\n");
  // Column widths up to 4096.
  EXPECT_EQ(save("", "colresize=" + col1 + "%3B500"), "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(save("", "colresize=" + col1 + "%3B5000"), "saved=false refresh=false resize=false remove=false");
  // Moves across columns: onto the empty placeholder, which goes; then the column left empty goes.
  EXPECT_EQ(save("&move=true&below=true", "object/move/suba=" + started + "&object/move/subb=" + empty),
            "saved=true refresh=true resize=false remove=false");
  EXPECT_EQ(save("&move=true&below=true", "object/move/suba=" + map + "&object/move/subb=" + started),
            "saved=true refresh=true resize=true remove=false");
  EXPECT_EQ(svc.layout(), "[" + col2 + "/400(getstarted:" + started + ",map_resource:" + map + ")]\n");
  // A move that names a valid element in the query edits that element: a hostile title.
  EXPECT_EQ(save("&move=true&subid=" + map, "object/move/suba=" + map + "&object/move/subb=" + started +
                                                 "&object/title=" + url_encoded(kx_test::hostile("Cell"))),
            "saved=true refresh=false resize=false remove=false");
  EXPECT_EQ(svc.layout(), "[" + col2 + "/400(getstarted:" + started + ",map_resource:" + map + ")]\n");
  EXPECT_EQ(svc.xpath("defdash_home.x", "//cell[subid='" + map + "']/title"), kx_test::hostile("Cell"));
  // The next ajax/dashboard draws the stored layout.
  a = svc.post("area=ajax&action=dashboard", "x=1");
  EXPECT_EQ(svc.run("/usr/bin/node", "dashboard.js", a.body), "getstarted map_resource\n") << a.body;
  // The fragments: the cell's column, and the removal.
  a = svc.get("area=webr&action=edit&resize=true&subid=" + map);
  EXPECT_NE(a.body.find("value=\"400\" data-colid=\"" + col2 + "\""), std::string::npos) << a.body;
  a = svc.get("area=webr&action=edit&remove=true&subid=" + map);
  EXPECT_NE(a.body.find("Remove the cell map_resource?"), std::string::npos) << a.body;
  // Removing the last cells leaves one empty cell in a fresh row.
  EXPECT_EQ(save("&remove=true", "object/subid=" + started), "saved=true refresh=false resize=false remove=true");
  EXPECT_EQ(save("&remove=true", "object/subid=" + map), "saved=true refresh=false resize=true remove=true");
  layout = svc.layout();
  EXPECT_EQ(layout.find("map_resource"), std::string::npos) << layout;
  EXPECT_NE(layout.find("/400(empty:"), std::string::npos) << layout;
  // Back to a cell with a hostile title for the browser.
  EXPECT_EQ(save("&add=true", "statkind=getstarted"), "saved=true refresh=true resize=false remove=false");
  const std::string cell = subid_after(svc.layout(), "getstarted:");
  EXPECT_EQ(save("&subid=" + cell, "object/title=" + url_encoded(kx_test::hostile("Cell"))),
            "saved=true refresh=false resize=false remove=false");

  // ---- The pages in headless Chromium ----
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  const std::vector<kx_test::page_visit> visits{
      {"tags_monitor", "/cfg/cgi?sid={sid}&area=monitors&action=tags&id=10", "document.getElementById('tagrows')", ""},
      {"tags_edit", "/cfg/cgi?sid={sid}&area=monitors&action=tags&id=10&cmd=edit&n=2",
       "document.getElementById('tagname')", ""},
      {"tags_group", "/cfg/cgi?sid={sid}&area=groups&action=tags&id=3", "document.getElementById('tagrows')", ""},
      {"subnet_add", "/cfg/cgi?sid={sid}&area=subnets&action=add&parentid=3", "document.getElementById('grpform')", ""},
      {"subnet_edit", "/cfg/cgi?sid={sid}&area=subnets&action=edit&id=" + id, "document.getElementById('grpform')", ""},
      {"masstags", "/cfg/cgi?sid={sid}&area=monitors&action=masstags",
       "document.querySelectorAll('#namelist li').length > 0", ""},
      {"dashboard_edit", "/cfg/cgi?sid={sid}&area=dashboard&action=view",
       "(function () { if (!document.querySelector('#dashboard .dash-cell')) return false;"
       " var b = document.querySelector('#webr-tools .editmode');"
       " if (b && !window.kxEdit) { window.kxEdit = true; b.click(); }"
       " return document.querySelectorAll('#dashboard .webr-bar').length > 0; })()",
       ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("tags_monitor")->text.find(hostile_tag), std::string::npos) << run.find("tags_monitor")->text;
  EXPECT_NE(run.find("tags_group")->text.find(hostile_tag), std::string::npos) << run.find("tags_group")->text;
  EXPECT_NE(run.find("masstags")->text.find(script_name), std::string::npos) << run.find("masstags")->text;
  EXPECT_NE(run.find("subnet_edit")->text.find("Edit Subnet Group"), std::string::npos);
  EXPECT_NE(run.find("dashboard_edit")->text.find("Remove column"), std::string::npos) << run.find("dashboard_edit")->text;
}

}  // namespace
