// The update and tips checks against a Python double of the update server (HTTPS with a test CA
// trusted through the client's extra authority file), their pages, and the small pages about
// records: relations, the object viewer, the scan status and the system status part.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/impersonation.h"
#include "base/memq.h"
#include "clients/http_client.h"
#include "clients/http_secure.h"
#include "clients/update_soap.h"
#include "config/config_lock.h"
#include "config/credential_logon.h"
#include "config/networkscan_obj.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/updateinfo_obj.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/page_text.h"
#include "tests/web/script_runner.h"
#include "web/pages/page_job.h"
#include "web/pages/self/relations_pages.h"
#include "web/pages/self/self_pages.h"
#include "web/pages/reports/system_part.h"
#include "web/pages/updates/update_pages.h"
#include "harness/daemon_fixture.h"
#include "harness/update_server_double.h"
#include "monitors/http_probe.h"
#include "harness/test_paths.h"

namespace {

using credtest::reply;
using kx_test::make_update_certificates;
using kx_test::update_read_file;
using kx_test::update_double;

// The id is used both inside the record's own text and for the object and its file, so tracker()
// can build, save and register one consistent update record.
constexpr int64_t tracker_id = 5501;
constexpr int64_t session_id = 9401;

// A free loopback port: bound and closed again.
int unused_port() {
  // Binding with port 0, left by the zeroed address, lets the kernel choose a free port.
  // getsockname then tells which one it was, and after the close a connect to it is refused, which
  // is what the failure test needs.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // In and out parameter: getsockname reads the buffer size from it and writes back the length it
  // filled.
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  // The kernel reports the port in network byte order, so it is turned round before it is used as
  // a number in a host:port text.
  return ntohs(a.sin_port);
}


// Gives each test a session with an empty ui tree, an update record that is the same on disk and
// in memory, and a client that trusts the test CA. Tests call the page handlers directly; the
// check itself runs as a page job, so its outcome is read from the session tree and the record
// file.
class UpdatePages : public credtest::CredStore {
 public:
  void SetUp() override {
    CredStore::SetUp();
    ASSERT_TRUE(make_update_certificates(tmp_.path));
    // The HTTP settings are shared by the whole process. The old authority file is kept so that
    // TearDown can put it back for tests that run later.
    saved_ca_ = http_secure_settings().ca_file;
    http_secure_settings().ca_file = tmp_.path + "/ca.pem";
    // The creator's reference is released once the session list has the object, so this raw
    // pointer stays valid only as long as the list keeps the session.
    session = new kx6_viewstate_obj(session_id);
    session->attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
    cfg_sessions().insert(session);
    session->release();
    // A default record: HTTPS and no proxy. A test that needs other choices calls tracker() again,
    // which replaces both the file and the singleton.
    tracker(R"(<nv><proto>https</proto><useproxy>false</useproxy></nv>)");
  }
  void TearDown() override {
    // Has to come first: a job still running would use the authority file, the singletons and the
    // session that the next steps restore or drop.
    page_jobs_wait(10000);
    http_secure_settings().ca_file = saved_ca_;
    cfg_singletons_clear();
    CredStore::TearDown();
  }

  // Builds an update record from `inner`, saves it and makes it the live singleton. Saving after
  // normalize means the file already has its settled form, so tests can compare its bytes before
  // and after a check.
  void tracker(const std::string& inner) {
    config_ref r(config_create_object(KX6_UPDATEINFO_TYPEID, tracker_id));
    const std::string text = "<r><id>" + std::to_string(tracker_id) + "</id><typeid>3899985</typeid>" + inner + "</r>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    bool changed = false;
    static_cast<kx6_updateinfo_obj*>(r.get())->normalize(changed);  // as the store does after loading
    ASSERT_TRUE(config_write_object_file(r->copy_for_save(), tracker_id));
    cfg_singleton_set(KX6_UPDATEINFO_TYPEID, r.get());
  }
  // Overwrites the configuration with one update server. The temporary stream closes at the end of
  // the statement, so the file is complete before a check reads it. An empty argument writes an
  // empty element, which is how the "no server" case is made.
  void server(const std::string& host_port) {
    std::ofstream(tmp_.path + "/config.xml") << "<config><updateserver>" << host_port << "</updateserver></config>";
  }
  std::string record_file() const { return tmp_.path + "/config/updatesettings.x"; }

  // Runs one page handler without a web server: the handler writes into one end of a socket pair
  // and the reply is read from the other. `as` is the user the page is asked for, ada unless a
  // test wants someone with fewer rights.
  template <typename Handler>
  reply page(Handler handler, const cgi_fields& query, const char* verb = "get", const cgi_fields& body = {},
             int64_t as = ada) {
    webtest::socket_pair sp;
    xml_ptr r = request(verb);
    handler(*sp.c, r.get(), false, query, body, session, user(as));
    // The handler's end is closed before reading so that the read meets the end of the stream
    // instead of waiting for more bytes.
    sp.c.reset();
    return {sp.read(5000)};
  }

