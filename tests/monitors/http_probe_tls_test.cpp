// The HTTPS side of the HTTP probes: lighttpd presenting certificates made here with chosen dates,
// names and authorities (expiry warning and expiry, name and authority checks each ignored only by
// its own setting), logins over TLS, and tinyproxy with a proxy login for plain requests and CONNECT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/http_secure.h"
#include "harness/temp_folder.h"
#include "http_probe_fixture.h"
#include "monitors/http_probe.h"
#include "probe_test_util.h"
#include "tests/clients/test_certs.h"

namespace {

using kx_http_test::with_rate;
using kx_probe_test::entries;

// Seconds in a day. The validity offsets passed to make_cert are built from it, relative to the
// moment the certificate is made.
constexpr long kDay = 86400;

// Indexes both made[] in SetUp and sites_, so the order here must match the rows of made[]. SITES
// is the count: a new kind goes before it and needs a row at the same position.
enum site_index { GOOD, TODAY, EXPIRED, OTHER_NAME, UNKNOWN_CA, EXPIRED_UNKNOWN_CA, OTHER_NAME_UNKNOWN_CA, SITES };

// One lighttpd with its plain port plus one TLS port per site_index value, each presenting its own
// certificate. A test picks a kind of certificate by picking the port.
class HttpsProbe : public kx_http_test::lighttpd_fixture {
 protected:
  // The certificates and sites_ must be complete before the base SetUp runs at the end, because
  // that call starts lighttpd, which asks tls_sites() for the ports and file names to put in its
  // configuration.
  void SetUp() override {
    ASSERT_FALSE(certs_.path.empty());
    const std::string d = certs_.path + "/";
    kx_test::test_cert ca = kx_test::make_cert("Probe CA", "", nullptr, true, -kDay, 60 * kDay);
    // This authority is never written to ca.pem, so certificates signed by it fail the authority
    // check while still being well formed.
    kx_test::test_cert other = kx_test::make_cert("Stranger CA", "", nullptr, true, -kDay, 60 * kDay);
    ASSERT_TRUE(ca.write(d + "ca.pem", ""));
    const std::string local = "IP:127.0.0.1,DNS:localhost";
    struct {
      const char* san;
      const kx_test::test_cert* by;
      // Start and end of validity in seconds from now. The spare 3600 and 600 keep the day count
      // steady while the tests run: 10 days and an hour reads as 10, an hour alone as 0. The
      // expired ones end at -172200 s, which is -1.99 days and is reported as -2, so days are
      // rounded down, not towards zero.
      long from, to;
    } made[SITES] = {
        {local.c_str(), &ca, -kDay, 10 * kDay + 3600},
        {local.c_str(), &ca, -kDay, 3600},
        {local.c_str(), &ca, -20 * kDay, -2 * kDay + 600},
        {"DNS:other.example", &ca, -kDay, 10 * kDay + 3600},
        {local.c_str(), &other, -kDay, 10 * kDay + 3600},
        {local.c_str(), &other, -20 * kDay, -2 * kDay + 600},
        {"DNS:other.example", &other, -kDay, 10 * kDay + 3600},
    };
    for (int i = 0; i < SITES; ++i) {
      kx_http_test::tls_site s;
      s.cert = d + "site" + std::to_string(i) + ".pem";
      s.key = d + "site" + std::to_string(i) + ".key";
      kx_test::test_cert c = kx_test::make_cert("localhost", made[i].san, made[i].by, false, made[i].from, made[i].to, 10 + i);
      ASSERT_TRUE(c.write(s.cert, s.key));
      s.port = kx_test::free_port();
      sites_.push_back(s);
    }
    // These settings are shared by the whole process. With the system store off, ca.pem alone
    // decides which authority is known, so the results do not depend on the machine's own
    // certificates.
    http_secure_settings().ca_file = d + "ca.pem";
    http_secure_settings().system_store = false;
    lighttpd_fixture::SetUp();
  }
  // GoogleTest calls this even when SetUp failed or skipped, so the changed TLS settings do not
  // reach later tests in the same process.
  void TearDown() override {
    http_secure_settings() = http_secure_config{};
    lighttpd_fixture::TearDown();
  }
  // Called from start_server() during the base SetUp; an empty sites_ at that point would leave
  // the server with its plain port alone.
  std::vector<kx_http_test::tls_site> tls_sites() override { return sites_; }

  xml_ptr site(int i, std::initializer_list<std::pair<const char*, std::string>> extra) {
    xml_ptr t = settings_for(sites_[i].port, extra);
    if (!xml_get_text(t.get(), "nv/url", nullptr)) xml_set_value_at_path(t.get(), "nv/url", "/page.html");
    return t;
  }

