// The server-side check of records against their forms' validation rules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "web/server/form_validation.h"

namespace {

struct outcome {
  bool pass;
  std::string field, message;
};

outcome run(const std::string& rules, const char* tree_text) {
  xml_ptr tree(xml_parse(tree_text));
  EXPECT_TRUE(tree) << tree_text;
  validation_obj v;
  EXPECT_TRUE(v.set_rules(rules));
  v.set_tree(tree.get());
  const bool pass = v.check();
  return {pass, v.failing_field(), v.message()};
}

TEST(FormValidation, SharedPatternsCompile) { EXPECT_TRUE(validation_compile_patterns()); }

TEST(FormValidation, RulesOverRecords) {
  const std::string ip = "{fn: vfnIP, nrx: new RegExp(\"^nv/addr$\"), errmsg: \"bad address\"}";
  const std::string bc = "{fn: vfnBroadcast, nrx: '^nv/addr$', errmsg: 'no broadcast', flipbool:true}";
  struct {
    std::string rules;
    const char* tree;
    bool pass;
    const char* field;
    const char* message;
  } cases[] = {
      {ip, "<r><nv><addr>10.0.0.256</addr></nv></r>", false, "nv/addr", "bad address"},
      {ip, "<r><nv><addr>10.0.0.255</addr></nv></r>", true, "", ""},
      {bc, "<r><nv><addr>255.255.255.255</addr></nv></r>", false, "nv/addr", "no broadcast"},
      {bc, "<r><nv><addr>10.1.1.1</addr></nv></r>", true, "", ""},
      // Exact names compare without case; no caret matches nothing; a dot makes a pattern.
      {"{fn: vfnInt64H, nrx: '^NV/Port', errmsg: m}", "<r><nv><port>x</port></nv></r>", false, "nv/port", "m"},
      {"{fn: vfnInt64H, nrx: 'nv/port', errmsg: m}", "<r><nv><port>x</port></nv></r>", true, "", ""},
      {"{fn: vfnInt64H, nrx: '^nv/.*port$', errmsg: m}", "<r><nv><sport>x</sport></nv></r>", false, "nv/sport", "m"},
      {"{fn: vfnInt64H, nrx: '^nv/.*port$', errmsg: m}", "<r><nv><port>7</port><sport>8</sport></nv></r>", true, "",
       ""},
      // The other field of a range.
      {"{fn: vfnMinMaxRange, nrx: '^nv/min$', param: 'nv/max', errmsg: r}", "<r><nv><min>5</min><max>10</max></nv></r>",
       true, "", ""},
      {"{fn: vfnMinMaxRange, nrx: '^nv/min$', param: 'nv/max', errmsg: r}", "<r><nv><min>5</min></nv></r>", false,
       "nv/min", "r"},
      {"{fn: vfnMinMaxRange, nrx: '^nv/min$', errmsg: r}", "<r><nv><min>5</min></nv></r>", true, "", ""},
      // Browser-only functions never fail.
      {"{fn: vfnRequiredFor, nrx: '^nv/a$', param: '^nv/b$', errmsg: q}", "<r><nv><a></a><b></b></nv></r>", true, "", ""},
      {"{fn: vfnColWidth, nrx: '^nv/a$', errmsg: q}", "<r><nv><a>x</a></nv></r>", true, "", ""},
      // Records without fn or nrx are dropped; a malformed record ends parsing; no message.
      {"{nrx: '^nv/a$', errmsg: q}", "<r><nv><a>x</a></nv></r>", true, "", ""},
      {"{fn: vfnInt64H, nrx: '^nv/a$'}", "<r><nv><a>x</a></nv></r>", false, "nv/a", ""},
      {"{fn: vfnInt64H, nrx: '^nv/a$'}, {fn: vfnEqu, nrx: '^nv/a$' param: 1 }", "<r><nv><a>1</a></nv></r>", true, "",
       ""},
      {"{fn: vfnRx, nrx: '^nv/a$', param: '^ab+$', errmsg: x}", "<r><nv><a>ABB</a></nv></r>", true, "", ""},
      {"{fn: vfnRx, nrx: '^nv/a$', param: '(', errmsg: x}", "<r><nv><a>a</a></nv></r>", false, "nv/a", "x"},
      // No value at all fails quietly.
      {ip, "<r></r>", false, "", ""},
  };
  for (const auto& c : cases) {
    const outcome o = run(c.rules, c.tree);
    EXPECT_EQ(o.pass, c.pass) << c.rules << " over " << c.tree;
    EXPECT_EQ(o.field, c.field) << c.rules << " over " << c.tree;
    EXPECT_EQ(o.message, c.message) << c.rules << " over " << c.tree;
  }
  validation_obj none;
  EXPECT_FALSE(none.check());
}

TEST(FormValidation, ValueTests) {
  const std::string label63(63, 'a'), label64(64, 'a');
  struct {
    const char* fn;
    std::string value;
    const char* param;
    bool pass;
  } cases[] = {
      {"vfnGTE", "", "1", false},  // "" is digits only and reads 0
      {"vfnGTE", "-5", "1", false},
      {"vfnGTE", "7", "1", true},
      {"vfnLTE", "abc", "10", true},
      {"vfnLTE", "11", "10", false},
      {"vfnGTE_f", "abc", "0.5", false},
      {"vfnGTE_f", "0.0", "0.5", false},
      {"vfnGTE_f", "0.7", "0.5", true},
      {"vfnLTE_f", "0", "0", true},
      {"vfnLTE_f", "0.1", "0", false},
      {"vfnLen", "", "-1", true},
      {"vfnLen", "ab", "3", false},
      {"vfnLen", "abc", "3", true},
      {"vfnLen", "abc", nullptr, false},
      {"vfnInt64H", "", nullptr, false},
      {"vfnInt64_pos", "12", nullptr, true},
      {"vfnInt64_pos", "-1", nullptr, false},
      {"vfnEqu", "a", "a", true},
      {"vfnEqu", "a", "A", false},
      {"vfnDN", "host-1.example.test", nullptr, true},
      {"vfnDN", "MY_PC", nullptr, true},
      {"vfnDN", "MY_LONG_NETBIOS_NAME", nullptr, false},
      {"vfnDN", ".host", nullptr, false},
      {"vfnDN", "host.", nullptr, false},
      {"vfnDN", "a b", nullptr, false},
      {"vfnDN", label63 + ".test", nullptr, true},
      {"vfnDN", label64 + ".test", nullptr, false},
      {"vfnAddr", "   ", nullptr, true},
      {"vfnAddr", "10.0.0.1", nullptr, true},
      {"vfnAddr", "a b", nullptr, false},
      {"vfnIP", " 1.2.3.4 ", nullptr, true},
      {"vfnIP", "1.2.3", nullptr, false},
      {"vfnIP", "99999999999999999999.1.1.1", nullptr, false},
      {"vfnEmail", "a@b.example", nullptr, true},
      {"vfnEmail", "a b@c", nullptr, false},
      {"vfnBroadcast", "0.0.0.0", nullptr, true},
      {"vfnTweak", "x", nullptr, true},
      {"noSuchFn", "x", nullptr, true},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_test(c.fn, c.value.c_str(), c.param), c.pass) << c.fn << " " << c.value;
}

TEST(FormValidation, BareWordBeforeTheBraceAndExtraction) {
  const outcome o = run("{fn: vfnBroadcast, nrx: '^nv/a$', errmsg: b, flipbool:true}", "<r><nv><a>0.0.0.0</a></nv></r>");
  EXPECT_FALSE(o.pass);
  EXPECT_EQ(o.message, "b");
  MemQ q;
  q.append(std::string_view("\r\n  var r = \"{fn: vfnIP, nrx: \\\"^nv/a$\\\"}\";"));
  EXPECT_EQ(validation_extract_rules(q), "var r = {fn: vfnIP, nrx: \"^nv/a$\"}\";");
  EXPECT_TRUE(q.empty());
  MemQ empty;
  EXPECT_EQ(validation_extract_rules(empty), "");
}

// The shared patterns serve validators on several threads at once.
TEST(FormValidation, ValidatorsOnSeveralThreads) {
  ASSERT_TRUE(validation_compile_patterns());
  const std::string rules =
      "{fn: vfnIP, nrx: '^nv/ip$', errmsg: ip}, {fn: vfnDN, nrx: '^nv/dn$', errmsg: dn},"
      "{fn: vfnEmail, nrx: '^nv/mail$', errmsg: mail}, {fn: vfnAddr, nrx: '^nv/addr$', errmsg: addr},"
      "{fn: vfnBroadcast, nrx: '^nv/ip$', errmsg: bc, flipbool: true}";
  const char* good = "<r><nv><ip>10.1.2.3</ip><dn>a.example</dn><mail>x@y.z</mail><addr> </addr></nv></r>";
  const char* bad = "<r><nv><ip>10.1.2.3</ip><dn>a.example</dn><mail>x y@z</mail><addr> </addr></nv></r>";
  std::vector<std::thread> threads;
  std::vector<int> errors(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const outcome g = run(rules, good), b = run(rules, bad);
        if (!g.pass || b.pass || b.message != "mail") ++errors[static_cast<size_t>(t)];
      }
    });
  for (std::thread& th : threads) th.join();
  for (int e : errors) EXPECT_EQ(e, 0);
}

}  // namespace