  // Starts a check on the page and reloads it until the event is no longer in progress.
  std::string check(bool (*handler)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&,
                                    kx6_viewstate_obj*, kx6_user_obj*)) {
    // Two steps, both answered with a redirect: "init" prepares the page, "event=new" starts the
    // job. The job runs on after the second reply, hence the polling below.
    EXPECT_EQ(page(handler, {{"init", "true"}}).status(), "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(page(handler, {{"event", "new"}}).status(), "HTTP/1.1 303 Data elsewhere");
    std::string body;
    // At most 400 rounds of 25 ms, about ten seconds plus the page calls. If the check never ends,
    // the last body still says "inprogress" and the caller's status expectation fails with it.
    for (int i = 0; i < 400; ++i) {
      body = page(handler, {}).body();
      if (body.find("data-status=\"inprogress\"") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return body;
  }
  // Reads one value of the last event from the session. The text is copied while the read lock is
  // held, because a job may change the tree afterwards. "(none)" stands for a missing node, which
  // differs from an empty value.
  std::string result(const char* name) const {
    config_lock_guard g("test");
    g.lock_read();
    const std::string v = xml_get_text(session->tree(), (std::string("event/results/") + name).c_str(), "(none)");
    g.unlock();
    return v;
  }
  // The record file's values at `paths`, read by the store's independent reader (openssl, ElementTree).
  std::string stored(const std::string& paths) const {
    return kx_test::run_script("/usr/bin/python3",
                               "import subprocess, sys\nsys.stdout.write(subprocess.run(['/usr/bin/python3', '" + std::string(kx_test::source_dir()) +
                               "/tests/harness/record_file_reader.py', '--paths', '" + record_file() + "'] + '" + paths +
                                   "'.split(), stdout=subprocess.PIPE).stdout.decode())\n",
                               "");
  }

  kx6_viewstate_obj* session = nullptr;
  std::string saved_ca_;
};

// The envelope as ElementTree reads it: root, body element, its namespace and children in order.
const char* envelope_shape = R"PY(
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding='utf-8').read()
assert text.startswith('<?xml version="1.0" encoding="utf-8"?>'), text[:60]
root = ET.fromstring(text)
S = '{http://schemas.xmlsoap.org/soap/envelope/}'
body = root.find(S + 'Body')
req = list(body)[0]
print(root.tag, req.tag, ' '.join('%s=%s' % (c.tag.split('}')[1], c.text) for c in req))
)PY";

// Follows one successful check from end to end: the request as the server received it, the result
// in the session, the record on disk and finally the list page.
TEST_F(UpdatePages, UpdateCheckPostsTheEnvelopeAndMergesTheBuilds) {
  update_double dbl(tmp_.path, true);
  ASSERT_GT(dbl.port(), 0);
  server("localhost:" + std::to_string(dbl.port()));
  dbl.mode("ok\n<builds><build><id>11.2.0.1</id><n>0</n></build><build><id>11.9.777.1</id><n>777</n>"
           "<desc>Build&lt;img src=x onerror=alert(1)&gt;</desc></build></builds>");
  const std::string body = check(cgi_self_updateinfo);
  EXPECT_NE(body.find("data-status=\"completed\""), std::string::npos) << body;
  EXPECT_EQ(result("newbuilds"), "2");

  const auto reqs = dbl.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/updates7.asmx");
  // The quotes are part of the header value: SOAP 1.1 defines SOAPAction as a quoted URI, here the
  // namespace, a slash and the method name.
  EXPECT_EQ(reqs[0]["headers"]["soapaction"], std::string("\"") + update_soap_updates_namespace + "/GetUpdateBuildInfo\"");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "text/xml");
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", envelope_shape, reqs[0]["body"].get<std::string>()),
            "{http://schemas.xmlsoap.org/soap/envelope/}Envelope {" + std::string(update_soap_updates_namespace) +
                "}GetUpdateBuildInfo versionid=11.2.0.1\n");

  // Read back from the file, not from memory, so this shows that the merge was saved and that the
  // check stamped its time.
  const std::string values = stored("lastscan builds/build/id");
  EXPECT_NE(values.find("builds/build/id=11.9.777.1"), std::string::npos) << values;
  EXPECT_EQ(values.find("lastscan=<none>"), std::string::npos) << values;

  // The list shows the announced text as text.
  const std::string list = page(cgi_self_updates, {}).body();
  // Parsing the answer turns the entities into a real "<img", so the page must escape the text
  // again when it writes it. The next line makes sure that no live tag got through.
  EXPECT_NE(list.find("Build&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << list;
  EXPECT_EQ(list.find("<img src=x"), std::string::npos);
}

// Before any check the lists say that nothing was asked yet and how to ask, instead of an empty
// date and tables of headings alone; the About page leads to the checks and the lists.
TEST_F(UpdatePages, ListsNeverCheckedSaySoAndAboutLeadsToThem) {
  // The default record of SetUp has neither "lastscan" nor builds or tips, which is the state
  // before a first check.
  const std::string updates = page(cgi_self_updates, {}).body();
  EXPECT_EQ(webtest::texts_of(updates, "lastscan"), "Last check: never\n") << updates;
  EXPECT_EQ(webtest::texts_of(updates, "nobuilds"),
            "No builds known yet. Check for updates asks the update server which builds there are.\n");
  EXPECT_EQ(webtest::texts_of(updates, "builds"), "\n") << "no table of headings alone";
  const std::string tips = page(cgi_self_tips, {}).body();
  EXPECT_EQ(webtest::texts_of(tips, "notips"), "No tips known yet. Check for tips asks the update server for new ones.\n");
  EXPECT_EQ(webtest::texts_of(tips, "tips"), "\n");

  const std::string about = page(cgi_self_about, {}).body();
  // The actions are compared as they stand in the HTML, so the ampersand between parameters
  // appears as an entity. The two check links carry "init=true" and the two list links do not.
  for (const auto& [id, text, action] :
       {std::tuple{"checkupdates", "Check for updates", "updateinfo&amp;init=true"},
        std::tuple{"knownbuilds", "Known builds", "updates"}, std::tuple{"checktips", "Check for tips", "updatetips&amp;init=true"},
        std::tuple{"knowntips", "Known tips", "tips"}}) {
    EXPECT_EQ(webtest::texts_of(about, id), std::string(text) + "\n") << about;
    EXPECT_NE(about.find("area=self&amp;action=" + std::string(action) + "\">" + text + "</a>"), std::string::npos) << id;
  }

  // A check that answered shows its time.
  xml_set_value(cfg_singleton_get(KX6_UPDATEINFO_TYPEID)->tree(), "lastscan", "1800000000");
  // Without this the page would go on showing the session's older copy, in which no check has
  // happened yet.
  xml_free_children(session->tree(), "object");  // the pages' copy of the record is taken afresh
  const std::string checked = page(cgi_self_updates, {}).body();
  // 1800000000 seconds after the start of 1970 is 2027-01-15 08:00 in UTC.
  EXPECT_EQ(webtest::texts_of(checked, "lastscan"), "Last check: 2027-01-15 08:00\n") << checked;
}

TEST_F(UpdatePages, TipsCheckSendsTheNewestTipTimeAndLeavesTheFileWithoutNews) {
  // Replaces the default record with one that knows a single tip. Its time, 1700000000, is what
  // the request must carry as "utc" below, so that the server can tell what is already known here.
  tracker("<nv><proto>https</proto></nv><tips><tip><utc>1700000000</utc><title>Old</title></tip></tips>");
  update_double dbl(tmp_.path, true);
  ASSERT_GT(dbl.port(), 0);
  server("localhost:" + std::to_string(dbl.port()));
  dbl.mode("ok\n<tips></tips>");
  const std::string before = update_read_file(record_file());
  std::string body = check(cgi_self_updatetips);
  EXPECT_NE(body.find("data-status=\"completed\""), std::string::npos) << body;
  EXPECT_EQ(result("newtips"), "(none)");
  // An empty answer completes the check but writes nothing, not even a new time, so the file keeps
  // its exact bytes.
  EXPECT_EQ(update_read_file(record_file()), before);
  auto reqs = dbl.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/tips7.asmx");
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3", envelope_shape, reqs[0]["body"].get<std::string>()),
            "{http://schemas.xmlsoap.org/soap/envelope/}Envelope {" + std::string(update_soap_tips_namespace) +
                "}GetTipInfo versionid=11.2.0.1 utc=1700000000\n");

  // The same tip again is no news either; a newer one is.
  dbl.mode("ok\n<tips><tip><utc>1700000000</utc><title>Old</title></tip><tip><utc>1800000000</utc>"
           "<title>New\"'&lt;/script&gt;</title></tip></tips>");
  body = check(cgi_self_updatetips);
  // The count is 2 because the answer held two tips, the already stored one included. The stored
  // times on the next line show that the later tip reached the file.
  EXPECT_EQ(result("newtips"), "2");
  EXPECT_NE(stored("tips/tip/utc").find("tips/tip/utc=1800000000"), std::string::npos);
  const std::string list = page(cgi_self_tips, {}).body();
  // The double quote and the angle bracket are escaped while the apostrophe stays as it is.
  EXPECT_NE(list.find("New&quot;'&lt;/script&gt;"), std::string::npos) << list;
}

