// The named-template, table, object and history providers; entity and depth behaviour of a
// whole rendering.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "base/threadpool.h"
#include "base/xml.h"
#include "config/config_obj.h"
#include "platform/event.h"
#include "platform/waitable.h"
#include "tests/web/server/tpl_test_util.h"
#include "web/server/tpl_providers.h"

namespace {

using kx_test::tpl_eval;

// In dbl the $ pass first writes the two delimiters around get("v"), which only then form an
// expression for the % pass; single lacks dblparse and keeps its $ text. self writes d, raises it
// and includes itself with no end condition, so the depth limit has to stop it.
const char* const parts =
    "[dbl dblparse=1]\r\n"
    "<$\"<%\"$>get(\"v\")<$\"%>\"$>|<%\"plain\"%>\r\n"
    "[/dbl]\r\n"
    "[single]\r\n"
    "<$\"x\"$>|<%get(\"v\")%>\r\n"
    "[/single]\r\n"
    "deep=<%inc(\"d\")%><%t.deep%>\r\n"
    "self=<%get(\"d\")%><%inc(\"d\")%><%t.self%>\r\n";

TEST(TplTemplateProvider, RendersPartsOnceOrTwice) {
  kx_test::tpl_registry_fixture reg(parts);
  tpl_context ctx;
  ctx.set_var("v", "V");
  ctx.add_provider(tpl_template_provider, nullptr);
  EXPECT_EQ(tpl_eval(ctx, "t.dbl"), "V|plain") << "the $ pass writes an expression the % pass evaluates";
  EXPECT_EQ(tpl_eval(ctx, "T.SINGLE"), "<$\"x\"$>|V");
  bool handled = true;
  EXPECT_EQ(tpl_eval(ctx, "t.nothing", &handled), "");
  EXPECT_FALSE(handled);
}

TEST(TplTableProvider, NamesWithoutCase) {
  // The pair of null pointers marks the end of the table, which is passed without a length.
  const tpl_table_entry table[] = {{"page.title", "Status"}, {"area", "mon"}, {nullptr, nullptr}};
  tpl_context ctx;
  ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(table));
  ctx.add_provider(tpl_table_provider, nullptr);
  bool handled = false;
  EXPECT_EQ(tpl_eval(ctx, "PAGE.Title", &handled), "Status");
  EXPECT_TRUE(handled);
  // page is the beginning of page.title but no name in the table; the whole name has to match.
  EXPECT_EQ(tpl_eval(ctx, "page", &handled), "");
  EXPECT_FALSE(handled);
}

TEST(TplObjectProvider, AsksTheRecordsWriter) {
  config_ref r(new config_obj(5, 3899997));
  xml_obj* t = xml_new();
  xml_set_value_at_path(t, "nv/ui/name", "Web <1>");
  r->attach_tree(t, true);
  tpl_context ctx;
  ctx.add_provider(tpl_object_provider, nullptr);
  // The provider added before it has no record and handles nothing, so the lookup still reaches
  // this one.
  ctx.add_provider(tpl_object_provider, r.get());
  bool handled = false;
  EXPECT_EQ(tpl_eval(ctx, "name", &handled), "Web <1>");
  EXPECT_TRUE(handled);
  EXPECT_EQ(tpl_eval(ctx, "encode(nv/ui/name)"), "Web &lt;1&gt;");
  EXPECT_EQ(tpl_eval(ctx, "nv/none", &handled), "");
  EXPECT_FALSE(handled);
}

