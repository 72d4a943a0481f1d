// The report template pages and their item editor over a store in a temporary folder: the editor's
// commands on a template tree (new items and their sub-ids, unlink by kind, the column editor, cancel
// and apply), the new-template edit object, the add page's save (dirty marks never reach the file),
// the wizard's pages, clone and delete of user and system templates and of another user's private
// template, the icon picker's names and uploads, the hub's right and "save", and the sub-editors'
// forms by item kind and cell type.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/reporttemplate_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/reports/rtemplate_editor.h"
#include "web/pages/reports/rtemplate_icons.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace fs = std::filesystem;
using credtest::reply;

namespace {

// The id of the template a test stores itself. A test that needs more templates takes the ids
// after it, so tid + 1 is 7001 and tid + 2 is 7002.
constexpr int64_t tid = 7000;
// What the redirect targets expected below begin with, up to and including "area=". A test appends
// the area and the rest of the query, as in see + "recent&action=manage&", so the comparison
// covers the whole address with its session id 77.
const std::string see = "http://h.example/cfg/cgi?sid=77&area=";

// The session, the temporary folder, the users ada and ops and the call helpers come from
// CredStore. This class adds what concerns templates: a folder for their files, helpers that store
// and read them, and a short way to run one editor step. Because all calls of a test share
// session_, an editor opened by one request is still open for the next, and many tests rely on
// that order.
class RtemplatePages : public credtest::CredStore {
 protected:
  // The base goes first because tmp_ is set up there and the templates' folder is made below it.
  void SetUp() override {
    credtest::CredStore::SetUp();
    fs::create_directories(tmp_.path + "/config/rtemplates");
  }
  // The collection of templates lives outside the fixture, so it is emptied here. Otherwise the
  // records of one test would still be there in the next, and checks such as count() == 1 or
  // count() == 4 would depend on which tests ran before.
  void TearDown() override {
    cfg_rtemplates().clear();
    credtest::CredStore::TearDown();
  }
  // The editor step on `tree` with the session's event.
  int step(xml_obj* tree, const cgi_fields& query, const cgi_fields& body, std::string& subid, bool& changed) {
    // Both subid and changed go in and come out. On entry subid names the item whose editor is
    // open, or is empty for the main page; on return it names the item to show next. The tests
    // therefore reuse one variable over a chain of steps and clear it when they want to start from
    // the main page.
    return rtemplate_editor_step(&session_, query, body, tree, tid, subid, changed);
  }
  // Puts a template where the pages can find it, in its file and in the collection, from the XML
  // that follows id and typeid. Text in `inner` must already be escaped, since it is parsed as it
  // stands. The local reference ends with the method, so the returned pointer is good only as long
  // as the collection holds the record; after cfg_rtemplates().clear() it must not be used.
  config_obj* add_template(int64_t id, uint32_t type, const std::string& inner) {
    config_ref r(config_create_object(type, id));
    const std::string text = "<rt><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                             inner + "</rt>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    // The file is written before the record joins the collection, so tests of clone, delete and
    // refused access start with both sides in agreement and can check each of them.
    EXPECT_TRUE(config_write_object_file(r->copy_for_save(), id));
    cfg_rtemplates().insert(r.get());
    return r.get();
  }
  // The raw bytes of the file, for checks that nothing at all was rewritten. A file that cannot be
  // opened gives an empty string. The path is that of the report_template type.
  std::string file_of(int64_t id) const {
    std::ifstream in(config_record_path(config_typeid::report_template, id), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the template from its file and not from the collection, so a test sees what a later
  // start of the program would load. The id, type and error text the reader hands out are dropped;
  // callers check the returned pointer before they look into it.
  xml_ptr read_back(int64_t id) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(config_record_path(config_typeid::report_template, id), &got, &type, &error);
  }
  // While an item's editor is open this is "viewsubid:" and the sub-id, such as "viewsubid:1".
  // "(none)" tells a missing event from one with an empty description.
  std::string event_desc() const { return xml_get_text(session_.tree(), "event/desc", "(none)"); }
};

// Writes a list as "name:subid " for each element, in document order and with a blank after the
// last one too, which is why the expected texts end in a blank. An element without a sub-id shows
// "-". A missing list and an empty one both give "".
std::string names_and_subids(const xml_obj* list) {
  std::string out;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
    if (it->is_element()) out += std::string(it->name) + ":" + xml_get_text(it->child, "subid", "-") + " ";
  return out;
}

// ---- The editor ---------------------------------------------------------------------------------

TEST_F(RtemplatePages, AddingItemsNumbersThemAndOpensTheirEditor) {
  // The sub-ids seen in these tests go up in steps of two: an empty template starts at 1, a
  // highest id of 3 is followed by 5, and in the column test a highest id of 7 is followed by 9.
  // Time spans, cells and columns share one numbering, so a sub-id names an item without its kind.
  xml_ptr tree(xml_parse("<object/>"));
  std::string subid;
  bool changed = false;
  // An empty template: the time span gets 1 and its editor opens.
  EXPECT_EQ(step(tree.get(), {{"addts", "true"}}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(subid, "1");
  EXPECT_TRUE(changed);
  EXPECT_EQ(event_desc(), "viewsubid:1");
  const xml_obj* ts = xml_find_path(tree.get(), "timespans/ts", nullptr, nullptr, false);
  ASSERT_NE(ts, nullptr);
  EXPECT_STREQ(xml_get_text(ts, "name", ""), "$$tmp$$");
  EXPECT_STREQ(xml_get_text(ts, "anchor", ""), "day");
  EXPECT_STREQ(xml_get_text(ts, "include/days", ""), "1");
  // The mark is part of the tree being edited. The add page's test checks that it is gone from the
  // file, and that check means something only because a new item does carry it here.
  EXPECT_STREQ(xml_get_text(ts, "dirty", ""), "true");
  EXPECT_STREQ(xml_get_text(session_.tree(), "event/results/subkind", ""), "ts");

  // Items of sub-ids 1 and 3: the next one gets 5.
  xml_ptr two(xml_parse("<object><timespans><ts><subid>1</subid></ts></timespans><cells><cell><subid>3</subid>"
                        "<type>header</type></cell></cells></object>"));
  // Cleared because the step before left "1" in it, which would say that the editor of item 1 is
  // still open.
  subid.clear();
  EXPECT_EQ(step(two.get(), {{"addcell", "graphtwo"}}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(subid, "5");
  // The index counts from 0, so 1 is the second cell: the new one stands behind the header that
  // was there.
  const xml_obj* cell = xml_find_child(xml_find_child(two.get(), "cells"), "cell", 1);
  // Compares the whole content and not single values, so a default that is added, lost or moved
  // shows up here. A graphtwo cell starts with two data kinds and two line modes.
  EXPECT_EQ(xml_to_string(cell, nullptr, true, -1),
            "<subid>5</subid><dataspec>uptime</dataspec><dataspec2>downtime</dataspec2><linemode>area</linemode>"
            "<linemode2>area</linemode2><height>90</height><type>graphtwo</type><dirty>true</dirty>");

  // A cell type the editor does not know changes nothing.
  subid.clear();
  // The steps before have left this true. Without the reset the check below could not tell whether
  // the refused type had set it.
  changed = false;
  const std::string before = xml_to_string(two.get(), nullptr, true, -1);
  EXPECT_EQ(step(two.get(), {{"addcell", "nosuch"}}, {}, subid, changed), rtemplate_step_main);
  EXPECT_EQ(xml_to_string(two.get(), nullptr, true, -1), before);
  EXPECT_FALSE(changed);
}

// Two items of different kinds are both named in the post, and the kind in "unlink" decides which
// one goes.
TEST_F(RtemplatePages, UnlinkRemovesOnlyItemsOfTheGivenKind) {
  xml_ptr tree(xml_parse("<object><datasources><ds><subid>2</subid></ds></datasources><cells><cell><subid>4</subid>"
                         "<type>bars</type></cell></cells></object>"));
  std::string subid;
  bool changed = false;
  // "DS" in capitals matches the element <ds>. Item 2 is sent under "/id" and is removed all the
  // same, so both field names count. Item 4 is named as well but is a cell, and therefore stays.
  EXPECT_EQ(step(tree.get(), {{"unlink", "DS"}}, {{"id", "4"}, {"/id", "2"}}, subid, changed), rtemplate_step_main);
  EXPECT_EQ(names_and_subids(xml_find_child(tree.get(), "datasources")), "");
  EXPECT_EQ(names_and_subids(xml_find_child(tree.get(), "cells")), "cell:4 ");
}

// One chain of steps over a single tree and session. Each step starts from the sub-id and the
// event the one before left, so steps cannot be moved or dropped on their own. A step without any
// command opens the editor of the item in `subid`; the commands then act on that open editor.
TEST_F(RtemplatePages, ColumnEditorCancelApplyAndSave) {
  xml_ptr tree(xml_parse("<object><cells><cell><subid>1</subid><type>tblone</type><cols><col><subid>2</subid>"
                         "<type>value</type></col></cols></cell><cell><subid>7</subid><type>footer</type></cell>"
                         "</cells></object>"));
  std::string subid = "1";
  bool changed = false;
  // Opening the cell's editor, then a new column: the cell is committed and the column opens.
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(event_desc(), "viewsubid:1");
  EXPECT_EQ(step(tree.get(), {{"addcol", "col"}}, {}, subid, changed), rtemplate_step_item);
  // The tree holds 1, 7 and the nested column 2. The highest is 7, so the column gets 9; an id
  // taken from the columns alone would have collided with others sooner or later.
  EXPECT_EQ(subid, "9");
  const xml_obj* cols = xml_find_path(tree.get(), "cells/cell/cols", nullptr, nullptr, false);
  EXPECT_EQ(names_and_subids(cols), "col:2 col:9 ");
  const xml_obj* col = xml_find_child(cols, "col", 1);
  // A new column carries the type of its cell as "ptype", so that its editor, which sees a copy of
  // the column alone, knows what kind of table the column belongs to. The same value is looked for
  // in the event's results below.
  EXPECT_STREQ(xml_get_text(col, "ptype", ""), "tblone");
  EXPECT_STREQ(xml_get_text(col, "width", ""), "*");
  // Cancel in the column's editor goes back to the cell's.
  changed = false;
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_item);
  EXPECT_STREQ(xml_get_text(session_.tree(), "event/results/ptype", ""), "tblone");
  EXPECT_EQ(step(tree.get(), {{"cancel", "true"}}, {}, subid, changed), rtemplate_step_item);
  // The column was opened from cell 1, so leaving its editor leads there and not to the main page.
  EXPECT_EQ(subid, "1");
  // Apply with "moveto" commits the cell and opens item 7.
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_item);
  // Changes the copy the open editor works on, as a posted field would. The step before is needed
  // for it: that one fills event/results/obj, and the apply below takes the title from there into
  // the tree.
  xml_set_value_at_path(session_.tree(), "event/results/obj/title", "T <b>");
  EXPECT_EQ(step(tree.get(), {{"apply", "true"}, {"moveto", "7"}}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(subid, "7");
  // The path leads to the first cell, which is item 1. The title has to be in the tree although
  // the editor has already moved on to item 7, and its "<b>" is kept as plain text.
  EXPECT_STREQ(xml_get_text(xml_find_path(tree.get(), "cells/cell", nullptr, nullptr, false), "title", ""), "T <b>");
  // Save of a column returns to its cell; cancel on the main page gives 1.
  subid = "9";
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(step(tree.get(), {{"save", "true"}}, {}, subid, changed), rtemplate_step_item);
  EXPECT_EQ(subid, "1");
  // An empty sub-id stands for the main page. There a cancel ends the whole edit and gives
  // rtemplate_step_cancelled, while the same command in an item's editor went one level up.
  subid.clear();
  EXPECT_EQ(step(tree.get(), {{"cancel", "true"}}, {}, subid, changed), rtemplate_step_cancelled);
  // An unknown sub-id gives the main page.
  subid = "99";
  // A link to an item that has been removed may still be followed, so a sub-id without an item is
  // no error: the step clears it and shows the main page.
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_main);
  EXPECT_EQ(subid, "");
}

TEST_F(RtemplatePages, DataSourceListsLoseRepeatsAndUnlinkedIds) {
  // The list holds a repeat and an entry that is no number. 5, 5, x, 6 becomes 5, 6 with the first
  // of the equal entries kept and the order unchanged.
  xml_ptr tree(xml_parse("<object><datasources><ds><subid>3</subid><type>many</type><monitors><item>5</item>"
                         "<item>5</item><item>x</item><item>6</item></monitors></ds></datasources></object>"));
  std::string subid = "3";
  bool changed = true;  // a post
  EXPECT_EQ(step(tree.get(), {}, {}, subid, changed), rtemplate_step_item);
  // The cleaned list is read from the session's copy. The template's own tree takes it over when
  // the editor is saved, as the next step shows.
  EXPECT_EQ(xml_to_string(xml_find_path(session_.tree(), "event/results/obj/monitors", nullptr, nullptr, false),
                          nullptr, true, -1),
            "<item>5</item><item>6</item>");
  // Here "unlink" acts inside the open data source, and "colid" picks the list: 3 is the monitors,
  // as the data source editor's test at the end shows. With "save" in the same request the
  // shortened list is committed at once and the step ends on the main page.
  EXPECT_EQ(step(tree.get(), {{"unlink", "true"}, {"colid", "3"}, {"save", "true"}}, {{"id", "6"}}, subid, changed),
            rtemplate_step_main);
  EXPECT_EQ(xml_to_string(xml_find_path(tree.get(), "datasources/ds/monitors", nullptr, nullptr, false), nullptr,
                          true, -1),
            "<item>5</item>");
}

// ---- The pages ----------------------------------------------------------------------------------

TEST_F(RtemplatePages, NewEditObjectIdsAndWidths) {
  // The width is the browser's less 50, held between 250 and 3950. 300 gives 250 and 1300 gives
  // 1250; 120 would give 70 and is raised to 250; 9000 would give 8950 and is cut to 3950. Without
  // a known width the result is 954.
  struct width_case {
    const char* width;
    const char* expect;
  } cases[] = {{nullptr, "954"}, {"300", "250"}, {"120", "250"}, {"1300", "1250"}, {"9000", "3950"}};
  for (const width_case& c : cases) {
    SCOPED_TRACE(c.width ? c.width : "none");
    // Each case needs a fresh session, since the edit object and the width of the case before
    // would otherwise still be in it.
    reset();
    if (c.width) xml_set_value_at_path(session_.tree(), "ui2/width", c.width);
    int64_t id = 0;
    bool changed = false;
    // An id of 0 asks for a new template. The result 2 says that one was made, and its id comes
    // back through the first argument, the same one the edit object in the session carries.
    EXPECT_EQ(report_template_new_edit_object(id, &session_, changed), 2);
    EXPECT_TRUE(changed);
    EXPECT_NE(id, 0);
    EXPECT_EQ(in_copy("width"), c.expect);
    EXPECT_EQ(in_copy("typeid"), "3899977");
    EXPECT_EQ(in_copy("id"), std::to_string(id));
  }
  // A stored template's id is never a new one.
  add_template(tid, config_typeid::report_template, "<nv><ui><name>t</name></ui></nv>");
  int64_t id = tid;
  bool changed = false;
  // The id belongs to a record in the collection, so it cannot be given to a new template: the
  // result is 1 and the id is set back to 0, which tells the caller to ask again for a fresh one.
  EXPECT_EQ(report_template_new_edit_object(id, &session_, changed), 1);
  EXPECT_EQ(id, 0);
}

TEST_F(RtemplatePages, AddPageOpensWithANewIdAndSavesWithoutDirtyMarks) {
  // Opened without an id, the page does not draw a form but makes the edit object and redirects to
  // itself with the new id. From then on the id in the address ties the requests to that object.
  reply r = call(cgi_rtemplates_add, "GET", cgi_fields{});
  const std::string prefix = see + "rtemplates&action=add&id=";
  ASSERT_EQ(r.location().rfind(prefix, 0), 0u) << r.raw;
  // Cuts the id out of the address. The address ends in "&", hence the 1 taken off: "...&id=42&"
  // gives "42".
  const std::string id = r.location().substr(prefix.size(), r.location().size() - prefix.size() - 1);
  // forcenew turns a system template view into a user template first.
  xml_set_value(copy(), "typeid", "3899959");
  r = call(cgi_rtemplates_add, "GET", {{"id", id}, {"forcenew", "true"}});
  EXPECT_EQ(in_copy("typeid"), "3899977");
  const std::string fresh = in_copy("id");
  EXPECT_NE(fresh, id);
  EXPECT_EQ(r.location(), prefix + fresh + "&");

  // The template is empty, so the new time span gets sub-id 1, and the redirect carries it to open
  // the span's editor.
  r = call(cgi_rtemplates_add, "GET", {{"id", fresh}, {"addts", "true"}});
  EXPECT_EQ(r.location(), prefix + fresh + "&subid=1&");
  // With a sub-id in the query, "save" commits the item and returns to the template's form;
  // nothing is stored yet. The same "save" without a sub-id, in the next request, stores the
  // template and leaves the editor.
  r = call(cgi_rtemplates_add, "POST", {{"id", fresh}, {"subid", "1"}, {"save", "true"}},
           {{"event/results/obj/name", "Day <&>"}});
  EXPECT_EQ(r.location(), prefix + fresh + "&");
  r = call(cgi_rtemplates_add, "POST", {{"id", fresh}, {"save", "true"}}, {{"object/nv/ui/name", "Mine"}});
  EXPECT_EQ(r.location(), see + "recent&action=manage&");
  const int64_t n = std::stoll(fresh);
  ASSERT_TRUE(cfg_rtemplates().contains(n));
  xml_ptr back = read_back(n);
  ASSERT_TRUE(back);
  EXPECT_STREQ(xml_get_text(back.get(), "nv/ui/name", ""), "Mine");
  // The name holds characters that XML must escape, so this covers the way from the posted field
  // through the file and back.
  EXPECT_STREQ(xml_get_text(back.get(), "timespans/ts/name", ""), "Day <&>");
  // Searches the whole text of the stored template, so a mark left on any element, at whatever
  // depth, is found. The time span added above had one.
  EXPECT_EQ(xml_to_string(back.get(), nullptr, true, -1).find("dirty"), std::string::npos);
  // The edit object is dropped once its template is stored. If it stayed, the next visit to the
  // add page could go on with it.
  EXPECT_EQ(copy(), nullptr);
}

// The page a stored template leads to says once that it was saved: the reports after a new one's
// save, its own form after an edit's apply.
TEST_F(RtemplatePages, TheNextPageSaysTheTemplateWasSaved) {
  const std::string saved = "data-name=\"saved\">The changes were saved.";
  reply r = call(cgi_rtemplates_add, "GET", cgi_fields{});
  const std::string prefix = see + "rtemplates&action=add&id=";
  // The address ends in "&", which is cut off along with the prefix.
  const std::string fresh = r.location().substr(prefix.size(), r.location().size() - prefix.size() - 1);
  r = call(cgi_rtemplates_add, "POST", {{"id", fresh}, {"save", "true"}}, {{"object/nv/ui/name", "Mine"}});
  ASSERT_EQ(r.location(), see + "recent&action=manage&");
  // This first request shows the notice and uses it up; the second one, on the next line, must
  // come without it. The two calls therefore cannot be merged into one body.
  EXPECT_NE(call(cgi_recent_manage, "GET", cgi_fields{}).body().find(saved), std::string::npos);
  EXPECT_EQ(call(cgi_recent_manage, "GET", cgi_fields{}).body().find(saved), std::string::npos) << "said once";

  // The save above ended the earlier edit, so the template has to be opened again before its form
  // can be posted. The GET loads it into the session for the POST that follows.
  call(cgi_rtemplates_edit, "GET", {{"id", fresh}});
  r = call(cgi_rtemplates_edit, "POST", {{"id", fresh}, {"apply", "true"}}, {{"object/nv/ui/name", "Mine again"}});
  ASSERT_EQ(r.location(), see + "rtemplates&action=edit&id=" + fresh + "&");
  const std::string form = call(cgi_rtemplates_edit, "GET", {{"id", fresh}}).body();
  EXPECT_NE(form.find(saved), std::string::npos) << form;
}

// A template without a name is still a row of the reports one can click.
TEST_F(RtemplatePages, ANamelessTemplateIsStillARowToClick) {
  // The name element is there but empty. The link has to get some text of its own, since one
  // without text would leave nothing to click.
  add_template(tid, config_typeid::report_template, "<nv><ui><name></name></ui></nv>");
  const std::string hub = call(cgi_recent_manage, "GET", cgi_fields{}).body();
  EXPECT_NE(hub.find("id=" + std::to_string(tid) + "\">(no name)</a>"), std::string::npos) << hub;
}

TEST_F(RtemplatePages, EditOfUnknownOrPrivateTemplatesIsNotFound) {
  // Private, with user 1002 alone on the list. ops is 1003 and so is not on it.
  add_template(tid, config_typeid::report_template,
               "<nv><ui><name>Bob's</name></ui></nv><acmode>private</acmode><acl><item>1002</item></acl>");
  EXPECT_EQ(call(cgi_rtemplates_edit, "GET", {{"id", "12345"}}).status(), "HTTP/1.1 404 Object not found");
  // ops may list reports but is not on the list: as if there were no such template.
  config_ref u = cfg_users().find(ops);
  // Gives ops rights to templates and reports, so that the refusal below comes from the template's
  // own list and not from a missing right. That case would answer 403, as the hub's test shows,
  // and would tell ops that there is something to refuse.
  ASSERT_TRUE(u->attach_tree(xml_parse("<r><id>1003</id><typeid>3899995</typeid><password>pw</password><accessmap>"
                                       "<rtemplates>31</rtemplates><recent>8</recent></accessmap><nv><ui><name>ops"
                                       "</name></ui></nv></r>"),
                             true));
  EXPECT_EQ(call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}}, {}, ops).status(),
            "HTTP/1.1 404 Object not found");
  // Taken before the two requests so that delete and clone can both be ruled out: the count of 1
  // shows that no record went or came, and equal bytes show that the file was not touched.
  const std::string before = file_of(tid);
  call(cgi_rtemplates_del, "POST", {}, {{"id", std::to_string(tid)}}, ops);
  call(cgi_rtemplates_clone, "POST", {}, {{"id", std::to_string(tid)}}, ops);
  EXPECT_EQ(cfg_rtemplates().count(), 1u);
  EXPECT_EQ(file_of(tid), before);
  // An administrator edits it.
  EXPECT_EQ(call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}}).status(), "HTTP/1.1 200 ok");
}

