// The list page data and the selection summary over the tree store: ajax/proto evaluated by nodejs
// (header, display settings, tree, selection and rows; filter mode over the saved search; the sort
// orders and their storing in the view state and the user's record file), ajax/atom read by
// Python's json.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/edit_journal.h"
#include "config/list_select.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "tests/web/script_runner.h"
#include "tests/web/tree_fixture.h"
#include "tests/web/web_test_support.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_records.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/devices/selection_summary.h"
#include "web/pages/devices/tree_js.h"
#include "web/pages/record_listings.h"
#include "config/monitor_obj.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

// Evaluates a proto reply as the page does and prints its parts.
const char* const proto_reader = R"JS(
const vm = require('vm');
const d = vm.runInNewContext('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')');
const h = d.AJAXHeader;
console.log('top=' + Object.keys(d).join(','));
console.log('header=' + Object.keys(h).map(k => k + (k === 'qcrumbs' ? ':' + h[k].map(c => c.qid).join('/') :
    (k === 'UTC' || k === 'server') ? ':' + typeof h[k] : ':' + h[k])).join(','));
console.log('disp=' + JSON.stringify(d.Disp));
console.log('tree2=' + d.tree2.map(n => n.id + (n.c !== undefined ? '+' : '')).join(' ') + ' control:' +
    d.tree2[d.tree2.length - 1].selection);
console.log('selected=' + d.selected);
console.log('rs=' + d.rs.map(r => r.r.id + ':' + r.r.rel + (r.r.ih !== undefined ? ':ih' + r.r.ih : '') + ':' + r.r.s +
    (r.v.length ? ':' + r.v.join('|') : '')).join(' '));
)JS";

const char* const atom_reader = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
def show(n, depth):
    print('  ' * depth + ' '.join(str(n.get(k)) for k in ('id', 'ico', 'lbl', 'type') if k in n))
    for c in n.get('nodes', []):
        show(c, depth + 1)
for n in d:
    show(n, 0)
)PY";

std::string line_of(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key + "=", 0) == 0 ? 0 : text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + (at == 0 ? 0 : 1) + key.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// A text as JSON.stringify writes it (the names of the test are ASCII but for U+2028 and U+2029).
std::string json_of(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

class ListPageData : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    if (!kx_test::have_program("/usr/bin/node") || !kx_test::have_program("/usr/bin/python3"))
      GTEST_SKIP() << "needs nodejs and python3";
  }
  // Both steps of the request as the handler runs them; "refused" without the right.
  std::string proto(const cgi_fields& q, const cgi_fields& b, kx6_viewstate_obj* s, kx6_user_obj* u = nullptr) {
    if (!ajax_proto_prepare(q, b, s, u ? u : admin)) return "refused";
    std::string out;
    ajax_proto_text(q, b, s, u ? u : admin, out);
    last = out;
    return kx_test::run_script("/usr/bin/node", proto_reader, out);
  }
  std::string atom(const cgi_fields& q, const cgi_fields& b) {
    std::string out;
    if (!ajax_atom_text(q, b, admin, out)) return "refused";
    last = out;
    return kx_test::run_script("/usr/bin/python3", atom_reader, out);
  }
  // Every reply, selection and judgment kept between requests, or worked out afresh.
  static void keep_everything(bool on) {
    status_rows_memo_enable(on);
    list_select_keep_state_answers(on);
    list_select_keep_written_matches(on);
    group_status_memo::keep_counts(on);
  }
  std::string last;
};

