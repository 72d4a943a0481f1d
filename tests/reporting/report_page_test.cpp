// Report pages: the heading, footer, HTML and style cells, page assembly into one HTML document,
// and the zip and MIME packages, each read back by Python's own readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/xml.h"
#include "harness/daemon_fixture.h"
#include "harness/temp_folder.h"
#include "reporting/page_reader.h"
#include "reporting/data/report_data_context.h"
#include "reporting/render/report_cell_factory.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_page.h"
#include "reporting/render/report_table_cell.h"
#include "reporting/render/report_text_cells.h"
#include "reporting/render/run_render_job.h"
#include "reporting/report_palette.h"

namespace {

// Takes cell markup through the whole path: palette, cell factory, template parser, page writer.
// The factory is installed before parsing because the parser makes the cells through it, and the
// palette and table flag are set before that so that they hold for the whole render.
struct rendered {
  report_data_context ctx;
  report_render r;
  xml_ptr tree;
  std::unique_ptr<palette_cursor> cursor;
  explicit rendered(const std::string& cells, int kind = report_output_web, const std::string& web_root = "",
                    const std::string& folder = "", const char* palette_xml = nullptr, bool tables = false) {
    if (palette_xml) {
      xml_ptr pt(xml_parse(palette_xml));
      EXPECT_TRUE(pt) << palette_xml;
      auto* palette = new report_palette();
      palette->compile(pt.get(), "p");
      cursor = std::make_unique<palette_cursor>(palette);
      // Gives up the creator's reference. The cursor keeps the palette alive from here on, and
      // r.palette only borrows the cursor, so the cursor has to stay a member.
      palette->release();
      r.palette = cursor.get();
    }
    r.table_styles = tables;
    // One data source with one monitor is enough for cells that refuse to parse without data.
    tree.reset(xml_parse(("<template><datasources><d><subid>s</subid><monitors><m>7</m></monitors></d></datasources>"
                          "<cells>" + cells + "</cells></template>").c_str()));
    EXPECT_TRUE(tree);
    r.job.data = &ctx;
    r.web_root = web_root;
    r.folder = folder;
    install_report_cells(r);
    // The fixed reference time keeps the output from depending on the clock.
    parse_report_spec(r.job, kind, tree.get(), &ctx, nullptr, 1710508800);
    write_report_page(r);
  }
  std::string body() const { return r.job.body.to_string(); }
  std::string document() const {
    MemQ q;
    report_html_document(r, q);
    return q.to_string();
  }
};

// The items go in as raw XML, so callers escape them: "&lt;" here is a real "<" by the time a cell
// reads its content.
std::string cell(const std::string& type, const std::string& items) {
  return "<c><type>" + type + "</type>" + items + "</c>";
}

}  // namespace

// Each cell type should land in its own place: title, heading, footer, style sheet or head. Python
// reads the result, so the checks rest on a real HTML parser and not only on text searches.
TEST(ReportPage, PythonReadsTheCellsOfTheAssembledPage) {
  rendered p(cell("header", "<title>Load &lt;&amp;&gt; report</title><subtitle1>week two</subtitle1>") +
             cell("html", "<content>&lt;p id=author&gt;made by &lt;b&gt;ops&lt;/b&gt;&lt;/p&gt;</content>") +
             cell("html", "<inheader>1</inheader><content>&lt;meta name=robots content=none&gt;</content>") +
             cell("css", "<content>p#author { color: red; }\n</content>") +
             cell("footer", "<content>a &lt; b &amp; c</content>"));
  kx_test::page_facts f = kx_test::read_with_python("page", p.document());
  EXPECT_EQ(f["title"], "Load <&> report");
  EXPECT_EQ(f["by_class.title.0"], "Load <&> report");
  EXPECT_EQ(f["by_class.subtitle.0"], "week two");
  EXPECT_EQ(f["ids.copyright"], "a < b & c");
  // The reader gives the text before the first child element, so the bold "ops" is not part of it.
  EXPECT_EQ(f["ids.author"], "made by ");
  // With inheader set, the content of an HTML cell goes into the document's head and not into the
  // body.
  EXPECT_EQ(f["head_tags.0"], "meta");
  EXPECT_EQ(f["html5lib_errors.count"], "0");
  // The reader hands the style back with its line ends written as escapes, hence the doubled
  // backslashes. The \n is the cell's own, and the \r\n is added after the content.
  EXPECT_NE(f["style"].find("p#author { color: red; }\\n\\r\\n"), std::string::npos) << f["style"];
  EXPECT_NE(f["style"].find("body { font-family: Arial; font-size: 0.75em; margin: 0; padding: 0; "
                            "background-color: #ffffff; color: #000000; }"),
            std::string::npos);
  EXPECT_NE(f["style"].find("div.kx8rpt { width: 800px; margin: 1em auto; }"), std::string::npos);
  // No table cell: none of the table rules.
  EXPECT_EQ(f["style"].find("table.tbl"), std::string::npos);
}

