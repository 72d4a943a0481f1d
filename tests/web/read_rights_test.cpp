// What an account may not view it reads nowhere: every route of both route tables that changes
// nothing is asked, through the dispatcher and the real pages, about each record of a small store
// (the root, a group, a SmartGroup, a device and its monitor, each with a marker name), by an
// account that may list but not view monitors, groups and SmartGroups (every other right it has)
// and by one with no rights at all. No marker name or description is in any reply's raw bytes.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/memq.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/route_tables.h"
#include "tests/web/web_test_support.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/web_session.h"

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
    add(T::smart_group, 12, a,
        "<nv><ui><name>qzmarksmart</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid>"
        "<mode>1</mode><id>10</id></constraint></constraints>");
    singleton(T::internal_maint, 6400, "");
    singleton(T::server_settings, 5100, "<nv><startwizard>false</startwizard></nv>");
    singleton(T::log_settings, 5200, "");
    singleton(T::quirks, 5400, "");
  }
  void TearDown() override {
    cfg_users().clear();
    cfg_singletons_clear();
    page_session_fixture::TearDown();
  }
  void singleton(uint32_t type, int64_t id, const std::string& inner) {
    config_ref r(config_create_object(type, id));
    const std::string t = "<misc><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + inner + "</misc>";
    ASSERT_TRUE(r && r->attach_tree(xml_parse(t.c_str()), true)) << type;
    cfg_singleton_set(type, r.get());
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
    if (!session) return "no session";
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

// Where a marker stands in the reply, with some text around it; empty when none does.
std::string marker_in(const std::string& raw) {
  const size_t at = raw.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at > 120 ? at - 120 : 0;
  return raw.substr(from, 240);
}

}  // namespace

TEST_F(ReadRights, NoRouteThatChangesNothingShowsARecordTheAccountMayNotView) {
  const char* const areas[] = {"monitors", "alerts", "maints", "reports", "groups", "logs", "site",
                               "tools",    "stats",  "recent", "historic", "filters", "notes"};
  std::string lister_map;
  for (const char* a : areas) {
    const bool hidden = !std::strcmp(a, "monitors") || !std::strcmp(a, "groups") || !std::strcmp(a, "filters");
    lister_map += "<" + std::string(a) + ">" + (hidden ? "8" : "63") + "</" + a + ">";
  }
  const struct {
    const char* what;
    kx6_user_obj* user;
  } accounts[] = {{"a lister", account(101, lister_map)}, {"no rights", account(102, "")}};
  size_t asked = 0, answered = 0;
  for (const auto& [name, list] : {std::pair{"cfg", &cgi_cfg_route_rows()}, std::pair{"stats", &cgi_stats_route_rows()}}) {
    const cgi_route_table& table = std::string(name) == "cfg" ? cfg_ : stats_;
    for (const cgi_route_row& r : *list) {
      if (r.right & ~(USER_RIGHT_VIEW | USER_RIGHT_LIST) || r.handler == cgi_route_not_built) continue;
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
}