TEST_F(ListPageData, HeaderDisplayTreeSelectionAndRows) {
  kx6_viewstate_obj* s = session(4242,
                                 "<vs><ui><reports><detail><refresh>30</refresh><hidedown>1</hidedown></detail></reports>"
                                 "<cols><detail><col><kind>p</kind><value>name</value><name>N'</name><width>20</width>"
                                 "<linked>true</linked></col><col><kind>x</kind><value>/nv/ui/name</value></col>"
                                 "<col><kind>q</kind><value>name</value></col></detail></cols></ui></vs>");
  std::string r = proto({{"q", "903"}, {"qid", "912"}}, {}, s);
  EXPECT_EQ(line_of(r, "top"), "AJAXHeader,Disp,tree2,selected,rs") << r;
  EXPECT_EQ(line_of(r, "header"),
            "type:details,UTC:string,server:string,qpid:912,qid:903,qt:3899973,qn:Box,qs:1,qcrumbs:900/912/903") << last;
  EXPECT_EQ(line_of(r, "disp"),
            "{\"Refresh\":\"30\",\"Sound\":\"0\",\"Hide\":{\"hideoffline\":false,\"hideup\":false,\"hidewarn\":false,"
            "\"hidedown\":true,\"hidelost\":false},\"Columns\":[{\"c\":\"p(\\\"name\\\")\",\"linked\":\"true\","
            "\"width\":\"20\",\"value\":\"name\",\"kind\":\"p\",\"name\":\"N'\"},{\"c\":\"x(\\\"nv/ui/name\\\")\","
            "\"value\":\"/nv/ui/name\",\"kind\":\"x\"}]}");
  // The crumb group (Annex) listed and expanded, its ancestors expanded too; the device selected.
  EXPECT_EQ(line_of(r, "tree2"), "912+ 903 900+ 901 909 902 907 906 control control:912.903");
  EXPECT_EQ(line_of(r, "selected"), "900.912.903");
  // Monitors worst first (the down one hidden), then nothing else: the device has no containers.
  EXPECT_EQ(line_of(r, "rs"), "13:m:2:Gamma (db) \"x\"|Gamma (db) \"x\" 11:m:6:Alpha|Alpha 17:d:6:Loose|Loose");
  // The stored flags stay off with "nohide".
  EXPECT_EQ(line_of(proto({{"q", "903"}, {"nohide", "true"}}, {{"hideup", "true"}}, s), "rs"),
            "12:m:1:Beta|Beta 13:m:2:Gamma (db) \"x\"|Gamma (db) \"x\" 11:m:6:Alpha|Alpha 17:d:6:Loose|Loose");

  // Another preset: the posted hide flags, posted columns evaluated but not listed; a group's rows
  // end with its containers, which carry their sort number.
  r = proto({{"q", "902"}, {"preset", "noc"}}, {{"c", "p(name)junk"}, {"c", "q(name)"}, {"hideup", "true"}}, s);
  EXPECT_EQ(line_of(r, "disp"),
            "{\"Refresh\":\"1\",\"Sound\":\"0\",\"Hide\":{\"hideoffline\":false,\"hideup\":true,\"hidewarn\":false,"
            "\"hidedown\":false,\"hidelost\":false},\"Columns\":[]}");
  EXPECT_EQ(line_of(r, "rs"), "903:o:ih9:1:Box 904:g:ih4:8:Alpha 'Sub'");
  EXPECT_EQ(line_of(r, "header").substr(0, 61), "type:noc,UTC:string,server:string,qpid:900,qid:902,qt:3899997");
  // "tree" and the map preset: no rows; a monitor as q: an error and no rows.
  EXPECT_EQ(line_of(proto({{"q", "902"}}, {{"tree", "true"}}, s), "rs"), "");
  r = proto({{"q", "902"}, {"preset", "MAP"}}, {{"c", "p(name)"}}, s);
  EXPECT_EQ(line_of(r, "rs"), "");
  EXPECT_NE(line_of(r, "disp").find("\"Columns\":[]"), std::string::npos);
  r = proto({{"q", "11"}}, {}, s);
  EXPECT_NE(line_of(r, "header").find(",error:object not found,qcrumbs:"), std::string::npos) << r;
  EXPECT_EQ(line_of(r, "rs"), "");
  EXPECT_EQ(line_of(r, "selected"), "900.902.903");
  // The posted "id" stands in for q; without either the root group.
  EXPECT_NE(line_of(proto({}, {{"id", "909"}}, s), "header").find("qid:909,"), std::string::npos);
  EXPECT_NE(line_of(proto({}, {}, s), "header").find("qid:900,"), std::string::npos);

  // A crumb device below a SmartGroup: the selection is marked invalid.
  xml_set_value_at_path(s->tree(), "ui2/crumbs/group", "906");
  xml_set_value_at_path(s->tree(), "ui2/crumbs/device", "903");
  EXPECT_NE(line_of(proto({}, {{"id", "906"}}, s), "tree2").find("control:906;invalid"), std::string::npos);

  EXPECT_EQ(proto({}, {}, s, nobody), "refused");
}

TEST_F(ListPageData, NamesArriveAsTextInAScriptReply) {
  kx6_viewstate_obj* s = session(4242, "<vs><ui/></vs>");
  config_ref device = cfg_containers().find(903);
  ASSERT_TRUE(device);
  for (const std::string name : {"<img src=x onerror=alert(1)>", "</script><script>alert(1)</script>",
                                 "\"'+alert(1)+'\\", "a\u2028b\u2029c", "${alert(1)}`x`"}) {
    SCOPED_TRACE(name);
    xml_set_value_at_path(device->tree(), "nv/ui/name", name.c_str());
    const webtest::page_reply r = webtest::call_page(ajax_proto_request, "get", 3000, true, cgi_fields{{"q", "903"}},
                                                     cgi_fields{}, s, admin);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
    // Opened as an address, the reply is never a page: a script type the browser does not sniff.
    EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(webtest::head_field(r.raw, "X-Content-Type-Options"), "nosniff");
    // Read as the page reads it, the name comes back as it was written.
    const std::string read = kx_test::run_script("/usr/bin/node", R"JS(
const d = require('vm').runInNewContext('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')');
process.stdout.write(JSON.stringify([d.AJAXHeader.qn]));
)JS", r.body);
    EXPECT_EQ(read, "[" + json_of(name) + "]");
  }
}

TEST_F(ListPageData, FilterModeListsTheSavedSearch) {
  kx6_viewstate_obj* s = session(4242,
                                 "<vs><ui><lists><monitors><filter>true</filter></monitors></lists><search>"
                                 "<name>Bad \"ones\"</name><start>full</start><constraints><c><mode>2</mode>"
                                 "<status>up</status></c></constraints></search></ui></vs>");
  const std::string r = proto({{"q", "4242"}}, {}, s);
  EXPECT_EQ(line_of(r, "header"),
            "type:details,UTC:string,server:string,qid:901,qt:3899979,qn:Bad \"ones\",qs:8,qcrumbs:") << last;
  EXPECT_EQ(line_of(r, "selected"), "4242");
  EXPECT_NE(line_of(r, "tree2").find("control:4242"), std::string::npos) << r;
  EXPECT_EQ(line_of(r, "rs"), "35:m:0 12:m:1 33:m:2 13:m:2");
  // Another id in filter mode that names nothing: the search header with that id, no rows.
  EXPECT_NE(line_of(proto({{"q", "77"}}, {}, s), "header").find("qid:77,qt:3899979"), std::string::npos);
}

