// The discovery recommendation settings, the server list, the monitors-to-add count and the vSphere
// metric list of the JSON action handler over a fixture store: the list's names, parameters and
// values, the edit copy's life, a save read back from the settings file with the recommendations
// worker restarted; the server list's refusals and a listing joined by two sessions over a stand-in
// browse; the count over a fixture scan record; the catalogue's entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_lock.h"
#include "config/discovrecs_obj.h"
#include "config/networklist_obj.h"
#include "config/networkscan_obj.h"
#include "config/viewstate_obj.h"
#include "config/vsphere_metric_info.h"
#include "tests/web/json_store_fixture.h"
#include "base/logger.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "web/pages/discovery/discovrecs_actions.h"
#include "web/pages/json/server_list_actions.h"

namespace {

using jsontest::answer;

std::atomic<int> recycles{0};

class JsonSiteActions : public jsontest::JsonStore {
 protected:
  void SetUp() override {
    JsonStore::SetUp();
    recycles = 0;
    site_pages_hooks().recycle_globalrecs = [] {
      ++recycles;
      return true;
    };
  }
  answer records(const cgi_fields& extra, const cgi_fields& body = {}) {
    cgi_fields q{{"action", "site"}, {"type", "discovery_records"}};
    q.insert(q.end(), extra.begin(), extra.end());
    return ask(q, body);
  }
  void settings() {
    singleton(SI_DISCOV_RECS_TYPEID, 6100,
              "<tags><t1>a</t1></tags><nv><monitors><u16><recommend>true</recommend></u16>"
              "<u35><recommend>false</recommend></u35><u204><recommend>true</recommend></u204>"
              "<u207><recommend>false</recommend></u207><u0><other>1</other></u0><ux><recommend>true</recommend></ux>"
              "</monitors><services><s1><desc>zeta service</desc><recommend>true</recommend></s1>"
              "<s2><desc>Alpha</desc><recommend>false</recommend></s2>"
              "<s3><desc>caf\xc3\xa9 \xe9t\xe9</desc><recommend>false</recommend></s3></services></nv>");
  }
};

}  // namespace

TEST_F(JsonSiteActions, TheListNamesEveryEntryWithItsParameterAndValue) {
  settings();
  const answer a = records({{"event", "list"}});
  ASSERT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
  const nlohmann::json want = nlohmann::json::parse(R"({
    "monitors": [
      {"name": "", "parameter": "object/nv/monitors/u204/recommend", "value": "true"},
      {"name": "ADO", "parameter": "object/nv/monitors/u207/recommend", "value": "false"},
      {"name": "Active Directory", "parameter": "object/nv/monitors/ux/recommend", "value": "true"},
      {"name": "Memory Usage", "parameter": "object/nv/monitors/u35/recommend", "value": "false"},
      {"name": "PING", "parameter": "object/nv/monitors/u16/recommend", "value": "true"}],
    "services": [
      {"name": "Alpha", "parameter": "object/nv/services/s2/recommend", "value": "false"},
      {"name": "caf\u00e9 ?t?", "parameter": "object/nv/services/s3/recommend", "value": "false"},
      {"name": "zeta service", "parameter": "object/nv/services/s1/recommend", "value": "true"}]})");
  // "ux" reads as type 0 and comes after u0 under the same name: the later one survives.
  EXPECT_EQ(a.json(), want) << a.body();
  EXPECT_STREQ(monitor_type_display_name(217), "vSphere");
  EXPECT_STREQ(monitor_type_display_name(205), "");
  EXPECT_STREQ(monitor_type_display_name(43), "");
}

// A save whose file cannot be written (the store's folder on a full file system) is refused with
// why, once in the log, and the file and the record keep what they had.
TEST_F(JsonSiteActions, ASaveTheFileDidNotTakeSaysWhy) {
  settings();
  records({{"event", "list"}}, {{"object/nv/monitors/u35/recommend", "true"}});
  std::string file;
  for (char c : config_record_path(SI_DISCOV_RECS_TYPEID, 6100)) file += c == '\\' ? '/' : c;
  std::ifstream in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(before.empty());
  std::string why, body, after;
  kx_test::log_tap log(service_logger());
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("config", tmp_.path + "/config") || !full.fill(0)) {
      why = full.ok() ? "the store's folder cannot be put on a full file system" : full.why();
      return;
    }
    body = records({{"event", "save"}}).body();
    records({{"event", "save"}});
    std::ifstream again(file, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(again), {});
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(nlohmann::json::parse(body, nullptr, false),
            nlohmann::json({{"status", "rejected"},
                            {"error", "The discovery recommendations' file could not be written (There is not enough "
                                      "space on the disk), so the change was not saved"}}))
      << body;
  EXPECT_EQ(log.count("could not be written to " + config_record_path(SI_DISCOV_RECS_TYPEID, 6100)), 1u)
      << log.text.str();
  EXPECT_EQ(after, before);
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree(), "nv/monitors/u35/recommend", ""),
               "false");
}

