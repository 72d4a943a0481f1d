// The monitor mass edit: column and cell fields, the save over a small store whose record files go
// to a temporary folder (all monitors or none, one message per refused monitor), the rules of every
// kind with an edit page, and the filter and grid pages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/error_text.h"
#include "base/json_escape.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "tests/harness/log_tap.h"
#include "tests/harness/program_installation.h"
#include "tests/web/page_text.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/script_runner.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/form_rules.h"
#include "web/pages/massedit/massedit_save.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/monitor_forms.h"
#include "web/server/form_validation.h"
#include "tests/web/smartgroup_members.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

// The start of each redirect target that FilterListAndGridPages expects. The tests append the area
// and the action, so the mass edit page becomes this text followed by "monitors&action=massedit&".
// The sid of 77 is also the one the hand-made quick search request carries.
const std::string loc = "http://h/cfg/cgi?sid=77&area=";

// Runs the shipped form check (kxvalidate.js) in nodejs over the rules of an edit page: the input
// is the page, then one case per line (name, address and port, tab separated); one line per case,
// "pass" or "fail <field> <message>".
const char* const browser_check = R"JS(
const fs = require('fs'), vm = require('vm');
const ctx = { window: {}, document: { querySelectorAll() { return []; }, getElementById() { return null; } } };
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(process.env.KX_CHECK_SCRIPT, 'utf8'), ctx);
const [page, ...cases] = fs.readFileSync(process.argv[2], 'utf8').split('\n@@\n');
const attr = /<form [^>]*id="monform"[^>]*data-rules="([^"]*)"/.exec(page);
if (!attr) { console.log('no rules'); process.exit(0); }
const text = attr[1].replace(/&(#x[0-9a-f]+|#[0-9]+|quot|amp|lt|gt|apos);/gi, (_, e) =>
  e[0] === '#' ? String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10))
               : { quot: '"', amp: '&', lt: '<', gt: '>', apos: "'" }[e.toLowerCase()]);
const rules = ctx.window.kxValidate.parse(text);
for (const c of cases) {
  const [name, addr, port] = c.split('\t');
  const elements = [['object/nv/ui/name', name], ['object/nv/addr', addr], ['object/nv/port', port]]
    .map(([n, v]) => ({ name: n, value: v, type: 'text' }));
  elements.namedItem = (n) => elements.find((e) => e.name === n) || null;
  const failed = ctx.window.kxValidate.check({ elements }, rules);
  console.log(failed ? 'fail ' + failed.field.name + ' ' + failed.message : 'pass');
}
)JS";

// The fixture works on the program's own monitor collection and on real record files below
// folder.path. A change can therefore be looked at in two places: the live tree through
// cfg_monitors().find(id)->tree(), and the disk through stored() or file(). Most refusals have to
// be checked in both, because a save could put back one and leave the other changed.
class MassEdit : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function returns from that function alone. Without this
    // wrapper SetUp would go on with pages that failed to open.
    ASSERT_NO_FATAL_FAILURE(open_pages());
    // The monitors' record files go here. path_of() builds its names below the same folder, so the
    // two must stay in step.
    std::filesystem::create_directories(folder.path + "/config/monitors");
  }

  // A monitor of the kind made by the factory, registered, its file written.
  kx6_monitor_obj* kind(uint32_t type, int64_t id, const std::string& name, const std::string& nv,
                        const std::string& rest = "") {
    // The reference r ends with this function while the raw pointer is handed back, so callers
    // rely on the registered collection to keep the monitor alive.
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    // The function returns a pointer, and the ASSERT macros need a void function. The check is
    // therefore an EXPECT with its own early return, and callers that cannot go on test the result
    // for null.
    EXPECT_NE(m, nullptr) << type;
    if (!m) return nullptr;
    // The name, nv and rest are pasted in as XML, so a caller must escape markup itself: "web
    // &lt;b&gt;" gives the name "web <b>". Every interval is 60 and the monitor is enabled, which
    // the SmartGroup test counts on when it expects no members at first.
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down>"
                             "<lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts>"
                             "<maxtest>10</maxtest><nv><ui><name>" + name + "</name></ui>" + nv + "</nv>" + rest +
                             "</monitor>";
    // With true the monitor takes over the tree, so the parsed pointer is handed on without an
    // owner here. With false, as in FilesAreThoseOfSavingEachMonitorAlone, the caller keeps its
    // tree.
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << type;
    // The file is written from the monitor's save image after the attach, not from the text above,
    // so it already holds whatever the attach or the image changed.
    EXPECT_TRUE(config_write_object_file(m->copy_for_save(), id));
    cfg_monitors().insert(m);
    return m;
  }
  // The raw bytes, for tests that need a file to be untouched or identical rather than merely
  // equal as XML.
  std::string file(int64_t id) { return kx_test::read_all(path_of(id)); }
  std::string path_of(int64_t id) {
    std::string p = folder.path + "/config/monitors/" + std::to_string(id) + ".x";
    return p;
  }
  // Reads the record back from disk, never from the live tree. The type needed for the path comes
  // from the registered monitor, so an id that is not in the collection gives null.
  xml_ptr stored(int64_t id) {
    int64_t rid = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    const config_ref m = cfg_monitors().find(id);
    return m ? config_read_object_file(config_record_path(m->type_id(), id), &rid, &type, &error) : nullptr;
  }
  // The "value"s of the stored record's tags named `name`, joined by ",".
  std::string tags(int64_t id, const char* name) {
    // A missing record or a record without "tags" gives "", the same answer as a record without a
    // matching tag. The name is compared with case, which lets a test tell "owner" from "Owner".
    // Two tags with the values x and y come out as "x,y", in file order.
    xml_ptr t = stored(id);
    std::string out;
    const xml_obj* list = t ? xml_find_child(t.get(), "tags") : nullptr;
    for (unsigned i = 0; list && xml_find_child(list, "tag", i); ++i) {
      const xml_obj* tag = xml_find_child(list, "tag", i);
      if (std::string(xml_get_text(tag, "name", "")) != name) continue;
      out += (out.empty() ? "" : ",") + std::string(xml_get_text(tag, "value", ""));
    }
    return out;
  }

  using reply = webtest::page_reply;
  reply page(bool post, const cgi_fields& q, const cgi_fields& b = {}, kx6_user_obj* who = nullptr) {
    // Without a user of its own a call is made as the administrator. The session s is the same for
    // each call of a test, so what one page stores there the next one sees.
    return webtest::call_page(cgi_monitors_massedit, post ? "post" : "get", 5000, true, q, b, s, who ? who : admin);
  }
  // The save's answer: the "err" array's text, after checking the header member.
  std::string save(const cgi_fields& b, kx6_user_obj* who = nullptr) {
    // The query's "ajax" asks for the JSON answer. A refusal of single monitors still comes with
    // status 200 and shows in the "err" array, so a test that expects another status calls page()
    // instead.
    const reply r = page(true, {{"ajax", "true"}}, b, who);
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
    // The comparison stops before the UTC value, which differs from run to run.
    const std::string head = R"({"AJAXHeader":{"Type":"text/json","Version":"1.0","UTC":)";
    EXPECT_EQ(r.body.substr(0, head.size()), head) << r.body;
    // The text searched for is 9 characters long and the body ends in "]}", 2 more, hence err + 9
    // and the 11 taken off the length. An empty result means that no monitor was refused. A body
    // of another shape comes back marked, so that it cannot pass for an empty array.
    const size_t err = r.body.find(R"(},"err":[)");
    if (err == std::string::npos || r.body.back() != '}') return "<bad reply> " + r.body;
    return r.body.substr(err + 9, r.body.size() - err - 11);
  }
};

}  // namespace

