// Palettes: value syntax, compiling, the cursor's lookups and the registry over a palette folder.
#include "reporting/palette_registry.h"
#include "reporting/report_palette.h"

#include "harness/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

namespace {

report_palette* compile(const char* xml, const char* name = "p") {
  xml_ptr tree(xml_parse(xml));
  EXPECT_TRUE(tree) << xml;
  auto* p = new report_palette();
  p->compile(tree.get(), name);
  return p;
}

// The setting's 32 bits, or -1 when not found.
int64_t lookup(report_palette* p, const char* path, int setting) {
  palette_cursor c(p);
  int32_t v = 0;
  return c.get_int(path, setting, v) ? static_cast<int64_t>(static_cast<uint32_t>(v)) : -1;
}

}  // namespace

TEST(PaletteValues, ColourIntegerAndRealSyntax) {
  struct row {
    const char* text;
    uint32_t want;
  } colours[] = {
      {"#abc", 0xaabbcc},        {"#aabbcc", 0xaabbcc},   {"0x80FF0000", 0x80ff0000}, {"0X10", 0x10},
      {"255", 0x0000ff},         {"TRANSPARENT", 0xff000000}, {"transparent", 0xff000000},
      {"#600000aa", 0x600000aa}, {"#abcd", 0xabcd},       {"#ab", 0xab},              {nullptr, 0},
  };
  for (const row& r : colours) EXPECT_EQ(palette_read_colour(r.text), r.want) << (r.text ? r.text : "null");
  EXPECT_EQ(palette_read_int("0x1f"), 31);
  EXPECT_EQ(palette_read_int("42"), 42);
  EXPECT_EQ(palette_read_int(nullptr), 0);
  EXPECT_DOUBLE_EQ(palette_read_real("2.5"), 2.5);
  EXPECT_EQ(palette_real_to_int(2.46), 3);
  EXPECT_EQ(palette_real_to_int(2.45), 2);
  EXPECT_EQ(palette_real_to_int(7.0), 7);
}

TEST(PaletteCompile, SettingsGroupsAndDescription) {
  report_palette* p = compile(
      "<palette><desc>Blue &amp; grey</desc><font-size>2.46</font-size><color-4>#111</color-4>"
      "<Graph-Padding-Bottom>7</Graph-Padding-Bottom><font-family>Sans</font-family>"
      "<title><font-color>#00f</font-color></title><empty/><graphs><v8><color>1</color></v8></graphs></palette>");
  EXPECT_EQ(p->name(), "p");
  EXPECT_EQ(p->description(), "Blue & grey");
  EXPECT_EQ(lookup(p, nullptr, 1), 3);     // a real read as integer
  EXPECT_EQ(lookup(p, nullptr, 73), 7);    // one item sets both numbers
  EXPECT_EQ(lookup(p, nullptr, 74), 7);
  EXPECT_EQ(lookup(p, nullptr, 30), -1);   // color-4 is no setting
  EXPECT_EQ(lookup(p, nullptr, 61), 0);    // a text reads as 0
  EXPECT_EQ(lookup(p, nullptr, 0), -1);
  EXPECT_EQ(lookup(p, nullptr, 77), -1);
  // The element without items is no group; "title" and "graphs" are.
  ASSERT_EQ(p->groups().size(), 4u);
  EXPECT_STREQ(p->groups()[1].name, "title");
  EXPECT_STREQ(p->groups()[2].name, "graphs");
  EXPECT_STREQ(p->groups()[3].name, "v8");
  p->release();

  report_palette* bare = compile("<palette/>", nullptr);
  EXPECT_EQ(bare->name(), "default");
  EXPECT_EQ(bare->description(), "No Description Available");
  EXPECT_EQ(lookup(bare, nullptr, 2), -1);  // no entries at all
  bare->release();
}

