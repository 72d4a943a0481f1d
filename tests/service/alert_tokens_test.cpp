// Alert text tokens: bracket tokens, named tokens of the shipped token template, and the answer
// without a token template.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/memq.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "service/alert_selection.h"
#include "service/alert_tokens.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "harness/test_paths.h"

namespace {

// Holds the date still so that the date tokens have a checkable answer. The local zone still
// shifts it: west of UTC it is yet 15 December, but the year is 2025 in every zone.
uint32_t fixed_clock() { return 1765843200; }  // 2025-12-16 00:00 UTC

// Each test gets monitor 3, whose parent id is 2, action 20 and device 2. The device starts
// without a tree and outside the container registry, so a test that needs its tags must attach a
// tree and insert it first.
struct AlertTokens : ::testing::Test {
  kx_test::temp_folder dir;
  config_ref monitor{config_create_object(16, 3)};
  config_ref action{config_create_object(1000006, 20)};
  config_ref device{config_create_object(config_typeid::device, 2)};
  // A failed ASSERT here ends SetUp and gtest then skips the test body, so no test runs against a
  // half-loaded token template. TearDown still runs.
  void SetUp() override {
    tpl_registry_reset();
    std::filesystem::copy_file(kx_test::source_path("web/templates/tokens.t"), dir.path + "/tokens.t");
    ASSERT_TRUE(tpl_register_file("tokens.t"));
    ASSERT_TRUE(tpl_load_files((dir.path + "\\*.t").c_str()));
    alert_set_clock(fixed_clock);
    ASSERT_TRUE(monitor->attach_tree(
        xml_parse("<r><id>3</id><typeid>16</typeid><parentid>2</parentid><enabled>1</enabled><testing><up>60</up>"
                  "<warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures>"
                  "<maxalerts>5</maxalerts><maxtest>0</maxtest><nv><ui><name>web one</name></ui></nv>"
                  "<tags><tag><name>site code</name><value>[b]A&amp;B[/b]</value></tag></tags></r>"),
        true));
    // Set on the member itself, so the link to device 2 does not rest on attach_tree taking
    // parentid from the record.
    static_cast<kx6_monitor_obj*>(monitor.get())->parentid = 2;
    ASSERT_TRUE(action->attach_tree(xml_parse("<r><id>20</id><typeid>1000006</typeid><parentid>10</parentid>"
                                              "<nv><file>x.log</file></nv></r>"),
                                    true));
  }
  // The template registry, the clock and the containers outlive the fixture object. A device left
  // registered would reach later tests that expect %devicetag[...]% to be empty.
  void TearDown() override {
    tpl_registry_reset();
    alert_set_clock(nullptr);
    cfg_containers().clear();
  }
  // Builds a fresh context for each call, so no expansion depends on an earlier one. With
  // generated left null, %generatedcontent% stays in the text as written. The output is returned
  // even when the expansion reports failure; pass ok to see that result.
  std::string expand(const char* text, const char* generated = nullptr, bool* ok = nullptr) {
    tpl_context context;
    context.add_provider(tpl_object_provider, monitor.get());
    context.add_provider(alert_now_provider, nullptr);
    MemQ out;
    const bool r = expand_alert_tokens(text, out, context, generated, monitor.get(), action.get());
    if (ok) *ok = r;
    return out.to_string();
  }
};

// Separates text that is not a token from a token without a value. "%monitor[ui name]%" and the
// unclosed "%now[h:mm tt" come back unchanged, while "%monitor[ui/missing]%x" loses the token and
// leaves "x". A lone percent sign stays, and a doubled one becomes one.
TEST_F(AlertTokens, Table) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"no tokens here", "no tokens here"},
      {"100% sure", "100% sure"},
      {"%monitor[ui/name]% is down", "web one is down"},
      {"%MONITOR[ui/name]%!", "web one!"},
      {"%monitor[ui name]%", "%monitor[ui name]%"},
      {"%monitor[ui/missing]%x", "x"},
      {"%alert[file]%|%action[file]%", "x.log|x.log"},
      {"%now[h:mm tt", "%now[h:mm tt"},
      {"%generatedcontent%", "%generatedcontent%"},
      {"%%", "%"},
      {"%monitorname%", "web one"},
      {"%devicetag[x]%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.text), c.want) << c.text;
}