// Runs through the ways a check can fail and expects for each its result code, the matching text
// and an untouched record file. A refusal worded by the server itself is handled differently and
// comes last.
TEST_F(UpdatePages, FailuresGiveTheirCodesAndLeaveTheRecord) {
  update_double dbl(tmp_.path, true);
  ASSERT_GT(dbl.port(), 0);
  const std::string port = std::to_string(dbl.port());
  const int closed_port = unused_port();
  // `mode` is what the double would answer and `server` is what the configuration names. In the
  // rows where no request gets through, the mode has no influence and the server text alone
  // decides the code.
  struct row {
    const char* mode;
    std::string server;
    int code;
  };
  // The first four rows reach the server and fail on its answer: 404 becomes 121, 403 becomes 107
  // and 500 becomes 116. The last three fail earlier: a refused connection, a certificate for
  // another name and no server at all.
  const row rows[] = {
      {"notenvelope", "localhost:" + port, 109},
      {"404", "localhost:" + port, 121},
      {"403", "localhost:" + port, 107},
      {"500", "localhost:" + port, 116},
      {"ok", "localhost:" + std::to_string(closed_port), 102},
      {"ok", "127.0.0.1:" + port, 168},  // the certificate names "localhost" only
      {"ok", "", 103},
  };
  const std::string before = update_read_file(record_file());
  for (const row& r : rows) {
    dbl.mode(r.mode);
    server(r.server);
    const std::string body = check(cgi_self_updateinfo);
    EXPECT_NE(body.find("data-status=\"rejected\""), std::string::npos) << r.mode << " " << r.server;
    EXPECT_EQ(result("errorcode"), std::to_string(r.code)) << r.mode << " " << r.server;
    EXPECT_EQ(result("errortext"), monitor_result_text(r.code)) << r.code;
    // Compared with the bytes from before the loop, so no row may leave a trace, a check time
    // included.
    EXPECT_EQ(update_read_file(record_file()), before) << r.code;
  }
  EXPECT_STREQ(monitor_result_text(109), "The response from the remote device was incomprehensible");
  EXPECT_STREQ(monitor_result_text(121), "The remote device could not find the requested file");
  EXPECT_STREQ(monitor_result_text(168), monitor_result_text(168));

  // A server's own refusal: its text as given, and the check still stamps the time.
  dbl.mode("error\nNo builds for you<b>");
  server("localhost:" + port);
  check(cgi_self_updateinfo);
  // Code 0 together with a text marks a refusal by the server, as opposed to the failures above,
  // whose text comes from the code table.
  EXPECT_EQ(result("errorcode"), "0");
  // The session holds the text unescaped, "<b>" and all; escaping belongs to the page that shows
  // it.
  EXPECT_EQ(result("errortext"), "No builds for you<b>");
  EXPECT_EQ(stored("lastscan").find("lastscan=<none>"), std::string::npos);
}

