// HTTP Digest authentication and web sessions: RFC 2617 / RFC 7616 response vectors, the header
// parser, the nonce count window under a settable clock, the uri rule, the whole authentication
// step against registered users, the session id of a request, the session limit and the sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "base/http_digest.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/server/digest_auth.h"
#include "web/server/digest_nonce.h"
#include "web/server/web_session.h"

namespace {

int64_t g_now = 1'700'000'000;
int64_t test_clock() { return g_now; }

struct clock_scope {
  clock_scope() {
    g_now = 1'700'000'000;
    digest_nonce_set_clock(test_clock);
    digest_nonce_clear();
  }
  ~clock_scope() {
    digest_nonce_set_clock(nullptr);
    digest_nonce_clear();
  }
};

std::string md5(const std::string& s) {
  MD5 m;
  m.update(s.data(), s.size());
  m.finalize();
  return m.hex_digest();
}

// A request tree as the request loop makes it.
xml_ptr make_request(const char* verb, const char* uri, std::vector<std::pair<std::string, std::string>> fields) {
  xml_ptr r(xml_new());
  xml_set_value(r.get(), "verb", verb);
  xml_set_value(r.get(), "uri", uri);
  xml_obj* f = xml_add_new_child(r.get(), "fields");
  for (auto& [n, v] : fields) {
    xml_obj* one = xml_add_new_child(f, "field");
    xml_set_value(one, "name", n.c_str());
    xml_set_value(one, "value", v.c_str());
  }
  return r;
}

std::string authorization(const std::string& user, const std::string& password, const char* verb,
                          const std::string& uri, const std::string& nonce, const char* nc,
                          const char* realm = http_digest_realm) {
  digest_authorization a;
  a.username = user;
  a.realm = realm;
  a.qop = "auth";
  a.uri = uri;
  a.nonce = nonce;
  a.nc = nc;
  a.cnonce = "0a4f113b";
  const std::string response = http_digest_response(a, verb, md5(user + ":" + realm + ":" + password).c_str());
  return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\", response=\"" + response + "\", opaque=\"x\"";
}

config_ref user_record(uint32_t type, int64_t id, const std::string& name, const std::string& password) {
  config_ref r(config_create_object(type, id));
  const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                           "</typeid><password>" + password + "</password><nv><ui><name>" + name +
                           "</name></ui></nv></r>";
  EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
  return r;
}

}  // namespace

