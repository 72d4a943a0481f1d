// The XML built-ins over a small tree: variables, lookups, counts, paths and iterations.
#include <gtest/gtest.h>

#include "base/xml.h"
#include "tests/web/server/tpl_test_util.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_xml_provider.h"

namespace {

using kx_test::tpl_eval;

// Evaluates template expressions against a small fixed tree and compares the text with what the
// XML provider is expected to give. The fixture loads the template parts, builds the tree and lays
// two stores over it, one answering to .xml. and one to .sub., but registers only the first with
// the context. Expressions go through tpl_eval, and an iteration evaluates a part once for each
// node or leaf it visits, so parts can nest. Both tests check that the store is back at its bottom
// frame, because a frame left behind would change what later expressions see.
xml_ptr sample_tree() {
  xml_ptr root(xml_new());
  xml_obj* nv = xml_add_new_child(root.get(), "nv");
  xml_add_value(nv, "name", "Alpha");
  xml_add_value(nv, "kind", "x");
  xml_obj* list = xml_add_new_child(root.get(), "list");
  // Takes index 0 in the list, which puts row at index 3: getpath("m") gives list/m3/ for it.
  xml_add_new_child(list, "a");
  for (const char* v : {"1", "2"}) xml_add_value(xml_add_new_child(list, "col"), "v", v);
  // Splits the col nodes on purpose. The last col is the fifth child of the list, yet its pos is 2
  // and its 1pos is 3, because only matching nodes are counted.
  xml_add_value(xml_add_new_child(list, "row"), "v", "r");
  xml_add_value(xml_add_new_child(list, "col"), "v", "3");
  xml_obj* vals = xml_add_new_child(root.get(), "vals");
  for (const char* n : {"a", "b", "c", "d", "e"}) xml_add_value(vals, n, n);
  xml_obj* pg = xml_add_new_child(root.get(), "pg");
  xml_add_value(pg, "x", "a");
  // An empty value selects no page part, so construct over pg yields S, A, B, E with nothing
  // between A and B.
  xml_add_value(pg, "y", "");
  xml_add_value(pg, "z", "b");
  return root;
}

// Each line is a part name, an equals sign and its body. The expressions reach the parts with t.
// in front, as in t.col.item.
const char* const parts =
    "col.item=[<%.xml.pos%>:<%.xml.1pos%>:<%.xml.last%>:<%.xml.getvalue(\"v\")%>]\r\n"
    "leaf.item=<%.xml.name%>=<%.xml.value%>;\r\n"
    "gp.item=<%.xml.getpath(\"m\")%>|<%.xml.getpath(\"\")%>|<%.xml.getpath(\"x\",\"y\")%>|<%.xml.getpath()%>\r\n"
    "nest.outer=(<%.xml.name%>:<%.xml.foreach_leaf(\"t.leaf.item\")%>)\r\n"
    "page.start=S\r\npage.a=A\r\npage.b=B\r\npage.end=E\r\n"
    "ex.item=<%.xml.exist(\"\",\"v\",\"2\")%>,\r\n";

class TplXml : public testing::Test {
 protected:
  TplXml() : reg(parts), tree(sample_tree()), store(tree.get()), other(tree.get(), ".sub.") {
    ctx.add_provider(tpl_xml_provider, &store);
    ctx.add_provider(tpl_template_provider, nullptr);
  }
  kx_test::tpl_registry_fixture reg;
  // Must stay declared before the stores: members are built in declaration order, and both stores
  // take the raw pointer of this tree.
  xml_ptr tree;
  tpl_xml_store store, other;
  tpl_context ctx;
};

TEST_F(TplXml, BuiltinsAtTheTop) {
  // With two arguments exist looks for a value under any name; with three the name must match as
  // well, so kind with Alpha is false.
  struct row {
    const char* expr;
    const char* out;
    // Tells an expression that was recognised but gave nothing from one that no provider took;
    // both have empty text.
    bool handled;
  } rows[] = {
      {".xml.last", "true", true},
      {".xml.pos", "0", true},
      {".XML.1pos", "1", true},
      {".xml.pos()", "0", true},
      {".xml.name", "", true},
      {".xml.name()", "", false},
      {".xml.childs", "4", true},
      {".xml.siblings", "0", true},
      {".xml.unknown", "", false},
      {".sub.pos", "", false},
      {".xml.exist(\"nv\")", "true", true},
      {".xml.exist(\"nv\",\"x\")", "true", true},
      {".xml.exist(\"nv\",\"ALPHA\")", "true", true},
      {".xml.exist(\"nv\",\"kind\",\"Alpha\")", "false", true},
      {".xml.exist(\"nv\",\"name\",\"alpha\")", "true", true},
      {".xml.exist(\"missing\")", "false", true},
      {".xml.exist(\"/list/col\",\"v\",\"3\")", "true", true},
      {".xml.nodes(\"list\")", "5", true},
      {".xml.nodes(\"nothing\")", "0", true},
      {".xml.leafs(\"vals\")", "5", true},
      {".xml.leafs(\"vals\",\"B\")", "1", true},
      {".xml.getvalue(\"nv/name\")", "Alpha", true},
      {".xml.getvalue(\" nv \\\\ name \")", "Alpha", true},
      {".xml.getvalue(\"nv/none\")", "", true},
      {".xml.seekvalue(\"list/?\",\"v\",\"R\",\"v\")", "r", true},
      {".xml.seekvalue(\"list/col\",\"?\",\"?\",\"v\")", "1", true},
      {".xml.seekvalue(\"list/col\",\"v\",\"2\")", "", true},
      {".xml.construct(\"t.page\",\"pg\")", "SABE", true},
      {".xml.construct(\"t.page\")", "", true},
      {".xml.foreach_node(\"t.col.item\",\"list\",\"col\")", "[0:1:false:1][1:2:false:2][2:3:true:3]", true},
      {".xml.foreach_leaf(\"t.leaf.item\",\"vals\",\"\",\"2\")", "a=a;b=b;", true},
      {".xml.foreach_leaf(\"t.leaf.item\",\"vals\",\"\",\"0\")", "", true},
      {".xml.foreach_leaf(\"t.leaf.item\",\"vals\",\"c\")", "c=c;", true},
      {".xml.foreach_node(\"t.missing.part\",\"list\")", "", true},
      {".xml.foreach_node(\"t.gp.item\",\"list\",\"row\")", "list/m3/|list/row/|/y1/x3/|list/row/", true},
      {".xml.foreach_node(\"t.nest.outer\",\"\",\"vals\")", "(vals:a=a;b=b;c=c;d=d;e=e;)", true},
      {".xml.foreach_node(\"t.ex.item\",\"list\",\"col\")", "false,true,false,", true},
  };
  for (const row& r : rows) {
    bool handled = false;
    EXPECT_EQ(tpl_eval(ctx, r.expr, &handled), r.out) << r.expr;
    EXPECT_EQ(handled, r.handled) << r.expr;
  }
  EXPECT_EQ(store.depth(), 1u) << "every iteration pops its frame";
}

TEST_F(TplXml, OtherPrefixAndFrames) {
  // Until this call nothing answers to .sub., which is why the other test expects .sub.pos to go
  // unhandled.
  ctx.add_provider(tpl_xml_provider, &other);
  EXPECT_EQ(tpl_eval(ctx, ".sub.getvalue(\"nv/kind\")"), "x");
  store.pop_frame();  // the bottom frame comes back
  EXPECT_EQ(store.depth(), 1u);
  EXPECT_EQ(tpl_eval(ctx, ".xml.childs"), "4");
}

}  // namespace