// An alert names the monitor's and the action's values but none of their secrets: it goes to people
// who may not change either.
TEST_F(AlertTokens, NoSecretsOfTheMonitorOrTheAction) {
  xml_set_value_at_path(monitor->tree(), "nv/community", "s3cret");
  xml_set_value_at_path(monitor->tree(), "nv/addr", "10.0.0.3");
  xml_set_value_at_path(action->tree(), "nv/pagerpassword", "pw");
  EXPECT_EQ(expand("%monitor[addr]%|%monitor[community]%|%MONITOR[Community]%|%action[pagerpassword]%|%action[file]%"),
            "10.0.0.3||||x.log");
}

TEST_F(AlertTokens, TimeGeneratedContentAndTags) {
  EXPECT_EQ(expand("[%generatedcontent%]", "made"), "[made]");
  EXPECT_EQ(expand("%now[]%"), "") << "an empty pattern formats nothing";
  const std::string year = expand("%year%");
  EXPECT_EQ(year, expand("%now[yyyy]%"));
  EXPECT_EQ(year.size(), 4u);
  EXPECT_EQ(expand("%monthtext3%").size(), 3u);
  EXPECT_EQ(expand("%weekdaytext3%").size(), 3u);
  const std::string week = expand("%week%");
  EXPECT_TRUE(week == "50" || week == "51") << week;  // the zone decides the local day
  // Tag values are bulletin-board markup written as HTML, and the tag name may hold a blank.
  EXPECT_EQ(expand("%monitortag[site code]%"), "<b>A&amp;B</b>");
  // The tag is in place before the first lookup, so the empty answer below can only come from the
  // missing registry entry.
  ASSERT_TRUE(device->attach_tree(xml_parse("<r><id>2</id><typeid>3899973</typeid><parentid>1</parentid>"
                                            "<tags><tag><name>rack</name><value>r&lt;1&gt; [i]east[/i]</value></tag>"
                                            "</tags></r>"),
                                  true));
  EXPECT_EQ(expand("%devicetag[rack]%"), "") << "the device is not in the registry";
  cfg_containers().insert(device.get());
  // Plain text in a tag stays text: its angle brackets are escaped, never markup.
  EXPECT_EQ(expand("%devicetag[rack]%"), "r&lt;1&gt; <i>east</i>");
}

TEST_F(AlertTokens, ActionTagLinksAreCheckedAsOnThePages) {
  // Gives action 20 a tree with tags, since the one from SetUp has none.
  ASSERT_TRUE(action->attach_tree(
      xml_parse("<r><id>20</id><typeid>1000006</typeid><parentid>10</parentid><nv><file>x.log</file></nv><tags>"
                "<tag><name>wiki</name><value>[url link=https://wiki.example.test/a]runbook[/url]</value></tag>"
                "<tag><name>bad</name><value>[url link=javascript:alert(1)]x[/url]</value></tag></tags></r>"),
      true));
  // Both token names read the tags of the same action.
  for (const char* token : {"%alerttag[wiki]%", "%actiontag[wiki]%"}) {
    const std::string html = expand(token);
    EXPECT_NE(html.find("href=\"https://wiki.example.test/a\""), std::string::npos) << html;
    EXPECT_NE(html.find(">runbook</a>"), std::string::npos) << html;
  }
  // The refused link keeps its anchor but points to "#". The second check searches the whole
  // output, so the refused address may not appear as text either.
  const std::string bad = expand("%alerttag[bad]%");
  EXPECT_NE(bad.find("href=\"#\""), std::string::npos) << bad;
  EXPECT_EQ(bad.find("javascript"), std::string::npos) << bad;
  // A missing tag expands to nothing, and the bar shows that the text after it is still written.
  EXPECT_EQ(expand("%alerttag[none]%|"), "|");
}

TEST_F(AlertTokens, WithoutTokenTemplateNothingIsWritten) {
  // Drops the template SetUp loaded. The same text gives "web one is down" in the table test; here
  // even the plain " is down" is held back.
  tpl_registry_reset();
  // Starts as true, so the false checked below must have come from the expansion.
  bool ok = true;
  EXPECT_EQ(expand("%monitor[ui/name]% is down", nullptr, &ok), "");
  EXPECT_FALSE(ok);
}

}  // namespace