TEST(DigestResponse, MatchesTheRfcVectors) {
  // RFC 2617 section 3.5 and RFC 7616 section 3.9.1 (MD5).
  struct Case {
    const char *user, *realm, *password, *nonce, *cnonce, *response;
  } cases[] = {
      {"Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b",
       "6629fae49393a05397450978507c4ef1"},
      {"Mufasa", "http-auth@example.org", "Circle of Life", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const Case& c : cases) {
    digest_authorization a;
    a.username = c.user;
    a.realm = c.realm;
    a.qop = "auth";
    a.uri = "/dir/index.html";
    a.nonce = c.nonce;
    a.nc = "00000001";
    a.cnonce = c.cnonce;
    const std::string ha1 = md5(std::string(c.user) + ":" + c.realm + ":" + c.password);
    EXPECT_EQ(http_digest_response(a, "GET", ha1.c_str()), c.response) << c.realm;
  }
  EXPECT_EQ(http_digest_ha1("Mufasa", "pw"), md5(std::string("Mufasa:") + http_digest_realm + ":pw"));
}

TEST(DigestParse, AcceptsAndRefusesHeaders) {
  const std::string base = "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/a?b=1\", nc=00000001, cnonce=\"c\", "
                           "response=\"0123\"";
  struct Case {
    std::string header;
    bool ok;
  } cases[] = {
      {"Digest " + base + ", qop=auth", true},
      {"  digest " + base + ", qop=\"AUTH\", algorithm=MD5", true},
      {"Digest " + base + ", qop=auth, extra=\"ignored\", username=\"second\"", true},
      {"Basic " + base + ", qop=auth", false},
      {"Digest " + base, false},                                  // no qop
      {"Digest " + base + ", qop=auth-int", false},               // not alphanumeric after auth: refused
      {"Digest " + base + ", qop=\"auth-int\"", false},
      {"Digest " + base + ", qop=auth, algorithm=SHA-256", false},
      {"Digest " + base + ", qop=auth, algorithm=\"MD5-sess\"", false},
      {"Digest " + base + ", qop=auth, opaque=\"open", false},    // unclosed quote
      {"Digest " + base + ", qop=auth x", false},                 // junk after a value
      {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", qop=auth, cnonce=\"c\", response=\"1\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_parse_authorization(c.header.c_str()) != nullptr, c.ok) << c.header;
  const auto a = digest_parse_authorization(cases[2].header.c_str());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->username, "u");  // the first occurrence wins
  EXPECT_EQ(a->uri, "/a?b=1");
  EXPECT_EQ(a->opaque, "");
  EXPECT_EQ(digest_parse_authorization(nullptr), nullptr);
}

TEST(DigestUri, NamesTheRequest) {
  struct Case {
    const char *header, *request;
    bool ok;
  } cases[] = {
      {"/a/b.htm", "/a/b.htm?x=1", true},   // path without the query
      {"/a/b.htm?", "/a/b.htm?x=1", true},  // lone "?"
      {"/A/B.htm?x=1", "/a/b.htm?X=1", true},
      {"/a/b.htm?x=1#frag", "/a/b.htm?x=1", true},
      {"/a/b.htm?", "/a/b.htm", false},
      {"/a/b.htm?x=2", "/a/b.htm?x=1", false},
      {"/a/c.htm", "/a/b.htm", false},
      {"/a/b.htmx", "/a/b.htm", false},
      {"/a/b.htm", "/a/b.htm#f", true},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_uri_fits(c.header, c.request), c.ok) << c.header << " " << c.request;
}

TEST(DigestNonce, CountWindowAndLifetime) {
  clock_scope clock;
  digest_nonce_entry e;
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  EXPECT_EQ(e.nonce.size(), 32u);
  EXPECT_EQ(e.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  // nc=1 twice, then a third 1 is refused and the nonce text changes.
  const std::string first = e.nonce;
  EXPECT_EQ(digest_nonce_check(first.c_str(), &e, 0, 1), nonce_ok);
  EXPECT_EQ(digest_nonce_check(first.c_str(), &e, 0, 1), nonce_ok);
  EXPECT_EQ(digest_nonce_check(first.c_str(), &e, 0, 1), nonce_count_refused);
  EXPECT_NE(e.nonce, first);
  EXPECT_EQ(digest_nonce_check(first.c_str(), nullptr, 0, 2), nonce_unknown);
  // Counts within the window in any order; the new text matches in any letter case.
  std::string upper = e.nonce;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (int64_t nc : {2, 5, 3}) EXPECT_EQ(digest_nonce_check(upper.c_str(), &e, 0, nc), nonce_ok) << nc;
  EXPECT_EQ(digest_nonce_check(e.nonce.c_str(), &e, 0, 5), nonce_count_refused);  // used already

  // A count of 20 right after a fresh nonce is out of the window.
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  EXPECT_EQ(digest_nonce_check(e.nonce.c_str(), &e, 0, 20), nonce_count_refused);

  // A browser counting up stays accepted far past the first window.
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  const std::string browser = e.nonce;
  for (int64_t nc = 1; nc <= 200; ++nc) ASSERT_EQ(digest_nonce_check(browser.c_str(), &e, 0, nc), nonce_ok) << nc;

  // Never used for 61 s: gone. Last used 1201 s ago: stale, and the text changes.
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  const std::string unused = e.nonce;
  g_now += 61;
  EXPECT_EQ(digest_nonce_check(unused.c_str(), &e, 0, 1), nonce_unknown);
  g_now += 1201;
  EXPECT_EQ(digest_nonce_check(browser.c_str(), &e, 0, 201), nonce_stale);
  EXPECT_NE(e.nonce, browser);
  EXPECT_EQ(digest_nonce_check(e.nonce.c_str(), &e, 0, 1), nonce_ok);
  // Without a count the entry only learns the session.
  EXPECT_EQ(digest_nonce_check(e.nonce.c_str(), &e, 77, -1), nonce_ok);
  EXPECT_EQ(e.session_id, 77);
}

TEST(DigestNonce, TableStaysBounded) {
  clock_scope clock;
  digest_nonce_entry kept;
  ASSERT_TRUE(digest_nonce_new(kept, 0, 0));
  ASSERT_EQ(digest_nonce_check(kept.nonce.c_str(), &kept, 0, 1), nonce_ok);
  digest_nonce_entry e;
  for (size_t i = 0; i < digest_nonce_limit + 100; ++i) ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  EXPECT_EQ(digest_nonce_count(), digest_nonce_limit);
  // The flood pushed out unused challenges, not the nonce in use.
  EXPECT_EQ(digest_nonce_check(kept.nonce.c_str(), &kept, 0, 2), nonce_ok);
  g_now += 61;
  digest_nonce_sweep();
  EXPECT_EQ(digest_nonce_count(), 1u);
}

class DigestAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_users().clear();
    cfg_sessions().clear();
    cfg_users().insert(user_record(KX6_USER_TYPEID, 501, "Pat", "secret").get());
    cfg_users().insert(user_record(KX6_USER_TYPEID, 502, "Kim", "other").get());
  }
  void TearDown() override {
    cfg_users().clear();
    cfg_sessions().clear();
  }
  int run(const std::string& header, const char* uri, bool* stale_out = nullptr, int64_t session = 0,
          const char* verb = "GET") {
    xml_ptr r = make_request(verb, uri, {{"Authorization", header}});
    int result = -1;
    bool stale = false;
    int64_t uid = 0;
    config_ref u = digest_authenticate(r.get(), nullptr, session, nullptr, &uid, result, stale);
    EXPECT_EQ(u != nullptr, result == digest_ok);
    if (u) {
      EXPECT_EQ(uid, u->id());
    }
    if (stale_out) *stale_out = stale;
    return result;
  }
  clock_scope clock_;
};

TEST_F(DigestAuth, GivesEveryResult) {
  digest_nonce_entry e;
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  const std::string n = e.nonce;
  bool stale = false;
  // The HA1 holds the stored spelling of the name: another letter case is another password.
  EXPECT_EQ(run(authorization("pat", "secret", "GET", "/h/a.htm", n, "00000001"), "/h/a.htm"), digest_wrong_password);
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/a.htm", n, "00000001"), "/h/a.htm?sid=1", &stale), digest_ok);
  EXPECT_EQ(run(authorization("Pat", "wrong", "GET", "/h/a.htm", n, "00000002"), "/h/a.htm"), digest_wrong_password);
  EXPECT_EQ(run(authorization("Nobody", "secret", "GET", "/h/a.htm", n, "00000003"), "/h/a.htm"),
            digest_unknown_user);
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/b.htm", n, "00000003"), "/h/a.htm"), digest_malformed);
  // A realm differing only in letter case is foreign.
  std::string realm = http_digest_realm;
  realm[0] = char(std::toupper(static_cast<unsigned char>(realm[0])));
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/a.htm", n, "00000003", realm.c_str()), "/h/a.htm"),
            digest_malformed);
  EXPECT_EQ(run("", "/h/a.htm"), digest_malformed);
  {
    xml_ptr r = make_request("GET", "/h/a.htm", {});
    int result = -1;
    bool s = false;
    EXPECT_EQ(digest_authenticate(r.get(), nullptr, 0, nullptr, nullptr, result, s), nullptr);
    EXPECT_EQ(result, digest_no_authorization);
  }
  // A replayed count, with the right password: count refused, stale so the browser retries silently.
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/a.htm", n, "00000002"), "/h/a.htm", &stale),
            digest_count_refused);
  EXPECT_TRUE(stale);
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/a.htm", "00ff", "00000001"), "/h/a.htm", &stale),
            digest_unknown_nonce);
  EXPECT_TRUE(stale);
  // A nonce bound to Kim does not serve Pat.
  ASSERT_TRUE(digest_nonce_new(e, 502, 0));
  EXPECT_EQ(run(authorization("Pat", "secret", "GET", "/h/a.htm", e.nonce, "00000001"), "/h/a.htm"),
            digest_other_user);
  EXPECT_EQ(run(authorization("Kim", "other", "POST", "/h/a.htm", e.nonce, "00000002"), "/h/a.htm", nullptr, 0, "POST"),
            digest_ok);
  // Stale: last used more than 20 minutes ago.
  g_now += 1201;
  EXPECT_EQ(run(authorization("Kim", "other", "GET", "/h/a.htm", e.nonce, "00000003"), "/h/a.htm", &stale), digest_stale);
  EXPECT_TRUE(stale);
}