TEST_F(RtemplatePages, CloneAndDeleteOfUserAndSystemTemplates) {
  // The blanks before the name and the tab behind it are there on purpose: the clone's name is
  // built from the trimmed text, so "  Mine\t" becomes "Mine [cloned]".
  add_template(tid, config_typeid::report_template, "<nv><ui><name>  Mine\t</name></ui></nv><tags><tag><name>a"
                                                    "</name></tag></tags>");
  add_template(tid + 1, config_typeid::default_report,
               "<systype>device</systype><syshandle>ping-rtt</syshandle><nv><ui><name>Ping</name></ui></nv>");
  // Ids are taken from the query and from the body. 7001 and 7000 exist and are cloned; "x" is no
  // number and 999 names no template, and both are passed over without stopping the rest. Two
  // templates and two clones make the 4 counted below.
  EXPECT_EQ(call(cgi_rtemplates_clone, "POST", {{"id", std::to_string(tid + 1)}}, {{"id", std::to_string(tid)},
                                                                                    {"id", "x"}, {"id", "999"}})
                .location(),
            see + "recent&action=manage&");
  ASSERT_EQ(cfg_rtemplates().count(), 4u);
  std::vector<std::string> names;
  for (config_obj* r : cfg_rtemplates().get_all()) {
    // The ids of the clones are not known beforehand, so whatever is not one of the two originals
    // is taken for a clone.
    if (r->id() == tid || r->id() == tid + 1) continue;
    // Holds for the clone of the system template as well: it becomes a user template, which can
    // then be edited and deleted.
    EXPECT_EQ(r->type_id(), config_typeid::report_template);
    names.push_back(xml_get_text(r->tree(), "nv/ui/name", ""));
    xml_ptr back = read_back(r->id());
    ASSERT_TRUE(back);
    EXPECT_EQ(xml_get_text(back.get(), "nv/ui/name", ""), names.back());
  }
  // The order in which the collection hands out its records depends on ids chosen at run time, so
  // the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mine [cloned]", "Ping [cloned]"}));

  // Both templates are named in one request. The user template goes together with its file, and
  // the system template in the same list is left alone without keeping the other from being
  // removed.
  call(cgi_rtemplates_del, "POST", {}, {{"id", std::to_string(tid)}, {"id", std::to_string(tid + 1)}});
  EXPECT_FALSE(cfg_rtemplates().contains(tid));
  EXPECT_TRUE(cfg_rtemplates().contains(tid + 1)) << "a system template stays";
  EXPECT_FALSE(fs::exists(config_record_path(config_typeid::report_template, tid)));
}