  kx_test::temp_folder certs_;
  std::vector<kx_http_test::tls_site> sites_;
};

TEST_F(HttpsProbe, ExpiryWarningAndCertificateChecks) {
  // Metric 82 is the days left. Without warndays an expired certificate gives 169; with it, 10
  // days left against 30 gives 330, while 0 or -2 days give 334. 10 days against 5 passes. Status
  // 200 stays in the result when the certificate is merely near its end, but is absent when it has
  // already expired.
  struct {
    int site;
    std::vector<std::pair<const char*, std::string>> extra;
    // The whole buffer in order, so a missing, additional or moved entry fails the case too.
    std::string want;
  } cases[] = {
      {GOOD, {}, "{0,1} {2,t} {6,r} {4,200} {82,10}"},
      {GOOD, {{"nv/ssl/warndays", "5"}}, "{0,1} {2,t} {6,r} {4,200} {82,10}"},
      {GOOD, {{"nv/ssl/warndays", "30"}}, "{0,0} {1,330} {82,10} {4,200}"},
      {TODAY, {{"nv/ssl/warndays", "30"}}, "{0,0} {1,334} {82,0} {4,200}"},
      {EXPIRED, {{"nv/ssl/warndays", "30"}}, "{0,0} {1,334} {82,-2}"},
      {EXPIRED, {}, "{0,0} {1,169} {82,-2}"},
      {OTHER_NAME, {}, "{0,0} {1,168} {82,10}"},
      {OTHER_NAME, {{"nv/ssl/ignorecn", "true"}}, "{0,1} {2,t} {6,r} {4,200} {82,10}"},
      {OTHER_NAME, {{"nv/ssl/ignoreca", "true"}}, "{0,0} {1,168} {82,10}"},
      {UNKNOWN_CA, {}, "{0,0} {1,167} {82,10}"},
      {UNKNOWN_CA, {{"nv/ssl/ignoreca", "1"}}, "{0,1} {2,t} {6,r} {4,200} {82,10}"},
      // A check that was ignored never names the failure.
      {EXPIRED_UNKNOWN_CA, {{"nv/ssl/ignoreca", "true"}}, "{0,0} {1,169} {82,-2}"},
      {OTHER_NAME_UNKNOWN_CA, {{"nv/ssl/ignorecn", "true"}}, "{0,0} {1,167} {82,10}"},
      {OTHER_NAME_UNKNOWN_CA, {{"nv/ssl/ignorecn", "true"}, {"nv/ssl/ignoreca", "true"}},
       "{0,1} {2,t} {6,r} {4,200} {82,10}"},
      // The content check of type 27 writes no values.
      {GOOD, {{"nv/search", "not on the page"}}, "{0,0} {1,111}"},
      {GOOD, {{"nv/search", "welcome TO kestrix"}}, "{0,1} {2,t} {6,r} {4,200} {82,10}"},
  };
  for (auto& c : cases) {
    auto s = site(c.site, {});
    for (auto& [k, v] : c.extra) xml_set_value_at_path(s.get(), k, v.c_str());
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    mon_https_probe(s, 30, r);
    EXPECT_EQ(with_rate(r), c.want) << "site " << c.site << (c.extra.empty() ? "" : " " + c.extra[0].second) << "\n"
                                    << error_log();
  }
}

TEST_F(HttpsProbe, AServerThatDoesNotSpeakTlsBreaksTheProtocol) {
  // A plain HTTP site asked for over TLS: the handshake fails, and nothing was redirected.
  auto s = plain({{"nv/url", "/page.html"}});
  monitor_result_buffer r;
  mon_https_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,108}");
  // Choosing a protocol is what moves type 6 to TLS; it then fails with the same code as type 27.
  auto tls = plain({{"nv/url", "/page.html"}, {"nv/ssl/security_protocol_tls12", "true"}});
  mon_htmlasp_probe(tls, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,108}");
}

TEST_F(HttpsProbe, HtmlAspOverTlsWhenAProtocolIsChosen) {
  // Length of page.html as the fixture writes it, with its final newline: 55 characters of markup
  // and text plus 1. It must change together with that page.
  const std::string bytes = "56";
  monitor_result_buffer r;
  auto tls = site(GOOD, {{"nv/ssl/security_protocol_tls12", "true"}, {"nv/search", "kestrix"}});
  mon_htmlasp_probe(tls, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8," + bytes + "}");
  // HEAD goes over TLS too.
  auto head = site(GOOD, {{"nv/ssl/security_protocol_tls12", "1"}, {"nv/headrequest", "true"}});
  mon_htmlasp_probe(head, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,0}");
  // Without a protocol the page is asked for in plain HTTP, which a TLS socket does not answer.
  auto plain_try = site(GOOD, {});
  mon_htmlasp_probe(plain_try, 10, r);
  // Just the failure is checked, not its code, because how the server turns down plain HTTP on a
  // TLS socket is not what this test is about.
  EXPECT_FALSE(r.passed());
  // The warning days apply to type 6 as well, without reporting the days.
  auto warn = site(GOOD, {{"nv/ssl/security_protocol_tls12", "1"}, {"nv/ssl/warndays", "11"}});
  // The certificate has 10 whole days left, so 11 is the smallest setting that triggers the
  // warning. Metric 82 is absent here, unlike in the type 27 results.
  mon_htmlasp_probe(warn, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,330} {4,200}");
}

