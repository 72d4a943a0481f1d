// The list built-ins over records the page put into the store.
#include <gtest/gtest.h>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/tpl_list_store.h"
#include "tests/web/server/tpl_test_util.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"

namespace {

using kx_test::tpl_eval;

// A null name leaves nv/ui/name out, while an empty one is still written to the tree; filter_eq
// below treats the two alike. A null n likewise leaves n out.
config_ref make(int64_t id, const char* name, const char* n, const char* tag = nullptr) {
  config_ref r(new config_obj(id, 3899997));
  xml_obj* t = xml_new();
  xml_add_value(t, "id", std::to_string(id).c_str());
  if (name) xml_set_value_at_path(t, "nv/ui/name", name);
  if (n) xml_add_value(t, "n", n);
  if (tag) {
    xml_obj* one = xml_add_new_child(xml_add_new_child(t, "tags"), "tag");
    xml_add_value(one, "name", tag);
    xml_add_value(one, "value", "tv");
  }
  r->attach_tree(t, true);
  return r;
}

// Each line becomes one part, called as t.row, t.final and so on. meddle tries to change the list
// that is being walked. outer pushes a second list, fills it from the bottom one, walks it with
// inner and pops it, so that the outer walk finds its own list on top again.
const char* const parts =
    "row=<%.sel.name%>,\r\n"
    "final=<%.sel.name%>:<%.sel.final()%>;\r\n"
    "band=<%.sel.odd()%>\r\n"
    "meddle=<%.sel.foreach_items(\"t.row\")%><%.sel.del(\"1\")%><%.sel.sort(\"name\")%><%.sel.load(\"monitors\")%>"
    "<%.sel.name%>;\r\n"
    "outer=<%.sel.push()%><%.sel.add(\"x\",\"1\")%><%.sel.or(\"-1\",\"0\")%><%.sel.foreach_items(\"t.inner\")%>"
    "<%.sel.pop()%>|\r\n"
    "inner=<%.sel.name%>/<%.sel.prev.name%> \r\n"
    "page=<%.sel.pagepos()%>.\r\n"
    "popper=<%.sel.pagepos()%><%.sel.pop()%>!\r\n";

class TplList : public testing::Test {
 protected:
  TplList() : reg(parts) {
    ctx.add_provider(tpl_list_provider, &store);
    ctx.add_provider(tpl_template_provider, nullptr);
    recs.push_back(make(1, "beta one", "5"));
    recs.push_back(make(2, "alpha x", "10"));
    recs.push_back(make(3, "beta two", "5"));
    recs.push_back(make(4, "", nullptr, "color"));
    recs.push_back(make(5, nullptr, "-3"));
    for (auto& r : recs) store.current_list()->add(r.get());
  }
  std::string run(const std::string& e) { return tpl_eval(ctx, e); }
  kx_test::tpl_registry_fixture reg;
  // Holds the references to the records, which the list is given as raw pointers. Declared before
  // store, so it is destroyed after it.
  std::vector<config_ref> recs;
  tpl_list_store store;
  tpl_context ctx;
};

TEST_F(TplList, CountsMembershipAndSetOperations) {
  bool handled = false;
  EXPECT_EQ(tpl_eval(ctx, ".sel.length()", &handled), "5");
  EXPECT_TRUE(handled);
  EXPECT_EQ(run(".sel.find(\"3\")"), "true");
  EXPECT_EQ(run(".sel.find(\"9\")"), "false");
  EXPECT_EQ(run(".sel.length(\"7\")"), "0");
  EXPECT_EQ(run(".sel.matches(\"name\",\"^beta\")"), "2");
  EXPECT_EQ(run(".sel.matches(\"name\",\"^BETA\")"), "0") << "letters keep their case";
  EXPECT_EQ(run(".sel.matches(\"name\")"), "0");
  tpl_eval(ctx, ".sel.load(\"monitors\",\"1\")", &handled);
  EXPECT_TRUE(handled) << "two arguments do nothing and still count as handled";
  EXPECT_EQ(run(".sel.length()"), "5");
  EXPECT_EQ(tpl_eval(ctx, ".sel.unknown()", &handled), "");
  EXPECT_FALSE(handled);
  EXPECT_EQ(tpl_eval(ctx, ".sel.foreach_pages()", &handled), "");
  EXPECT_FALSE(handled);
  EXPECT_EQ(tpl_eval(ctx, ".other", &handled), "");
  EXPECT_FALSE(handled);

  run(".sel.push()");
  EXPECT_EQ(run(".sel.length()"), "0");
  // Lists are numbered from the bottom: 0 is the one the fixture filled, 1 the pushed one, and -1
  // the topmost. The first argument is the list that changes, the second the one read, so this
  // copies the five records of 0 into 1.
  run(".sel.or(\"1\",\"0\")");
  EXPECT_EQ(run(".sel.length()"), "5");
  run(".sel.del(\"2\")");
  run(".sel.del(\"4\",\"-1\")");
  EXPECT_EQ(run(".sel.length()"), "3");
  // List 0 keeps what it shares with list 1, which has lost 2 and 4: 1, 3 and 5 remain. The next
  // sub takes those three away, and subtracting list 1 from itself empties it.
  run(".sel.and(\"0\",\"1\")");
  EXPECT_EQ(run(".sel.length(\"0\")"), "3");
  run(".sel.sub(\"0\",\"1\")");
  EXPECT_EQ(run(".sel.length(\"0\")"), "0");
  run(".sel.sub(\"1\",\"1\")");
  EXPECT_EQ(run(".sel.length()"), "0");
  run(".sel.pop()");
  run(".sel.pop()");
  EXPECT_EQ(store.list_count(), 1u) << "popping the only list leaves one empty list";
  EXPECT_EQ(run(".sel.length()"), "0");
}

TEST_F(TplList, FiltersSortAndTruncate) {
  // filter_eq drops the records that match and filter_neq those that differ: first 4 and 5 go,
  // then record 2, whose n is 10.
  run(".sel.filter_eq(\"name\",\"\")");
  EXPECT_EQ(run(".sel.length()"), "3") << "a missing and an empty name both go";
  run(".sel.filter_neq(\"n\",\"5\")");
  EXPECT_EQ(run(".sel.length()"), "2");
  run(".sel.pop()");
  for (auto& r : recs) store.current_list()->add(r.get());
  // n runs downward as a number, 10 before 5, and the name settles the tie between 1 and 3.
  // Records 4 and 5 both write an empty name, so the output does not show which of them comes
  // first.
  run(".sel.sort(\"{-d} n, name\")");
  EXPECT_EQ(run(".sel.foreach_items(\"t.row\")"), "alpha x,beta one,beta two,,,");
  run(".sel.truncate(\"2\")");
  EXPECT_EQ(run(".sel.length()"), "2");
  run(".sel.truncate(\"\")");
  EXPECT_EQ(run(".sel.length()"), "0") << "an empty count keeps its default 0";
}

TEST_F(TplList, PagesAndPositions) {
  // Each step works on what the one before it left. Five records at a page size of 2 make three
  // pages; page 9 is cut to 3, whose first position is 2 * 2 + 1 = 5. Id 4 stands on page 2, so
  // the position becomes 3, the start of that page. An unknown id leads to page 1, and an advance
  // of 0 still moves by one.
  struct step {
    const char* expr;
    const char* out;
  } steps[] = {
      {".sel.pagesize()", "500"}, {".sel.pagemax()", "1"}, {".sel.set_pagesize(\"2\")", ""},
      {".sel.pagemax()", "3"},    {".sel.set_page(\"0\")", ""}, {".sel.page()", "1"},
      {".sel.pos()", "1"},        {".sel.set_page(\"9\")", ""}, {".sel.page()", "3"},
      {".sel.pos()", "5"},        {".sel.set_pagebyid(\"4\")", ""}, {".sel.page()", "2"},
      {".sel.pos()", "3"},        {".sel.set_pagebyid(\"99\")", ""}, {".sel.page()", "1"},
      {".sel.set_pos(\"-4\")", ""}, {".sel.pos()", "1"},     {".sel.posadvance(\"0\")", ""},
      {".sel.pos()", "2"},        {".sel.posadvance(\"2\")", ""}, {".sel.pos()", "4"},
      {".sel.set_pagesize(\"0\")", ""}, {".sel.pagesize()", "25"}, {".sel.set_pagesize(\"2\")", ""},
      {".sel.foreach_page(\"t.page\")", "1.2.3."}, {".sel.foreach_page(\"t.page\")", ""},
      {".sel.pagepos()", "3"},
  };
  for (const step& s : steps) EXPECT_EQ(run(s.expr), s.out) << s.expr;
  run(".sel.push()");
  EXPECT_EQ(run(".sel.page()"), "0") << "an empty list has no page";
  run(".sel.or(\"-1\",\"0\")");
  EXPECT_EQ(run(".sel.foreach_page(\"t.popper\")"), "1!") << "a part that pops the list ends its pages";
}

TEST_F(TplList, PageOfThe501stObject) {
  std::vector<config_ref> many;
  run(".sel.push()");
  for (int i = 0; i < 600; ++i) {
    many.push_back(make(1000 + i, "m", "1"));
    store.current_list()->add(many.back().get());
  }
  // Ids start at 1000, so 1500 stands at position 501. With the default page size of 500 it is the
  // first object of page 2.
  run(".sel.set_pagebyid(\"1500\")");
  EXPECT_EQ(run(".sel.page()"), "2");
  EXPECT_EQ(run(".sel.pos()"), "501");
}

TEST_F(TplList, IterationFinalBandsAndBusyList) {
  EXPECT_EQ(run(".sel.odd()"), "e") << "not iterated yet";
  run(".sel.truncate(\"3\")");
  EXPECT_EQ(run(".sel.foreach_items(\"t.final\")"), "beta one:false;alpha x:false;beta two:true;");
  EXPECT_EQ(run(".sel.foreach_items(\"t.final\")"), "") << "the position stands past the end";
  run(".sel.set_pos(\"1\")");
  EXPECT_EQ(run(".sel.foreach_items(\"t.row\",\"1\")"), "beta one,");
  // A count of 0 means no items, not an unlimited walk.
  EXPECT_EQ(run(".sel.foreach_items(\"t.row\",\"0\")"), "");
  EXPECT_EQ(run(".sel.foreach_items(\"t.missing\")"), "");

  run(".sel.set_pos(\"1\")");
  run(".sel.sort(\"name\")");
  // Sorted, the names are alpha x, beta one, beta two. Plain alternation would give oeo; after
  // groupby the two beta records share a band.
  run(".sel.groupby(\"1\")");
  EXPECT_EQ(run(".sel.foreach_items(\"t.band\")"), "oee");

  run(".sel.set_pos(\"1\")");
  // The nested foreach_items writes nothing either, or the names would also appear with the commas
  // of t.row.
  EXPECT_EQ(run(".sel.foreach_items(\"t.meddle\")"), "alpha x;beta one;beta two;");
  EXPECT_EQ(run(".sel.length()"), "3") << "del, sort and load did nothing while busy";
}

TEST_F(TplList, PrevReadsTheOuterListAndPropertiesAndTags) {
  run(".sel.truncate(\"2\")");
  EXPECT_EQ(run(".sel.name"), "beta one");
  // For each of the two outer records the pushed list holds both records again. .sel.name reads
  // that list, while .sel.prev.name reads the current record of the list below it.
  EXPECT_EQ(run(".sel.foreach_items(\"t.outer\")"), "beta one/beta one alpha x/beta one |"
                                                    "beta one/alpha x alpha x/alpha x |");
  run(".sel.push()");
  run(".sel.or(\"-1\",\"0\")");
  run(".sel.add(\"x\",\"4\")");  // an unknown kind adds nothing
  store.current_list()->add(recs[3].get());
  run(".sel.set_pos(\"3\")");
  EXPECT_EQ(run(".sel.tag(\"COLOR\")"), "tv");
  bool handled = true;
  run(".sel.set_pos(\"9\")");
  EXPECT_EQ(tpl_eval(ctx, ".sel.name", &handled), "");
  EXPECT_TRUE(handled) << "no current object: nothing, and handled";
  // With a current object, an unknown property counts as not handled, in contrast to a position
  // past the end.
  run(".sel.set_pos(\"1\")");
  EXPECT_EQ(tpl_eval(ctx, ".sel.nothing/there", &handled), "");
  EXPECT_FALSE(handled);
}

}  // namespace
