// The query-language emitter: parsing (literals, arguments, groups, "+" and "||"), the calls of the
// record provider with and without the user's rights, and the JavaScript escaper.
#include <gtest/gtest.h>

#include <string>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/monitor_obj.h"
#include "config/user_obj.h"
#include "tests/web/status_fixture.h"
#include "web/ql_emitter.h"

namespace {

// Writes each call as name[arg|arg...] and each flush as "~", to show how a text parsed.
class echo_provider : public kx_ql_context {
 public:
  // Arguments are written by their stored length and joined with "|", so an empty argument still
  // shows: `f(a,)` gives "f[a|]", while `f()` gives "f[]". The user is ignored, which keeps rights
  // out of the parse tests.
  bool call(kx_ql_query& q, const ql_node* n, const kx6_user_obj*) override {
    q.current_output->append_str(n->text);
    q.current_output->append_str("[");
    int i = 0;
    for (const ql_node* a = n->first_child; a; a = a->next, ++i) {
      if (i) q.current_output->append_str("|");
      q.current_output->append(a->text, static_cast<size_t>(a->length));
    }
    q.current_output->append_str("]");
    return true;
  }
  bool flush(kx_ql_query&) override { return true; }
};

// Builds a new query for each text because a query takes its text once. It also expects set_query
// to accept the text, so the malformed rows below check that broken input still parses to
// something.
std::string echo(const std::string& text) {
  kx_ql_query q;
  EXPECT_TRUE(q.set_query(text.c_str()));
  echo_provider p;
  MemQ out;
  q.render_into(p, out, nullptr);
  return out.to_string();
}

// Rows worth knowing before changing the parser: a call keeps its first ten arguments and drops
// the eleventh, yet text after the closing bracket still renders. In `f( "q" tail , x )` the
// quoted part is the argument and "tail" is dropped. A bare word without brackets writes nothing,
// and a single "|" does not start an alternative.
TEST(QlParse, LiteralsArgumentsAndGroups) {
  struct row {
    const char* text;
    const char* out;
  } rows[] = {
      {"", ""},
      {"\"plain\"", "plain"},
      {R"("a\"b\\c\x41\X42\tz")", "a\"b\\cAB\tz"},
      {R"("cut\0here" "x")", "cutx"},
      {R"("\xg")", "xg"},
      {"f()", "f[]"},
      {"f( )", "f[]"},
      {"f(a,)", "f[a|]"},
      {R"(f(a, "b,c" , (d,e)))", "f[a|b,c|(d,e)]"},
      {R"(f( "q" tail , x ))", "f[q|x]"},
      {"f(1,2,3,4,5,6,7,8,9,10,11)", "f[1|2|3|4|5|6|7|8|9|10]"},
      {"f(1,2,3,4,5,6,7,8,9,10,11) \"after\"", "f[1|2|3|4|5|6|7|8|9|10]after"},
      {".  tojs()", ".tojs[]"},
      {"word \"t\" | other", "t"},
      {"a(1) + b(2) || c(3)", "a[1]b[2]"},
      {"(\"x\") || \"y\"", "x"},
      {"(p(q)) \"z\"", "p[q]z"},
      {"f(unterminated", "f[unterminated]"},
      {"\"open", "open"},
      {")", ""},
  };
  for (const row& r : rows) EXPECT_EQ(echo(r.text), r.out) << r.text;

  // The null text is refused without using up the query, so the empty text after it is still
  // accepted. That empty text does count as set, which is why "x" is then refused.
  kx_ql_query q;
  EXPECT_FALSE(q.set_query(nullptr));
  EXPECT_TRUE(q.set_query(""));
  EXPECT_FALSE(q.set_query("x")) << "a query is set once";
  // An assertion that stops the test, since the next line reads through the root. An empty query
  // has a root with no children.
  ASSERT_NE(q.root(), nullptr);
  EXPECT_EQ(q.root()->first_child, nullptr);
}

// What counts is the operand just before "||". In `"a" + "" || "c"` the "+" starts a new group,
// that group writes nothing, and so "c" follows the "a" already written.
TEST(QlParse, OrElseStopsOnlyWhenTheGroupWroteSomething) {
  EXPECT_EQ(echo("\"\" || \"b\""), "b");
  EXPECT_EQ(echo("\"a\" || \"b\""), "a");
  EXPECT_EQ(echo("(\"\") || \"b\""), "b");
  EXPECT_EQ(echo("\"a\" + \"b\" || \"c\""), "ab");
  EXPECT_EQ(echo("\"a\" + \"\" || \"c\""), "ac") << "a label before a plus does not block the alternative";
}