TEST(PaletteCursor, InnermostGroupWinsAndOneFallbackStep) {
  report_palette* p = compile(
      "<palette><font-color>#010203</font-color><grid-color>#123456</grid-color>"
      "<title><font-color>#0000ff</font-color></title>"
      "<graphs><edge-color>9</edge-color><v7><color>5</color></v7></graphs></palette>");
  EXPECT_EQ(lookup(p, "title", 2), 0x0000ff);     // the group's own setting
  EXPECT_EQ(lookup(p, nullptr, 2), 0x010203);     // the root's
  EXPECT_EQ(lookup(p, "title", 10), 0x0000ff);    // font-color-x through its fallback, innermost first
  EXPECT_EQ(lookup(p, nullptr, 13), 0x123456);    // grid-color-x through grid-color
  EXPECT_EQ(lookup(p, nullptr, 15), -1);          // grid-color-x-minor: its fallback's fallback is not followed
  palette_cursor c(p);
  c.enter("graphs/v9", "v7");  // "v9" missing: the qualifier is not used either
  EXPECT_STREQ(c.current_group(), "graphs");
  c.reset();
  c.enter("GRAPHS\\", "v7");
  EXPECT_STREQ(c.current_group(), "v7");
  int32_t v = -1;
  EXPECT_TRUE(c.get_int(nullptr, 30, v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(c.get_int(nullptr, 6, v));  // edge-color-right from the outer group's edge-color
  EXPECT_EQ(v, 9);
  v = 77;
  EXPECT_FALSE(c.get_int(nullptr, 40, v));
  EXPECT_EQ(v, 77);  // the caller's default stands
  p->release();
}

namespace {

struct palette_folder {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/palettes";
  palette_folder() { std::filesystem::create_directories(dir); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  // Sets the file's modification time `seconds` into the past.
  void age(const std::string& name, int seconds) {
    timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ::utimes((dir + "/" + name).c_str(), tv);
  }
};

std::vector<std::pair<std::string, std::string>> names(palette_registry& r) {
  std::vector<std::pair<std::string, std::string>> out;
  r.visit([&](const report_palette& p) { out.emplace_back(p.name(), p.description()); });
  return out;
}

}  // namespace

TEST(PaletteRegistry, BuiltInFirstThenFilesByNormalisedName) {
  palette_folder f;
  f.write("Dark Blue .XML", "<p><desc>first</desc></p>");
  f.write("dark blue.xml", "<p><desc>second</desc></p>");
  f.write("notes.txt", "<p/>");
  f.write(".xml", "<p/>");  // empty name
  palette_registry r(f.dir);
  EXPECT_FALSE(r.load());  // the first load makes the built-in palette: no push
  const auto n = names(r);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], std::make_pair(std::string(), std::string("No Description Available")));
  EXPECT_EQ(n[1].first, "dark blue");
  EXPECT_EQ(n[1].second, "second");  // both files give one name; it reads "dark blue.xml"
  // The built-in palette: 69 data kinds with their two colours.
  report_palette* b = r.borrow(nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->groups().size(), 70u);
  EXPECT_EQ(lookup(b, "rtt", 30), 0x600000aau);
  EXPECT_EQ(lookup(b, "bw_out_speed", 19), 0x60800000u);
  b->release();
  // An unknown name borrows the built-in palette; names are found without case.
  report_palette* u = r.borrow("nothing");
  EXPECT_EQ(u->name(), "");
  u->release();
  report_palette* d = r.borrow("DARK BLUE");
  EXPECT_EQ(d->name(), "dark blue");
  d->release();
}

TEST(PaletteRegistry, DottedNamesReadTheShortenedFileWithoutCase) {
  palette_folder f;
  f.write("a.b.xml", "<p><desc>from a.b</desc></p>");
  palette_registry r(f.dir);
  r.load();
  EXPECT_EQ(names(r).size(), 1u);  // no "a.xml": nothing loaded for it
  f.write("A.xml", "<p><desc>from A</desc></p>");
  EXPECT_TRUE(r.load());
  const auto n = names(r);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1], std::make_pair(std::string("a"), std::string("from A")));
  f.write("Foo.xml", "<p><desc>foo</desc></p>");
  EXPECT_TRUE(r.load());
  EXPECT_EQ(names(r).back(), std::make_pair(std::string("foo"), std::string("foo")));
}

TEST(PaletteRegistry, ReloadOnTouchKeepOnBadTextForgetOnDeleteAndSizeLimit) {
  palette_folder f;
  f.write("x.xml", "<p><desc>one</desc></p>");
  f.age("x.xml", 100);
  palette_registry r(f.dir);
  r.load();
  EXPECT_FALSE(r.load());  // nothing changed
  report_palette* borrowed = r.borrow("x");
  // Touching without changing the content reloads it.
  f.age("x.xml", 50);
  EXPECT_TRUE(r.load());
  // A broken text keeps the palette as it was.
  f.write("x.xml", "<p><desc>two</desc>");
  EXPECT_FALSE(r.load());
  EXPECT_EQ(names(r)[1].second, "one");
  // The borrowed palette outlives its replacement.
  f.write("x.xml", "<p><desc>three</desc></p>");
  EXPECT_TRUE(r.load());
  EXPECT_EQ(names(r)[1].second, "three");
  EXPECT_EQ(borrowed->description(), "one");
  borrowed->release();
  // Exactly the limit is read; one byte more is skipped and forgets the palette of that name.
  std::string big = "<p><desc>big</desc>";
  big += std::string(palette_file_limit - big.size() - 4, ' ') + "</p>";
  ASSERT_EQ(big.size(), palette_file_limit);
  f.write("x.xml", big);
  EXPECT_TRUE(r.load());
  EXPECT_EQ(names(r)[1].second, "big");
  f.write("x.xml", big + " ");
  EXPECT_TRUE(r.load());
  EXPECT_EQ(names(r).size(), 1u);
  // Deleting the last palette file forgets its palette too.
  f.write("y.xml", "<p/>");
  EXPECT_TRUE(r.load());
  std::filesystem::remove(f.dir + "/y.xml");
  std::filesystem::remove(f.dir + "/x.xml");
  EXPECT_TRUE(r.load());
  EXPECT_EQ(names(r).size(), 1u);
}

TEST(PaletteRegistry, MissingFolderLeavesTheBuiltInPalette) {
  kx_test::temp_folder tmp;
  palette_registry r(tmp.path + "/none");
  r.load();
  EXPECT_EQ(names(r).size(), 1u);
  // The watch of a missing folder returns at once.
  bool called = false;
  palette_folder_watch(tmp.path + "/none", nullptr, [&] { called = true; });
  EXPECT_FALSE(called);
}
