/*
 * Feeds small settings trees to a site record and checks what apply_http_settings puts into a
 * request: the User-Agent header, the HTTP minor version in option 15, the proxy list in option
 * 10, and a credential id written through a pointer. The first three tests go through prepare(),
 * which builds a new record and request on each call and flattens the outcome into a plain value
 * to compare. The last one calls the record directly, for null arguments and property keys.
 */
#include "base/logger.h"
#include "clients/option_list.h"
#include "config/record_factory.h"
#include "config/sitesettings_obj.h"
#include "harness/log_tap.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

struct log_capture : kx_test::log_tap {
  log_capture() : kx_test::log_tap(service_logger()) {}
};

// The -1 defaults differ from the 0 that rows without a setting expect, so a minor version or
// credential that was never written fails the comparison.
struct prepared {
  std::string user_agent;
  int64_t minor = -1;
  std::string proxy;  // "" when option 10 is not set
  bool has_proxy = false;
  int64_t credential = -1;
};

// Uses EXPECT_TRUE for the attach because the ASSERT_ macros return without a value and can't
// stand in a function that returns one.
prepared prepare(const char* settings_xml, bool use_proxy = true) {
  kx6_sitesettings_obj site(5);
  EXPECT_TRUE(site.attach_tree(xml_parse(settings_xml), true));
  option_record request(0);
  prepared r;
  site.apply_http_settings(&request, use_proxy, &r.credential);
  const xml_obj* h = request.headers ? xml_find_child_with_value(request.headers.get(), "header", "name", "User-Agent", true) : nullptr;
  r.user_agent = h ? xml_get_text(h, "value", "") : "";
  r.minor = request.options.number(15, -1);
  // A null text means that the option was never set; has_proxy keeps that apart from an option set
  // to empty text.
  if (const char* p = request.options.text(10)) {
    r.proxy = p;
    r.has_proxy = true;
  }
  return r;
}

}  // namespace

TEST(SiteSettings, UserAgentAndHttpVersion) {
  struct row {
    const char* useragent;
    const char* minor;
    const char* agent_text;
    int64_t version;
  } rows[] = {
      {"3", "1", "Opera/7.11 (Windows NT 5.1; Kestrix 11.2; U) [en]", 1},
      {"5", "9", "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; Kestrix 11.2; 240x320)", 9},
      {"7", "12", "Mozilla/4.0 (compatible; Kestrix 11.2)", 0},   // outside the tables: entry 0, 1.0
      {"-1", "-1", "Mozilla/4.0 (compatible; Kestrix 11.2)", 0},
      {"x", "", "Mozilla/4.0 (compatible; Kestrix 11.2)", 0},
  };
  for (const row& c : rows) {
    std::string xml = std::string("<misc><sitecom><useragent>") + c.useragent + "</useragent><httpminorver>" +
                      c.minor + "</httpminorver></sitecom></misc>";
    prepared p = prepare(xml.c_str());
    EXPECT_EQ(p.user_agent, c.agent_text) << c.useragent;
    EXPECT_EQ(p.minor, c.version) << c.minor;
    EXPECT_FALSE(p.has_proxy);
    EXPECT_EQ(p.credential, 0);
  }
  // A tree without "sitecom" resets the cached values to 0.
  prepared p = prepare("<misc><sitecom><useragent>1</useragent><httpminorver>1</httpminorver></sitecom></misc>");
  EXPECT_EQ(p.user_agent, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; Kestrix 11.2)");
  p = prepare("<misc><x>1</x></misc>");
  EXPECT_EQ(p.user_agent, "Mozilla/4.0 (compatible; Kestrix 11.2)");
  EXPECT_EQ(p.minor, 0);
}