TEST_F(ListPageData, SortOrdersAndTheirStoring) {
  kx_test::temp_folder dir;
  config_set_store_root(dir.path);
  std::filesystem::create_directories(dir.path + "/config/users");
  cfg_users().insert(admin);
  kx6_viewstate_obj* s = session(4242, "<vs><ui><x>1</x></ui></vs>");
  // The monitors by the chosen field, then by severity and name.
  EXPECT_EQ(line_of(proto({{"q", "903"}, {"sort_field", ".mon.nv/ui/name"}, {"sort_order", "DESC"}}, {}, s), "rs"),
            "17:d:6 13:m:2 12:m:1 11:m:6");
  EXPECT_EQ(line_of(proto({{"q", "903"}, {"sort_field", ".mon.nv/ui/name"}}, {}, s), "rs"), "11:m:6 12:m:1 13:m:2 17:d:6");
  // Containers by ".grp.status", ascending when the monitors go descending and the other way round.
  EXPECT_EQ(line_of(proto({{"q", "909"}, {"sort_field", ".mon.status"}}, {}, s), "rs"), "31:m:6 910:g:ih4:2 911:g:ih4:0");
  const cgi_fields by_status = {{"q", "909"}, {"sort_field", ".mon.status"}, {"sort_order", "DESC"},
                                {"data_type", "num"}, {"sort_caption", "State"}};
  EXPECT_EQ(line_of(proto(by_status, {}, s), "rs"), "31:m:6 911:g:ih4:0 910:g:ih4:2");
  const std::string file = config_record_path(3899996, 60);
  auto stored = [&](const char* what) {
    xml_ptr t = config_read_object_file(file, nullptr, nullptr, nullptr);
    return std::string(t ? xml_get_text(t.get(), what, "<none>") : "<no file>");
  };
  EXPECT_EQ(stored("sorting/sort_field") + stored("sorting/sort_order") + stored("sorting/data_type") +
                stored("sorting/sort_caption"),
            ".mon.statusDESCnumState");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui/sorting/sort_caption", ""), "State");
  EXPECT_STREQ(xml_get_text(admin->tree(), "sorting/sort_field", ""), ".mon.status");
  // The same sorting again leaves the file alone.
  std::filesystem::remove(std::filesystem::path(dir.path) / "config/users/60.x");
  ASSERT_EQ(stored("sorting/sort_field"), "<no file>");
  proto(by_status, {}, s);
  EXPECT_EQ(stored("sorting/sort_field"), "<no file>");

  // A field without a container counterpart: the containers in their default order.
  std::string r = proto({{"q", "909"}, {"sort_field", ".mon.lastrun"}}, {}, s);
  EXPECT_EQ(line_of(r, "rs"), "31:m:6 911:g:ih4:0 910:g:ih4:2");
  EXPECT_EQ(stored("sorting/sort_field"), ".mon.lastrun");
  // Without a "ui" element nothing is stored and the default orders hold.
  kx6_viewstate_obj* bare = session(4343);
  r = proto({{"q", "909"}, {"sort_field", ".mon.status"}}, {}, bare);
  EXPECT_EQ(line_of(r, "rs"), "31:m:6 911:g:ih4:0 910:g:ih4:2");
  EXPECT_EQ(xml_find_child(bare->tree(), "ui"), nullptr);

  // A guest's sorting stays in the view state.
  kx6_user_obj* guest = user(62, "<stats>8</stats>");
  ASSERT_TRUE(xml_set_value_at_path(guest->tree(), "isguest", "true"));
  ASSERT_TRUE(guest->attach_tree(xml_clone(guest->tree()), true));
  ASSERT_TRUE(guest->is_guest());
  cfg_users().insert(guest);
  kx6_viewstate_obj* gs = session(4444, "<vs><ui><x>1</x></ui></vs>");
  proto({{"q", "909"}, {"sort_field", ".mon.nv/ui/name"}}, {}, gs, guest);
  EXPECT_STREQ(xml_get_text(gs->tree(), "ui/sorting/sort_field", ""), ".mon.nv/ui/name");
  EXPECT_FALSE(std::filesystem::exists(config_record_path(3899995, 62)));
  EXPECT_EQ(xml_find_child(guest->tree(), "sorting"), nullptr);
  cfg_users().clear();
  config_set_store_root(".");
}

// A device page's rows change the session's trail and view, and the user's record only when its
// sorting is new: only then do the texts other sessions keep go stale.
TEST_F(ListPageData, RowsRequestsLeaveKeptTextsValidUnlessTheUsersSortingChanges) {
  kx_test::temp_folder dir;
  config_set_store_root(dir.path);
  std::filesystem::create_directories(dir.path + "/config/users");
  cfg_users().insert(admin);
  kx6_viewstate_obj* s = session(4242, "<vs><ui><x>1</x></ui></vs>");
  xml_ptr request(xml_parse("<r><verb>get</verb><sid>4242</sid><fields><field><name>Host</name><value>h</value>"
                            "</field></fields></r>"));
  struct step {
    cgi_fields query;
    bool store_written;
  } steps[] = {
      {{{"q", "903"}, {"qid", "912"}}, false},
      {{{"q", "903"}, {"sort_field", ".mon.nv/ui/name"}}, true},
      {{{"q", "909"}, {"sort_field", ".mon.nv/ui/name"}}, false},  // the same sorting: the file stays
      {{{"q", "903"}}, false},
  };
  for (const step& st : steps) {
    const uint64_t writes = config_lock_writes_ended(), version = config_status_version();
    webtest::socket_pair sp;
    ajax_proto_request(*sp.c, request.get(), true, st.query, {}, s, admin);
    EXPECT_EQ(webtest::status_line(sp.read(1000)), "HTTP/1.1 200 ok") << st.query.front().second;
    EXPECT_EQ(config_lock_writes_ended() != writes, st.store_written) << st.query.size();
    EXPECT_EQ(config_status_version() != version, st.store_written) << st.query.size();
  }
  EXPECT_STREQ(xml_get_text(admin->tree(), "sorting/sort_field", ""), ".mon.nv/ui/name");
  EXPECT_STREQ(xml_get_text(s->tree(), "ui2/crumbs/device", ""), "903");
  cfg_users().clear();
  config_set_store_root(".");
}

