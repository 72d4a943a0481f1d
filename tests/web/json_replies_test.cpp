// Property trees as JSON values, and the view state's JSON form without posted secrets.
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/viewstate_obj.h"
#include "web/pages/creds/viewstate_json.h"
#include "web/pages/json_replies.h"

namespace {

// A plain value whose name came before overwrites it, but an element whose name is already taken
// turns its whole level into an array of one-member objects. Members gathered until then go in
// first in key order, later ones follow in document order: z, b, then the element z, then d gives
// b, z, z, d.
TEST(TreeToJson, ShapesOfTrees) {
  struct Case {
    const char* name;
    const char* tree;
    const char* want;
  } cases[] = {
      {"an empty tree stays null", "<r/>", "null"},
      {"values become strings, members in key order", "<r><b>2</b><a>1</a></r>", R"({"a":"1","b":"2"})"},
      {"a later value of the same name wins", "<r><a>1</a><a>2</a></r>", R"({"a":"2"})"},
      {"one element", "<r><item><a>1</a></item></r>", R"({"item":{"a":"1"}})"},
      {"two elements of one name make an array", "<r><item><a>1</a></item><item><a>2</a></item></r>",
       R"([{"item":{"a":"1"}},{"item":{"a":"2"}}])"},
      {"an element named like an earlier value", "<r><z>0</z><b>1</b><z><c>2</c></z><d>3</d></r>",
       R"([{"b":"1"},{"z":"0"},{"z":{"c":"2"}},{"d":"3"}])"},
      {"an empty element is null", "<r><e/></r>", R"({"e":null})"},
      {"nested arrays below a member",
       "<r><list><i><v>1</v></i><i><v>2</v></i><n>x</n></list></r>",
       R"({"list":[{"i":{"v":"1"}},{"i":{"v":"2"}},{"n":"x"}]})"},
  };
  for (const Case& c : cases) {
    xml_ptr tree(xml_parse(c.tree));
    ASSERT_TRUE(tree) << c.name;
    // Starts as null, which is what the empty tree's case expects to find afterwards.
    nlohmann::json out;
    tree_to_json("", tree.get(), out);
    EXPECT_EQ(out.dump(), c.want) << c.name;
  }
}

TEST(ViewStateJson, LeavesOutPostedSecrets) {
  kx6_viewstate_obj session(9);
  // Each value that must not get out ends in "-sec" and has its own prefix, so one search covers
  // both branches and the printed text tells which one leaked.
  ASSERT_TRUE(session.attach_tree(
      xml_parse("<vs><object><id>5</id><init><secret0>u-sec</secret0><secret1>p-sec</secret1><secret2>t-sec</secret2>"
                "<snmpv3username>su-sec</snmpv3username><snmpv3authsecret>sa-sec</snmpv3authsecret>"
                "<snmpv3privsecret>sp-sec</snmpv3privsecret><secret1exist>true</secret1exist></init></object>"
                "<cred><nv><secret0>wu-sec</secret0><secret1>wp-sec</secret1><confirmpassword>wc-sec</confirmpassword>"
                "<snmpv3cred><username>name</username><auth><password>wa-sec</password></auth><priv><password>"
                "wr-sec</password></priv></snmpv3cred><authtype>basic</authtype></nv></cred></vs>"),
      true));
  nlohmann::json out;
  viewstate_to_json(out, &session);
  const std::string text = out.dump();
  EXPECT_EQ(text.find("-sec"), std::string::npos) << text;
  // An empty result would pass the search above, so harmless neighbours must survive.
  // "secret1exist" would be lost if names were matched by their beginning.
  EXPECT_EQ(out["object"]["init"]["secret1exist"], "true") << text;
  EXPECT_EQ(out["cred"]["nv"]["authtype"], "basic") << text;
  EXPECT_EQ(out["cred"]["nv"]["snmpv3cred"]["username"], "name") << text;
  // Secrets may be dropped from the JSON only, not from the tree it is made from.
  EXPECT_STREQ(xml_get_text(session.tree(), "object/init/secret1", ""), "p-sec") << "the session keeps its tree";
}

}  // namespace
