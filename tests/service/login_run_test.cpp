// Logins to the real kxservice program over loopback: headless Chromium (python3-selenium and
// chromium-driver) at the login form over HTTP and HTTPS with and without "remember me", the
// cookies it keeps and sends back; Kerberos single sign-on against a realm this test builds with
// krb5-kdc, curl --negotiate as the browser; and NTLM single sign-on through gss-ntlmssp against a
// user file of the test's own, curl --ntlm as the browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "harness/page_kit.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::free_port;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// An installation with the web files, templates, a certificate, two users and the given server
// settings, running `kxservice debug` on a plain and a TLS port.
struct login_service {
  // Members are built in this order: the ports and out follow inst because out takes its path from
  // inst.tmp. On the way down, the destructor body stops the process first, and only then does
  // inst go, so the service does not lose its installation while still running.
  installation inst;
  // Both numbers are fixed before the service runs, because config.xml, the probe in start() and
  // the URLs from base() and sbase() must name the same ports.
  uint16_t plain = free_port(), secure = free_port();
  // Stays -1 until start() has spawned the service. The destructor signals only a positive pid;
  // kill() with -1 would reach every process the user may signal.
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";

  // The settings go unescaped into serversettings.x, so they must be well-formed elements; an
  // empty string adds nothing. Nothing is started here, so a test can still write more files
  // before start(), as the NTLM test does with its own user.
  explicit login_service(const std::string& settings) {
    kxtest::install_web_files(inst);
    const std::string certs = inst.dir + "/config/certs";
    std::filesystem::create_directories(certs);
    // The certificate is self-signed, so its issuer is its own subject. That common name and the
    // serial number must agree with the sslcertificate element in config.xml. -nodes leaves the
    // key without a passphrase, since nobody is there to type one.
    sh("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
       "-set_serial 0x0A1B2D -days 2 -keyout " + certs + "/web.key -out " + certs + "/web.pem");
    write_file(inst.dir + "/config.xml",
               "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(plain) + "</port><secure>false</secure></server>"
               "<server><bind>127.0.0.1</bind><port>" + std::to_string(secure) + "</port><secure>true</secure></server>"
               "<sslcertificate><issuerdetails><rdn><attr><oid>2.5.4.3</oid><valuetype>4</valuetype>"
               "<value>127.0.0.1</value></attr></rdn></issuerdetails><serialnumber>0A1B2D</serialnumber></sslcertificate>"
               "" + kxtest::unused_report_link() + "</config>");
    write_file(inst.dir + "/config/users/5001.x", "<user><id>5001</id><typeid>3899995</typeid><password>pw</password>"
                                                  "<nv><ui><name>Pat</name></ui></nv></user>");
    // The account name is the full Kerberos principal, as the single sign-on log line shows it.
    // The realm also knows eve, who has no such file, and that difference is what the refusal in
    // the Kerberos test rests on.
    write_file(inst.dir + "/config/users/5002.x", "<user><id>5002</id><typeid>3899995</typeid><password>unused</password>"
                                                  "<nv><ui><name>bob@TEST.REALM</name><no_password>true</no_password></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x",
               "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard>" + settings + "</misc>");
    // Several checks read the outcome of a login from the log, so these rights are in place before
    // the service starts.
    write_file(inst.dir + "/config/logsettings.x", "<misc><id>5101</id><typeid>3899988</typeid><nv><rights>"
                                                   "<debug>true</debug><weblogin>true</weblogin><webdenied>true</webdenied>"
                                                   "</rights></nv></misc>");
  }
  bool start() {
    pid = inst.spawn({"debug"}, out);
    // curl prints nothing but the status code. While the port still refuses connections that is
    // 000, so the wait goes on until a 200 comes; the two-second limit keeps one stuck attempt
    // from using up the whole wait.
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:" + std::to_string(plain) + "/";
    // A failed spawn returns false at once instead of waiting for a page that cannot come.
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; });
  }
  // Runs too when an ASSERT leaves the test early. The service gets 20 seconds to end after
  // SIGTERM; a negative result from wait_exit is answered with SIGKILL.
  ~login_service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
    }
  }
  // No trailing slash: callers append a path that starts with one. The Kerberos test builds its
  // own URL with localhost, because the host name there must match the service principal.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(plain); }
  std::string sbase() const { return "https://127.0.0.1:" + std::to_string(secure); }
};

