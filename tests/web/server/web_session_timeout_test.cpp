// The session time-out of the server settings: digits only, at least 5 minutes, no overflow.
#include <gtest/gtest.h>

#include "base/xml.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "web/server/web_session.h"

// Each row publishes a fresh settings object as the singleton and reads the minutes back through
// web_session_timeout_minutes, so no row depends on the one before.
TEST(WebSessionTimeout, TheSettingIsDigitsOnlyAndAtLeastFiveMinutes) {
  // Numbers below 5 rise to 5, but empty text or any non-digit gives 15, so "3x" is not read as 3.
  // The twenty nines stop at 0xFFFFFFFF / 60 = 71582788, the most minutes whose seconds
  // (4294967280) still fit 32 bits.
  const struct {
    const char* text;
    uint32_t minutes;
  } rows[] = {{"3", 5},    {"0", 5},       {"5", 5},     {"45", 45},          {"3x", 15}, {"abc", 15},
              {"", 15},    {"-7", 15},     {"3 0", 15},  {"99999999999999999999", 0xFFFFFFFFu / 60}};
  for (const auto& r : rows) {
    config_ref site(new kx6_sitesettings_obj(78));
    const std::string text = std::string("<s><id>78</id><typeid>3899999</typeid><timeout>") + r.text + "</timeout></s>";
    ASSERT_TRUE(site->attach_tree(xml_parse(text.c_str()), true)) << r.text;
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
    EXPECT_EQ(web_session_timeout_minutes(), r.minutes) << r.text;
  }
  // With no settings object the answer is 15, not the last row's 71582788; clearing also keeps
  // that row from later tests in this process.
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
  EXPECT_EQ(web_session_timeout_minutes(), 15u);
}
