// The SmartGroup pages (filters/add, edit, clone, del, sublist), the monitor list search (filters/load,
// filters/quickload) and the scan links (monitors/scan2, monitors/scanfwd), driven through their
// handlers over a small store whose record files go to a temporary folder. The quick search's list
// data is checked against Python's re over the same names, addresses and tags.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "config/smartgroup_obj.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/script_runner.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/status/status_data.h"
#include "tests/web/web_test_support.h"

namespace T = config_typeid;

namespace {

// Runs the page handlers on a small store and checks three things after a request: the redirect,
// the session's tree and the record files. The editor's working state lives in the session:
// "object" is the SmartGroup being edited and "event/results/obj" the rule open in the sub-editor,
// so requests build on each other and their order matters. Most of the expected rule lists are
// written in the one-line form that rules_of gives. The quick search is tested on the criteria it
// builds, on reading them back, and on the rows they select.
const std::string loc = "http://h/cfg/cgi?sid=77&area=";

using handler = bool (*)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                         kx6_user_obj*);

// A rule list as "name:key=value,...;" in order, "subid" and "dirty" included.
std::string rules_of(const xml_obj* tree) {
  const xml_obj* list = tree ? xml_find_child(tree, "constraints") : nullptr;
  if (!list) return "<none>";
  std::string out;
  for (const xml_item* it = list->first; it; it = it->next) {
    if (!it->is_element()) continue;
    out += std::string(it->name) + ":";
    bool first = true;
    for (const xml_item* v = it->child->first; v; v = v->next) {
      // Nested elements are left out, so a rule shows its plain values in stored order, as in
      // "constraint:subid=0,mode=3,status=down;".
      if (v->is_element()) continue;
      out += std::string(first ? "" : ",") + v->name + "=" + v->text;
      first = false;
    }
    out += ";";
  }
  return out;
}

// Each test gets a fresh set of groups, monitors and session, and the helpers below turn the usual
// editor requests into single calls that check their own redirects.
class SmartGroupPages : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    // A fatal failure inside open_pages leaves that function alone, so it has to be caught here to
    // stop the rest of the setup from running on a session that isn't open.
    ASSERT_NO_FATAL_FAILURE(open_pages());
    // My Network (1) > A (10) > device D (20) with "web one" (100, up) and "mail" (101, down); the
    // SmartGroup Smart (12) under A adds the down monitors.
    root = group(T::root_group, 1, "My Network", nullptr);
    // The root's id is published before the other groups are built beneath it.
    cfg_root_group_id() = 1;
    orphans = group(T::orphaned_group, 2, "Orphaned Objects", root);
    cfg_singleton_set(T::orphaned_group, orphans);
    a = group(T::group, 10, "A", root);
    smart = add(T::smart_group, 12, a,
                "<nv><ui><name>Smart</name></ui></nv><start>empty</start><devices>true</devices><constraints>"
                "<constraint><subid>0</subid><mode>3</mode><status>down</status></constraint></constraints>"
                "<tags><t0><name>owner</name><value>ops</value></t0></tags>");
    // Smart and A also get record files, because the clone and delete test compares what is on
    // disk with what is in the store.
    ASSERT_TRUE(config_write_object_file(smart->copy_for_save(), 12));
    ASSERT_TRUE(config_write_object_file(a->copy_for_save(), 10));
    d = add(T::device, 20, a, "<nv><ui><name>D</name></ui></nv>");
    web = monitor(100, "web one", MONITOR_UP, d, "<nv><addr>127.0.0.1</addr></nv>");
    mail = monitor(101, "mail", MONITOR_DOWN, d, "<nv><addr>127.0.0.2</addr></nv>");
  }

  using reply = webtest::page_reply;
  // Query and body fields are passed apart, as the handlers take them. With no user given, the
  // request is the admin's.
  reply call(handler h, bool post, const cgi_fields& q, const cgi_fields& body = {}, kx6_user_obj* who = nullptr) {
    return webtest::call_page(h, post ? "post" : "get", 5000, true, q, body, s, who ? who : admin);
  }
  // The pointer belongs to the session's tree, so it is looked up anew for each use and not kept
  // across requests that may replace the copy.
  xml_obj* edit_object() { return xml_find_child(s->tree(), "object"); }
  // Reads the record file and not the store, so a test sees what a save really wrote. The result
  // is empty when there is no file, which is how the delete test knows that the file is gone.
  xml_ptr stored(uint32_t type, int64_t id) {
    int64_t rid = 0;
    uint32_t t = 0;
    const char* error = nullptr;
    return config_read_object_file(config_record_path(type, id), &rid, &t, &error);
  }
  // A new SmartGroup's id after filters/add without one.
  std::string start_add() {
    // A request without an id makes the handler choose one, start the copy in the session and
    // redirect to itself with that id.
    reply r = call(cgi_filters_add, false, {});
    const std::string id = xml_get_text(edit_object(), "id", "");
    EXPECT_EQ(r.location, loc + "filters&action=add&id=" + id + "&");
    return id;
  }
  // Adds a rule through the sub-editor and keeps it; the rule's subid.
  std::string add_rule(handler h, const std::string& id, const cgi_fields& fields) {
    // Both pages share the sub-editor, but each redirects to its own action, so the expected word
    // follows from the handler.
    const char* action = h == cgi_filters_add ? "add" : "edit";
    // Step one opens a working copy of a new rule in the session. Its subid is chosen there and
    // has to be read back, since the next two requests must name it.
    reply r = call(h, false, {{"id", id}, {"addaction", "true"}});
    const std::string sub = xml_get_text(s->tree(), "event/results/obj/subid", "");
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
    EXPECT_NE(r.body.find("id=\"subform\" data-subid=\"" + sub + "\""), std::string::npos) << r.body;
    // Step two posts the fields into the working copy. The redirect keeps the subid, so the
    // sub-editor stays open.
    r = call(h, true, {{"id", id}, {"subid", sub}}, fields);
    EXPECT_EQ(r.location, loc + "filters&action=" + action + "&id=" + id + "&subid=" + sub + "&");
    // Step three saves without fields: it moves the working copy into the list, and the redirect
    // loses the subid.
    r = call(h, true, {{"id", id}, {"subid", sub}, {"save", "true"}});
    EXPECT_EQ(r.location, loc + "filters&action=" + action + "&id=" + id + "&");
    return sub;
  }
  std::string rules() { return rules_of(edit_object()); }

  // Plain pointers into the store's records, good for as long as a test leaves those records in
  // place.
  kx6_group_obj *root = nullptr, *orphans = nullptr, *a = nullptr, *smart = nullptr, *d = nullptr;
  kx6_monitor_obj *web = nullptr, *mail = nullptr;
};

}  // namespace