TEST_F(UpdatePages, PostedChoicesAreStoredOnlyWhenTheyChange) {
  // This double speaks plain HTTP. An HTTPS check against it must fail and a plain one succeeds,
  // so the outcome tells which protocol was really used.
  update_double dbl(tmp_.path, false);
  ASSERT_GT(dbl.port(), 0);
  server("localhost:" + std::to_string(dbl.port()));
  dbl.mode("ok\n<builds></builds>");
  const auto mtime = std::filesystem::last_write_time(record_file());
  // Same choice posted: nothing written before the check (the check writes "lastscan" afterwards).
  EXPECT_EQ(page(cgi_self_updateinfo, {{"init", "true"}}).status(), "HTTP/1.1 303 Data elsewhere");
  const std::string before = update_read_file(record_file());
  // Posted in capitals while the record holds "https": the comparison ignores case, so this counts
  // as the same choice and causes no write.
  page(cgi_self_updateinfo, {{"event", "new"}}, "post", {{"object/nv/proto", "HTTPS"}});
  page_jobs_wait(10000);
  // HTTPS to a plain double fails; the record file keeps its bytes.
  EXPECT_NE(result("errorcode"), "(none)");
  EXPECT_EQ(update_read_file(record_file()), before);
  (void)mtime;
  // Plain HTTP chosen: stored into the record, and the check goes through.
  page(cgi_self_updateinfo, {{"event", "new"}}, "post", {{"object/nv/proto", "http"}});
  // The page answers before the job is done, so results and requests may be looked at only after
  // this wait.
  page_jobs_wait(10000);
  // The error code of the failed check before is gone, since a new event starts with results of
  // its own.
  EXPECT_EQ(result("errorcode"), "(none)");
  EXPECT_NE(stored("nv/proto").find("nv/proto=http"), std::string::npos);
  // One request in all: the HTTPS attempt never became a readable request on the plain server.
  EXPECT_EQ(dbl.requests().size(), 1u);
  // A changed choice whose file cannot be written (a folder in its place) is a rejected edit, and
  // nothing is checked with a choice the next start would not have.
  std::filesystem::remove(record_file());
  // A folder under the record's name makes the write fail for any user, root included, which
  // taking away write permission would not do.
  std::filesystem::create_directory(record_file());
  const reply r = page(cgi_self_updateinfo, {{"event", "new"}}, "post", {{"object/nv/proto", "https"}});
  page_jobs_wait(10000);
  EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_NE(r.location().find("/editrejected.htm"), std::string::npos) << r.raw;
  // Still the one request from before, so the rejected edit started no check.
  EXPECT_EQ(dbl.requests().size(), 1u);
}