TEST(MassEditFields, ColumnsAndCellsAreReadAsPosted) {
  // An x column ends at its first ")", so "x(nv/port)(rest)" gives "nv/port", while a t column
  // runs to its last one, so a tag name may hold brackets itself. A p column is looked up by the
  // list column's name and turned into a path. The letter is read with case, and a value that is
  // unclosed, empty or unknown yields kind none with an empty target.
  const struct {
    const char* value;
    massedit_column::kind_t kind;
    const char* target;
  } columns[] = {
      {"x(nv/ui/name)", massedit_column::path, "nv/ui/name"},
      {" \tx(nv/port)(rest)", massedit_column::path, "nv/port"},
      {"p(NAME)", massedit_column::path, "nv/ui/name"},
      {"p(mon.parent.name)", massedit_column::path, "parent.nv/ui/name"},
      {"p(device.state.text)", massedit_column::path, "parent.status.text"},
      {"p(no such column)", massedit_column::none, ""},
      {"t(own(er))", massedit_column::tag, "own(er)"},
      {"t(owner", massedit_column::none, ""},
      {"x()", massedit_column::none, ""},
      {"X(nv/port)", massedit_column::none, ""},
      {"q(nv/port)", massedit_column::none, ""},
      {"", massedit_column::none, ""},
  };
  for (const auto& c : columns) {
    const massedit_column col = massedit_column_of(c.value);
    EXPECT_EQ(col.kind, c.kind) << c.value;
    EXPECT_EQ(col.target, c.target) << c.value;
  }
  // A cell is named id:column, with an optional third number for repeats. A column's number is its
  // place in the post, not the text after "c": "cx" is column 1 because it comes second. Names
  // without a column, with letters in a number, with a negative id or with an id too large for 64
  // bits are dropped without an error.
  const massedit_post post = massedit_read_fields({{"12:0", "a"},
                                                   {"c0", "x(nv/ui/name)"},
                                                   {"12:1:7", "b"},
                                                   {"cx", "t(owner)"},
                                                   {"12", "no"},
                                                   {"12:", "no"},
                                                   {"a:1", "no"},
                                                   {"12:1x", "no"},
                                                   {"-3:0", "no"},
                                                   {"99999999999999999999:0", "no"},
                                                   {"7:2", ""}});
  ASSERT_EQ(post.columns.size(), 2u);
  EXPECT_EQ(post.columns[1].target, "owner");
  ASSERT_EQ(post.cells.size(), 3u);
  EXPECT_EQ(post.cells[0].id, 12);
  EXPECT_EQ(post.cells[1].column, 1u);
  EXPECT_EQ(post.cells[1].text, "b");
  // "7:2" is kept although the post has just two columns, and so is its empty text. Reading the
  // fields does not check that a cell's column exists, so whoever uses the cells must do so before
  // indexing columns.
  EXPECT_EQ(post.cells[2].id, 7);
  EXPECT_EQ(post.cells[2].text, "");
}

TEST(MassEditFields, RuleTextAndMessages) {
  // Blanks and line ends go outside quoted text and stay inside it. The escaped quote must not end
  // the quoted text, or the blank between y and z would be lost.
  EXPECT_EQ(form_rule_text(" {fn: vfnRx ,\r\n nrx:\"^a b$\", errmsg:\"x \\\" y z\"}\t"),
            "{fn:vfnRx,nrx:\"^a b$\",errmsg:\"x \\\" y z\"}");
  EXPECT_EQ(form_message_text(R"(Z\u00fcrich \u0022edge\u0022 \ud83d\ude00 \"q\" \n)"),
            "Z\xC3\xBCrich \"edge\" \xF0\x9F\x98\x80 \"q\" \n");
  EXPECT_EQ(form_message_text(R"(lone \ud800 and \uzz)"), "lone \xEF\xBF\xBD and uzz");
}

// A rule without a message of its own is said by the label the kind's form shows and the reason
// the value broke it, never by the field's path.
TEST_F(MassEdit, ARuleWithoutAMessageNamesTheLabelAndWhy) {
  // The path is accepted with the form's "object/" in front and without it. A field the kind's
  // form does not show gives an empty label, which leads to the wording "A setting of monitor" in
  // the last case below.
  const struct {
    uint32_t kind;
    const char* path;
    const char* label;
  } labels[] = {
      {7, "object/nv/port", "Port"},
      {6, "nv/failiffound", "Fail when the text is found"},
      {7, "object/nv/ui/name", "Name"},
      {7, "object/testing/up", "Interval when up (seconds)"},
      {7, "object/nv/nosuchfield", ""},
  };
  for (const auto& l : labels) EXPECT_EQ(form_field_label(l.kind, l.path), l.label) << l.path;

  // None of these rules has an errmsg, so the reason must come from the function and its
  // parameter. With flipbool a match counts as the failure: " " matches ^\s*$ and is reported as
  // empty.
  const struct {
    const char* rule;
    const char* value;
    const char* said;
  } cases[] = {
      {"{fn:vfnGTE,nrx:\"^object/nv/port$\",param:1}", "0",
       "The value of \"Port\" of monitor web is not valid: it must be a whole number of at least 1"},
      {"{fn:vfnLTE,nrx:\"^object/nv/port$\",param:65535}", "70000",
       "The value of \"Port\" of monitor web is not valid: it must be a whole number of at most 65535"},
      {"{fn:vfnRx,nrx:\"^object/nv/port$\",param:\"^\\s*$\",flipbool:true}", " ",
       "The value of \"Port\" of monitor web is not valid: it must not be empty"},
      {"{fn:vfnIP,nrx:\"^object/nv/nosuchfield$\"}", "x",
       "A setting of monitor web is not valid: it must be an IP address"},
  };
  for (const auto& c : cases) {
    xml_ptr tree(xml_new());
    xml_set_value_at_path(tree.get(), "nv/ui/name", "web");
    // Takes the path out of the rule itself. "^object/" is 8 characters, so "^object/nv/port$"
    // leaves "nv/port" once the text is cut at the "$".
    const std::string path = std::string(c.rule).substr(std::string(c.rule).find("^object/") + 8);
    xml_set_value_at_path(tree.get(), path.substr(0, path.find('$')).c_str(), c.value);
    // The rules are anchored at "object/", so the record has to hang below a node under that name
    // before they can find its fields.
    xml_ptr node(xml_new());
    xml_add_child(node.get(), "object", tree.get());
    validation_obj v;
    ASSERT_TRUE(v.set_rules(c.rule));
    v.set_tree(node.get());
    EXPECT_FALSE(v.check()) << c.rule;
    // This is the condition for form_unnamed_message(): a rule that brought its own message would
    // be reported with that one.
    EXPECT_FALSE(v.has_message());
    EXPECT_EQ(form_unnamed_message(7, v.failing_field(), v.reason(), "web"), c.said) << c.rule;
    // The tree has an xml_ptr of its own and is also a child of node. It is taken out before both
    // go out of scope, so that it is not freed once with its parent and once more by its owner.
    // The validator lets go of node first.
    v.set_tree(nullptr);
    xml_remove_child(node.get(), tree.get());
  }
}

