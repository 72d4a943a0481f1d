// The login pages served by this process's listener on loopback: the form with its lock-out (a
// settable clock), remember-me, guest and no-autologin visits through curl and Python's http.client,
// Digest logins at /login.htm through curl --digest and a Python client that replays a used nonce,
// the session limit over a real connection, single sign-on without credentials, a local system
// account made with useradd, and the "login.challenge" page of a challenge link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/client_log.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/threadpool.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "config/sitesettings_obj.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/bad_write.h"
#include "harness/local_account.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "platform/logon.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "web/pages/login/login_failures.h"
#include "web/pages/login/login_form.h"
#include "web/pages/login/login_page.h"
#include "web/pages/login/login_session.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/digest_nonce.h"
#include "web/server/signin_report.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/server/web_listener.h"
#include "web/server/web_session.h"
#include "web/server/webresource.h"
#include "web/server/webresource_startup.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"
#include "harness/log_tap.h"

using webtest::body_of;
using webtest::head_field;
using webtest::socket_pair;
using webtest::status_line;

namespace {

uint16_t g_port = 0;
std::atomic<int64_t> g_now{1'700'000'000};
int64_t test_clock() { return g_now.load(); }

int bind_loopback(uint16_t& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

unsigned plain_setup(const xml_obj*, MemQ&, web_binding_set& set) {
  auto b = std::make_unique<web_binding>();
  b->kind = web_kind_http;
  b->socket = bind_loopback(g_port);
  set.bindings.push_back(std::move(b));
  set.ranges = {{0, 0xFFFFFFFFu, 0}};
  set.ranges_loaded = true;
  return 0;
}

std::string sh(const std::string& cmd, int* rc = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// One request on a new connection from the address `from`; what came back.
std::string exchange(const std::string& request, const char* from = "127.0.0.1") {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &b.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out = "(no connection)";
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    size_t off = 0;
    while (off < request.size()) {
      const ssize_t n = ::send(s, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    out = socket_pair::read_fd(s, 30000);  // a first sign-in hashes its password: slow when loaded
  }
  ::close(s);
  return out;
}

std::string get(const std::string& uri, const std::string& extra = "", const char* from = "127.0.0.1") {
  return exchange("GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kx-test\r\n" + extra + "\r\n", from);
}

std::string post_form(const std::string& body, const std::string& extra = "") {
  return exchange("POST /login_form.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kx-test\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
}

// The "name=value" pairs of the reply's Set-Cookie fields, as a Cookie header value.
std::string cookies_of(const std::string& reply) {
  std::string out;
  const std::string key = "\r\nSet-Cookie: ";
  for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
    const size_t from = at + key.size();
    out += (out.empty() ? "" : "; ") + reply.substr(from, reply.find_first_of(";\r", from) - from);
  }
  return out;
}

// The session id that follows the first `marker` of the text ("" when none).
std::string sid_after(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  const size_t end = text.find_first_not_of("-0123456789", from);
  return text.substr(from, end - from);
}

bool logged_in(const std::string& reply) {
  return status_line(reply) == "HTTP/1.1 200 ok" && reply.find("id=\"redir\"") != std::string::npos;
}
bool form_shown(const std::string& reply) {
  return status_line(reply) == "HTTP/1.1 200 ok" && reply.find("id=\"loginform\"") != std::string::npos;
}

// Captures at debug level, where the sign-in traces are written.
struct debug_log_capture : kx_test::log_tap {
  debug_log_capture() : kx_test::log_tap(service_logger(), spdlog::level::debug) {}
};

// A system account (`local`) has "nv/ui/no_password" "true" and a password of no use.
config_ref add_user(uint32_t type, int64_t id, const char* name, const std::string& extra, bool local = false) {
  config_ref r(config_create_object(type, id));
  const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                           extra + (local ? "<password>unused</password>" : "") + "<nv><ui><name>" + name + "</name>" +
                           (local ? "<no_password>true</no_password>" : "") + "</ui></nv></r>";
  EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << name;
  cfg_users().insert(r.get());
  return r;
}

void server_settings(const std::string& body) {
  config_ref site(new kx6_sitesettings_obj(14005758096));
  ASSERT_TRUE(site->attach_tree(xml_parse(("<misc>" + body + "</misc>").c_str()), true));
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
}

class LoginPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new kx_test::temp_folder;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_->path);
    std::filesystem::copy(kx_test::source_path("web/files"), tmp_->path, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(tmp_->path + "/internal/templates");
    std::filesystem::copy(kx_test::source_path("web/templates"), tmp_->path + "/internal/templates");
    std::ofstream(tmp_->path + "/config.xml") << "<config><server><port>8080</port><secure>false</secure></server>"
                                                 "<server><port>9443</port><secure>true</secure></server></config>";
    platform::set_keys_folder(tmp_->path + "\\keys");
    tpl_registry_reset();
    tpl_startup_load();
    if (!webresource_chain_get().sealed()) webresource_chain_build(webresource_chain_get());
    login_pages_install();
    web_listener_hooks_get().setup = plain_setup;
    g_port = 0;
    reload_ = platform::event::create(true, false).release();
    pool_ = new kx::ThreadpoolDynamic;
    pool_->start();
    thread_ = new std::thread([] { web_listener::run(*pool_, reload_, nullptr); });
    for (int i = 0; i < 500 && !g_port; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static void TearDownTestSuite() {
    reload_->set();
    thread_->join();
    pool_->shutdown(10000);
    delete thread_;
    delete pool_;
    delete reload_;
    web_listener_hooks_get().setup = nullptr;
    cgi_set_challenge_page(nullptr);
    tpl_registry_reset();
    platform::set_keys_folder(".\\keys");
    std::filesystem::current_path(old_cwd_);
    delete tmp_;
  }
  void SetUp() override {
    g_now = 1'700'000'000;
    digest_nonce_set_clock(test_clock);
    digest_nonce_clear();
    login_failure_clear();
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    cfg_users().clear();
    cfg_sessions().clear();
    add_user(KX6_ADMIN_TYPEID, 1001, "Admin", "<password>secret</password>");
    add_user(KX6_USER_TYPEID, 1002, "Pat", "<password>pw</password><accessmap><monitors>1</monitors></accessmap>");
    add_user(KX6_USER_TYPEID, 1003, "Guest", "<password></password><isguest>true</isguest>");
    add_user(KX6_USER_TYPEID, 1004, "bob@corp", "", true);
    server_settings("");
  }
  void TearDown() override {
    digest_nonce_set_clock(nullptr);
    digest_nonce_clear();
    runtime_event_switches_reset();
    cfg_users().clear();
    cfg_sessions().clear();
    cfg_singletons_clear();
  }
  static std::string base() { return "http://127.0.0.1:" + std::to_string(g_port); }

  static kx_test::temp_folder* tmp_;
  static std::filesystem::path old_cwd_;
  static platform::event* reload_;
  static kx::ThreadpoolDynamic* pool_;
  static std::thread* thread_;
};
kx_test::temp_folder* LoginPages::tmp_;
std::filesystem::path LoginPages::old_cwd_;
platform::event* LoginPages::reload_;
kx::ThreadpoolDynamic* LoginPages::pool_;
std::thread* LoginPages::thread_;

}  // namespace

TEST_F(LoginPages, FormChecksPasswordsAndLocksOutAfterThreeFailuresForLongerEachTime) {
  ASSERT_NE(g_port, 0);
  const std::string form = get("/login_form.htm");
  ASSERT_TRUE(form_shown(form)) << form;
  EXPECT_NE(form.find("data-port=\"9443\""), std::string::npos);
  EXPECT_EQ(form.find("id=badlogin"), std::string::npos);
  EXPECT_EQ(form.find("id=guest"), std::string::npos);

  struct Case {
    const char* body;
    bool in;
  } cases[] = {
      {"user=Pat&pass=pw", true},        {"user=pat&pass=pw", true},          {"user=+Pat+&pass=pw", false},
      {"a=Pat&b=pw", true},              {"user=Pat&pass=PW", false},         {"user=Nobody&pass=pw", false},
      {"user=&pass=pw", false},          {"user=Pat", false},                 {"user=Admin&pass=secret&x=1", true},
      {"user=Admin&pass=secre%74", true}, {"user=Guest&pass=", false},
      {"user=Admin&pass=", false},  // an empty password signs nobody in, even one stored empty (Guest)
  };
  for (const Case& c : cases) {
    login_failure_clear();
    const std::string r = post_form(c.body);
    EXPECT_EQ(logged_in(r), c.in) << c.body << "\n" << r.substr(0, 300);
    if (!c.in) {
      EXPECT_TRUE(form_shown(r)) << c.body;
    }
  }

  // Through Python's http.client: three failures, then even the right password shows the lock-out.
  login_failure_clear();
  const std::string script =
      "import http.client,sys\n"
      "def post(body):\n"
      "  c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]),timeout=10)\n"
      "  c.request('POST','/login_form.htm',body,{'Content-Type':'application/x-www-form-urlencoded'})\n"
      "  r=c.getresponse(); t=r.read().decode()\n"
      "  return 'in' if 'id=\"redir\"' in t else 'lock' if 'id=lockout' in t else 'bad' if 'id=badlogin' in t else 'form'\n"
      "print(' '.join(post(b) for b in sys.argv[2:]))\n";
  std::ofstream(tmp_->path + "/post.py") << script;
  const std::string py = "/usr/bin/python3 " + tmp_->path + "/post.py " + std::to_string(g_port) + " ";
  EXPECT_EQ(sh(py + "user=Pat\\&pass=x user=Pat\\&pass=y user=Pat\\&pass=z user=Pat\\&pass=pw"), "bad bad bad lock\n");
  EXPECT_EQ(login_failure_count("127.0.0.1"), 3u);
  g_now += 10;
  EXPECT_EQ(sh(py + "user=Pat\\&pass=pw"), "lock\n");
  g_now += 1;  // the lock-out ran out; the next failure holds the address back twice as long
  EXPECT_EQ(sh(py + "user=Pat\\&pass=x user=Pat\\&pass=pw"), "bad lock\n");
  EXPECT_EQ(login_failure_count("127.0.0.1"), 4u);
  g_now += 20;
  EXPECT_EQ(sh(py + "user=Pat\\&pass=pw"), "lock\n");
  g_now += 1;
  EXPECT_EQ(sh(py + "user=Pat\\&pass=pw"), "in\n");  // a success clears the address
  EXPECT_EQ(login_failure_count("127.0.0.1"), 0u);
}

// The held-back form says whose failures hold the sign-in back and for how long: the address's own,
// or the account's from other addresses (the new address then has none of its own, and the wait may
// be minutes).
TEST_F(LoginPages, AHeldBackFormSaysWhoseFailuresHoldItAndForHowLong) {
  ASSERT_NE(g_port, 0);
  const auto lockout_of = [](const std::string& reply) {
    const size_t at = reply.find("<p class=error id=lockout>");
    return at == std::string::npos ? std::string("(none)") : reply.substr(at + 26, reply.find("</p>", at) - at - 26);
  };
  const auto post_from = [](const char* from, const std::string& body) {
    return exchange("POST /login_form.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    from);
  };
  login_failure_clear();
  for (const char* wrong : {"x", "y", "z"}) post_form(std::string("user=Pat&pass=") + wrong);
  EXPECT_EQ(lockout_of(post_form("user=Pat&pass=pw")),
            "Too many failed sign-ins from this address. Try again in 11 seconds.");
  login_failure_clear();
  // Five addresses, one wrong password each: the account is held back for an address it never
  // signed in from, the address itself is not.
  for (int a = 2; a <= 6; ++a) post_from(("127.0.0." + std::to_string(a)).c_str(), "user=Pat&pass=guess");
  const std::string fresh = post_from("127.0.0.7", "user=Pat&pass=pw");
  EXPECT_EQ(lockout_of(fresh),
            "Too many failed sign-ins to this account. Try again in 11 seconds, or from an address this account "
            "has signed in from before.")
      << fresh;
  EXPECT_EQ(lockout_of(post_from("127.0.0.7", "user=Ida&pass=x")), "(none)");
  // Failures each past the hold before them grow it to its longest, which reads in minutes.
  for (int a = 2; a <= 6; ++a)
    for (int k = 0; k < 4; ++k) {
      g_now += 1000;
      post_from(("127.0.0." + std::to_string(a)).c_str(), "user=Pat&pass=guess");
    }
  EXPECT_EQ(lockout_of(post_from("127.0.0.8", "user=Pat&pass=pw")),
            "Too many failed sign-ins to this account. Try again in 15 minutes, or from an address this account "
            "has signed in from before.");
  login_failure_clear();
}

TEST_F(LoginPages, FailedSignInsAreLoggedOncePerAddressAndInterval) {
  ASSERT_NE(g_port, 0);
  signin_report_set_interval(60);
  debug_log_capture log;
  for (const char* body : {"user=Pat&pass=x", "user=Pat&pass=y", "user=Admin&pass=z", "user=Pat&pass=pw"})
    post_form(body);
  EXPECT_TRUE(log.has("access attempt failed | ip(127.0.0.1) account(Pat)\n")) << log.text.str();
  EXPECT_EQ(log.text.str().find("access attempt failed", log.text.str().find("access attempt failed") + 1),
            std::string::npos)
      << log.text.str();
  // The failures after the first, the held-back try of the right password among them, in one line.
  g_now += 60;
  signin_report_tick();
  EXPECT_TRUE(log.has("access attempts failed | ip(127.0.0.1) count(3) accounts(Pat, Admin) seconds(60)"))
      << log.text.str();
  signin_report_set_interval(60);
}

// A login cookie that does not read is read once per request of the form: one line, and no
// repeat counted for the interval's summary, whether the form then tries the automatic login or not.
TEST_F(LoginPages, ALoginCookieThatDoesNotReadIsReadOncePerForm) {
  ASSERT_NE(g_port, 0);
  client_log_set_clock(test_clock);
  client_log_set_interval(60);
  const std::string cookie = "Cookie: KxUser=FFFFFFFF00; KxToken=" + std::string(32, 'a') + "\r\n";
  const char* const uris[] = {"/login_form.htm", "/login_form.htm?noautologin"};
  const char* const from[] = {"127.0.0.41", "127.0.0.42"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(uris[i]);
    kx_test::log_tap log(service_logger());
    EXPECT_TRUE(form_shown(get(uris[i], cookie, from[i])));
    EXPECT_EQ(log.count("rand_decrypt: initial check failed!"), 1u) << log.text.str();
    g_now += 60;
    client_log_tick();
    EXPECT_EQ(log.count(" repeated "), 0u) << log.text.str();
  }
  client_log_set_clock(nullptr);
}

TEST_F(LoginPages, APageOfAnotherOriginCannotSignIn) {
  ASSERT_NE(g_port, 0);
  const std::string port = std::to_string(g_port);
  for (const std::string& from : {"Origin: http://127.0.0.1:" + std::to_string(g_port + 1) + "\r\n",
                                  "Origin: http://127.0.0.2:" + port + "\r\n", std::string("Origin: null\r\n"),
                                  std::string("Sec-Fetch-Site: cross-site\r\n")}) {
    SCOPED_TRACE(from);
    const std::string r = post_form("user=Pat&pass=pw", from);
    EXPECT_EQ(status_line(r), "HTTP/1.1 403 Access Forbidden");
    EXPECT_EQ(cookies_of(r), "");
  }
  EXPECT_EQ(cfg_sessions().count(), 0u);
  EXPECT_EQ(login_failure_count("127.0.0.1"), 0u) << "a refused request is no sign-in";
  // The form's own page, as the browser names it.
  EXPECT_TRUE(logged_in(post_form("user=Pat&pass=pw", "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n")));
}

TEST_F(LoginPages, AnOwnerSigningInOftenGivesAttackersElsewhereNoFreshCount) {
  // Second by second for 90 s: Pat signs in through the form every 5 s from 127.0.0.1, while eight
  // other addresses each try a wrong password whenever the form lets them.
  login_failure_clear();
  int checked = 0, owner_in = 0, owner_tries = 0;
  for (int t = 0; t < 90; ++t, ++g_now) {
    if (t % 5 == 0) {
      ++owner_tries;
      owner_in += logged_in(post_form("user=Pat&pass=pw", "Connection: close\r\n"));
    }
    for (int a = 2; a <= 9; ++a) {
      const std::string from = "127.0.0." + std::to_string(a);
      const std::string body = "user=Pat&pass=guess" + std::to_string(t * 10 + a);
      const std::string r = exchange("POST /login_form.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body,
                                     from.c_str());
      if (r.find("id=badlogin") != std::string::npos) ++checked;
    }
  }
  std::printf("through the form: %d wrong passwords checked in 90 s from 8 addresses; the owner in %d of %d times\n",
              checked, owner_in, owner_tries);
  // The account's five, then one after each of its holds (10, 20, 40 s) that ends within the 90 s.
  EXPECT_LE(checked, 8);
  EXPECT_GE(checked, 5) << "the attempts reached the form";
  EXPECT_EQ(owner_in, owner_tries);
  login_failure_clear();
}

TEST_F(LoginPages, RememberMeGuestAndNoAutologin) {
  ASSERT_NE(g_port, 0);
  const std::string remembered = post_form("user=Pat&pass=pw&remember_me=true");
  ASSERT_TRUE(logged_in(remembered)) << remembered;
  EXPECT_NE(remembered.find("\r\nSet-Cookie: KxUser="), std::string::npos);
  EXPECT_NE(remembered.find("; expires="), std::string::npos);
  EXPECT_NE(remembered.find("; HttpOnly; SameSite = Strict\r\n"), std::string::npos);
  const std::string session_only = post_form("user=Pat&pass=pw");
  ASSERT_TRUE(logged_in(session_only));
  EXPECT_EQ(session_only.find("; expires="), std::string::npos);

  // The redirect names the new form session, bound to the cookies.
  const std::string sid = sid_after(remembered, "/cfg/cgi?sid=");
  ASSERT_FALSE(sid.empty());
  EXPECT_NE(remembered.find("sid=" + sid + "&amp;area=self&amp;action=firstpage"), std::string::npos);
  config_ref s = cfg_sessions().find(std::stoll(sid));
  ASSERT_TRUE(s);
  const auto* vs = static_cast<const kx6_viewstate_obj*>(s.get());
  EXPECT_EQ(vs->auth_kind, web_login_form);
  EXPECT_EQ(vs->user_id, 1002);
  EXPECT_TRUE(vs->cookie_bound);
  // The session knows the browser's sign-in by its token, so that a sign-out ends its siblings.
  EXPECT_EQ(vs->browser_login.size(), 32u);
  EXPECT_NE(remembered.find("KxToken=" + vs->browser_login), std::string::npos) << remembered;

  // curl sends the cookies back. While the browser's session lives, the form says who is signed in
  // and leads into that session; nothing new opens.
  const std::string cookies = cookies_of(remembered);
  const std::string curl = "curl -s --max-time 10 -A kx-test -b '" + cookies + "' ";
  const size_t sessions_before = cfg_sessions().get_all().size();
  const std::string signed_in = sh("curl -s -i --max-time 10 -A kx-test -b '" + cookies + "' " + base() + "/login_form.htm");
  EXPECT_NE(signed_in.find("You are signed in as <strong id=\"signedinuser\">Pat</strong>."), std::string::npos)
      << signed_in;
  EXPECT_NE(signed_in.find("href=\"/cfg/cgi?sid=" + sid + "&amp;area=self&amp;action=firstpage\""), std::string::npos)
      << signed_in;
  EXPECT_NE(signed_in.find("id=\"otheruser\" href=\"/login_form.htm?noautologin\""), std::string::npos) << signed_in;
  EXPECT_EQ(signed_in.find("id=\"redir\""), std::string::npos);
  EXPECT_EQ(cfg_sessions().get_all().size(), sessions_before) << "no session was opened";
  // The pair turned over as at a sign-in: the session counts as the new pair's, a copy of the old
  // one is refused.
  const std::string turned = cookies_of(signed_in);
  ASSERT_NE(turned.find("KxToken="), std::string::npos) << signed_in;
  const std::string old_token = cookies.substr(cookies.find("KxToken=") + 8, 32);
  EXPECT_EQ(turned.find(old_token), std::string::npos) << "a new token";
  EXPECT_NE(turned.find("KxToken=" + vs->browser_login), std::string::npos) << turned;
  EXPECT_NE(sh(curl + base() + "/login_form.htm").find("id=\"loginform\""), std::string::npos);
  // Once the session has gone, the remembered login signs in without password; not under another
  // User-Agent, not with ?noautologin.
  cfg_sessions().remove(std::stoll(sid));
  const std::string relogin = sh("curl -s -i --max-time 10 -A kx-test -b '" + turned + "' " + base() + "/login_form.htm");
  EXPECT_NE(relogin.find("id=\"redir\""), std::string::npos) << relogin;
  EXPECT_NE(sh("curl -s --max-time 10 -A other -b '" + cookies + "' " + base() + "/login_form.htm").find("id=\"loginform\""),
            std::string::npos);
  EXPECT_NE(sh(curl + base() + "/login_form.htm?noautologin").find("id=\"loginform\""), std::string::npos);
  const std::string relogin_sid = sid_after(relogin, "/cfg/cgi?sid=");
  ASSERT_FALSE(relogin_sid.empty()) << relogin;
  config_ref first = cfg_sessions().find(std::stoll(relogin_sid));
  ASSERT_TRUE(first);
  const auto* first_vs = static_cast<const kx6_viewstate_obj*>(first.get());
  {
    // Signing in again in the same browser turns the token over; the first session goes with it.
    const std::string before = first_vs->browser_login;
    const std::string again = sh("curl -s -i --max-time 10 -A kx-test -b 'KxToken=" + before +
                                 "' --data 'user=Pat&pass=pw&remember_me=true' " + base() + "/login_form.htm");
    const std::string sid2 = sid_after(again, "/cfg/cgi?sid=");
    ASSERT_FALSE(sid2.empty()) << again;
    config_ref s2 = cfg_sessions().find(std::stoll(sid2));
    ASSERT_TRUE(s2);
    const std::string token2 = static_cast<const kx6_viewstate_obj*>(s2.get())->browser_login;
    EXPECT_NE(token2, "");
    EXPECT_NE(token2, before);
    EXPECT_NE(again.find("KxToken=" + token2), std::string::npos) << again;
    EXPECT_EQ(first_vs->browser_login, token2) << "the first session now counts as the new sign-in's";

    // Another user signing in in this browser replaces its sessions, as a sign-out would end them.
    const std::string admin = sh("curl -s -i --max-time 10 -A kx-test -b 'KxToken=" + token2 +
                                 "' --data 'user=Admin&pass=secret' " + base() + "/login_form.htm");
    const std::string admin_sid = sid_after(admin, "/cfg/cgi?sid=");
    ASSERT_FALSE(admin_sid.empty()) << admin;
    EXPECT_FALSE(cfg_sessions().find(std::stoll(sid2))) << "Pat's session of this browser ended";
    EXPECT_FALSE(cfg_sessions().find(std::stoll(relogin_sid)));
    EXPECT_TRUE(cfg_sessions().find(std::stoll(admin_sid)));
    const std::string now_admin = sh("curl -s --max-time 10 -A kx-test -b '" + cookies_of(admin) + "' " + base() +
                                     "/login_form.htm");
    EXPECT_NE(now_admin.find("<strong id=\"signedinuser\">Admin</strong>"), std::string::npos) << now_admin;
    EXPECT_NE(now_admin.find("sid=" + admin_sid + "&amp;"), std::string::npos) << now_admin;
  }

  // The guest link logs in "Guest" only while guest logins are on.
  EXPECT_NE(sh("curl -s --max-time 10 " + base() + "/login_form.htm?guestlogin").find("id=\"loginform\""), std::string::npos);
  server_settings("<defaults><guest_login>true</guest_login></defaults>");
  const std::string form = get("/login_form.htm");
  EXPECT_NE(form.find("id=guest"), std::string::npos);
  const std::string guest = sh("curl -s -i --max-time 10 " + base() + "/login_form.htm?guestlogin");
  EXPECT_NE(guest.find("id=\"redir\""), std::string::npos) << guest;
  const std::string guest_sid = sid_after(guest, "/cfg/cgi?sid=");
  ASSERT_FALSE(guest_sid.empty());
  config_ref gs = cfg_sessions().find(std::stoll(guest_sid));
  ASSERT_TRUE(gs);
  EXPECT_EQ(static_cast<const kx6_viewstate_obj*>(gs.get())->user_id, 1003);
  // Without an account "Guest" the form offers no guest link, and the link signs nobody in.
  cfg_users().remove(1003);
  EXPECT_EQ(get("/login_form.htm").find("id=guest"), std::string::npos);
  EXPECT_TRUE(form_shown(get("/login_form.htm?guestlogin")));
}

TEST_F(LoginPages, ADamagedCookieKeyEndsRememberedLoginsAndTheFormSaysWhy) {
  ASSERT_NE(g_port, 0);
  const std::string remembered = post_form("user=Pat&pass=pw&remember_me=true");
  ASSERT_TRUE(logged_in(remembered)) << remembered;
  const std::string session_only = post_form("user=Pat&pass=pw");
  ASSERT_TRUE(logged_in(session_only)) << session_only;
  const std::string sid = sid_after(session_only, "/cfg/cgi?sid=");
  const std::string curl = "curl -s --max-time 10 -A kx-test -b '" + cookies_of(remembered) + "' ";
  const std::string key = platform::native_path(platform::keys_folder() + "\\kxcookies");
  std::ofstream(key, std::ios::binary | std::ios::trunc) << "not a key";
  // A browser with an open page is sent to the form without its automatic login: the first
  // request after the damage, and it is told too.
  const std::string sent = get("/login_form.htm?noautologin", "Cookie: " + cookies_of(remembered) + "\r\n");
  EXPECT_TRUE(form_shown(sent)) << sent;
  EXPECT_NE(sent.find("id=\"keyreset\""), std::string::npos) << sent;
  // The remembered login no longer reads: the form, with the reason.
  const std::string page = sh(curl + "-i " + base() + "/login_form.htm");
  EXPECT_NE(page.find("id=\"loginform\""), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"keyreset\""), std::string::npos) << page;
  EXPECT_NE(page.find("sign-in cookies of this server was damaged"), std::string::npos) << page;
  EXPECT_TRUE(std::filesystem::exists(key + ".damaged"));
  // Each browser is told once: the page's own cookie marks it as told.
  const std::string told = cookies_of(page);
  ASSERT_NE(told.find("KxKeyReset="), std::string::npos) << page;
  EXPECT_EQ(sh(curl + "-b '" + told + "' " + base() + "/login_form.htm").find("id=\"keyreset\""), std::string::npos);

  // Every other browser whose cookies went with the key is told as well, also on the form a
  // refused session leads to, and once only.
  const struct {
    const char* what;
    std::string cookie;
    const char* uri;
  } others[] = {
      {"session cookie", "sid=" + sid, "/login_form.htm"},
      {"session and login cookies", cookies_of(session_only), "/login_form.htm?noautologin"},
  };
  for (const auto& o : others) {
    SCOPED_TRACE(o.what);
    const std::string first = get(o.uri, "Cookie: " + o.cookie + "\r\n");
    EXPECT_TRUE(form_shown(first)) << first;
    EXPECT_NE(first.find("id=\"keyreset\""), std::string::npos) << first;
    const std::string again = get(o.uri, "Cookie: " + o.cookie + "; " + cookies_of(first) + "\r\n");
    EXPECT_TRUE(form_shown(again)) << again;
    EXPECT_EQ(again.find("id=\"keyreset\""), std::string::npos) << again;
  }
  // The forms a failed or held-back sign-in shows say it too, to a browser not yet told.
  {
    const std::string cookie = "Cookie: " + cookies_of(remembered) + "\r\n";
    const std::string failed = post_form("user=Pat&pass=wrong", cookie);
    EXPECT_NE(failed.find("id=badlogin"), std::string::npos) << failed;
    EXPECT_NE(failed.find("id=\"keyreset\""), std::string::npos) << failed;
    post_form("user=Pat&pass=wrong");
    post_form("user=Pat&pass=wrong");
    const std::string held = post_form("user=Pat&pass=pw", cookie);
    EXPECT_NE(held.find("id=lockout"), std::string::npos) << held;
    EXPECT_NE(held.find("id=\"keyreset\""), std::string::npos) << held;
    login_failure_clear();
  }
  // A visitor who never had a cookie of this server, after the first form was shown, sees the plain form.
  EXPECT_EQ(get("/login_form.htm").find("id=\"keyreset\""), std::string::npos);
}

TEST_F(LoginPages, DigestLoginAtTheLoginPage) {
  ASSERT_NE(g_port, 0);
  // Form logins on: a failed Digest login goes to the form.
  const std::string moved = get("/login.htm");
  EXPECT_EQ(status_line(moved), "HTTP/1.1 301 Resource has been moved");
  EXPECT_EQ(head_field(moved, "Location"), "/login_form.htm");

  server_settings("<formauth_enabled>false</formauth_enabled>");
  const std::string challenge = get("/login.htm");
  EXPECT_EQ(status_line(challenge), "HTTP/1.1 401 Access Denied");
  EXPECT_NE(head_field(challenge, "WWW-Authenticate").find("stale=\"FALSE\""), std::string::npos) << challenge;

  int rc = 0;
  const std::string ok = sh("curl -s --max-time 10 --digest -u Pat:pw " + base() + "/login.htm", &rc);
  EXPECT_NE(ok.find("id=\"redir\""), std::string::npos) << ok;
  EXPECT_EQ(sh("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --digest -u Pat:nope " + base() + "/login.htm"), "401");
  // An account whose password is empty (Guest) does not sign in with it.
  EXPECT_EQ(sh("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --digest -u Guest: " + base() + "/login.htm"), "401");

  // A Python client answers the challenge itself, then replays the nonce for a second login.
  const std::string script =
      "import http.client,hashlib,re,sys\n"
      "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
      "def req(auth=None):\n"
      "  c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]),timeout=10)\n"
      "  c.request('GET','/login.htm',headers={'Authorization':auth} if auth else {})\n"
      "  r=c.getresponse(); r.read(); return r\n"
      "r=req(); v=r.getheader('WWW-Authenticate')\n"
      "realm=re.search('realm=\"([^\"]*)\"',v).group(1); nonce=re.search('nonce=\"([^\"]*)\"',v).group(1)\n"
      "def auth(nc):\n"
      "  ha1=h('Pat:'+realm+':pw'); ha2=h('GET:/login.htm')\n"
      "  resp=h(':'.join([ha1,nonce,nc,'abc','auth',ha2]))\n"
      "  return 'Digest username=\"Pat\", realm=\"%s\", nonce=\"%s\", uri=\"/login.htm\", qop=auth, nc=%s, cnonce=\"abc\", response=\"%s\"'%(realm,nonce,nc,resp)\n"
      "print(r.status, req(auth('00000001')).status, req(auth('00000002')).status)\n";
  std::ofstream(tmp_->path + "/digest.py") << script;
  EXPECT_EQ(sh("/usr/bin/python3 " + tmp_->path + "/digest.py " + std::to_string(g_port)), "401 200 401\n");
}

TEST_F(LoginPages, SessionLimitOverARealConnection) {
  ASSERT_NE(g_port, 0);
  config_ref pat = cfg_users().find(1002);
  // Sessions still in a single sign-on handshake do not count.
  for (size_t i = 0; i < web_session_limit; ++i) ASSERT_TRUE(session_create(nullptr, nullptr, nullptr, web_login_sso, false));
  for (size_t i = 1; i < web_session_limit; ++i) ASSERT_TRUE(session_create(nullptr, nullptr, pat.get(), web_login_form, false));
  EXPECT_TRUE(logged_in(post_form("user=Pat&pass=pw")));  // the 1024th
  const std::string refused = post_form("user=Pat&pass=pw");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 500 Err") << refused.substr(0, 200);
  EXPECT_EQ(head_field(refused, "Connection"), "close");
  // One more handshake session replaces the oldest; those expire after 60 s unused.
  EXPECT_TRUE(session_create(nullptr, nullptr, nullptr, web_login_sso, false));
  EXPECT_EQ(cfg_sessions().count(), 2 * web_session_limit);
  EXPECT_EQ(web_session_expire(uint32_t(g_now + 61), 15), web_session_limit);
  EXPECT_EQ(cfg_sessions().count(), web_session_limit);
}

TEST_F(LoginPages, SingleSignOnWithoutCredentialsFallsBack) {
  ASSERT_NE(g_port, 0);
  debug_log_capture log;
  const std::string keytab = tmp_->path + "/none.keytab";
  ::setenv("KRB5_KTNAME", ("FILE:" + keytab).c_str(), 1);
  server_settings("<sso_enabled>true</sso_enabled>");
  const std::string start = get("/login.htm");
  ASSERT_EQ(status_line(start), "HTTP/1.1 301 Resource has been moved") << start;
  const std::string location = head_field(start, "Location");
  const std::string sid = sid_after(location, "/login.htm?sid=");
  ASSERT_FALSE(sid.empty()) << location;
  EXPECT_EQ(location, "/login.htm?sid=" + sid + "&");
  config_ref s = cfg_sessions().find(std::stoll(sid));
  ASSERT_TRUE(s);
  EXPECT_EQ(static_cast<const kx6_viewstate_obj*>(s.get())->auth_kind, web_login_sso);
  EXPECT_EQ(static_cast<const kx6_viewstate_obj*>(s.get())->user_id, 0);

  const std::string negotiate = get(location);
  EXPECT_EQ(status_line(negotiate), "HTTP/1.1 401 Access Denied");
  EXPECT_NE(negotiate.find("\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n"), std::string::npos) << negotiate;
  // No keytab: the step gives up and the Digest path follows (here: a new handshake session). With
  // gss-ntlmssp there are NTLM credentials, and the Kerberos token is refused at the accepting.
  const std::string after = get(location, "Authorization: Negotiate YIIBBgYGKwYBBQUCoA==\r\n");
  EXPECT_EQ(status_line(after), "HTTP/1.1 301 Resource has been moved");
  EXPECT_TRUE(log.has("AUTH: SSO: AcquireCreds failed: 0x8009030e") || log.has("AUTH: SSO: AcceptSecurityContext failed"))
      << log.text.str();
  ::unsetenv("KRB5_KTNAME");
}

TEST_F(LoginPages, LocalSystemAccount) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd"))
    GTEST_SKIP() << "needs root and useradd to make a local account";
  ASSERT_NE(g_port, 0);
  debug_log_capture log;
  kx_test::local_account account;
  ASSERT_EQ(account.make("kxlogin", "Corr3ct-horse"), "");
  const std::string name = account.name();
  const std::string host = platform::computer_name();
  add_user(KX6_USER_TYPEID, 1010, name.c_str(), "", true);
  add_user(KX6_USER_TYPEID, 1011, (host + "\\" + name).c_str(), "", true);
  add_user(KX6_USER_TYPEID, 1012, ("OTHER\\" + name).c_str(), "", true);
  struct Case {
    std::string body;
    bool in;
  } cases[] = {
      {"user=" + name + "&pass=Corr3ct-horse", true},
      {"user=" + host + "%5C" + name + "&pass=Corr3ct-horse", true},
      {"user=OTHER%5C" + name + "&pass=Corr3ct-horse", false},  // no PAM question for a foreign domain
      {"user=" + name + "&pass=wrong", false},
  };
  for (const Case& c : cases) {
    login_failure_clear();
    EXPECT_EQ(logged_in(post_form(c.body)), c.in) << c.body;
  }
  EXPECT_TRUE(log.has("AUTH: LogonUser \"" + name + "\" succeeded.")) << log.text.str();
  EXPECT_TRUE(log.has("AUTH: LogonUser \"" + name +
                      "\" failed with 0x0000052e \"Logon failure: unknown user name or bad password\""))
      << log.text.str();
}

TEST_F(LoginPages, ChallengePageEncodesTheLocation) {
  // A challenge link with remember-me cookies opens a session and leads to it through "login.challenge".
  const std::string login = post_form("user=Pat&pass=pw&remember_me=true");
  ASSERT_TRUE(logged_in(login));
  cgi_route_table table;
  table.prefix = "/cfg/cgi";
  socket_pair sp;
  xml_ptr r(xml_new());
  const std::string uri = "/cfg/cgi?sid=challenge&area=self&action=firstpage&x=\"</script><b>";
  xml_set_value(r.get(), "verb", "GET");
  xml_set_value(r.get(), "uri", uri.c_str());
  xml_set_value(r.get(), "ip", "127.0.0.1");
  xml_obj* fields = xml_add_new_child(r.get(), "fields");
  for (auto [n, v] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"}, {"User-Agent", "kx-test"},
                      {"Cookie", cookies_of(login)}}) {
    xml_obj* one = xml_add_new_child(fields, "field");
    xml_set_value(one, "name", n.c_str());
    xml_set_value(one, "value", v.c_str());
  }
  MemQ body;
  cgi_dispatch(*sp.c, r.get(), true, body, table);
  const std::string reply = sp.read(1000);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
  const std::string sid = sid_after(reply, "/cfg/cgi?sid=");
  ASSERT_FALSE(sid.empty()) << reply;
  EXPECT_NE(reply.find("/cfg/cgi?sid=" + sid + "&amp;nsid=true&amp;area=self"), std::string::npos) << reply;
  EXPECT_NE(reply.find("action=firstpage&amp;x=&quot;&lt;/script&gt;&lt;b&gt;\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("location.replace(\"\\u002Fcfg\\u002Fcgi?sid=" + sid), std::string::npos) << reply;
  EXPECT_EQ(reply.find("</script><b>"), std::string::npos);
}

// A connection whose every send crashes, so that a login page dies while it answers.
class crashing_connection : public wsTcp {
 public:
  crashing_connection() : wsTcp(platform::invalid_socket, 60, ws_no_deadline) {}
  int Send(int) override {
    kxtest::write_through_bad_pointer();
    return -1;
  }
};

// A login page that crashes leaves one fatal-log record "cgi" whose field holds the request's URI
// (with the log's escapes), so the record tells which request it was.
namespace {

using resource_fn = bool (*)(wsTcp&, xml_obj*, bool, MemQ&, void*);
struct crash_case {
  resource_fn resource;
  const char* verb;
  const char* uri;
  const char* body;
  const char* record;  // the line after its date, time and build
};
const crash_case crash_cases[] = {
    {login_form_resource, "GET", "/login_form.htm?lang=de", "", "cgi | login_form(/login_form.htm?lang=de)"},
    {login_form_resource, "POST", "/login_form.htm", "user=Pat&pass=wrong", "cgi | login_form(/login_form.htm)"},
    {login_page_resource, "GET", "/login.htm", "", "cgi | login(/login.htm)"},
    {login_page_resource, "GET", "/LOGIN.htm?next=(a)", "", "cgi | login(/LOGIN.htm?next=\\(a\\))"},
};

}  // namespace

// Each case crashes in a process of its own, started afresh from this binary: a fork of this one,
// whose server threads run, could inherit the allocator's lock held and hang before it crashed.
TEST_F(LoginPages, ACrashLeavesARecordNamingTheRequestUri) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string log = tmp_->path + "/logs/kxfatal.log";
  std::filesystem::create_directories(tmp_->path + "/logs");
  for (size_t i = 0; i < std::size(crash_cases); ++i) {
    const crash_case& c = crash_cases[i];
    SCOPED_TRACE(std::string(c.verb) + " " + c.uri);
    std::filesystem::remove(log);
    const std::string which = "KX_LOGIN_CRASH_CASE=" + std::to_string(i);
    const std::string where = "KX_LOGIN_CRASH_DIR=" + tmp_->path;
    // The child's own folders go inside ours: it ends by a crash, before it could remove them.
    std::vector<std::string> env_text{which, where, "TMPDIR=" + tmp_->path};
    // A sharded parent's shard variables would leave the child's one test to another shard.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0 && std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0)
        env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=LoginPages.DISABLED_CrashChild", disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, self, &quiet, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // "YYYY-MM-DD hh:mm:ss [build110] " and the record, one line.
    const size_t prefix = std::strlen("2026-01-01 00:00:00 [build110] ");
    ASSERT_GT(text.size(), prefix) << text;
    EXPECT_EQ(text.substr(prefix), std::string(c.record) + "\r\n") << text;
  }
}

// The process ACrashLeavesARecordNamingTheRequestUri starts for one case: the page's answer
// crashes, with the fatal log in the folder it names.
TEST_F(LoginPages, DISABLED_CrashChild) {
  const char* which = std::getenv("KX_LOGIN_CRASH_CASE");
  const char* where = std::getenv("KX_LOGIN_CRASH_DIR");
  if (!which || !where) GTEST_SKIP() << "runs only as the child of ACrashLeavesARecordNamingTheRequestUri";
  const crash_case& c = crash_cases[std::min<size_t>(std::strtoul(which, nullptr, 10), std::size(crash_cases) - 1)];
  std::filesystem::current_path(where);
  ::fflush(nullptr);
  xml_ptr r(xml_new());
  xml_set_value(r.get(), "verb", c.verb);
  xml_set_value(r.get(), "uri", c.uri);
  xml_set_value(r.get(), "ip", "127.0.0.1");
  xml_obj* fields = xml_add_new_child(r.get(), "fields");
  for (auto [n, v] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"}, {"User-Agent", "kx-test"},
                      {"Content-Length", std::to_string(std::strlen(c.body))}}) {
    xml_obj* one = xml_add_new_child(fields, "field");
    xml_set_value(one, "name", n.c_str());
    xml_set_value(one, "value", v.c_str());
  }
  MemQ body;
  body.append(std::string(c.body));
  crashing_connection conn;
  c.resource(conn, r.get(), true, body, nullptr);
  ::_exit(0);  // the page answered without sending: no crash to record
}

TEST(LoginNames, SplitAndFindByLoginName) {
  struct Split {
    const char* name;
    const char* domain;
    const char* user;
  } splits[] = {{"CORP\\bob", "CORP", "bob"}, {"bob@corp", "corp", "bob"}, {"bob", "", ""}, {"a@b@C", "C", "a@b"}};
  for (const Split& s : splits) {
    std::string d, u;
    split_account_name(s.name, d, u);
    EXPECT_EQ(d, s.domain) << s.name;
    EXPECT_EQ(u, s.user) << s.name;
  }
  cfg_users().clear();
  add_user(KX6_USER_TYPEID, 7, "bob@corp", "", true);
  add_user(KX6_USER_TYPEID, 8, "TEST.REALM\\carol", "", true);
  add_user(KX6_USER_TYPEID, 9, "CORP\\dave", "", true);
  struct Find {
    const char* name;
    int64_t id;
  } finds[] = {{"BOB@CORP", 7}, {"CORP\\bob", 7}, {"carol@TEST.REALM", 8}, {"dave@TEST.REALM", 0}, {"bob", 0}};
  for (const Find& f : finds) {
    config_ref u = user_find_by_login_name(f.name);
    EXPECT_EQ(u ? u->id() : 0, f.id) << f.name;
  }
  cfg_users().clear();
}

TEST(LoginNames, NtlmChallengeLosesTheLocalCallFlag) {
  // A type 2 message: signature, type, target name fields, then the negotiate flags (little-endian).
  std::vector<unsigned char> t = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0,
                                  0x05, 0x42, 0x89, 0xa2, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<unsigned char> want = t;
  want[21] = 0x02;
  EXPECT_TRUE(sso_ntlm_clear_local_call(t));
  EXPECT_EQ(t, want);
  std::vector<unsigned char> type3 = want;
  type3[8] = 3;
  type3[21] = 0x42;
  const std::vector<unsigned char> kept = type3;
  EXPECT_FALSE(sso_ntlm_clear_local_call(type3));
  EXPECT_EQ(type3, kept);
  std::vector<unsigned char> kerberos = {0x60, 0x82, 0x01, 0x00};
  EXPECT_FALSE(sso_ntlm_clear_local_call(kerberos));
}