// The rows' tree is kept between requests while the store and the states stay; after each change
// it is the one worked out afresh.
TEST_F(ListPageData, TheKeptTreeOfTheRowsIsTheFreshOneAfterEveryChange) {
  kx6_viewstate_obj* s = session(4242, "<vs><ui><x>1</x></ui><ui2><crumbs><group>902</group><device>903</device>"
                                       "</crumbs></ui2></vs>");
  auto text = [&](bool kept) {
    status_rows_memo_enable(kept);
    std::string out;
    {
      config_store_hold hold("test rows", false);
      ajax_proto_text({{"q", "903"}}, {}, s, admin, out);
    }
    status_rows_memo_enable(true);
    return out.substr(out.find("\"tree2\""), out.find("\"selected\"") - out.find("\"tree2\""));
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      // The box's one down monitor comes up: the box shows its warning instead.
      {"a monitor's state", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get())->change_state(MONITOR_UP); }},
      {"a group renamed",
       [&] {
         config_store_hold hold("test change", true);
         xml_set_value(xml_find_path(sub_a->tree(), "nv/ui", nullptr, nullptr, false), "name", "Renamed");
       }},
      {"a monitor's state back", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get())->change_state(MONITOR_DOWN); }},
  };
  std::string before = text(true);
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    const std::string fresh = text(false);
    EXPECT_EQ(text(true), fresh);
    EXPECT_EQ(text(true), fresh);
    if (std::string(name) != "nothing") {
      EXPECT_NE(fresh, before);
    }
    before = fresh;
  }
}

// A reply judges its containers once for its object, rows and tree together: each node's state is
// the one judged for that container alone, also where groups make a cycle and a device is listed by
// two groups, and again after a state change.
TEST_F(ListPageData, EveryNodeShowsTheStateOfItsContainerJudgedAlone) {
  const char* const icons = R"JS(
const vm = require('vm');
const d = vm.runInNewContext('(' + require('fs').readFileSync(process.argv[2], 'utf8') + ')');
console.log(d.tree2.filter(n => n.id !== 'control').map(n => n.id + ':' + n.ico).join(' '));
)JS";
  sub_b->children().insert(servers);  // Servers > Alpha 'Sub' > Beta Sub > Servers
  kx6_viewstate_obj* s = session(4242, "<vs><ui2><crumbs><group>905</group></crumbs></ui2></vs>");
  auto alone = [](const std::string& shown) {
    std::string expected;
    for (size_t at = 0; at < shown.size();) {
      size_t end = shown.find(' ', at);
      if (end == std::string::npos) end = shown.size();
      const std::string id = shown.substr(at, shown.find(':', at) - at);
      MemQ key;
      kx6_group_obj::write_status_key(config_as_group(cfg_containers().peek(std::stoll(id))), nullptr, &key);
      expected += (expected.empty() ? "" : " ") + id + ":" + key.to_string();
      at = end + 1;
    }
    return expected;
  };
  for (const char* step : {"as built", "after a state change"}) {
    SCOPED_TRACE(step);
    std::string out;
    {
      config_store_hold hold("test proto", false);
      ajax_proto_text({{"q", "900"}}, {}, s, admin, out);
    }
    const std::string shown = kx_test::run_script("/usr/bin/node", icons, out);
    ASSERT_NE(shown.find("905:"), std::string::npos) << out;
    config_store_hold hold("test alone", false);
    EXPECT_EQ(shown.substr(0, shown.find_last_not_of("\n") + 1), alone(shown.substr(0, shown.find_last_not_of("\n") + 1)));
    hold.release();
    dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(12))->change_state(MONITOR_UP);
  }
}

