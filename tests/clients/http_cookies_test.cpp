// Cookie store rules: Domain, Path, lifetime, order, limits, and the parameter parser.
#include <string>

#include <gtest/gtest.h>

#include "clients/http_client.h"
#include "clients/http_cookies.h"

namespace {

constexpr uint32_t kNow = 1700000000;

std::string header(http_client* c, const char* host, const char* path, uint32_t now = kNow) {
  sz_ptr h = http_cookie_header(c, host, path, now);
  return h ? h.get() : "(none)";
}

TEST(HttpCookies, DomainAttributeRules) {
  struct Case {
    const char* host;
    const char* domain_attr;
    bool stored;
  } cases[] = {
      {"www.example.com", "Domain=.example.com", true},    // one label longer
      {"a.www.example.com", "Domain=.example.com", false},  // two labels longer
      {"www.example.com", "Domain=example.com", false},    // no leading dot
      {"www.example.com", "Domain=.com", false},           // too few dots
      {"www.example.com", "Domain=.example.com.", false},  // trailing dot
      {"www.example.com", "Domain=.example..com", false},
      {"www.other.com", "Domain=.example.com", false},
  };
  for (const auto& k : cases) {
    auto c = http_client_new();
    std::string v = std::string("s=1; ") + k.domain_attr;
    EXPECT_EQ(http_cookie_store(c.get(), v.c_str(), k.host, "/", kNow), k.stored) << k.host << " " << k.domain_attr;
  }
  auto c = http_client_new();
  ASSERT_TRUE(http_cookie_store(c.get(), "s=1; Domain=.example.com", "www.example.com", "/", kNow));
  EXPECT_EQ(header(c.get(), "mail.example.com", "/"), "s=1; $Domain=\".example.com\"");
  EXPECT_EQ(header(c.get(), "a.b.example.com", "/"), "(none)");
}

TEST(HttpCookies, IpHostMatchesOnlyItself) {
  EXPECT_TRUE(http_cookie_domain_match("10.0.0.1", "10.0.0.1"));
  EXPECT_FALSE(http_cookie_domain_match("10.0.0.1", ".0.0.1"));
  EXPECT_TRUE(http_cookie_domain_match("Host.Example.com", "host.example.COM"));
}

TEST(HttpCookies, PathWithoutAttributeIsCutAfterLastSlash) {
  auto c = http_client_new();
  ASSERT_TRUE(http_cookie_store(c.get(), "cart=7", "shop.test", "/shop/cart", kNow));
  ASSERT_EQ(c->cookies.size(), 1u);
  EXPECT_EQ(c->cookies[0].path, "/shop/");
  EXPECT_EQ(header(c.get(), "shop.test", "/shop/list"), "cart=7");
  EXPECT_EQ(header(c.get(), "shop.test", "/shopping"), "(none)");
  EXPECT_EQ(header(c.get(), "other.test", "/shop/list"), "(none)");
  // A Path must begin with '/' and match the request path.
  EXPECT_FALSE(http_cookie_store(c.get(), "x=1; Path=/elsewhere/", "shop.test", "/shop/cart", kNow));
  EXPECT_FALSE(http_cookie_store(c.get(), "x=1; Path=shop", "shop.test", "/shop/cart", kNow));
}

TEST(HttpCookies, PathRule) {
  struct Case {
    const char* request;
    const char* cookie;
    bool match;
  } cases[] = {
      {"/a/b", "/a/", true},      {"/a/b", "/a", true},     {"/ab", "/a", false},   {"/a", "/a", true},
      {"/a/", "/a/b", false},     {"/a%2Fb", "/a/", true},  {"/a/b", "/a%2f", true}, {"/x?q", "/x?", true},
      {"/", "/", true},           {"/b", "/a/", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(http_cookie_path_match(k.request, k.cookie), k.match) << k.request << " vs " << k.cookie;
  bool exact = false;
  EXPECT_TRUE(http_cookie_path_match("/a", "/a", &exact));
  EXPECT_TRUE(exact);
  EXPECT_TRUE(http_cookie_path_match("/a/b", "/a/", &exact));
  EXPECT_FALSE(exact);
}

TEST(HttpCookies, LifetimeAndDeletion) {
  auto c = http_client_new();
  ASSERT_TRUE(http_cookie_store(c.get(), "long=1; Max-Age=999999", "h.test", "/", kNow));
  ASSERT_TRUE(http_cookie_store(c.get(), "forever=1", "h.test", "/", kNow));
  EXPECT_EQ(c->cookies[0].expiry, kNow + 86400);
  EXPECT_EQ(c->cookies[1].expiry, 0xFFFFFFFFu);
  EXPECT_EQ(header(c.get(), "h.test", "/", kNow + 86400), "long=1; forever=1");
  EXPECT_EQ(header(c.get(), "h.test", "/", kNow + 86401), "forever=1");
  EXPECT_EQ(c->cookies.size(), 1u);  // the expired one was dropped
  EXPECT_TRUE(http_cookie_store(c.get(), "FOREVER=x; Max-Age=0", "h.test", "/", kNow));
  EXPECT_TRUE(c->cookies.empty());
  EXPECT_TRUE(http_cookie_store(c.get(), "none=x; Max-Age=0", "h.test", "/", kNow));  // nothing to delete
  // A second Set-Cookie of the same name replaces the value.
  ASSERT_TRUE(http_cookie_store(c.get(), "v=1", "h.test", "/", kNow));
  ASSERT_TRUE(http_cookie_store(c.get(), "V=2; Max-Age=60", "h.test", "/", kNow));
  ASSERT_EQ(c->cookies.size(), 1u);
  EXPECT_EQ(c->cookies[0].value, "2");
  EXPECT_EQ(c->cookies[0].expiry, kNow + 60);
}

TEST(HttpCookies, LongestPathFirstAndAttributes) {
  auto c = http_client_new();
  ASSERT_TRUE(http_cookie_store(c.get(), "root=r; Path=/", "h.test", "/a/b", kNow));
  ASSERT_TRUE(http_cookie_store(c.get(), "deep=d; Path=/a/", "h.test", "/a/b", kNow));
  EXPECT_EQ(header(c.get(), "h.test", "/a/b"), "deep=d; $Path=\"/a/\"; root=r; $Path=\"/\"");
}

TEST(HttpCookies, QuotedValuesAndUnclosedQuote) {
  auto c = http_client_new();
  ASSERT_TRUE(http_cookie_store(c.get(), "q=\"a b\"; Path=/", "h.test", "/", kNow));
  EXPECT_EQ(c->cookies[0].value, "\"a b\"");
  EXPECT_TRUE(c->cookies[0].path_given);
  // An unclosed quote ends the parse: the attributes after it are lost, the pair with it too.
  EXPECT_FALSE(http_cookie_store(c.get(), "u=\"open; Path=/x/", "h.test", "/", kNow));
  ASSERT_TRUE(http_cookie_store(c.get(), "w=1; x=\"open; Path=/x/", "h.test", "/y/z", kNow));
  EXPECT_EQ(c->cookies.back().path, "/y/");
  EXPECT_FALSE(c->cookies.back().path_given);
}

TEST(HttpCookies, AtMost128PerRequest) {
  auto c = http_client_new();
  for (int i = 0; i < 130; ++i)
    ASSERT_TRUE(http_cookie_store(c.get(), ("c" + std::to_string(i) + "=v").c_str(), "h.test", "/", kNow));
  std::string h = header(c.get(), "h.test", "/");
  size_t n = 1;
  for (char ch : h) n += ch == ';';
  EXPECT_EQ(n, 128u);
}

TEST(HttpParams, DigestStyleList) {
  xml_ptr p = http_parse_params("Realm=\"a, b\", nonce=\"xyz\", qop=auth ,stale=TRUE", ',', false, true, true);
  EXPECT_STREQ(xml_get_text(p.get(), "realm", nullptr), "a, b");
  EXPECT_STREQ(xml_get_text(p.get(), "nonce", nullptr), "xyz");
  EXPECT_STREQ(xml_get_text(p.get(), "qop", nullptr), "auth");
  EXPECT_STREQ(xml_get_text(p.get(), "stale", nullptr), "TRUE");
  xml_ptr q = http_parse_params("Name=va lue; flag; Path=/", ';', true, false, false);
  EXPECT_STREQ(xml_get_text(q.get(), "Name", nullptr), "va lue");
  EXPECT_EQ(xml_find_value(q.get(), "flag"), nullptr);
  EXPECT_STREQ(xml_get_text(q.get(), "path", nullptr), "/");
}

}  // namespace