TEST_F(MassEdit, RenameAndOneTagOfTheColumn) {
  // Two of the tags differ in case alone. The column "owner" covers both, so one cell has to
  // replace the pair with a single tag.
  kind(7, 12, "old", "<addr>127.0.0.1</addr><port>80</port>",
       "<tags><tag><name>owner</name><value>a</value></tag><tag><name>Owner</name><value>b</value></tag>"
       "<tag><name>site</name><value>x</value></tag></tags>");
  EXPECT_EQ(save({{"c0", "x(nv/ui/name)"}, {"c1", "t(owner)"}, {"12:0", "Web"}, {"12:1", "ops"}}), "");
  xml_ptr t = stored(12);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(xml_get_text(t.get(), "nv/ui/name", ""), "Web");
  // The tag that remains is spelled as in the column, the "Owner" one is gone, and "site", which
  // no column names, keeps its value.
  EXPECT_EQ(tags(12, "owner"), "ops");
  EXPECT_EQ(tags(12, "Owner"), "");
  EXPECT_EQ(tags(12, "site"), "x");
  // The live tree must show the change as well; reading the file alone would miss a save that
  // never reached the running monitor.
  const config_ref m = cfg_monitors().find(12);
  EXPECT_STREQ(xml_get_text(m->tree(), "nv/ui/name", ""), "Web");
}

