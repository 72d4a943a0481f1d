// Gauge definitions: loading and filtering gauges.xml, ids, applying a style to a control, and the
// styles we ship.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "base/memq.h"
#include "clients/gauge/gauge_definitions.h"
#include "gauge_picture.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace {

// tmp has to be declared before path, because members are initialised in that order and path is
// built from tmp.path. The temporary stream closes at once, so the file is complete when the
// constructor returns.
struct definitions_file {
  kx_test::temp_folder tmp;
  std::string path;
  explicit definitions_file(const std::string& text) : path(tmp.path + "/gauges.xml") {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// The attributes are put directly behind "<gauges", so a non-empty text must start with a blank.
std::string gauges(const std::string& body, const std::string& root_attributes = "") {
  return "<?xml version=\"1.0\"?>\n<gauges" + root_attributes + ">" + body + "</gauges>";
}

unsigned count_gauges(const gauge_definitions& d) { return xml_count_elements(d.tree(), nullptr); }

}  // namespace

TEST(GaugeDefinitions, LoadKeepsRadialGaugesWithStylesAndGivesThemIds) {
  // The parser keeps no text beside elements; the root's own attributes are values that must go.
  definitions_file f(gauges(R"(
    <Gauge Type="Radial" Style="Modern Blue"/>
    <Gauge Type="Linear" Style="Bar"/>
    <Gauge Type="RADIAL"/>
    <Other Type="Radial" Style="Not a gauge"/>
    <gauge type="radial" style="lower case names"/>
    <Gauge Type="radial" Style="Own id" Id="77"/>)", " version=\"2\" Type=\"Radial\""));
  gauge_definitions d;
  ASSERT_TRUE(d.load(f.path));
  // "Modern Blue", "lower case names" and "Own id" remain. The linear gauge, the one without a
  // style and the element with another name are dropped; case does not matter in element names,
  // attribute names or the type.
  EXPECT_EQ(count_gauges(d), 3u);
  // Attributes are items in the same list as child elements. With the root's own removed, later
  // code can walk the list and use each item's child directly, as the test of the shipped styles
  // does.
  for (const xml_item* it = d.tree()->first; it; it = it->next) EXPECT_TRUE(it->is_element());
  const xml_obj* blue = xml_find_child_with_value(d.tree(), "Gauge", "@Style", "Modern Blue", false);
  ASSERT_NE(blue, nullptr);
  // A gauge without an Id gets this number on loading. It must stay the same from run to run,
  // since callers can select a style by it; other tests here use the same value.
  EXPECT_STREQ(xml_value_text(blue, "@Id"), "2806251979");
  const xml_obj* own = xml_find_child_with_value(d.tree(), "Gauge", "@Style", "Own id", false);
  ASSERT_NE(own, nullptr);
  // An Id given in the file is kept.
  EXPECT_STREQ(xml_value_text(own, "@Id"), "77");

  definitions_file other(gauges(R"(<Gauge Type="Radial" Style="Second"/>)"));
  EXPECT_FALSE(d.load(other.path)) << "a second load changes nothing";
  EXPECT_EQ(count_gauges(d), 3u);
  gauge_render_job job;
  // The definitions of the first load still work after the refused second one.
  EXPECT_TRUE(gauge_apply_definition(job, "LOWER CASE NAMES", d));
}

TEST(GaugeDefinitions, MissingOrBrokenFilesLoadNothing) {
  kx_test::temp_folder tmp;
  // The Gauge element is not closed, so the file is not well-formed.
  definitions_file broken("<gauges><Gauge Type=\"Radial\" Style=\"x\"></gauges>");
  definitions_file empty("");
  for (const std::string& path : {tmp.path + "/none.xml", broken.path, empty.path}) {
    gauge_definitions d;
    EXPECT_FALSE(d.load(path)) << path;
    EXPECT_FALSE(d.loaded());
    gauge_render_job job;
    EXPECT_FALSE(gauge_apply_definition(job, "x", d));
    // A style that cannot be found creates no control.
    EXPECT_EQ(job.gauge, nullptr);
  }
}

