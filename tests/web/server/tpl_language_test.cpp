// The template language: literals, built-ins, argument splitting, expansion and provider order.
#include <gtest/gtest.h>

#include <string>

#include "base/memq.h"
#include "web/server/tpl_context.h"

namespace {

// Answers "word" with "W" and "late" with "L"; records what it saw.
struct recorder {
  // Holds the expressions offered so far, each in brackets and in the order they arrived, declined
  // ones too. A test can therefore tell "asked and declined" from "not asked".
  std::string seen;
  const char* name;
  const char* answer;
};
// Notes the expression before comparing it, then answers on an exact, case-sensitive match with
// the recorder's name. Returning false lets the search go on to the next provider. `user` is the
// recorder handed to add_provider, so that recorder has to live as long as the context uses it.
bool recording_provider(char* e, void* user, MemQ& out, tpl_context&, int32_t) {
  auto* r = static_cast<recorder*>(user);
  r->seen += std::string("[") + e + "]";
  if (std::string(e) != r->name) return false;
  out.append_str(r->answer);
  return true;
}

// Evaluates at depth 0 on a private copy, because ctx.eval takes a writable buffer. `handled`
// receives eval's own answer, which tells an empty result from an expression nobody knew.
std::string eval(tpl_context& ctx, const std::string& expression, bool* handled = nullptr) {
  MemQ out;
  std::string buf = expression;
  bool h = ctx.eval(buf.data(), out, 0);
  if (handled) *handled = h;
  return out.to_string();
}

// `delimiter` is the character inside the angle brackets: '%' expands <%...%>, '$' expands
// <$...$>.
std::string expand(tpl_context& ctx, const std::string& text, char delimiter = '%') {
  MemQ out;
  tpl_expand_text(ctx, text.c_str(), out, 0, delimiter);
  return out.to_string();
}

// `handled` is checked apart from `output`, since "" can come with either answer: get("missing")
// is handled, a bare get is not.
struct eval_case {
  const char* expression;
  const char* output;
  bool handled;
};

class TplBuiltins : public testing::TestWithParam<eval_case> {};

// Each row gets a new context with the same two variables, so a row that sets something, such as
// the one with set("v","9"), cannot change the result of another.
TEST_P(TplBuiltins, WritesAndAnswers) {
  tpl_context ctx;
  ctx.set_var("v", "7");
  ctx.set_var("name", "Ann");
  const eval_case& c = GetParam();
  bool handled = false;
  EXPECT_EQ(eval(ctx, c.expression, &handled), c.output) << c.expression;
  EXPECT_EQ(handled, c.handled) << c.expression;
}

// The ~ in the raw strings keeps a )" inside an expression from ending the literal. Backslashes
// reach the evaluator undecoded, so the rows test its own escapes too. In the bit rows the second
// argument is the first bit and the third the count: 5 is binary 101, so bit 1 alone gives "0" and
// three bits from 0 give "101". The -1 row reads bits 30 to 33, which takes a value wider than 32
// bits. An unknown argument leaves switch, disabled, encode and bit unhandled, while rx still
// counts as handled with no output.
const eval_case builtin_cases[] = {
    // literals
    {R"~("a\tb")~", "a\tb", true},
    {R"~("ab" trailing "cd")~", "ab", true},
    {R"~(  "x\x41\\\"y")~", "xA\\\"y", true},
    {R"~("unterminated)~", "unterminated", true},
    // comparisons
    {R"~(disabled("a","A"))~", "true", true},
    {R"~(disabled("a","b"))~", "false", true},
    {R"~(disabled("a"))~", "", false},
    {R"~(disabled("a", unknown))~", "", false},
    {R"~(selected("x","X"))~", "selected", true},
    {R"~(selected("x","y"))~", "", true},
    {R"~(checked("1","1"))~", "checked", true},
    {R"~(switch("a","A","yes","no"))~", "yes", true},
    {R"~(switch("a","b","yes","no"))~", "no", true},
    {R"~(switch("a","b","yes"))~", "", false},
    {R"~(switch("a","b","yes",nothing))~", "", false},
    {R"~(is("a","b","A"))~", "true", true},
    {R"~(is("a","b","c"))~", "false", true},
    {R"~(is())~", "false", false},
    {R"~(is("a"))~", "false", true},
    {R"~(islt("-5","3"))~", "true", true},
    {R"~(islt("  12abc","9"))~", "false", true},
    {R"~(isgt("9223372036854775807","-1"))~", "true", true},
    {R"~(isgt("x","0"))~", "false", true},
    {R"~(wildmat("Hello.TXT","*.txt"))~", "true", true},
    {R"~(wildmat("Hello.TXT","*.doc"))~", "false", true},
    // text functions
    {R"~(encode("<a href=\"x\">&</a>"))~", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;", true},
    {R"~(encode(unknown))~", "", false},
    {R"~(slash("a\"b\\c\r\n"))~", "a\\\"b\\\\c\\r\\n", true},
    {R"~(json_encode("a/b(c)"))~", "a\\u002Fb\\u0028c\\u0029", true},
    {R"~(toupr("hello big world"))~", "HELLO BIG WORLD", true},
    {R"~(toupr("hello big world","all"))~", "Hello Big World", true},
    {R"~(toupr("hello big world","first"))~", "Hello big world", true},
    {"toupr(\"hello\\nbig\\r\\nworld\",\"ALL\")", "Hello\nBig\r\nWorld", true},
    {R"~(toupr("\xc3\xa9t\xc3\xa9"))~", "\xc3\xa9T\xc3\xa9", true},
    {R"~(toupr ("abc"))~", "ABC", true},
    {R"~(TOUPR("abc"))~", "ABC", true},
    {R"~(trunc("host.example.com","."))~", "host", true},
    {R"~(trunc("host","./"))~", "host", true},
    {R"~(bit("5","0","3"))~", "101", true},
    {R"~(bit("5","1"))~", "0", true},
    {R"~(bit("5","0"))~", "1", true},
    {R"~(bit("-1","30","4"))~", "1111", true},
    {R"~(bit("5","0","0"))~", "1", true},
    {R"~(bit("5","0",unknown))~", "", false},
    // variables
    {R"~(get("V"))~", "7", true},
    {R"~(get("missing"))~", "", true},
    {R"~(join("a",get("name"),"c"))~", "aAnnc", true},
    {R"~(join())~", "", true},
    {R"~(null(set("v","9"),"x"))~", "", true},
    {R"~(eval("<$ get(\"name\") $>!"))~", "Ann!", true},
    {R"~(exec("get(\"param1\")","x"))~", "x", true},
    {R"~(exec("join(get(\"param2\"),get(\"param1\"))","1","2"))~", "21", true},
    // regular expressions
    {R"~(rx("(a)(b)?","xa"))~", "true", true},
    {R"~(rx("^z","xa"))~", "false", true},
    {R"~(rx("a"))~", "", true},
    {R"~(rx("a",unknown))~", "", true},
    {R"~(replace("o","foo boo","0"))~", "f00 b00", true},
    {R"~(replace("(\\w+)@(\\w+)","me@host","\\2 at \\1 (\\&)"))~", "host at me (me@host)", true},
    {R"~(replace("o","foo"))~", "", true},
    // not built-ins
    {"toupr", "", false},
    {"get", "", false},
};
INSTANTIATE_TEST_SUITE_P(Table, TplBuiltins, testing::ValuesIn(builtin_cases));