// A save is a write the edit journal names: a SmartGroup on "enabled" shows the monitors the grid
// switched off, and on again, at once, as the selection with nothing kept does, in the same order.
TEST_F(MassEdit, ASaveShowsAtOnceAmongTheMembersOfASmartGroupOnTheSettings) {
  for (int64_t id = 30; id < 34; ++id) ASSERT_NE(kind(7, id, "m", "<addr>127.0.0.1</addr><port>80</port>"), nullptr);
  kx6_filter_obj* off = webtest::add_smartgroup(38, webtest::switched_off_rules);
  ASSERT_NE(off, nullptr);
  ASSERT_EQ(webtest::smartgroup_members(off, true), "");
  // The cases build on each other. After the first, 31 and 33 are off. The second switches 31 on
  // and 30 off, which leaves 33 and 30, and its rename of 32 must not add a member. The third
  // switches the last two on again.
  struct {
    cgi_fields cells;
    const char* members;
  } cases[] = {
      {{{"31:0", "false"}, {"33:0", "false"}}, "33 31 "},
      {{{"31:0", "true"}, {"30:0", "false"}, {"32:1", "renamed"}}, "33 30 "},
      {{{"33:0", "true"}, {"30:0", "true"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // Both columns go into each post because cells refer to them by place. The second case is the
    // one that uses column 1.
    cgi_fields body{{"c0", "x(enabled)"}, {"c1", "x(nv/ui/name)"}};
    body.insert(body.end(), c.cells.begin(), c.cells.end());
    // The journal position is taken before the save, so that journal_names() looks at this save's
    // entries and not at those of an earlier case.
    const uint64_t at = config_journal_now();
    EXPECT_EQ(save(body), "");
    // Looks for the monitor of the case's first cell: 31 in the first two cases and 33 in the
    // last. A new case that starts with another id needs this choice extended.
    EXPECT_TRUE(webtest::journal_names(at, c.cells.front().first == "33:0" ? 33 : 31));
    webtest::expect_members(off, c.members);
  }
  // The group was put into the program's container collection, not into the fixture, so it is
  // taken out by hand.
  cfg_containers().remove(38);
}

TEST_F(MassEdit, TagCellsDeleteAndRepeat) {
  kind(7, 12, "a", "<addr>h</addr><port>80</port>", "<tags><tag><name>owner</name><value>a</value></tag></tags>");
  kind(7, 13, "b", "<addr>h</addr><port>80</port>", "<tags><tag><name>owner</name><value>a</value></tag></tags>");
  // The text "[deleted tag]" removes the column's tag instead of storing those words. The third
  // number of a cell name keeps two cells of the same monitor and column apart, and each becomes a
  // tag of its own. Together they replace the old value "a" rather than adding to it.
  EXPECT_EQ(save({{"c0", "t(owner)"}, {"12:0", "[deleted tag]"}, {"13:0:1", "x"}, {"13:0:2", "y"}}), "");
  EXPECT_EQ(tags(12, "owner"), "");
  EXPECT_EQ(tags(13, "owner"), "x,y");
  // The last cell of a path wins.
  EXPECT_EQ(save({{"c0", "x(nv/ui/name)"}, {"12:0", "one"}, {"12:0:1", "two"}}), "");
  EXPECT_STREQ(xml_get_text(stored(12).get(), "nv/ui/name", ""), "two");
}

TEST_F(MassEdit, ListColumnsUnknownColumnsAndMonitorsChangeNothingElse) {
  kind(7, 12, "a", "<addr>h</addr><port>80</port>");
  kind(7, 13, "b", "<addr>h</addr><port>80</port>");
  const std::string before13 = file(13);
  // Three things must pass without a message here: a list column that maps to a path and is
  // written, a column name that is not known, and an id that no monitor has. The last must not
  // create a monitor either.
  EXPECT_EQ(save({{"c0", "p(NAME)"}, {"c1", "p(no such column)"}, {"12:0", "renamed"}, {"13:1", "x"}, {"404:0", "y"}}),
            "");
  EXPECT_STREQ(xml_get_text(stored(12).get(), "nv/ui/name", ""), "renamed");
  // The bytes are compared, so even a rewrite that changed nothing but the form of the file would
  // show.
  EXPECT_EQ(file(13), before13) << "a cell of a column without effect leaves its monitor alone";
  EXPECT_EQ(cfg_monitors().find(404), nullptr);
  EXPECT_EQ(save({}), "") << "an empty post answers an empty array";
}

TEST_F(MassEdit, OneRefusedMonitorKeepsEveryFileAsItWas) {
  kind(7, 12, "a", "<addr>h</addr><port>80</port>");
  kx6_monitor_obj* zurich = kind(7, 13, "z", "<addr>h</addr><port>80</port>");
  // The name holds a non-ASCII letter and quotes, which the refusal message must carry through
  // JSON. It is set in the live tree, so the file is written again to match.
  xml_set_value_at_path(zurich->tree(), "nv/ui/name", "Z\xC3\xBCrich \"edge\"");
  EXPECT_TRUE(config_write_object_file(zurich->copy_for_save(), 13));
  kind(16, 14, "p", "<addr>h</addr>");
  const std::string f12 = file(12), f13 = file(13), f14 = file(14);
  const std::string answer =
      save({{"c0", "x(nv/port)"}, {"c1", "x(nv/ui/name)"}, {"12:0", "8080"}, {"13:0", "65536"}, {"14:1", ""}});
  MemQ expected13;
  json_escape_string(expected13, "The port of monitor Z\xC3\xBCrich \"edge\" must be a number from 1 to 65535");
  // One object per refused monitor, with the id as a string. Monitor 12 is not named although its
  // change is dropped too, because nothing was wrong with it.
  EXPECT_EQ(answer, R"({"id":"13","v":")" + expected13.to_string() + R"("},{"id":"14","v":"The monitor needs a name"})");
  EXPECT_EQ(file(12), f12);
  EXPECT_EQ(file(13), f13);
  EXPECT_EQ(file(14), f14);
  // The refusal must leave the live tree alone as well as the file; 8080 here would mean that a
  // change was attached before the checks of all monitors were done.
  EXPECT_STREQ(xml_get_text(cfg_monitors().find(12)->tree(), "nv/port", ""), "80");
}

TEST_F(MassEdit, ARefusedTreeOrAFailedWritePutsEverythingBack) {
  kind(7, 12, "a", "<addr>h</addr><port>80</port>");
  kind(7, 13, "b", "<addr>h</addr><port>80</port>");
  const std::string f12 = file(12), f13 = file(13);
  // Monitor 13 refuses a tree of another type; 12, handed over first, gets its old tree back.
  EXPECT_EQ(save({{"c0", "x(nv/port)"}, {"c1", "x(typeid)"}, {"12:0", "81"}, {"13:1", "16"}}),
            std::string(R"({"id":"13","v":")") + massedit_refused_text + "\"}");
  EXPECT_EQ(file(12), f12);
  EXPECT_EQ(file(13), f13);
  EXPECT_STREQ(xml_get_text(cfg_monitors().find(12)->tree(), "nv/port", ""), "80");
  // The file of 13 cannot be replaced: 12, already written, is written back.
  std::filesystem::remove(path_of(13));
  // A directory that is not empty now stands where the file belongs, and a file cannot be moved
  // over it. Unlike taking away a permission, this also stops a run as root.
  std::filesystem::create_directories(path_of(13) + "/block");
  {
    // The tap lives in a block of its own, so it collects the log of this one save and lets go of
    // the logger before the checks that follow.
    kx_test::log_tap log(service_logger());
    EXPECT_EQ(save({{"c0", "x(nv/port)"}, {"12:0", "81"}, {"13:0", "82"}}),
              std::string(R"({"id":"13","v":")") + massedit_disk_text + "\"}");
    // The log says what could not be saved and why.
    const std::string said = log.text.str();
    EXPECT_NE(said.find("mass edit: 1 of 2 monitor files could not be written - " +
                        win32_error_text(platform::ERROR_ACCESS_DENIED) + "; no monitor was changed"),
              std::string::npos) << said;
  }
  // Monitor 12 is checked on disk and in memory. For 13 memory is all there is to check, as its
  // path is still a directory.
  EXPECT_STREQ(xml_get_text(stored(12).get(), "nv/port", ""), "80");
  EXPECT_STREQ(xml_get_text(cfg_monitors().find(12)->tree(), "nv/port", ""), "80");
  EXPECT_STREQ(xml_get_text(cfg_monitors().find(13)->tree(), "nv/port", ""), "80");
}

// The files of a mass edit are byte for byte those of saving each monitor alone with the same
// settings (its clean copy changed, a copy of that attached, the record's image written), also where
// the attach changes the tree (the battery and memory upgrades) or the post sets "dirty" or
// "parentid", which the saved image decides for itself.
TEST_F(MassEdit, FilesAreThoseOfSavingEachMonitorAlone) {
  struct Case {
    uint32_t type;
    int64_t id;
    const char* nv;
    const char* path;
    const char* text;
  };
  // The five cases share one post and each has a column and a monitor of its own. The third, for
  // example, adds the column c2 = "x(parentid)" and the cell "14:2" = "999". The path of monitor
  // 15 is the old form of a setting, which the attach moves elsewhere.
  const Case cases[] = {
      {7, 12, "<addr>h</addr><port>80</port>", "nv/port", "8080"},
      {7, 13, "<addr>h</addr><port>80</port>", "dirty", "true"},
      {7, 14, "<addr>h</addr><port>80</port>", "parentid", "999"},
      {38, 15, "<addr>h</addr>", "nv/minperc", "40"},
      {35, 16, "<addr>h</addr><thold><metric>%</metric><avgmin>5</avgmin></thold>", "nv/thold/avgmax", "20"},
  };
  cgi_fields post;
  std::map<int64_t, xml_ptr> before;
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Case& k = cases[c];
    kx6_monitor_obj* m = kind(k.type, k.id, "m" + std::to_string(k.id), k.nv);
    ASSERT_NE(m, nullptr);
    // Gives the object a parent that differs from the 999 posted for monitor 14, so it matters
    // which of the two the saved image takes. It is set for each monitor, and the second pass
    // below works on the same objects.
    m->parentid = 3;
    // The comparison must start from the state before the mass edit, and the save replaces the
    // live tree, so a copy is taken now.
    before[k.id].reset(xml_clone(m->tree()));
    post.emplace_back("c" + std::to_string(c), std::string("x(") + k.path + ")");
    post.emplace_back(std::to_string(k.id) + ":" + std::to_string(c), k.text);
  }
  ASSERT_EQ(save(post), "");
  std::map<int64_t, std::string> edited;
  // The files must be read before the second pass, which writes to the same paths.
  for (const Case& k : cases) edited[k.id] = file(k.id);
  // The post set nv/minperc to 40. The upgrade moved the value to nv/thold/avgmin and dropped the
  // old field. Without these two checks the byte comparison could pass with neither way upgrading
  // anything.
  EXPECT_STREQ(xml_get_text(stored(15).get(), "nv/thold/avgmin", ""), "40") << "the upgrade ran";
  EXPECT_EQ(xml_lookup(stored(15).get(), "nv/minperc"), nullptr);

  for (const Case& k : cases) {
    const config_ref r = cfg_monitors().find(k.id);
    // Cloned before the old tree goes back in, since the attach replaces the tree that the mass
    // edit left.
    xml_ptr after_edit(xml_clone(r->tree()));
    // The order below is that of a single save: old tree back, clean copy changed, a copy of that
    // attached, image written. release() goes with true because the monitor takes the tree over;
    // further down the false leaves copy with its xml_ptr.
    ASSERT_TRUE(r->attach_tree(before[k.id].release(), true));
    xml_ptr copy = r->copy_for_save();
    massedit_set_path(copy.get(), k.path, k.text);
    ASSERT_TRUE(r->attach_tree(copy.get(), false));
    ASSERT_TRUE(config_write_object_file(r->copy_for_save(), k.id));
    EXPECT_EQ(file(k.id), edited[k.id]) << k.path;
    // Equal files do not prove equal trees, as the saved image settles some fields itself, so the
    // live trees are compared too.
    EXPECT_TRUE(xml_equal(r->tree(), after_edit.get())) << k.path;
  }
}

// A reader under the lock sees none or all of one save's changes, however the save and the reader
// interleave.
TEST_F(MassEdit, AReaderSeesNoneOrAllOfOneSave) {
  // The more monitors one save covers, the wider the gap in which a reader could catch it halfway
  // if the trees were not exchanged under a single hold.
  constexpr int count = 40;
  cgi_fields post{{"c0", "x(nv/port)"}};
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(kind(7, 100 + i, "m", "<addr>h</addr><port>80</port>"), nullptr);
    post.emplace_back(std::to_string(100 + i) + ":0", "8181");
  }
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, whole{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The hold is taken anew in each round and covers the whole count, so the 40 trees belong to
      // one moment. The flag is false for this reader and true for the editor in the next test,
      // which changes a tree.
      config_store_hold hold("reader", false);
      int changed = 0;
      for (int i = 0; i < count; ++i)
        changed += std::string(xml_get_text(cfg_monitors().find(100 + i)->tree(), "nv/port", "")) == "8181";
      if (changed == count) ++whole;
      else if (changed != 0) ++partial;
    }
  });
  const std::string answer = save(post);
  done.store(true);
  reader.join();
  EXPECT_EQ(answer, "");
  // A count from 1 to 39 is the failure. The number of whole views is not checked: the reader may
  // be told to stop before it has looked at the finished state, and that is no error.
  EXPECT_EQ(partial.load(), 0);
  for (int i = 0; i < count; ++i) EXPECT_STREQ(xml_get_text(stored(100 + i).get(), "nv/port", ""), "8181");
}

