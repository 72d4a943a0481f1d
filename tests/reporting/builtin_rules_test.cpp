// The rules of the built-in report blocks that stand apart from a render: the resource picture a
// monitor's value and thresholds choose, the pictures the build drew (read back with Pillow), the
// kind a built-in cell's `dataspec` selects, the parts of a "gethtml.1" answer, the rewriting of
// references in HTML taken into a page, for web, mail and zip pages, and the style rules of bars
// with and without a palette.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "reporting/data/report_data_context.h"
#include "reporting/render/html_references.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_cell_factory.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_page.h"
#include "reporting/render/report_status_cell.h"
#include "reporting/render/run_render_job.h"
#include "reporting/report_palette.h"
#include "harness/test_paths.h"

namespace {

struct picture_case {
  int kind;
  double a, b;  // values; NaN: none
  const char* unit;
  const char* upper;
  const char* lower;
  const char* want;
};

std::string picture_of(const picture_case& c) {
  resource_reading in;
  if (c.a == c.a) in.values[0] = &c.a;
  if (c.b == c.b) in.values[1] = &c.b;
  in.unit = c.unit;
  in.upper = c.upper;
  in.lower = c.lower;
  return resource_picture(c.kind, in);
}

constexpr double none = __builtin_nan("");

}  // namespace

TEST(ResourcePictures, ValuesAndThresholdsChooseThePicture) {
  const picture_case table[] = {
      // drive: free value, free percentage; "%" compares the percentage with 15.0 by default
      {0, 9000, 25, "", "", "", "/cfg/v8/pie/pie_g_45.png"},
      {0, 9000, 10, "%", "", "", "/cfg/v8/pie/pie_r_54.png"},
      {0, 9000, 0, "", "", "", "/cfg/v8/pie/pie_r_60.png"},
      {0, 9000, 100, "", "", "", "/cfg/v8/pie/pie_g_0.png"},
      // "MB" (any case) compares the free value: default 500
      {0, 400, 90, "MB", "", "", "/cfg/v8/pie/pie_r_6.png"},
      {0, 600, 5, "mb", "", "", "/cfg/v8/pie/pie_g_57.png"},
      {0, 600, 5, "Mb", "", "700", "/cfg/v8/pie/pie_r_57.png"},
      {0, none, 25, "", "", "", ""},
      // memory: bar, 50 - 0.5 x free percentage; "mb" default 30
      {1, 900, 40, "", "", "", "/cfg/v8/bar/bar_g_30.png"},
      {1, 20, 50, "mb", "", "", "/cfg/v8/bar/bar_r_25.png"},
      {1, 20, 15, "", "", "", "/cfg/v8/bar/bar_g_43.png"},  // 42.5 rounds up
      // CPU: gauge; post at or over the threshold (default 40)
      {2, 30, none, "", "40", "", "/cfg/v8/gauge/gauge_38.png"},
      {2, 40, none, "", "", "", "/cfg/v8/gauge/gauge_post.png"},
      {2, 20, none, "", "", "", "/cfg/v8/gauge/gauge_25.png"},
      {2, 0.005, none, "", "0.01", "", "/cfg/v8/gauge/gauge_0.png"},
      {2, 5, none, "", "abc", "", "/cfg/v8/gauge/gauge_post.png"},  // not a number reads 0
      {2, none, none, "", "40", "", ""},
      // battery: "g_" at or over the lower threshold (default 95)
      {3, 80, none, "", "", "", "/cfg/v8/bat/bat_r_40.png"},
      {3, 96, none, "", "", "", "/cfg/v8/bat/bat_g_48.png"},
      // temperature: thresholds in Fahrenheit, 32..113 by default (0..45 Celsius)
      {4, 20, none, "", "", "", "/cfg/v8/gauge/gauge_22.png"},
      {4, -5, none, "", "", "", "/cfg/v8/gauge/gauge_pre.png"},
      {4, 45, none, "", "", "", "/cfg/v8/gauge/gauge_post.png"},
      {4, 20, none, "", "212", "50", "/cfg/v8/gauge/gauge_6.png"},  // 10..100 C: 10/90 x 50 = 5.6
      // humidity: a lower threshold above the upper one is swapped
      {5, 10, none, "", "15", "75", "/cfg/v8/gauge/gauge_pre.png"},
      {5, 50, none, "", "15", "75", "/cfg/v8/gauge/gauge_29.png"},
      {5, 75, none, "", "", "", "/cfg/v8/gauge/gauge_post.png"},
      {5, 30, none, "", "30", "30", "/cfg/v8/gauge/gauge_post.png"},
      // network interface: rate in bytes per second; "kilobits" compares rate x 0.008 with 409.60
      {6, 25600, 1e6, "kilobits", "", "", "/cfg/v8/gauge/gauge_25.png"},
      {6, 51200, 1e6, "KiloBits", "", "", "/cfg/v8/gauge/gauge_post.png"},
      {6, 25600, 1e6, "", "", "", "/cfg/v8/gauge/gauge_25.png"},  // 50 KB/s = 51200 B/s
      {6, 25600, 1e6, "", "100", "", "/cfg/v8/gauge/gauge_13.png"},
      {6, 25600, none, "", "", "", ""},
      {7, 1, 1, "", "", "", ""},
  };
  for (const picture_case& c : table)
    EXPECT_EQ(picture_of(c), c.want) << c.kind << " " << c.a << " " << c.b << " " << c.unit << " " << c.upper;
  EXPECT_EQ(resource_kind_index(200), 0);
  EXPECT_EQ(resource_kind_index(37), 6);
  EXPECT_EQ(resource_kind_index(16), -1);
}