TEST_F(HttpsProbe, LoginsOverTls) {
  // The constructor makes this store the current one, so it has to exist before the first probe;
  // the previous store returns at the end of the test.
  kx_http_test::credential_store creds;
  creds.add(1, "alice", "s3cret!", 0x40);  // clear text
  creds.add(2, "alice", "s3cret!", 0x01);  // secure sockets only
  monitor_result_buffer r;
  for (const char* cred : {"1", "2"}) {
    auto s = site(GOOD, {{"nv/url", "/basic/a.txt"}, {"nv/cred/monitoring", cred}});
    mon_https_probe(s, 30, r);
    EXPECT_TRUE(r.passed()) << cred << " " << entries(r);
    auto d = site(GOOD, {{"nv/url", "/digest/a.txt"}, {"nv/cred/monitoring", cred}});
    mon_https_probe(d, 30, r);
    // TLS does not widen a clear-text release: credential 1 passes the Basic area but not the
    // Digest one. Credential 2, released for secure sockets, passes both.
    EXPECT_EQ(r.passed(), cred[0] == '2') << cred << " digest " << entries(r);
  }
  // The secure-sockets release does not reach plain HTTP.
  auto s = plain({{"nv/url", "/basic/a.txt"}, {"nv/cred/monitoring", "2"}});
  mon_htmlasp_probe(s, 30, r);
  // 159 rather than 107: the credential could not be used at all, as with an unknown id, whereas a
  // wrong password that was sent gives 107.
  EXPECT_EQ(entries(r), "{0,0} {1,159} {4,401}");
}

// The proxy setting in both forms: one "host:port" for every scheme, or the settings' list.
TEST(HttpProxySetting, BothFormsPickedByScheme) {
  // Scheme names match in either case, and entries are split by a space or a semicolon. An entry
  // without a port gets 80, even under "https=". A socks address, a port above 65535 (99999) or an
  // empty host yields no proxy.
  struct {
    const char* text;
    const char* plain;  // "host:port" chosen for plain HTTP, "" none
    const char* secure;
  } cases[] = {
      {"proxy.example:3128", "proxy.example:3128", "proxy.example:3128"},
      {"http=http://a.example:3128 https=https://b.example:8443", "a.example:3128", "b.example:8443"},
      {"https=https://b.example:8443", "", "b.example:8443"},
      {"HTTP=a.example:81;https=b.example", "a.example:81", "b.example:80"},
      {"http=socks://a.example:1080", "", ""},
      {"http=http://a.example:99999", "", ""},
      {"http=http://:3128", "", ""},
      {"", "", ""},
  };
  for (auto& c : cases) {
    http_connection record;
    typed_value v = tv_from_text(c.text);
    http_client_set_option(&record, HTTP_OPT_PROXY, &v);
    for (bool secure : {false, true}) {
      http_proxy p;
      std::string got = http_proxy_for(&record, secure, p) ? p.host + ":" + std::to_string(p.port) : "";
      EXPECT_EQ(got, secure ? c.secure : c.plain) << c.text << (secure ? " https" : " http");
      EXPECT_EQ(p.scheme, "http");
    }
  }
}

// ---- through tinyproxy with a proxy login ----------------------------------------------------

// tinyproxy beside the fixture's lighttpd.
struct proxy_daemon : kx_test::daemon_fixture {
  // Needed because the fixture base is a GoogleTest class with a pure virtual TestBody. This
  // object is a plain member of HttpsProxy and is never run as a test.
  void TestBody() override {}
  // GoogleTest does not drive this object, so run() calls SetUp itself and the destructor calls
  // TearDown.
  bool run(uint16_t port) {
    SetUp();
    std::string conf = write_file("tinyproxy.conf", "Port " + std::to_string(port) +
                                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                        "Allow 127.0.0.1\nBasicAuth proxyuser pr0xy\n"
                                                        "LogLevel Info\nDisableViaHeader Yes\n");
    return start({"tinyproxy", "-d", "-c", conf}, [port] { return kx_test::tcp_answers(port); });
  }
  ~proxy_daemon() override { TearDown(); }
  std::string text() const { return log(); }
};