class QlData : public kx_test::status_fixture {
 protected:
  // The device comes first because both monitors hang under it; `p(device.vendor)` and the
  // parent's name are read through that link.
  void SetUp() override {
    device = add(3899973, 900, nullptr, "<nv><ui><name>Box</name></ui></nv><props><vendor>Acme</vendor></props>");
    // The tags cover separate cases: "Owner" is asked for as `owner`, "room" holds a quote for the
    // escapers, and "empty" has no value element at all.
    named = monitor(11, "Ping (web)", MONITOR_UP, device,
                    "<nv><addr>10.0.0.1</addr><port>80</port></nv>"
                    "<tags><tag><name>Owner</name><value>[b]Ann[/b]</value></tag>"
                    "<tag><name>room</name><value>4\"b</value></tag><tag><name>empty</name></tag></tags>");
    // Five numbered siblings give the slice rows a known order, and the empty name lets the `||`
    // rows fall through to the address.
    nameless = monitor(12, "", MONITOR_UP, device,
                       "<nv><addr>10.0.0.2</addr><a1>1</a1><a2>2</a2><a3>3</a3><a4>4</a4><a5>5</a5></nv>");
    // 9 is view (1) plus list (8). It lacks 32, so this user sees names but not tags.
    viewer = user(61, "<monitors>9</monitors><groups>9</groups>");
    blind = user(62, "<monitors>0</monitors><groups>0</groups>");
  }
  // With no user given, the render applies no rights, so tests that leave `u` out see the full
  // values.
  static std::string render(const std::string& text, config_obj* record, const kx6_user_obj* u = nullptr) {
    ql_column col;
    EXPECT_TRUE(col.set_query(text.c_str()));
    MemQ out;
    col.render(record, u, out);
    return out.to_string();
  }
  kx6_group_obj* device = nullptr;
  kx6_monitor_obj *named = nullptr, *nameless = nullptr;
  kx6_user_obj *viewer = nullptr, *blind = nullptr;
};

TEST_F(QlData, PropertiesTagsAndAliases) {
  struct row {
    const char* text;
    const char* named;
    const char* nameless;
  } rows[] = {
      {"x(\"type\")", "", ""},
      {"x(TagLevel)", "", ""},
      {"p(type)", "dns: tcp", "dns: tcp"},
      {"p(NAME)", "Ping (web)", ""},
      {"p(device.vendor)", "Acme", "Acme"},
      {"p(nosuch)", "", ""},
      {"x(name)", "Ping (web)", ""},
      {"x(\"nv/ui/name\") || x(\"nv/addr\")", "Ping (web)", "10.0.0.2"},
      {"\"-\" x(\"nv/ui/name\") || x(\"nv/addr\")", "-Ping (web)", "-"},
      {"\"-\" + x(\"nv/ui/name\") || x(\"nv/addr\")", "-Ping (web)", "-10.0.0.2"},
      {"t(owner)", "[b]Ann[/b]", ""},
      {"t(empty) \"|\"", "|", "|"},
      {"t()", "", ""},
      {"\"[i]x[/i]\" + t(owner).ubbs2html()", "[i]x[/i]<b>Ann</b>", "[i]x[/i]"},
      {"t(owner) .ubbs2txt()", "Ann", ""},
      {"t(room).slash()", "4\\\"b", ""},
      {"unknown(1)", "", ""},
  };
  // The two "-" rows differ for the nameless monitor: without "+", the dash and the empty name are
  // one group that wrote something, so the address is skipped; with "+", the name stands alone and
  // the address follows.
  for (const row& r : rows) {
    EXPECT_EQ(render(r.text, named), r.named) << r.text;
    EXPECT_EQ(render(r.text, nameless), r.nameless) << r.text;
  }
  EXPECT_EQ(render("p(name)", device), "Box");
  EXPECT_EQ(render("p(state.text)", named), "up");
  EXPECT_EQ(render("x(name)", nullptr), "");
}

// Pairs are held back until a writer such as `.tojs()` takes them, or until "+", "||" or the end
// writes them as path="value". Hence `xrx(...) "!"` puts the "!" first, but `xrx(...) + "x"` puts
// the pair first. Slices count from 0: `.slice(2,1)` gives a3 alone. A negative start gives
// nothing, and a negative count runs to the end.
TEST_F(QlData, PatternPairsAndTheirWriters) {
  struct row {
    const char* text;
    const char* out;
  } rows[] = {
      {"xrx(\"^nv/a[0-9]\")", "nv/a1=\"1\",nv/a2=\"2\",nv/a3=\"3\",nv/a4=\"4\",nv/a5=\"5\""},
      {"xrx(\"^nv/a[0-9]\") \"!\"", "!nv/a1=\"1\",nv/a2=\"2\",nv/a3=\"3\",nv/a4=\"4\",nv/a5=\"5\""},
      {"xrx(\"^nv/a[0-9]\") .slice(2,1) .tojs()", "new Array({n:\"nv/a3\",v:\"3\"})"},
      {"xrx(\"^nv/a[0-9]\") .slice(3) .names()", "\"nv/a4\",\"nv/a5\""},
      {"xrx(\"^nv/a[0-9]\", \"[24]\") .values()", "\"2\",\"4\""},
      {"xrx(\"^nv/a[0-9]\") .slice(-1) .tojs()", "new Array()"},
      {"xrx(\"^nv/a[0-9]\") .slice(4, -1) .values()", "\"5\""},
      {".tojs()", "new Array()"},
      {"xrx(\"^nv/a1\") + \"x\"", "nv/a1=\"1\"x"},
      {"xrx(\"^nv/a1\") || \"x\"", "nv/a1=\"1\""},
      {"xrx()", ""},
  };
  for (const row& r : rows) EXPECT_EQ(render(r.text, nameless), r.out) << r.text;

  // The pattern may match anywhere in the tag's name, so "r" finds "Owner" and "room" but not
  // "empty".
  EXPECT_EQ(render("trx(\"r\") .tojs()", named), "new Array({n:\"Owner\",v:\"[b]Ann[/b]\"},{n:\"room\",v:\"4\\\"b\"})");
  EXPECT_EQ(render("trx(\"\", \"^$\") .names()", named), "\"empty\"");
}