TEST(GaugeDefinitions, StylesAreFoundByIdOrStyleIgnoringCase) {
  definitions_file f(gauges(R"(<Gauge Type="Radial" Style="Modern Blue" Width="120"/>
                               <Gauge Type="Radial" Style="2806251979" Width="99"/>)"));
  gauge_definitions d;
  ASSERT_TRUE(d.load(f.path));
  struct { const char* name; bool found; int width; } cases[] = {
      {"Modern Blue", true, 120}, {"modern blue", true, 120}, {"MODERN BLUE", true, 120},
      // The id of the first Gauge wins over the style of the second.
      {"2806251979", true, 120}, {"Modern", false, 0}, {"", false, 0}, {nullptr, false, 0},
  };
  for (auto c : cases) {
    gauge_render_job job;
    // A value other than 0 makes it visible that a null name resets the result.
    job.result = 5;
    EXPECT_EQ(gauge_apply_definition(job, c.name, d), c.found) << (c.name ? c.name : "(null)");
    if (c.found) {
      EXPECT_EQ(job.gauge->Width, c.width);
    }
    if (!c.name) {
      EXPECT_EQ(job.result, 0);
    }
  }
}

TEST(GaugeDefinitions, SettingsApplyInOrderAfterAutoSize) {
  definitions_file f(gauges(R"(
    <Gauge Type="Radial" Style="Width only" Width="300"/>
    <Gauge Type="Radial" Style="Switches" ShowTicks="tRuE" ShowSections="yes" ShowLegends="TRUE"/>
    <Gauge Type="Radial" Style="Switched off" ShowTicks="1" ShowLegends="false"/>
    <Gauge Type="Radial" Style="Later wins" Width="200" Width2="x" Radius="" Min="-5.5" Max="1e400" OffsetY="12">
      <Pointer Color="255" Length="40" Width="70000" Shadow="true" Rounded="3"/>
      <Hub Color="16711680" Size="9"/>
      <Legend Count="5" Visible="false" OffsetY="4" Bold="true" Italic="false" Size="11" Font="Liberation Serif"/>
      <Ticks Index="3" Count="21" Inner="TRUE" Radius="44.5" Length="7" OffsetY="2"/>
      <Ticks Index="9" Count="3"/>
      <Label Index="2" Caption="Load" Alignment="RIGHT" Size="9" Bold="true"/>
      <Label Index="3" Caption="x" Alignment="middle"/>
      <Label Index="4" Caption="y" Alignment="Left"/>
      <Label Index="12" Caption="nowhere"/>
      <Unknown Index="1"/>
      <Pointer/>
    </Gauge>
    <Gauge Type="Radial" Style="Ticks without index"><Ticks Count="4"/></Gauge>
    <Gauge Type="Radial" Style="Ticks at -1"><Ticks Index="-1" Count="4"/></Gauge>
    <Gauge Type="Radial" Style="Label index not a number"><Label Index="2x" Caption="a"/></Gauge>)"));
  gauge_definitions d;
  ASSERT_TRUE(d.load(f.path));

  gauge_render_job job;
  ASSERT_TRUE(gauge_apply_definition(job, "Width only", d));
  EXPECT_EQ(job.gauge->Width, 300);
  // Setting the width leaves the automatically sized values alone: the height stays 150 and the
  // radius 60, the same radius the style with width 200 has below.
  EXPECT_EQ(job.gauge->Height, 150);
  EXPECT_FLOAT_EQ(job.gauge->Radius, 60);
  EXPECT_EQ(job.gauge->PointerLength, 54);
  MemQ q;
  // The picture is really painted and measured, so the sizes are checked in the output as well as
  // in the fields.
  job.gauge->WriteBitmap(q);
  const gauge_test::picture pic = gauge_test::probe_bytes(q.read_string(), {});
  EXPECT_EQ(pic.width, 300);
  EXPECT_EQ(pic.height, 150);

  // The job is used again; each successful call sets it up for the new style.
  ASSERT_TRUE(gauge_apply_definition(job, "Switches", d));
  EXPECT_TRUE(job.gauge->ShowTicks);
  // The word "true" in any case switches on. "yes" here and "1" in the next style leave the switch
  // off.
  EXPECT_FALSE(job.gauge->ShowSections);
  EXPECT_TRUE(job.gauge->ShowLegends);

  ASSERT_TRUE(gauge_apply_definition(job, "Switched off", d));
  EXPECT_FALSE(job.gauge->ShowTicks);
  EXPECT_FALSE(job.gauge->ShowLegends);

  ASSERT_TRUE(gauge_apply_definition(job, "Later wins", d));
  // The reference points into the job's control, so the job must not be given another style while
  // g is in use. The failing styles at the end use a job of their own.
  const CRadial& g = *job.gauge;
  EXPECT_EQ(g.Width, 200);
  EXPECT_FLOAT_EQ(g.Radius, 60) << "an empty attribute is skipped";
  EXPECT_FLOAT_EQ(g.Min, -5.5f);
  // 1e400 is beyond the range of a float and becomes infinity without failing the style.
  EXPECT_TRUE(std::isinf(g.Max));
  EXPECT_EQ(g.OffsetY(), 12);
  EXPECT_EQ(g.PointerColor, 255u);
  // The empty Pointer element at the end of the style does not reset what the first one set.
  EXPECT_EQ(g.PointerLength, 40);
  // The value is cut to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(g.PointerWidth, static_cast<int16_t>(70000));
  EXPECT_TRUE(g.Shadow);
  EXPECT_EQ(g.Rounded, 3);
  EXPECT_EQ(g.HubColor, 16711680u);
  EXPECT_EQ(g.HubSize, 9);
  EXPECT_EQ(g.LegendCount, 5);
  EXPECT_FALSE(g.ShowLegends);
  EXPECT_EQ(g.LegendOffsetY(), 4);
  // Bold selects weight 700, and font sizes are stored in ten-thousandths, so 11 becomes 110000.
  EXPECT_EQ(g.LegendFont()->weight, 700);
  EXPECT_FALSE(g.LegendFont()->italic);
  EXPECT_EQ(g.LegendFont()->size, 110000);
  EXPECT_EQ(g.LegendFont()->face, "Liberation Serif");
  const CTickSet* t = g.TickSet(3);
  // Naming a tick set is enough to make it visible, while set 0, which the style does not mention,
  // stays hidden.
  EXPECT_TRUE(t->Visible);
  EXPECT_TRUE(t->Inner);
  EXPECT_EQ(t->Count, 21);
  EXPECT_FLOAT_EQ(t->Radius, 44.5f);
  EXPECT_EQ(t->Length, 7);
  EXPECT_EQ(t->OffsetY(), 2);
  EXPECT_FALSE(g.TickSet(0)->Visible);
  // Alignment text is matched without regard to case: left is 1, right is 2.
  EXPECT_EQ(g.Label(2)->alignment, 2);
  EXPECT_EQ(g.Label(2)->Caption, "Load");
  EXPECT_EQ(g.Label(2)->font->size, 90000);
  EXPECT_EQ(g.Label(2)->font->weight, 700);
  EXPECT_EQ(g.Label(3)->alignment, 0) << "an unknown alignment text changes nothing";
  EXPECT_EQ(g.Label(4)->alignment, 1);
  // Label index 12 does not fail the style, but its caption must not end up in another slot.
  for (unsigned i = 0; i < CRadial::label_slots; ++i) EXPECT_NE(g.Label(i)->Caption, "nowhere");

  // A missing, negative or non-numeric index fails the whole style, unlike the too large label
  // index above.
  for (const char* style : {"Ticks without index", "Ticks at -1", "Label index not a number"}) {
    gauge_render_job failed;
    EXPECT_FALSE(gauge_apply_definition(failed, style, d)) << style;
    EXPECT_NE(failed.gauge, nullptr) << "the job holds the control until it goes";
  }
}

TEST(GaugeDefinitions, ShippedStylesLoadAndPaintOnTheirBackgrounds) {
  gauge_definitions d;
  ASSERT_TRUE(d.load(kx_test::source_path("web/files/internal/gauges/gauges.xml")));
  // Pictures are relative to the installation folder, which is the source's web/files here.
  char kept[4096];
  ASSERT_NE(::getcwd(kept, sizeof kept), nullptr);
  ASSERT_EQ(::chdir(kx_test::source_path("web/files").c_str()), 0);
  // The destructor returns to the old folder on every way out, including an early return from an
  // ASSERT, so later tests in this process do not run in web/files.
  struct back_to { const char* folder; ~back_to() { (void)!::chdir(folder); } } restore{kept};
  unsigned styles = 0;
  for (const xml_item* it = d.tree()->first; it; it = it->next, ++styles) {
    // Using child without a check relies on loading having left nothing but elements below the
    // root.
    const char* style = xml_value_text(it->child, "@Style");
    gauge_render_job job;
    ASSERT_TRUE(gauge_apply_definition(job, style, d)) << style;
    job.gauge->Label(0)->Caption = "CPU";
    job.gauge->Value = 40;
    MemQ q;
    job.gauge->WriteBitmap(q);
    const gauge_test::picture pic = gauge_test::probe_bytes(q.read_string(), {"px:1,1"});
    EXPECT_EQ(pic.format, "BMP") << style;
    EXPECT_GE(pic.width, 150) << style;
    if (xml_value_text(it->child, "@Picture")) {
      // A picture path that did not resolve would leave the corner unpainted, so a pixel that is
      // not white shows that the background was found and drawn.
      EXPECT_NE(pic.px.at({1, 1}), (gauge_test::rgb{255, 255, 255})) << style << ": its background is drawn";
    }
  }
  EXPECT_GE(styles, 3u);
  gauge_render_job blue;
  EXPECT_TRUE(gauge_apply_definition(blue, "modern blue", d));
  // The shipped style has the same name as the one in the tests above and so gets the same id.
  EXPECT_TRUE(gauge_apply_definition(blue, "2806251979", d));
}