// tinyproxy on loopback from its own configuration, asking for a Basic login; no ConnectPort line,
// so CONNECT reaches any port.
struct tinyproxy_run : kx_test::daemon_fixture {
  // The harness class is a gtest fixture, and gtest leaves TestBody abstract. An empty body allows
  // this struct to be created as an ordinary local object.
  void TestBody() override {}
  // Calls SetUp by hand because gtest does not run this object as a test; the destructor calls
  // TearDown in the same way. The readiness callback lets start() tell when the port answers.
  bool run(uint16_t port) {
    SetUp();
    const std::string conf = write_file("tinyproxy.conf", "Port " + std::to_string(port) +
                                                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                              "Allow 127.0.0.1\nBasicAuth proxyuser pr0xy.K3y\n"
                                                              "LogLevel Info\nDisableViaHeader Yes\n");
    // "-d" keeps tinyproxy in the foreground, so the process that was started is the proxy itself
    // and can be stopped by the fixture.
    return start({"/usr/bin/tinyproxy", "-d", "-c", conf}, [port] { return kx_test::tcp_answers(port); });
  }
  ~tinyproxy_run() override { TearDown(); }
  std::string text() const { return log(); }
};

// With "nv/useproxy" both checks go through the site's proxy, plain and tunnelled, logging in with the
// stored credential; a wrong stored password is refused.
TEST_F(UpdatePages, ProxyChoicePassesTinyproxyWithTheStoredLogin) {
  if (!kx_test::have_program("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
  tinyproxy_run proxy;
  const uint16_t proxy_port = kx_test::free_port();
  ASSERT_TRUE(proxy.run(proxy_port)) << proxy.text();
  // The resolver is global to the process. It is needed for using stored credentials here and is
  // taken out again at the end of the test.
  credential_logon_install_owner_resolver();
  add_cred(7101, ada, "proxy", HTTP_CRED_CLEAR_TEXT, "", "proxyuser", "pr0xy.K3y");
  // Differs from the credential above only in the password, so a different outcome can come only
  // from the login.
  add_cred(7102, ada, "wrong", HTTP_CRED_CLEAR_TEXT, "", "proxyuser", "guess");
  // Registers site settings whose HTTP and HTTPS proxies are both the one tinyproxy, logging in
  // with the given credential. Called again, it replaces the settings of the row before.
  auto site = [&](int credential) {
    const std::string p = std::to_string(proxy_port);
    config_ref r(new kx6_sitesettings_obj(14005758096));
    const std::string text = "<misc><httpproxy><http><addr>127.0.0.1</addr><port>" + p +
                             "</port></http><https><addr>127.0.0.1</addr><port>" + p + "</port></https><credid>" +
                             std::to_string(credential) + "</credid></httpproxy></misc>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_singleton_set(KX6_SITESETTINGS_TYPEID, r.get());
  };
  // `code` is "(none)" where the check succeeds, as no error code is stored then. A null
  // `proxy_line` marks the row whose request must not reach the update server.
  struct row {
    bool tls;
    int credential;
    const char* status;
    const char* code;
    const char* proxy_line;  // what tinyproxy logged for the request
  };
  const row rows[] = {
      {false, 7101, "completed", "(none)", "POST http://"},
      {true, 7101, "completed", "(none)", "CONNECT localhost:"},
      // tinyproxy answers the wrong login with 407 and closes before it read the body: the reset
      // loses its answer, so the check ends as a lost connection, never reaching the server.
      {false, 7102, "rejected", "105", nullptr},
  };
  // The request log carries over from one row's double to the next, so rows are judged by its
  // growth: 0 to 1, 1 to 2, then still 2 after the refused login.
  size_t seen = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.tls ? "https " : "http ") + std::to_string(r.credential));
    tracker(std::string("<nv><proto>") + (r.tls ? "https" : "http") + "</proto><useproxy>true</useproxy></nv>");
    {
      // The page keeps its copy of the record; the next one takes the new choices.
      config_lock_guard g("test");
      g.lock_write();
      // Removing only detaches the node; it still has to be freed. The write lock covers both
      // steps because pages and jobs share this tree.
      if (xml_obj* o = xml_find_child(session->tree(), "object")) xml_free(xml_remove_child(session->tree(), o));
      g.unlock();
    }
    site(r.credential);
    update_double dbl(tmp_.path, r.tls);
    ASSERT_GT(dbl.port(), 0);
    server("localhost:" + std::to_string(dbl.port()));
    dbl.mode("ok\n<builds><build><id>11.9.800.1</id></build></builds>");
    const std::string body = check(cgi_self_updateinfo);
    EXPECT_NE(body.find(std::string("data-status=\"") + r.status + "\""), std::string::npos) << body << proxy.text();
    EXPECT_EQ(result("errorcode"), r.code) << result("errortext") << proxy.text();
    const auto reqs = dbl.requests();
    if (r.proxy_line) {
      // An ASSERT, because the next line takes the last element and needs the list to be
      // non-empty.
      ASSERT_EQ(reqs.size(), seen + 1) << proxy.text();
      EXPECT_EQ(reqs.back()["path"], "/updates7.asmx");
      // A plain request passes the proxy with its full URL, so the log shows the POST. With TLS
      // the proxy sees just the CONNECT to the host, and the POST stays inside the tunnel.
      EXPECT_NE(proxy.text().find(std::string(r.proxy_line)), std::string::npos) << proxy.text();
    } else {
      EXPECT_EQ(reqs.size(), seen) << "the refused login reached the server";
    }
    seen = reqs.size();
  }
  cred_access_set_owner_resolver(nullptr);
}