// The default object's state and container rows judge every monitor below it; they are kept
// between requests while the store and the states stay, and after each change, for each kind of
// request (the first run's columns, hide flags, a sort, the tree alone), the whole reply is the
// one worked out afresh.
TEST_F(ListPageData, TheKeptContainerRowsAreTheFreshOnesAfterEveryChange) {
  std::string cols = "<vs><ui><cols><detail>";
  for (const char* v : {"name", "mon.parent.name", "state.text", "type", "status.text", "mon.avail", "mon.avail.len",
                        "mon.duration"})
    cols += std::string("<c><name>") + v + "</name><kind>p</kind><value>" + v + "</value></c>";
  kx6_viewstate_obj* s = session(4242, cols + "</detail></cols></ui></vs>");
  struct request {
    const char* name;
    cgi_fields query, body;
  };
  const std::vector<request> requests = {
      {"the default object", {}, {}},
      {"a group", {{"q", "909"}}, {}},
      {"the up ones hidden", {}, {{"hideup", "true"}}},
      {"sorted by state", {{"sort_field", ".mon.severity"}, {"sort_order", "DESC"}, {"data_type", "num"}}, {}},
      {"the tree alone", {}, {{"tree", "true"}}},
  };
  auto text = [&](const request& r, bool kept) {
    status_rows_memo_enable(kept);
    std::string out;
    {
      config_store_hold hold("test rows", false);
      ajax_proto_text(r.query, r.body, s, admin, out);
    }
    status_rows_memo_enable(true);
    // The time is each request's own.
    const size_t at = out.find("\"UTC\":\"") + 7;
    return out.erase(at, out.find('"', at) - at);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"a monitor's state", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(35).get())->change_state(MONITOR_UP); }},
      {"a group renamed",
       [&] {
         config_store_hold hold("test change", true);
         xml_set_value(xml_find_path(lab->tree(), "nv/ui", nullptr, nullptr, false), "name", "Renamed");
       }},
      {"a monitor added below a group",
       [&] {
         config_store_hold hold("test change", true);
         monitor(36, "New", MONITOR_DOWN, sub_b);
       }},
      {"a monitor's state back", [] { dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(35).get())->change_state(MONITOR_LOST); }},
  };
  std::vector<std::string> before;
  for (const request& r : requests) before.push_back(text(r, true));
  EXPECT_NE(before[0].find("\"qs\":\"0\""), std::string::npos) << before[0];
  EXPECT_NE(before[0].find("Lab"), std::string::npos) << before[0];
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    bool any_changed = false;
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].name);
      const std::string fresh = text(requests[i], false);
      EXPECT_EQ(text(requests[i], true), fresh);
      EXPECT_EQ(text(requests[i], true), fresh);
      any_changed = any_changed || fresh != before[i];
      before[i] = fresh;
    }
    EXPECT_EQ(any_changed, std::string(name) != "nothing");
  }
  // Kept indeed: a state set behind the status version's back shows only in a fresh reply.
  auto* lost = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().find(35).get());
  lost->state = MONITOR_UP;
  EXPECT_EQ(text(requests[0], true), before[0]);
  EXPECT_NE(text(requests[0], false), before[0]);
  lost->state = MONITOR_LOST;
}

// SmartGroups' and groups' replies after many random state changes (and a few writes) are the ones
// worked out with nothing kept: rows, the tree's states, the selections of rules on states.
TEST_F(ListPageData, RepliesAfterRandomStateChangesAreTheFreshOnes) {
  const std::string named = "<nv><ui><name>S</name></ui></nv>";
  add(3899979, 920, root, named + "<devices>false</devices><start>empty</start><constraints><c><mode>3</mode>"
                                  "<status>down</status></c></constraints>");
  add(3899979, 921, root, named + "<devices>false</devices><start>full</start><constraints></constraints>");
  add(3899979, 922, root, named + "<devices>true</devices><start>empty</start><constraints><c><mode>3</mode>"
                                  "<status>warn</status></c></constraints>");
  add(3899979, 923, lab, named + "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode>"
                                 "<name>state.text</name><regex>suspended|maintenance</regex></c></constraints>");
  kx6_viewstate_obj* s = session(4242, "<vs><ui><x>1</x></ui></vs>");
  const auto text = [&](const cgi_fields& q, bool kept) {
    keep_everything(kept);
    std::string out;
    {
      config_store_hold hold("test rows", false);
      ajax_proto_text(q, {}, s, admin, out);
    }
    keep_everything(true);
    const size_t at = out.find("\"UTC\":\"") + 7;
    return out.erase(at, out.find('"', at) - at);
  };
  const std::vector<cgi_fields> requests = {{{"q", "920"}}, {{"q", "921"}}, {{"q", "922"}}, {{"q", "923"}},
                                            {{"q", "900"}}, {{"q", "909"}}, {}};
  const int64_t ids[] = {11, 12, 13, 17, 31, 32, 33, 34, 35};
  const uint32_t states[] = {MONITOR_UP, MONITOR_WARN, MONITOR_DOWN, MONITOR_LOST, MONITOR_SUSPENDED,
                             MONITOR_DISABLED, MONITOR_MAINTENANCE, MONITOR_UNINITIALIZED};
  std::mt19937 random(1231);
  std::vector<std::string> before(requests.size());
  int moved = 0;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(ids[random() % 9]));
    const uint32_t to = states[random() % 8];
    switch (random() % 4) {
      case 0: {  // written directly, as a probe's step does, then counted
        m->state = to;
        config_status_advance_state();
        break;
      }
      case 1: {  // turned and back before anyone looks
        const uint32_t was = m->state;
        m->change_state(to);
        m->change_state(was);
        break;
      }
      case 2:
        if (step % 10 == 2) {  // a write: a monitor added to the box
          config_store_hold hold("test change", true);
          monitor(100 + step, "New", to, box);
          break;
        }
        [[fallthrough]];
      default: m->change_state(to); break;
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string fresh = text(requests[i], false);
      ASSERT_EQ(text(requests[i], true), fresh) << i;
      moved += fresh != before[i];
      before[i] = fresh;
    }
  }
  EXPECT_GT(moved, 120);
}

