#include "base/logger.h"
#include "base/memq.h"
#include "config/logsettings_obj.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t k_id = 4711;

xml_obj* parse(const std::string& body) {
  return xml_parse(("<misc><id>4711</id><typeid>3899988</typeid>" + body + "</misc>").c_str());
}

struct settings_holder {
  config_ref ref;
  kx6_logsettings_obj* s = nullptr;
  settings_holder() {
    ref.reset(config_create_object(KX6_LOGSETTINGS_TYPEID, k_id));
    s = dynamic_cast<kx6_logsettings_obj*>(ref.get());
    EXPECT_NE(s, nullptr);
  }
};

// The "nv/rights" items as name=text.
std::vector<std::string> rights_of(const xml_obj* tree) {
  std::vector<std::string> out;
  const xml_obj* nv = xml_find_child(tree, "nv");
  const xml_obj* rights = nv ? xml_find_child(nv, "rights") : nullptr;
  for (const xml_item* it = rights ? rights->first : nullptr; it; it = it->next)
    out.push_back(std::string(it->name) + "=" + (it->is_element() ? "<element>" : it->text));
  return out;
}

std::vector<bool> switches() {
  std::vector<bool> out;
  for (size_t i = 0; i < runtime_event_switch_count; ++i) out.push_back(runtime_event_switch_on(i));
  return out;
}

class LogSettings : public ::testing::Test {
 protected:
  void SetUp() override { runtime_event_switches_reset(); }
  void TearDown() override {
    runtime_event_switches_reset();
    service_logger()->set_level(spdlog::level::debug);
  }
};

}  // namespace

TEST_F(LogSettings, CategoryTable) {
  EXPECT_EQ(runtime_event_categories[0].name, nullptr);
  EXPECT_STREQ(runtime_event_categories[runtime_event_monchange].name, "monchange");
  EXPECT_STREQ(runtime_event_categories[runtime_event_trapbroken].name, "trapbroken");
  EXPECT_STREQ(runtime_event_categories[runtime_event_debug].name, "debug");
  EXPECT_EQ(runtime_event_category_index("ProfUse"), 5);
  EXPECT_EQ(runtime_event_category_index("maintwarn"), 22);
  EXPECT_EQ(runtime_event_category_index("unknown"), -1);
  EXPECT_EQ(runtime_event_category_index(""), -1);
  EXPECT_EQ(runtime_event_category_index(nullptr), -1);
}

TEST_F(LogSettings, NothingIsOnBeforeTheFirstLoad) {
  for (size_t i = 0; i < runtime_event_switch_count; ++i) EXPECT_FALSE(runtime_event_switch_on(i)) << i;
}

TEST_F(LogSettings, TreeWithoutSettingsGetsEveryDefault) {
  settings_holder h;
  ASSERT_TRUE(h.s->attach_tree(parse(""), true));
  const std::vector<std::string> expected = {
      "monfail=true",      "monrecover=true",  "monchange=true",   "profskip=false",    "profuse=false",
      "alertna=false",     "alertskip=false",  "alertuse=true",    "trapreject=true",   "trapaccept=true",
      "trapcontents=true", "trapbroken=true",  "webdenied=true",   "weblogin=true",     "weblogout=true",
      "webtimeout=true",   "webinvalid=true",  "webexpired=true",  "ipreject=true",     "proctrace=true",
      "mainttrace=true",   "maintwarn=true",   "debug=false",
  };
  EXPECT_EQ(rights_of(h.s->tree()), expected);
  std::vector<bool> on(runtime_event_switch_count);
  for (size_t i = 0; i < runtime_event_switch_count; ++i) on[i] = runtime_event_categories[i].default_on;
  EXPECT_EQ(switches(), on);
  EXPECT_TRUE(runtime_event_switch_on(0));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_switch_count));
  EXPECT_EQ(service_logger()->level(), spdlog::level::info);
}

