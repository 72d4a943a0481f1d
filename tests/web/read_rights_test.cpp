// What an account may not view it reads nowhere: every route of both route tables that changes
// nothing is asked, through the dispatcher and the real pages, about each record of a small store
// (the root, a group, a SmartGroup, a device and its monitor, each with a marker name), by an
// account that may list but not view monitors, groups and SmartGroups (every other right it has)
// and by one with no rights at all. No marker name or description is in any reply's raw bytes; the
// status and configuration services' read methods alike.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/route_tables.h"
#include "tests/web/web_test_support.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/web_session.h"
#include "web/soap/soap_listings.h"
#include "web/soap/soap_status.h"

namespace {

namespace T = config_typeid;

// The marker names, all found by their common beginning.
constexpr const char* marker = "qzmark";

class ReadRights : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    webtest::build_route_tables(cfg_, stats_);
    root_ = group(T::root_group, 1, "qzmarkroot", nullptr);
    cfg_root_group_id() = 1;
    kx6_group_obj* a = group(T::group, 10, "qzmarkgroup", root_);
    kx6_group_obj* box = add(T::device, 20, a, "<nv><ui><name>qzmarkdevice</name></ui><addr>127.0.0.1</addr></nv>");
    monitor(30, "qzmarkmonitor", MONITOR_DOWN, box, "<nv><instance><desc>qzmarkdesc</desc></instance></nv>");
    // Of the same state, named to come before 30 where names order the rows.
    monitor(31, "qzmarkalpha", MONITOR_DOWN, box);
    add(T::smart_group, 12, a,
        "<nv><ui><name>qzmarksmart</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid>"
        "<mode>1</mode><id>10</id></constraint></constraints>");
    add_page_settings();
  }
  void TearDown() override {
    cfg_users().clear();
    cfg_singletons_clear();
    page_session_fixture::TearDown();
  }
  // A registered account with the access map, the dispatcher finds it by its session.
  kx6_user_obj* account(int64_t id, const std::string& map) {
    kx6_user_obj* u = user(id, map);
    cfg_users().insert(u);
    return u;
  }
  // The raw reply of one request of `table` in a new session of the account, read while the
  // handler writes so that no reply is too long for the connection.
  std::string ask(const cgi_route_table& table, const std::string& query, kx6_user_obj* as) {
    const config_ref session = session_create(nullptr, nullptr, as, web_login_form, false);
    if (!session) {
      ADD_FAILURE() << "no session";
      return {};
    }
    // Out of the registry again after the request, whatever it did with it.
    struct forget {
      int64_t id;
      ~forget() { cfg_sessions().remove(id); }
    } forget{session->id()};
    const std::string uri = table.prefix + "?sid=" + std::to_string(session->id()) + query;
    xml_ptr request(xml_new());
    xml_set_value(request.get(), "verb", "GET");
    xml_set_value(request.get(), "uri", uri.c_str());
    xml_set_value(request.get(), "ip", "127.0.0.1");
    xml_obj* host = xml_add_new_child(xml_add_new_child(request.get(), "fields"), "field");
    xml_set_value(host, "name", "Host");
    xml_set_value(host, "value", "h.example");
    webtest::socket_pair sp;
    std::atomic<bool> done{false};
    std::string raw;
    std::thread reader([&] {
      char buf[65536];
      for (;;) {
        pollfd p{sp.peer, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready > 0) {
          const ssize_t n = ::recv(sp.peer, buf, sizeof buf, 0);
          if (n <= 0) break;
          raw.append(buf, size_t(n));
        } else if (done) {
          break;
        }
      }
    });
    MemQ body;
    cgi_dispatch(*sp.c, request.get(), false, body, table);
    done = true;
    reader.join();
    return raw;
  }
  cgi_route_table cfg_, stats_;
  kx6_group_obj* root_ = nullptr;
};

// The access map of the account that may list but not view monitors, groups and SmartGroups and
// has every right besides.
std::string lister_map() {
  std::string map;
  for (const char* a : {"monitors", "groups", "filters"}) map += "<" + std::string(a) + ">8</" + a + ">";
  for (const char* a : {"alerts", "maints", "reports", "logs", "site", "tools", "stats", "recent", "historic", "notes"})
    map += "<" + std::string(a) + ">63</" + a + ">";
  return map;
}

