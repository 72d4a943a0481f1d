// The SOAP status service and the generic endpoint over a store in memory: Digest logins with the
// stale mark, rights, the container summaries and their order, monitor lists, the WSDL with its
// rewritten address, the DISCO document and the help pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/temp_folder.h"
#include "base/memq.h"
#include <spdlog/sinks/ostream_sink.h>

#include "base/logger.h"
#include "config/runtime_event_switches.h"
#include "web/pages/status/status_data.h"
#include "web/server/digest_nonce.h"
#include "web/server/signin_report.h"
#include "web/server/signin_throttle.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/soap/soap_endpoint.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"
#include "web/soap/soap_status.h"
#include "soap_test_support.h"
#include "harness/test_paths.h"

using soaptest::call;
using soaptest::digest_header;
using soaptest::make_request;
using webtest::body_of;
using webtest::head_field;
using webtest::status_line;

namespace {

// The body is pasted in unescaped and unchecked, so a test can put broken XML such as an unclosed
// `<GetGroup>` inside an otherwise complete envelope.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// The exact start expected of a reply body. One test compares it as a prefix and, for GetGroup,
// joins it with the rest to compare the whole body, so spacing and the order of the namespace
// declarations count.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";

// The text between `from` and `to` of a reply body.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  // A missing marker yields "(none)" and not an empty string, so that a test can tell it from
  // markers with nothing between them, as in the reply for the unknown group 99.
  const size_t a = text.find(from);
  if (a == std::string::npos) return "(none)";
  // The search for the end starts behind the opening marker, so `to` cannot match inside `from` or
  // before it.
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "(none)" : text.substr(a + from.size(), b - a - from.size());
}

// The folder, working directory and templates are shared by the whole suite, while nonces and
// accounts are set up again for each test. A test that writes files into the folder therefore
// leaves them for the tests after it.
class SoapStatus : public soaptest::store_fixture {
 protected:
  // Runs once for the suite. The files have to be in place and the working directory switched
  // before the templates are loaded, so that relative paths resolve inside the temporary copy.
  static void SetUpTestSuite() {
    tmp_ = new kx_test::temp_folder;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_->path);
    // The folder already exists, so the contents of web/files land directly in it, subfolders
    // included.
    std::filesystem::copy(kx_test::source_path("web/files"), tmp_->path, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(tmp_->path + "/internal/templates");
    // Without the recursive option this copies just the files that lie directly in the templates
    // folder.
    std::filesystem::copy(kx_test::source_path("web/templates"), tmp_->path + "/internal/templates");
    tpl_registry_reset();
    tpl_startup_load();
  }
  // The working directory is moved back before the folder object is deleted, so the process does
  // not stand in a folder that is going away.
  static void TearDownTestSuite() {
    tpl_registry_reset();
    std::filesystem::current_path(old_cwd_);
    delete tmp_;
  }
  // Nonces from an earlier test are dropped first. Of the accounts, Pat and Guest may call
  // GetGroups with their `stats` values 8 and 9, while Nora's 1 signs in but is refused; the tests
  // about rights depend on that difference.
  void SetUp() override {
    digest_nonce_set_clock(nullptr);
    soap_nonce_clear();
    add_user(KX6_ADMIN_TYPEID, 1001, "Admin", "<password>secret</password>");
    add_user(KX6_USER_TYPEID, 1002, "Pat", "<password>pw</password><accessmap><stats>8</stats></accessmap>");
    add_user(KX6_USER_TYPEID, 1003, "Guest", "<password>g</password><isguest>true</isguest><accessmap><stats>9</stats></accessmap>");
    add_user(KX6_USER_TYPEID, 1004, "Nora", "<password>n</password><accessmap><stats>1</stats></accessmap>");
  }

  // A status call with a fresh nonce and the user's Digest header.
  static std::string status_call(const std::string& action, const std::string& function, const char* user = "Admin",
                                 const char* password = "secret", std::string* header_out = nullptr) {
    // A nonce is good for one use, so a new one is made for each call. Reusing one would turn a
    // call that should succeed into a stale challenge.
    const std::string nonce = soap_nonce_new();
    const std::string header = digest_header(user, password, "POST", kx_soap_status_path, nonce);
    // Hands the header out so that a test can send the same one again and see how a spent nonce is
    // answered.
    if (header_out) *header_out = header;
    // The SOAPAction header is the quoted namespace plus the action, while the body comes
    // separately from `function`. The two must name the same operation for a normal call.
    xml_ptr r = make_request("POST", kx_soap_status_path,
                             {{"Content-Type", "text/xml; charset=utf-8"},
                              {"SOAPAction", "\"" KX_SOAP_NAMESPACE + action + "\""},
                              {"Authorization", header}});
    return call(soap_status_guarded, r.get(), envelope(function));
  }

  // A store: root (1) with every monitor, groups and a device, one SmartGroup-less layout.
  void build_store() {
    // The groups are chosen so that each lands in a different place of the summary order: group 3
    // has lost, down and warn monitors, 5 a warning, 2 two that count as ok, 4 two that count as
    // offline, and 6 none.
    kx6_group_obj* root = add_group(config_typeid::root_group, 1, "Root");
    kx6_group_obj* healthy = add_group(config_typeid::group, 2, "healthy", root);
    kx6_group_obj* broken = add_group(config_typeid::group, 3, "Broken", root);
    kx6_group_obj* sleepy = add_group(config_typeid::group, 4, "sleepy", root);
    kx6_group_obj* warned = add_group(config_typeid::group, 5, "Alpha warn", root);
    add_group(config_typeid::group, 6, nullptr, root);  // no name, nothing to count
    add_monitor(10, "up one", MONITOR_UP, healthy);
    add_monitor(11, "listener", MONITOR_LISTENING, healthy);
    add_monitor(20, "b-lost", MONITOR_LOST, broken);
    add_monitor(21, "a-down", MONITOR_DOWN, broken);
    kx6_monitor_obj* both = add_monitor(22, "c-warn", MONITOR_WARN, broken);
    // Monitor 22 becomes a dependency of the group it is also a member of, so it counts on both
    // sides of the summary and must still be listed once.
    broken->dependencies().insert(both);
    // Monitor 10 is a member of group 2 and here just a dependency of group 3. It has to be added
    // before this lookup. Together with 22 it gives group 3 one warn and one ok dependency.
    broken->dependencies().insert(cfg_monitors().find(10).get());
    add_monitor(30, "nap", MONITOR_SUSPENDED, sleepy);
    add_monitor(31, "off", MONITOR_DISABLED, sleepy);
    add_monitor(40, "w", MONITOR_WARN, warned);
    // 99 matches none of the states used above. The summary of group 5 counts it as offline, and
    // the monitor lists show it as "unknown".
    add_monitor(41, "weird", 99, warned);
  }

  // Filled by the suite set-up and released by its tear-down; being static, they carry no value
  // from a single test's object.
  static kx_test::temp_folder* tmp_;
  static std::filesystem::path old_cwd_;
};
kx_test::temp_folder* SoapStatus::tmp_;
std::filesystem::path SoapStatus::old_cwd_;

}  // namespace