TEST_F(RtemplatePages, WizardPagesAndTheSelection) {
  // As on the add page, the first request makes the edit object and redirects with its id, here
  // with the number of the first page added. These addresses end in the page number, without a "&"
  // behind it.
  reply r = call(cgi_rtemplates_addwiz, "GET", cgi_fields{});
  const std::string prefix = see + "rtemplates&action=addwiz&id=";
  ASSERT_EQ(r.location().rfind(prefix, 0), 0u) << r.raw;
  const std::string id = in_copy("id");
  EXPECT_EQ(r.location(), prefix + id + "&page=1");
  EXPECT_EQ(xml_get_text(session_.tree(), "wiz/rtempl/linemode", ""), std::string("area"));
  EXPECT_EQ(xml_get_text(session_.tree(), "ui/rtempl/linemode", ""), std::string("area"));

  // No "sel" is posted, so the wizard works on a single monitor and keeps the first of the three.
  r = call(cgi_rtemplates_addwiz, "POST", {{"id", id}, {"page", "2"}},
           {{"wiz/rtempl/monitors/item", "5"}, {"wiz/rtempl/monitors/item", "6"}, {"wiz/rtempl/monitors/item", "7"}});
  EXPECT_EQ(r.location(), prefix + id + "&page=2");
  EXPECT_EQ(xml_to_string(xml_find_path(session_.tree(), "wiz/rtempl/monitors", nullptr, nullptr, false), nullptr,
                          true, -1),
            "<item>5</item>");
  // With "many" the whole list is kept, less the repeat: 5, 6, 5 becomes 5, 6.
  r = call(cgi_rtemplates_addwiz, "POST", {{"id", id}, {"page", "2"}},
           {{"wiz/rtempl/sel", "many"}, {"wiz/rtempl/monitors/item", "5"}, {"wiz/rtempl/monitors/item", "6"},
            {"wiz/rtempl/monitors/item", "5"}});
  EXPECT_EQ(xml_to_string(xml_find_path(session_.tree(), "wiz/rtempl/monitors", nullptr, nullptr, false), nullptr,
                          true, -1),
            "<item>5</item><item>6</item>");
  // Page numbers outside the wizard are brought to the nearest page by a redirect: 9 leads to 4
  // and 0 leads to 1. By the time page 1 is reached this way, the chosen monitors are gone from
  // the session.
  EXPECT_EQ(call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "9"}}).location(), prefix + id + "&page=4");
  EXPECT_EQ(call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "0"}}).location(), prefix + id + "&page=1");
  EXPECT_EQ(xml_find_path(session_.tree(), "wiz/rtempl/monitors", nullptr, nullptr, false), nullptr);
  EXPECT_EQ(call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "1"}}).status(), "HTTP/1.1 200 ok");
  // A cancelled wizard drops the edit object.
  EXPECT_EQ(call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"cancel", "true"}}).location(),
            see + "recent&action=manage&");
  EXPECT_EQ(copy(), nullptr);
}