// The steps share one context and build on each other, so their order matters.
TEST(TplVariables, StackPerNameAndSideEffects) {
  tpl_context ctx;
  // push writes nothing itself, so join shows just the get. "v" and "V" share one stack, with 2
  // now lying on 1.
  EXPECT_EQ(eval(ctx, R"~(join(push("v","1"),push("V","2"),get("v")))~"), "2");
  EXPECT_EQ(eval(ctx, R"~(join(pop("v"),get("v")))~"), "1");
  // set replaces the top value instead of pushing: 1 becomes 3, get prints it, pop empties the
  // stack and the last get adds nothing. Had set pushed, the old 1 would show again and the result
  // would be "31".
  EXPECT_EQ(eval(ctx, R"~(join(set("v","3"),get("v"),pop("v"),get("v")))~"), "3");
  EXPECT_EQ(ctx.get_var("v"), nullptr);

  // The row state lives in the context under the given name, so successive calls alternate between
  // o and e.
  EXPECT_EQ(eval(ctx, R"~(getclass("row"))~"), "class=\"o\"");
  EXPECT_EQ(eval(ctx, R"~(getclass("row"))~"), "class=e");
  EXPECT_EQ(eval(ctx, R"~(getclass("row"))~"), "class=o");

  // A missing counter starts at 0, not 1, and inc prints nothing. After the second inc gives 1,
  // two decs pass through 0 to -1.
  EXPECT_EQ(eval(ctx, R"~(inc("n"))~"), "");
  EXPECT_STREQ(ctx.get_var("n"), "0");
  eval(ctx, R"~(inc("n"))~");
  EXPECT_STREQ(ctx.get_var("n"), "1");
  eval(ctx, R"~(dec("n"))~");
  eval(ctx, R"~(dec("n"))~");
  EXPECT_STREQ(ctx.get_var("n"), "-1");

  // exec's parameters are gone once the call returns.
  eval(ctx, R"~(exec("get(\"param1\")","x"))~");
  EXPECT_EQ(ctx.get_var("param1"), nullptr);

  EXPECT_FALSE(ctx.set_var("", "x"));
  EXPECT_FALSE(ctx.set_var(nullptr, "x"));
  EXPECT_FALSE(ctx.remove_var(""));
  // A null value is stored as an empty string, so the variable exists; a null or empty name is
  // refused. `len` starts at 99 to show that get_var really writes the 0.
  EXPECT_TRUE(ctx.set_var("empty", nullptr));
  size_t len = 99;
  EXPECT_STREQ(ctx.get_var("EMPTY", &len), "");
  EXPECT_EQ(len, 0u);
}