// The trees' replies (the tree of ajax/gettree, of ajax/treeinfo and of the list page's reply, and
// the list page's rows of containers) after every kind of change are the ones worked out with
// nothing kept: states one at a time and more at once than the state log holds, and writes that
// rename, add, delete, move between groups, switch off and on, put in maintenance, acknowledge,
// change many monitors at once, change a dependency, move a device and edit a SmartGroup's rule,
// and the writers' own handlers: the list's switch and suspend commands, the mass edit, SOAP's
// edits of a monitor and a device, and a device's settings page.
TEST_F(ListPageData, TreeRepliesAfterEveryKindOfChangeAreTheFreshOnes) {
  const std::string named = "<nv><ui><name>S</name></ui></nv>";
  add(3899979, 920, root, named + "<devices>false</devices><start>empty</start><constraints><c><mode>3</mode>"
                                  "<status>down</status></c></constraints>");
  add(3899979, 922, lab, named + "<devices>true</devices><start>empty</start><constraints><c><mode>3</mode>"
                                 "<status>warn</status></c></constraints>");
  kx6_group_obj* by_name = add(3899979, 924, sub_c, named + "<devices>false</devices><start>empty</start><constraints>"
                                                            "<c><mode>5</mode><name>name</name><regex>^C</regex></c>"
                                                            "</constraints>");
  // SmartGroups on values only writes change: a kind, "enabled", a device's type.
  add(3899979, 926, sub_d, named + "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode>"
                                   "<name>enabled</name><regex>\\i(false)</regex></c></constraints>");
  add(3899979, 928, root, named + "<devices>true</devices><start>full</start><constraints><c><mode>4</mode>"
                                  "<name>device.type</name><regex>\\i(server)</regex></c></constraints>");
  add(3899979, 930, lab, named + "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode>"
                                 "<name>type</name><regex>\\i(ping|http)</regex></c></constraints>");
  kx6_viewstate_obj* s = session(4243, "<vs><ui><x>1</x></ui><ui2><crumbs><group>909</group></crumbs></ui2></vs>");
  struct tree_request {
    int kind;  // 0 gettree, 1 treeinfo, 2 the list page
    cgi_fields query, body;
  };
  const std::vector<tree_request> requests = {
      {0, {}, {}},
      {0, {{"q", "910"}}, {{"u1", "900.909"}, {"u2", "900.902.904"}}},
      {0, {{"q", "903"}, {"qid", "912"}}, {}},
      {1, {{"nodes", "900;909;902;904;910"}, {"dofull", "1"}, {"doparents", "1"}}, {}},
      {1, {{"nodes", "911"}, {"dominimal", "1"}}, {}},
      {2, {{"q", "900"}}, {}},
      {2, {{"q", "909"}}, {}},
      {2, {{"q", "902"}}, {{"tree", "true"}}},
      {2, {{"q", "926"}}, {}},
      {2, {{"q", "928"}}, {}},
      {2, {{"q", "930"}}, {}},
  };
  // `members_again`: every SmartGroup works out its members again (with what is kept, when kept),
  // not the list the other call left for this version.
  const auto text = [&](const tree_request& r, bool kept, bool members_again = true) {
    keep_everything(kept);
    std::string out;
    {
      config_store_hold hold("test tree", false);
      if (members_again) config_mark_smartgroups_stale();
      if (r.kind == 0) EXPECT_TRUE(ajax_gettree_text(r.query, r.body, s, admin, out));
      else if (r.kind == 1) EXPECT_TRUE(ajax_treeinfo_text(r.query, r.body, admin, out));
      else ajax_proto_text(r.query, r.body, s, admin, out);
    }
    keep_everything(true);
    const size_t at = out.find("\"UTC\":\"");
    if (at != std::string::npos) out.erase(at + 7, out.find('"', at + 7) - at - 7);
    return out;
  };
  const uint32_t states[] = {MONITOR_UP,        MONITOR_WARN,     MONITOR_DOWN,        MONITOR_LOST,
                             MONITOR_SUSPENDED, MONITOR_DISABLED, MONITOR_MAINTENANCE, MONITOR_UNINITIALIZED,
                             MONITOR_LISTENING};
  kx6_group_obj* const places[] = {box, web, lab, sub_c, sub_d, servers, sub_b};
  std::mt19937 random(20261231);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  int64_t next_id = 200;
  std::vector<std::string> before(requests.size());
  // Half the writes of trees say what they changed, as an editing path that vouches does; the
  // others are unknown writes.
  const auto noted = [&](config_obj* r, bool vouch) {
    if (!vouch) return;
    config_journal_touched(r);
    ASSERT_TRUE(config_journal_vouch());
  };
  // The writers' own handlers save record files.
  kx_test::temp_folder files;
  config_set_store_root(files.path);
  struct store_root_back {
    ~store_root_back() { config_set_store_root("."); }
  } root_back;
  kx6_viewstate_obj* editor = session(4244);
  const auto page = [&](auto handler, const cgi_fields& q, const cgi_fields& b) {
    return webtest::call_page(handler, "post", 30000, true, q, b, editor, admin);
  };
  kx6_group_obj* const devices[] = {box, web};
  int moved = 0;
  for (int step = 0; step < 240; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const config_obj_array all = cfg_monitors().get_all();
    auto* m = static_cast<kx6_monitor_obj*>(all[pick(all.size())]);
    const std::string m_id = std::to_string(m->id());
    const auto parent_of = [](kx6_monitor_obj* mon) { return config_as_group(cfg_containers().peek(mon->parentid)); };
    switch (pick(21)) {
      case 0:
      case 1: m->change_state(states[pick(9)]); break;
      case 2: {  // written directly, as a probe's step does, then counted
        m->state = states[pick(9)];
        config_status_advance_state();
        break;
      }
      case 3: {  // more changes at once than the state log holds
        for (int i = 0; i < 9000; ++i) m->change_state(i % 2 ? MONITOR_UP : MONITOR_DOWN);
        m->change_state(states[pick(9)]);
        break;
      }
      case 4: {  // renamed: a monitor or a group
        config_store_hold hold("test rename", true);
        config_obj* r = pick(2) ? static_cast<config_obj*>(m) : places[pick(7)];
        xml_set_value(xml_find_path(r->tree(), "nv/ui", nullptr, nullptr, false), "name",
                      ("C renamed " + std::to_string(pick(100))).c_str());
        noted(r, pick(2));
        break;
      }
      case 5: {  // added
        config_store_hold hold("test add", true);
        monitor(next_id++, "Added", states[pick(9)], places[pick(7)]);
        break;
      }
      case 6: {  // deleted
        if (all.size() < 6) break;
        config_store_hold hold("test delete", true);
        const config_ref kept_alive = cfg_monitors().find(m->id());
        if (kx6_group_obj* p = parent_of(m)) p->remove_child(m->id());
        cfg_monitors().remove(m->id());
        break;
      }
      case 7: {  // moved to another group or device
        config_store_hold hold("test move", true);
        kx6_group_obj* to = places[pick(7)];
        if (kx6_group_obj* p = parent_of(m)) p->remove_child(m->id());
        to->adopt(m);
        m->parentid = to->id();
        break;
      }
      case 8: {  // switched off or on
        config_store_hold hold("test enable", true);
        const bool off = m->state != MONITOR_DISABLED;
        xml_set_value(m->tree(), "enabled", off ? "false" : "true");
        m->change_state(off ? MONITOR_DISABLED : MONITOR_UNINITIALIZED);
        noted(m, pick(2));
        break;
      }
      case 9: {  // in maintenance, or out of it
        config_store_hold hold("test maintenance", true);
        m->change_state(m->state == MONITOR_MAINTENANCE ? MONITOR_UP : MONITOR_MAINTENANCE);
        break;
      }
      case 10: {  // acknowledged
        config_store_hold hold("test acknowledge", true);
        xml_set_value(m->tree(), "ack", "1");
        noted(m, pick(2));
        break;
      }
      case 11: {  // a bulk write: many monitors switched and set at once
        config_store_hold hold("test bulk", true);
        const bool vouch = pick(2);
        for (config_obj* r : all)
          if (pick(2)) {
            auto* each = static_cast<kx6_monitor_obj*>(r);
            xml_set_value(each->tree(), "enabled", pick(3) ? "true" : "false");
            each->change_state(states[pick(9)]);
            noted(each, vouch);
          }
        // A device's type, given as a new tree.
        kx6_group_obj* device = pick(2) ? box : web;
        xml_ptr copy(xml_clone(device->tree()));
        xml_set_value_at_path(copy.get(), "props/type", pick(2) ? "server" : "router");
        EXPECT_TRUE(device->attach_tree(copy.release(), true));
        break;
      }
      case 12: {  // a dependency of the box, or one no longer
        config_store_hold hold("test dependency", true);
        if (box->dependencies().peek(m->id())) box->dependencies().remove(m->id());
        else box->dependencies().insert(m);
        break;
      }
      case 13: {  // the web device moved between groups
        config_store_hold hold("test device", true);
        kx6_group_obj* from = web->parent_id() == sub_a->id() ? sub_a : sub_d;
        kx6_group_obj* to = from == sub_a ? sub_d : sub_a;
        from->remove_child(web->id());
        to->adopt(web);
        web->set_parent_id(to->id());
        break;
      }
      case 15: {  // switched off or on by the list's command, for a monitor or all below a container
        const std::string id = pick(3) ? m_id : std::to_string(places[pick(7)]->id());
        page(cgi_monitors_disable, {{"enable", pick(2) ? "true" : "false"}}, {{"id", id}});
        break;
      }
      case 16: {  // suspended by the list's command, or resumed
        page(cgi_monitors_suspend, {{"duration", pick(2) ? "600" : "0"}}, {{"id", m_id}});
        break;
      }
      case 17: {  // switches and a name by the mass edit, for one or two monitors
        const std::string other = std::to_string(all[pick(all.size())]->id());
        const webtest::page_reply r = page(cgi_monitors_massedit, {{"ajax", "true"}},
                                           {{"c0", "x(enabled)"},
                                            {"c1", "x(nv/ui/name)"},
                                            {m_id + ":0", pick(2) ? "false" : "true"},
                                            {other + ":0", pick(2) ? "false" : "true"},
                                            {other + ":1", "C mass " + std::to_string(pick(9))}});
        EXPECT_NE(r.body.find("\"err\":[]"), std::string::npos) << r.body;
        break;
      }
      case 18: {  // a monitor's switch or a device's type through SOAP's edits
        const bool device = pick(2);
        xml_ptr def;
        {
          config_store_hold hold("test soap", false);
          def = device ? devices[pick(2)]->copy_for_save() : m->copy_for_save();
        }
        if (device) xml_set_value_at_path(def.get(), "props/type", pick(2) ? "server" : "hub");
        else xml_set_value(def.get(), "enabled", pick(2) ? "false" : "true");
        EXPECT_TRUE(device ? soap_edit_group(def.get(), admin) : soap_edit_monitor(def.get(), admin))
            << soap_take_refusal();
        break;
      }
      case 19: {  // a device's type saved on its settings page
        const std::string id = std::to_string(devices[pick(2)]->id());
        const webtest::page_reply r = page(cgi_groups_edit, {{"id", id}, {"save", "true"}},
                                           {{"object/props/type", pick(2) ? "Server" : "router"}});
        EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
        break;
      }
      default: {  // the SmartGroup's rule edited
        config_store_hold hold("test rule", true);
        const xml_obj* rules = xml_find_child(by_name->tree(), "constraints");
        xml_set_value(rules->first->child, "regex", pick(2) ? "^C" : "^(D|L)");
        noted(by_name, pick(2));
        break;
      }
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));

      const std::string fresh = text(requests[i], false);
      ASSERT_EQ(text(requests[i], true), fresh);
      ASSERT_EQ(text(requests[i], true, false), fresh);
      moved += fresh != before[i];
      before[i] = fresh;
    }
  }
  EXPECT_GT(moved, 240);
}