// Page 4 of a wizard run through without a monitor or statistic chosen says that the report would show
// nothing and how to mend it; with a monitor and a statistic it has cells and no such notice.
TEST_F(RtemplatePages, WizardPageFourSaysWhenNothingWasChosen) {
  // The first request sets up the wizard's state and the edit object. Going straight to page 4
  // after it is the case of a user who chose nothing on the pages between.
  call(cgi_rtemplates_addwiz, "GET", cgi_fields{});
  const std::string id = in_copy("id");
  std::string body = call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "4"}}).body();
  EXPECT_NE(body.find("id=\"nothingchosen\""), std::string::npos) << body;
  EXPECT_NE(body.find("Go Back to choose a monitor, group or device and its statistics."), std::string::npos) << body;

  config_ref ping(config_create_object(16, 9101));
  ASSERT_TRUE(ping);
  xml_ptr tree(xml_parse("<monitor><id>9101</id><typeid>16</typeid><enabled>true</enabled><nv><ui><name>web ping</name>"
                         "</ui><addr>127.0.0.1</addr></nv></monitor>"));
  // Fills in the settings the short XML leaves out, and has to run before the tree is handed over:
  // release() gives up the pointer, and the record owns the tree from then on.
  config_apply_defaults(16, tree.get(), false);
  ASSERT_TRUE(ping->attach_tree(tree.release(), true));
  cfg_monitors().insert(ping.get());
  // Posts the choices of two pages at once, the monitor and the statistic, since page 4 needs both
  // before it has a cell to show.
  call(cgi_rtemplates_addwiz, "POST", {{"id", id}, {"page", "3"}},
       {{"wiz/rtempl/monitors/item", "9101"}, {"wiz/rtempl/data/avail", "true"}});
  body = call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "4"}}).body();
  EXPECT_EQ(body.find("data-cells=\"0\""), std::string::npos) << body;
  EXPECT_EQ(body.find("nothingchosen"), std::string::npos) << body;
  // This class's TearDown empties the templates and not the monitors, so the test takes its
  // monitor out itself.
  cfg_monitors().remove(9101);
}