// Another writer replaces a monitor's tree while the save runs: its change is never undone by the
// save's older copy. The save either starts over from the newer tree or refuses that monitor.
TEST_F(MassEdit, AChangeMadeWhileTheSaveRunsIsNotUndone) {
  // Just monitor 100 is edited by the other thread. The other 299 make the save long enough for
  // edits to fall between its reading and its exchange of the trees.
  constexpr int count = 300;
  cgi_fields post{{"c0", "x(nv/port)"}};
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(kind(7, 100 + i, "m", "<addr>h</addr><port>80</port>"), nullptr);
    post.emplace_back(std::to_string(100 + i) + ":0", "8181");
  }
  std::atomic<bool> done{false};
  // These are plain variables because the editor alone uses them while it runs. The main thread
  // reads them after join(), which makes the editor's writes visible to it.
  int undone = 0, edits = 0;
  std::string last = "m";
  std::thread editor([&] {
    for (;;) {
      // The flag is read before the look at the name. If the save answers in the middle of a
      // round, the flag is still false here, so another full round follows and sees what the save
      // left behind.
      const bool stop = done.load();  // one more look after the save has answered
      {
        config_store_hold hold("editor", true);
        const config_ref m = cfg_monitors().find(100);
        // The save touches the port alone, so the name must be the one this thread set last. Any
        // other name means that the save attached a copy made before that edit.
        if (std::string(xml_get_text(m->tree(), "nv/ui/name", "")) != last) ++undone;
        last = "edit " + std::to_string(++edits);
        xml_obj* tree = xml_clone(m->tree());
        xml_set_value_at_path(tree, "nv/ui/name", last.c_str());
        // The edit reaches the live tree and not the file. The save therefore has to notice the
        // new tree itself and cannot rely on the disk.
        m->attach_tree(tree, true);
      }
      if (stop) break;
      std::this_thread::yield();
    }
  });
  const std::string answer = save(post);
  done.store(true);
  editor.join();
  EXPECT_EQ(undone, 0) << edits << " edits";
  // Timing decides between two valid results. An empty answer means that all 300 monitors have the
  // new port. Otherwise monitor 100 alone is named and none of the others was written, in keeping
  // with all or none.
  if (answer.empty()) {
    for (int i = 0; i < count; ++i)
      EXPECT_STREQ(xml_get_text(cfg_monitors().find(100 + i)->tree(), "nv/port", ""), "8181") << i;
  } else {
    EXPECT_EQ(answer, std::string(R"({"id":"100","v":")") + massedit_changed_text + R"("})");
    for (int i = 1; i < count; ++i) EXPECT_STREQ(xml_get_text(stored(100 + i).get(), "nv/port", ""), "80") << i;
  }
}