TEST_F(QlData, RightsOfTheSignedInUser) {
  EXPECT_EQ(render("p(name)", named, viewer), "Ping (web)");
  // A hidden name is replaced by the record's id, whereas `x(name)` comes out empty.
  EXPECT_EQ(render("p(name)", named, blind), "11");
  EXPECT_EQ(render("x(name)", named, blind), "");
  EXPECT_EQ(render("xrx(\"nv\") .tojs()", named, blind), "new Array()");
  EXPECT_EQ(render("t(owner)", named, viewer), "") << "tags need view and attributes (33)";
  EXPECT_EQ(render("p(type)", named, blind), "dns: tcp");
  EXPECT_EQ(render("p(name)", device, blind), "900");
  // The parent's name column hides the device's name as the device's own row does.
  EXPECT_EQ(render("p(\"mon.parent.name\")", named, viewer), "Box");
  EXPECT_EQ(render("p(\"mon.parent.name\")", named, blind), "900");
}

// A dbenv value is judged by the name beside it: "pw" under Password is withheld from the viewer,
// while "db1" under Server is shown. `x("nv/dbenv/value")` stays empty for the viewer and does not
// move on to "db1".
TEST_F(QlData, SecretsOnlyForThoseWhoMayChangeTheRecord) {
  kx6_monitor_obj* snmp = monitor(13, "Switch", MONITOR_UP, device,
                                  "<nv><addr>10.0.0.3</addr><community>s3cret</community>"
                                  "<snmpv3><authkey>k3y</authkey></snmpv3>"
                                  "<dbenv><name>Password</name><value>pw</value></dbenv>"
                                  "<dbenv><name>Server</name><value>db1</value></dbenv></nv>");
  // 11 adds change (2) to the viewer's 9, the one difference between the two result columns.
  kx6_user_obj* editor = user(63, "<monitors>11</monitors><groups>11</groups>");
  struct row {
    const char* text;
    const char* viewer;  // view and list
    const char* editor;  // and change
  } rows[] = {
      {"x(\"nv/community\")", "", "s3cret"},
      {"x(\"nv/snmpv3/authkey\")", "", "k3y"},
      {"x(\".mon.nv/community\")", "", "s3cret"},
      {"x(\"nv/dbenv/value\")", "", "pw"},
      {"x(\"nv/addr\")", "10.0.0.3", "10.0.0.3"},
      {"xrx(\"^nv/\") .values()", "\"Switch\",\"10.0.0.3\",\"Password\",\"Server\",\"db1\"",
       "\"Switch\",\"10.0.0.3\",\"s3cret\",\"k3y\",\"Password\",\"pw\",\"Server\",\"db1\""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(render(r.text, snmp, viewer), r.viewer) << r.text;
    EXPECT_EQ(render(r.text, snmp, editor), r.editor) << r.text;
  }
  EXPECT_EQ(render("x(\"nv/community\")", snmp), "s3cret") << "a render for no account is the service's own";
  ql_column hiding;
  ASSERT_TRUE(hiding.set_query("x(\"nv/community\") + x(\"nv/addr\") + xrx(\"comm\")"));
  hiding.hide_secrets();
  // Both would otherwise be given the community, so an output of the address alone shows that the
  // column's setting outranks the account's rights, for `x` and `xrx` alike.
  for (const kx6_user_obj* u : std::initializer_list<const kx6_user_obj*>{nullptr, editor}) {
    MemQ out;
    hiding.render(snmp, u, out);
    EXPECT_EQ(out.to_string(), "10.0.0.3") << "a column that hides secrets gives none to anyone";
  }
}

TEST(QlEscape, JavaScriptAndJson) {
  MemQ js;
  js_escape_string(js, "a\r\nb\\\"c'/");
  EXPECT_EQ(js.to_string(), "a\\r\\nb\\\\\\\"c'/");
  MemQ json;
  json_escape_string(json, "a/b\t\x7f(x)");
  EXPECT_EQ(json.to_string(), "a\\u002Fb\\u0009\x7f\\u0028x\\u0029");
}

}  // namespace