// Arguments are the base URL, the profile folder and 1 or 0 for "remember me". The browser quits
// before its cookies are replayed with plain HTTP requests, so it cannot turn the token over
// meanwhile. The order of the replays matters: the foreign agent goes first, then the right agent
// uses the current pair up, and only then can the same pair be shown to be spent. The result is
// printed last as JSON, and the test searches that text directly, so it depends on the ": " that
// json.dumps puts after a key.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import chromium
import http.client, json, ssl, sys, time
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, profile, remember = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
d = chromium.start(profile, insecure=True)
res = {}
try:
    d.set_page_load_timeout(120)
    d.get(base + '/login_form.htm')
    try:
        WebDriverWait(d, 60).until(lambda d: d.find_elements(By.ID, 'user'))
    except Exception:
        print('the sign-in form did not come: ' + d.current_url + '\n' + d.page_source[:2000])
        raise
    d.find_element(By.ID, 'user').send_keys('Pat')
    d.find_element(By.ID, 'pass').send_keys('pw')
    if remember:
        d.find_element(By.ID, 'remember_me').click()
    d.find_element(By.ID, 'login').click()
    WebDriverWait(d, 60).until(lambda d: 'sid=' in d.current_url)
    res['first'] = d.current_url
    res['cookies'] = {c['name']: {k: c.get(k) for k in ('httpOnly', 'secure', 'sameSite', 'expiry')} for c in d.get_cookies()}
    res['now'] = int(time.time())
    first_jar = '; '.join(c['name'] + '=' + c['value'] for c in d.get_cookies() if c['name'].startswith('Kx'))
    # The second visit is told who is signed in and goes on into that session.
    d.get(base + '/login_form.htm')
    WebDriverWait(d, 60).until(lambda d: d.find_elements(By.ID, 'continue'))
    res['signed_in'] = d.find_element(By.ID, 'signedin').text
    d.find_element(By.ID, 'continue').click()
    WebDriverWait(d, 60).until(lambda d: 'sid=' in d.current_url)
    res['again'] = d.current_url
    # The second visit turned the token over: the browser holds the new pair.
    jar = '; '.join(c['name'] + '=' + c['value'] for c in d.get_cookies() if c['name'].startswith('Kx'))
    agent = d.execute_script('return navigator.userAgent')
finally:
    d.quit()

def visit(ua, jar):
    host = base.split('//')[1]
    if base.startswith('https'):
        c = http.client.HTTPSConnection(host, timeout=10, context=ssl._create_unverified_context())
    else:
        c = http.client.HTTPConnection(host, timeout=10)
    c.request('GET', '/login_form.htm', headers={'Cookie': jar, 'User-Agent': ua})
    t = c.getresponse().read().decode()
    return 'in' if 'id="redir"' in t else 'signedin' if 'id="signedin"' in t else 'form' if 'id="loginform"' in t else 'other'
res['other_agent'] = visit(agent + ' Other', jar)
res['same_agent'] = visit(agent, jar)
res['same_pair_again'] = visit(agent, jar)
res['first_pair'] = visit(agent, first_jar)
print(json.dumps(res, sort_keys=True))
)PY";

}  // namespace