class HttpsProxy : public HttpsProbe {
 protected:
  void SetUp() override {
    HttpsProbe::SetUp();
    // A skip or a failed assertion in the base SetUp returns from that function alone, so without
    // this check the proxy would be started beside a server that is not running.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!kx_test::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
    proxy_port_ = kx_test::free_port();
    ASSERT_TRUE(proxy_.run(proxy_port_)) << proxy_.text();
    // Credential 5 matches the BasicAuth line of tinyproxy.conf; 6 has the right user with a wrong
    // password.
    creds_.add(5, "proxyuser", "pr0xy", 0x40);
    creds_.add(6, "proxyuser", "guess", 0x40);
  }
  // entries_xml is a plain list of scheme names, not XML. The comma in "http," tells it apart from
  // the start of "https", so "https" adds one entry and "http,https" both. A plain entry therefore
  // needs its comma even when it stands alone. The call replaces the current server settings
  // record.
  void use_proxy(const char* entries_xml, int credential) {
    std::string p = std::to_string(proxy_port_);
    std::string body = "<httpproxy>";
    if (std::string(entries_xml).find("http,") != std::string::npos)
      body += "<http><addr>127.0.0.1</addr><port>" + p + "</port></http>";
    if (std::string(entries_xml).find("https") != std::string::npos)
      body += "<https><addr>127.0.0.1</addr><port>" + p + "</port></https>";
    body += "<credid>" + std::to_string(credential) + "</credid></httpproxy>";
    site_settings(body);
  }
  proxy_daemon proxy_;
  uint16_t proxy_port_ = 0;
  kx_http_test::credential_store creds_;
};

TEST_F(HttpsProxy, PlainAndTunnelledRequestsWithProxyLogin) {
  use_proxy("http,https", 5);
  monitor_result_buffer r;
  MemQ plain_transcript;
  auto p = plain({{"nv/url", "/page.html"}, {"nv/useproxy", "true"}});
  mon_htmlasp_run(p.get(), 30, r, &plain_transcript);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {8,56}") << plain_transcript.to_string() << proxy_.text();
  const std::string t = plain_transcript.to_string();
  EXPECT_NE(t.find("Proxy-Authorization: Basic ****"), std::string::npos) << t;
  EXPECT_EQ(t.find("pr0xy"), std::string::npos);
  EXPECT_EQ(t.find("cHJveHl1c2VyOnByMHh5"), std::string::npos);  // base64 of the login

  auto tunnel = site(GOOD, {{"nv/useproxy", "1"}});
  mon_https_probe(tunnel, 30, r);
  // The 10 days are those of the GOOD site's certificate, so TLS runs through the tunnel to
  // lighttpd and does not end at the proxy.
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {6,r} {4,200} {82,10}") << proxy_.text();

  // Without the setting the request goes straight to the server.
  MemQ direct;
  // The proxy record is still the current one; leaving out nv/useproxy is the sole reason this
  // request goes direct.
  auto d = plain({{"nv/url", "/page.html"}});
  mon_htmlasp_run(d.get(), 30, r, &direct);
  EXPECT_TRUE(r.passed());
  EXPECT_EQ(direct.to_string().find("Proxy-Authorization"), std::string::npos);
}

TEST_F(HttpsProxy, ProxyEntryChosenByScheme) {
  // Only an HTTPS proxy: plain requests go direct, HTTPS ones through the proxy.
  use_proxy("https", 5);
  monitor_result_buffer r;
  MemQ transcript;
  auto p = plain({{"nv/url", "/page.html"}, {"nv/useproxy", "true"}});
  mon_htmlasp_run(p.get(), 30, r, &transcript);
  EXPECT_TRUE(r.passed()) << entries(r);
  // A passing page alone would not show which way the request went, since both ways reach the same
  // server. The proxy login in the transcript is the evidence: absent here, present for HTTPS
  // below.
  EXPECT_EQ(transcript.to_string().find("Proxy-Authorization"), std::string::npos) << transcript.to_string();
  MemQ tls_transcript;
  auto s = site(GOOD, {{"nv/useproxy", "true"}});
  mon_https_run(s.get(), 30, r, &tls_transcript);
  EXPECT_TRUE(r.passed()) << entries(r);
  EXPECT_NE(tls_transcript.to_string().find("Proxy-Authorization: Basic ****"), std::string::npos)
      << tls_transcript.to_string();
}

TEST_F(HttpsProxy, WrongProxyPasswordIsRefused) {
  use_proxy("http,https", 6);
  monitor_result_buffer r;
  // Plain HTTP has no CONNECT step, so the proxy's refusal arrives as the answer to the page
  // request itself and is judged like a server's 401.
  auto p = plain({{"nv/url", "/page.html"}, {"nv/useproxy", "true"}});
  mon_htmlasp_probe(p, 30, r);
  // tinyproxy answers a wrong proxy login with 401 and a server challenge, which the monitor's own
  // (absent) credential cannot answer.
  EXPECT_EQ(entries(r), "{0,0} {1,159} {4,401}");
}

}  // namespace
