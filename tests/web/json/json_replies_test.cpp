// Property trees as JSON values, and the view state's JSON form without posted secrets.
#include <gtest/gtest.h>

#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/viewstate_obj.h"
#include "tests/web/script_runner.h"
#include "web/pages/credentials/viewstate_json.h"
#include "web/pages/json/json_replies.h"

namespace {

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
    nlohmann::json out;
    tree_to_json("", tree.get(), out);
    EXPECT_EQ(out.dump(), c.want) << c.name;
  }
}

// Python's reading of each line (strict UTF-8), written back with ASCII escapes, one per line.
const char* python_reader = R"(import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    print(json.dumps(json.loads(line), separators=(",", ":"), ensure_ascii=True))
)";

std::string written(nlohmann::json value) {
  MemQ q;
  json_write_object_js(value, q);
  EXPECT_TRUE(value.is_null()) << "the writer consumes the value";
  std::string text(q.count(), '\0');
  q.read(text.data(), uint32_t(text.size()));
  return text;
}

TEST(JsonReplies, ReplyShapesAndTextsAsPythonReadsThem) {
  nlohmann::json tree_value;
  xml_ptr tree(xml_parse("<r><b>2</b><a>\xc3\xa9t\xc3\xa9</a><item><v>1</v></item><item><v>x\"/\\</v></item></r>"));
  ASSERT_TRUE(tree);
  tree_to_json("", tree.get(), tree_value);
  xml_ptr latin(xml_new());
  xml_add_value(latin.get(), "name", "caf\xe9 \xff\xc3");  // invalid UTF-8: Latin-1 bytes, a cut sequence
  xml_add_value(latin.get(), "k\xe9y", "v");
  nlohmann::json latin_value;
  tree_to_json("", latin.get(), latin_value);
  struct Case {
    const char* name;
    nlohmann::json value;
    const char* want;  // Python's reading
  } cases[] = {
      {"job reply", json_job_reply(nlohmann::json::object({{"x", "1"}}), 0), R"({"data":{"x":"1"},"status":"completed"})"},
      {"rejected with null data", json_job_reply(nullptr, 1), R"({"data":null,"status":"rejected"})"},
      {"job status in progress", json_job_status(2), R"({"status":"in_progress"})"},
      {"not running", json_job_status(3), R"({"status":"not_running"})"},
      {"state 7 is unknown", json_job_status(7), R"({"status":"unknown"})"},
      {"negative state", json_job_status(-1), R"({"status":"unknown"})"},
      {"error", json_error("unknown action"), R"({"error":"unknown action"})"},
      {"tree in key order, arrays, UTF-8 kept", tree_value,
       R"([{"a":"\u00e9t\u00e9"},{"b":"2"},{"item":{"v":"1"}},{"item":{"v":"x\"/\\"}}])"},
      {"bytes that are no UTF-8 as Latin-1", latin_value, R"({"k\u00e9y":"v","name":"caf\u00e9 \u00ff\u00c3"})"},
  };
  std::string input, want;
  for (Case& c : cases) {
    const std::string text = written(c.value);
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
    input += text + "\n";
    want += std::string(c.want) + "\n";
  }
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", python_reader, input), want) << input;
}

TEST(JsonReplies, WrittenTextIsCompactWithNonAsciiAsItIs) {
  nlohmann::json v = nlohmann::json::object({{"b", nlohmann::json::array({"1", "2"})}, {"a", "\xc3\xa9"}});
  EXPECT_EQ(written(v), "{\"a\":\"\xc3\xa9\",\"b\":[\"1\",\"2\"]}");
  EXPECT_EQ(job_state_name(0), std::string("completed"));
}

TEST(ViewStateJson, LeavesOutPostedSecrets) {
  kx6_viewstate_obj session(9);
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
  EXPECT_EQ(out["object"]["init"]["secret1exist"], "true") << text;
  EXPECT_EQ(out["cred"]["nv"]["authtype"], "basic") << text;
  EXPECT_EQ(out["cred"]["nv"]["snmpv3cred"]["username"], "name") << text;
  EXPECT_STREQ(xml_get_text(session.tree(), "object/init/secret1", ""), "p-sec") << "the session keeps its tree";
}

}  // namespace
