// What a page offers, each account may use: the site, SmartGroup and report browser pages, the lists
// of alerts, schedules, reports, notes, logs, users, credentials and monitor templates, the report
// hub, My Settings, the internal maintenance, the alert wizard, the pattern tester, a group's and a
// device's pages, a monitor's settings, a new group, the status views, a monitor's dashboard and a
// map (with the shell's side menu around them) are rendered for the administrator, a user of every
// right, users lacking one right in turn in the areas these pages use, a viewer and a guest. Every
// address a person can follow or send from a page the account may open is looked up in the route
// tables, and the dispatcher's rights check for it must let the account through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/web_test_support.h"
#include "web/pages/cgi_routes.h"
#include "web/pages/alerts/alert_profile_pages.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/credentials/creds_pages.h"
#include "web/pages/dashboard/dashboard_view.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/map_pages.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/maintenance/maint_pages.h"
#include "web/pages/monitors/monitor_choice.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/mtemplate_pages.h"
#include "web/pages/notes/notes_pages.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/reports/report_publishers.h"
#include "web/pages/self/self_pages.h"
#include "web/pages/self/self_sessions.h"
#include "web/pages/self/self_settings.h"
#include "web/pages/site/site_backup.h"
#include "web/pages/site/site_export.h"
#include "web/pages/site/site_import.h"
#include "web/pages/site/site_settings.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/pages/status/status_pages.h"
#include "web/pages/tools/regex_page.h"
#include "web/pages/users/users_pages.h"

namespace {

namespace T = config_typeid;

const char* const kAreas[] = {"monitors", "alerts", "maints", "reports", "groups", "logs", "site",
                              "tools",    "stats",  "recent", "historic", "filters", "notes"};

struct page {
  const char* table;  // "cfg" or "stats": the address the page is opened at
  const char* area;
  const char* verb;
  cgi_handler handler;
  cgi_fields query;
};

// The query value `name` of an address whose "&" are still written "&amp;".
std::string param(const std::string& address, const std::string& name) {
  for (size_t at = address.find('?'); at != std::string::npos; at = address.find(';', at)) {
    ++at;
    if (address.compare(at, name.size() + 1, name + "=") == 0) {
      const size_t from = at + name.size() + 1;
      return address.substr(from, address.find_first_of("&#", from) - from);
    }
  }
  return "";
}

// Every "/cfg/cgi?..." and "/stats/cgi?..." address a person can follow or send, with whether it is
// of "/cfg/cgi": links, the formaction of buttons, and the action of a form only where a button
// without its own formaction sends the form there (a form without one cannot be sent).
std::vector<std::pair<bool, std::string>> addresses_of(const std::string& html) {
  std::vector<std::pair<bool, std::string>> out;
  auto take = [&](const std::string& value) {
    for (const char* prefix : {"/cfg/cgi?", "/stats/cgi?"})
      if (value.rfind(prefix, 0) == 0) out.emplace_back(prefix[1] == 'c', value);
  };
  auto value_after = [&](size_t from) { return html.substr(from, html.find('"', from) - from); };
  for (const char* attribute : {" href=\"", " formaction=\""})
    for (size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1))
      take(value_after(at + std::strlen(attribute)));
  for (size_t at = html.find("<form "); at != std::string::npos; at = html.find("<form ", at + 1)) {
    const size_t end = std::min(html.find("</form>", at), html.size());
    const size_t tag_end = html.find('>', at);
    const size_t action = html.find(" action=\"", at);
    if (action == std::string::npos || action > tag_end) continue;
    bool sent = false;
    for (size_t b = html.find("<button", tag_end); b < end && !sent; b = html.find("<button", b + 1)) {
      const std::string tag = html.substr(b, html.find('>', b) - b);
      sent = tag.find("type=\"submit\"") != std::string::npos && tag.find("formaction=") == std::string::npos;
    }
    if (sent) take(value_after(action + 9));
  }
  return out;
}

class OfferedLinks : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    build_cgi_route_table(cfg_);
    build_stats_route_table(stats_);
    root_ = group(T::root_group, 1, "My Network", nullptr);
    cfg_root_group_id() = 1;
    kx6_group_obj* a = group(T::group, 10, "A", root_);
    kx6_group_obj* box = add(T::device, 20, a, "<nv><ui><name>box</name></ui><addr>127.0.0.1</addr></nv>");
    add_monitor(30, MONITOR_DOWN, box);
    add(T::smart_group, 12, a,
        "<nv><ui><name>Smart</name></ui></nv><start>empty</start><constraints><constraint><subid>0</subid><mode>1</mode>"
        "<id>10</id></constraint></constraints>");
    add_page_settings();
  }
  void TearDown() override {
    cfg_singletons_clear();
    page_session_fixture::TearDown();
  }
  // The dispatcher's check of a route for the account.
  static bool passes(const cgi_route* route, const kx6_user_obj* u) {
    return route && u->has_access(route->area.c_str(), route->right) && (!u->is_guest() || route->read_only);
  }
  cgi_route_table cfg_, stats_;
  kx6_group_obj* root_ = nullptr;
};

}  // namespace