TEST_F(DigestAuth, FormAndSsoSessionsNeedNoHeader) {
  config_ref pat = cfg_users().find(501);
  for (int32_t method : {web_login_digest, web_login_form, web_login_sso}) {
    config_ref s = session_create(nullptr, nullptr, pat.get(), method, false);
    ASSERT_TRUE(s);
    xml_ptr r = make_request("GET", "/h/a.htm", {});
    int result = -1;
    bool stale = false;
    config_ref u = digest_authenticate(r.get(), nullptr, s->id(), nullptr, nullptr, result, stale);
    EXPECT_EQ(result, method == web_login_digest ? digest_no_authorization : digest_ok) << method;
  }
}

TEST(WebSession, IdOfARequest) {
  struct Case {
    const char* uri;
    const char* cookie;
    int64_t id;
    bool challenge;
  } cases[] = {
      {"/a?sid=-5&x", nullptr, -5, false},
      {"/a?SID=42", "sid=7", 42, false},
      {"/a?sid=12a", "sid=7", 7, false},
      {"/a?x=1&sid=5", "sid=7", 7, false},
      {"/a?sid=challenge", "sid=7", 0, true},
      {"/a?sid=Challenge&y=2", nullptr, 0, true},
      {"/a?sid=challenges", "sid=7", 7, false},
      {"/a?sid=0", "sid=7", 0, true},
      {"/a?sid=", "sid=-8", -8, false},
      {"/a", "a=1; sid=9x", 0, false},
      {"/a", nullptr, 0, false},
      {"/a?sid=1234567890123456789012345678901234567890123456789012345678901234", "sid=3", 3, false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> f;
    if (c.cookie) f.push_back({"Cookie", c.cookie});
    xml_ptr r = make_request("GET", c.uri, f);
    bool challenge = !c.challenge;
    EXPECT_EQ(request_session_id(r.get(), &challenge, nullptr), c.id) << c.uri;
    EXPECT_EQ(challenge, c.challenge) << c.uri;
  }
}

TEST(WebSession, LimitBindingAndSweep) {
  clock_scope clock;
  cfg_sessions().clear();
  cfg_users().clear();
  config_ref pat = user_record(KX6_USER_TYPEID, 601, "Pat", "pw");
  cfg_users().insert(pat.get());
  digest_nonce_entry e;
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  config_ref first = session_create(nullptr, e.nonce.c_str(), pat.get(), web_login_digest, true);
  ASSERT_TRUE(first);
  EXPECT_NE(first->id(), 0);
  const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(first.get());
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->user_id, 601);
  EXPECT_STREQ(xml_value_text(xml_find_child(vs->tree(), "pending"), "firstview"), "true");
  EXPECT_STREQ(xml_value_text(xml_find_child(vs->tree(), "ui"), "name"), "Pat");
  // The nonce is now bound to the session and the user.
  EXPECT_EQ(digest_nonce_check(e.nonce.c_str(), &e, 0, -1), nonce_ok);
  EXPECT_EQ(e.session_id, first->id());
  EXPECT_EQ(e.user_id, 601);
  for (size_t i = 1; i < web_session_limit; ++i) ASSERT_TRUE(session_create(nullptr, nullptr, pat.get(), 1, false));
  EXPECT_EQ(cfg_sessions().count(), web_session_limit);
  EXPECT_FALSE(session_create(nullptr, nullptr, pat.get(), 1, false));
  // Idle past the time-out (5 minutes at least): removed; a holder keeps its reference.
  const uint32_t now = uint32_t(g_now);
  EXPECT_EQ(web_session_expire(now + 299, 1), 0u);
  const_cast<kx6_viewstate_obj*>(vs)->last_access_time = now + 200;
  EXPECT_EQ(web_session_expire(now + 301, 1), web_session_limit - 1);
  EXPECT_EQ(cfg_sessions().count(), 1u);
  EXPECT_EQ(web_session_expire(now + 200 + 15 * 60 + 1, 15), 1u);
  EXPECT_EQ(cfg_sessions().count(), 0u);
  EXPECT_EQ(vs->user_id, 601);
  cfg_users().clear();
}