// The steps share one throttle, so their order matters: the later expectations count on how many
// logins failed since the last success.
TEST_F(SoapStatus, DigestLoginChallengesStaleMarksAndRights) {
  build_store();
  // No Authorization: a challenge with a fresh nonce and no body.
  xml_ptr bare = make_request("POST", kx_soap_status_path,
                              {{"Content-Type", "text/xml"}, {"SOAPAction", kx_soap_status_actions[0]}});
  const std::string first = call(soap_status_guarded, bare.get(), envelope("<GetGroups/>"));
  EXPECT_EQ(status_line(first), "HTTP/1.1 401 Access Denied");
  EXPECT_EQ(soaptest::fault_string(first), "Access Denied: sign in with the name and password of an account (HTTP Digest)");
  const std::string challenge = head_field(first, "WWW-Authenticate");
  // The expected length is that of the empty form plus the realm plus 32 characters of nonce. A
  // further field such as the stale mark would make the challenge longer and fail here.
  ASSERT_EQ(challenge.size(), std::string("Digest realm=\"\", nonce=\"\", qop=\"auth\"").size() + 32 +
                                  std::strlen(http_digest_realm)) << challenge;
  // Compares everything before the nonce, which differs from call to call and so cannot be
  // compared literally.
  EXPECT_EQ(challenge.substr(0, challenge.find(" nonce=")), std::string("Digest realm=\"") + http_digest_realm + "\",");

  std::string header;
  EXPECT_EQ(status_line(status_call("GetGroups", "<GetGroups/>", "Admin", "secret", &header)), "HTTP/1.1 200 ok");
  // The same header again: its nonce is spent, so the challenge says stale.
  xml_ptr again = make_request("POST", kx_soap_status_path,
                               {{"Content-Type", "text/xml"}, {"SOAPAction", kx_soap_status_actions[0]}, {"Authorization", header}});
  const std::string replay = call(soap_status_guarded, again.get(), envelope("<GetGroups/>"));
  EXPECT_EQ(status_line(replay), "HTTP/1.1 401 Access Denied");
  // The pattern fixes the place as well: the stale mark has to stand between the realm and the new
  // nonce.
  EXPECT_NE(head_field(replay, "WWW-Authenticate").find("\", stale=\"TRUE\", nonce=\""), std::string::npos) << replay;

  // The order keeps the failures apart. The refused "admin", which also shows that names are
  // case-sensitive, is followed by Pat's success, and just the last two rows fail in a row. Nora's
  // password is accepted, so she gets a fault for the missing right and not a challenge.
  const struct {
    const char* user;
    const char* password;
    const char* status;
  } logins[] = {
      {"Admin", "secret", "200 ok"},          {"admin", "secret", "401 Access Denied"},   {"Pat", "pw", "200 ok"},
      {"Guest", "g", "200 ok"},               {"Nora", "n", "500 Soap Fault"},
      {"Admin", "wrong", "401 Access Denied"}, {"Nobody", "x", "401 Access Denied"},
  };
  for (const auto& l : logins)
    EXPECT_EQ(status_line(status_call("GetGroups", "<GetGroups/>", l.user, l.password)), std::string("HTTP/1.1 ") + l.status)
        << l.user;
  // Two failures since the last success from this caller's address; the third holds it back, and
  // then even the right password is answered as a wrong one.
  EXPECT_EQ(status_line(status_call("GetGroups", "<GetGroups/>", "Pat", "wrong")), "HTTP/1.1 401 Access Denied");
  EXPECT_EQ(status_line(status_call("GetGroups", "<GetGroups/>", "Admin", "secret")), "HTTP/1.1 401 Access Denied");
  // Lifts the hold; otherwise the first two headers below, made with the right password, would be
  // refused for it and not for their realm or uri.
  signin_throttle_clear();
  // A wrong realm, a foreign Digest uri: plain challenges without the stale mark; an unknown nonce
  // is stale whatever the password.
  const std::string nonce = soap_nonce_new();
  // The first two rows use the same nonce and both expect no stale mark, so being refused for the
  // realm must not make the nonce stale for the next request.
  const struct {
    std::string header;
    bool stale;
  } bad[] = {
      {digest_header("Admin", "secret", "POST", kx_soap_status_path, nonce, "other realm"), false},
      {digest_header("Admin", "secret", "POST", "/soap/config.asmx", nonce), false},
      {digest_header("Admin", "secret", "POST", "/soap/status.asmx#frag", "0123456789abcdef0123456789abcdef"), true},
      {digest_header("Admin", "wrong", "POST", "/soap/status.asmx#frag", "0123456789abcdef0123456789abcdef"), true},
  };
  for (const auto& b : bad) {
    xml_ptr r = make_request("POST", kx_soap_status_path,
                             {{"Content-Type", "text/xml"}, {"SOAPAction", kx_soap_status_actions[0]}, {"Authorization", b.header}});
    const std::string reply = call(soap_status_guarded, r.get(), envelope("<GetGroups/>"));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 401 Access Denied") << b.header;
    // Tests for presence and absence with one expression: the word must be found exactly when the
    // row says so.
    EXPECT_EQ(head_field(reply, "WWW-Authenticate").find("stale") != std::string::npos, b.stale) << b.header;
  }
  // Dispatched without a matching action: the fault of an unknown operation.
  xml_ptr unknown = make_request("POST", kx_soap_status_path,
                                 {{"Content-Type", "text/xml"}, {"SOAPAction", "\"urn:x\""},
                                  {"Authorization", digest_header("Admin", "secret", "POST", kx_soap_status_path, soap_nonce_new())}});
  webtest::socket_pair p;
  MemQ q;
  // Calls the dispatcher directly, without the guarded handler the other requests go through, and
  // reads the answer from the other end of the socket pair.
  soap_status_dispatch(unknown.get(), *p.c, true, q);
  const std::string nf = p.read(500);
  EXPECT_EQ(status_line(nf), "HTTP/1.1 500 Soap Fault");
  // With no matching operation the fault repeats the SOAPAction as it was sent, quotes included.
  EXPECT_EQ(soaptest::fault_string(nf), "function: \"urn:x\"\r\nReason: unknown rpc name\r\n");
}