// Page 3 names every statistic a monitor type records, in words: the kinds of the resource,
// bandwidth, transfer, SNMP, database and SQL Server monitors included, none shown by its key.
TEST_F(RtemplatePages, WizardPageThreeNamesEveryStatistic) {
  const char* const kinds[] = {
      "rtt", "avail", "uptime", "downtime", "icon", "result", "xfer_speed", "filesize", "snmp_delta", "snmp_generic",
      "memavail", "memavail_p", "memused", "memused_p", "memsize", "cpuload", "cpunoload", "bw_in", "bw_out",
      "bw_ttl", "bw_in_agg", "bw_out_agg", "bw_ttl_agg", "bat_p", "temp", "humidity", "driveavail", "driveavail_p",
      "driveused", "driveused_p", "drivesize", "dbrows", "thold_diskreads", "thold_diskwrites", "thold_pagereads",
      "thold_pagewrites", "thold_procq", "thold_conswitch", "thold_numprocess", "thold_sql_memory",
      "thold_sql_cachehit", "thold_sql_pagereads", "thold_sql_pagewrites", "thold_sql_lazywrites",
      "thold_sql_pagelife", "thold_sql_lockwaits", "thold_sql_locktime", "thold_sql_usercon", "thold_sql_logins"};
  call(cgi_rtemplates_addwiz, "GET", cgi_fields{});
  const std::string id = in_copy("id");
  // Marks all the kinds as supported right in the session, where page 3 looks for them. This saves
  // setting up a monitor of each type that records them.
  xml_obj* supported = xml_make_path(session_.tree(), "wiz/rtempl/supported");
  for (const char* kind : kinds) xml_add_value(supported, kind, "true");
  const std::string body = call(cgi_rtemplates_addwiz, "GET", {{"id", id}, {"page", "3"}}).body();
  for (const char* kind : kinds) {
    const std::string name = std::string("name=\"wiz/rtempl/data/") + kind + "\"";
    const size_t at = body.find(name);
    // Has to stop the test: the searches below start at this position, and without a match they
    // would cut a label from the wrong place.
    ASSERT_NE(at, std::string::npos) << kind << "\n" << body;
    // The label is the text from the end of the input's tag to the next "</label>", without its
    // leading blanks. For `name="wiz/rtempl/data/rtt" ...> Some words</label>` that is "Some
    // words". A label of blanks alone becomes empty and then fails the length check.
    const size_t open = body.find('>', at) + 1;
    std::string label = body.substr(open, body.find("</label>", open) - open);
    label.erase(0, label.find_first_not_of(' '));
    EXPECT_NE(label, kind) << "shown by its key";
    EXPECT_GT(label.size(), 2u) << kind;
  }
}

// ---- The icon picker ----------------------------------------------------------------------------

TEST(RtemplateIcons, PlainPictureNamesOnly) {
  // A name is good when it has a picture's ending, in small or capital letters, and something
  // before the dot. A leading dot, a slash, a backslash and a colon rule it out, so the name stays
  // within one folder.
  struct name_case {
    const char* name;
    bool ok;
  } cases[] = {{"a.png", true}, {"B.PNG", true}, {"c.jpeg", true}, {"d.Gif", true}, {"e.jpg", true},
               {"f.bmp", false}, {"png", false}, {".png", false}, {".hidden.png", false}, {"..", false},
               {".", false}, {"a/b.png", false}, {"a\\b.png", false}, {"c:x.png", false}, {"", false}};
  for (const name_case& c : cases) EXPECT_EQ(rtemplate_icon_name_ok(c.name), c.ok) << c.name;
  // The length 6 is given because the text has a zero byte inside: a, zero, and the four of
  // ".png". Built from the plain literal the string would end after "a" and the case would test
  // something else. The name ends well, yet a C function would read it as "a".
  EXPECT_FALSE(rtemplate_icon_name_ok(std::string("a\0.png", 6)));
}

// The template's page links to the icon picker only for an account the picker's route lets in.
TEST_F(RtemplatePages, TheIconPickerIsOfferedOnlyWithItsRights) {
  add_template(tid, config_typeid::report_template, "<nv><ui><name>Ops view</name></ui></nv>");
  // Starts from an empty registry and then loads the installed page templates, so that the page is
  // drawn with what is in the install folder. The reset at the end takes them out again for the
  // tests that follow.
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  // The bit of value 4 in the "recent" right decides. 63 and 7 contain it; 63 without it is 59,
  // and 3 is 1 + 2, so neither of these does. The pair 7 and 3 shows that the higher bits play no
  // part.
  const struct {
    uint32_t recent;
    bool offered;
  } cases[] = {{63, true}, {7, true}, {63 & ~4u, false}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recent);
    config_ref u = cfg_users().find(ops);
    // Replaces the whole record of ops, so that "recent" is the one right the account has in this
    // round.
    ASSERT_TRUE(u->attach_tree(xml_parse(("<r><id>1003</id><typeid>3899995</typeid><password>pw</password><accessmap><recent>" +
                                          std::to_string(c.recent) + "</recent></accessmap><nv><ui><name>ops</name></ui></nv></r>")
                                             .c_str()),
                               true));
    // Drops the edit object of the round before, so the page is opened anew under the rights just
    // set.
    xml_free_children(session_.tree(), "object");
    const reply page = call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}}, {}, ops);
    ASSERT_EQ(page.status(), "HTTP/1.1 200 ok");
    // The address field is there in all four cases. This shows that the form was drawn, so a
    // missing link means a missing right and not a missing page.
    EXPECT_NE(page.body().find("id=\"iconurl\""), std::string::npos);
    EXPECT_EQ(page.body().find("action=tnpicker") != std::string::npos, c.offered) << page.body();
    // What the link leads to is let in or refused alike.
    EXPECT_EQ(static_cast<kx6_user_obj*>(u.get())->has_access("rtemplates", 6), c.offered);
  }
  tpl_registry_reset();
}