TEST_F(OfferedLinks, EveryAddressAPageOffersPassesTheRightsCheckForItsAccount) {
  struct account {
    std::string name;
    kx6_user_obj* user;
  };
  std::vector<account> accounts{{"the administrator", admin}};
  int64_t id = 100;
  auto map_of = [](uint32_t mask, const char* but_area, uint32_t but) {
    std::string m;
    for (const char* a : kAreas)
      m += "<" + std::string(a) + ">" + std::to_string(but_area && std::string(a) == but_area ? mask & ~but : mask) +
           "</" + a + ">";
    return m;
  };
  accounts.push_back({"every right", user(id++, map_of(63, nullptr, 0))});
  accounts.push_back({"a viewer", user(id++, map_of(9, nullptr, 0))});
  // One right taken away in each area these pages use: SmartGroups count as monitors.
  for (const char* area : {"monitors", "site", "recent", "logs", "stats", "alerts", "maints", "reports", "notes", "tools"})
    for (uint32_t bit : {1u, 2u, 4u, 8u, 16u, 32u})
      accounts.push_back({std::string("without ") + std::to_string(bit) + " in " + area, user(id++, map_of(63, area, bit))});
  // A guest's map holds the guest's own records' rights as well; its pages are those of a viewer.
  kx6_user_obj* guest = user(id++, map_of(9, nullptr, 0) + "</accessmap><isguest>true</isguest><accessmap>");
  ASSERT_TRUE(guest->is_guest());
  accounts.push_back({"a guest", guest});

  const page pages[] = {
      {"cfg", "site", "edit", cgi_site_edit, {}},
      {"cfg", "site", "logs", cgi_site_logs, {}},
      {"cfg", "site", "quirks", cgi_site_quirks, {}},
      {"cfg", "site", "backup", cgi_site_backup, {{"manual", "true"}}},
      {"cfg", "site", "export", cgi_site_export, {}},
      {"cfg", "site", "import", cgi_site_import, {}},
      {"cfg", "filters", "sublist", cgi_filters_sublist, {}},
      {"cfg", "filters", "edit", cgi_filters_edit, {{"id", "12"}}},
      {"cfg", "filters", "edit", cgi_filters_edit, {{"id", "12"}, {"subid", "0"}}},
      {"stats", "recent", "nav", recent_nav_page, {{"id", "700"}}},
      {"stats", "recent", "view", recent_view_page, {}},
      {"stats", "recent", "edit", recent_edit_page, {}},
      {"stats", "recent", "email", recent_email_page, {}},
      {"cfg", "recent", "manage", cgi_recent_manage, {}},
      {"cfg", "reports", "list", cgi_reports_list, {}},
      {"cfg", "alerts", "list", alerts_list_page, {}},
      {"cfg", "maints", "list", cgi_maints_list, {}},
      {"cfg", "notes", "list", cgi_notes_list, {}},
      {"cfg", "logs", "list", cgi_logs_list, {}},
      {"cfg", "self", "edit", cgi_self_edit, {}},
      {"cfg", "self", "sessions", cgi_self_sessions, {}},
      {"cfg", "self", "about", cgi_self_about, {}},
      {"cfg", "self", "config", cgi_self_config, {}},
      {"cfg", "maints", "internal", cgi_maints_internal, {}},
      {"cfg", "alerts", "newwiz", alerts_newwiz_page, {}},
      {"cfg", "tools", "regex", cgi_tools_regex, {}},
      {"cfg", "users", "list", cgi_users_list, {}},
      {"cfg", "groups", "edit", cgi_groups_edit, {{"id", "10"}}},
      {"cfg", "groups", "edit", cgi_groups_edit, {{"id", "20"}}},
      {"cfg", "groups", "sublist", cgi_groups_sublist, {{"id", "10"}}},
      {"cfg", "monitors", "sublist", cgi_monitors_sublist, {{"id", "20"}}},
      {"stats", "stats", "detail", stats_status_page, {{"action", "detail"}, {"id", "10"}}},
      {"stats", "stats", "noc", stats_status_page, {{"action", "noc"}, {"id", "10"}}},
      {"stats", "stats", "groups", stats_status_page, {{"action", "groups"}}},
      {"cfg", "dashboard", "view", dashboard_view_page, {{"tid", "30"}}},
      {"cfg", "maps", "view", cgi_maps_view, {{"id", "10"}}},
      {"cfg", "creds", "list", creds_list_page, {}},
      {"cfg", "mtemplates", "list", cgi_mtemplates_list, {}},
      {"cfg", "monitors", "edit", cgi_monitors_edit, {{"id", "30"}}},
      {"cfg", "groups", "add", cgi_groups_add, {{"parent", "10"}}},
  };
  size_t checked = 0;
  std::map<std::string, int> shown;  // how many accounts saw each page
  for (const account& a : accounts) {
    for (const page& p : pages) {
      const cgi_route_table& own = std::string(p.table) == "cfg" ? cfg_ : stats_;
      if (!passes(own.find(p.area, p.verb), a.user)) continue;
      SCOPED_TRACE(a.name + ": " + p.area + "/" + p.verb);
      xml_free(xml_find_child(s->tree(), "object"));
      const webtest::page_reply r = webtest::call_page(p.handler, "GET", 2000, false, p.query, cgi_fields{}, s, a.user);
      if (r.status != "HTTP/1.1 200 ok") continue;
      ++shown[std::string(p.area) + "/" + p.verb];
      for (const auto& [of_cfg, link] : addresses_of(r.body)) {
        const std::string area = param(link, "area"), verb = param(link, "action");
        if (area.empty() || verb.empty()) continue;
        const cgi_route* route = (of_cfg ? cfg_ : stats_).find(area.c_str(), verb.c_str());
        EXPECT_TRUE(passes(route, a.user)) << link;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000u);
  for (const page& p : pages) EXPECT_GT(shown[std::string(p.area) + "/" + p.verb], 0) << p.area << "/" << p.verb;
}