// Every error of a call, malformed or refused, is a SOAP 1.1 fault that zeep raises with its reason.
TEST_F(SoapStatus, EveryErrorIsAFaultThatZeepRaises) {
  build_store();
  const std::string action = "\"" KX_SOAP_NAMESPACE "GetGroup\"";
  // Sends the body exactly as given, so a case can leave out the envelope or send nothing. An
  // empty `soap_action` stands for the GetGroup header; each request gets its own nonce, so no
  // case fails for a spent one.
  const auto raw = [&](const std::string& body, const char* user = "Admin", const char* password = "secret",
                       const std::string& soap_action = "") {
    xml_ptr r = make_request("POST", kx_soap_status_path,
                             {{"Content-Type", "text/xml; charset=utf-8"},
                              {"SOAPAction", soap_action.empty() ? action : soap_action},
                              {"Authorization", digest_header(user, password, "POST", kx_soap_status_path, soap_nonce_new())}});
    return call(soap_status_guarded, r.get(), body);
  };
  // This request goes to the generic endpoint instead of the status handler. Its action is a real
  // one, yet the endpoint answers that the operation is unknown.
  xml_ptr endpoint_post = make_request("POST", kx_soap_status_path,
                                       {{"Content-Type", "application/soap+xml"}, {"SOAPAction", action},
                                        {"Authorization", digest_header("Admin", "secret", "POST", kx_soap_status_path, soap_nonce_new())}});
  // While the body has not been parsed, the fault names the operation by the quoted header; after
  // parsing it uses the bare name, as the rows without this prefix show. The doubled backslashes
  // match the escaped line breaks in the text that zeep_read returns.
  const std::string parse = "fault=function: " + action + "\\r\\nReason: xml parse error at byte: ";
  // The requests are sent while the table is being built, in row order. The one failing login
  // stands last, so it cannot hold back the others. The document with a DTD has to fail as a parse
  // error, before its entities could be expanded.
  const struct {
    const char* what;
    std::string reply;
    std::string fault;  // the start of zeep's line
    // The rows leave this at its default: even a missing right or a wrong password is reported as
    // the caller's error.
    const char* code = "soap:Client";
  } cases[] = {
      {"malformed", raw(envelope("<GetGroup><id>1</id>")), parse},
      {"empty body", raw(""), parse + "0\\r\\n"},
      {"no envelope", raw("<GetGroup><id>1</id></GetGroup>"), "fault=function: GetGroup\\r\\nReason: missing Soap Envelope\\r\\n"},
      {"no function", raw(envelope("<GetGroups/>")), "fault=function: GetGroup\\r\\nReason: missing Function node\\r\\n"},
      {"no parameter", raw(envelope("<GetGroup/>")),
       "fault=function: GetGroup\\r\\nReason: parameter not found\\r\\nAgainst: id\\r\\n"},
      {"bad parameter", raw(envelope("<GetGroup><id>1x</id></GetGroup>")),
       "fault=function: GetGroup\\r\\nReason: invalid parameter format\\r\\nAgainst: id\\r\\n"},
      {"DTD", raw("<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                  envelope("<GetGroup><id>&b;</id></GetGroup>")), parse},
      {"undeclared entity", raw(envelope("<GetGroup><id>&x;</id></GetGroup>")),
       "fault=function: GetGroup\\r\\nReason: invalid parameter format\\r\\nAgainst: id\\r\\n"},
      {"unknown operation", raw(envelope("<Nothing/>"), "Admin", "secret", "\"urn:nothing\""),
       "fault=function: \"urn:nothing\"\\r\\nReason: unknown rpc name\\r\\n"},
      {"unknown operation at the endpoint", call(soap_endpoint_handler, endpoint_post.get(), envelope("<GetGroup/>"),
                                                 const_cast<soap_service_desc*>(&soap_status_desc)),
       "fault=function: " + action + "\\r\\nReason: unknown rpc name\\r\\n"},
      {"no right", raw(envelope("<GetGroup><id>1</id></GetGroup>"), "Nora", "n"),
       "fault=Access Forbidden: The account Nora lacks the right to list in Dashboards, maps and statistics.|"},
      {"wrong password", raw(envelope("<GetGroup><id>1</id></GetGroup>"), "Admin", "wrong"),
       "fault=Access Denied: sign in with the name and password of an account (HTTP Digest)|"},
  };
  std::vector<soaptest::zeep_case> calls;
  for (const auto& c : cases) {
    EXPECT_EQ(head_field(c.reply, "Content-Type"), "text/xml; charset=utf-8") << c.what << "\n" << c.reply;
    // The first letter picks the row: "wrong password" is the one label that starts with w, and it
    // alone expects 401. A new label starting with w would be held to the same status.
    EXPECT_EQ(status_line(c.reply), c.what[0] == 'w' ? "HTTP/1.1 401 Access Denied" : "HTTP/1.1 500 Soap Fault") << c.what;
    // The reply already received is handed to zeep, which reads it as the answer to a GetGroup
    // call. The operation and parameter are therefore the same for all rows.
    calls.push_back({"GetGroup", "id=1", c.reply});
  }
  const std::vector<std::string> zeep = soaptest::zeep_read("kx7status.wsdl", calls);
  // Stops the test on a wrong number of lines, because the loop below uses the same index for the
  // lines and for `cases`.
  ASSERT_EQ(zeep.size(), std::size(cases)) << ::testing::PrintToString(zeep);
  for (size_t i = 0; i < zeep.size(); ++i) {
    // The start is compared and not the whole line, so a row may leave out what varies, such as
    // the byte of a parse error.
    EXPECT_TRUE(zeep[i].starts_with(cases[i].fault)) << cases[i].what << "\n" << zeep[i];
    // The fault code closes the line behind a bar, as in "|soap:Client".
    EXPECT_TRUE(zeep[i].ends_with(std::string("|") + cases[i].code)) << cases[i].what << "\n" << zeep[i];
  }
}

TEST_F(SoapStatus, FailedDigestLoginsAreLogged) {
  // Turns on every event switch, so the report of a failed login is not held back by its own
  // switch.
  const std::vector<uint8_t> on(runtime_event_switch_count, 1);
  runtime_event_switches_publish(on.data(), on.size());
  // Starts without failures from earlier tests, which could otherwise hold back the first attempt
  // already.
  signin_throttle_clear();
  signin_report_set_interval(60);
  std::ostringstream text;
  // The sink writes into `text` by reference, so it has to leave the shared logger before `text`
  // goes out of scope. The checks before its removal are EXPECTs, which do not end the test early.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  service_logger()->sinks().push_back(sink);
  // Wrong passwords, then the right one held back: the first at once, the rest summed for later.
  for (const char* password : {"a", "b", "c", "secret"})
    EXPECT_EQ(status_line(status_call("GetGroups", "<GetGroups/>", "Admin", password)), "HTTP/1.1 401 Access Denied");
  auto& sinks = service_logger()->sinks();
  // Removes this one sink by pointer equality and leaves the others of the shared logger in place.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  signin_report_set_interval(60);
  signin_throttle_clear();
  runtime_event_switches_reset();
  // Taken after the sink is gone, so nothing can be added to the text while it is judged.
  const std::string lines = text.str();
  const size_t first = lines.find("access attempt failed | ip() account(Admin)");
  EXPECT_NE(first, std::string::npos) << lines;
  // The search goes on one character behind the first hit. If there was none, `first + 1` wraps
  // round to 0 and the whole text is searched.
  EXPECT_EQ(lines.find("access attempt failed", first + 1), std::string::npos) << "the others are summed: " << lines;
}

TEST_F(SoapStatus, GroupSummariesAndTheirOrder) {
  build_store();
  const std::string reply = status_call("GetGroups", "<GetGroups xmlns=\"" KX_SOAP_NAMESPACE "\"/>");
  EXPECT_EQ(head_field(reply, "Content-Type"), "text/xml; charset=utf-8");
  const std::string body = body_of(reply);
  EXPECT_EQ(body.substr(0, kHead.size()), kHead);
  // Lost/down first (Broken, then the root group by name), warn, up, then the containers with nothing counted.
  // Every count is written, zeros too: member and dependency counts of each class in turn.
  const auto summary = [](const std::string& head, const std::vector<int>& m, const std::vector<int>& d) {
    // Both vectors hold lost, down, warn, ok and offline in that order, and the totals are their
    // sums. For the root group {1, 1, 2, 2, 3} gives an m_total of 9, the nine monitors of the
    // store.
    std::string s = head + "<m_total>" + std::to_string(m[0] + m[1] + m[2] + m[3] + m[4]) + "</m_total><d_total>" +
                    std::to_string(d[0] + d[1] + d[2] + d[3] + d[4]) + "</d_total>";
    // The count element says "ok" where the state of a container or monitor reads "up"; the two
    // words must not be mixed up.
    const char* const names[] = {"lost", "down", "warn", "ok", "offline"};
    // Writes the member and the dependency count of one class side by side before going on to the
    // next, since the text is compared literally.
    for (int i = 0; i < 5; ++i)
      s += "<m_" + std::string(names[i]) + ">" + std::to_string(m[i]) + "</m_" + names[i] + "><d_" + names[i] + ">" +
           std::to_string(d[i]) + "</d_" + names[i] + ">";
    return s;
  };
  const std::vector<int> none{0, 0, 0, 0, 0};
  // The root is stored as "Root" but reported as "My Network". Its warn count of 2 is monitors 22
  // and 40, its offline count of 3 is 30, 31 and 41. Group 6 has no name element and stands before
  // "sleepy" among the uncounted ones.
  EXPECT_EQ(between(body, "<GetGroupsResult>", "</GetGroupsResult>"),
            "<rtGroup>" + summary("<id>3</id><status>lost</status><isroot>false</isroot><name>Broken</name>", {1, 1, 1, 0, 0}, {0, 0, 1, 1, 0}) +
            "</rtGroup><rtGroup>" +
            // The root group answers for the dependencies of the containers below it, as the pages do.
            summary("<id>1</id><status>lost</status><isroot>true</isroot><name>My Network</name>", {1, 1, 2, 2, 3}, {0, 0, 1, 1, 0}) +
            "</rtGroup><rtGroup>" +
            summary("<id>5</id><status>warn</status><isroot>false</isroot><name>Alpha warn</name>", {0, 0, 1, 0, 1}, none) +
            "</rtGroup><rtGroup>" +
            summary("<id>2</id><status>up</status><isroot>false</isroot><name>healthy</name>", {0, 0, 0, 2, 0}, none) +
            "</rtGroup><rtGroup>" + summary("<id>6</id><status>unknown</status><isroot>false</isroot>", none, none) +
            "</rtGroup><rtGroup>" +
            summary("<id>4</id><status>unknown</status><isroot>false</isroot><name>sleepy</name>", {0, 0, 0, 0, 2}, none) +
            "</rtGroup>");

  // A single group carries the same summary as in the list, under `info` and behind a result flag.
  // The whole body is compared, so nothing may follow it.
  const std::string one = body_of(status_call("GetGroup", "<GetGroup><id>4</id></GetGroup>"));
  EXPECT_EQ(one, kHead + "<GetGroupResponse xmlns=\"" KX_SOAP_NAMESPACE "\"><GetGroupResult>true</GetGroupResult>"
                 "<info>" + summary("<id>4</id><status>unknown</status><isroot>false</isroot><name>sleepy</name>", {0, 0, 0, 0, 2}, none) +
                 "</info></GetGroupResponse></soap:Body></soap:Envelope>");
  // An unknown id is not an error: the call succeeds with false and leaves `info` out.
  EXPECT_EQ(between(body_of(status_call("GetGroup", "<GetGroup><id>77</id></GetGroup>")), "<GetGroupResponse xmlns=\"" KX_SOAP_NAMESPACE "\">",
                    "</GetGroupResponse>"),
            "<GetGroupResult>false</GetGroupResult>");
  // An id that is not a number is a fault, unlike a well-formed id that names nothing.
  const std::string bad = status_call("GetGroup", "<GetGroup><id>x</id></GetGroup>");
  EXPECT_EQ(status_line(bad), "HTTP/1.1 500 Soap Fault");
  EXPECT_EQ(soaptest::fault_string(bad), "function: GetGroup\r\nReason: invalid parameter format\r\nAgainst: id\r\n");
  EXPECT_EQ(head_field(bad, "Content-Type"), "text/xml; charset=utf-8");
  // The offset counts from 0. In `<a><b></a>` the closing tag begins at byte 6, and byte 8 is the
  // letter where the name differs from the open `b`. An empty body fails at byte 0.
  for (const auto& [text, reason] : {std::pair<std::string, std::string>{"<a><b></a>", "xml parse error at byte: 8"},
                                     {"", "xml parse error at byte: 0"}, {"<a/>", "missing Soap Envelope"}}) {
    xml_ptr r = make_request("POST", kx_soap_status_path,
                             {{"Content-Type", "text/xml"}, {"SOAPAction", "\"" KX_SOAP_NAMESPACE "GetGroup\""},
                              {"Authorization", digest_header("Admin", "secret", "POST", kx_soap_status_path, soap_nonce_new())}});
    // A parse error leaves just the header to name the operation, so it is quoted in full. Once
    // the body has been parsed, as for `<a/>`, the bare name is used.
    const std::string function = reason.starts_with("xml") ? "\"" KX_SOAP_NAMESPACE "GetGroup\"" : "GetGroup";
    EXPECT_EQ(soaptest::fault_string(call(soap_status_guarded, r.get(), text)), "function: " + function + "\r\nReason: " + reason + "\r\n");
  }
}

TEST_F(SoapStatus, MonitorListsAndOneMonitor) {
  build_store();
  // Returns what stands inside the response element. An empty result list still leaves
  // `<GetMonitorsResult/>`, while an unknown group leaves an empty string.
  const auto monitors = [&](const std::string& id, const std::string& flag) {
    return between(body_of(status_call("GetMonitors", "<GetMonitors><groupid>" + id + "</groupid><bTroubleOnly>" + flag +
                                                          "</bTroubleOnly></GetMonitors>")),
                   "<GetMonitorsResponse xmlns=\"" KX_SOAP_NAMESPACE "\">", "</GetMonitorsResponse>");
  };
  // Worst first; among equals dependencies first, then by name; the monitor that is both is listed once.
  EXPECT_EQ(monitors("3", "false"),
            "<GetMonitorsResult>"
            "<rtMonitor><id>20</id><status>lost</status><name>b-lost</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>"
            "<rtMonitor><id>21</id><status>down</status><name>a-down</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>"
            "<rtMonitor><id>22</id><status>warn</status><name>c-warn</name><type>telnet</type><isdepend>true</isdepend><ismember>true</ismember></rtMonitor>"
            "<rtMonitor><id>10</id><status>up</status><name>up one</name><type>telnet</type><isdepend>true</isdepend><ismember>false</ismember></rtMonitor>"
            "</GetMonitorsResult>");
  // The flag is read without regard to case. It drops monitor 10, which is up, and the next line
  // makes sure that a warning still counts as trouble.
  EXPECT_EQ(monitors("3", "TRUE").find("up one"), std::string::npos);
  EXPECT_NE(monitors("3", "TRUE").find("c-warn"), std::string::npos);
  // A monitor in an unknown state counts as trouble here, although the summary puts it among the
  // offline ones.
  EXPECT_EQ(monitors("5", "True"),
            "<GetMonitorsResult>"
            "<rtMonitor><id>40</id><status>warn</status><name>w</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>"
            "<rtMonitor><id>41</id><status>unknown</status><name>weird</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>"
            "</GetMonitorsResult>");
  // Suspended and disabled monitors are not trouble, so the list is empty but its element is still
  // written.
  EXPECT_EQ(monitors("4", "true"), "<GetMonitorsResult/>");
  // Monitor 11 is in the listening state, which the summary counts as ok; the list must not show
  // that state under a word of its own.
  EXPECT_EQ(monitors("2", "false").find("<status>listening"), std::string::npos);
  // An unknown group gets a response without a result element, which sets it apart from a group
  // with nothing to list.
  EXPECT_EQ(monitors("99", "false"), "");
  // Words other than true and false are refused as a bad format and not taken as false.
  EXPECT_EQ(soaptest::fault_string(status_call("GetMonitors", "<GetMonitors><groupid>3</groupid><bTroubleOnly>yes</bTroubleOnly></GetMonitors>")),
            "function: GetMonitors\r\nReason: invalid parameter format\r\nAgainst: bTroubleOnly\r\n");
  // The fault about the parameter comes before the rights check.
  EXPECT_EQ(soaptest::fault_string(status_call("GetMonitors", "<GetMonitors><groupid>3</groupid></GetMonitors>", "Nora", "n")),
            "function: GetMonitors\r\nReason: parameter not found\r\nAgainst: bTroubleOnly\r\n");

  const std::string ns = "<GetMonitorResponse xmlns=\"" KX_SOAP_NAMESPACE "\">";
  EXPECT_EQ(between(body_of(status_call("GetMonitor", "<GetMonitor><id>21</id></GetMonitor>")), ns, "</GetMonitorResponse>"),
            "<GetMonitorResult>true</GetMonitorResult><name>a-down</name>"
            "<type>telnet</type><status>down</status>");
  // An unknown monitor still gets an empty name and the state "unknown", but no type. This differs
  // from an unknown group, whose reply is the flag alone.
  EXPECT_EQ(between(body_of(status_call("GetMonitor", "<GetMonitor><id>5</id></GetMonitor>")), ns, "</GetMonitorResponse>"),
            "<GetMonitorResult>false</GetMonitorResult><name></name>"
            "<status>unknown</status>");

  // An account that may list the statistics but not view monitors reads their ids where the names
  // stand, as the status pages show them to it.
  const auto as_pat = [&](const std::string& action, const std::string& function, const std::string& from,
                          const std::string& to) {
    return between(body_of(status_call(action, function, "Pat", "pw")), from, to);
  };
  // Pat's account has a `stats` entry and no other right. Just the names change to ids; type,
  // state and both flags stay as an administrator sees them.
  EXPECT_EQ(as_pat("GetMonitors", "<GetMonitors><groupid>5</groupid><bTroubleOnly>false</bTroubleOnly></GetMonitors>",
                   "<GetMonitorsResult>", "</GetMonitorsResult>"),
            "<rtMonitor><id>40</id><status>warn</status><name>40</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>"
            "<rtMonitor><id>41</id><status>unknown</status><name>41</name><type>telnet</type><isdepend>false</isdepend><ismember>true</ismember></rtMonitor>");
  // The single monitor follows the same rule as the list, so the name hidden there cannot be read
  // here.
  EXPECT_EQ(as_pat("GetMonitor", "<GetMonitor><id>21</id></GetMonitor>", ns, "</GetMonitorResponse>"),
            "<GetMonitorResult>true</GetMonitorResult><name>21</name><type>telnet</type><status>down</status>");
}

// GetMonitors lists the monitors a container's summary counts, those the status page counts for
// it: through the devices and groups below it, and the dependencies of each container walked; its
// lines add up to GetGroup's totals and to its state.
TEST_F(SoapStatus, GetMonitorsListsWhatTheSummaryCounts) {
  // The tree is root, site, rack and the device host, with the device lone directly below site.
  // Reaching host from site takes two steps, so a walk that stopped one level down would miss its
  // monitors.
  kx6_group_obj* root = add_group(config_typeid::root_group, 1, "Root");
  kx6_group_obj* site = add_group(config_typeid::group, 2, "site", root);
  kx6_group_obj* rack = add_group(config_typeid::group, 3, "rack", site);
  kx6_group_obj* host = add_group(config_typeid::device, 4, "host", rack);
  kx6_group_obj* lone = add_group(config_typeid::device, 5, "lone", site);
  add_monitor(40, "ping", MONITOR_UP, host);
  add_monitor(41, "web", MONITOR_DOWN, host);
  add_monitor(42, "off", MONITOR_DISABLED, host);
  add_monitor(50, "disk", MONITOR_WARN, lone);
  kx6_monitor_obj* direct = add_monitor(20, "direct", MONITOR_UP, site);
  host->dependencies().insert(direct);                       // a member of site, a dependency below it
  rack->dependencies().insert(cfg_monitors().find(50).get());  // a dependency of rack, a member elsewhere
  // For rack (3) the members 40, 41 and 42 come from host, dependency 50 is its own and 20 comes
  // from host. For site (2) the monitors 20 and 50 are members and dependencies at once. Lone (5)
  // does not see the failure in host and stays at "warn".
  const struct {
    int64_t id;
    std::vector<int64_t> members, dependencies;  // as the lines list them, by id
    const char* state;
  } cases[] = {
      {2, {20, 40, 41, 42, 50}, {20, 50}, "down"},
      {3, {40, 41, 42}, {50, 20}, "down"},
      {4, {40, 41, 42}, {20}, "down"},
      {5, {50}, {}, "warn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string id = std::to_string(c.id);
    xml_ptr lines(xml_parse(body_of(status_call("GetMonitors", "<GetMonitors><groupid>" + id +
                                                                   "</groupid><bTroubleOnly>false</bTroubleOnly></GetMonitors>"))
                                .c_str()));
    xml_ptr one(xml_parse(body_of(status_call("GetGroup", "<GetGroup><id>" + id + "</id></GetGroup>")).c_str()));
    ASSERT_TRUE(lines && one);
    const xml_obj* list = xml_find_child(xml_find_child(xml_find_child(lines.get(), "soap:Body"), "GetMonitorsResponse"),
                                         "GetMonitorsResult");
    const xml_obj* info = xml_find_child(xml_find_child(xml_find_child(one.get(), "soap:Body"), "GetGroupResponse"), "info");
    // Stops here if an element is missing, because the loop below reads `list->first` at once.
    ASSERT_TRUE(list && info);
    std::set<int64_t> members, dependencies;
    // The children can include items that are not elements, which are skipped; they have no id or
    // flags to read.
    for (const xml_item* it = list->first; it; it = it->next) {
      if (!it->is_element()) continue;
      // The default "0" keeps the conversion from throwing when a line has no id. Such a line then
      // shows up as the unexpected id 0 in the comparison.
      const int64_t m = std::stoll(xml_get_text(it->child, "id", "0"));
      // The two flags are tested separately, not as alternatives: for site the line of monitor 20
      // goes into both sets.
      if (std::string(xml_get_text(it->child, "ismember", "")) == "true") members.insert(m);
      if (std::string(xml_get_text(it->child, "isdepend", "")) == "true") dependencies.insert(m);
    }
    EXPECT_EQ(members, std::set<int64_t>(c.members.begin(), c.members.end()));
    EXPECT_EQ(dependencies, std::set<int64_t>(c.dependencies.begin(), c.dependencies.end()));
    // Compared with the size of the set, so a monitor reached in two ways must be counted once.
    // Site has to report 5 members and 2 dependencies.
    EXPECT_EQ(xml_get_text(info, "m_total", ""), std::to_string(members.size()));
    EXPECT_EQ(xml_get_text(info, "d_total", ""), std::to_string(dependencies.size()));
    EXPECT_STREQ(xml_get_text(info, "status", ""), c.state);
    // The monitors the status page's summary counts for the container.
    const std::unordered_set<int64_t> page = status_member_monitor_ids(config_as_group(cfg_containers().find(c.id).get()));
    EXPECT_EQ(members, std::set<int64_t>(page.begin(), page.end()));
  }
}

TEST_F(SoapStatus, GenericEndpointWsdlDiscoAndHelp) {
  // The handler takes its description through a non-const pointer, so the cast is needed to pass
  // the constant one.
  auto* desc = const_cast<soap_service_desc*>(&soap_status_desc);
  // Despite its name it sends whatever verb it is given, POST too. `extra` is taken by value, so
  // adding the host and login does not touch the caller's list.
  const auto get = [&](const std::string& verb, const std::string& uri, soaptest::fields_list extra = {}) {
    extra.push_back({"Host", "monitor.example:8080"});
    // The digest is computed over the uri with its query, so the header fits just this verb and
    // address.
    extra.push_back({"Authorization", digest_header("Guest", "g", verb, uri, soap_nonce_new())});
    xml_ptr r = make_request(verb, uri, extra);
    return call(soap_endpoint_handler, r.get(), "", desc);
  };
  // The address in the description comes from the request's Host header, port included, and not
  // from what the file contains.
  const std::string address = "http://monitor.example:8080/soap/status.asmx";
  // The word after the question mark is matched without regard to case, and a further parameter
  // behind it does no harm.
  for (const char* uri : {"/soap/status.asmx?wsdl", "/soap/status.asmx?WsDl&x=1"}) {
    const std::string reply = get("GET", uri);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok") << uri;
    EXPECT_EQ(head_field(reply, "Content-Type"), "text/xml");
    EXPECT_NE(body_of(reply).find("<soap:address location=\"" + address + "\"/>"), std::string::npos) << uri;
    xml_ptr doc(xml_parse(body_of(reply).c_str()));
    EXPECT_TRUE(doc) << uri;
  }
  const std::string disco = body_of(get("GET", "/soap/status.asmx?disco"));
  // Compared as a whole, so both addresses and the binding name have to follow the Host header and
  // the service exactly.
  EXPECT_EQ(disco,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<discovery xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://schemas.xmlsoap.org/disco/\">\r\n"
            "  <contractRef ref=\"" + address + "?wsdl\" docRef=\"" + address +
            "\" xmlns=\"http://schemas.xmlsoap.org/disco/scl/\" />\r\n  <soap address=\"" + address +
            "\" xmlns:q1=\"" KX_SOAP_NAMESPACE "\" binding=\"q1:kx7StatusSoap\" xmlns=\"http://schemas.xmlsoap.org/disco/soap/\" />\r\n"
            "</discovery>");
  // "wsdl=1" is a parameter with a value and not the bare word, so it gets the help page instead
  // of the description.
  const std::string help = get("GET", "/soap/status.asmx?wsdl=1");
  EXPECT_EQ(status_line(help), "HTTP/1.1 200 ok");
  EXPECT_EQ(head_field(help, "Cache-Control"), "no-cache");
  EXPECT_NE(body_of(help).find("<h1 id=\"soaparea\">kx7Status</h1>"), std::string::npos) << help;
  // A POST that names no operation: the fault of an unknown one.
  const std::string posted = get("POST", "/soap/status.asmx", {{"SOAPAction", "<b>&"}});
  EXPECT_EQ(status_line(posted), "HTTP/1.1 500 Soap Fault");
  EXPECT_EQ(soaptest::fault_string(posted), "function: <b>&\r\nReason: unknown rpc name\r\n") << posted;
  // Without any SOAPAction the operation name in the fault is simply empty.
  EXPECT_EQ(soaptest::fault_string(get("POST", "/soap/status.asmx")), "function: \r\nReason: unknown rpc name\r\n");
  // Without credentials: the challenge.
  xml_ptr anonymous = make_request("GET", "/soap/status.asmx?wsdl", {});
  EXPECT_EQ(status_line(call(soap_endpoint_handler, anonymous.get(), "", desc)), "HTTP/1.1 401 Access Denied");
}

// The About page names both services; each address it links serves that service's description.
TEST_F(SoapStatus, TheAboutPageNamesBothServicesAndTheirDescriptions) {
  // Declared outside the inner block, so the output outlives the template context, which is gone
  // before the page is read.
  MemQ page;
  {
    tpl_context ctx;
    ctx.add_provider(tpl_template_provider, nullptr);
    ctx.eval_text("v8.page.about", page, 1);
  }
  const std::string about = page.read_string();
  std::vector<std::string> wsdls;
  for (const char* cls : {"soap-endpoint", "soap-wsdl"})
    for (size_t at = about.find(std::string("class=\"") + cls + "\" href=\""); at != std::string::npos;
         at = about.find(std::string("class=\"") + cls + "\" href=\"", at + 1)) {
      // The search starts at the class attribute, so it finds the href of the same link. The 6
      // skips the characters `href="`, and the value runs to the next quote.
      const size_t from = about.find("href=\"", at) + 6;
      const std::string href = about.substr(from, about.find('"', from) - from);
      // Character 5 tells the two classes apart: 'w' in "soap-wsdl", 'e' in "soap-endpoint". The
      // first kind is collected for the requests below; the second must show its own address as
      // the link text.
      if (cls[5] == 'w') wsdls.push_back(href);
      else EXPECT_NE(about.find(">" + href + "</a>"), std::string::npos) << href;
    }
  // With exactly two links and two different addresses looked up below, neither link can point
  // elsewhere.
  ASSERT_EQ(wsdls.size(), 2u) << about;
  for (const soap_service_desc* desc : {&soap_status_desc, &soap_config_desc}) {
    // The search in the page is exact, so the links have to spell the word in capitals, as it is
    // written here.
    const std::string uri = std::string(desc->path) + "?WSDL";
    EXPECT_NE(std::find(wsdls.begin(), wsdls.end(), uri), wsdls.end()) << uri << "\n" << about;
    xml_ptr r = make_request("GET", uri, {{"Host", "monitor.example"},
                                          {"Authorization", digest_header("Guest", "g", "GET", uri, soap_nonce_new())}});
    const std::string reply = call(soap_endpoint_handler, r.get(), "", const_cast<soap_service_desc*>(desc));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok") << uri;
    // This Host has no port, so the address must not gain one.
    EXPECT_NE(body_of(reply).find(std::string("<soap:address location=\"http://monitor.example") + desc->path + "\"/>"),
              std::string::npos)
        << reply;
  }
}

TEST_F(SoapStatus, WsdlRewriteKeepsOtherServicesAndRefusesBadFiles) {
  const std::string dir = tmp_->path + "/wsdl";
  std::filesystem::create_directories(dir);
  // The first service differs from the wanted name just in case and must be rewritten, "other"
  // must be kept, and the last one has the right name but no port to rewrite. The temporary stream
  // closes at the end of the statement, so the file is complete before it is read.
  std::ofstream(dir + "/two.wsdl") << "<definitions xmlns:soap=\"s\"><service name=\"KX7STATUS\"><port name=\"p\">"
                                      "<soap:address location=\"http://old/a\"/></port></service><service name=\"other\">"
                                      "<port><soap:address location=\"http://old/b\"/></port></service><service name=\"kx7Status\"/></definitions>";
  std::string out;
  ASSERT_TRUE(soap_wsdl_text((dir + "/two.wsdl").c_str(), "kx7Status", "https://h/x", out));
  EXPECT_NE(out.find("location=\"https://h/x\""), std::string::npos) << out;
  EXPECT_NE(out.find("location=\"http://old/b\""), std::string::npos) << out;
  std::ofstream(dir + "/bad.wsdl") << "<definitions><service>";
  // The tags are left open, so the file exists but cannot be parsed; the next line covers one that
  // does not exist.
  EXPECT_FALSE(soap_wsdl_text((dir + "/bad.wsdl").c_str(), "kx7Status", "x", out));
  EXPECT_FALSE(soap_wsdl_text((dir + "/missing.wsdl").c_str(), "kx7Status", "x", out));
  // The content is well-formed and 7 characters longer than the limit, so its size is the one
  // reason to refuse it.
  std::ofstream(dir + "/big.wsdl") << "<a>" << std::string(soap_wsdl_max_size, ' ') << "</a>";
  EXPECT_FALSE(soap_wsdl_text((dir + "/big.wsdl").c_str(), "kx7Status", "x", out));
}

namespace {

// Error output is merged into the returned text, so an empty result means the tool complained
// about nothing. The command goes through the shell unquoted, so the paths in it must not contain
// spaces.
std::string run(const std::string& cmd, int& rc) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // If the process could not be started, the status is -1, which does not count as a normal exit,
  // so `rc` becomes -1.
  const int status = p ? ::pclose(p) : -1;
  // A tool ended by a signal gives -1 as well, so it cannot be mistaken for a success.
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The names of the "wsdl:operation" children of the element at `path`.
std::vector<std::string> operations(const xml_obj* doc, const char* element) {
  std::vector<std::string> out;
  // A missing element gives an empty list, which then differs from the expected actions instead of
  // crashing the test.
  const xml_obj* e = xml_find_child(doc, element);
  for (const xml_item* it = e ? e->first : nullptr; it; it = it->next)
    if (it->is_element() && !std::strcmp(it->name, "wsdl:operation")) out.push_back(xml_get_text(it->child, "@name", ""));
  return out;
}

}  // namespace

// Checks the description files in the source tree and the pages the endpoint builds for both
// services. xmllint has to be installed, since it judges whether they are well-formed.
TEST_F(SoapStatus, WsdlFilesAndHelpPagesAreWellFormedAndNameEveryAction) {
  const struct {
    const soap_service_desc* desc;
    std::vector<std::string> actions;
  } services[] = {
      {&soap_status_desc, {std::begin(soap_status_action_names), std::end(soap_status_action_names)}},
      {&soap_config_desc, {std::begin(soap_config_action_names), std::end(soap_config_action_names)}},
  };
  for (const auto& s : services) {
    const std::string file = kx_test::source_path("web/files/internal/") +
                             (s.desc == &soap_status_desc ? "kx7status.wsdl" : "kx7config.wsdl");
    int rc = 0;
    // xmllint prints nothing for a well-formed file, so the output is checked along with the exit
    // code and shows the reason on failure.
    EXPECT_EQ(run("xmllint --noout " + file, rc), "");
    EXPECT_EQ(rc, 0) << file;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xml_ptr doc(xml_parse(text.c_str()));
    ASSERT_TRUE(doc) << file;
    EXPECT_STREQ(xml_get_text(doc.get(), "@targetNamespace", ""), kx_soap_namespace);
    EXPECT_STREQ(xml_get_text(doc.get(), "@xmlns:tns", ""), kx_soap_namespace);
    // The lists are compared in order and length: an operation that is missing, added or moved in
    // the file fails here. The binding on the next line has to agree with the port type.
    EXPECT_EQ(operations(doc.get(), "wsdl:portType"), s.actions) << file;
    EXPECT_EQ(operations(doc.get(), "wsdl:binding"), s.actions) << file;
    const xml_obj* binding = xml_find_child(doc.get(), "wsdl:binding");
    // Each operation of the binding must announce the namespace plus its own name as its action,
    // the same form that status_call sends in the header.
    for (const xml_item* it = binding->first; it; it = it->next) {
      if (!it->is_element() || std::strcmp(it->name, "wsdl:operation")) continue;
      EXPECT_EQ(std::string(xml_get_text(xml_find_child(it->child, "soap:operation"), "@soapAction", "")),
                kx_soap_namespace + std::string(xml_get_text(it->child, "@name", ""))) << file;
    }
    const xml_obj* service = xml_find_child_with_value(doc.get(), "wsdl:service", "@name", s.desc->service_name, false);
    ASSERT_TRUE(service) << file;
    EXPECT_TRUE(xml_find_child(xml_find_child(service, "wsdl:port"), "soap:address")) << file;
    // The help page as a browser gets it is well-formed too, and so is the fault a POST gets.
    for (const char* verb : {"GET", "POST"}) {
      // The "<" in the action ends up in the fault of the POST, so the page stays well-formed only
      // if it is escaped.
      xml_ptr r = make_request(verb, s.desc->path,
                               {{"SOAPAction", "a<b"}, {"Authorization", digest_header("Admin", "secret", verb, s.desc->path, soap_nonce_new())}});
      const std::string page = body_of(call(soap_endpoint_handler, r.get(), "", const_cast<soap_service_desc*>(s.desc)));
      std::ofstream(tmp_->path + "/help.htm") << page;
      EXPECT_EQ(run("xmllint --noout " + tmp_->path + "/help.htm", rc), "") << page;
      EXPECT_EQ(rc, 0) << page;
      // GET must give the help page with the service name, POST the fault; both go through the
      // same checks of form above.
      EXPECT_NE(page.find(verb[0] == 'G' ? s.desc->service_name : "unknown rpc name"), std::string::npos) << page;
      // The leading space and the comma or full stop behind the name make it a whole word. Without
      // them "GetGroup" would be found inside "GetGroups". For POST the first condition already
      // holds, so no name is looked for.
      for (const std::string& action : s.actions)  // the help page names every operation
        EXPECT_TRUE(verb[0] != 'G' || page.find(" " + action + ",") != std::string::npos ||
                    page.find(" " + action + ".") != std::string::npos)
            << action;
    }
    // Before the sign-in a browser is told what the address is and where the description is; a
    // program (no HTML asked for) gets the Fault.
    for (const char* accept : {"text/html,application/xhtml+xml,*/*;q=0.8", "*/*"}) {
      // Sent without a login. The Accept header alone decides between the page for people and the
      // fault for programs.
      xml_ptr r = make_request("GET", s.desc->path, {{"Accept", accept}, {"Host", "monitor.example"}});
      const std::string reply = call(soap_endpoint_handler, r.get(), "", const_cast<soap_service_desc*>(s.desc));
      EXPECT_EQ(status_line(reply), "HTTP/1.1 401 Access Denied") << accept;
      // `rfind` from position 0 can match just at the start, so this tests a prefix. The challenge
      // must be there for both kinds of caller.
      EXPECT_EQ(head_field(reply, "WWW-Authenticate").rfind("Digest realm=", 0), 0u) << reply;
      const std::string page = body_of(reply);
      // The row that accepts anything without naming HTML is the program. It is finished after the
      // fault checks, because the rest looks at an HTML page.
      if (accept[0] == '*') {
        EXPECT_EQ(head_field(reply, "Content-Type"), "text/xml; charset=utf-8");
        EXPECT_NE(soaptest::fault_string(reply).find("Access Denied: sign in"), std::string::npos) << reply;
        continue;
      }
      EXPECT_EQ(head_field(reply, "Content-Type"), "text/html; charset=utf-8");
      std::ofstream(tmp_->path + "/signin.htm") << page;
      EXPECT_EQ(run("xmllint --noout " + tmp_->path + "/signin.htm", rc), "") << page;
      const std::string path = s.desc->path;
      // The page has to name the service, give the full address from the Host header, ask for the
      // sign-in and link to the description by its path.
      for (const std::string& words : {"<h1 id=\"soaparea\">" + std::string(s.desc->service_name) + ": SOAP API endpoint</h1>",
                                       "http://monitor.example" + path, std::string("name and password"), "href=\"" + path + "?wsdl\""})
        EXPECT_NE(page.find(words), std::string::npos) << words << "\n" << page;
    }
  }
}

// The types schema of a WSDL file as a schema document of its own (the namespace declarations it
// inherits from the definitions element come along).
void extract_types_schema(const std::string& wsdl, const std::string& xsd) {
  // The path finds the schema through its two namespaces, whatever prefixes the file uses. The
  // first argument is the WSDL file, the second the schema to write.
  const char* const script =
      "import sys\n"
      "from lxml import etree\n"
      "s = etree.parse(sys.argv[1]).find('{http://schemas.xmlsoap.org/wsdl/}types/{http://www.w3.org/2001/XMLSchema}schema')\n"
      "open(sys.argv[2], 'wb').write(etree.tostring(s))\n";
  // The script is written beside its output and closed at the end of the statement, so it is
  // complete when the interpreter starts.
  std::ofstream(xsd + ".py") << script;
  int rc = 0;
  // Needs this interpreter with lxml. Any output fails the test, warnings included, because run()
  // merges the error output.
  EXPECT_EQ(run("/usr/bin/python3 " + xsd + ".py " + wsdl + " " + xsd, rc), "");
  EXPECT_EQ(rc, 0) << wsdl;
}

TEST_F(SoapStatus, WsdlFilesValidateAndTheRepliesMatchTheirTypes) {
  const std::string data = kx_test::source_path("tests/web/soap/data/");
  for (const char* name : {"kx7status.wsdl", "kx7config.wsdl"}) {
    const std::string file = kx_test::source_path("web/files/internal/") + name;
    int rc = 0;
    // Just the exit code is tested, because with a schema xmllint also prints a line when the file
    // is valid.
    const std::string out = run("xmllint --noout --schema " + data + "wsdl11.xsd " + file, rc);
    EXPECT_EQ(rc, 0) << out;
    // Compiling the types schema checks it against the rules of XML Schema.
    const std::string xsd = tmp_->path + "/" + name + ".xsd";
    extract_types_schema(file, xsd);
    // The schema is passed as its own instance just to have it compiled. It is not a document of
    // the type it describes, so the exit code says nothing here and the text is searched for a
    // compile failure instead.
    const std::string compiled = run("xmllint --noout --schema " + xsd + " " + xsd, rc);
    EXPECT_EQ(compiled.find("failed to compile"), std::string::npos) << compiled;
  }
  // Every status reply, found and not found, is an instance of its response element.
  build_store();
  // Written by the loop above for the status service, so the replies are checked against the types
  // in the published file and not against a copy.
  const std::string xsd = tmp_->path + "/kx7status.wsdl.xsd";
  // The rows cover the shapes a reply can take: group 6 without a name, group 4 with an empty list
  // of troubles, and the ids 77 and 5 that name nothing.
  const struct {
    const char* action;
    const char* function;
  } calls[] = {
      {"GetGroups", "<GetGroups/>"},
      {"GetGroup", "<GetGroup><id>3</id></GetGroup>"},
      {"GetGroup", "<GetGroup><id>6</id></GetGroup>"},
      {"GetGroup", "<GetGroup><id>77</id></GetGroup>"},
      {"GetMonitors", "<GetMonitors><groupid>3</groupid><bTroubleOnly>false</bTroubleOnly></GetMonitors>"},
      {"GetMonitors", "<GetMonitors><groupid>4</groupid><bTroubleOnly>true</bTroubleOnly></GetMonitors>"},
      {"GetMonitors", "<GetMonitors><groupid>77</groupid><bTroubleOnly>true</bTroubleOnly></GetMonitors>"},
      {"GetMonitor", "<GetMonitor><id>21</id></GetMonitor>"},
      {"GetMonitor", "<GetMonitor><id>5</id></GetMonitor>"},
  };
  for (const auto& c : calls) {
    // The envelope is cut away because the schema describes the response element alone. That
    // element declares its own namespace, so it can stand as a document by itself.
    const std::string reply = between(body_of(status_call(c.action, c.function)), "<soap:Body>", "</soap:Body>");
    const std::string file = tmp_->path + "/reply.xml";
    // Opening the file empties it, so one name serves for all replies in turn.
    std::ofstream(file) << reply;
    int rc = 0;
    const std::string out = run("xmllint --noout --schema " + xsd + " " + file, rc);
    EXPECT_EQ(rc, 0) << c.function << "\n" << reply << "\n" << out;
  }
}