TEST(LoginRun, BrowserLogsInAtTheFormAndKeepsItsCookies) {
  if (!kx_test::browser_ready())
    GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  login_service svc("");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  write_file(svc.inst.tmp.path + "/browser.py", browser_script);
  // Four browsers of their own profiles, side by side: each holds its own cookies and sessions.
  struct visit {
    // A copy, because the strings the loop below runs over are gone when the results are read.
    std::string base;
    bool remember;
    std::future<std::string> got;
  };
  // Declared after svc and so destroyed before it. A future from std::async waits for its task in
  // its destructor, so an early return still lets the browsers finish before the service is
  // stopped.
  std::vector<visit> visits;
  for (const std::string& base : {svc.base(), svc.sbase()})
    for (const bool remember : {true, false}) {
      // The size before the push numbers the folders: profile1 and profile2 for HTTP, profile3 and
      // profile4 for HTTPS, the odd ones with "remember me".
      const std::string profile = svc.inst.tmp.path + "/profile" + std::to_string(visits.size() + 1);
      // The [=] capture copies base, although it is a reference in the loop, so the task does not
      // depend on the loop's variables. std::launch::async makes the four run at once instead of
      // waiting for get().
      visits.push_back({base, remember, std::async(std::launch::async, [=, &svc] {
                          // The time limit ends a hanging script, so that get() below returns with
                          // what was printed so far.
                          return sh("timeout 240 /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " + base + " " +
                                    profile + (remember ? " 1" : " 0"));
                        })});
    }
  for (visit& v : visits) {
    {
      const std::string& base = v.base;
      const bool remember = v.remember;
      // get() may be called once for a future, which is why the loop takes the visits by non-const
      // reference.
      const std::string got = v.got.get();
      const std::string where = base + (remember ? " remember" : " session");
      // The script prints its JSON as its last step, so this key is missing whenever it broke off
      // early. The checks below cut pieces out of the text and need it to be there.
      ASSERT_NE(got.find("\"again\": \""), std::string::npos) << where << "\n" << got;
      // Both cookies HttpOnly and SameSite Strict, Secure only over TLS; 30 days or the browser session.
      const bool tls = base.starts_with("https");
      for (const char* name : {"KxUser", "KxToken"}) {
        const std::string key = std::string("\"") + name + "\": {";
        const size_t at = got.find(key);
        ASSERT_NE(at, std::string::npos) << where << "\n" << got;
        // The cookie's object holds plain values without nested braces, so the first closing brace
        // after the key ends it.
        const std::string c = got.substr(at, got.find('}', at) - at);
        EXPECT_NE(c.find("\"httpOnly\": true"), std::string::npos) << where << c;
        EXPECT_NE(c.find("\"sameSite\": \"Strict\""), std::string::npos) << where << c;
        EXPECT_NE(c.find(tls ? "\"secure\": true" : "\"secure\": false"), std::string::npos) << where << c;
        if (remember) {
          const size_t e = c.find("\"expiry\": ");
          ASSERT_NE(e, std::string::npos) << c;
          // The offset 10 is the length of "expiry": with its quotes, colon and space; for "now":
          // below it is 7. stoll stops at the first character that is not a digit.
          const long long expiry = std::stoll(c.substr(e + 10));
          const size_t n = got.find("\"now\": ");
          const long long now = std::stoll(got.substr(n + 7));
          // 30 days of 86400 seconds make 2592000. The two minutes of tolerance cover the time
          // between the setting of the cookie and the script's reading of the clock.
          EXPECT_NEAR(double(expiry - now), 2592000.0, 120.0) << where;
        } else {
          // A cookie without an expiry lasts for the browser session; the script's c.get() gives
          // None for it, which JSON writes as null.
          EXPECT_NE(c.find("\"expiry\": null"), std::string::npos) << where << c;
        }
      }
      // The second visit, without a password, was told who is signed in and went on into the
      // same session.
      EXPECT_NE(got.find("\"signed_in\": \"You are signed in as Pat.\""), std::string::npos) << where << got;
      const size_t first = got.find("\"first\": \""), again = got.find("\"again\": \"");
      const std::string first_url = got.substr(first + 10, got.find('"', first + 10) - first - 10);
      const std::string again_url = got.substr(again + 10, got.find('"', again + 10) - again - 10);
      // Cuts from "sid=" up to the first ampersand, so one must follow the session id. For
      // "x?sid=7&area=self" the positions are 2 and 7, which gives the five characters "sid=7".
      const auto sid_of = [](const std::string& url) { return url.substr(url.find("sid="), url.find('&') - url.find("sid=")); };
      EXPECT_EQ(sid_of(first_url), sid_of(again_url)) << where << got;
      // The pair is honoured only in the browser it was made for, and only once: each use turns it
      // over, so a copy taken before is refused.
      EXPECT_NE(got.find("\"other_agent\": \"form\""), std::string::npos) << where << got;
      // This comes after the foreign agent showed the same pair, so it also proves that a refusal
      // for the wrong agent does not use the pair up.
      EXPECT_NE(got.find("\"same_agent\": \"signedin\""), std::string::npos) << where << got;
      // first_pair was copied before the second visit, which replaced it in the browser.
      EXPECT_NE(got.find("\"first_pair\": \"form\""), std::string::npos) << where << got;
      EXPECT_NE(got.find("\"same_pair_again\": \"form\""), std::string::npos) << where << got;
    }
  }
  // The log is written behind the answers.
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("session login | user(Pat) method(form)"); }, 60000))
      << svc.inst.log();
}