TEST_F(LogSettings, NamedSwitchesAreReadWithoutCaseAndRewritten) {
  settings_holder h;
  ASSERT_TRUE(h.s->attach_tree(parse("<nv><other>kept</other><rights>"
                                     "<ProfUse>TRUE</ProfUse>"    // on, any case
                                     "<unknown>true</unknown>"    // dropped
                                     "<monfail></monfail>"        // no text: off
                                     "<weblogin>yes</weblogin>"   // not "true": off
                                     "<ipreject>1</ipreject>"     // not "true": off
                                     "<alertna><x/></alertna>"    // an element: skipped
                                     "</rights></nv>"),
                               true));
  EXPECT_TRUE(runtime_event_switch_on(runtime_event_profuse));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_monfail));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_weblogin));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_ipreject));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_alertna));
  EXPECT_TRUE(runtime_event_switch_on(runtime_event_monrecover));  // unnamed: default
  const std::vector<std::string> rights = rights_of(h.s->tree());
  ASSERT_EQ(rights.size(), runtime_event_switch_count - 1);
  EXPECT_EQ(rights[0], "monfail=false");
  EXPECT_EQ(rights[4], "profuse=true");
  EXPECT_EQ(rights[13], "weblogin=false");
  for (const std::string& r : rights) EXPECT_EQ(r.find("unknown"), std::string::npos);
  EXPECT_STREQ(xml_get_text(h.s->tree(), "nv/other", ""), "kept");

  // A later tree replaces every switch.
  ASSERT_TRUE(h.s->attach_tree(parse("<nv><rights><monfail>true</monfail></rights></nv>"), true));
  EXPECT_TRUE(runtime_event_switch_on(runtime_event_monfail));
  EXPECT_FALSE(runtime_event_switch_on(runtime_event_profuse));
}

TEST_F(LogSettings, DebugSwitchSetsTheLoggerLevel) {
  settings_holder h;
  ASSERT_TRUE(h.s->attach_tree(parse("<nv><rights><debug>true</debug></rights></nv>"), true));
  EXPECT_EQ(service_logger()->level(), spdlog::level::debug);
  EXPECT_TRUE(runtime_event_switch_on(runtime_event_debug));
  xml_ptr borrowed(parse("<nv><rights><debug>false</debug></rights></nv>"));
  ASSERT_TRUE(h.s->attach_tree(borrowed.get(), false));
  EXPECT_EQ(service_logger()->level(), spdlog::level::info);
  // The caller's tree is not touched.
  EXPECT_EQ(rights_of(borrowed.get()), (std::vector<std::string>{"debug=false"}));
}

TEST_F(LogSettings, RefusedTreesChangeNothing) {
  settings_holder h;
  ASSERT_TRUE(h.s->attach_tree(parse("<nv><rights><profskip>true</profskip></rights></nv>"), true));
  const std::vector<bool> before = switches();
  const char* refused[] = {
      "<typeid>3899988</typeid><nv><rights><profskip>false</profskip></rights></nv>",
      "<id>4711</id><nv><rights><profskip>false</profskip></rights></nv>",
      "<id>4712</id><typeid>3899988</typeid><nv><rights><profskip>false</profskip></rights></nv>",
      "<id>4711</id><typeid>3899997</typeid><nv><rights><profskip>false</profskip></rights></nv>",
      "<id>4711x</id><typeid>3899988</typeid><nv><rights><profskip>false</profskip></rights></nv>",
      "<id>4711</id><typeid>+3899988</typeid><nv><rights><profskip>false</profskip></rights></nv>",
  };
  for (const char* body : refused) {
    EXPECT_FALSE(h.s->attach_tree(xml_parse((std::string("<misc>") + body + "</misc>").c_str()), true)) << body;
  }
  EXPECT_EQ(switches(), before);
  EXPECT_TRUE(runtime_event_switch_on(runtime_event_profskip));
  EXPECT_EQ(rights_of(h.s->tree())[3], "profskip=true");
  EXPECT_FALSE(h.s->attach_tree(nullptr, true));
}

TEST_F(LogSettings, PropertiesAndSaveImage) {
  settings_holder h;
  ASSERT_TRUE(h.s->attach_tree(parse("<dirty>1</dirty><nv><rights><debug>true</debug></rights></nv>"), true));
  sz_ptr out;
  ASSERT_TRUE(h.s->get_property(".LOG.type", out));
  EXPECT_STREQ(out.get(), "logging settings");
  ASSERT_TRUE(h.s->get_property(".log.nv/rights/debug", out));
  EXPECT_STREQ(out.get(), "true");
  MemQ q;
  EXPECT_TRUE(h.s->write_property(".log.nv/rights/monfail", q));
  EXPECT_EQ(q.to_string(), "true");
  EXPECT_FALSE(h.s->get_property("type", out));
  EXPECT_FALSE(h.s->get_property("nv/rights/debug", out));
  EXPECT_FALSE(h.s->get_property(".log.nv/rights/nothing", out));

  xml_ptr image = h.s->copy_for_save();
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(xml_get_text(image.get(), "dirty", ""), "1");
  EXPECT_EQ(rights_of(image.get()), rights_of(h.s->tree()));
}