TEST_F(JsonSiteActions, TheEditCopyLivesUntilCancelAndASaveIsReadBack) {
  settings();
  records({{"event", "list"}});
  xml_obj* first = copy();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(xml_get_text(first, "id", ""), "6100");
  // Sorted by description, letter case ignored.
  const xml_obj* services = xml_find_path(first, "nv/services", nullptr, nullptr, false);
  std::string order;
  for (const xml_item* it = services->first; it; it = it->next) order += std::string(it->name) + " ";
  EXPECT_EQ(order, "s2 s3 s1 ");
  // A post changes the copy, a second list keeps it.
  records({{"event", "list"}}, {{"object/nv/monitors/u35/recommend", "true"}});
  EXPECT_EQ(copy(), first);
  EXPECT_EQ(in_copy("nv/monitors/u35/recommend"), "true");
  EXPECT_EQ(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree() != nullptr, true);
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree(), "nv/monitors/u35/recommend", ""), "false");

  // Tags changed elsewhere meanwhile are kept by the save.
  xml_set_value_at_path(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree(), "tags/t2", "b");
  const answer saved = records({{"event", "save"}}, {{"object/nv/services/s1/recommend", "false"}});
  EXPECT_EQ(saved.body(), R"({"status":"completed"})");
  EXPECT_EQ(recycles.load(), 1);
  xml_ptr file = file_of(SI_DISCOV_RECS_TYPEID, 6100);
  ASSERT_TRUE(file);
  EXPECT_STREQ(xml_get_text(file.get(), "nv/monitors/u35/recommend", ""), "true");
  EXPECT_STREQ(xml_get_text(file.get(), "nv/services/s1/recommend", ""), "false");
  EXPECT_STREQ(xml_get_text(file.get(), "tags/t2", ""), "b");
  EXPECT_STREQ(xml_get_text(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree(), "nv/monitors/u35/recommend", ""), "true");
  EXPECT_NE(copy(), nullptr) << "a save keeps the copy";

  EXPECT_EQ(records({{"cancel", "true"}}).body(), R"({"status":"completed"})");
  EXPECT_EQ(copy(), nullptr);
  records({{"event", "list"}});
  ASSERT_NE(copy(), nullptr);
  EXPECT_EQ(in_copy("nv/monitors/u35/recommend"), "true");

  // A copy of another record is replaced, and what was posted into it is lost.
  xml_set_value(copy(), "id", "5");
  xml_set_value_at_path(copy(), "nv/monitors/u16/recommend", "false");
  records({{"event", "list"}});
  EXPECT_EQ(in_copy("id"), "6100");
  EXPECT_EQ(in_copy("nv/monitors/u16/recommend"), "true");
}

TEST_F(JsonSiteActions, TheRecordsRefusals) {
  struct {
    cgi_fields query;
    const char* status;
    const char* body;
  } with_record[] = {
      {{{"event", "Save"}}, "HTTP/1.1 400 Invalid request", R"({"error":"Unknown event type 'Save'"})"},
      {{}, "HTTP/1.1 400 Invalid request", R"({"error":"Unknown event type ''"})"},
      {{{"event", "delete"}}, "HTTP/1.1 400 Invalid request", R"({"error":"Unknown event type 'delete'"})"},
      {{{"event", "delete"}, {"cancel", "true"}}, "HTTP/1.1 200 ok", R"({"status":"completed"})"},
  };
  EXPECT_EQ(records({{"event", "list"}}).body(), R"({"error":"Discovery records object not exist"})");
  EXPECT_EQ(records({{"event", "list"}}).status(), "HTTP/1.1 404 Object not found");
  settings();
  for (const auto& c : with_record) {
    const answer a = records(c.query);
    EXPECT_EQ(a.status(), c.status);
    EXPECT_EQ(a.body(), c.body);
  }
  EXPECT_EQ(recycles.load(), 0);
  // Two children of one name turn the list into an array: the JSON library's error.
  xml_obj* monitors = xml_find_path(cfg_singleton_get(SI_DISCOV_RECS_TYPEID)->tree(), "nv/monitors", nullptr, nullptr, false);
  xml_add_new_child(monitors, "u16");
  records({{"cancel", "true"}});
  const answer broken = records({{"event", "list"}});
  EXPECT_EQ(broken.status(), "HTTP/1.1 400 Invalid request");
  EXPECT_TRUE(broken.json().contains("error")) << broken.body();
}