TEST(LoginRun, KerberosSingleSignOn) {
  for (const char* tool : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "needs krb5-kdc and krb5-user (" << tool << ")";
  if (sh("curl -V").find("GSS-API") == std::string::npos && sh("curl -V").find("SPNEGO") == std::string::npos)
    GTEST_SKIP() << "curl without GSS-API";
  kxtest::temp_folder realm;
  const std::string dir = realm.path;
  // The KDC listens on this one number for both UDP and TCP, and krb5.conf sends the clients
  // there.
  const uint16_t kdc_port = free_port();
  // With the DNS lookups and name canonicalisation off, the host stays "localhost" as typed and
  // maps to TEST.REALM, so tickets are asked for HTTP/localhost. A udp_preference_limit of 1 makes
  // clients try TCP first.
  write_file(dir + "/krb5.conf", "[libdefaults]\n default_realm = TEST.REALM\n dns_canonicalize_hostname = false\n"
                                 " rdns = false\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                 " udp_preference_limit = 1\n[realms]\n TEST.REALM = {\n  kdc = 127.0.0.1:" +
                                     std::to_string(kdc_port) + "\n }\n[domain_realm]\n localhost = TEST.REALM\n");
  write_file(dir + "/kdc.conf", "[kdcdefaults]\n kdc_ports = " + std::to_string(kdc_port) + "\n kdc_tcp_ports = " +
                                    std::to_string(kdc_port) + "\n[realms]\n TEST.REALM = {\n  database_name = " + dir +
                                    "/principal\n  key_stash_file = " + dir + "/stash\n  acl_file = " + dir +
                                    "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + dir + "/kdc.log\n");
  write_file(dir + "/kadm5.acl", "");
  // A prefix for a single shell command, hence the space at its end. In a pipeline it must stand
  // directly before the program that needs it, as with kinit below.
  const std::string env = "KRB5_CONFIG=" + dir + "/krb5.conf KRB5_KDC_PROFILE=" + dir + "/kdc.conf KRB5CCNAME=FILE:" + dir + "/cc ";
  int rc = 0;
  // -s writes the stash file, from which krb5kdc takes the master key without asking for a
  // password.
  std::string made = sh(env + "/usr/sbin/kdb5_util create -s -r TEST.REALM -P master-kx", &rc);
  ASSERT_EQ(rc, 0) << made;
  for (const char* q : {"addprinc -pw bob-kx bob", "addprinc -pw eve-kx eve", "addprinc -randkey HTTP/localhost"}) {
    made = sh(env + "/usr/sbin/kadmin.local -r TEST.REALM -q '" + q + "'", &rc);
    ASSERT_EQ(rc, 0) << made;
  }
  // ktadd gives the principal new random keys and writes them to the keytab, so the service holds
  // the same key the KDC encrypts its tickets with. It has to run before any ticket for the
  // service is issued.
  made = sh(env + "/usr/sbin/kadmin.local -r TEST.REALM -q 'ktadd -k " + dir + "/http.keytab HTTP/localhost'", &rc);
  ASSERT_EQ(rc, 0) << made;
  // -n keeps the KDC in the foreground of its shell job, so $! is the pid of the KDC itself. Its
  // own output is sent away to leave just that number to read.
  const std::string kdc_pid = sh(env + "/usr/sbin/krb5kdc -n -P " + dir + "/kdc.pid >/dev/null 2>&1 & echo $!");
  // Declared after the realm folder and before the service, so the service stops first, then the
  // KDC, and the folder goes last. If no number was read, atoi gives 0, which is not signalled:
  // kill() with 0 would hit the test's own process group.
  struct stop_kdc {
    int pid;
    ~stop_kdc() {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } kdc{std::atoi(kdc_pid.c_str())};
  // Repeated until the KDC answers. The success also leaves bob's ticket in the cache that the
  // curl calls below use.
  ASSERT_TRUE(wait_for([&] {
    int r = 1;
    sh("echo bob-kx | " + env + "/usr/bin/kinit bob@TEST.REALM", &r);
    return r == 0;
  }, 10000))
      << read_all(dir + "/kdc.log");

  ::setenv("KRB5_KTNAME", ("FILE:" + dir + "/http.keytab").c_str(), 1);
  ::setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
  // The service's replay cache (krb5_<uid>.rcache2) goes with the test's folder, not into /var/tmp.
  ::setenv("KRB5RCACHEDIR", dir.c_str(), 1);
  login_service svc("<sso_enabled>true</sso_enabled>");
  // The result is kept and asserted only after the variables are unset: a failing ASSERT returns
  // at once and would leave them set for the tests that follow. The service keeps the copy it
  // inherited when it was spawned.
  const bool started = svc.start();
  ::unsetenv("KRB5_KTNAME");
  ::unsetenv("KRB5_CONFIG");
  ::unsetenv("KRB5RCACHEDIR");
  ASSERT_TRUE(started) << read_all(svc.out);

  // curl asks for a ticket for HTTP/ plus the host in the URL, and the keytab holds
  // HTTP/localhost, so the numeric address would not do here.
  const std::string url = "http://localhost:" + std::to_string(svc.plain) + "/login.htm";
  // Step by step: 301 to a new single sign-on session, its 401 asking for Negotiate (or NTLM), then
  // the token curl makes from bob's ticket logs in.
  const std::string moved = sh("curl -s -D - -o /dev/null --max-time 20 " + url);
  ASSERT_EQ(moved.substr(0, moved.find("\r\n")), "HTTP/1.1 301 Resource has been moved") << moved;
  const size_t loc = moved.find("\r\nLocation: ");
  ASSERT_NE(loc, std::string::npos) << moved;
  // The 12 characters skipped are the line break and "Location: " with its space.
  const std::string target = moved.substr(loc + 12, moved.find("\r\n", loc + 12) - loc - 12);
  ASSERT_TRUE(target.starts_with("/login.htm?sid=")) << target;
  const std::string session_url = "http://localhost:" + std::to_string(svc.plain) + target;
  // Without --negotiate curl stops at the challenge, so the bare 401 and its headers can be looked
  // at.
  const std::string challenged = sh("curl -s -D - -o /dev/null --max-time 20 '" + session_url + "'");
  EXPECT_EQ(challenged.substr(0, challenged.find("\r\n")), "HTTP/1.1 401 Access Denied") << challenged;
  EXPECT_NE(challenged.find("\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n"), std::string::npos)
      << challenged;
  // The empty user and password in "-u :" make curl take the identity from the ticket cache.
  const std::string logged = sh(env + "curl -s --max-time 20 --negotiate -u : '" + session_url + "'");
  EXPECT_NE(logged.find("id=\"redir\""), std::string::npos) << logged;
  // "/login.htm" has 10 characters, so the piece starts at the question mark, and it leaves out
  // the last character of the target. A target "/login.htm?sid=7&" of 17 characters gives the six
  // of "?sid=7". Finding it in the page shows that the login went into the session the redirect
  // had opened.
  EXPECT_NE(logged.find(target.substr(10, target.size() - 11) + "&amp;area=self&amp;action=firstpage"), std::string::npos)
      << logged;
  // As a browser does it in one go, following the redirect.
  const std::string trace = sh(env + "curl -sv --max-time 20 --negotiate -u : -L " + url);
  // curl -v marks the response headers with "< ", so these are status lines of the server and not
  // page text.
  const size_t first = trace.find("< HTTP/1.1 301"), done = trace.find("< HTTP/1.1 200");
  ASSERT_NE(first, std::string::npos) << trace;
  ASSERT_NE(done, std::string::npos) << trace;
  EXPECT_LT(first, done);
  EXPECT_NE(trace.find("id=\"redir\""), std::string::npos) << trace;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("session login | user(bob@TEST.REALM) method(sso)"); }, 5000))
      << svc.inst.log();
  // Not waited for: the test counts on this line being there once the login line above has been
  // seen.
  EXPECT_TRUE(svc.inst.log_has("AUTH: SSO: Credential name received from client: bob@TEST.REALM")) << svc.inst.log();

  // A principal the realm knows but no account of the service names: refused, and logged with its name.
  const std::string eve_cache = "KRB5CCNAME=FILE:" + dir + "/eve.ccache ";
  int eve_rc = 1;
  sh("echo eve-kx | " + env + eve_cache + "/usr/bin/kinit eve@TEST.REALM", &eve_rc);
  ASSERT_EQ(eve_rc, 0) << read_all(dir + "/kdc.log");
  const std::string eve = sh(env + eve_cache + "curl -s --max-time 20 --negotiate -u : -L " + url);
  EXPECT_EQ(eve.find("id=\"redir\""), std::string::npos) << eve;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("access attempt failed | ip(127.0.0.1) account(eve@TEST.REALM)"); },
                       5000))
      << svc.inst.log();

  // Without the keytab there are no Kerberos credentials (at the acquiring, or at the accepting when
  // gss-ntlmssp gave NTLM ones): the form path follows.
  std::filesystem::rename(dir + "/http.keytab", dir + "/gone.keytab");
  // bob's ticket is still in the cache, so what is missing is on the service's side alone. The
  // service was not restarted, so the check also shows that the loss of the keytab takes effect
  // while it runs.
  const std::string fallback = sh(env + "curl -s --max-time 20 --negotiate -u : -L " + url);
  EXPECT_NE(fallback.find("id=\"loginform\""), std::string::npos) << fallback;
  EXPECT_TRUE(wait_for([&] {
    return svc.inst.log_has("AUTH: SSO: AcquireCreds failed: 0x8009030e") ||
           svc.inst.log_has("AUTH: SSO: AcceptSecurityContext failed");
  }, 5000)) << svc.inst.log();
}

