// Alert actions, alert profiles and the content generator's alert messages.
#include <gtest/gtest.h>

#include <string>

#include "base/memq.h"
#include "config/alert_obj.h"
#include "config/contentgen_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"

namespace {

std::string prop(config_obj* r, const char* key) {
  sz_ptr out;
  return r->get_property(key, out) && out ? std::string(out.get()) : std::string("<none>");
}

TEST(AlertAction, AttachAndKeys) {
  config_ref r(config_create_object(1000001, 5));
  auto* a = dynamic_cast<kx6_alert_obj*>(r.get());
  ASSERT_NE(a, nullptr);
  for (const char* bad : {"<a><id>5</id><typeid>999999</typeid><parentid>1</parentid></a>",
                          "<a><id>5</id><typeid>2000000</typeid><parentid>1</parentid></a>",
                          "<a><id>5</id><typeid>1000001</typeid><parentid>abc</parentid></a>",
                          "<a><id>6</id><typeid>1000001</typeid><parentid>1</parentid></a>"})
    EXPECT_FALSE(a->attach_tree(xml_parse(bad), true)) << bad;
  ASSERT_TRUE(a->attach_tree(xml_parse("<a><id>5</id><typeid>1000001</typeid><parentid>9</parentid><content>"
                                       "<good><enabled>yes</enabled></good><bad><enabled>1x</enabled></bad>"
                                       "<info><enabled>TRUE</enabled></info></content></a>"),
                             true));
  EXPECT_FALSE(a->good_enabled);
  EXPECT_TRUE(a->bad_enabled);
  EXPECT_TRUE(a->info_enabled);
  EXPECT_EQ(a->profile_id, 9);
  EXPECT_EQ(prop(a, ".action.credsupport"), "true");
  EXPECT_EQ(prop(a, "credsupport"), "<none>");
  EXPECT_EQ(prop(a, ".alert.type"), "broadcast");
  a->profile_id = 0;
  xml_ptr saved = a->copy_for_save();
  EXPECT_STREQ(xml_get_text(saved.get(), "parentid", nullptr), "0");
  config_ref e(config_create_object(1000000, 7));
  EXPECT_EQ(prop(e.get(), ".alert.credsupport"), "false");
}

TEST(AlertProfile, AttachSaveKeys) {
  config_ref r(config_create_object(3899990, -5));
  auto* p = dynamic_cast<kx6_profile_obj*>(r.get());
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->attach_tree(xml_parse("<p><id>5a</id><typeid>3899990</typeid></p>"), true));
  EXPECT_FALSE(p->attach_tree(xml_parse("<p><id></id><typeid>3899990</typeid></p>"), true));
  EXPECT_FALSE(p->attach_tree(xml_parse("<p><id>-6</id><typeid>3899990</typeid></p>"), true));
  ASSERT_TRUE(p->attach_tree(xml_parse("<p><id>-5</id><typeid>3899990</typeid><ignoremode>TRUE</ignoremode>"
                                       "<listing><u0>1</u0></listing></p>"),
                             true));
  EXPECT_TRUE(p->ignore_mode);
  for (int64_t id : {11, 12, 13}) {
    config_ref m(config_create_object(16, id));
    p->listing.insert(m.get());
  }
  xml_ptr saved = p->copy_for_save();
  const xml_obj* listing = xml_find_child(saved.get(), "listing");
  ASSERT_NE(listing, nullptr);
  EXPECT_STREQ(xml_get_text(listing, "u2", nullptr), "13");
  EXPECT_EQ(xml_count_elements(saved.get(), "listing"), 1u);
  EXPECT_EQ(prop(p, ".parentalert.type"), "alert profile");
  EXPECT_EQ(prop(p, "type"), "<none>");
  EXPECT_EQ(prop(p, ".prof.within.mon.12"), "false");  // not in the registry
  config_ref m(config_create_object(16, 12));
  cfg_monitors().insert(m.get());
  EXPECT_EQ(prop(p, ".prof.within.mon.12"), "true");
  cfg_monitors().clear();
}