TEST_F(JsonSiteActions, MonitorsToAddCountsTheScannedEntries) {
  const answer none = ask({{"action", "dashboard"}, {"type", "monitorsToAdd"}});
  EXPECT_EQ(none.body(), R"({"MonitorsToAdd":0})");
  singleton(KX6_NETWORKSCAN_TYPEID, 6200,
            "<entries><e1><state>scanned</state><checkcount>3</checkcount></e1>"
            "<e2><state>added</state><checkcount>5</checkcount></e2>"
            "<e3><state>scanning</state><checkcount>7</checkcount></e3>"
            "<e4><state>scanned</state><checkcount>abc</checkcount></e4>"
            "<e5><state>Scanned</state><checkcount>11</checkcount></e5>"
            "<e6><state>scanned</state><checkcount>4000000000</checkcount></e6>"
            "<e7><state>scanned</state></e7></entries>");
  EXPECT_EQ(ask({{"action", "dashboard"}, {"type", "monitorsToAdd"}}).body(), R"({"MonitorsToAdd":4000000003})");
}

TEST_F(JsonSiteActions, TheVSphereInfoListsTheCatalogue) {
  const nlohmann::json info = ask({{"action", "vsphere"}, {"type", "info"}}).json();
  ASSERT_TRUE(info.is_object());
  ASSERT_TRUE(info.contains("CPU"));
  bool found = false;
  for (const auto& m : info["CPU"])
    if (m["metric"] == "/[host]/cpu/[instance]/usage") {
      found = true;
      EXPECT_EQ(m["name"], "Usage");
      EXPECT_EQ(m["default"], true);
      EXPECT_TRUE(m["description"].is_string());
    }
  EXPECT_TRUE(found) << info.dump();
  // Every catalogue entry once, under its group's name, in key order.
  size_t entries = 0;
  nlohmann::json want = nlohmann::json::object();
  CVSphereMonitorInfo::ForEachMetric([&](const std::string& g, const char* name, const std::string& k,
                                         const vsphere_metric_info&) {
    ++entries;
    want[name].push_back("/[host]/" + g + "/[instance]/" + k);
  });
  size_t listed = 0;
  for (const auto& [group, list] : info.items()) {
    ASSERT_TRUE(want.contains(group)) << group;
    ASSERT_EQ(list.size(), want[group].size()) << group;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["metric"], want[group][i]);
    listed += list.size();
  }
  EXPECT_EQ(listed, entries);
}

namespace {

std::atomic<bool> browse_release{false};
std::atomic<int> browses{0};

xml_ptr slow_browse(void*, size_t) {
  ++browses;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!browse_release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return xml_ptr(xml_parse("<n><domain><name>WORK</name><server><name>FS1</name></server></domain></n>"));
}

class JsonServerList : public JsonSiteActions {
 protected:
  void SetUp() override {
    JsonSiteActions::SetUp();
    browse_release = false;
    browses = 0;
    kx6_networklist_obj::set_browse(slow_browse);
    cfg_sessions().insert(&session_);
    other.attach_tree(xml_parse("<vs></vs>"), true);
    cfg_sessions().insert(&other);
  }
  void TearDown() override {
    browse_release = true;
    EXPECT_TRUE(kx6_networklist_obj::wait_workers(10000));
    kx6_networklist_obj::set_browse(nullptr);
    cfg_sessions().clear();
    JsonSiteActions::TearDown();
  }
  answer servers(const cgi_fields& extra, int64_t as = ada, kx6_viewstate_obj* who = nullptr) {
    cgi_fields q{{"action", "tools"}, {"type", "servers"}};
    q.insert(q.end(), extra.begin(), extra.end());
    if (!who) return ask(q, {}, as);
    webtest::socket_pair sp;
    xml_ptr r = request("get");
    json_action_dispatch(*sp.c, r.get(), false, q, {}, who, user(as));
    sp.c.reset();
    return {sp.read(5000)};
  }
  kx6_viewstate_obj other{78};
};

}  // namespace

