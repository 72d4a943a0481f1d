// The "Change not saved" page as a person reads it in headless Chromium: the reason the server puts
// in its address is shown as text after the general words, and none is shown without one; its Back
// link leads to the page before it.
#include <gtest/gtest.h>

#include "tests/web/server/rejected_page.h"

namespace {

TEST(RejectedPage, ShowsTheReasonOfItsAddressAsText) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "no chromium-driver or python3-selenium";
  struct Case {
    const char* query;
    const char* why;  // null: no reason line
  };
  const Case cases[] = {
      {"", nullptr},
      {"?why=", nullptr},
      {"?why=The+account%27s+file+could+not+be+written+%28There+is+not+enough+space+on+the+disk%29",
       "Why: The account's file could not be written (There is not enough space on the disk)."},
      {"?why=%3Cb+id%3Dx%3Ebold%3C%2Fb%3E", "Why: <b id=x>bold</b>."},
      {"?x=1&why=%E2%80%9Cq%E2%80%9D", "Why: \u201cq\u201d."},
  };
  std::vector<std::string> queries;
  for (const Case& c : cases) queries.push_back(c.query);
  const std::vector<kx_test::rejected_page_seen> seen = kx_test::rejected_page_words(queries);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].query);
    EXPECT_NE(seen[i].text.find("Change not saved The change could not be stored"), std::string::npos) << seen[i].text;
    if (cases[i].why) EXPECT_NE(seen[i].text.find(cases[i].why), std::string::npos) << seen[i].text;
    else EXPECT_EQ(seen[i].text.find("Why:"), std::string::npos) << seen[i].text;
    EXPECT_FALSE(seen[i].markup);
  }
  // Its Back link leads to the page the change came from.
  const std::vector<kx_test::rejected_page_seen> back = kx_test::rejected_page_words({"BACK"});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].text, "sessionwarn.htm?from=the-form");
}

}  // namespace