TEST(LoginRun, NtlmSingleSignOn) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/gssntlmssp/gssntlmssp.so"))
    GTEST_SKIP() << "needs gss-ntlmssp";
  if (sh("curl -V").find("NTLM") == std::string::npos) GTEST_SKIP() << "curl without NTLM";
  kxtest::temp_folder users;
  write_file(users.path + "/ntlm_users", "KXTEST:carol:carol-pw\n");
  ::setenv("NTLM_USER_FILE", (users.path + "/ntlm_users").c_str(), 1);
  // A failed answer meets a Digest challenge, so a refusal is a 401.
  login_service svc("<sso_enabled>true</sso_enabled><formauth_enabled>false</formauth_enabled>");
  // The doubled backslash is one in the file: the account is named domain, backslash, user, the
  // form in which the log reports the name from the client. The file must be there before start().
  write_file(svc.inst.dir + "/config/users/5003.x", "<user><id>5003</id><typeid>3899995</typeid><password>unused</password>"
                                                    "<nv><ui><name>KXTEST\\carol</name><no_password>true</no_password></ui></nv></user>");
  const bool started = svc.start();
  ::unsetenv("NTLM_USER_FILE");
  ASSERT_TRUE(started) << read_all(svc.out);

  const std::string url = svc.base() + "/login.htm";
  // curl adds a line break and the status of the last response, so the result ends in "\n200" or
  // "\n401" whatever the page holds. The single quotes keep the shell from taking the backslash in
  // the user name.
  const auto sign_in = [&](const std::string& credentials) {
    return sh("curl -s -w '\\n%{http_code}' --max-time 20 --ntlm -u '" + credentials + "' -L " + url);
  };
  // The right password signs in, through the redirect to the session, the NTLM challenge and the answer.
  const std::string signed_in = sign_in("KXTEST\\carol:carol-pw");
  EXPECT_NE(signed_in.find("id=\"redir\""), std::string::npos) << signed_in << svc.inst.log();
  EXPECT_TRUE(signed_in.ends_with("\n200")) << signed_in;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("session login | user(KXTEST\\carol) method(sso)"); }, 5000))
      << svc.inst.log();
  // The line break at the end of the search text makes sure nothing follows the name in the log.
  EXPECT_TRUE(svc.inst.log_has("AUTH: SSO: Credential name received from client: KXTEST\\carol\n")) << svc.inst.log();
  EXPECT_TRUE(svc.inst.log_has("AUTH: SSO: Package Name = NTLM")) << svc.inst.log();

  // Wrong passwords are refused and counted with the address: the third holds it back, so that
  // even the right password and a right form login from there are refused for a while.
  for (int i = 0; i < 3; ++i) {
    const std::string refused = sign_in("KXTEST\\carol:wrong-pw");
    EXPECT_TRUE(refused.ends_with("\n401")) << refused;
    EXPECT_EQ(refused.find("id=\"redir\""), std::string::npos) << refused;
  }
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("access attempt failed | ip(127.0.0.1) account(KXTEST\\carol)"); }, 5000))
      << svc.inst.log();
  // The credentials are those that signed in above, and the status is the same 401 a wrong
  // password gets, so the log line is what shows that the address was held back.
  const std::string held = sign_in("KXTEST\\carol:carol-pw");
  EXPECT_TRUE(held.ends_with("\n401")) << held;
  EXPECT_TRUE(wait_for([&] { return svc.inst.log_has("held back after failed sign-ins"); }, 5000)) << svc.inst.log();
  // --data makes this a POST with Pat's valid form login. The page must carry the lockout mark,
  // which shows that the hold covers the address and not just carol's account.
  const std::string form = sh("curl -s --max-time 20 --data 'user=Pat&pass=pw' " + svc.base() + "/login_form.htm");
  EXPECT_NE(form.find("id=lockout"), std::string::npos) << form;
}