TEST_F(RtemplatePages, HubNeedsTheListRightAndEndsTheEvent) {
  // ops still has the rights of the base fixture here, and they do not include the list.
  EXPECT_EQ(call(cgi_recent_manage, "GET", {}, {}, ops).status(), "HTTP/1.1 403 Access Forbidden");
  // Leaves an editor open, as if the user had gone to the reports without saving or cancelling.
  // The hub must end that event, or it would still count as open on a later page.
  session_.begin_event(tid, "viewsubid:1");
  reply r = call(cgi_recent_manage, "GET", cgi_fields{});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(xml_find_child(session_.tree(), "event"), nullptr);
  EXPECT_STREQ(xml_get_text(session_.tree(), "wiz/rtempl/ord", ""), "0");
  // "save" is left out of the redirect, so reloading the page does not save again. The id is kept
  // and must be encoded: a plain "&" would end the value after "a".
  EXPECT_EQ(call(cgi_recent_manage, "GET", {{"id", "a&b"}, {"save", "true"}}).location(),
            see + "recent&action=manage&id=a%26b&");
}

// The report list fits a phone's width as the other lists do: at 390 px nothing of the page scrolls
// sideways, not even inside the list's box, and each row's name, description and command stand
// within the screen; at 1400 px it is a table with its header.
TEST_F(RtemplatePages, TheReportListFitsAPhonesWidth) {
  // The names are chosen for their width: a long one that can wrap between words, a host name with
  // hardly a place to break, and a short one without a description.
  add_template(tid, config_typeid::report_template,
               "<nv><ui><name>Availability and response times of every monitor of a device</name><comment>How often "
               "each monitor of the chosen device passed its tests last week, with its response times by day and the "
               "failures that stand out</comment></ui></nv>");
  add_template(tid + 1, config_typeid::report_template,
               "<nv><ui><name>mailgateway01.branch-office.example.com</name><comment>Mail round trips of "
               "smtp-relay.branch-office.example.com</comment></ui></nv>");
  add_template(tid + 2, config_typeid::report_template, "<nv><ui><name>Short</name></ui></nv>");
  const std::string page = call(cgi_recent_manage, "GET", cgi_fields{}).body();
  EXPECT_NE(page.find("Short"), std::string::npos) << page;
  // Draws the page in a real browser and reports what it measured at 1400 and at 390 pixels. The
  // result is null where no browser can be run, and then the test is skipped and not failed.
  const nlohmann::json seen = webtest::page_look(
      {{"reports-list", page, "document.querySelector('#templates tr.template')",
        {"#templates tr.template a.name", "#templates tr.template .comment", "#templates tr.template a.edit",
         "#templates th"}}});
  if (seen.is_null()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  const nlohmann::json& wide = seen["reports-list"]["1400"];
  EXPECT_EQ(wide["read"]["#templates th"].size(), 5u) << wide.dump();
  // In a box, entry 0 is the left edge and entry 2 the right one. A right edge beyond the left one
  // means that the header takes up room and is really shown.
  EXPECT_GT(wide["read"]["#templates th"][2]["box"][2].get<double>(),
            wide["read"]["#templates th"][2]["box"][0].get<double>());
  const nlohmann::json& narrow = seen["reports-list"]["390"];
  EXPECT_LE(narrow["scroll"].get<int>(), 0) << narrow.dump();
  // Names the elements that can be scrolled sideways within themselves. A list that hides its
  // width in a scrolling box would pass the check of the page alone.
  EXPECT_TRUE(narrow["sideways"].empty()) << narrow["sideways"];
  for (const char* part : {"#templates tr.template a.name", "#templates tr.template .comment", "#templates tr.template a.edit"}) {
    SCOPED_TRACE(part);
    for (const nlohmann::json& e : narrow["read"][part]) {
      if (e["text"].get<std::string>().empty()) continue;  // the short template has no description
      EXPECT_GE(e["box"][0].get<double>(), 0) << e.dump();
      EXPECT_LE(e["box"][2].get<double>(), 390) << e.dump();
    }
  }
  // The loop above is satisfied by an empty list as well. This count makes sure that the edit
  // links of all three templates were found and measured.
  EXPECT_EQ(narrow["read"]["#templates tr.template a.edit"].size(), 3u);
}

TEST_F(RtemplatePages, HubSaveKeepsRecordAndFileTogether) {
  // The sort order is changed in the session first. "save" is what carries it into the user's
  // record and file.
  xml_set_value_at_path(session_.tree(), "ui/lists/rtemplates/sort", "name");
  call(cgi_recent_manage, "GET", {{"save", "true"}});
  std::string path;
  // Looks for the file by its name, the user's id with ".x", anywhere below the temporary folder,
  // so the test does not depend on where user files are kept.
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path))
    if (e.path().filename() == std::to_string(ada) + ".x") path = e.path();
  ASSERT_FALSE(path.empty());
  EXPECT_STREQ(xml_get_text(user(ada)->tree(), "ui/lists/rtemplates/sort", ""), "name");
  // A file that cannot be written: the record keeps its "ui" as well.
  const std::string folder = fs::path(path).parent_path();
  // Puts a plain file where the folder was. The user's file can then be neither opened nor
  // created, which makes the next save fail. The unnamed stream is closed at the end of its
  // statement, so the file exists before the request.
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  xml_set_value_at_path(session_.tree(), "ui/lists/rtemplates/sort", "type");
  call(cgi_recent_manage, "GET", {{"save", "true"}});
  // The session asked for "type" but the record still says "name". Had it changed, the running
  // program would sort one way and, after a restart from the file, another.
  EXPECT_STREQ(xml_get_text(user(ada)->tree(), "ui/lists/rtemplates/sort", ""), "name");
  fs::remove(folder);
}

}  // namespace

// ---- The sub-editors' forms --------------------------------------------------------------------