TEST(TplVariables, RxSetsGroupsThatTookPart) {
  tpl_context ctx;
  // The optional group (b)? takes no part in matching "xa", so rx has to remove this old value
  // rather than leave it to be read as a group of the new match. A failed match clears the earlier
  // groups as well.
  ctx.set_var("$2", "stale");
  EXPECT_EQ(eval(ctx, R"~(rx("(a)(b)?","xa"))~"), "true");
  EXPECT_STREQ(ctx.get_var("$0"), "a");
  EXPECT_STREQ(ctx.get_var("$1"), "a");
  EXPECT_EQ(ctx.get_var("$2"), nullptr);
  EXPECT_EQ(eval(ctx, R"~(rx("(q)","xa"))~"), "false");
  EXPECT_EQ(ctx.get_var("$0"), nullptr);
  EXPECT_EQ(ctx.get_var("$1"), nullptr);
}

struct args_case {
  const char* text;
  std::vector<std::string> args;
};

// The parser cuts up the buffer it is given and returns pointers into it, hence the writable copy,
// which must outlive `args`. Commas inside quotes or inner parentheses do not split, quotes stay
// on the argument, and a missing closing parenthesis ends the list at the end of the text. "(,)"
// holds two empty arguments but "(  )" none, and an eleventh argument is dropped.
TEST(TplParseArgs, SplitsInPlace) {
  const args_case cases[] = {
      {"()", {}},
      {"(  )", {}},
      {"(,)", {"", ""}},
      {"(a)", {"a"}},
      {"( a , b\t)", {"a", "b"}},
      {R"~(("x,y", f(1,2), "(" ) tail)~", {R"~("x,y")~", "f(1,2)", R"~("(")~"}},
      {R"~(("a\"b,c"))~", {R"~("a\"b,c")~"}},
      {"(a, g(h(i), j), k", {"a", "g(h(i), j)", "k"}},
      {"(\r\n a,\n b)", {"a", "b"}},
      {"(1,2,3,4,5,6,7,8,9,10,11)", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const args_case& c : cases) {
    std::string buf = c.text;
    char* args[tpl_max_args];
    int n = tpl_parse_args(buf.data(), args);
    std::vector<std::string> got(args, args + n);
    EXPECT_EQ(got, c.args) << c.text;
    // `args` is not initialised here, so the parser itself must null the unused slots.
    for (int i = n; i < tpl_max_args; ++i) EXPECT_EQ(args[i], nullptr);
  }
}

TEST(TplExpand, MarkersAndLimits) {
  tpl_context ctx;
  recorder r{"", "word", "W"};
  ctx.add_provider(recording_provider, &r);
  EXPECT_EQ(expand(ctx, "a<%word%>b<% word \t%>c"), "aWbWc");
  EXPECT_EQ(expand(ctx, "<%unknown%>|<%\"lit\"%>"), "|lit");
  EXPECT_EQ(expand(ctx, "x<% word"), "xW");  // no closing marker: the rest is the expression
  EXPECT_EQ(expand(ctx, "x<%"), "x");
  EXPECT_EQ(expand(ctx, "<$word$> <%word%>", '$'), "W <%word%>");
  EXPECT_EQ(expand(ctx, "no markers"), "no markers");
  // markers do not nest: the first closing marker ends the expression
  EXPECT_EQ(expand(ctx, R"~(<%"a%>b"%>)~"), R"~(ab"%>)~");
  // an expression longer than the stack copy is evaluated whole
  std::string lit = "\"" + std::string(1100, 'y') + "\"";
  EXPECT_EQ(expand(ctx, "<%" + lit + "%>"), std::string(1100, 'y'));
  EXPECT_EQ(expand(ctx, "<%" + lit + "%>", '$'), "<%" + lit + "%>");
  MemQ out;
  // The zero byte in the middle is ordinary text to the counted form; the length passed leaves out
  // just the literal's own terminator. The expected string needs its explicit length 3 for the
  // same reason.
  const char counted[] = "<%word%>\0<%word%>";
  tpl_expand_text_ex(ctx, counted, sizeof counted - 1, out, 0, '%');
  EXPECT_EQ(out.to_string(), std::string("W\0W", 3));
}

TEST(TplResolution, LiteralThenBuiltinThenProvidersInOrder) {
  tpl_context ctx;
  recorder first{"", "late", "1"}, second{"", "late", "2"}, claims_builtin{"", "toupr(\"a\")", "P"};
  ctx.add_provider(recording_provider, &claims_builtin);
  ctx.add_provider(recording_provider, &first);
  ctx.add_provider(recording_provider, &second);
  // Trailing blanks are cut before the providers are asked, which is why `seen` holds "[late]".
  EXPECT_EQ(eval(ctx, "late  \t"), "1");
  EXPECT_EQ(first.seen, "[late]");
  EXPECT_EQ(second.seen, "");  // the search stops at the first answer
  EXPECT_EQ(eval(ctx, R"~(toupr("a"))~"), "A");  // built-ins come before every provider
  EXPECT_EQ(claims_builtin.seen, "[late]");
  EXPECT_EQ(eval(ctx, R"~("late")~"), "late");    // a literal is never offered
  bool handled = true;
  EXPECT_EQ(eval(ctx, "v", &handled), "");       // a bare name is not a variable
  EXPECT_FALSE(handled);
  // `first` declines "v", so the search reaches `second` for the first time.
  EXPECT_EQ(second.seen, "[v]");
  // A call with an unknown function name is offered to the providers whole, arguments included.
  eval(ctx, R"~(notbuiltin("x"))~");
  EXPECT_EQ(second.seen, R"~([v][notbuiltin("x")])~");
}

// A row's label picked by a chain of nested `switch` calls, as the settings and report pages write
// them: every key of the chain finds its label, the last ones included, and a key the chain does not
// know falls through to its own name. The pages' chains are 23 deep and about 1,300 characters long.
std::string switch_chain(int depth) {
  // The chain is built from the inside out: this fallback is the innermost else branch, and
  // counting down leaves k0 outermost. Depth 2 gives switch(key is k0, label 0, switch(key is k1,
  // label 1, encode(key))).
  std::string text = "encode(get(\"key\"))";
  for (int i = depth - 1; i >= 0; --i)
    text = "switch(get(\"key\"),\"k" + std::to_string(i) + "\",\"The label of row number " + std::to_string(i) +
           "\"," + text + ")";
  return "<td><%" + text + "%></td>";
}

TEST(TplDepth, EveryLabelOfALongSwitchChain) {
  for (int depth : {23, 40, 64, 100}) {
    const std::string chain = switch_chain(depth);
    // The loop runs one past the last label on purpose: with depth 23, k23 matches no switch and
    // must come out as "k23".
    for (int key = 0; key <= depth; ++key) {
      tpl_context ctx;
      ctx.set_var("key", "k" + std::to_string(key));
      MemQ out;
      // Pages reach a row's part through a few named parts and a foreach.
      tpl_expand_text(ctx, chain.c_str(), out, 6, '%');
      const std::string want =
          key < depth ? "The label of row number " + std::to_string(key) : "k" + std::to_string(key);
      EXPECT_EQ(out.to_string(), "<td>" + want + "</td>") << "chain of " << depth << ", key " << key;
    }
  }
}

// A part that includes itself ends quietly at the depth limit.
bool self_provider(char* e, void*, MemQ& out, tpl_context& ctx, int32_t depth) {
  // Passing on the received depth is what ends the recursion; a constant here would restart the
  // count at each level. Both brackets are written even when the inner expansion yields nothing,
  // so each level adds exactly two characters.
  if (std::string(e) != "self") return false;
  out.append_str("<");
  tpl_expand_text(ctx, "<%self%>", out, depth, '%');
  out.append_str(">");
  return true;
}

TEST(TplDepth, RecursionEndsAt128) {
  tpl_context ctx;
  ctx.add_provider(self_provider, nullptr);
  std::string s = eval(ctx, "self");
  // Each level is one eval (depth + 1 towards the provider): levels 0..128 evaluate.
  EXPECT_EQ(s.size() % 2, 0u);
  // Levels 0 to 128 make 129 pairs, 258 characters. The innermost pair is empty because its own
  // <%self%> would be level 129.
  EXPECT_EQ(s.size() / 2, 129u);
  MemQ out;
  char deep[] = "\"x\"";
  // The limit applies before the kind of expression matters: even a plain literal is refused at
  // 129 and accepted at 128.
  EXPECT_FALSE(ctx.eval(deep, out, 129));
  EXPECT_TRUE(ctx.eval(deep, out, 128));
}

}  // namespace
