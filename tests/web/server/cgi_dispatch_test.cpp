// The CGI dispatcher over a route table of test handlers: every outcome with its reply, challenge
// links, rights of administrators, users and guests, and the query and body fields handed over.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "base/client_log.h"
#include "base/http_digest.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "tests/web/route_tables.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/cgi_tools.h"
#include "web/server/digest_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/web_session.h"
#include "tests/web/web_test_support.h"
#include "harness/log_tap.h"

using webtest::body_of;
using webtest::head_field;
using webtest::socket_pair;
using webtest::status_line;

namespace {

// Taps the service logger, so `text` holds the lines that a request writes. Tests create it after
// the sessions they need and just before the request, so lines from earlier steps are not counted.
struct log_capture : kx_test::log_tap {
  log_capture() : kx_test::log_tap(service_logger()) {}
};

// What `page` last received. `run` clears only `g_route` before a request, so the other three
// still hold an earlier request's values when a request is refused; check `g_route` before reading
// them.
cgi_fields g_query, g_body;
std::string g_sid, g_route;

// Stands in for a real page in the route tables. A request got past the dispatcher's checks
// exactly when `g_route` reads "page" afterwards, which tells a 200 from here apart from any other
// reply.
bool page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
          kx6_viewstate_obj*, kx6_user_obj*) {
  // Copies, because the tests compare the fields after the dispatcher has returned and its own
  // lists may be gone.
  g_query = query;
  g_body = body;
  g_sid = http_value(request, "sid");
  g_route = "page";
  return http_send_status_page(c, 200, "ok", keep_alive, nullptr, -1, true);
}

// Builds a user record from XML text and enters it in the global user collection. The password is
// "pw" for all accounts, which the Digest test relies on when it computes its response.
config_ref add_user(uint32_t type, int64_t id, const char* name, const std::string& extra) {
  config_ref r(config_create_object(type, id));
  // `name` and `extra` go into the XML as they are: `extra` must be well-formed elements, and a
  // name with markup characters must arrive escaped, as "Al&lt;b&gt;" does for the account Al<b>.
  const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                           "</typeid><password>pw</password>" + extra + "<nv><ui><name>" + name + "</name></ui></nv></r>";
  // An EXPECT and not an ASSERT, since gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a record.
  EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
  cfg_users().insert(r.get());
  return r;
}

// Builds the request tree by hand in the form the dispatcher reads: verb, uri and ip as values,
// and the header lines as "field" children of "fields". No sid is set here; the handler sees one
// only after the dispatcher has worked on the request.
xml_ptr make_request(const char* verb, const std::string& uri, std::vector<std::pair<std::string, std::string>> f) {
  xml_ptr r(xml_new());
  xml_set_value(r.get(), "verb", verb);
  xml_set_value(r.get(), "uri", uri.c_str());
  xml_set_value(r.get(), "ip", "127.0.0.1");
  xml_obj* fields = xml_add_new_child(r.get(), "fields");
  f.insert(f.begin(), {"Host", "h.example"});
  for (auto& [n, v] : f) {
    xml_obj* one = xml_add_new_child(fields, "field");
    xml_set_value(one, "name", n.c_str());
    xml_set_value(one, "value", v.c_str());
  }
  return r;
}