// The XML parser undoes one level of escaping, so the cells hold real tags and the page has to
// escape them again. Python must then read back exactly the text that went in, which also rules
// out escaping it twice.
TEST(ReportPage, HostileRecordTextsAreEscaped) {
  rendered p(cell("header", "<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>") +
             cell("footer", "<content>&lt;img src=x onerror=alert(2)&gt;</content>"));
  std::string doc = p.document();
  EXPECT_EQ(doc.find("<script>"), std::string::npos);
  EXPECT_EQ(doc.find("<img src=x"), std::string::npos);
  kx_test::page_facts f = kx_test::read_with_python("page", doc);
  EXPECT_EQ(f["title"], "</title><script>alert(1)</script>");
  EXPECT_NE(doc.find("<title>&lt;/title&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(f["ids.copyright"], "<img src=x onerror=alert(2)>");
  EXPECT_EQ(doc.find(" <img"), std::string::npos);
}

// A break flag of "TRUE", "1" or "10" draws the rule above the heading; "yes", "false" and an
// empty value do not.
TEST(ReportPage, HeadingFlagsAndTitles) {
  struct c {
    const char* dobreak;
    bool rule;
  };
  const c table[] = {{"TRUE", true}, {"1", true}, {"10", true}, {"yes", false}, {"", false}, {"false", false}};
  for (const c& t : table) {
    rendered p(cell("header", std::string("<dobreak>") + t.dobreak + "</dobreak><title>x</title>"));
    EXPECT_EQ(p.body().find("<div class=break><hr /></div><div class=heading>") != std::string::npos, t.rule)
        << t.dobreak;
  }
  // The first title that isn't empty names the document. The empty one before it is passed over,
  // and the later one doesn't replace it.
  rendered two(cell("header", "<title></title>") + cell("header", "<title>first</title>") +
               cell("header", "<title>second</title>"));
  EXPECT_EQ(two.r.title_text, "first");
  EXPECT_NE(two.r.head.to_string().find("<title>first</title>"), std::string::npos);
  // An empty picture address writes no image, and a missing title writes no title element.
  rendered empty(cell("header", "<imgurl></imgurl>"));
  EXPECT_EQ(empty.body().find(" <img"), std::string::npos);
  EXPECT_EQ(empty.body().find("class=title"), std::string::npos);
  EXPECT_TRUE(empty.r.title_text.empty());
}

TEST(ReportPage, HtmlAndStyleCellsPassTheirContentUnchanged) {
  // Header and footer texts are escaped, but HTML and style content is written as it stands after
  // XML decoding: "&lt;i&gt;a&amp;b" becomes "<i>a&b". A line end is added in any case, so the
  // style that already ends in one ends in two.
  rendered p(cell("html", "<inheader>false</inheader><content>&lt;i&gt;a&amp;b&lt;/i&gt;</content>") +
             cell("css", "<content>x { }\r\n</content>") + cell("footer", ""));
  std::string body = p.body();
  EXPECT_NE(body.find("<i>a&b</i>\r\n"), std::string::npos);
  EXPECT_NE(p.r.job.style.to_string().find("x { }\r\n\r\n"), std::string::npos);
  EXPECT_NE(body.find("<div class=break><hr /></div><div class=footer id=cell"), std::string::npos);
  EXPECT_NE(body.find("><span id=copyright></span></div>\r\n"), std::string::npos);
}

TEST(ReportPage, FactoryMakesOnlyTheCellsItKnows) {
  // The template parser wraps the cells in two HTML cells of its own.
  struct c {
    const char* type;
    size_t cells;
  };
  // A known type adds one cell to the two wrappers, in any letter case. An unknown or empty type
  // is dropped without failing the page, which leaves 2.
  const c table[] = {{"HEADER", 3}, {"Footer", 3}, {"nosuch", 2}, {"graphone", 2}, {"", 2}};
  for (const c& t : table) {
    rendered p(cell(t.type, ""));
    EXPECT_EQ(p.r.cells.size(), t.cells) << t.type;
  }
  rendered numbered(cell("footer", "") + cell("footer", ""));
  // The opening wrapper is at index 0, so the two footers are at 1 and 2, and the cell number
  // matches the index.
  auto* second = dynamic_cast<kx8_rpt_cell_footer*>(numbered.r.cells[2].get());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cell_number, 2);
}

// The web script declares the plot area table even when no cell fills it. A preview leaves the
// table out and carries the scroll bar rules in both its style and its head.
TEST(ReportPage, WebPageCarriesAnEmptyPlotAreaTable) {
  rendered web(cell("footer", ""));
  EXPECT_EQ(web.r.job.script.to_string().find("KX.nv.plotareas = [\r\n\r\n];\r\n") != std::string::npos, true);
  rendered preview(cell("footer", ""), report_output_preview);
  EXPECT_EQ(preview.r.job.script.to_string().find("plotareas"), std::string::npos);
  EXPECT_NE(preview.r.job.style.to_string().find("* html.ie6scrollbarfix"), std::string::npos);
  EXPECT_NE(preview.r.head.to_string().find("ie6scrollbarfix"), std::string::npos);
}

// A report page opened on its own has no script of the interface around it: its own script must run
// in a fresh page (nodejs stands in for the browser's global object).
TEST(ReportPage, TheDocumentScriptRunsInAFreshPage) {
  rendered web(cell("footer", ""));
  const std::string doc = web.document();
  const std::string open = "<script type=\"text/javascript\">\r\n";
  // The search uses the exact opening tag with its line end, because the script's start is worked
  // out from the length of that text.
  const size_t from = doc.find(open);
  ASSERT_NE(from, std::string::npos) << doc;
  const size_t to = doc.find("</script>", from);
  ASSERT_NE(to, std::string::npos);
  ASSERT_NE(doc.find("if( !KX ) KX = {};", from), std::string::npos) << doc;
  kx_test::temp_folder tmp;
  const std::string js = tmp.path + "/page.js";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before node opens it. The first line supplies the window object that node lacks; the last
  // prints the names the script has set up under KX.nv.
  std::ofstream(js) << "var window = globalThis;\n" << doc.substr(from + open.size(), to - from - open.size())
                    << "\nconsole.log(JSON.stringify(Object.keys(KX.nv)));\n";
  // Starting at -1 keeps a status that was never filled in from passing as success.
  int status = -1;
  const std::string out = kx_test::run_capture({"/usr/bin/node", js}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("plotareas"), std::string::npos) << out;
}

// With default 200 and range 40 to 2000, a number outside the range is moved to the nearer end: 10
// and -7 give 40, 5000 gives 2000. Text that isn't wholly a number gives the default, so "300px"
// is 200 and not 300. A value too large for 32 bits still ends at 2000 and doesn't wrap round.
TEST(ReportPage, IntegerAttributesAreLimitedDigits) {
  struct c {
    const char* value;
    int32_t expect;
  };
  const c table[] = {{"10", 40}, {"5000", 2000}, {"300px", 200}, {"", 200}, {"-", 200}, {"-7", 40}, {"99999999999", 2000}};
  for (const c& t : table) {
    xml_ptr items(xml_parse((std::string("<c><height>") + t.value + "</height></c>").c_str()));
    ASSERT_TRUE(items);
    EXPECT_EQ(cell_int_attr(items.get(), "height", 200, 40, 2000), t.expect) << t.value;
  }
}

// A long line is cut after 74 characters and a closing "=", so 80 letters become 74 and 6. A space
// before a line end is encoded because mail transport may strip it, while a tab inside a line
// stays. A lone \r is encoded, but a \r\n pair is kept as the line end. Output ends in \r\n, added
// only where the input has none.
TEST(ReportPackage, QuotedPrintableCases) {
  struct c {
    std::string in, out;
  };
  const c table[] = {
      {std::string(80, 'a'), std::string(74, 'a') + "=\r\n" + std::string(6, 'a') + "\r\n"},
      {"a \r\n", "a=20\r\n"},
      {"\xE9", "=E9\r\n"},
      {"=", "=3D\r\n"},
      {"x\ty", "x\ty\r\n"},
      {"a\rb", "a=0Db\r\n"},
  };
  for (const c& t : table) {
    MemQ in, out;
    in.append(t.in);
    qp_encode(out, in);
    EXPECT_EQ(out.to_string(), t.out) << t.in;
    // Encoding uses up the input queue, so a caller that needs the text again must copy it first.
    EXPECT_TRUE(in.empty());
  }
}

// The folder is a plain prefix with no separator added: "week_htm" and part 1 give
// "week_htm1.png". The page uses the whole name, while the zip entry drops everything up to the
// last slash, so "/volatile/1/2/1.png" is stored as "1.png".
TEST(ReportPackage, PartNamesFollowTheOutputKind) {
  struct c {
    int kind;
    const char* folder;
    const char* page_name;
    const char* entry;
  };
  const c table[] = {{report_output_web, "/volatile/1/2/", "/volatile/1/2/1.png", "1.png"},
                     {report_output_file, "week_htm", "week_htm1.png", "week_htm1.png"},
                     {report_output_zip, "r_", "r_1.png", "r_1.png"}};
  for (const c& t : table) {
    rendered p("", t.kind, "", t.folder);
    EXPECT_EQ(add_memory_part(p.r, "PNGDATA", 7, "png"), t.page_name);
    MemQ zip;
    ASSERT_TRUE(write_zip_package(p.r, zip, "report.htm"));
    kx_test::page_facts f = kx_test::read_with_python("zip", zip.to_string());
    EXPECT_EQ(f["bad"], "");
    EXPECT_EQ(f["entries." + std::string(t.entry) + ".size"], "7") << t.entry;
  }
  // Adding the same file again returns the name of the first entry, even in other letter case, and
  // the list stays at one part. An empty path gives an empty name and no part.
  rendered twice("", report_output_web, "", "/volatile/1/2/");
  EXPECT_EQ(add_file_part(twice.r, "img/a.png"), "img/a.png");
  EXPECT_EQ(add_file_part(twice.r, "IMG/A.png"), "img/a.png");
  EXPECT_EQ(twice.r.image_parts.size(), 1u);
  EXPECT_EQ(add_file_part(twice.r, ""), "");
}

namespace {

// A web root with a logo, a file outside it, and links that stay in and lead out.
struct web_root_fixture {
  kx_test::temp_folder dir;
  std::string root;
  web_root_fixture() {
    namespace fs = std::filesystem;
    root = dir.path + "/wwwroot";
    fs::create_directories(root + "/img");
    // The explicit length is the picture's full 12 bytes, the size that the package tests look
    // for.
    kx_test::write_bytes(root + "/img/logo.png", std::string("\x89PNG\r\n\x1a\nlogo", 12));
    kx_test::write_bytes(dir.path + "/secret.txt", "private key");
    // This link's own path is inside the root but its target isn't, so checking the path text
    // alone would let it through.
    fs::create_symlink(dir.path + "/secret.txt", root + "/img/out.png");
    fs::create_symlink(root + "/img/logo.png", root + "/img/in.png");
  }
};

// Five pictures, of which two may be packed: the logo and the link that stays inside. The other
// three are a link leading out, a path climbing out with "..", and a file that doesn't exist.
std::string logo_cells() {
  return cell("header", "<imgurl>img/logo.png</imgurl><title>Weekly</title>") +
         cell("header", "<imgurl>img/out.png</imgurl>") + cell("header", "<imgurl>../secret.txt</imgurl>") +
         cell("header", "<imgurl>img/in.png</imgurl>") + cell("header", "<imgurl>img/missing.png</imgurl>") +
         cell("footer", "<content>end</content>");
}

}  // namespace

TEST(ReportPackage, PythonZipfileReadsTheZipAndFilesStayInsideTheWebRoot) {
  web_root_fixture w;
  rendered p(logo_cells(), report_output_file, w.root, "week_htm");
  MemQ zip;
  ASSERT_TRUE(write_zip_package(p.r, zip, "week.htm"));
  std::string bytes = zip.to_string();
  kx_test::page_facts f = kx_test::read_with_python("zip", bytes);
  EXPECT_EQ(f["bad"], "");
  EXPECT_EQ(f["dir_ok"], "true");
  // The end record is checked against the names Python lists: its signature must be there and both
  // of its entry counts must agree with the list.
  EXPECT_EQ(f["end.0"], std::to_string(0x06054b50));
  EXPECT_EQ(f["end.3"], f["names.count"]);
  EXPECT_EQ(f["end.4"], f["names.count"]);
  // The page, the logo and the link that stays inside; nothing from outside the root.
  EXPECT_EQ(f["names.count"], "3");
  EXPECT_EQ(f["names.0"], "week.htm");
  EXPECT_EQ(f["entries.week_htm1.png.size"], "12");
  // The inner link is the fourth picture but gets number 2: refused pictures use up no numbers.
  EXPECT_EQ(f["entries.week_htm2.png.size"], "12");
  EXPECT_EQ(f.count("entries.week_htm3.png.size"), 0u);
  EXPECT_EQ(bytes.find("private key"), std::string::npos);
  EXPECT_EQ(f["page.title"], "Weekly");
  EXPECT_EQ(f["page.imgs.0"], "week_htm1.png");
  EXPECT_EQ(f["page.html5lib_errors.count"], "0");
}

// The web kind keeps the pictures' own addresses in the page and packs none of them, so the
// archive holds just page and script. An empty page name falls back to "report.htm".
TEST(ReportPackage, WebZipCarriesScriptButLeavesFilesToTheServer) {
  web_root_fixture w;
  rendered p(logo_cells(), report_output_web, w.root, "/volatile/3/4/");
  MemQ zip;
  ASSERT_TRUE(write_zip_package(p.r, zip, ""));
  kx_test::page_facts f = kx_test::read_with_python("zip", zip.to_string());
  EXPECT_EQ(f["bad"], "");
  EXPECT_EQ(f["names.count"], "2");
  EXPECT_EQ(f["names.0"], "report.htm");
  EXPECT_EQ(f["names.1"], "report.js");
  EXPECT_EQ(f["page.imgs.0"], "img/logo.png");
}

TEST(ReportPackage, PythonEmailReadsTheMimeMessage) {
  web_root_fixture w;
  // The 300 letters force soft line breaks and the "=" needs encoding, so the decoded page is only
  // right if both are undone properly.
  rendered p(logo_cells() + cell("html", "<content>" + std::string(300, 'z') + " =tail</content>"),
             report_output_mime, w.root, "cid:");
  MemQ zip_page;
  // The same page is also written without packaging, to have something to compare the decoded mail
  // part with.
  report_html_document(p.r, zip_page);
  MemQ mime;
  write_mime_package(p.r, mime);
  kx_test::page_facts f = kx_test::read_with_python("mime", mime.to_string());
  EXPECT_EQ(f["type"], "multipart/related");
  EXPECT_EQ(f["defects.count"], "0");
  EXPECT_EQ(f["parts.0.type"], "text/html");
  EXPECT_EQ(f["parts.0.cte"], "quoted-printable");
  EXPECT_EQ(f["page.title"], "Weekly");
  EXPECT_EQ(f["page.ids.copyright"], "end");
  EXPECT_EQ(f["page.html5lib_errors.count"], "0");
  // The decoded page is the page itself.
  kx_test::page_facts direct = kx_test::read_with_python("page", zip_page.to_string());
  EXPECT_EQ(f["page.by_class.title.0"], direct["by_class.title.0"]);
  // The logo and the link inside the root are attached; every cid: names an attached part.
  EXPECT_EQ(f["parts.count"], "3");
  int cids = std::stoi(f["cids.count"]);
  EXPECT_GE(cids, 2);
  for (int i = 0; i < cids; ++i) {
    std::string cid = f["cids." + std::to_string(i)];
    bool found = false;
    // Part 0 is the page itself, so only parts 1 and 2 can be the target of a cid address.
    for (int k = 1; k < 3; ++k) found = found || f["parts." + std::to_string(k) + ".cid"] == cid;
    EXPECT_TRUE(found) << cid;
  }
  EXPECT_EQ(f["parts.1.type"], "image/png");
  EXPECT_EQ(f["parts.1.length"], "12");
}

TEST(ReportPage, PageColoursComeFromThePalette) {
  // Returns the page's style sheet for a palette. There are no cells, so what differs between two
  // results comes from the palette and the table flag.
  auto style = [](const char* palette, bool tables = false) {
    rendered p("", report_output_web, "", "", palette, tables);
    return p.r.job.style.to_string();
  };
  auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
  // No title group: the title takes the root's colours.
  std::string s = style("<palette><background-color>#223344</background-color></palette>");
  EXPECT_TRUE(has(s, "body { font-family: Arial; font-size: 0.75em; margin: 0; padding: 0; background-color: #223344; "
                     "color: #000000; }\r\n"))
      << s;
  EXPECT_TRUE(has(s, "div.title { padding: 0.2em; margin: 1px; overflow: hidden; font-weight: bold; "
                     "background-color: #223344; color: #000000; }\r\n"))
      << s;
  EXPECT_TRUE(has(s, "div.heading div.title { background-color: #223344; }\r\n"));
  // Chart colours equal to the page's write no graph rule; differing ones do.
  std::string g = style("<palette><graph><background-color>#ffffff</background-color></graph></palette>");
  // The page is white by default, so a white chart background needs no rule of its own.
  EXPECT_FALSE(has(g, "div.graph { ")) << g;
  EXPECT_TRUE(has(style("<palette><graph><font-color>#123456</font-color></graph></palette>"),
                  "div.graph { color: #123456; }\r\n"));
  // A transparent title background is written as black, not as the word.
  EXPECT_TRUE(has(style("<palette><title><background-color>transparent</background-color></title></palette>"),
                  "font-weight: bold; background-color: #000000; "));
  // Table rules only with table cells; then with the row colours and the blended border.
  std::string t = style("<palette><evenrow><background-color>#ffffff</background-color></evenrow></palette>", true);
  // Current browsers get a dotted border in the header colour. The "* html" rule, which only old
  // Internet Explorer matches, gets a solid one in a blended colour.
  EXPECT_TRUE(has(t, "table.tbl td { border-top: 1px dotted #9cb5bd; }\r\n"));
  EXPECT_TRUE(has(t, "* html table.tbl tbody td { border-top: 1px solid #"));
  EXPECT_TRUE(has(t, "table.tbl tr.hdr * { padding: 0.2em; font-weight: bold; background-color: #9cb5bd; color: #ffffff; }"));
  // The even row's white equals the page background, so no row rule is written; the odd rows
  // likewise get none.
  EXPECT_FALSE(has(t, "table.tbl tr.e td"));
  EXPECT_FALSE(has(t, "table.tbl tr.o td"));
  // Same colour, other alpha: no header background (24 bits), but the border rule (32 bits).
  std::string a = style("<palette><background-color>#9cb5bd</background-color>"
                        "<headerrow><background-color>0xff9cb5bd</background-color></headerrow></palette>", true);
  EXPECT_TRUE(has(a, "table.tbl td { border-top: 1px dotted #9cb5bd; }\r\n")) << a;
  EXPECT_TRUE(has(a, "table.tbl tr.hdr * { padding: 0.2em; font-weight: bold; color: #ffffff; }\r\n")) << a;
}

// In the last case, red is 156 * 159/255 + 226 * 96/255 = 97.3 + 85.1 = 182.4, rounded to 182 or
// b6. Green comes to 199.8 and becomes 200 or c8, which shows that the sum is rounded and not cut
// off.
TEST(ReportPage, BorderBlendWeighsTheHeaderColour) {
  // Per channel: header * 159/255 + even * 96/255, rounded as palette reals are.
  struct c {
    uint32_t even, header, blend;
  };
  const c table[] = {{0xffffff, 0x000000, 0x606060}, {0x000000, 0xffffff, 0x9f9f9f}, {0xe2e7eb, 0x9cb5bd, 0xb6c8ce}};
  for (const c& t : table) EXPECT_EQ(blend_colour_60(t.even, t.header), t.blend) << std::hex << t.header;
}

TEST(ReportRender, FlagsAndBodyLines) {
  // Flags 1 to 4 choose the other kinds; a value without a kind, such as 7, falls back to the web
  // page.
  const std::pair<uint32_t, int> kinds[] = {{0, report_output_web}, {7, report_output_web}, {1, report_output_mime},
                                            {2, report_output_file}, {3, report_output_zip},
                                            {4, report_output_preview}};
  for (auto [flags, kind] : kinds) EXPECT_EQ(render_output_kind(flags), kind) << flags;
  struct c {
    std::string body, first, second, rest;
  };
  // A line ends at \n, and one \r just before it is dropped. A \r elsewhere stays in the text.
  // Without any \n the whole rest is the line, so "no line end\r" keeps its \r and the next call
  // returns an empty text.
  const c table[] = {{"/volatile/1/2/\r\nreport.htm\r\n<t/>", "/volatile/1/2/", "report.htm", "<t/>"},
                     {"a\r\n\n<t/>", "a", "", "<t/>"},
                     {"a\rb\nc", "a\rb", "c", ""},
                     {"no line end\r", "no line end\r", "", ""}};
  for (const c& t : table) {
    MemQ q;
    q.append(t.body);
    // Each call takes its line off the queue, so the order of these three reads is part of the
    // check.
    EXPECT_EQ(render_body_line(q), t.first) << t.body;
    EXPECT_EQ(render_body_line(q), t.second) << t.body;
    EXPECT_EQ(q.read_string(), t.rest) << t.body;
  }
}

namespace {

class test_table_cell final : public kx8_rpt_cell_tbl {
 public:
  // Drawing is left empty because these tests look only at parsing and style rules.
  void render() override {}
};

}  // namespace

TEST(ReportTableCell, TitleBarOnlyWhenAskedForAndDataSourceNeeded) {
  struct c {
    const char* items;
    bool parsed, title;
  };
  // The bar is hidden by default: a missing tag counts as hide, and only a value that reads as
  // false, such as "false" or "no", brings it up.
  const c table[] = {{"", true, false},
                     {"<hidetitlebar>false</hidetitlebar>", true, true},
                     {"<hidetitlebar>TRUE</hidetitlebar>", true, false},
                     {"<hidetitlebar>10</hidetitlebar>", true, false},
                     {"<hidetitlebar>no</hidetitlebar>", true, true}};
  for (const c& t : table) {
    rendered p("");
    xml_ptr items(xml_parse((std::string("<c>") + t.items + "</c>").c_str()));
    test_table_cell cell;
    EXPECT_EQ(cell.parse(items.get(), &p.r, 800), t.parsed) << t.items;
    EXPECT_EQ(cell.show_title, t.title) << t.items;
    EXPECT_EQ(cell.title.has_value(), t.title) << t.items;
  }
  // A render that was never given a template has no data source, so the same cell that parsed
  // above with no items must fail.
  report_render bare;
  xml_ptr items(xml_parse("<c/>"));
  test_table_cell cell;
  EXPECT_FALSE(cell.parse(items.get(), &bare, 800));
}

TEST(ReportTableCell, StyleRulesOnlyForColoursThatDiffer) {
  auto css = [](const char* palette, const char* items = "") {
    rendered p("", report_output_web, "", "", palette);
    // Making the page has already written its general style rules. They are cleared so that the
    // text returned holds the cell's rules alone.
    p.r.job.style.free_blocks();
    xml_ptr tree(xml_parse((std::string("<c>") + items + "</c>").c_str()));
    test_table_cell cell;
    EXPECT_TRUE(cell.parse(tree.get(), &p.r, 800));
    EXPECT_TRUE(write_table_cell_css(cell, "many"));
    // The page was made with this flag off, so it is the cell that turned it on to get the general
    // table rules written.
    EXPECT_TRUE(p.r.table_styles);
    return p.r.job.style.to_string();
  };
  // The number follows the template parser's two wrapping HTML cells.
  EXPECT_EQ(css("<palette/>"), "");
  std::string s = css("<palette><tbl><many><headerrow><background-color>#102030</background-color></headerrow>"
                      "<title><font-color>#0000ff</font-color></title></many></tbl></palette>",
                      "<hidetitlebar>0</hidetitlebar>");
  EXPECT_EQ(s, "#cell2 div.title { color: #0000ff; }\r\n"
               "#cell2 tr.hdr td { background-color: #102030; }\r\n"
               "#cell2 tbody td {  border-top: 1px dotted #102030; }\r\n"
               "* html #cell2 tbody td {  border-top: 1px solid #" +
                   [] {
                     MemQ q;
                     // The expected border is worked out with the function under
                     // BorderBlendWeighsTheHeaderColour, so this checks which two colours are
                     // blended, the default even row and the cell's header, and not the
                     // arithmetic.
                     append_colour(q, blend_colour_60(0xe2e7eb, 0x102030));
                     return q.to_string();
                   }() + "; }\r\n");
}