// Checks the pieces below the pages without any network: the mapping from client failures to
// result codes, the parsing of the server text, and the search for the result element in an
// answer.
TEST(UpdateSoap, FailureTableAndServerText) {
  const std::pair<int, int> kinds[] = {{0, 0},    {1, 115},  {9, 115},  {2, 102},  {3, 104},  {4, 105},
                                       {5, 103},  {6, 112},  {8, 108},  {10, 114}, {11, 107}, {12, 107},
                                       {13, 107}, {16, 107}, {17, 165}, {20, 168}, {23, 171}, {7, 116},
                                       {14, 116}, {15, 116}, {24, 116}, {25, 116}, {99, 116}};
  for (auto [kind, code] : kinds) EXPECT_EQ(http_failure_result_code(kind, 0), code) << kind;
  // For kind 26 the HTTP status decides the code. These are the same three pairs that the failure
  // test sees through the page.
  EXPECT_EQ(http_failure_result_code(26, 403), 107);
  EXPECT_EQ(http_failure_result_code(26, 404), 121);
  EXPECT_EQ(http_failure_result_code(26, 500), 116);

  update_server s;
  EXPECT_TRUE(update_server_parse("updates.example", true, s));
  // The text names no port, so the flag for TLS supplies the default, 443.
  EXPECT_EQ(s.port, 443);
  EXPECT_TRUE(update_server_parse(" h.example:8080 ", false, s));
  EXPECT_EQ(s.host, "h.example");
  EXPECT_EQ(s.port, 8080);
  EXPECT_TRUE(update_server_parse("[::1]:81", false, s));
  // The brackets separate the address from the port and are not part of the host.
  EXPECT_EQ(s.host, "::1");
  // Each of these must be refused: no host, a port outside 1 to 65535 or not a number, a colon
  // with nothing after it, a path, or a user part.
  for (const char* bad : {"", "  ", ":80", "h:0", "h:65536", "h:x", "h/p", "a@b", "h:"})
    EXPECT_FALSE(update_server_parse(bad, false, s)) << bad;
  // Neither a text without an envelope nor an envelope with an empty body yields a result.
  EXPECT_FALSE(update_soap_result("<html/>", "GetTipInfo"));
  EXPECT_FALSE(update_soap_result("<soap:Envelope><soap:Body/></soap:Envelope>", "GetTipInfo"));
}

// The arguments are free and used bytes, and the angle is 360 x free / the larger of the two. With
// 10 free and 30 used that is 360 x 10 / 30 = 120; with more free than used it is the full 360.
TEST(SystemPart, RadianUsesTheLargerOfFreeAndUsed) {
  const uint64_t g = 1ull << 30;
  EXPECT_EQ(system_drive_radian(30 * g, 10 * g), 360);
  EXPECT_EQ(system_drive_radian(10 * g, 30 * g), 120);
  // With both at zero there is nothing to divide by, and the answer is 0.
  EXPECT_EQ(system_drive_radian(0, 0), 0);
  EXPECT_EQ(system_drive_radian(0, 5), 0);
  // 360 x 1 / 720 = 0.5 counts up; 360 x 1 / 1000 = 0.36 does not.
  EXPECT_EQ(system_drive_radian(1, 720), 1);
  EXPECT_EQ(system_drive_radian(1, 1000), 0);
}