// Fixture with three accounts and a small route table. Users, sessions and event switches are
// process-wide, so they are set up and cleared around each test; `table_` belongs to the fixture
// object, which gtest makes anew for each test, so routes that a test adds do not reach the next
// one.
class CgiDispatch : public ::testing::Test {
 protected:
  // Clears the collections before filling them as well, so sessions counted by a test are its own
  // even if something earlier in the process left records behind.
  void SetUp() override {
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    cfg_users().clear();
    cfg_sessions().clear();
    // The ids are fixed because tests ask for sessions by them, and one test turns an id into a
    // name by subtracting 1000. The administrator has no access map and still reaches the delete
    // route.
    add_user(KX6_ADMIN_TYPEID, 1001, "Admin", "");
    // The mask 1 in "monitors" is enough for the routes that ask for USER_RIGHT_VIEW and not for
    // the one that asks for USER_RIGHT_DELETE. The guest has the same mask, so differences between
    // Pat and the guest come from `isguest` alone.
    add_user(KX6_USER_TYPEID, 1002, "Pat", "<accessmap><monitors>1</monitors></accessmap>");
    add_user(KX6_USER_TYPEID, 1003, "Guest", "<accessmap><monitors>1</monitors></accessmap><isguest>true</isguest>");
    table_.prefix = "/cfg/cgi";
    // The last argument marks a route as read-only, which is what opens it to guests. "view" and
    // "edit" ask for the same right and differ only in this flag, so the guest gets 200 for the
    // first and 403 for the second.
    table_.add("monitors", "view", page, USER_RIGHT_VIEW, true);
    table_.add("monitors", "edit", page, USER_RIGHT_VIEW, false);
    table_.add("monitors", "delete", page, USER_RIGHT_DELETE, false);
    table_.add("self", "edit", page, USER_RIGHT_VIEW, false);
  }
  void TearDown() override {
    runtime_event_switches_reset();
    cfg_users().clear();
    cfg_sessions().clear();
  }
  // Opens a session for an account already in `cfg_users()` and answers its id. The local
  // reference ends here, but the session stays reachable through `cfg_sessions()`, where requests
  // find it by that id.
  int64_t session_for(int64_t user) {
    config_ref u = cfg_users().find(user);
    config_ref s = session_create(nullptr, nullptr, u.get(), web_login_form, false);
    return s->id();
  }
  // Sends one request through the dispatcher and answers the raw reply. `table` replaces the
  // fixture's table when given; its prefix has to fit the path in `uri`.
  std::string run(const std::string& uri, std::vector<std::pair<std::string, std::string>> fields = {},
                  const std::string& body = "", const char* verb = "GET", const cgi_route_table* table = nullptr) {
    // Without this, a refused request would look as if it had reached the handler whenever the
    // request before it did.
    g_route.clear();
    socket_pair sp;
    xml_ptr r = make_request(verb, uri, std::move(fields));
    MemQ q;
    q.append(body);
    cgi_dispatch(*sp.c, r.get(), true, q, table ? *table : table_);
    return sp.read(1000);
  }
  cgi_route_table table_;
};

}  // namespace