// Python lists the names of the picture table on its own and opens every file the build drew with
// Pillow: the set is exact, each is a PNG, and the coloured share of a pie, bar or battery grows
// with its number in the colour of its variant.
TEST(ResourcePictures, TheBuildDrewEveryNamedPictureAndPillowReadsThem) {
  const std::string folder = kx_test::binary_path("install/wwwroot/cfg/v8");
  ASSERT_TRUE(std::filesystem::exists(folder + "/pie/pie_g_45.png")) << folder;
  const std::string script = R"PY(
import os, sys
from PIL import Image
root = sys.argv[1]
want = set()
for fam, hi in (("pie", 60), ("bar", 50), ("bat", 50)):
    for v in ("g_", "r_"):
        want |= {"%s/%s_%s%d.png" % (fam, fam, v, n) for n in range(hi + 1)}
want |= {"gauge/gauge_%s.png" % x for x in ["pre", "post"] + [str(n) for n in range(51)]}
have = set()
for fam in ("pie", "bar", "bat", "gauge"):
    for f in os.listdir(os.path.join(root, fam)):
        have.add(fam + "/" + f)
print("missing", sorted(want - have)[:5])
print("extra", sorted(have - want)[:5])
def share(path, green):
    im = Image.open(os.path.join(root, path))
    im.verify()
    im = Image.open(os.path.join(root, path)).convert("RGB")
    n = 0
    for r, g, b in im.getdata():
        n += (g > r + 60) if green else (r > g + 60)
    return n
bad = []
for fam, hi in (("pie", 60), ("bar", 50), ("bat", 50)):
    for v, green in (("g_", True), ("r_", False)):
        s = [share("%s/%s_%s%d.png" % (fam, fam, v, n), green) for n in range(hi + 1)]
        if s[0] != 0 or any(b < a for a, b in zip(s, s[1:])) or s[-1] <= s[hi // 2]:
            bad.append(fam + v)
for x in ["pre", "post"] + [str(n) for n in range(51)]:
    Image.open(os.path.join(root, "gauge/gauge_%s.png" % x)).verify()
print("bad", bad)
)PY";
  kx_test::temp_folder tmp;
  kx_test::write_bytes(tmp.path + "/check.py", script);
  std::string got;
  if (FILE* p = ::popen(("/usr/bin/python3 " + tmp.path + "/check.py " + folder + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(got.find("missing []\n"), std::string::npos) << got;
  EXPECT_NE(got.find("extra []\n"), std::string::npos) << got;
  EXPECT_NE(got.find("bad []\n"), std::string::npos) << got;
}

TEST(BuiltinKind, TheDataspecAttributeSelectsKindStatisticsAndFilter) {
  const struct {
    const char* dataspec;
    int kind;
    const char* spec1;
    int filter;
    const char* word;
    const char* label_path;
  } table[] = {
      {"rtt", 5, "rtt", -1, "", "name"},
      {"RTT-Ping", 7, "rtt", 16, "PING ", "mon.addr.descshort"},
      {"avail-ping", 6, "avail", 16, "PING ", "mon.addr.descshort"},
      {"uptime", 4, "downtime", -1, "", "name"},
      {"downtime", 4, "downtime", -1, "", "name"},
      {"DriveSpace", 0, "driveused_p", 200, "Drive Space ", "nv/instance/desc"},
      {"memory", 1, "memused_p", 35, "Memory ", "nv/instance/desc"},
      {"cpuload", 2, "cpuload", 36, "CPU ", "nv/instance/desc"},
      {"BW_in", 8, "bw_in", 37, "Bandwidth ", "nv/instance/desc"},
      {"bw", 3, "avail", -1, "", "name"},
      {"", 3, "avail", -1, "", "name"},
      {nullptr, 3, "avail", -1, "", "name"},
  };
  for (const auto& t : table) {
    const builtin_kind k = builtin_kind_of(t.dataspec);
    SCOPED_TRACE(t.dataspec ? t.dataspec : "(none)");
    EXPECT_EQ(k.kind, t.kind);
    EXPECT_STREQ(k.spec1, t.spec1);
    EXPECT_EQ(k.type_filter, t.filter);
    EXPECT_STREQ(k.word, t.word);
    EXPECT_STREQ(k.label_path, t.label_path);
  }
  EXPECT_STREQ(builtin_kind_of("bw_out").spec2, "bw_out");
  EXPECT_EQ(builtin_kind_of("cpu").spec2, nullptr);
}

TEST(SystemStatusAnswer, PartsAreAsLongAsTheBytesPresent) {
  auto body = [](uint32_t n, uint32_t m, const std::string& rest) {
    std::string b(8, '\0');
    for (int i = 0; i < 4; ++i) {
      b[size_t(i)] = char(n >> 8 * i);
      b[size_t(4 + i)] = char(m >> 8 * i);
    }
    return b + rest;
  };
  const struct {
    std::string body;
    bool ok;
    const char* html;
    const char* style;
  } table[] = {
      {body(0, 0, ""), true, "", ""},
      {body(5, 3, "<p/>xa{}"), true, "<p/>x", "a{}"},
      {body(100, 4, "<b>hi</b>"), true, "<b>hi</b>", ""},
      {body(4, 0, "<i/>"), true, "<i/>", ""},
      {body(0, 6, "p{x:1}"), true, "", "p{x:1}"},
      {body(2, 0xFFFFFFFF, "abcdef"), true, "ab", "cdef"},
      {std::string("\x01\0\0\0\0\0\0", 7), false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& t : table) {
    std::string html = "old", style = "old";
    EXPECT_EQ(read_status_answer(t.body, html, style), t.ok);
    EXPECT_EQ(html, t.html);
    EXPECT_EQ(style, t.style);
  }
}

namespace {

// A page of the given kind over a web root holding the files the cases name.
struct rewrite_run {
  explicit rewrite_run(int kind, const std::string& folder) {
    for (const char* f : {"img/logo.png", "img/bg.gif", "js/a.js", "css/s.css", "a & b.png"}) {
      std::filesystem::create_directories(std::filesystem::path(tmp.path + "/www/" + f).parent_path());
      kx_test::write_bytes(tmp.path + "/www/" + f, f);
    }
    kx_test::write_bytes(tmp.path + "/outside.png", "secret");
    r.web_root = tmp.path + "/www/";
    r.job.output_kind = kind;
    r.folder = folder;
  }
  std::string rewrite(const std::string& html) {
    rewrite_html_references(r, html);
    return r.job.body.read_string();
  }
  kx_test::temp_folder tmp;
  report_render r;
};

}  // namespace

// "^" in `want` stands for the part names, in order of the page's file parts.
TEST(HtmlReferences, LocalReferencesBecomeThePartsOfMailAndZipPages) {
  const struct {
    const char* html;
    const char* want;  // mail and zip; web pages keep the HTML as it is
    std::vector<std::string> files;  // the file parts registered, by source path
  } table[] = {
      {"<img src=\"img/logo.png\" alt=x>", "<img src=\"^\" alt=x>", {"img/logo.png"}},
      {"<IMG SRC='img/logo.png'>", "<IMG SRC='^'>", {"img/logo.png"}},
      {"<img src=img/logo.png>", "<img src=^>", {"img/logo.png"}},
      {"<img src=\" img/logo.png \">", "<img src=\"^\">", {"img/logo.png"}},
      {"<td background=\"img/bg.gif\">x</td><body background=img/bg.gif><div background=\"img/bg.gif\">",
       "<td background=\"^\">x</td><body background=^><div background=\"img/bg.gif\">", {"img/bg.gif"}},
      {"<table background='img/bg.gif'><th background=\"img/logo.png\">", "<table background='^'><th background=\"^\">",
       {"img/bg.gif", "img/logo.png"}},
      {"<link rel=stylesheet href=\"css/s.css\"><script src=\"js/a.js\" type=x>var a = '<img src=\"img/logo.png\">';"
       "</script>",
       "<link rel=stylesheet href=\"^\"><script src=\"^\" type=x>var a = '<img src=\"img/logo.png\">';</script>",
       {"css/s.css", "js/a.js"}},
      {"<!-- <img src=\"img/logo.png\"> --><META src=\"img/logo.png\"></td background=\"img/bg.gif\">",
       "<!-- <img src=\"img/logo.png\"> --><META src=\"img/logo.png\"></td background=\"img/bg.gif\">", {}},
      {"<img src=\"http://h/x.png\"><img src=\"C:\\x.png\"><img src=\"?a=b/c\"><img src=\"//h/x.png\">"
       "<img src=\"\\\\h\\x.png\"><img src=\"mailto:a@b\">",
       "<img src=\"http://h/x.png\"><img src=\"C:\\x.png\"><img src=\"?a=b/c\"><img src=\"//h/x.png\">"
       "<img src=\"\\\\h\\x.png\"><img src=\"mailto:a@b\">",
       {}},
      {"<img src=\"a &amp; b.png\">", "<img src=\"^\">", {"a & b.png"}},
      {"<layer src=\"img/logo.png\" background=\"img/bg.gif\"><object codebase=\"js/a.js\">",
       "<layer src=\"^\" background=\"^\"><object codebase=\"^\">", {"img/logo.png", "img/bg.gif", "js/a.js"}},
      {"<img src=\"img/logo.png\"><img src=\"IMG/LOGO.PNG\">", "<img src=\"^\"><img src=\"^\">", {"img/logo.png"}},
      {"text <b>bold</b> < 3 and <img src=\"img/logo.png\"", "text <b>bold</b> < 3 and <img src=\"img/logo.png\"", {}},
  };
  for (int kind : {report_output_mime, report_output_file, report_output_web}) {
    for (const auto& t : table) {
      SCOPED_TRACE(std::to_string(kind) + " " + t.html);
      rewrite_run run(kind, kind == report_output_mime ? "cid:" : "week_htm");
      const std::string out = run.rewrite(t.html);
      ASSERT_EQ(run.r.image_parts.size(), t.files.size());
      std::string want;
      size_t part = 0;
      for (const char* p = t.want; *p; ++p) {
        if (*p != '^') {
          want += *p;
          continue;
        }
        // The same file named twice gives one part.
        const std::string& name = run.r.image_parts[std::min(part, t.files.size() - 1)].page_name;
        want += name;
        if (part + 1 < t.files.size()) ++part;
      }
      for (size_t i = 0; i < t.files.size(); ++i) {
        EXPECT_TRUE(run.r.image_parts[i].is_file);
        EXPECT_EQ(run.r.image_parts[i].source, t.files[i]);
        if (kind == report_output_mime) {
          EXPECT_EQ(run.r.image_parts[i].page_name.rfind("cid:part", 0), 0u);
        }
        if (kind == report_output_file) {
          EXPECT_EQ(run.r.image_parts[i].page_name,
                    "week_htm" + std::to_string(i + 1) + t.files[i].substr(t.files[i].rfind('.')));
        }
      }
      EXPECT_EQ(out, kind == report_output_web ? std::string(t.html) : want);
    }
  }
}

// Files outside the web root are never carried: the mail page refers to a part that does not come.
TEST(HtmlReferences, FilesOutsideTheWebRootAreNotCarried) {
  rewrite_run run(report_output_mime, "cid:");
  const std::string out = run.rewrite("<img src=\"../outside.png\"><img src=\"img/../../outside.png\">");
  EXPECT_EQ(out, "<img src=\"\"><img src=\"\">");
  EXPECT_TRUE(run.r.image_parts.empty());
  MemQ mail;
  write_mime_package(run.r, mail);
  EXPECT_EQ(mail.to_string().find("secret"), std::string::npos);
}

namespace {

// The HTML document of a page holding one bars cell (no statistics read), with the palette
// `palette_xml` or none at all.
std::string bars_page(const char* palette_xml) {
  report_data_context ctx;
  report_render r;
  std::unique_ptr<palette_cursor> cursor;
  if (palette_xml) {
    xml_ptr pt(xml_parse(palette_xml));
    EXPECT_TRUE(pt) << palette_xml;
    auto* palette = new report_palette();
    palette->compile(pt.get(), "p");
    cursor = std::make_unique<palette_cursor>(palette);
    palette->release();
    r.palette = cursor.get();
  }
  xml_ptr tree(xml_parse(
      "<template utcref=\"1712052000\"><datasources><d><subid>s</subid><monitors><m>7</m></monitors></d>"
      "</datasources><timespans><t><subid>days</subid><anchor>day</anchor><rangestart>4</rangestart><forward>false"
      "</forward><rangelength>4</rangelength></t></timespans><cells><c><type>bars</type><datasource>s</datasource>"
      "</c></cells></template>"));
  EXPECT_TRUE(tree);
  r.job.data = &ctx;
  install_report_cells(r);
  parse_report_spec(r.job, report_output_web, tree.get(), &ctx, r.palette, 1712052000);
  write_report_page(r);
  MemQ q;
  report_html_document(r, q);
  return q.to_string();
}

}  // namespace

// Without a palette a bars cell writes no colour rule of its own: its bars take the page's common
// bar rules only. With one, the cell's rule carries the palette's colour and the default border.
TEST(PercentBars, WithoutAPaletteOnlyTheCommonBarRules) {
  const std::string common[] = {"div.percbar { margin-right: 8em; height: 1em; }\r\n",
                                "div.percbar div { height: 1em; border: 1px solid black; }\r\n",
                                "* html div.percbar div { position: absolute; }\r\n"};
  const std::string bare = bars_page(nullptr);
  for (const std::string& rule : common) EXPECT_NE(bare.find(rule), std::string::npos) << rule << bare;
  EXPECT_EQ(bare.find("#cell1 div.percbar"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("background-color: #0000aa"), std::string::npos) << bare;

  const std::string coloured = bars_page("<palette><bars><avail><color-0>#112233</color-0></avail></bars></palette>");
  for (const std::string& rule : common) EXPECT_NE(coloured.find(rule), std::string::npos) << rule;
  EXPECT_NE(coloured.find("#cell1 div.percbar div { background-color: #112233; border: 1px solid #000080; }\r\n"),
            std::string::npos)
      << coloured;
}