TEST(SiteSettings, ProxyList) {
  struct row {
    const char* proxy;
    const char* list;  // null: option 10 not set
    int64_t credential;
  } rows[] = {
      {"<http><addr>proxy.lan</addr></http>", "http=http://proxy.lan:3128", 0},
      {"<http><addr>p</addr><port>80a</port></http>", "http=http://p:3128", 0},
      {"<http><addr>p</addr><port></port><mode>ftp</mode></http>", "http=http://p:3128", 0},
      {"<http><addr>p</addr><port>8080</port><mode>HTTPS</mode></http>", "http=HTTPS://p:8080", 0},
      {"<https><addr>s</addr><port>443</port><mode>HTTP</mode></https>", "https=HTTP://s:443", 0},
      {"<https><addr>s</addr></https>", "https=https://s:3128", 0},
      {"<https><addr>s</addr><port>1</port></https><http><addr>h</addr><port>65535</port></http>",
       "http=http://h:65535 https=https://s:1", 0},
      {"<http><addr></addr><port>1</port></http><credid>-77</credid>", nullptr, -77},
      {"<credid>123456789012</credid>", nullptr, 123456789012},
      {"<http><port>8080</port></http><https><mode>http</mode></https>", nullptr, 0},
  };
  for (const row& c : rows) {
    std::string xml = std::string("<misc><httpproxy>") + c.proxy + "</httpproxy></misc>";
    prepared p = prepare(xml.c_str());
    EXPECT_EQ(p.has_proxy, c.list != nullptr) << c.proxy;
    if (c.list) {
      EXPECT_EQ(p.proxy, c.list) << c.proxy;
    }
    // The credential doesn't depend on an entry: an empty address still yields -77. The value
    // 123456789012 needs more than 32 bits.
    EXPECT_EQ(p.credential, c.credential) << c.proxy;
  }
  // Without "use proxy" neither the list nor the credential is given.
  prepared p = prepare("<misc><httpproxy><http><addr>h</addr></http><credid>4</credid></httpproxy></misc>", false);
  EXPECT_FALSE(p.has_proxy);
  EXPECT_EQ(p.credential, 0);
}

TEST(SiteSettings, PortsOutsideTheRangeAreRefusedWithALogLine) {
  // Cut to 16 bits, 70000 would turn into 4464 and look valid; the last value doesn't fit 64 bits
  // either.
  for (const char* port : {"70000", "0", "99999999999999999999999"}) {
    log_capture log;
    std::string xml = std::string("<misc><httpproxy><http><addr>h</addr><port>") + port +
                      "</port></http><https><addr>s</addr><port>8443</port></https><credid>9</credid></httpproxy></misc>";
    prepared p = prepare(xml.c_str());
    EXPECT_EQ(p.proxy, "https=https://s:8443") << port;  // the refused entry is left out, not wrapped
    EXPECT_EQ(p.credential, 9);
    const std::string text = log.text.str();
    EXPECT_NE(text.find(std::string("port ") + port + " is outside 1..65535"), std::string::npos) << text;
  }
}

TEST(SiteSettings, NullRequestAndKeys) {
  kx6_sitesettings_obj site(5);
  ASSERT_TRUE(site.attach_tree(xml_parse("<misc><emailfrom>a@b</emailfrom><httpproxy><credid>3</credid></httpproxy></misc>"), true));
  // Starts at 8 so that the 0 below proves a write: a null request yields no credential, although
  // the tree holds 3 and proxy use is on.
  int64_t cred = 8;
  site.apply_http_settings(nullptr, true, &cred);
  EXPECT_EQ(cred, 0);
  site.apply_http_settings(nullptr, true, nullptr);

  sz_ptr out;
  // The prefix is optional, and the .SITE. key below shows that its case doesn't matter.
  ASSERT_TRUE(site.get_property(".site.emailfrom", out));
  EXPECT_STREQ(out.get(), "a@b");
  ASSERT_TRUE(site.get_property("emailfrom", out));
  EXPECT_STREQ(out.get(), "a@b");
  ASSERT_TRUE(site.get_property(".SITE.type", out));
  EXPECT_STREQ(out.get(), "server settings");
  EXPECT_FALSE(site.get_property(".site.nothing", out));

  config_ref made(config_create_object(3899999, 14));
  EXPECT_NE(dynamic_cast<kx6_sitesettings_obj*>(made.get()), nullptr);
}
