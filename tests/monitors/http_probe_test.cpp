// The HTTP request probes against lighttpd on loopback: plain pages, statuses made by a CGI script,
// the size limit, the user-experience download with its CRC-32, content search, logins with stored
// credentials, and (in http_probe_tls_test.cpp) certificates and the proxy.
#include "monitors/http_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http_probe_fixture.h"
#include "probe_test_util.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::stale_buffer;
using kx_http_test::with_rate;

class HttpProbe : public kx_http_test::lighttpd_fixture {};

TEST_F(HttpProbe, RootPageStatusAndElapsed) {
  auto s = plain({});
  monitor_result_buffer r = stale_buffer();
  mon_http_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {4,200}") << log();
  // HEAD of a missing page: the status is still reported.
  auto missing = plain({{"nv/headrequest", "TRUE"}, {"nv/hostfield", "no.such.vhost"}});
  xml_set_value_at_path(missing.get(), "nv/url", "/ignored-by-type-7");
  mon_http_probe(missing, 30, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {4,200}");  // type 7 always asks for "/"
}

TEST_F(HttpProbe, SettingsRefusedBeforeAnyConnection) {
  monitor_result_buffer r = stale_buffer();
  xml_ptr none;
  mon_http_probe(none, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  struct {
    probe_function probe;
    std::vector<std::pair<const char*, std::string>> values;
  } cases[] = {
      {mon_http_probe, {{"nv/addr", "127.0.0.1:80"}, {"nv/port", "80"}}},
      {mon_http_probe, {{"nv/addr", "127.0.0.1"}}},
      {mon_htmlasp_probe, {{"nv/addr", "127.0.0.1"}, {"nv/port", "80"}}},  // no url
      {mon_https_probe, {{"nv/addr", "localhost:443"}, {"nv/port", "443"}, {"nv/url", "/"}}},
      {mon_httpux_probe, {{"nv/addr", "127.0.0.1"}, {"nv/port", "80"}, {"nv/url", "/"}, {"nv/crcid", "1"}}},
  };
  for (auto& c : cases) {
    xml_ptr t(xml_new());
    for (auto& [k, v] : c.values) xml_set_value_at_path(t.get(), k, v.c_str());
    r = stale_buffer();
    c.probe(t, 30, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}") << c.values[0].second;
  }
}

// The status table, through a CGI script that answers with the status it is asked for.
TEST_F(HttpProbe, StatusToResultCode) {
  struct {
    int status;
    const char* type7;  // result code, or "pass"
    const char* followed;
    const char* not_followed;
    const char* ux;
  } table[] = {
      {200, "pass", "pass", "pass", "pass"},
      {302, "pass", "pass", "pass", "pass"},  // followed to the page (type 7 does not follow)
      {301, "pass", "pass", "pass", "pass"},
      {304, "pass", "116", "116", "115"},
      {307, "pass", "pass", "pass", "pass"},
      {401, "107", "159", "159", "159"},
      {403, "107", "107", "107", "107"},
      {404, "121", "121", "121", "121"},
      {410, "116", "116", "116", "115"},
      {500, "116", "116", "116", "115"},
  };
  for (auto& row : table) {
    const std::string url = "/status.cgi?" + std::to_string(row.status);
    auto code_of = [&](const monitor_result_buffer& r) {
      return r.passed() ? std::string("pass") : std::to_string(int(r.find(1)->value));
    };
    monitor_result_buffer r;
    // Type 7 asks for "/" only: its rows come from the root script of a second document root.
    auto s7 = plain({{"nv/hostfield", "status" + std::to_string(row.status)}});
    mon_http_probe(s7, 30, r);
    EXPECT_EQ(code_of(r), row.type7) << row.status << " type 7 " << entries(r);
    ASSERT_NE(r.find(4), nullptr) << row.status;
    EXPECT_EQ(r.find(4)->value, row.status);

    auto s6 = plain({{"nv/url", url}});
    mon_htmlasp_probe(s6, 30, r);
    EXPECT_EQ(code_of(r), row.followed) << row.status << " type 6 " << entries(r);
    auto s6n = plain({{"nv/url", url}, {"nv/follow", "FALSE"}});
    mon_htmlasp_probe(s6n, 30, r);
    const bool redirect = row.status == 301 || row.status == 302 || row.status == 307;
    EXPECT_EQ(code_of(r), redirect ? "pass" : row.not_followed) << row.status << " type 6 unfollowed";
    if (redirect) {
      EXPECT_EQ(r.find(4)->value, row.status);
    }

    auto s20 = plain({{"nv/url", url}});
    mon_httpux_fetch(s20.get(), 30, r);
    EXPECT_EQ(code_of(r), row.ux) << row.status << " type 20 " << entries(r);
  }
}

TEST_F(HttpProbe, PageSearchAndFailIfFound) {
  const std::string page = "<html><body>Welcome to Kestrix monitoring</body></html>\n";
  const std::string bytes = std::to_string(page.size());
  struct {
    std::vector<std::pair<const char*, std::string>> extra;
    std::string want;
  } cases[] = {
      {{}, "{0,1} {2,t} {6,r} {4,200} {8," + bytes + "}"},
      {{{"nv/search", "KESTRIX monitoring"}}, "{0,1} {2,t} {6,r} {4,200} {8," + bytes + "}"},
      {{{"nv/search", "absent text"}}, "{0,0} {1,111} {2,t} {6,r} {8," + bytes + "}"},
      {{{"nv/search", "kestrix"}, {"nv/failiffound", "true"}}, "{0,0} {1,111} {2,t} {6,r} {8," + bytes + "}"},
      // Only the exact lower-case word makes a find a failure.
      {{{"nv/search", "kestrix"}, {"nv/failiffound", "TRUE"}}, "{0,1} {2,t} {6,r} {4,200} {8," + bytes + "}"},
      {{{"nv/search", "absent"}, {"nv/failiffound", "true"}}, "{0,1} {2,t} {6,r} {4,200} {8," + bytes + "}"},
      // HEAD drops the search: nothing to look at, no body counted.
      {{{"nv/search", "absent text"}, {"nv/headrequest", "true"}}, "{0,1} {2,t} {6,r} {4,200} {8,0}"},
  };
  for (auto& c : cases) {
    auto s = plain({{"nv/url", "/page.html"}});
    for (auto& [k, v] : c.extra) xml_set_value_at_path(s.get(), k, v.c_str());
    monitor_result_buffer r = stale_buffer();
    mon_htmlasp_probe(s, 30, r);
    EXPECT_EQ(with_rate(r), c.want) << (c.extra.empty() ? "" : c.extra[0].second);
  }
}

TEST_F(HttpProbe, HostHeaderAndRequestHeaders) {
  auto s = plain({{"nv/url", "/echo.cgi"}, {"nv/hostfield", "my.example"}, {"nv/search", "host=my.example;"}});
  monitor_result_buffer r;
  mon_htmlasp_probe(s, 30, r);
  EXPECT_TRUE(r.passed()) << entries(r);
  // The site's User-Agent unless the monitor's own is switched on.
  xml_set_value_at_path(s.get(), "nv/search", "agent=Mozilla/4.0 (compatible; Kestrix 11.2);");
  xml_set_value_at_path(s.get(), "nv/useragent", " \tProbe/1.0");
  mon_htmlasp_probe(s, 30, r);
  EXPECT_TRUE(r.passed()) << entries(r);
  quirk_on(QUIRK_HTTPLIKE_USERAGENT_ENABLE);
  quirk_on(QUIRK_HTTPLIKE_ENLANGUAGE_ENABLE);
  xml_set_value_at_path(s.get(), "nv/search", "agent=Probe/1.0;language=en-us;");
  mon_htmlasp_probe(s, 30, r);
  EXPECT_TRUE(r.passed()) << entries(r);
}

TEST_F(HttpProbe, SizeLimitIsExclusive) {
  write_sparse("www/limit.bin", 0x2000000);
  write_sparse("www/below.bin", 0x2000000 - 1);
  monitor_result_buffer r;
  auto at = plain({{"nv/url", "/limit.bin"}});
  mon_htmlasp_probe(at, 60, r);
  EXPECT_EQ(entries(r), "{0,0} {1,114} {4,200}");
  auto below = plain({{"nv/url", "/below.bin"}});
  mon_htmlasp_probe(below, 60, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,33554431}");
}

TEST_F(HttpProbe, UserExperienceSampleAndCompare) {
  // CRC-32 of this text is 0x414FA339; the register before the final inversion is 0xBEB05CC6, which
  // the sample stores as the negative "%d" text.
  write_file("www/fox.txt", "The quick brown fox jumps over the lazy dog");
  auto s = plain({{"nv/url", "/fox.txt"}});
  xml_ptr sample;
  mon_httpux_sample_now(s, 30, sample);
  ASSERT_NE(sample, nullptr);
  EXPECT_STREQ(xml_get_text(sample.get(), "crcid", ""), "-1095738170");
  EXPECT_STREQ(xml_get_text(sample.get(), "filesize", ""), "43");
  EXPECT_NE(std::string(xml_get_text(sample.get(), "kps", "")).find('.'), std::string::npos);

  monitor_result_buffer r;
  mon_httpux_fetch(s.get(), 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,43} {7,3199229126}");

  xml_set_value_at_path(s.get(), "nv/crcid", "-1095738170");
  xml_set_value_at_path(s.get(), "nv/filesize", "43");
  r = stale_buffer();
  mon_httpux_probe(s, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,43}");

  // Reached through a redirect whose own body is not part of the download.
  auto moved = plain({{"nv/url", "/status.cgi?302-fox"}, {"nv/crcid", "-1095738170"}, {"nv/filesize", "43"}});
  mon_httpux_probe(moved, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,43}");

  write_file("www/fox.txt", "The quick brown fox jumps over the lazy cat");
  mon_httpux_probe(s, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,123}");

  // A failed sample gives the code and its text.
  auto gone = plain({{"nv/url", "/nothing-here"}});
  mon_httpux_sample_now(gone, 30, sample);
  EXPECT_STREQ(xml_get_text(sample.get(), "errorcode", ""), "121");
  EXPECT_STREQ(xml_get_text(sample.get(), "errortext", ""), "The remote device could not find the requested file");
  EXPECT_EQ(xml_get_text(sample.get(), "crcid", nullptr), nullptr);
}

TEST_F(HttpProbe, ConnectionFailures) {
  monitor_result_buffer r;
  auto closed = settings_for(kx_test::free_port(), {{"nv/url", "/"}});
  mon_htmlasp_probe(closed, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,102}");
  mon_http_probe(closed, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,102}");
  auto unknown = plain({{"nv/url", "/"}});
  xml_set_value_at_path(unknown.get(), "nv/addr", "no-such-host.invalid");
  mon_httpux_fetch(unknown.get(), 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,103} {2,t}");
}

// ---- logins with stored credentials ----------------------------------------------------------

class HttpProbeLogin : public kx_http_test::lighttpd_fixture {
 protected:
  void SetUp() override {
    lighttpd_fixture::SetUp();
    creds_.add(1, "alice", "s3cret!", 0x42);          // digest and clear text
    creds_.add(2, "alice", "wrong-one", 0x42);
    creds_.add(3, "alice", "s3cret!", 0x02);          // digest only
    creds_.add(4, "alice", nullptr, 0x42);            // no password
  }
  kx_http_test::credential_store creds_;
};

TEST_F(HttpProbeLogin, BasicAndDigestWithStoredCredentials) {
  struct {
    const char* url;
    const char* cred;
    const char* want;  // result code or "pass"
  } cases[] = {
      {"/basic/a.txt", "1", "pass"},   {"/digest/a.txt", "1", "pass"}, {"/basic/a.txt", "2", "107"},
      {"/digest/a.txt", "2", "107"},   {"/basic/a.txt", "3", "159"},   {"/digest/a.txt", "3", "pass"},
      {"/basic/a.txt", "4", "159"},    {"/basic/a.txt", "", "159"},    {"/basic/a.txt", "99", "159"},
  };
  for (auto& c : cases) {
    auto s = plain({{"nv/url", c.url}, {"nv/cred/monitoring", c.cred}});
    monitor_result_buffer r;
    mon_htmlasp_probe(s, 30, r);
    std::string got = r.passed() ? "pass" : std::to_string(int(r.find(1)->value));
    EXPECT_EQ(got, c.want) << c.url << " credential " << c.cred << " " << entries(r) << log();
    if (r.passed()) {
      // Only the page counts, not the refusal's body before the login.
      EXPECT_EQ(r.find(8)->value, 11) << c.url;
    } else {
      ASSERT_NE(r.find(4), nullptr);
      EXPECT_EQ(r.find(4)->value, 401);
    }
  }
  // Type 20 logs in the same way; type 7 never answers a login.
  auto ux = plain({{"nv/url", "/digest/a.txt"}, {"nv/cred/monitoring", "1"}});
  monitor_result_buffer r;
  mon_httpux_fetch(ux.get(), 30, r);
  EXPECT_TRUE(r.passed()) << entries(r);
}

TEST_F(HttpProbeLogin, TranscriptHoldsNoSecrets) {
  auto s = plain({{"nv/url", "/status.cgi?302-basic"}, {"nv/cred/monitoring", "1"}, {"nv/search", "basic page"}});
  MemQ transcript;
  monitor_result_buffer r;
  mon_htmlasp_run(s.get(), 30, r, &transcript);
  ASSERT_TRUE(r.passed()) << entries(r) << transcript.to_string();
  const std::string t = transcript.to_string();
  EXPECT_NE(t.find("Authorization: Basic ****"), std::string::npos) << t;
  EXPECT_NE(t.find("Cookie: ****"), std::string::npos) << t;   // sent back after the redirect
  EXPECT_NE(t.find("session=****"), std::string::npos) << t;   // as the server set it
  EXPECT_NE(t.find("basic page\n"), std::string::npos) << t;   // the answer body follows the trace
  for (const char* secret : {"s3cret!", "YWxpY2U6czNjcmV0IQ==", "topsecret42"})
    EXPECT_EQ(t.find(secret), std::string::npos) << secret << "\n" << t;

  // Digest: neither the password nor the answer's response value.
  auto d = plain({{"nv/url", "/digest/a.txt"}, {"nv/cred/monitoring", "1"}});
  MemQ digest_transcript;
  mon_htmlasp_run(d.get(), 30, r, &digest_transcript);
  ASSERT_TRUE(r.passed());
  const std::string dt = digest_transcript.to_string();
  EXPECT_NE(dt.find("Authorization: Digest ****"), std::string::npos) << dt;
  EXPECT_EQ(dt.find("response="), std::string::npos) << dt;
  EXPECT_EQ(dt.find("s3cret!"), std::string::npos);
}

}  // namespace