TEST_F(ListPageData, SelectionSummaryHeadings) {
  EXPECT_EQ(atom({}, {}), "h\n");
  EXPECT_EQ(last, "[{\"type\":\"h\",\"nodes\":[]}]");
  // A group with two sub-groups and five monitors below.
  EXPECT_EQ(atom({}, {{"id", "909"}}), "h\n  grp 8 Groups (3) g\n    grp.909 0_4 Lab g\n"
                                       "    grp.911 0_4 Sub D g\n    grp.910 2_4 Sub C g\n");
  EXPECT_NE(last.find("\"lbl\":\"Groups \\u00283\\u0029\""), std::string::npos) << last;
  std::string r = atom({{"forcedel", "TRUE"}}, {{"id", "909"}});
  EXPECT_EQ(r.substr(r.find("  mon ")), "  mon 9 Monitors (5) m\n    mon.35 0 D2 m\n    mon.33 2 C2 m\n"
                                          "    mon.32 6 C1 m\n    mon.34 6 D1 m\n    mon.31 6 L1 m\n");
  // A device without "forcedel": the device and all its monitors; a group keeps its devices out.
  EXPECT_EQ(atom({}, {{"id", "903"}}), "h\n  dev d Devices (1) o\n    dev.903 1_9 Box g\n"
                                       "  mon 9 Monitors (3) m\n    mon.12 1 Beta m\n"
                                       "    mon.13 2 Gamma (db) \"x\" m\n    mon.11 6 Alpha m\n");
  r = atom({}, {{"id", "902"}});
  EXPECT_EQ(r.find("dev"), std::string::npos) << r;
  EXPECT_NE(r.find("Groups (3)"), std::string::npos) << r;
  // The system containers are invalid, in reverse posting order, each posting once more; an id
  // posted twice is listed once; junk and unknown ids are left out.
  r = atom({}, {{"id", "900"}, {"id", "17"}, {"id", "901"}, {"id", "17"}, {"id", "900"}, {"id", "1x"}, {"id", "-"},
                {"id", "4242"}, {"id", "906"}, {"id", "907"}});
  EXPECT_EQ(r, "h\n  grp 8 Groups (2) g\n    grp.907 8_5 10.0.0.0 g\n    grp.906 8_6 Failing g\n"
               "  mon 9 Monitors (1) m\n    mon.17 6 Loose m\n"
               "inv 9 Invalid Selection (3) g\n  inv.900 0_1 My Network g\n  inv.901 1_2 All Managed Devices g\n"
               "  inv.900 0_1 My Network g\n")
      << last;
  std::string refused;
  EXPECT_FALSE(ajax_atom_text({}, {}, nobody, refused));
}