TEST_F(MassEdit, RightsOfTheSave) {
  // The three users differ by the rights they hold. The viewer is turned away from the page. The
  // lister gets in but may not change tags. The tagger may change tags and ports, but not the
  // process monitor of kind 202.
  kind(7, 12, "a", "<addr>h</addr><port>80</port>");
  kind(202, 15, "process", "<file>/bin/true</file>");
  kx6_user_obj* viewer = user(6, "<monitors>3</monitors>");
  kx6_user_obj* lister = user(7, "<monitors>3</monitors><stats>8</stats>");
  kx6_user_obj* tagger = user(8, "<monitors>35</monitors>");
  // Goes through page() because save() expects status 200, and this user gets no JSON answer at
  // all.
  EXPECT_EQ(page(true, {{"ajax", "true"}}, {{"c0", "x(nv/port)"}, {"12:0", "81"}}, viewer).status,
            "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(save({{"c0", "t(owner)"}, {"12:0", "x"}}, lister),
            std::string(R"({"id":"12","v":")") + massedit_tag_right_text + "\"}");
  EXPECT_EQ(tags(12, "owner"), "");
  EXPECT_EQ(save({{"c0", "x(nv/ui/name)"}, {"15:0", "p2"}}, tagger),
            std::string(R"({"id":"15","v":")") + massedit_process_right_text + "\"}");
  // The same user that was refused on monitor 15 may edit 12 in two columns at once, so the
  // refusal hangs on the monitor's kind and not on the user alone.
  EXPECT_EQ(save({{"c0", "t(owner)"}, {"c1", "x(nv/port)"}, {"12:0", "x"}, {"12:1", "81"}}, tagger), "");
  EXPECT_EQ(tags(12, "owner"), "x");
  EXPECT_EQ(save({{"c0", "x(nv/ui/name)"}, {"15:0", "p2"}}), "") << "the administrator may";
}

// The rules of every kind with an edit page refuse what its form refuses.
TEST_F(MassEdit, EveryKindWithAPageHasItsRules) {
  // The kinds up to 33 need both an address and a port, apart from 12, 16 and 18, which the two
  // conditions in the loop settle one by one: 12 needs both, 16 the address and 18 the port. Above
  // 33, kind 42 needs both and 217 the address.
  const auto network = [](uint32_t t) { return t <= 33 && t != 12 && t != 16 && t != 18; };
  int kinds = 0;
  for (uint32_t t = 0; t < 300; ++t) {
    if (monitor_page_form_of(t) == monitor_page_form::none) continue;
    ++kinds;
    const bool sensor = t >= 39 && t <= 42;  // SNMP alone: the agent's address is needed
    const bool addr = network(t) || t == 12 || t == 16 || t == 217 || sensor;
    const bool port = network(t) || t == 12 || t == 18 || t == 42;
    // Builds a minimal record with just the fields that vary and runs the kind's rules over it.
    // Its addr and port parameters are texts and hide the flags of the same names outside.
    auto check = [&](const char* name, const char* addr, const char* port, std::string& message) {
      xml_ptr tree(xml_new());
      xml_set_value(tree.get(), "id", "1");
      xml_set_value(tree.get(), "typeid", std::to_string(t).c_str());
      xml_set_value_at_path(tree.get(), "nv/ui/name", name);
      xml_set_value_at_path(tree.get(), "nv/addr", addr);
      xml_set_value_at_path(tree.get(), "nv/port", port);
      validation_obj v;
      return form_check_rules(v, tree.get(), t, message);
    };
    std::string m;
    // This call and the next take the lowest and the highest valid port, so a limit that is off by
    // one shows here or in the list of bad ports.
    EXPECT_TRUE(check("n", "h", "1", m)) << t << " " << m;
    EXPECT_TRUE(check("n", "10.0.0.1", "65535", m)) << t << " " << m;
    EXPECT_FALSE(check("", "h", "80", m)) << t;
    EXPECT_EQ(m, "The monitor needs a name") << t;
    EXPECT_FALSE(check(" \t", "h", "80", m)) << t;
    // One below the range, one above it, nothing, a negative number, and a letter o in place of a
    // zero, which a lenient number reader would take as 8.
    for (const char* bad : {"0", "65536", "", "-5", "8o"}) {
      const bool passed = check("n\"\xC3\xA9", "h", bad, m);
      // For a kind without a port rule the same bad value must pass; a field its form does not
      // offer could not be put right there.
      EXPECT_EQ(passed, !port) << t << " port " << bad;
      if (port) {
        // The quote and the non-ASCII letter in the name must arrive in the message unchanged.
        // Escaping is left to whoever puts the message into JSON or a page.
        EXPECT_EQ(m, "The port of monitor n\"\xC3\xA9 must be a number from 1 to 65535") << t;
      }
    }
    EXPECT_EQ(check("n", " ", "80", m), !addr) << t;
    if (addr) {
      EXPECT_EQ(m, "The address of monitor n is empty: enter the host name or address to test") << t;
    }
    EXPECT_EQ(check("n", "", "80", m), !addr) << t;
  }
  // Keeps the loop from passing with kinds silently skipped. A new kind with an edit page changes
  // this number and must fit the address and port conditions above.
  EXPECT_EQ(kinds, 59);
}

// A kind's settings that its test cannot do without are refused empty, each by its own message
// that names it as the form labels it; filled, they pass.
TEST_F(MassEdit, EmptySettingsAKindNeedsAreNamed) {
  const struct {
    uint32_t kind;
    std::vector<const char*> paths;  // below "nv", all filled but the one emptied
    std::vector<const char*> named;  // the message's start for each, before " of monitor n is empty"
  } needs[] = {
      {10, {"account", "realm"}, {"The account", "The realm"}},
      {6, {"url"}, {"The URL"}},
      {12, {"download", "thold/avgmin"}, {"The amount to read", "The lowest average"}},
      {18, {"queryaddr"}, {"The name to resolve"}},
      {21, {"emailto", "emailfrom"}, {"The recipient address", "The sender address"}},
      {24, {"community", "oid"}, {"The SNMP community", "The OID"}},
      {33, {"proto"}, {"The protocol"}},
      {36, {"instance/handle"}, {"The instance"}},
      {38, {"tactic", "thold/avgmin"}, {"The method", "The lowest average charge"}},
      {39, {"instance/handle", "thold/avgmin", "thold/avgmax"}, {"The instance", "The lowest average", "The highest average"}},
      {200, {"tactic", "instance/handle", "thold/avgmin"}, {"The method", "The instance", "The least free space"}},
      {201, {"target", "info/logfile"}, {"The target computer", "The log file"}},
      {202, {"file"}, {"The file"}},
      {206, {"instance/handle"}, {"The instance"}},
      {208, {"provider", "kind", "querystring", "maxrows"}, {"The provider", "The kind", "The query", "The most rows read"}},
      {216, {"server", "namespace", "class", "property"}, {"The server", "The WMI namespace", "The WMI class", "The property"}},
      {217, {"vozi/target", "vozi/metric"}, {"The ESX host or vCenter", "The metric"}},
  };
  for (const auto& k : needs) {
    // Runs one step past the last path, and in that step nothing is emptied. Kind 12 with two
    // paths gives three records: download blank, thold/avgmin blank, and both filled, which must
    // pass.
    for (size_t empty = 0; empty <= k.paths.size(); ++empty) {
      xml_ptr tree(xml_new());
      xml_set_value(tree.get(), "id", "1");
      xml_set_value(tree.get(), "typeid", std::to_string(k.kind).c_str());
      for (const char* p : {"ui/name", "addr", "port"})
        xml_set_value_at_path(tree.get(), (std::string("nv/") + p).c_str(), *p == 'u' ? "n" : *p == 'a' ? "h" : "80");
      // The emptied setting holds a blank rather than nothing, so the rules must treat blanks as
      // empty. The "x" in the others shows that these rules ask for content and not for a number.
      for (size_t i = 0; i < k.paths.size(); ++i)
        xml_set_value_at_path(tree.get(), (std::string("nv/") + k.paths[i]).c_str(), i == empty ? " " : "x");
      validation_obj v;
      std::string m;
      const bool passed = form_check_rules(v, tree.get(), k.kind, m);
      if (empty == k.paths.size()) {
        EXPECT_TRUE(passed) << k.kind << " " << m;
      } else {
        EXPECT_FALSE(passed) << k.kind << " " << k.paths[empty];
        // rfind with position 0 can match at the start only, so this tests how the message begins
        // and leaves the advice after the colon free to change.
        EXPECT_EQ(m.rfind(std::string(k.named[empty]) + " of monitor n is empty: ", 0), 0u) << k.kind << " " << m;
        EXPECT_EQ(form_field_label(k.kind, std::string("nv/") + k.paths[empty]).empty(), false) << k.kind;
      }
    }
  }
}