// Where a marker stands in the reply, with some text around it; empty when none does.
std::string marker_in(const std::string& raw) {
  const size_t at = raw.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at > 120 ? at - 120 : 0;
  return raw.substr(from, 240);
}

}  // namespace

TEST_F(ReadRights, NoRouteThatChangesNothingShowsARecordTheAccountMayNotView) {
  const struct {
    const char* what;
    kx6_user_obj* user;
  } accounts[] = {{"a lister", account(101, lister_map())}, {"no rights", account(102, "")}};
  size_t asked = 0, answered = 0;
  for (const auto& [name, list] : {std::pair{"cfg", &cgi_cfg_route_rows()}, std::pair{"stats", &cgi_stats_route_rows()}}) {
    const cgi_route_table& table = std::string(name) == "cfg" ? cfg_ : stats_;
    for (const cgi_route_row& r : *list) {
      if (r.right & ~(USER_RIGHT_VIEW | USER_RIGHT_LIST) || r.handler == cgi_route_not_built) continue;
      // The long poll of a session's own job output holds the request until its time runs out.
      if (!std::strcmp(r.area, "self") && !std::strcmp(r.verb, "wait4")) continue;
      for (const char* id : {"1", "10", "12", "20", "30"}) {
        for (const auto& a : accounts) {
          SCOPED_TRACE(std::string(name) + " " + r.area + "/" + r.verb + " id " + id + " as " + a.what);
          const std::string query = std::string("&area=") + r.area + "&action=" + r.verb + "&id=" + id + "&tid=" + id +
                                    "&gid=" + id + "&parent=" + id;
          const std::string raw = ask(table, query, a.user);
          ++asked;
          if (webtest::status_line(raw) == "HTTP/1.1 200 ok") ++answered;
          EXPECT_EQ(marker_in(raw), "");
        }
      }
    }
  }
  EXPECT_GT(asked, 500u);
  EXPECT_GT(answered, 100u);
  // The data requests with what they need to show records: the status views' and the monitor
  // list's rows with names, descriptions and addresses asked for by each kind of column, the NOC,
  // a dashboard of each record, the search the account made and the list that shows its results.
  const std::string columns = "&nohide=true&c=p(%22name%22)&c=x(%22nv/ui/name%22)&c=p(%22nv/instance/desc%22)"
                              "&c=x(%22nv/addr%22)&c=t(%22nv/ui/name%22)&c=p(%22parent.name%22)";
  for (const auto& a : accounts) {
    std::vector<std::pair<const cgi_route_table*, std::string>> requests;
    for (const char* id : {"1", "10", "12", "20", "30"}) {
      for (const char* preset : {"detail", "noc", "groups", "monitors", "devices"})
        requests.emplace_back(&cfg_, std::string("&area=ajax&action=json&preset=") + preset + "&q=" + id + columns);
      requests.emplace_back(&cfg_, std::string("&area=ajax&action=dashboard&tid=") + id + "&tree=true");
      requests.emplace_back(&cfg_, std::string("&area=ajax&action=proto&q=") + id + "&tree=true" + columns);
      requests.emplace_back(&cfg_, std::string("&area=ajax&action=gettree&tid=") + id + "&u1=1." + id);
      requests.emplace_back(&cfg_, std::string("&area=ajax&action=treeinfo&nodes=") + id + "&doparents=true&dofull=true");
    }
    for (const auto& [table, query] : requests) {
      SCOPED_TRACE(query + " as " + a.what);
      EXPECT_EQ(marker_in(ask(*table, query, a.user)), "");
    }
  }
}