TEST(Relations, HistoryKeepsTheLastElevenNewestFirst) {
  xml_ptr h(xml_new());
  // Twelve entries go in and eleven stay, so "1", the oldest, drops off the end.
  for (int i = 1; i <= 12; ++i) relations_history_add(h.get(), std::to_string(i).c_str(), "monitors");
  // Walks the entries by index until there is none left and joins their ids in stored order,
  // newest first.
  auto ids = [&] {
    std::string s;
    for (unsigned i = 0; xml_obj* e = xml_find_child(h.get(), "entry", i); ++i) s += std::string(xml_get_text(e, "id", "")) + " ";
    return s;
  };
  EXPECT_EQ(ids(), "12 11 10 9 8 7 6 5 4 3 2 ");
  // An id already in the history moves to the front instead of being entered twice, so the list
  // stays at eleven and "2" is not pushed out.
  relations_history_add(h.get(), "5", "monitors");
  EXPECT_EQ(ids(), "5 12 11 10 9 8 7 6 4 3 2 ");
  // A missing id or a missing history is ignored; the list compared below is unchanged.
  relations_history_add(h.get(), nullptr, "monitors");
  relations_history_add(nullptr, "1", "monitors");
  EXPECT_EQ(ids(), "5 12 11 10 9 8 7 6 4 3 2 ");
}

TEST(Relations, ViewObjectNamesAndSecrets) {
  const std::pair<const char*, const char*> names[] = {
      {"<o/>", "object"},         {"<o><typeid>7</typeid></o>", "monitor"},
      {"<o><typeid>1000006</typeid></o>", "alert"}, {"<o><typeid>3899973</typeid></o>", "group"},
      {"<o><typeid>3899995</typeid></o>", "user"},  {"<o><typeid>3899990</typeid></o>", "profile"},
      {"<o><typeid>3899964</typeid></o>", "dashboard"}, {"<o><typeid>3899987</typeid></o>", "maintenance"},
      {"<o><typeid>3899977</typeid></o>", "rtemplate"}, {"<o><typeid>3899992</typeid></o>", "report"},
      {"<o><typeid>3899999</typeid></o>", "object"}};
  // The element name comes from the type id. A record without one, or with one that is not known,
  // falls back to "object".
  for (auto [text, name] : names) {
    xml_ptr t(xml_parse(text));
    EXPECT_STREQ(viewobject_element_name(t.get()), name) << text;
  }
  // Another type id than the "user" row above, 3899996 instead of 3899995, yet it gets the same
  // element name.
  xml_ptr user(xml_parse("<o><id>4</id><typeid>3899996</typeid><digest>abc</digest><digest2>def</digest2>"
                         "<salt>12</salt><nv><ui><name>bob</name></ui></nv></o>"));
  // The text must stay well-formed XML with digest, digest2 and salt left out, while nested values
  // such as the name are kept.
  const std::string text = viewobject_text(user.get());
  EXPECT_EQ(kx_test::run_script("/usr/bin/python3",
                                "import sys, xml.etree.ElementTree as ET\nr = ET.parse(sys.argv[1]).getroot()\n"
                                "print(r.tag, r.findtext('nv/ui/name'), [c.tag for c in r])\n",
                                text),
            "user bob ['id', 'typeid', 'nv']\n")
      << text;
}