// How often `needle` occurs in `hay`.
size_t count_of(const std::string& hay, const std::string& needle) {
  // Counts overlapping finds too, since the search goes on one character after each find: "aa"
  // occurs twice in "aaa". The tests use it to show that a field's name stands in the form just
  // once.
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(RtemplatePages, EachCellTypeShowsTheSettingsItIsDrawnWith) {
  add_template(tid, config_typeid::report_template,
               "<nv><ui><name>T</name></ui></nv><timespans><ts><subid>1</subid><name>Today &lt;b&gt;</name></ts>"
               "</timespans><datasources><ds><subid>2</subid><name>All</name><type>many</type></ds></datasources><cells>"
               "<cell><subid>3</subid><type>graphtwo</type><title>A &lt;b&gt;&amp;\"</title><timespan>1</timespan>"
               "<custom>kept</custom></cell>"
               "<cell><subid>4</subid><type>tblmany</type></cell><cell><subid>5</subid><type>html</type>"
               "<content>&lt;b&gt;bold&lt;/b&gt;</content></cell><cell><subid>6</subid><type>header</type></cell>"
               "<cell><subid>7</subid><type>icons</type></cell><cell><subid>8</subid><type>nosuch</type></cell>"
               "<cell><subid>9</subid><type>graphmany</type></cell></cells>");
  // For each cell, the settings its form must offer and some that its type does not read. The cell
  // of type "nosuch" has no form of its own and must still open, with its type among the other
  // settings.
  const struct {
    const char* subid;
    const char* type;
    std::vector<const char*> fields;  // shown in the type's own form
    std::vector<const char*> absent;  // not read by this type
  } cases[] = {
      {"3", "graphtwo", {"title", "hidetitlebar", "timespan", "datasource", "dataspec", "linemode", "height",
                         "hardwidth", "dataspec2", "timespan2", "linemode2", "leftwidth", "hideavgs"}, {"top", "content"}},
      {"4", "tblmany", {"title", "subtitle2", "datasource", "timespan", "top", "sortasc", "sortcol"}, {"linemode", "height"}},
      {"5", "html", {"content", "inheader"}, {"title", "timespan"}},
      {"6", "header", {"timespan", "datasource", "dobreak", "imgurl", "title", "subtitle1"}, {"subtitle2"}},
      {"7", "icons", {"groupby", "groupbreak", "want_200", "want_37", "timespan"}, {"dataspec"}},
      {"9", "graphmany", {"avgwidth", "top", "sortasc", "lblformat", "shownostat", "samescale", "sameunit"}, {"content"}},
      {"8", "nosuch", {}, {"title"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const reply r = call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}, {"subid", c.subid}});
    ASSERT_EQ(r.status(), "HTTP/1.1 200 ok");
    const std::string body = r.body();
    EXPECT_NE(body.find(std::string("id=\"fields\" class=\"list\" data-type=\"") + c.type + "\""), std::string::npos)
        << body;
    for (const char* f : c.fields) {
      EXPECT_NE(body.find(std::string("<tr class=\"field\" data-name=\"") + f + "\""), std::string::npos) << f;
      // A setting with a field of its own must not turn up again among the other settings. Two
      // inputs of the same name would both be posted, and the old value could win over the new
      // one.
      EXPECT_EQ(count_of(body, std::string("name=\"event/results/obj/") + f + "\""), 1u) << f << " posted once";
    }
    for (const char* f : c.absent)
      EXPECT_EQ(body.find(std::string("data-name=\"") + f + "\""), std::string::npos) << f;
    // What the form does not know stays among the other settings.
    EXPECT_NE(body.find("<tr class=\"setting\" data-name=\"type\""), std::string::npos);
    EXPECT_EQ(body.find("data-name=\"subid\""), std::string::npos) << "the heading names the item";
  }
  // Cell 3 names time span 1, so that option is selected. It names no data source, so source 2 is
  // offered without being selected.
  const std::string chart = call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}, {"subid", "3"}}).body();
  EXPECT_NE(chart.find("value=\"A &lt;b&gt;&amp;&quot;\""), std::string::npos) << "the title as text";
  EXPECT_NE(chart.find("<option value=\"1\" selected>Today &lt;b&gt;</option>"), std::string::npos) << chart;
  EXPECT_NE(chart.find("<option value=\"2\" >All</option>"), std::string::npos) << "the data sources to choose";
  EXPECT_NE(chart.find("<tr class=\"setting\" data-name=\"custom\""), std::string::npos);
  const std::string html = call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}, {"subid", "5"}}).body();
  // The content is HTML shown inside a text area. It has to be escaped there, or the browser would
  // take a "</textarea>" in it for the end of the field.
  EXPECT_NE(html.find(">&lt;b&gt;bold&lt;/b&gt;</textarea>"), std::string::npos) << html;

  // The form's fields post into the copy of the open editor; "Done" commits them into the
  // template, the rest kept.
  call(cgi_rtemplates_edit, "GET", {{"id", std::to_string(tid)}, {"subid", "3"}});
  reply r = call(cgi_rtemplates_edit, "POST", {{"id", std::to_string(tid)}, {"subid", "3"}, {"save", "true"}},
                 {{"event/results/obj/dataspec2", "rtt"}, {"event/results/obj/timespan2", "1"},
                  {"event/results/obj/hidetitlebar", "true"}});
  EXPECT_EQ(r.location(), see + "rtemplates&action=edit&id=" + std::to_string(tid) + "&");
  // The path leads to the first cell, which is item 3. Its "custom" value was not posted and is
  // still there, so a save changes the posted fields and leaves the others.
  const xml_obj* cell = xml_find_path(copy(), "cells/cell", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(cell, "dataspec2", ""), "rtt");
  EXPECT_STREQ(xml_get_text(cell, "timespan2", ""), "1");
  EXPECT_STREQ(xml_get_text(cell, "hidetitlebar", ""), "true");
  EXPECT_STREQ(xml_get_text(cell, "custom", ""), "kept");
}

// A time span's editor shows what the report reads of it, in words: its name, the unit its start is
// counted from, and per unit where its start lies and how long it lasts; the older range settings
// the template took over on loading, and the sub-id, are not offered again. What is posted is what
// the span then holds.
TEST_F(RtemplatePages, TheTimeSpanEditorOffersWhatTheReportReads) {
  // A span stored with the older settings: granularity week, start 1, length 1, and forward false.
  // One week is 7 days, so loading turns this into a move of 7 days backward and an included
  // length of 7 days, with the other units at 0.
  add_template(tid, config_typeid::report_template,
               "<nv><ui><name>T</name></ui></nv><timespans><ts><subid>1</subid><name>Last week</name><anchor>day"
               "</anchor><granularity>week</granularity><forward>false</forward><rangestart>1</rangestart><rangelength>1</rangelength>"
               "<uihint>1</uihint></ts></timespans>");
  const std::string id = std::to_string(tid);
  const std::string body = call(cgi_rtemplates_edit, "GET", {{"id", id}, {"subid", "1"}}).body();
  EXPECT_NE(body.find("id=\"fields\" class=\"list\" data-type=\"ts\""), std::string::npos) << body;
  for (const char* f : {"name", "desc", "anchor"})
    EXPECT_EQ(count_of(body, std::string("name=\"event/results/obj/") + f + "\""), 1u) << f << " posted once";
  EXPECT_NE(body.find("<option value=\"day\" selected>day</option>"), std::string::npos) << body;
  // Taken over on loading: a week back, lasting a week, as days.
  const struct {
    const char* unit;
    const char* direction;
    const char* move;
    const char* include;
  } units[] = {{"months", "backward", "0", "0"}, {"days", "backward", "7", "7"}, {"hours", "backward", "0", "0"},
               {"minutes", "backward", "0", "0"}, {"seconds", "backward", "0", "0"}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.unit);
    // Cuts out the one table row of the unit, from its data-unit to the next "</tr>". Without the
    // cut, a value in the row of another unit could satisfy the checks.
    const std::string row = body.substr(body.find(std::string("data-unit=\"") + u.unit + "\""));
    const std::string cells = row.substr(0, row.find("</tr>"));
    EXPECT_NE(cells.find(std::string("<option value=\"") + u.direction + "\" selected>"), std::string::npos) << cells;
    EXPECT_NE(cells.find(std::string("name=\"event/results/obj/move/") + u.unit + "\" value=\"" + u.move + "\""),
              std::string::npos)
        << cells;
    EXPECT_NE(cells.find(std::string("name=\"event/results/obj/include/") + u.unit + "\" value=\"" + u.include + "\""),
              std::string::npos)
        << cells;
  }
  for (const char* gone : {"subid", "granularity", "rangestart", "rangelength", "forward"})
    EXPECT_EQ(body.find(std::string("data-name=\"") + gone + "\""), std::string::npos) << gone;
  EXPECT_NE(body.find("<tr class=\"setting\" data-name=\"uihint\""), std::string::npos) << "the rest stays";

  // Posts some of the settings and leaves out include/days. That one keeps the 7 it got on
  // loading, so the span then starts with no move and lasts 7 days and 6 hours.
  const reply r = call(cgi_rtemplates_edit, "POST", {{"id", id}, {"subid", "1"}, {"save", "true"}},
                       {{"event/results/obj/direction/days", "forward"}, {"event/results/obj/move/days", "0"},
                        {"event/results/obj/include/hours", "6"}, {"event/results/obj/anchor", "hour"}});
  EXPECT_EQ(r.location(), see + "rtemplates&action=edit&id=" + id + "&");
  const xml_obj* ts = xml_find_path(copy(), "timespans/ts", nullptr, nullptr, false);
  ASSERT_NE(ts, nullptr);
  EXPECT_STREQ(xml_get_text(ts, "direction/days", ""), "forward");
  EXPECT_STREQ(xml_get_text(ts, "move/days", ""), "0");
  EXPECT_STREQ(xml_get_text(ts, "include/hours", ""), "6");
  EXPECT_STREQ(xml_get_text(ts, "include/days", ""), "7");
  EXPECT_STREQ(xml_get_text(ts, "anchor", ""), "hour");
}

