// The shipped page template set against its rules (template_check.h): the set in the build's
// installation folder passes, and broken copies of it each fail with the file and part named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "harness/temp_folder.h"
#include "tests/web/template_check.h"
#include "base/memq.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace fs = std::filesystem;

namespace {

const std::string installed = kx_test::binary_path("install/internal/templates");

// The parts that print markup or script by design, each with the one expression that does.
constexpr tpl_markup_allowed shipped_allowed[] = {
    // The page's own head text, set by handlers only (a template expansion, never a request text).
    {"v8.html.header", R"(switch(get("html.head.token"),"","",eval(get("html.head.token"))))"},
    {"v8.html.header.subwindow", R"(switch(get("html.head.token"),"","",eval(get("html.head.token"))))"},
    // The trail as a script array, written by crumbs_write_js with every text through json_escape_string.
    {"v8_status.status", R"(switch(get("crumbs"),"","[]",get("crumbs")))"},
    // The zone options of the system table, each name escaped by tzopts itself.
    {"v8_maints.edit", R"(tzopts(.xml.getvalue("object/tz")))"},
    {"v8_publishers.form.email", R"(tzopts(.xml.getvalue("object/tz")))"},
    {"v8_rtemplates.sub.ts.tz.choice", R"(tzopts(.xml.getvalue("event/results/obj/tz")))"},
    // The settings part of the template's monitor type: the type number names the part, unprinted.
    {"si_mtemplates.basictemplate.edit", R"(exec(join("v8_mon.map.",.mtemplates.monitortype)))"},
    // The title of a listed template's monitor type: the type number names the title part, unprinted.
    {"si_mtemplates.list.typetitle", R"(exec(join("si_mtemplates.title.",.sel.mtemplates.monitortype)))"},
    // The whiteboard's notes, each through its entry part, whose values are encoded.
    {"v8_my.dashboard.notes.table", R"(.wb.foreach_node("v8_my.dashboard.notes.entry","","entry"))"},
    // Alert texts are plain text for mail and messages, never a page: the tokens print values as they
    // are, and %monitortype% names its kind's part by the type id.
    {"tokens.%*", "*"},
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void replace_in(const std::string& path, const std::string& from, const std::string& to) {
  std::string t = read(path);
  const size_t at = t.find(from);
  ASSERT_NE(at, std::string::npos) << path << ": " << from;
  write(path, t.replace(at, from.size(), to));
}

}  // namespace

TEST(TemplateSet, TheShippedSetPassesEveryRule) {
  ASSERT_TRUE(fs::exists(installed + "/v8.t")) << installed;
  const auto faults = tpl_check_folder(installed, tpl_handler_tables(), shipped_allowed);
  EXPECT_TRUE(faults.empty()) << joined(faults);
  // Every template name a handler file holds is in that file's table.
  const auto sources = tpl_check_sources(kx_test::source_dir(), installed, tpl_handler_tables());
  EXPECT_TRUE(sources.empty()) << joined(sources);
  // The installed copy is the source folder's.
  for (const auto& e : fs::directory_iterator(kx_test::source_path("web/templates")))
    EXPECT_EQ(read(e.path().string()), read(installed + "/" + e.path().filename().string())) << e.path();
}

TEST(TemplateSet, BrokenCopiesFailWithFileAndPartNamed) {
  struct broken {
    const char* what;
    std::function<void(const std::string& dir)> spoil;
    const char* fault;  // a line of the faults holds this
  };
  const broken cases[] = {
      {"a handler's part removed",
       [](const std::string& d) { replace_in(d + "/v8.t", "[page.contact]", "[page.contactx]"); },
       "web/pages/self/self_pages.cpp: v8.page.contact: v8.t has no part page.contact"},
      {"LF line ends",
       [](const std::string& d) {
         std::string t = read(d + "/v8_my.t"), lf;
         for (char c : t)
           if (c != '\r') lf += c;
         write(d + "/v8_my.t", lf);
       },
       "v8_my.t: line 1 does not end with CR LF"},
      {"a bare CR", [](const std::string& d) { replace_in(d + "/help.t", "\r\n[index]", "\r[index]"); },
       "help.t: line 3 does not end with CR LF"},
      {"two files of one prefix",
       [](const std::string& d) { fs::copy_file(d + "/help.t", d + "/v8.zz.t"); },
       "v8.zz.t: same prefix \"v8.\" as v8.t"},
      {"a raw request value",
       [](const std::string& d) { replace_in(d + "/v8_my.t", R"(data-id="<%encode(get("id"))%>")", R"(data-id="<%get("id")%>")"); },
       R"(v8_my.t: part subpage: get("id") prints get("id") in markup without encode)"},
      {"a raw value inside join",
       [](const std::string& d) { replace_in(d + "/v8.t", R"(join("&amp;id=",encode(get("id"))))", R"(join("&amp;id=",get("id")))"); },
       R"(v8.t: part page.yarvel: switch(get("id"),"","",join("&amp;id=",get("id"))) prints get("id") in markup without encode)"},
      {"a raw record value",
       [](const std::string& d) { replace_in(d + "/v8_mon.t", "<%encode(.sel.nv/ui/name)%>", "<%.sel.nv/ui/name%>"); },
       "v8_mon.t: part mon.row: .sel.nv/ui/name prints .sel.nv/ui/name in markup without encode"},
      {"encode inside a script",
       [](const std::string& d) { replace_in(d + "/v8_status.t", "sid: \"<%json_encode(.vs.id)%>\"", "sid: '<%encode(.vs.id)%>'"); },
       "v8_status.t: part status: encode(.vs.id) prints .vs.id in a script without json_encode"},
      {"json_encode in markup",
       [](const std::string& d) { replace_in(d + "/v8_my.t", R"(<h1>Page <%encode(get("page"))%>)", R"(<h1>Page <%json_encode(get("page"))%>)"); },
       R"(v8_my.t: part subpage: json_encode(get("page")) prints get("page") in markup without encode)"},
      {"an account's digest, even encoded",
       [](const std::string& d) { replace_in(d + "/v8_mon.t", "</td></tr>", "<%encode(.sel.digest2)%></td></tr>"); },
       "v8_mon.t: part mon.row: encode(.sel.digest2) reads an account's digest or salt"},
      {"a one-line part",
       [](const std::string& d) { write(d + "/help.t", read(d + "/help.t") + "\r\n; x\r\nx.y=1\r\n"); },
       "help.t: line 36: one-line part x.y (block parts only)"},
      {"a part without its comment",
       [](const std::string& d) { write(d + "/help.t", read(d + "/help.t") + "\r\n[more]\r\nx\r\n[/more]\r\n"); },
       "help.t: part more has no comment line before it"},
      {"a part without its end line",
       [](const std::string& d) { replace_in(d + "/v8_my.t", "[/subpage]", ""); },
       "v8_my.t: part subpage has no end line [/subpage]"},
      {"the protected form",
       [](const std::string& d) { write(d + "/v8_my.t", tpl_protect_text(read(d + "/v8_my.t"))); },
       "v8_my.t: protected form (ship plain UTF-8 text)"},
      {"not UTF-8", [](const std::string& d) { replace_in(d + "/help.t", "Choose", "Ch\xF6ose"); },
       "help.t: not UTF-8 at byte"},
      {"a missing included part",
       [](const std::string& d) { replace_in(d + "/v8_my.t", "<%v8.html.once%>", "<%v8.html.onc%>"); },
       "v8_my.t: part subpage: v8.html.onc names a missing part"},
  };
  for (const broken& b : cases) {
    kx_test::temp_folder tmp;
    const std::string dir = tmp.path + "/templates";
    fs::copy(installed, dir);
    b.spoil(dir);
    const auto faults = tpl_check_folder(dir, tpl_handler_tables(), shipped_allowed);
    bool found = false;
    for (const std::string& f : faults) found = found || f.find(b.fault) != std::string::npos;
    EXPECT_TRUE(found) << b.what << ": wanted " << b.fault << "\ngot:\n" << joined(faults);
  }
  // A name in a table that no file holds, and one whose file is missing.
  constexpr const char* names[] = {"v8_my.nosuch", "v8_nowhere.page"};
  const tpl_handler_table table{"web/pages/made_up.cpp", names};
  const auto faults = tpl_check_folder(installed, std::span(&table, 1), shipped_allowed);
  EXPECT_NE(joined(faults).find("web/pages/made_up.cpp: v8_my.nosuch: v8_my.t has no part nosuch\n"), std::string::npos)
      << joined(faults);
  EXPECT_NE(joined(faults).find("web/pages/made_up.cpp: v8_nowhere.page: no file v8_nowhere.t\n"), std::string::npos)
      << joined(faults);
  // Without its listing, a part that prints markup by design fails.
  const auto strict = tpl_check_folder(installed, tpl_handler_tables(), {});
  EXPECT_NE(joined(strict).find(R"(v8_status.t: part status: switch(get("crumbs"),"","[]",get("crumbs")) prints)"),
            std::string::npos)
      << joined(strict);
}

TEST(TemplateSet, HandlerSourcesNameOnlyWhatTheirTablesList) {
  kx_test::temp_folder tmp;
  fs::create_directories(tmp.path + "/web/pages/self");
  write(tmp.path + "/web/pages/self/self_pages.cpp", "x(\"v8_my.other\"); y(\"v8.page.about\"); // \"v8.page.gone\"\n");
  write(tmp.path + "/web/pages/untabled.cpp", "render(\"si_config.main\"); load(\"v8.t\");\n");
  const std::string faults = joined(tpl_check_sources(tmp.path, installed, tpl_handler_tables()));
  EXPECT_NE(faults.find("web/pages/self/self_pages.cpp: evaluates v8_my.other but its table does not list it"),
            std::string::npos) << faults;
  EXPECT_NE(faults.find("web/pages/untabled.cpp: evaluates si_config.main but has no template table"),
            std::string::npos) << faults;
  EXPECT_EQ(faults.find("v8.page.about"), std::string::npos) << faults;
  EXPECT_EQ(faults.find("v8.page.gone"), std::string::npos) << faults;
  EXPECT_EQ(faults.find("v8.t"), std::string::npos) << faults;
}

TEST(TemplateSet, TheHeaderPrintsTheTitleTheSectionMarksAndTheHeadToken) {
  tpl_registry_reset();
  ASSERT_TRUE(tpl_startup_load((installed + "\\*.t").c_str()));
  struct row {
    const char* var;
    const char* value;
    const char* shown;
  };
  const row rows[] = {
      {"is.config", "true", "<body class=\" section-config \""},
      {"is.devices", "true", "<body class=\"section-devices  \""},
      {"is.reports", "true", "<body class=\"  section-reports\""},
      {"html.head.token", "<$ help.index $>", "<p>Choose a topic on the left to read its help.</p>\r\n</head>"},
      {"hhint", "tool\"2", "data-help=\"tool&quot;2\""},
  };
  for (const row& r : rows) {
    const tpl_table_entry fixed[] = {{".title", "A <b> & \"c\""}, {nullptr, nullptr}};
    tpl_context ctx;
    ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(fixed));
    ctx.add_provider(tpl_template_provider, nullptr);
    ctx.set_var(r.var, r.value);
    MemQ out;
    ctx.eval_text("v8.html.header", out, 0);
    const std::string page = out.to_string();
    EXPECT_NE(page.find("<title>A &lt;b&gt; &amp; &quot;c&quot;</title>"), std::string::npos) << page;
    EXPECT_NE(page.find(r.shown), std::string::npos) << r.var << "\n" << page;
  }
  tpl_registry_reset();
}