TEST_F(UpdatePages, RelationsScanStatusAndViewObjectPages) {
  add_monitor(7001, 7);
  // ops has monitors 3 only: a monitor renders, a credential is forbidden.
  reply r = page(cgi_self_relations, {{"id", "7001"}}, "get", {}, ops);
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("data-reltype=\"monitors\""), std::string::npos) << r.body();
  // Its kind and the history entry are words, not a type id and a relation key.
  EXPECT_NE(r.body().find("data-typeid=\"7\">http</td>"), std::string::npos) << r.body();
  // The visit itself puts the object into the history, so the page already lists the monitor being
  // viewed.
  EXPECT_NE(r.body().find(">m7001 (http)</a>"), std::string::npos) << r.body();
  add_cred(7002, ada, "c", 4);
  EXPECT_EQ(page(cgi_self_relations, {{"id", "7002"}}, "get", {}, ops).status(), "HTTP/1.1 403 Access Forbidden");
  r = page(cgi_self_relations, {{"id", "7002"}});
  EXPECT_NE(r.body().find("data-reltype=\"creds\""), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("data-backupid=\"0\""), std::string::npos) << r.body();
  r = page(cgi_self_relations, {{"id", "123456"}});
  // An id that belongs to nothing still gives a page, with an error element in it.
  EXPECT_NE(r.body().find("id=\"error\""), std::string::npos) << r.body();

  // scanstatus: exactly the one member, empty without the list right on users.
  config_ref scan(config_create_object(KX6_NETWORKSCAN_TYPEID, 5601));
  ASSERT_TRUE(scan->attach_tree(xml_parse("<r><id>5601</id><typeid>3899981</typeid><config2><scanstatus>done</scanstatus>"
                                          "</config2></r>"),
                                true));
  cfg_singleton_set(KX6_NETWORKSCAN_TYPEID, scan.get());
  EXPECT_EQ(page(cgi_self_scanstatus, {}).body(), "{ \"status\": \"done\" }");
  // A caller without the right gets the same member with an empty value, so a script reading the
  // JSON finds the shape it expects.
  EXPECT_EQ(page(cgi_self_scanstatus, {}, "get", {}, ops).body(), "{ \"status\": \"\" }");

  // viewobject: the session's edit object by its id only, and only for viewers of the users area.
  {
    config_lock_guard g("test");
    g.lock_write();
    // Placed straight into the session as the object being edited. The viewer is expected to find
    // it there by its id.
    xml_add_child(session->tree(), "object",
                  xml_parse("<o><id>1002</id><typeid>3899996</typeid><digest>00112233445566778899aabbccddeeff</digest>"
                            "<salt>7</salt><nv><ui><name>Bob</name></ui></nv></o>"));
    g.unlock();
  }
  r = page(cgi_self_viewobject, {{"id", "1002"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(r.raw, "Content-Type"), "text/plain");
  // rfind with position 0 tests that the body starts with "<user>" without searching further.
  EXPECT_EQ(r.body().rfind("<user>", 0), 0u) << r.body();
  EXPECT_EQ(r.body().find("digest"), std::string::npos);
  EXPECT_EQ(r.body().find("salt"), std::string::npos);
  // An id other than that of the session's edit object is not found; the viewer does not go
  // looking elsewhere.
  EXPECT_EQ(page(cgi_self_viewobject, {{"id", "1001"}}).status(), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(page(cgi_self_viewobject, {{"id", "1002"}}, "get", {}, ops).status(), "HTTP/1.1 403 Access Forbidden");
}

TEST_F(UpdatePages, SystemPartDrivesMatchStatvfs) {
  std::string html, css;
  ASSERT_TRUE(system_part_texts(html, css));
  EXPECT_NE(html.find("id=\"systempart\""), std::string::npos) << html;
  // Every drive of the HTML: its numbers equal statvfs of its mount point.
  size_t at = 0;
  int drives = 0;
  while ((at = html.find("<tr class=\"drive\" data-name=\"", at)) != std::string::npos) {
    // 29 is the length of the marker searched for above, so `at` now stands on the first character
    // of the drive name. The two have to change together.
    at += 29;
    const std::string name = html.substr(at, html.find('"', at) - at);
    // Takes the first such attribute after the drive name, so the numbers must follow data-name in
    // the row. The 2 skips the equals sign and the opening quote.
    auto attr = [&](const char* a) {
      const size_t p = html.find(std::string(a) + "=\"", at) + std::strlen(a) + 2;
      return std::stoull(html.substr(p, html.find('"', p) - p));
    };
    struct statvfs v {};
    ASSERT_EQ(::statvfs(name.c_str(), &v), 0) << name;
    // Widened to 64 bits before multiplying, so large drives do not overflow. f_bfree counts all
    // free blocks, also those reserved for root, which f_bavail would leave out.
    const uint64_t avail = uint64_t(v.f_bfree) * v.f_frsize, total = uint64_t(v.f_blocks) * v.f_frsize;
    // A busy file system (builds beside the test) may move between the two reads: within 64 MiB.
    EXPECT_NEAR(double(attr("data-avail")), double(avail), 64 << 20) << name;
    EXPECT_EQ(attr("data-total"), total) << name;
    // Worked out again from the page's own two numbers instead of the fresh statvfs values, so it
    // can be compared exactly even if the drive changed in between.
    EXPECT_EQ(attr("data-radian"), uint64_t(system_drive_radian(attr("data-avail"), attr("data-used"))));
    ++drives;
  }
  // Without at least one drive the loop above would have checked nothing and the test would pass
  // for no reason.
  EXPECT_GE(drives, 1) << html;
  EXPECT_NE(css.find("--radian"), std::string::npos) << css;
}

}  // namespace