struct ContentGen : ::testing::Test {
  config_ref record{config_create_object(3899986, 1)};
  config_ref monitor{config_create_object(202, 2)};
  kx6_monitor_obj* mon() { return static_cast<kx6_monitor_obj*>(monitor.get()); }
  void SetUp() override {
    ASSERT_TRUE(record->attach_tree(xml_parse("<c><id>1</id><typeid>3899986</typeid><generators>"
                                              "<g><id>Lines</id><value>%capture[line]%</value></g>"
                                              "<h><id>semi</id><value>[%capture[ line ]%]</value><separator>;\\t</separator></h>"
                                              "</generators></c>"),
                                    true));
  }
  std::vector<std::string> run(const std::string& results, uint32_t type = 202) {
    if (type != mon()->type_id()) monitor.reset(config_create_object(type, 2));
    xml_obj* t = xml_parse(results.c_str());
    kx6_contentgen_obj::add_alert_messages(record.get(), t, mon());
    std::vector<std::string> out;
    for (const xml_item* it = t->first; it; it = it->next) out.push_back(std::string(it->name) + "=" + it->text);
    xml_free(t);
    return out;
  }
};

std::string match(const char* cgen, const char* line) {
  std::string m = "<match>";
  if (cgen) m += std::string("<cgen>") + cgen + "</cgen>";
  return m + "<cap><name>line</name><value>" + line + "</value></cap></match>";
}

TEST_F(ContentGen, Messages) {
  using v = std::vector<std::string>;
  EXPECT_EQ(run("<r><found>3</found>" + match(nullptr, "a") + match(nullptr, "b") + match(nullptr, "c") + "</r>"),
            v{"alertmsg=Found: 1-3 of 3"});
  EXPECT_EQ(run("<r><found>3</found>" + match("lines", "a") + match("LINES", "b") + match(nullptr, "c") + "</r>"),
            v{"alertmsg=a, b, Found: 3 of 3"});
  EXPECT_EQ(run("<r><found>0</found>" + match(nullptr, "a") + "</r>"), v{});
  EXPECT_EQ(run("<r><found>x</found></r>"), v{});
  EXPECT_EQ(run("<r><found>2</found>" + match(nullptr, "a") + match("lines", "b") + "</r>"),
            v{"alertmsg=Found: 1 of 2, b"});
  EXPECT_EQ(run("<r><found>2</found>" + match("semi", "a") + match("lines", "b") + "</r>"),
            v{"alertmsg=[%capture[ line ]%];\tb"});  // a blank ends a capture name
}

TEST_F(ContentGen, OneMessagePerMatch) {
  ASSERT_TRUE(mon()->attach_tree(xml_parse("<m><id>2</id><typeid>202</typeid><enabled>true</enabled><notifyfailures>3</notifyfailures><maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300</up><warn>300</warn><down>300</down><lost>300</lost></testing><nv><coalesce>0</coalesce></nv></m>"), true));
  std::string r = "<r><found>7</found>";
  for (int i = 0; i < 7; ++i) r += match(i == 1 ? "lines" : nullptr, "x");
  auto out = run(r + "</r>");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "alertmsg=Found: 1 of 7");
  EXPECT_EQ(out[1], "alertmsg=x");
}

TEST_F(ContentGen, ExpandAndBuiltIn) {
  xml_ptr g(xml_parse("<g><value>100%% %capture[line\nrest %capture[LINE]% %monitor[x]% %x</value></g>"));
  xml_ptr caps(xml_parse("<m><c><name>line</name><value>L</value></c></m>"));
  MemQ q;
  kx6_contentgen_obj::expand(g.get(), q, caps.get(), nullptr);
  EXPECT_EQ(q.to_string(), "100% %capture[line\nrest L  %x");
  auto out = run("<r><found>1</found><match><a><name>exist</name><value>yes</value></a>"
                 "<a><name>checksum</name><value>ab</value></a></match></r>",
                 212);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "alertmsg=Exists: yes\r\nFile Size: \r\nLast Modified: \r\nChecksum: ab");
}

// A generated message names the monitor's values but none of its secrets: it goes to people who
// may not change the monitor.
TEST_F(ContentGen, MonitorValuesButNoSecrets) {
  ASSERT_TRUE(mon()->attach_tree(xml_parse("<m><id>2</id><typeid>202</typeid><enabled>true</enabled><notifyfailures>3</notifyfailures><maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300</up><warn>300</warn><down>300</down><lost>300</lost></testing><nv><addr>10.0.0.3</addr><community>s3cret</community><snmpv3><privkey>k</privkey></snmpv3></nv></m>"), true));
  xml_ptr g(xml_parse("<g><value>%monitor[addr]%|%monitor[community]%|%monitor[snmpv3/privkey]%</value></g>"));
  MemQ q;
  kx6_contentgen_obj::expand(g.get(), q, nullptr, mon());
  EXPECT_EQ(q.to_string(), "10.0.0.3||");
}

}  // namespace