// The rows of a selection are sorted by an unstable sort, so a reply is the same only when the
// selected records come in the order a walk of the whole registry meets them; they are looked up
// by id instead of walking 50,000 monitors for a device's ten.
TEST_F(ListPageData, SelectedRecordsComeInRegistryOrder) {
  // Record 12 replaced: it keeps its place. Record 36 added last, with the lowest id of none.
  cfg_monitors().insert(cfg_monitors().find(12).get());
  monitor(36, "Late", MONITOR_UP, sub_d);
  using ids = std::unordered_set<int64_t>;
  auto walk = [](const config_obj_collection& registry, const ids& a, const ids* b) {
    std::vector<int64_t> out;
    for (const auto& e : registry.entries())
      if (a.count(e.id) || (b && b->count(e.id))) out.push_back(e.id);
    return out;
  };
  struct row {
    const char* what;
    ids a, b;
    bool with_b;
  };
  const row rows[] = {
      {"nothing", {}, {}, false},
      {"posted against the registry's order", {35, 11, 36, 13, 12}, {}, false},
      {"unknown ids and a container's id", {4242, 17, 903, -1, 0}, {}, false},
      {"both sets, overlapping", {33, 12}, {12, 17, 31}, true},
      {"the second set alone", {}, {34, 11}, true},
  };
  for (const row& r : rows) {
    for (const config_obj_collection* registry : {static_cast<const config_obj_collection*>(&cfg_monitors()),
                                                  static_cast<const config_obj_collection*>(&cfg_containers())}) {
      std::vector<int64_t> got;
      for (const auto* e : registry_entries_of(*registry, r.a, r.with_b ? &r.b : nullptr)) got.push_back(e->id);
      EXPECT_EQ(got, walk(*registry, r.a, r.with_b ? &r.b : nullptr)) << r.what;
    }
  }
  // The rows of a device's detail follow: the same reply as before the records moved in the
  // registry, with the replaced one in its place.
  const std::string rows_text = line_of(proto({{"q", "903"}}, {}, session(4243)), "rs");
  EXPECT_NE(rows_text.find("12:m"), std::string::npos) << rows_text;
}

}  // namespace