// Sessions are opened once, before the rows, so what opening them logs falls outside each row's
// capture.
TEST_F(CgiDispatch, GivesEachOutcome) {
  const std::string pat = std::to_string(session_for(1002));
  const std::string admin = std::to_string(session_for(1001));
  const std::string guest = std::to_string(session_for(1003));
  // The spellings of "self" pin down how names are matched: "SELF" and "Self" give 404 while
  // "sELF" with "eDIT" gives 200, so the first letter must agree in case and the others need not.
  // The escaped names show which field counts: "%61ction=delete&action=view" is judged as delete,
  // so Pat gets 403 and cannot pass the check as one action and have the handler read another.
  struct Case {
    std::string uri;
    std::string cookie;
    const char* status;
    const char* location;  // "" when none
    bool reached;
    // An empty title is a check of its own: the request must then log nothing at all, as with an
    // unknown session, which goes to the login form silently.
    const char* log;  // the line's title, "" for none
  } cases[] = {
      {"/cfg/cgi?area=self&action=edit", "", "HTTP/1.1 303 Data elsewhere", "http://h.example/", false, "attempted use of expired session"},
      {"/cfg/cgi?sid=" + pat + "&area=monitors&action=view", "", "HTTP/1.1 200 ok", "", true, ""},
      {"/cfg/cgi?sid=" + pat + "&area=monitors&action=delete", "", "HTTP/1.1 403 Access Forbidden", "", false, "access attempt failed"},
      {"/cfg/cgi?sid=" + pat + "&area=monitors&action=nothing", "", "HTTP/1.1 404 Object not found", "", false, "invalid http request"},
      {"/cfg/cgi?sid=" + pat + "&area=monitors", "", "HTTP/1.1 404 Object not found", "", false, "invalid http request"},
      {"/cfg/cgi?sid=" + pat + "&area=SELF&action=edit", "", "HTTP/1.1 404 Object not found", "", false, "invalid http request"},
      {"/cfg/cgi?sid=" + pat + "&area=Self&action=edit", "", "HTTP/1.1 404 Object not found", "", false, "invalid http request"},
      {"/cfg/cgi?sid=" + pat + "&area=sELF&action=eDIT", "", "HTTP/1.1 200 ok", "", true, ""},
      {"/cfg/cgi?area=self&sid=5&action=edit", "sid=" + pat, "HTTP/1.1 200 ok", "", true, ""},
      // The route is the one the handler reads: a name written with an escape is that name to both,
      // and the first of two is the one.
      {"/cfg/cgi?sid=" + pat + "&area=monitors&%61ction=delete&action=view", "", "HTTP/1.1 403 Access Forbidden", "",
       false, "access attempt failed"},
      {"/cfg/cgi?sid=" + pat + "&%61ction=view&area=monitors&action=delete", "", "HTTP/1.1 200 ok", "", true, ""},
      {"/cfg/cgi?sid=" + guest + "&area=monitors&action=%65dit", "", "HTTP/1.1 403 Access Forbidden", "", false,
       "access attempt failed"},
      {"/cfg/cgi?sid=" + admin + "&area=monitors&action=delete", "", "HTTP/1.1 200 ok", "", true, ""},
      {"/cfg/cgi?sid=" + guest + "&area=monitors&action=view", "", "HTTP/1.1 200 ok", "", true, ""},
      {"/cfg/cgi?sid=" + guest + "&area=monitors&action=edit", "", "HTTP/1.1 403 Access Forbidden", "", false, "access attempt failed"},
      // An unknown session: no user can be had for it, so the login form.
      {"/cfg/cgi?sid=77&area=monitors&action=view", "", "HTTP/1.1 301 Resource has been moved",
       "/login_form.htm?noautologin", false, ""},
      // A challenge link without remembered or Digest credentials leads to the login form.
      {"/cfg/cgi?sid=challenge&area=self&action=edit", "", "HTTP/1.1 301 Resource has been moved",
       "/login_form.htm?noautologin", false, ""},
      {"/cfg/cgi?sid=challenge", "", "HTTP/1.1 303 Data elsewhere", "http://h.example/", false, "attempted use of expired session"},
  };
  // Two kinds of redirect are told apart: a missing sid, or a challenge without a route, gives 303
  // to the front page and a log line; an unknown sid, or a challenge without credentials, gives
  // 301 to the login form and no line.
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> f;
    if (!c.cookie.empty()) f.push_back({"Cookie", c.cookie});
    // Each row's line as the first of its kind: a client repeating one is summed (ClientsRepeating).
    client_log_set_interval(60);
    // Made inside the loop so that each row sees only its own lines; the rows that expect an empty
    // log depend on it.
    log_capture log;
    const std::string reply = run(c.uri, f);
    EXPECT_EQ(status_line(reply), c.status) << c.uri;
    const std::string lines = log.text.str();
    if (*c.log) {
      EXPECT_NE(lines.find(c.log), std::string::npos) << c.uri << "\n" << lines;
      EXPECT_NE(lines.find("127.0.0.1"), std::string::npos) << lines;
    } else {
      EXPECT_EQ(lines, "") << c.uri;
    }
    // Rows without a location skip this check, so they do not prove that the reply has no Location
    // field.
    if (*c.location) {
      EXPECT_EQ(head_field(reply, "Location"), c.location) << c.uri;
    }
    EXPECT_EQ(g_route == "page", c.reached) << c.uri;
  }
  // A session bound to remember-me cookies refuses a request without them.
  {
    // Uses Pat's session from the rows above, which was accepted with the sid alone; only the flag
    // changes, so the refusal comes from the binding. The request carries no Cookie field.
    config_ref s = cfg_sessions().find(std::stoll(pat));
    static_cast<kx6_viewstate_obj*>(s.get())->cookie_bound = true;
    const std::string reply = run("/cfg/cgi?sid=" + pat + "&area=monitors&action=view");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(head_field(reply, "Location"), "http://h.example/sessionwarn.htm");
    EXPECT_NE(g_route, "page");
  }
}