// A setting a kind needs in one mode only is refused empty in that mode, by its own message, and
// left alone in the others; the deciding setting is read as the kind's test reads it.
TEST_F(MassEdit, SettingsOfOneModeAreNeededInThatModeOnly) {
  // The deciding settings have several spellings. For kind 202 a checkenv that is absent counts
  // like "false" and asks for the return value, while "TRUE" and "1" count as true and ask for the
  // variable and its value. For the SNMP kinds a credential of "0" or "" means none chosen, which
  // matters with snmpver 3 and is ignored with 2.
  const struct {
    uint32_t kind;
    std::map<std::string, std::string> nv;  // below "nv", besides the name, address and port
    const char* message;                    // null: the record passes
  } cases[] = {
      {202, {{"file", "p"}, {"checkenv", "false"}, {"retvalue", "0"}, {"envname", ""}, {"envvalue", ""}}, nullptr},
      {202, {{"file", "p"}, {"checkenv", "false"}, {"retvalue", " "}},
       "The expected return value of monitor n is empty: "},
      {202, {{"file", "p"}, {"retvalue", ""}}, "The expected return value of monitor n is empty: "},
      {202, {{"file", "p"}, {"checkenv", "TRUE"}, {"retvalue", ""}, {"envname", "V"}, {"envvalue", "1"}}, nullptr},
      {202, {{"file", "p"}, {"checkenv", "1"}, {"retvalue", ""}, {"envname", " "}, {"envvalue", "1"}},
       "The environment variable of monitor n is empty: "},
      {202, {{"file", "p"}, {"checkenv", "true"}, {"envname", "V"}, {"envvalue", ""}},
       "The expected value of monitor n is empty: "},
      {33, {{"proto", "https"}, {"groupmode", ""}, {"groupid", ""}}, nullptr},
      {33, {{"proto", "https"}, {"groupmode", "members"}, {"groupid", ""}}, "The group id of monitor n is empty: "},
      {33, {{"proto", "https"}, {"groupmode", "both"}, {"groupid", "-4"}}, nullptr},
      {29, {{"community", "public"}, {"snmpver", "2"}, {"snmpv3cred/monitoring", "0"}}, nullptr},
      {29, {{"community", "public"}, {"snmpver", "3"}, {"snmpv3cred/monitoring", "0"}},
       "The SNMPv3 credential of monitor n is not chosen: "},
      {24, {{"community", "public"}, {"oid", "1.3"}, {"snmpver", "3"}, {"snmpv3cred/monitoring", ""}},
       "The SNMPv3 credential of monitor n is not chosen: "},
      {42, {{"community", "public"}, {"snmpver", "3"}, {"snmpv3cred/monitoring", "7"}}, nullptr},
  };
  for (const auto& c : cases) {
    xml_ptr tree(xml_new());
    xml_set_value(tree.get(), "id", "1");
    xml_set_value(tree.get(), "typeid", std::to_string(c.kind).c_str());
    // The common fields are set first and the case's own after them, so a case could replace one
    // of them.
    for (const auto& [path, value] : std::map<std::string, std::string>{{"ui/name", "n"}, {"addr", "h"}, {"port", "80"}})
      xml_set_value_at_path(tree.get(), ("nv/" + path).c_str(), value.c_str());
    for (const auto& [path, value] : c.nv) xml_set_value_at_path(tree.get(), ("nv/" + path).c_str(), value.c_str());
    validation_obj v;
    std::string m;
    const bool passed = form_check_rules(v, tree.get(), c.kind, m);
    EXPECT_EQ(passed, c.message == nullptr) << c.kind << " " << m;
    if (c.message) {
      EXPECT_EQ(m.rfind(c.message, 0), 0u) << c.kind << " " << m;
      // More than ten characters must follow the expected start, so a message that stops after
      // naming the setting fails.
      EXPECT_GT(m.size(), std::strlen(c.message) + 10) << "it says what to do: " << m;
    }
  }
}