TEST_F(SmartGroupPages, BuildASmartGroupThroughTheEditorAndSaveIt) {
  const std::string id = start_add();
  // Cancelling a rule opened by addaction leaves the list as it was.
  reply r = call(cgi_filters_add, false, {{"id", id}, {"addaction", "true"}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_EQ(rules(), "") << "the new rule is not in the list yet";
  EXPECT_EQ(rules_of(xml_find_path(s->tree(), "event/results", nullptr, nullptr, false)), "<none>");
  // A new rule starts out as a pattern rule, mode 5, which is why the later add_rule calls can
  // post a regex and nothing else.
  EXPECT_EQ(std::string(xml_get_text(s->tree(), "event/results/obj/mode", "")), "5");
  const std::string opened = xml_get_text(s->tree(), "event/results/obj/subid", "");
  r = call(cgi_filters_add, false, {{"id", id}, {"subid", opened}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "filters&action=add&id=" + id + "&");
  EXPECT_EQ(rules(), "");
  // Cancel drops the whole event, not just the rule, so no working copy is left for a later
  // request to pick up.
  EXPECT_EQ(xml_find_child(s->tree(), "event"), nullptr);

  const std::string down = add_rule(cgi_filters_add, id, {{"event/results/obj/mode", "3"},
                                                          {"event/results/obj/status", "down"},
                                                          {"event/results/obj/name", ""}});
  // The empty name is stored as well, and the rule is marked dirty because it changed in this
  // session.
  EXPECT_EQ(rules(), "constraint:subid=" + down + ",mode=3,status=down,name=,dirty=true;");
  const std::string web_rule = add_rule(cgi_filters_add, id, {{"event/results/obj/regex", "^web"}});
  EXPECT_NE(web_rule, down);
  // "moveup" on the first rule changes nothing but still redirects.
  const std::string before = rules();
  r = call(cgi_filters_add, false, {{"id", id}, {"moveup", down}});
  EXPECT_EQ(r.location, loc + "filters&action=add&id=" + id + "&");
  EXPECT_EQ(rules(), before);
  r = call(cgi_filters_add, false, {{"id", id}, {"moveup", web_rule}});
  EXPECT_EQ(r.location, loc + "filters&action=add&id=" + id + "&");
  // rfind with position 0 tests for a prefix: the web rule must now be the first in the list.
  EXPECT_EQ(rules().rfind("constraint:subid=" + web_rule, 0), 0u) << rules();
  // A third rule, then unlink other than "true" deletes nothing; "true" deletes both ticked ones.
  const std::string third = add_rule(cgi_filters_add, id, {{"event/results/obj/regex", "nothing"}});
  // Ticked rules arrive as repeated "id" fields in the body, while the "id" in the query is the
  // SmartGroup's own.
  r = call(cgi_filters_add, true, {{"id", id}, {"unlink", "yes"}}, {{"id", third}, {"id", web_rule}});
  EXPECT_EQ(xml_count_elements(xml_find_child(edit_object(), "constraints")), 3u);
  // "x1" names no rule and is passed over without stopping the others: of three rules two go, and
  // the down rule stays.
  r = call(cgi_filters_add, true, {{"id", id}, {"unlink", "true"}}, {{"id", third}, {"id", "x1"}, {"id", web_rule}});
  EXPECT_EQ(r.location, loc + "filters&action=add&id=" + id + "&");
  EXPECT_EQ(xml_count_elements(xml_find_child(edit_object(), "constraints")), 1u) << rules();
  // The pattern rule is put back because the saved SmartGroup is later expected to select by state
  // and by name.
  add_rule(cgi_filters_add, id, {{"event/results/obj/regex", "^web"}});
  EXPECT_EQ(xml_count_elements(xml_find_child(edit_object(), "constraints")), 2u) << rules();

  r = call(cgi_filters_add, false, {{"id", id}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  EXPECT_NE(r.body.find("<title>Add Smart Group</title>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Add by state"), std::string::npos);
  EXPECT_EQ(cfg_containers().find(std::stoll(id)), nullptr) << "nothing is stored before the save";

  // The angle brackets in the name check that it survives being written to XML and read again.
  r = call(cgi_filters_add, true, {{"id", id}, {"save", "true"}}, {{"object/nv/ui/name", "Failing <or> web"}, {"object/devices", "false"}, {"object/start", "empty"}});
  EXPECT_EQ(r.location, loc + "filters&action=list&");
  xml_ptr file = stored(T::smart_group, std::stoll(id));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(xml_get_text(file.get(), "nv/ui/name", "")), "Failing <or> web");
  const std::string saved = rules_of(file.get());
  // The dirty mark belongs to the editing session and must not reach the record file.
  EXPECT_EQ(saved.find("dirty"), std::string::npos) << saved;
  std::set<std::string> subids;
  for (const xml_item* it = xml_find_child(file.get(), "constraints")->first; it; it = it->next)
    if (it->is_element()) {
      // insert reports false for a value already in the set, so a subid used twice fails here.
      EXPECT_TRUE(subids.insert(xml_get_text(it->child, "subid", "")).second) << saved;
    }
  EXPECT_EQ(subids.size(), 2u);
  kx6_filter_obj* made = dynamic_cast<kx6_filter_obj*>(cfg_containers().find(std::stoll(id)).get());
  ASSERT_NE(made, nullptr);
  // The SmartGroup starts empty and takes monitors: the state rule adds mail (101) and "^web" adds
  // web one (100), which makes two.
  EXPECT_EQ(made->members(true, false).size(), 2u) << xml_to_string(made->tree(), "f", false, 0);

  // ajax/json for its id lists exactly what its rules select: the down monitor and the web one.
  std::string json;
  ASSERT_TRUE(ajax_json_text({{"q", id}, {"preset", "noc"}}, {}, s, admin, json));
  // With exceptions switched off, a malformed reply gives a discarded value, and the check below
  // can then print the text.
  nlohmann::json reply_json = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(reply_json.is_discarded()) << json;
  std::set<std::string> rows;
  for (const auto& row : reply_json["rs"]) {
    const auto& rid = row["r"]["id"];
    // A row's id may be a JSON string or a number; both are brought to the same digits before they
    // are compared.
    rows.insert(rid.is_string() ? rid.get<std::string>() : rid.dump());
  }
  EXPECT_EQ(rows, (std::set<std::string>{"100", "101"})) << json;

  // Edit: an unknown id is 404, a stale one goes back to the list.
  r = call(cgi_filters_edit, false, {{"id", "999"}});
  EXPECT_EQ(r.status, "HTTP/1.1 404 Object not found");
  r = call(cgi_filters_edit, false, {{"id", "10"}});
  EXPECT_EQ(r.status, "HTTP/1.1 404 Object not found") << "a plain group is no SmartGroup";
  // The set is sorted by subid, not by place in the list, so this may name the rule already on
  // top; the redirect is the same either way.
  r = call(cgi_filters_edit, false, {{"id", id}, {"moveup", *subids.begin()}});
  EXPECT_EQ(r.location, loc + "filters&action=edit&id=" + id + "&");
  // Apply writes the record file as save does, but returns to the edit page instead of the list.
  r = call(cgi_filters_edit, true, {{"id", id}, {"apply", "true"}}, {{"object/nv/ui/name", "Renamed"}});
  EXPECT_EQ(r.location, loc + "filters&action=edit&id=" + id + "&");
  file = stored(T::smart_group, std::stoll(id));
  EXPECT_EQ(std::string(xml_get_text(file.get(), "nv/ui/name", "")), "Renamed");
  r = call(cgi_filters_edit, false, {{"id", id}});
  EXPECT_NE(r.body.find("<title>Edit Smart Group</title>"), std::string::npos) << r.body;
}

TEST_F(SmartGroupPages, TheSubEditorOfAStoredRuleAndItsStaleCases) {
  reply r = call(cgi_filters_edit, false, {{"id", "12"}, {"subid", "0"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  // The event records whose rule is open: its sponsor is the SmartGroup's id and its description
  // carries the subid.
  EXPECT_EQ(s->get_event_sponsor(), 12);
  EXPECT_TRUE(s->event_desc_is("viewsubid:0"));
  // A subid that names no rule goes back to the page without it.
  r = call(cgi_filters_edit, false, {{"id", "12"}, {"subid", "7"}});
  EXPECT_EQ(r.location, loc + "filters&action=edit&id=12&");
  // Apply keeps the sub-editor open, with the working copy moved into the rule.
  call(cgi_filters_edit, false, {{"id", "12"}, {"subid", "0"}});
  // Apply with a field in the same request does both steps at once: the status goes into the
  // working copy, and that goes into the rule.
  r = call(cgi_filters_edit, true, {{"id", "12"}, {"subid", "0"}, {"apply", "true"}},
           {{"event/results/obj/status", "warn"}});
  EXPECT_EQ(r.location, loc + "filters&action=edit&id=12&subid=0&");
  // The rule keeps its subid and its mode; the status has gone from down to warn in the editor
  // copy.
  EXPECT_EQ(rules(), "constraint:subid=0,mode=3,status=warn,dirty=true;");
  // A stale add (an id that is a stored container) goes back to the list.
  r = call(cgi_filters_add, false, {{"id", "12"}});
  EXPECT_EQ(r.location, loc + "filters&action=list&");
  r = call(cgi_filters_edit, false, {{"id", "12"}, {"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "filters&action=list&");
}

// Python's html.parser reads the rules' "Tests" cells and the sub-editor's group, one a line.
const char* const kRuleCells = R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__()
        self.cells, self.open = [], None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if (tag == 'td' and a.get('class') == 'tests') or a.get('id') == 'sub-group':
            self.open = tag
            self.cells.append('')
    def handle_endtag(self, tag):
        if tag == self.open:
            self.open = None
    def handle_data(self, d):
        if self.open:
            self.cells[-1] += d
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read())
print('|'.join(p.cells))
)";

// A rule naming a group that was deleted reads as such on the page, not as a bare id, and selects
// nothing: adding its members adds none, removing them keeps the rest.
TEST_F(SmartGroupPages, ARuleOfADeletedGroupSaysSoAndSelectsNothing) {
  // The page is read by a real HTML parser in Python, so the test is skipped where the interpreter
  // is missing.
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  // The group to be deleted holds a device with a monitor of its own, 102, so a rule that still
  // reached it would show in the member sets.
  kx6_group_obj* old = group(T::group, 31, "Old", root);
  kx6_group_obj* e = add(T::device, 21, old, "<nv><ui><name>E</name></ui></nv>");
  monitor(102, "old web", MONITOR_UP, e, "<nv><addr>127.0.0.3</addr></nv>");
  // Mode 1 adds a group's members and mode 0 removes them. The first rule names the surviving
  // group A, the other two name group 31.
  const std::string rules_xml = "<constraints><constraint><subid>0</subid><mode>1</mode><id>10</id></constraint>"
                                "<constraint><subid>1</subid><mode>1</mode><id>31</id></constraint>"
                                "<constraint><subid>2</subid><mode>0</mode><id>31</id></constraint></constraints>";
  auto* adding = static_cast<kx6_filter_obj*>(
      add(T::smart_group, 13, a, "<nv><ui><name>Kept</name></ui></nv><start>empty</start>" + rules_xml));
  // This one starts full and removes group 31, which covers the opposite direction: a removal
  // naming a missing group must not empty the list.
  auto* removing = static_cast<kx6_filter_obj*>(
      add(T::smart_group, 14, a,
          "<nv><ui><name>All but Old</name></ui></nv><start>full</start><constraints><constraint><subid>0</subid>"
          "<mode>0</mode><id>31</id></constraint></constraints>"));
  ASSERT_TRUE(config_write_object_file(adding->copy_for_save(), 13));
  {
    config_changeset changes;
    // The group goes through a change set, and the inner block ends that change set before any
    // page is requested.
    ASSERT_TRUE(changes.remove_object(root, old, true));
    ASSERT_TRUE(changes.commit());
  }
  ASSERT_FALSE(cfg_containers().find(31));
  reply r = call(cgi_filters_edit, false, {{"id", "13"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", kRuleCells, r.body), "A|Deleted Group (31)|Deleted Group (31)\n")
      << r.body;
  // With a rule open, the sub-editor's own group option is on the page as well, so the parser
  // finds a fourth cell.
  r = call(cgi_filters_edit, false, {{"id", "13"}, {"subid", "1"}});
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", kRuleCells, r.body),
            "A|Deleted Group (31)|Deleted Group (31)|Deleted Group (31)\n")
      << r.body;
  // Ids are gathered into a set because the order of the members doesn't matter here.
  const auto ids = [](kx6_filter_obj* f) {
    std::set<int64_t> out;
    for (config_obj* m : f->members(true, false)) out.insert(m->id());
    return out;
  };
  // Starting empty, the rule for A adds 100 and 101; the two rules for group 31 find nothing to
  // add or to take away.
  EXPECT_EQ(ids(adding), (std::set<int64_t>{100, 101}));
  // Starting full, the list holds the monitors that are left. Monitor 102 went with its group, so
  // 100 and 101 remain.
  EXPECT_EQ(ids(removing), (std::set<int64_t>{100, 101}));
}

// Each rule says what it tests by its kind, in words: a pattern rule the word of its list column (a
// property path that is no column stands as it is), a group rule its group, a state rule the state,
// a tag rule the tag; values a rule kept from another kind are not shown. The rule's kind is said
// once, in words, with no bare mode number.
TEST_F(SmartGroupPages, RulesNameWhatTheyTestInWords) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  const struct {
    // Several rows carry values of more than one kind, such as a group rule that still has a name;
    // the mode decides which of them is shown.
    const char* values;
    const char* shown;
  } cases[] = {{"<mode>5</mode><name>device.type</name>", "Device type"},
               {"<mode>4</mode><name>state.text</name>", "State"},
               {"<mode>5</mode><name>mon.parent.name</name>", "Device name"},
               {"<mode>5</mode><name>nv/addr</name>", "Address"},
               {"<mode>5</mode><name>nv/ui/name</name>", "Name"},
               {"<mode>5</mode><name>nv/port</name>", "nv/port"},
               {"<mode>1</mode><name>nv/ui/name</name><id>10</id>", "A"},
               {"<mode>3</mode><name>nv/ui/name</name><status>down</status>", "down"},
               {"<mode>7</mode><name>nv/ui/name</name><tagname>owner</tagname>", "owner"}};
  // The record and the expected text grow in one loop, so the cells are compared in the order of
  // the table above.
  std::string rules_xml = "<constraints>", want;
  int subid = 0;
  for (const auto& c : cases) {
    // Each rule also gets the regex "x", which must not appear in the cell of any kind, since the
    // cell says what is tested and not for what.
    rules_xml += "<constraint><subid>" + std::to_string(subid++) + "</subid>" + c.values + "<regex>x</regex></constraint>";
    want += std::string(want.empty() ? "" : "|") + c.shown;
  }
  add(T::smart_group, 15, a, "<nv><ui><name>Words</name></ui></nv><start>empty</start>" + rules_xml + "</constraints>");
  const reply r = call(cgi_filters_edit, false, {{"id", "15"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", kRuleCells, r.body), want + "\n") << r.body;
  // The text is cut from the rules table onwards, so nothing earlier on the page can upset the two
  // checks that follow.
  const std::string rules_table = r.body.substr(r.body.find("id=\"rules\""));
  EXPECT_EQ(rules_table.find("<th>Mode</th>"), std::string::npos) << r.body;
  EXPECT_EQ(rules_table.find("class=\"mode\""), std::string::npos) << r.body;
}

// A group rule's group is chosen in the walk of the containers, never typed as an id: the sub-editor
// posts the id of the group its list holds, which shows the rule's group by name.
TEST_F(SmartGroupPages, TheSubEditorChoosesARulesGroupInTheWalk) {
  // The rule names device 20: a device is a container too, so it can stand as a rule's group.
  add(T::smart_group, 16, a,
      "<nv><ui><name>Members</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid><mode>1"
      "</mode><id>20</id></constraint></constraints>");
  reply r = call(cgi_filters_edit, false, {{"id", "16"}, {"subid", "0"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  // The select holds the rule's present group and an empty choice. The group's option carries the
  // id by which the parser in the tests above finds the sub-editor's cell.
  EXPECT_NE(r.body.find("<select name=\"event/results/obj/id\" id=\"sub-id\"><option value=\"\">(none)</option>"
                        "<option id=\"sub-group\" value=\"20\" selected>D</option></select>"),
            std::string::npos)
      << r.body;
  // data-for ties the picker to the select by its element id, so the two must be changed together.
  EXPECT_NE(r.body.find("class=\"monpick\" data-for=\"sub-id\" data-pick=\"containers\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<script src=\"/js/kxmonpick.js\"></script>"), std::string::npos);
  EXPECT_EQ(r.body.find("type=\"text\" name=\"event/results/obj/id\""), std::string::npos) << "no typed id";
  // Another group chosen there is what the rule then holds.
  r = call(cgi_filters_edit, true, {{"id", "16"}, {"subid", "0"}, {"save", "true"}}, {{"event/results/obj/id", "10"}});
  EXPECT_EQ(r.location, loc + "filters&action=edit&id=16&");
  EXPECT_EQ(rules(), "constraint:subid=0,mode=1,id=10,dirty=true;");
}

TEST_F(SmartGroupPages, CloneNamesKeepOrDropTagsAndDeleteTakesOnlySmartGroups) {
  struct Case {
    const char* name;
    const char* stored_name;  // null: no name at all
    // Whether the request comes from the admin or from the plain user made below. The plain user's
    // clone must lose its tags.
    bool tag_right;
    const char* want_name;
    const char* want_tags;
  } cases[] = {
      {"no name", nullptr, true, "[cloned]", "owner"},
      {"trailing blanks", "Down ones \t ", true, "Down ones [cloned]", "owner"},
      {"blanks both sides", "  x  ", false, "x [cloned]", ""},
  };
  kx6_user_obj* plain = user(6, "<monitors>15</monitors>");
  // The cases share one source record, and the clones of earlier cases stay in the store, so each
  // case rewrites the source's name first.
  for (const Case& c : cases) {
    xml_ptr tree = smart->copy_for_save();
    // The first case removes the whole nv element from the source, so in the second this call has
    // to build the path again.
    if (c.stored_name) xml_set_value_at_path(tree.get(), "nv/ui/name", c.stored_name);
    else xml_free(xml_remove_child(tree.get(), xml_find_child(tree.get(), "nv")));
    // release hands the changed tree over to the record, which replaces the one it had.
    ASSERT_TRUE(smart->attach_tree(tree.release(), true));
    std::set<int64_t> before;
    // The handler doesn't report the clone's id, so it is found as the one id that wasn't in the
    // store before the request.
    for (const auto& e : cfg_containers().entries()) before.insert(e.id);
    // A plain group and a malformed id are posted beside the SmartGroup; they must neither be
    // cloned nor stop the clone.
    reply r = call(cgi_filters_clone, true, {}, {{"id", "12"}, {"id", "10"}, {"id", "abc"}}, c.tag_right ? admin : plain);
    EXPECT_EQ(r.location, loc + "filters&action=list&") << c.name;
    int64_t clone = 0;
    for (const auto& e : cfg_containers().entries())
      if (!before.count(e.id)) {
        EXPECT_EQ(clone, 0) << c.name << ": only the SmartGroup is cloned";
        clone = e.id;
      }
    ASSERT_NE(clone, 0) << c.name;
    xml_ptr file = stored(T::smart_group, clone);
    ASSERT_TRUE(file) << c.name;
    // The name is trimmed before the mark is added: "  x  " gives "x [cloned]". A source without a
    // name gives the mark alone, with no blank before it.
    EXPECT_EQ(std::string(xml_get_text(file.get(), "nv/ui/name", "-")), c.want_name) << c.name;
    // A clone starts disabled.
    EXPECT_EQ(std::string(xml_get_text(file.get(), "enabled", "-")), "false") << c.name;
    EXPECT_EQ(std::string(xml_get_text(file.get(), "tags/t0/name", "")), c.want_tags) << c.name;
    // Without the right to tags the element is still there but empty, so its presence is checked
    // apart from its content.
    EXPECT_NE(xml_find_child(file.get(), "tags"), nullptr) << c.name;
    EXPECT_EQ(rules_of(file.get()), "constraint:subid=0,mode=3,status=down;") << c.name;
    // The clone sits under the source's parent, in the record and in the parent's file.
    EXPECT_EQ(std::string(xml_get_text(file.get(), "parentid", "-")), "10") << c.name;
    EXPECT_TRUE(a->children().contains(clone)) << c.name;
    xml_ptr parent = stored(T::group, 10);
    // The id is searched for between ">" and "<", so that it can't match as part of a longer
    // number.
    EXPECT_NE(xml_to_string(parent.get(), "g", false, 0).find(">" + std::to_string(clone) + "<"), std::string::npos)
        << c.name;
  }

  // Delete: the group and the device posted beside the SmartGroup stay.
  reply r = call(cgi_filters_del, true, {}, {{"id", "10"}, {"id", "20"}, {"id", "12"}});
  EXPECT_EQ(r.location, loc + "filters&action=list&");
  EXPECT_EQ(cfg_containers().find(12), nullptr);
  EXPECT_FALSE(stored(T::smart_group, 12)) << "its file is gone";
  // Group 10 and device 20 were posted in the same request, before the SmartGroup, and must
  // neither be deleted nor end the work early.
  EXPECT_NE(cfg_containers().find(10), nullptr);
  EXPECT_NE(cfg_containers().find(20), nullptr);
  EXPECT_FALSE(a->children().contains(12));
  xml_ptr parent = stored(T::group, 10);
  EXPECT_EQ(xml_to_string(parent.get(), "g", false, 0).find(">12<"), std::string::npos) << "the parent is rewritten";
}

// Each search field has its own rule number, u0 to u9, and a choice adds the rules of its fields.
// An id search for "12a" gives u4 with the text as typed and u7 with the leading digits, "^12$".
// For an address, u8 matches an IPv4 address whole with its dots escaped, while a host name is
// matched anywhere and without regard to case.
TEST(QuickSearch, ConstraintTrees) {
  struct Case {
    const char* by;
    // A tag search is split at "=" or "!=" and trimmed, though the title keeps the text as typed.
    // "owner != ops" becomes two rules in order: add what has the tag, then remove what has it
    // with that value. With nothing after "!=", the first rule is enough.
    const char* text;
    // An empty string means that the field was not sent, and the tree then says "false", so
    // monitors are searched.
    const char* devices;
    const char* want;  // rules_of, then " | " and the title
  } cases[] = {
      {"tag", "owner!=", "", "u0:mode=7,tagname=owner; | Search Results: Monitors, tag[owner!=]"},
      {"tag", " owner != ops ", "", "u0:mode=7,tagname=owner;u1:mode=6,tagname=owner,regex=\\iops; | "
                                    "Search Results: Monitors, tag[ owner != ops ]"},
      {"tag", "owner=ops", "", "u0:mode=7,tagname=owner,regex=\\iops; | Search Results: Monitors, tag[owner=ops]"},
      {"tag", "owner", "", "u0:mode=7,tagname=owner; | Search Results: Monitors, tag[owner]"},
      {"id", "12a", "", "u4:mode=5,name=id,regex=^12a$;u7:mode=5,regex=^12$; | Search Results: Monitors, id[12a]"},
      {"address", "10.0.0.1", "",
       "u2:mode=5,name=nv/addr,regex=\\i10.0.0.1;u3:mode=5,name=nv/target,regex=\\i10.0.0.1;"
       "u8:mode=5,regex=^10\\.0\\.0\\.1$; | Search Results: Monitors, address[10.0.0.1]"},
      {"address", "www.example.org", "",
       "u2:mode=5,name=nv/addr,regex=\\iwww.example.org;u3:mode=5,name=nv/target,regex=\\iwww.example.org;"
       "u8:mode=5,regex=\\iwww\\.example\\.org; | Search Results: Monitors, address[www.example.org]"},
      {"address", "a.*b.c", "", "u2:mode=5,name=nv/addr,regex=\\ia.*b.c;u3:mode=5,name=nv/target,regex=\\ia.*b.c;"
                                "u8:mode=5,regex=\\ia.*b\\.c; | Search Results: Monitors, address[a.*b.c]"},
      {"name", "web", "true", "u0:mode=5,name=mon.parent.name,regex=\\iweb; | Search Results: Devices, name[web]"},
      {"bogus", "web", "", "u0:mode=5,name=name,regex=\\iweb; | Search Results: Monitors, name[web]"},
      {"device_name", "D", "", "u9:mode=5,name=.mon.parent.nv/ui/name,regex=\\iD; | "
                               "Search Results: Monitors, device_name[D]"},
      {"all", "7", "true",
       "u0:mode=5,name=mon.parent.name,regex=\\i7;u1:mode=5,name=device.contact,regex=\\i7;"
       "u2:mode=5,name=nv/addr,regex=\\i7;u3:mode=5,name=nv/target,regex=\\i7;u4:mode=5,name=device.id,regex=\\i7;"
       "u5:mode=5,name=device.type,regex=\\i7;u6:mode=5,name=device.state.text,regex=\\i7;u7:mode=5,regex=^7$;"
       "u8:mode=5,regex=\\i7;u9:mode=5,name=.mon.parent.nv/ui/name,regex=\\i7; | "
       "Search Results: Devices, Multiple Fields[7]"},
      {"group", "", "", "u0:mode=1,id=10;u1:mode=1,id=12; | Search Results: Monitors, group[Selected]"},
  };
  // The ids matter to the "group" choice alone. "-" and "x" are no numbers and are dropped before
  // numbering, so 10 and 12 become u0 and u1 without a gap.
  const cgi_fields ids{{"id", "10"}, {"id", "-"}, {"id", "x"}, {"id", "12"}};
  for (const Case& c : cases) {
    xml_ptr tree = quicksearch_criteria(c.text, c.devices, c.by, ids);
    ASSERT_TRUE(tree) << c.by << " " << c.text;
    EXPECT_EQ(rules_of(tree.get()) + " | " + xml_get_text(tree.get(), "name", ""), c.want) << c.by << " " << c.text;
    // Start, qf and devices are joined into one text, such as "emptytruefalse", so one comparison
    // covers all three.
    EXPECT_EQ(std::string(xml_get_text(tree.get(), "start", "")) + xml_get_text(tree.get(), "qf", "") +
                  xml_get_text(tree.get(), "devices", ""),
              std::string("emptytrue") + (*c.devices ? c.devices : "false"));
  }
  EXPECT_FALSE(quicksearch_criteria("", "", "name", ids)) << "an empty text changes nothing";
}

// A quick search's box and choice read back from its tree, brackets in the text too; the mass
// edit's fresh filter and a SmartGroup's criteria were typed by nobody.
TEST(QuickSearch, WhatWasTypedReadsBack) {
  const struct {
    const char* by;
    const char* text;
    const char* devices;
    const char* want;  // the choice read back
  } cases[] = {{"name", "web [east] 2", "", "name"}, {"all", "a]b[", "true", "all"}, {"tag", "owner=ops", "", "tag"},
               {"address", "10.0.0.1", "", "address"}, {"bogus", "[x]", "", "name"}, {"group", "", "", "group"}};
  for (const auto& c : cases) {
    // What was typed is kept in the title, as in "name[web [east] 2]". Reading it back must run
    // from the first opening bracket to the last closing one, or texts with brackets of their own
    // would be cut short.
    xml_ptr tree = quicksearch_criteria(c.text, c.devices, c.by, {});
    ASSERT_TRUE(tree) << c.by;
    // The question marks are there to be overwritten: if either output were left alone, the
    // comparison below would fail.
    std::string text = "?", by = "?";
    EXPECT_TRUE(quicksearch_typed(tree.get(), text, by)) << c.by;
    // A group search has no text, so what reads back is the word "Selected" from its title.
    EXPECT_EQ(text, *c.text ? c.text : "Selected") << c.by;
    EXPECT_EQ(by, c.want);
  }
  // Two near misses: the first tree has qf set but a title of another form, the second has the
  // right title but no qf. Neither may count as typed, so both signs are needed.
  xml_ptr mass(xml_parse("<search><start>empty</start><qf>true</qf><name>Kestrix Mass Edit Filter</name></search>"));
  xml_ptr loaded(xml_parse("<search><start>empty</start><name>Search Results: Monitors, name[x]</name></search>"));
  for (const xml_obj* search : std::initializer_list<const xml_obj*>{mass.get(), loaded.get(), nullptr}) {
    // When nothing was typed the caller's values must stay as they were, and these marks show
    // whether they did.
    std::string text = "kept", by = "kept";
    EXPECT_FALSE(quicksearch_typed(search, text, by));
    EXPECT_EQ(text + by, "keptkept");
  }
}

// The searches change only the session's view state, which no text kept across requests reads.
TEST_F(SmartGroupPages, QuickloadLoadAndScanfwdWriteTheSearch) {
  struct Case {
    const char* name;
    // The handler is part of the row, so one loop can drive quickload, load and scanfwd, which all
    // write the same search element.
    handler h;
    // Values can come from the query or the form. In the scan case that sends both, ScanId decides
    // and the date is ignored; its dot is escaped to "^12\.5$" so that it matches literally.
    cgi_fields query, body;
    const char* location;  // "" for the bare 200 answer
    const char* search;    // rules_of ui/search, then " | " and its name
  } cases[] = {
      {"empty text still answers", cgi_filters_quickload, {{"qfkey", " \t"}}, {}, "", "<none> | "},
      {"quickload by id from the form", cgi_filters_quickload, {{"from", "sublist"}, {"credlist", "true"}},
       {{"qfkey", "100"}, {"by", "id"}}, "monitors&action=sublist&credlist=true&",
       "u4:mode=5,name=id,regex=^100$;u7:mode=5,regex=^100$; | Search Results: Monitors, id[100]"},
      {"quickload back to filters", cgi_filters_quickload, {{"from", "filters"}, {"qfkey", "x"}}, {},
       "filters&action=list&", "u0:mode=5,name=name,regex=\\ix; | Search Results: Monitors, name[x]"},
      {"load a SmartGroup of devices", cgi_filters_load, {{"id", "12"}}, {}, "monitors&action=list&",
       "constraint:subid=0,mode=3,status=down; | Smart"},
      {"load names nothing", cgi_filters_load, {{"from", "filters"}}, {{"id", "999"}}, "filters&action=list&",
       "<none> | "},
      {"scanfwd of 12.5", cgi_monitors_scanfwd, {{"ScanId", "12.5"}}, {{"createdate", "x"}}, "monitors&action=list&",
       "constraint:mode=7,tagname=scanid,regex=^12\\.5$; | "},
      {"scanfwd by date from the form", cgi_monitors_scanfwd, {}, {{"createdate", "Dec 16 (1)"}}, "monitors&action=list&",
       "constraint:mode=7,tagname=createdate,regex=^Dec 16 \\(1\\)$; | "},
      {"scanfwd with neither", cgi_monitors_scanfwd, {}, {}, "monitors&action=list&", " | "},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so that no search from the case before is left to be found.
    ASSERT_TRUE(s->attach_tree(xml_parse("<vs><once><m>x</m></once></vs>"), true));
    // Only the session's view state changes: texts other sessions keep stay valid.
    const uint64_t writes = config_lock_writes_ended();
    reply r = call(c.h, true, c.query, c.body);
    EXPECT_EQ(config_lock_writes_ended(), writes) << c.name;
    // The empty search is answered with status 200 and no body, so the raw reply is checked
    // instead of a redirect.
    if (!*c.location) {
      EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), "HTTP/1.1 200 ok") << c.name;
      EXPECT_NE(r.raw.find("Content-Length: 0\r\n"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.location, loc + c.location) << c.name;
    }
    const xml_obj* search = xml_find_path(s->tree(), "ui/search", nullptr, nullptr, false);
    EXPECT_EQ(rules_of(search) + " | " + xml_get_text(search, "name", ""), c.search) << c.name;
    // A written search must also switch on the monitor list's filter, or the list would ignore it.
    // Cases that write none are left out.
    if (std::string(c.search) != "<none> | ") {
      EXPECT_EQ(std::string(xml_get_text(s->tree(), "ui/lists/monitors/filter", "")), "true") << c.name;
      // Quickload alone writes "devices". Smart has it set to true, and loading Smart must not
      // carry it over into the search.
      EXPECT_EQ(xml_find_value(search, "devices") != nullptr, c.h == cgi_filters_quickload) << c.name;
    }
  }
  EXPECT_EQ(call(cgi_monitors_scan2, false, {}).location, loc + "devices&action=scanlist&");
}

TEST_F(SmartGroupPages, ListDataAfterAQuickSearchIsWhatPythonsReSelects) {
  // 200 monitors under five devices: names, addresses (IPv4 or host names), targets and tags vary.
  const char* words[] = {"web", "Mail", "db", "WEBSHOP", "dns", "ntp", "xq-web"};
  // Each monitor is recorded twice, in the store and in this JSON, so that Python works on the
  // same data without using the code under test.
  nlohmann::json fixture = nlohmann::json::array();
  // The fourth device is named dev3xq, so the search for "xq" in all fields finds monitors through
  // their device as well as through the name "xq-web".
  for (int dv = 0; dv < 5; ++dv) add(T::device, 30 + dv, a, "<nv><ui><name>dev" + std::to_string(dv) + (dv == 3 ? "xq" : "") + "</name></ui></nv>");
  // The fields repeat every 7, 3, 5 and 4 monitors, numbers without a common factor, so the
  // combinations are well mixed. Monitor 17, for example, is WEBSHOP-17 at h17.Example.com, has no
  // target, carries the tag prod and sits on dev2.
  for (int i = 0; i < 200; ++i) {
    const int64_t id = 1000 + i;
    const std::string name = std::string(words[i % 7]) + "-" + std::to_string(i);
    const std::string addr = i % 3 == 0 ? "10.0." + std::to_string(i % 7) + "." + std::to_string(i % 250)
                                        : "h" + std::to_string(i) + ".Example.com";
    const std::string target = i % 5 == 0 ? "10.1.0." + std::to_string(i) : "";
    // "prod" is found in "production" as well, so "env=prod" takes two of the tag values and
    // "env!=prod" leaves Test. Monitors without the tag belong to neither result.
    const std::string tag = i % 4 == 0 ? "" : i % 4 == 1 ? "prod" : i % 4 == 2 ? "Test" : "production";
    const int dv = i % 5;
    // An empty target or tag is left out of the record altogether, and the script likewise treats
    // an empty string as absent.
    std::string body = "<nv><addr>" + addr + "</addr>" + (target.empty() ? "" : "<target>" + target + "</target>") + "</nv>";
    if (!tag.empty()) body += "<tags><t0><name>env</name><value>" + tag + "</value></t0></tags>";
    monitor(id, name, MONITOR_UP, config_as_group(cfg_containers().find(30 + dv).get()), body);
    // These values must repeat exactly what the record was given, or the two sides would differ
    // for reasons that have nothing to do with the search.
    fixture.push_back({{"id", std::to_string(id)}, {"name", name}, {"addr", addr}, {"target", target},
                       {"tag", tag}, {"device", "dev" + std::to_string(dv) + (dv == 3 ? "xq" : "")}});
  }
  struct Case {
    const char* by;
    const char* text;
  } cases[] = {{"name", "^web"}, {"address", "10.0.1."}, {"address", "example"}, {"tag", "env=prod"},
               {"tag", "env!=prod"}, {"id", "1017"}, {"all", "xq"}};
  nlohmann::json job{{"monitors", fixture}, {"cases", nlohmann::json::array()}};
  // Each case becomes an array of two strings, which the script unpacks as by and text.
  for (const Case& c : cases) job["cases"].push_back({c.by, c.text});
  {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before Python opens it.
    std::ofstream(folder.path + "/job.json") << job.dump();
  }
  // The reference: the same rules in Python's re, "\i" read as re.IGNORECASE.
  const std::string script =
      "import json, re, sys\n"
      "job = json.load(open(sys.argv[1]))\n"
      "out = []\n"
      "for by, text in job['cases']:\n"
      "  hits = []\n"
      "  for m in job['monitors']:\n"
      "    s = lambda p, v: re.search(p, v, re.I) is not None\n"
      "    if by == 'name': ok = s(text, m['name'])\n"
      "    elif by == 'address': ok = s(text, m['addr']) or (m['target'] != '' and s(text, m['target']))\n"
      "    elif by == 'id': ok = re.search('^' + text + '$', m['id']) is not None\n"
      "    elif by == 'tag':\n"
      "      name, _, value = text.partition('=')\n"
      "      neg = name.endswith('!')\n"
      "      ok = m['tag'] != '' and (not neg or not s(value, m['tag'])) and (neg or s(value, m['tag']))\n"
      "    else: ok = any(s(text, m[k]) for k in ('name', 'addr', 'target', 'device', 'id') if m[k] != '')\n"
      "    if ok: hits.append(m['id'])\n"
      "  out.append(sorted(hits))\n"
      "print(json.dumps(out))\n";
  {
    std::ofstream(folder.path + "/ref.py") << script;
  }
  // The script's standard output is the reference: one sorted list of ids for each case, in the
  // order of the cases.
  FILE* p = ::popen(("/usr/bin/python3 " + folder.path + "/ref.py " + folder.path + "/job.json").c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (p) ::pclose(p);
  nlohmann::json want = nlohmann::json::parse(text, nullptr, false);
  // If the script did not run or printed something else, the parse gives no array and the test
  // stops here with the output shown.
  ASSERT_TRUE(want.is_array()) << text;

  for (size_t i = 0; i < std::size(cases); ++i) {
    // This leaves the search in the session, and the list request below reads it from there, so
    // the two must stay in this order.
    reply r = call(cgi_filters_quickload, true, {}, {{"qfkey", cases[i].text}, {"by", cases[i].by}});
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
    std::string data;
    // The data has to be prepared before its text is asked for. The q value is the number that loc
    // carries as sid.
    ASSERT_TRUE(ajax_proto_prepare({{"q", "77"}}, {}, s, admin));
    ajax_proto_text({{"q", "77"}}, {}, s, admin, data);
    nlohmann::json got_json = nlohmann::json::parse(data, nullptr, false);
    std::vector<std::string> got;
    // The rows' ids; the reply's script literals are not JSON, so the ids are read from the text.
    for (size_t at = data.find("{\"r\":{\"id\":\""); at != std::string::npos; at = data.find("{\"r\":{\"id\":\"", at + 1)) {
      // 12 is the length of the text searched for, so b is the first character of the id, which
      // runs up to the next quote.
      const size_t b = at + 12;
      const std::string row_id = data.substr(b, data.find('"', b) - b);
      // The store also holds monitors 100 and 101 from SetUp, which the script doesn't know; "web
      // one", for example, would match "^web". The fixture's ids start at 1000.
      if (std::stoll(row_id) >= 1000) got.push_back(row_id);
    }
    // Both sides sort the ids as text, and the script does the same on its side, so equal
    // selections compare equal.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(nlohmann::json(got), want[i]) << cases[i].by << " " << cases[i].text;
    // Two empty lists would agree without proving anything, so each case must select at least one
    // monitor.
    EXPECT_FALSE(want[i].empty()) << cases[i].by << " " << cases[i].text << " selects something";
  }
}

TEST_F(SmartGroupPages, TheSublistFragmentListsTheSmartGroups) {
  reply r = call(cgi_filters_sublist, false, {{"from", "monitors"}});
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << r.raw;
  // The page that asked is handed on in the fragment, for the links that lead back to it.
  EXPECT_NE(r.body.find("data-from=\"monitors\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<tr data-id=\"12\">"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<tr data-id=\"10\">"), std::string::npos) << "groups are not listed";
  EXPECT_EQ(r.body.find("<html"), std::string::npos) << "a fragment";
  // A post with an unknown "from" is redirected to the sublist, and the unknown value is not
  // repeated in the address.
  r = call(cgi_filters_sublist, true, {{"from", "other"}});
  EXPECT_EQ(r.location, loc + "filters&action=sublist&");
}

TEST_F(SmartGroupPages, ASaveWithCachingOnMarksEverySmartGroupStale) {
  kx6_filter_obj* other = dynamic_cast<kx6_filter_obj*>(
      add(T::smart_group, 13, a, "<nv><ui><name>Other</name></ui></nv><start>full</start>"));
  ASSERT_NE(other, nullptr);
  // The run with caching off checks that a save works all the same; staleness is checked in the
  // run with caching on.
  for (const bool on : {false, true}) {
    quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = on ? 1 : 0;
    quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;
    other->members(true, true);  // fills the cache, which is then fresh while caching is on
    // Taken before the request, because the save is what should make the SmartGroup stale. Without
    // it, one that was stale all along would pass.
    const bool fresh = !other->stale();
    // The save is of SmartGroup 12, while the one watched is 13, which the request doesn't name.
    reply r = call(cgi_filters_edit, true, {{"id", "12"}, {"save", "true"}}, {{"object/nv/ui/name", "Renamed"}});
    EXPECT_EQ(r.location, loc + "filters&action=list&");
    if (on) {
      EXPECT_TRUE(fresh);
      EXPECT_TRUE(other->stale()) << "another SmartGroup is evaluated again after a save";
    }
  }
  // The setting outlives this test, so it is put back. The loop uses EXPECT and not ASSERT, so a
  // failed check inside it still gets here.
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = 0;
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = false;
}