// Before a sign-in, a client repeating a failure gets its line once and the repeats summed; a
// signed-in session's failures are each written.
TEST_F(CgiDispatch, ClientsRepeatingAFailureAreLoggedOnceUnlessSignedIn) {
  // Only the third row has a session, and so only there are all five lines expected.
  const std::string pat = std::to_string(session_for(1002));
  const struct {
    std::string uri;
    const char* line;
    size_t lines;  // of 5 requests
  } cases[] = {
      {"/cfg/cgi?area=self&action=edit", "attempted use of expired session | ip(127.0.0.1)\n", 1},
      {"/cfg/cgi?sid=challenge", "attempted use of expired session | ip(127.0.0.1)\n", 1},
      {"/cfg/cgi?sid=" + pat + "&area=monitors&action=nothing", "invalid http request | ip(127.0.0.1)\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // Starts the summing afresh. The first two rows produce the same line from the same address,
    // so without this the second row's first request would count as a repeat and log no line.
    client_log_set_interval(60);
    log_capture log;
    for (int i = 0; i < 5; ++i) run(c.uri);
    // The expected text runs from the title to the line's end, so a line with more details after
    // the address would not be counted.
    EXPECT_EQ(log.count(c.line), c.lines) << log.text.str();
  }
}

// A refusal says to the person which right is missing and logs it once, naming the account, the
// route and the same words; the handler is never reached.
TEST_F(CgiDispatch, ARefusalNamesTheMissingRight) {
  // The mask 12 in "alerts" covers neither view nor edit, and the sentence expected for the route
  // that asks for edit, add and view names just "view and change". The name needs escaping in the
  // page and is logged plain, so this one account checks both.
  add_user(KX6_USER_TYPEID, 1004, "Al&lt;b&gt;", "<accessmap><alerts>12</alerts></accessmap>");
  table_.add("alerts", "edit", page, USER_RIGHT_EDIT | USER_RIGHT_ADD | USER_RIGHT_VIEW, false);
  table_.add("monitors", "change", page, USER_RIGHT_EDIT | USER_RIGHT_VIEW, true);
  table_.add("users", "list", page, USER_RIGHT_LIST, false);
  table_.add("monitors", "tags", page, USER_RIGHT_ATTRIB | USER_RIGHT_VIEW, false);
  const struct {
    int64_t user;
    // Must start with "area=" and have the action second, because the area and action expected in
    // the log are cut out of this text by position.
    const char* route;  // area and action
    const char* sentence;
  } cases[] = {
      {1002, "area=monitors&action=delete", "The account Pat lacks the right to delete in Devices, monitors and groups."},
      {1002, "area=monitors&action=tags", "The account Pat lacks the right to change attributes in Devices, monitors and groups."},
      {1004, "area=alerts&action=edit", "The account Al&lt;b&gt; lacks the right to view and change in Alerts."},
      {1002, "area=users&action=list", "The account Pat may not use Users: only administrators may."},
      {1003, "area=monitors&action=edit", "The guest account Guest may not use this page of Devices, monitors and groups: guest accounts may not."},
      {1003, "area=monitors&action=change",
       "The guest account Guest lacks the right to change in Devices, monitors and groups; guest accounts may only view and list."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // The session is opened before the capture starts, so the count of exactly one line below
    // covers the refusal only.
    const std::string sid = std::to_string(session_for(c.user));
    log_capture log;
    const std::string reply = run("/cfg/cgi?sid=" + sid + "&" + c.route);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Access Forbidden");
    EXPECT_NE(g_route, "page");
    const std::string body = body_of(reply);
    EXPECT_NE(body.find(std::string("<p id=\"missing\">") + c.sentence + "</p>"), std::string::npos) << body;
    const std::string lines = log.text.str();
    // Cuts the area out from behind "area=" (5 characters) up to the first '&': in
    // "area=monitors&action=delete" the '&' is at 13, so 13 - 5 = 8 characters give "monitors".
    const std::string area = std::string(c.route).substr(5, std::string(c.route).find('&') - 5);
    const std::string action = std::string(c.route).substr(std::string(c.route).find("action=") + 7);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // Indexed by the account id less 1000, so 1002 gives "Pat" and 1004 gives "Al<b>". The first
    // two entries only fill the places of ids that no row uses; a new row needs its account's name
    // here.
    const char* names[] = {"", "", "Pat", "Guest", "Al<b>"};
    EXPECT_NE(lines.find("access attempt failed | ip(127.0.0.1) account(" + std::string(names[c.user - 1000]) + ") area(" +
                         area + ") action(" + action + ") missing("),
              std::string::npos)
        << lines;
  }
}

// Every route that changes something (a right beyond view and list, or an area only administrators
// use), in the interface's own tables (whose rows CgiRoutes.RowsMatchTheirLists holds to their
// lists), as accounts that hold its right less one bit, none at all, exactly its right, every right
// as a guest, and as an administrator: only the administrator and, outside the areas no access map
// opens, the holder of the whole right reach the page; every other is refused and told why.
TEST_F(CgiDispatch, EveryChangingRouteNeedsItsWholeRight) {
  // Takes the real tables for their areas, actions and rights but puts `page` in as each handler,
  // so no real page runs and changes anything when a request gets through.
  cgi_route_table cfg, stats;
  webtest::build_route_tables(cfg, stats);
  for (cgi_route_table* t : {&cfg, &stats})
    for (cgi_route& r : t->rows) r.handler = page;
  // The access-map entry an area is judged by; null for the areas only administrators use.
  const auto entry_of = [](const std::string& area) -> const char* {
    // Several areas share one entry, so a right in "monitors" decides for "devices" or "filters"
    // too. The map also has "groups" and "filters" entries of its own; these accounts hold all
    // rights there, so judging those areas by the wrong entry would let a request through and fail
    // the test.
    for (const char* a : {"devices", "device", "groups", "filters", "hierarchy", "monitors"})
      if (area == a) return "monitors";
    for (const char* a : {"webr", "dashboard", "maps"})
      if (area == a) return "stats";
    if (area == "rtemplates") return "recent";
    for (const char* a : {"alerts", "maints", "reports", "logs", "site", "tools", "stats", "recent", "notes"})
      if (area == a) return a;
    // "self" and "ajax" end up here as well, though they are not reserved for administrators; that
    // is why the selection of rows below leaves them out by name.
    return nullptr;
  };
  // The entries that `map_with` writes. An entry that `entry_of` answers must be in this list, or
  // the account meant to hold the right would not get it.
  const char* const entries[] = {"monitors", "alerts", "maints", "reports", "groups", "logs", "site",
                                 "tools",    "stats",  "recent", "historic", "filters", "notes"};
  // An access map with `mask` in `entry` and every right in the others.
  const auto map_with = [&](const char* entry, uint32_t mask) {
    // Builds the map so that only the entry under test can be the reason for a refusal. With a
    // null entry no name matches and all entries get 63, which shows that not even a full map
    // opens an administrators' area.
    std::string m = "<accessmap>";
    for (const char* e : entries)
      m += "<" + std::string(e) + ">" + std::to_string(entry && std::strcmp(e, entry) == 0 ? mask : 63) + "</" + e + ">";
    return m + "</accessmap>";
  };
  // Starts above the fixture's ids, so the first account made is 2001 and none collides with 1001
  // to 1004.
  int64_t next = 2000;
  // A new account for each case, so no rights carry over from one combination to the next.
  const auto account = [&](const std::string& extra) {
    const int64_t id = ++next;
    add_user(KX6_USER_TYPEID, id, ("u" + std::to_string(id)).c_str(), extra);
    return id;
  };
  struct changing {
    const char* table;
    const char* area;
    const char* verb;
    uint32_t right;
  };
  std::vector<changing> rows;
  for (const auto& [name, list] : {std::pair{"cfg", &cgi_cfg_route_rows()}, std::pair{"stats", &cgi_stats_route_rows()}})
    for (const cgi_route_row& r : *list)
      if ((r.right & ~(USER_RIGHT_VIEW | USER_RIGHT_LIST)) || (!entry_of(r.area) && std::strcmp(r.area, "self") &&
                                                               std::strcmp(r.area, "ajax")))
        rows.push_back({name, r.area, r.verb, r.right});
  // Guards the loop below: if the lists were empty or the selection matched nothing, the test
  // would otherwise pass without sending a request.
  EXPECT_GT(rows.size(), 100u);
  for (const changing& row : rows) {
    // The name also becomes the start of the request path, so the table chosen here and the path
    // "/cfg/cgi" or "/stats/cgi" belong together.
    const cgi_route_table& table = std::string(row.table) == "cfg" ? cfg : stats;
    // A guest may never use a changing route.
    EXPECT_FALSE(table.find(row.area, row.verb)->read_only) << row.area << "/" << row.verb;
    const char* entry = entry_of(row.area);
    struct who {
      std::string what;
      int64_t id;
      bool reaches;
    };
    // The second account holds exactly the row's right, so it gets through only where an entry
    // exists. The guest holds all six bits, so it is refused for being a guest and not for a
    // missing right.
    std::vector<who> accounts{{"nothing", account(""), false},
                              {"its right", account(map_with(entry, row.right)), entry != nullptr},
                              {"a guest", account(map_with(entry, 63) + "<isguest>true</isguest>"), false},
                              {"the administrator", 1001, true}};
    // Adds one account per bit in the right, each lacking just that bit: a right of 5 gives one
    // with 4 and one with 1. A check satisfied by any one of the bits would let these through. The
    // loop stops at USER_RIGHT_ATTRIB, so a right with a higher bit would need a new bound here
    // and a larger full mask than 63.
    for (uint32_t bit = 1; bit <= USER_RIGHT_ATTRIB; bit <<= 1)
      if (row.right & bit)
        accounts.push_back({"its right less " + std::to_string(bit), account(map_with(entry, row.right & ~bit)), false});
    for (const who& w : accounts) {
      SCOPED_TRACE(std::string(row.area) + "/" + row.verb + " as " + w.what);
      // Opens a new session for each request and passes the real table, since the fixture's own
      // table knows few of these routes.
      const std::string reply = run(std::string("/") + row.table + "/cgi?sid=" + std::to_string(session_for(w.id)) +
                                        "&area=" + row.area + "&action=" + row.verb,
                                    {}, "", "GET", &table);
      EXPECT_EQ(g_route == "page", w.reaches) << reply.substr(0, 300);
      if (w.reaches) continue;
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Access Forbidden");
      // Looks only for the start of the sentence, which is "The " for ordinary and guest accounts
      // alike; the wording itself is checked in ARefusalNamesTheMissingRight.
      EXPECT_NE(body_of(reply).find("<p id=\"missing\">The "), std::string::npos) << body_of(reply);
    }
  }
}

// All requests carry a valid session of the administrator, so rights and session cannot cause a
// refusal; what remains is where the browser says the request comes from.
TEST_F(CgiDispatch, AForeignPageGetsNothingDoneWithTheSessionId) {
  const std::string sid = std::to_string(session_for(1001));
  const std::string view = "/cfg/cgi?sid=" + sid + "&area=monitors&action=view";
  const std::string edit = "/cfg/cgi?sid=" + sid + "&area=monitors&action=edit&save=true";
  using field_list = std::vector<std::pair<std::string, std::string>>;
  // What a browser sends when a person follows a link on another site. It is let through to
  // "view", which is a read-only route, and refused for "edit", which is not.
  const field_list link{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
  const field_list image{{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
  const struct {
    const char* what;
    std::string uri;
    field_list fields;
    const char* verb;
    bool reached;
  } cases[] = {
      {"a link of another site to a page that changes nothing", view, link, "GET", true},
      {"a link of another site to a change", edit, link, "GET", false},
      {"an image of another port of this host", view, image, "GET", false},
      {"a script's request of another site", view, {{"Origin", "http://evil.example"}}, "GET", false},
      {"a post of another port", edit, {{"Origin", "http://h.example:8081"}}, "POST", false},
      {"a post of a sandboxed page", edit, {{"Origin", "null"}}, "POST", false},
      {"a post of the same site, over https", edit, {{"Sec-Fetch-Site", "same-site"}}, "POST", false},
      // The browser's own pages, typed addresses and programs that say nothing.
      {"a page of ours", edit, {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://h.example"}}, "POST", true},
      {"an Origin of ours without Sec-Fetch-Site", edit, {{"Origin", "http://H.example:80"}}, "POST", true},
      {"a typed address", edit, {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}, "GET", true},
      {"a program", edit, {}, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_capture log;
    const std::string reply = run(c.uri, c.fields, "", c.verb);
    EXPECT_EQ(g_route == "page", c.reached);
    if (c.reached) continue;
    EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Access Forbidden");
    const std::string lines = log.text.str();
    // The path is logged without its query, which is where the sid stands.
    EXPECT_NE(lines.find("cross-origin request refused | ip(127.0.0.1) path(/cfg/cgi)"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("sid="), std::string::npos) << "the session id stays out of the log: " << lines;
  }
}

TEST_F(CgiDispatch, ChallengeLinksOpenADigestSession) {
  // Digest needs a nonce that the server itself has issued, so one is made directly instead of
  // being read from a 401 reply.
  digest_nonce_entry e;
  ASSERT_TRUE(digest_nonce_new(e, 0, 0));
  const std::string uri = "/cfg/cgi?sid=challenge&area=self&action=edit";
  // Must hold the same values as the header built below, because the response is a hash over them
  // together with the verb. "GET" there has to match the default verb of `run`, and "pw" the
  // password that `add_user` gives.
  digest_authorization a;
  a.username = "Pat";
  a.realm = http_digest_realm;
  a.qop = "auth";
  a.uri = uri;
  a.nonce = e.nonce;
  a.nc = "00000001";
  a.cnonce = "c0ffee";
  const std::string header = "Digest username=\"Pat\", realm=\"" + a.realm + "\", nonce=\"" + e.nonce + "\", uri=\"" +
                             uri + "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" +
                             http_digest_response(a, "GET", http_digest_ha1("Pat", "pw").c_str()) + "\"";
  const std::string reply = run(uri, {{"Authorization", header}});
  EXPECT_EQ(status_line(reply), "HTTP/1.1 303 Data elsewhere");
  // SetUp emptied the sessions and this test opens none itself, so the one entry is the session
  // made by the link. ASSERT, because `front()` on an empty list would be undefined behaviour.
  ASSERT_EQ(cfg_sessions().count(), 1u);
  const int64_t id = cfg_sessions().entries().front().record->id();
  // The redirect puts the real id in place of "challenge", adds nsid=true right behind it and
  // keeps the rest of the query in order.
  EXPECT_EQ(head_field(reply, "Location"),
            "http://h.example/cfg/cgi?sid=" + std::to_string(id) + "&nsid=true&area=self&action=edit");
  // The same link opened again from the new window's location: the second-window warning.
  const std::string again = "/cfg/cgi?sid=challenge&nsid=true&area=self&action=edit";
  // The uri is part of the hash, so the changed address needs a new response, and the nonce count
  // goes up to 2 because Digest expects a higher count for each further request with the same
  // nonce.
  a.uri = again;
  a.nc = "00000002";
  const std::string header2 = "Digest username=\"Pat\", realm=\"" + a.realm + "\", nonce=\"" + e.nonce + "\", uri=\"" +
                              again + "\", qop=auth, nc=00000002, cnonce=\"c0ffee\", response=\"" +
                              http_digest_response(a, "GET", http_digest_ha1("Pat", "pw").c_str()) + "\"";
  const std::string warn = run(again, {{"Authorization", header2}});
  EXPECT_EQ(status_line(warn), "HTTP/1.1 303 Data elsewhere");
  // The requested address travels in `last` with its separators escaped ('/' as %2F, '?' as %3F,
  // '=' as %3D, '&' as %26), so its own parameters do not mix with those of the warning page.
  EXPECT_EQ(head_field(warn, "Location"),
            "http://h.example/windowwarn.htm?last=%2Fcfg%2Fcgi%3Fsid%3Dchallenge%26nsid%3Dtrue%26area%3Dself%26action%3Dedit");
}

// Runs whole requests first, to see what reaches a handler, and then calls the parser and the
// field readers directly for the edge cases.
TEST_F(CgiDispatch, HandsOverQueryAndBodyFields) {
  const std::string pat = std::to_string(session_for(1002));
  run("/cfg/cgi?sid=" + pat + "&area=monitors&action=view&x=a+b%21&flag&&n= 7 ", {{"Content-Type", "application/x-www-form-urlencoded"}},
      "a=1&b", "POST");
  ASSERT_EQ(g_route, "page");
  EXPECT_EQ(g_sid, pat);
  // The routing fields stay in the list handed over, in the order of the query. "flag" without '='
  // arrives with an empty value, and the empty piece between the two '&' is dropped.
  const cgi_fields want_query = {{"sid", pat}, {"area", "monitors"}, {"action", "view"}, {"x", "a b!"}, {"flag", ""}, {"n", "7"}};
  EXPECT_EQ(g_query, want_query);
  const cgi_fields want_body = {{"a", "1"}, {"b", ""}};
  EXPECT_EQ(g_body, want_body);
  // Parts are delimited by "--" and the boundary, with a further "--" at the end. The '&' in the
  // second value shows that a part's content is taken as it is and not split like a form body.
  const std::string multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\none\r\n--XyZ\r\n"
                                "Content-Disposition: form-data; name=\"second\"\r\n\r\ntwo & more\r\n--XyZ--\r\n";
  run("/cfg/cgi?sid=" + pat + "&area=monitors&action=view", {{"Content-Type", " multipart/form-data; boundary=XyZ"}},
      multipart, "POST");
  const cgi_fields want_parts = {{"first", "one"}, {"second", "two & more"}};
  EXPECT_EQ(g_body, want_parts);

  // Fields split at "&", each name and value trimmed of blanks and tabs, then decoded ("+" a
  // blank) and cut at a decoded NUL.
  const cgi_fields parsed = cgi_parse_fields("&a=1&&b& c = x+y\t&d=%41%00z&=v&e=f=g&t=%20&");
  // Trimming comes before decoding, so the blank written as %20 in "t" survives while the plain
  // blanks around "c" go. Only the first '=' separates, so "e=f=g" gives "f=g", and "=v" is kept
  // with an empty name.
  const cgi_fields want_parsed = {{"a", "1"}, {"b", ""}, {"c", "x y"}, {"d", "A"}, {"", "v"}, {"e", "f=g"}, {"t", " "}};
  EXPECT_EQ(parsed, want_parsed);
  EXPECT_TRUE(cgi_parse_fields("").empty());
  EXPECT_TRUE(cgi_parse_fields("&&").empty());

  const cgi_fields f = cgi_parse_fields("m=-1&bad=12x&t=TRUE&e=&big=99999999999");
  // The third argument is the cap and the fourth the default: -1 ends up at the cap of 100, while
  // "12x" is no number and gives the default 5. The signed reader below keeps the -1.
  EXPECT_EQ(cgi_field_uint_capped("m", f, 100, 5), 100u);
  EXPECT_EQ(cgi_field_uint_capped("bad", f, 100, 5), 5u);
  EXPECT_EQ(cgi_field_uint_capped("E", f, 100, 5), 5u);
  EXPECT_EQ(cgi_field_int64("m", f, 3), -1);
  EXPECT_EQ(cgi_field_int64("bad", f, 3), 3);
  EXPECT_TRUE(cgi_field_bool("t", f, false));
  EXPECT_TRUE(cgi_field_bool("e", f, true));
  // Differs from the number readers: text that is not a truth value gives false even though the
  // default is true; only the empty value of "e" falls back to the default.
  EXPECT_FALSE(cgi_field_bool("bad", f, true));
}

// These helpers are called without the dispatcher, so no account or session is needed and the
// request values it would have set are put in by hand.
TEST(CgiTools, RedirectsClearsAndFiltersPaths) {
  {
    socket_pair sp;
    xml_ptr r = make_request("GET", "/cfg/cgi", {});
    xml_set_value(r.get(), "sid", "42");
    // The extra pieces are appended as they are and a null one adds nothing, so a piece that is
    // followed by another must bring its own '&', as "a=1&" does.
    cgi_redirect_action(*sp.c, r.get(), true, "self", "edit", "a=1&", nullptr, "b=2");
    const std::string reply = sp.read(1000);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 303 Data elsewhere");
    EXPECT_EQ(head_field(reply, "Location"), "http://h.example/cfg/cgi?sid=42&area=self&action=edit&a=1&b=2");
    EXPECT_EQ(head_field(reply, "Cache-Control"), "no-cache");
  }
  {
    socket_pair sp;
    xml_ptr r = make_request("GET", "/stats/cgi", {});
    xml_set_value(r.get(), "secure", "true");
    cgi_redirect_stats_action(*sp.c, r.get(), true, "stats", "show");
    // With no sid in the request the link says "challenge", so following it makes the person sign
    // in; "secure" turns the scheme into https. The trailing '&' remains when no extra pieces are
    // given.
    EXPECT_EQ(head_field(sp.read(1000), "Location"), "https://h.example/stats/cgi?sid=challenge&area=stats&action=show&");
  }
  // Backslashes and doubled or trailing slashes are accepted as separators, so the second row
  // clears the same branch as the first. A path of one level such as "object" removes nothing, and
  // neither does one with characters like '<'.
  struct Case {
    const char* value;
    bool list_view_gone;
    bool object_gone;
  } cases[] = {
      {"list/view", true, false}, {"\\\\list//view/", true, false}, {"object", false, false},
      {"/object/", false, false}, {"list/<view>", false, false},    {"list/nothing", false, false},
  };
  for (const Case& c : cases) {
    // Parsed anew for each row because the call edits the tree.
    xml_ptr vs(xml_parse("<vs><list><view><a>1</a></view></list><object><b>2</b></object></vs>"));
    bool changed = false;
    cgi_apply_clearvs({{"clearvs", c.value}, {"ClearVS", "object"}}, vs.get(), changed);
    // `changed` is true even for rows that remove nothing, such as "list/nothing": it tells that a
    // clearvs field was given, not that the tree differs.
    EXPECT_TRUE(changed) << c.value;
    EXPECT_EQ(xml_find_path(vs.get(), "list/view", nullptr, nullptr, true) == nullptr, c.list_view_gone) << c.value;
    EXPECT_EQ(xml_find_child(vs.get(), "object") == nullptr, c.object_gone) << c.value;
  }
  bool changed = false;
  // A null tree is fine here because there is no clearvs field to apply, and `changed` keeps the
  // value it came with.
  cgi_apply_clearvs({{"other", "list"}}, nullptr, changed);
  EXPECT_FALSE(changed);

  const std::vector<const char*> deny = {"nv/secret*"}, except = {"nv/secret/public"};
  EXPECT_TRUE(cgi_path_allowed("/nv/name", &deny, &except));
  // "nv" does not match the pattern itself but contains the denied "nv/secret", so the parent is
  // refused too.
  EXPECT_FALSE(cgi_path_allowed("nv", &deny, &except));
  EXPECT_FALSE(cgi_path_allowed("nv/SECRET/key", &deny, &except));
  // An exception wins over a deny pattern that also matches; the next line shows the same path
  // refused once the exceptions are left out.
  EXPECT_TRUE(cgi_path_allowed("nv/secret/public", &deny, &except));
  EXPECT_FALSE(cgi_path_allowed("nv/secret/public", &deny, nullptr));
  // The characters of a path are checked even when both lists are null, so a path with a blank
  // fails although nothing denies it.
  EXPECT_FALSE(cgi_path_allowed("nv/a b", nullptr, nullptr));
  EXPECT_TRUE(cgi_path_allowed("nv/anything", nullptr, nullptr));
}