// What the account that may list but not view reads of the status views, the list data and the
// trees is what the administrator reads of the same store with every name its record's id and no
// other setting of the records: the same rows in the same order, each with what it may read.
TEST_F(ReadRights, TheListerReadsWhatTheAdministratorReadsOfAStoreOfIds) {
  kx6_user_obj* lister = account(101, lister_map());
  kx6_user_obj* administrator = account(103, "");
  administrator->promote();
  administrator->promote();
  ASSERT_TRUE(administrator->is_administrator());
  const std::string columns = "&nohide=true&c=p(%22name%22)&c=p(%22state.text%22)&c=p(%22parent.name%22)";
  std::vector<std::string> queries;
  for (const char* id : {"1", "10", "12", "20"}) {
    for (const char* preset : {"detail", "noc", "groups", "monitors", "devices"})
      queries.push_back(std::string("&area=ajax&action=json&preset=") + preset + "&q=" + id + columns);
    queries.push_back(std::string("&area=ajax&action=gettree&tid=") + id + "&u1=1." + id);
    queries.push_back(std::string("&area=ajax&action=treeinfo&nodes=") + id + "&doparents=true&dofull=true");
  }
  // The reply's body without what differs from request to request: the time and session ids.
  const auto steady = [](const std::string& raw) {
    std::string body = webtest::body_of(raw);
    for (const char* key : {"\"UTC\":"}) {
      for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        size_t end = at + std::strlen(key);
        if (end < body.size() && body[end] == '"') ++end;
        size_t digits = end;
        while (digits < body.size() && std::isdigit(static_cast<unsigned char>(body[digits]))) ++digits;
        body.erase(end, digits - end);
      }
    }
    return body;
  };
  std::vector<std::string> read;
  size_t named = 0;  // replies whose names the administrator reads in the store as it is
  for (const std::string& q : queries) {
    read.push_back(steady(ask(cfg_, q, lister)));
    named += ask(cfg_, q, administrator).find(marker) != std::string::npos;
  }
  EXPECT_GE(named, queries.size() / 2);
  // The same store with ids for names and no other settings.
  {
    config_store_hold written("test", true);
    for (const config_obj_collection* registry :
         std::initializer_list<const config_obj_collection*>{&cfg_monitors(), &cfg_containers()})
      for (const config_obj_collection::entry& e : registry->entries()) {
        xml_set_value_at_path(e.record->tree(), "nv/ui/name", std::to_string(e.id).c_str());
        xml_set_value_at_path(e.record->tree(), "nv/instance/desc", "");
        xml_set_value_at_path(e.record->tree(), "nv/addr", "");
      }
  }
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(read[i], steady(ask(cfg_, queries[i], administrator)));
  }
}

// The status service's and the configuration service's read methods other than GetGroups (which
// another installation's monitor reads whatever the caller's rights) name records as the caller
// reads them: the lister reads ids where the names would stand.
TEST_F(ReadRights, TheServicesReadMethodsNameRecordsAsTheCallerReadsThem) {
  kx6_user_obj* lister = account(101, lister_map());
  size_t listed = 0;
  for (const int64_t id : {1, 10, 12, 20, 30}) {
    SCOPED_TRACE(id);
    xml_ptr group;
    if (soap_group_status(group, id, lister)) {
      EXPECT_EQ(xml_get_text(group.get(), "name", ""), std::to_string(id));
      EXPECT_EQ(marker_in(xml_to_string(group.get(), "info", true, -1)), "");
    }
    for (const bool trouble : {false, true}) {
      if (xml_ptr monitors = soap_group_monitors_status(trouble, id, lister)) {
        EXPECT_EQ(marker_in(xml_to_string(monitors.get(), "GetMonitorsResult", true, -1)), "");
      }
    }
    xml_ptr monitor;
    if (soap_monitor_status(monitor, id, lister)) {
      EXPECT_EQ(marker_in(xml_to_string(monitor.get(), "GetMonitorResponse", true, -1)), "");
    }
    for (const soap_listing which : {soap_listing::children, soap_listing::depends})
      if (xml_ptr items = soap_list_items(which, id, lister)) {
        const std::string text = xml_to_string(items.get(), "items", true, -1);
        listed += text.find("<name>") != std::string::npos;
        EXPECT_EQ(marker_in(text), "");
      }
  }
  EXPECT_GT(listed, 0u);
}