// The edit form of a kind carries the same rules, and the browser's check reads them as the save
// does: the same cases pass and fail with the same messages (a name with a quote, a non-ASCII letter
// and markup passes through the page's attribute and the rules' quoted texts unchanged).
TEST_F(MassEdit, TheEditFormsCheckTheSameRulesInTheBrowser) {
  if (!kx_test::have_program("/usr/bin/node")) GTEST_SKIP() << "needs nodejs";
  ::setenv("KX_CHECK_SCRIPT", kx_test::source_path("web/files/internal/js/kxvalidate.js").c_str(), 1);
  // The raw name as the rules see it. The record below is built from XML text, so there the same
  // name is written with its markup escaped.
  const std::string name = "n\"\xC3\xA9 <b>&";
  // A null name stands for the long name above; an empty or blank one is meant literally.
  const struct {
    const char *name, *addr, *port;
  } cases[] = {
      {nullptr, "h", "80"}, {"", "h", "80"},        {" \t", "h", "80"}, {nullptr, "", "80"},   {nullptr, " ", "80"},
      {nullptr, "h", "0"},  {nullptr, "h", "65536"}, {nullptr, "h", ""},  {nullptr, "h", "8o"}, {nullptr, "10.0.0.1", "65535"},
  };
  // The four kinds cover the combinations of rules: 7 and 31 have address and port, 16 the address
  // alone and 18 the port alone.
  for (uint32_t t : {7u, 16u, 18u, 31u}) {
    const int64_t id = 400 + t;
    ASSERT_NE(kind(t, id, "n\"\xC3\xA9 &lt;b&gt;&amp;", "<addr>h</addr><port>80</port>"), nullptr);
    const reply r = webtest::call_page(cgi_monitors_edit, "get", 5000, true, cgi_fields{{"id", std::to_string(id)}},
                                       cgi_fields{}, s, admin);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << t;
    EXPECT_NE(r.body.find("<script src=\"/js/kxvalidate.js\"></script>"), std::string::npos) << t;
    // The input is laid out as browser_check splits it: the page first, then each case after a
    // line "@@". The expected lines are collected in the same order.
    std::string input = r.body, expected;
    for (const auto& c : cases) {
      const std::string n = c.name ? c.name : name;
      input += std::string("\n@@\n") + n + "\t" + c.addr + "\t" + c.port;
      xml_ptr tree(xml_new());
      xml_set_value(tree.get(), "typeid", std::to_string(t).c_str());
      xml_set_value_at_path(tree.get(), "nv/ui/name", n.c_str());
      xml_set_value_at_path(tree.get(), "nv/addr", c.addr);
      xml_set_value_at_path(tree.get(), "nv/port", c.port);
      validation_obj v;
      std::string message;
      // The expected result comes from the save's own check and not from fixed texts, so what is
      // tested is that browser and server agree.
      expected += form_check_rules(v, tree.get(), t, message) ? "pass\n" : "fail " + message + "\n";
    }
    std::string seen = kx_test::run_script("/usr/bin/node", browser_check, input);
    // The browser names the field too; the save reports the message alone.
    for (size_t at = 0; (at = seen.find("fail object/", at)) != std::string::npos;)
      seen.erase(at + 5, seen.find(' ', at + 5) - at - 4);
    // By now a line such as "fail object/nv/port The port ..." has become "fail The port ...", the
    // form in which the expected lines were built.
    EXPECT_EQ(seen, expected) << t;
  }
}

TEST_F(MassEdit, FilterListAndGridPages) {
  kind(7, 12, "web &lt;b&gt;", "<addr>h</addr><port>80</port>");
  kind(7, 13, "mail", "<addr>h</addr><port>80</port>");
  // Leftovers of an earlier search and an earlier mass edit. Opening the page with "first" must
  // replace the one and remove the other, or the new edit would start with old settings.
  xml_set_value_at_path(s->tree(), "ui/search/start", "full");
  xml_set_value_at_path(s->tree(), "ui2/massedit/x", "1");
  reply r = page(false, {{"first", "true"}});
  // The redirect drops "first" from the address, so loading the page again does not reset the
  // filter a second time.
  EXPECT_EQ(r.status + " " + r.location, "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=massedit&");
  const xml_obj* vs = s->tree();
  EXPECT_STREQ(xml_get_text(vs, "ui/search/start", ""), "empty");
  EXPECT_STREQ(xml_get_text(vs, "ui/search/qf", ""), "true");
  EXPECT_STREQ(xml_get_text(vs, "ui/search/name", ""), "Kestrix Mass Edit Filter");
  EXPECT_STREQ(xml_get_text(vs, "ui/lists/monitors/filter", ""), "true");
  EXPECT_STREQ(xml_get_text(vs, "object/monitors/rules/u0/vdtype", ""), "-1");
  EXPECT_NE(xml_find_path(vs, "object/monitors/rules/u0", "field", nullptr, false), nullptr);
  EXPECT_EQ(xml_find_path(vs, "ui2/massedit", nullptr, nullptr, false), nullptr);

  r = page(false, {});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("id=\"massfilter\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("class=\"massrow\""), std::string::npos) << "the fresh filter selects nothing";
  // An empty list says how to fill it; a search that finds monitors shows them instead.
  const std::string unlisted = "No monitors listed. Type what to find, choose what it is compared with and press Find.\n";
  // The same element is present in both states and is merely empty when monitors are listed, as
  // the "\n" further down shows.
  EXPECT_EQ(webtest::texts_of(r.body, "nomonitors"), unlisted);
  // The quick search of the page's filter form.
  webtest::socket_pair sp;
  // This page is called directly rather than through page(), so the test supplies the request and
  // the socket and reads the answer itself. What counts is the search it leaves in the session s,
  // which the next call of the mass edit page uses.
  xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid></r>"));
  cgi_filters_quickload(*sp.c, request.get(), true, {}, {{"qfkey", "web"}, {"by", "name"}}, s, admin);
  EXPECT_EQ(webtest::status_line(sp.read(5000)), "HTTP/1.1 200 ok");
  r = page(false, {});
  EXPECT_NE(r.body.find("data-id=\"12\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("data-id=\"13\""), std::string::npos);
  // The name is "web <b>" in the record and must be escaped in the list, or it would act as markup
  // in the page.
  EXPECT_NE(r.body.find("web &lt;b&gt;"), std::string::npos);
  EXPECT_EQ(webtest::texts_of(r.body, "nomonitors"), "\n");
  r = page(false, {{"next", "true"}});
  EXPECT_NE(r.body.find("id=\"massgrid\""), std::string::npos) << r.body;
  // The grid sends its cells to the same ajax address that save() uses. The ampersands are escaped
  // because the address stands in an attribute.
  EXPECT_NE(r.body.find("area=monitors&amp;action=massedit&amp;ajax=true"), std::string::npos);
  EXPECT_NE(r.body.find("<tr class=\"massrow\" data-id=\"12\">"), std::string::npos);
  // A post without "next" goes back to the page; cancel leaves for the device manager.
  r = page(true, {}, {{"ui2/massedit/cols", "x"}});
  EXPECT_EQ(r.location, loc + "monitors&action=massedit&");
  // The posted field is kept in the session under its own path, so the choice of columns survives
  // the redirect.
  EXPECT_STREQ(xml_get_text(s->tree(), "ui2/massedit/cols", ""), "x");
  r = page(false, {{"cancel", "true"}});
  EXPECT_EQ(r.location, loc + "devices&action=manage&");
  // A user with fewer rights than the viewer of the save test is turned away from the plain page
  // as well, so the filter cannot be opened without being able to save.
  kx6_user_obj* none = user(9, "<monitors>1</monitors>");
  EXPECT_EQ(page(false, {}, {}, none).status, "HTTP/1.1 403 Access Forbidden");
}