TEST(TplHistoryProvider, SnapshotAndSamples) {
  tpl_history_snapshot s;
  s.last_run = 100;
  s.schedule = 60;
  s.next_run = 160;
  s.fail_utc = 90;
  s.test_length = 7;
  s.test_passed = true;
  s.failures = 4;
  s.critical_failures = 2;
  s.alerts_sent = 1;
  // The first context reads the snapshot; the second has none and gets fixed sample values, or
  // values counted from the clock for the run times.
  tpl_context with, without;
  with.add_provider(tpl_history_provider, &s);
  without.add_provider(tpl_history_provider, nullptr);
  struct row {
    const char* name;
    const char* value;
    const char* sample;  // null: depends on the clock
  } rows[] = {
      {".old.lastrun", "100", nullptr},  {".old.schedule", "60", "1"},    {".old.nextrun", "160", nullptr},
      {".old.fail_utc", "90", nullptr},  {".old.test_len", "7", "300"},   {".OLD.TEST_PASS", "true", "false"},
      {".old.failures", "4", "3"},       {".old.critfailures", "2", "3"}, {".old.alertssent", "1", "0"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(tpl_eval(with, r.name), r.value) << r.name;
    if (r.sample) {
      EXPECT_EQ(tpl_eval(without, r.name), r.sample) << r.name;
    }
  }
  const long now = static_cast<long>(std::time(nullptr));
  // The sample times lie 300 seconds either side of the present; five seconds are allowed for the
  // clock moving on between the two readings.
  EXPECT_NEAR(std::stol(tpl_eval(without, ".old.lastrun")), now - 300, 5);
  EXPECT_NEAR(std::stol(tpl_eval(without, ".old.nextrun")), now + 300, 5);
  bool handled = true;
  tpl_eval(without, ".old.failures(\"x\")", &handled);
  EXPECT_FALSE(handled) << "a name followed by an argument list is not handled";
  tpl_eval(without, ".old.failuresx", &handled);
  EXPECT_FALSE(handled);
  MemQ out;
  char name[] = ".old.failures";
  // Called directly at depth 129, one past the 128 that a rendering may reach: a name that is
  // otherwise handled is refused there.
  EXPECT_FALSE(tpl_history_provider(name, nullptr, out, without, 129));
}

TEST(TplEncode, PythonHtmlUnescapeGivesTheTextBack) {
  // Decoding is left to Python's own library, so an error in encode cannot be hidden by a matching
  // error in a decoder written here. Without the interpreter the test is skipped.
  if (std::system("/usr/bin/python3 -c 'import html' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  kx_test::temp_folder dir;
  const std::string inputs[] = {"<a href=\"x?a=1&b=2\">Tom & 'Jerry'</a>", "&amp; already &lt;escaped&gt;",
                                "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain", "\"\"&&<<>>"};
  tpl_context ctx;
  std::string lines;
  for (const std::string& in : inputs) {
    ctx.remove_var("t");
    ctx.set_var("t", in);
    std::string enc = tpl_eval(ctx, "encode(get(\"t\"))");
    EXPECT_EQ(enc.find_first_of("<>\""), std::string::npos) << enc;
    // Encoded text and original alternate, one per line, which works because no input contains a
    // line break. Five inputs give ten lines and an empty string after the last break, so the
    // script compares the pairs starting at 0, 2, 4, 6 and 8.
    lines += enc + "\n" + in + "\n";
  }
  const std::string data = dir.path + "/cases.txt";
  // The unnamed stream is destroyed at the end of the statement, so the file is written out and
  // closed before Python opens it.
  std::ofstream(data, std::ios::binary) << lines;
  const std::string cmd = "/usr/bin/python3 -c \"import html,sys\nl=open(sys.argv[1],encoding='utf-8').read()"
                          ".split('\\n')\nprint(all(html.unescape(l[i])==l[i+1] for i in range(0,len(l)-1,2)))\" " +
                          data;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "True\n");
}

// A part that includes itself renders 128 levels deep on a pool worker and then stops quietly.
struct deep_render : kx::threadwork {
  // Written by the worker and read by the test after the completion event, so it needs no lock.
  std::string result;
  void Run() override {
    tpl_context ctx;
    ctx.add_provider(tpl_template_provider, nullptr);
    result = tpl_eval(ctx, "t.self");
  }
};

TEST(TplDepth, SelfIncludingPartOnAPoolWorker) {
  kx_test::tpl_registry_fixture reg(parts);
  kx::ThreadpoolDynamic pool;
  pool.start();
  auto work = std::make_shared<deep_render>();
  pool.submitwork(work);
  ASSERT_EQ(platform::wait_for_single(*work->GetCompletionEventHandle(), 60000), platform::WAIT_OBJECT_0);
  pool.shutdown(10000);
  // Each level writes the count of the levels above it (nothing at the first).
  const std::string& r = work->result;
  ASSERT_FALSE(r.empty());
  // The depth rises by two per included part (the provider's call, then the expansion of its
  // part) and the innermost include's own expressions still run at 128.
  std::string want;
  // The numbers 0 to 61 run together without separators; a level too many or too few changes the
  // text.
  for (int i = 0; i < 62; ++i) want += std::to_string(i);
  EXPECT_EQ(r, want);
}

}  // namespace