// A time span's zone shows as a person reads it, by its place and offset, and the choice posts the
// id the span holds; an id that names no zone reads as the server's zone and stays as stored until
// another is chosen, and a span without one says whose zone counts. The id is never shown.
TEST_F(RtemplatePages, TheTimeSpanEditorShowsItsZoneByName) {
  // Two ids of real zones, the id -1, an id that belongs to no zone, and a span without any.
  // `chosen` is the selected option as "value=text", so 12345 stays as the value although the text
  // shown is the server's zone.
  const struct {
    const char* tz;  // nullptr: the span has none
    const char* chosen;
  } cases[] = {
      {"-2129282914", "-2129282914=Europe/Berlin (UTC+01:00)"},
      {"1949947981", "1949947981=Asia/Tokyo (UTC+09:00)"},
      {"-1", "-1=This server's time zone"},
      {"12345", "12345=This server's time zone"},
      {nullptr, ""},
  };
  const std::string id = std::to_string(tid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz ? c.tz : "(none)");
    // The same id is used again in each round, so the template of the round before is taken out
    // first.
    cfg_rtemplates().clear();
    add_template(tid, config_typeid::report_template,
                 std::string("<nv><ui><name>T</name></ui></nv><timespans><ts><subid>1</subid><name>Today</name>") +
                     (c.tz ? std::string("<tz>") + c.tz + "</tz>" : "") + "</ts></timespans>");
    // Gives the session an empty tree. Otherwise it would still hold the edit object of the round
    // before, with that round's zone.
    session_.attach_tree(xml_parse("<vs/>"), true);
    const std::string body = call(cgi_rtemplates_edit, "GET", {{"id", id}, {"subid", "1"}}).body();
    EXPECT_EQ(webtest::chosen_of(body, "set-tz"), std::string(c.chosen) + "\n") << body;
    if (!c.tz) {
      EXPECT_EQ(webtest::texts_of(body, "set-tz"), "This server's time zone\n") << body;
    }
    EXPECT_NE(body.find("<label for=\"set-tz\">Time zone</label>"), std::string::npos) << body;
    EXPECT_EQ(body.find("data-name=\"tz\"><td><label for=\"set-tz\">tz<"), std::string::npos) << body;
    // A span without a zone shows the server's zone as plain text, with no input behind it. Saving
    // such a span therefore posts no zone and does not give it one.
    EXPECT_EQ(count_of(body, "name=\"event/results/obj/tz\""), c.tz ? 1u : 0u) << body;
    if (c.tz) {
      EXPECT_EQ(body.find(std::string(">") + c.tz + "<"), std::string::npos) << "the id is not shown";
    }
    // Compares the pointers and not the texts, which is enough to pick out the first case. The
    // browser is slow to start, and one look at the choice is enough for its width.
    if (c.tz && c.tz == cases[0].tz) {  // the choice fits a phone's width, its long names too
      const nlohmann::json seen = webtest::page_look({{"timespan-editor", body, "", {"#set-tz"}}});
      if (!seen.is_null()) {
        EXPECT_TRUE(webtest::within_screen(seen, "timespan-editor", "#set-tz")) << seen.dump();
      }
    }
  }
}

TEST_F(RtemplatePages, DataSourceEditorListsItsIdsAndPicksFromTheTree) {
  add_template(tid, config_typeid::report_template,
               "<nv><ui><name>T</name></ui></nv><datasources><ds><subid>2</subid><name>All</name><type>many</type>"
               "<grps><item>10</item><item>11</item></grps><depends/><members/><monitors><item>55</item></monitors>"
               "</ds></datasources>");
  const std::string id = std::to_string(tid);
  std::string body = call(cgi_rtemplates_edit, "GET", {{"id", id}, {"subid", "2"}}).body();
  EXPECT_NE(body.find("id=\"fields\" class=\"list\" data-type=\"ds\""), std::string::npos) << body;
  EXPECT_NE(body.find("<select id=\"set-type\" name=\"event/results/obj/type\"><option value=\"one\" >one item</option>"
                      "<option value=\"many\" selected>many</option>"),
            std::string::npos);
  // Each list has a fixed number that its remove command sends as "colid": groups 0, depends 1,
  // members 2, monitors 3. Empty lists are drawn too, since something may be added to them.
  for (const auto& [list, colid] : std::vector<std::pair<std::string, std::string>>{
           {"grps", "0"}, {"depends", "1"}, {"members", "2"}, {"monitors", "3"}}) {
    EXPECT_NE(body.find("id=\"list-" + list + "\" class=\"list\" data-colid=\"" + colid + "\""), std::string::npos)
        << list;
    EXPECT_NE(body.find("&amp;unlink=true&amp;colid=" + colid + "\""), std::string::npos) << list;
  }
  EXPECT_NE(body.find("<tr class=\"member\" data-id=\"11\"><td><input type=\"checkbox\" name=\"id\" value=\"11\">"),
            std::string::npos);
  EXPECT_NE(body.find("<script src=\"/js/kxtree.js\"></script>"), std::string::npos);
  EXPECT_NE(body.find("id=\"tree-data\" data-sid=\"77\""), std::string::npos);

  // What the picker posts joins its list; a removal by the list's colid takes only from that list.
  call(cgi_rtemplates_edit, "POST", {{"id", id}, {"subid", "2"}},
       {{"event/results/obj/depends/item", "12"}, {"event/results/obj/monitors/item", "56"}});
  // The colid 0 means the groups. 10 is in that list and goes; 56 is named as well but is a
  // monitor, so it stays. An id alone would not do here, since the lists do not share their
  // entries.
  call(cgi_rtemplates_edit, "POST", {{"id", id}, {"subid", "2"}, {"unlink", "true"}, {"colid", "0"}},
       {{"id", "10"}, {"id", "56"}});
  body = call(cgi_rtemplates_edit, "GET", {{"id", id}, {"subid", "2"}}).body();
  EXPECT_EQ(body.find("data-id=\"10\""), std::string::npos) << body;
  for (const char* kept : {"11", "12", "55", "56"})
    EXPECT_NE(body.find(std::string("<tr class=\"member\" data-id=\"") + kept + "\""), std::string::npos) << kept;
}