TEST_F(JsonServerList, RefusalsComeBeforeAnyListing) {
  add_cred(31, ada, "win", 0x2);
  add_cred(32, bob, "bobs", 0x2);
  struct {
    cgi_fields query;
    int64_t as;
    const char* status;
    const char* body;
  } before_record[] = {
      {{{"event", "begin"}}, ada, "HTTP/1.1 404 Object not found", R"({"error":"Invalid event name 'begin'"})"},
      {{{"event", "Start"}}, ada, "HTTP/1.1 404 Object not found", R"({"error":"Invalid event name 'Start'"})"},
      {{{"event", "cancel"}}, ops, "HTTP/1.1 200 ok", R"({"data":null,"status":"completed"})"},
      {{{"event", "status"}, {"cred", "31"}}, ops, "HTTP/1.1 403 Access Forbidden", R"({"error":"No access"})"},
      {{{"event", "status"}, {"cred", "31"}}, ada, "HTTP/1.1 404 Object not found", R"({"error":"Network list not found"})"},
  };
  for (const auto& c : before_record) {
    const answer a = servers(c.query, c.as);
    EXPECT_EQ(a.status(), c.status) << c.body;
    EXPECT_EQ(a.body(), c.body);
  }
  singleton(KX6_NETWORKLIST_TYPEID, 6300, "<network><old>1</old></network>");
  const char* not_ok = R"({"error":"Given credentials are not OK for this user to use"})";
  for (const char* cred : {"", "31a", "99", "32"}) {
    const answer a = servers({{"event", "status"}, {"cred", cred}});
    EXPECT_EQ(a.status(), "HTTP/1.1 403 Access Forbidden") << cred;
    EXPECT_EQ(a.body(), not_ok) << cred;
  }
  EXPECT_EQ(servers({{"event", "status"}}).body(), not_ok);
  // A session that never started a listing sees the stored list.
  EXPECT_EQ(servers({{"event", "status"}, {"cred", "31"}}).body(), R"({"data":{"old":"1"},"status":"completed"})");
  EXPECT_EQ(browses.load(), 0);
}

TEST_F(JsonServerList, TwoSessionsWaitOnOneListing) {
  add_cred(31, ada, "win", 0x4, "", "svc", "pw");
  add_cred(33, ada, "nosecret", 0x4);
  singleton(KX6_NETWORKLIST_TYPEID, 6300, "");
  EXPECT_EQ(servers({{"event", "start"}, {"cred", "31"}}).body(), R"({"data":null,"status":"in_progress"})");
  EXPECT_EQ(servers({{"event", "start"}, {"cred", "31"}}, ada, &other).body(), R"({"data":null,"status":"in_progress"})");
  EXPECT_EQ(xml_get_text(session_.tree(), "event/desc", ""), std::string(server_list_description));
  EXPECT_EQ(xml_get_text(session_.tree(), "event/sponsorid", ""), std::string("6300"));
  browse_release = true;
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(10000));
  EXPECT_EQ(browses.load(), 1);
  const char* done = R"({"data":{"domain":{"name":"WORK","server":{"name":"FS1"}},"lastscan":")";
  for (kx6_viewstate_obj* who : {&session_, &other}) {
    const answer a = servers({{"event", "status"}, {"cred", "31"}}, ada, who);
    EXPECT_EQ(a.body().rfind(done, 0), 0u) << a.body();
    EXPECT_NE(a.body().find(R"("status":"completed")"), std::string::npos) << a.body();
  }
  // A credential without secrets cannot log on: the poll sees the failure.
  const std::string started = servers({{"event", "start"}, {"cred", "33"}}).body();
  EXPECT_TRUE(started == R"({"data":null,"status":"in_progress"})" || started == R"({"data":null,"status":"rejected"})")
      << started;
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(10000));
  EXPECT_EQ(servers({{"event", "status"}, {"cred", "33"}}).body(), R"({"data":null,"status":"rejected"})");
  EXPECT_EQ(servers({{"event", "cancel"}}).body(), R"({"data":null,"status":"completed"})");
  EXPECT_EQ(xml_find_child(session_.tree(), "event"), nullptr);
}
