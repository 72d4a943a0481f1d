// The browser's discovery wizard end to end on the test LAN, as its script drives it through curl
// after a form login to `kxservice debug` inside the LAN's namespace: the local ranges, a kick-off
// of the posted range, a second session's kick-off meanwhile, the poll until the run completes, the
// found hosts, subnets and types, the cancel and the start wizard switched off.
//
// The kick-off runs the service's task "vhdiscovery_kickoff".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "clients/local_subnets.h"
#include "harness/lan_fixture.h"
#include "page_user.h"
#include "platform/layer_root.h"
#include "record_read.h"

namespace {

class DiscoveryWizardLanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
    saved_root_ = platform::layer_root();
    platform::set_layer_root(svc_.inst.root);
    ::setenv("KX_PLATFORM_ROOT", svc_.inst.root.c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
  }
  void TearDown() override {
    if (saved_root_.empty()) return;
    platform::set_layer_root(saved_root_);
    ::setenv("KX_PLATFORM_ROOT", saved_root_.c_str(), 1);
  }
  nlohmann::json step(const std::string& jar, const std::string& sid, const std::string& query,
                      const std::string& body = "") {
    const kxtest::page_answer a = kxtest::curl_page(jar, svc_.base() + "/cfg/cgi?sid=" + sid +
                                                             "&area=device&action=device&" + query,
                                                    svc_.inst.tmp.path + "/body", body);
    EXPECT_EQ(a.status, "HTTP/1.1 200 ok") << query << "\n" << a.raw;
    return nlohmann::json::parse(a.body, nullptr, false);
  }

  kxtest::web_service_run svc_;
  kxtest::page_user admin_{svc_};
  std::string saved_root_;
};

TEST_F(DiscoveryWizardLanRun, TheWizardsStepsFindTheLan) {
  const std::string engine = KX_ENGINE_PROGRAM;
  ASSERT_EQ(std::system(("'" + engine + "' -RegServer >/dev/null 2>&1").c_str()), 0);
  const bool ran = kx_test::shared_lan().run_in_lan([&] {
    if (!admin_.start()) return;
    const std::string& sid = admin_.sid;
    const std::string& jar = admin_.jar;
    EXPECT_EQ(step(jar, sid, "type=discover&request=1"), nlohmann::json::parse(R"({"data":null,"status":"completed"})"));
    nlohmann::json want = nlohmann::json::array();
    xml_ptr subnets = local_subnets_xml();
    const xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
    for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next)
      want.push_back({{"item", {{"end", xml_get_text(it->child, "end", "")}, {"start", xml_get_text(it->child, "start", "")}}}});
    EXPECT_EQ(step(jar, sid, "type=ipRange"), want);

    const nlohmann::json started = step(jar, sid, "type=discover&request=2",
                                        "wiz/discover/ranges/u0/start=10.80.0.11&wiz/discover/ranges/u0/end=10.80.0.14");
    ASSERT_EQ(started["status"], "in_progress") << started.dump();
    EXPECT_EQ(step(jar, sid, "type=ipRange").dump(), R"([{"item":{"end":"10.80.0.14","start":"10.80.0.11"}}])");

    // A second session meanwhile starts nothing.
    const std::string other_jar = svc_.inst.tmp.path + "/jar2";
    const std::string other = kx_test::form_login(svc_.base(), admin_.store.admin, admin_.store.admin_password, other_jar);
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(step(other_jar, other, "type=discover&request=2"), nlohmann::json::parse(R"({"data":null,"status":"in_progress"})"));
    EXPECT_EQ(step(other_jar, other, "type=discover&request=3")["status"], "rejected") << "no event in that session";

    nlohmann::json poll;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    do {
      poll = step(jar, sid, "type=discover&request=3");
      if (poll["status"] != "in_progress") break;
      EXPECT_EQ(poll["data"].size(), 14u) << poll.dump();
      for (const auto& [k, v] : poll["data"].items()) EXPECT_TRUE(v.is_string()) << k;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_EQ(poll["status"], "completed") << poll.dump();

    const nlohmann::json found = step(jar, sid, "type=discover&request=4");
    ASSERT_EQ(found["status"], "completed");
    std::string names;
    for (const auto& d : found["data"]["devices"]) names += d["node"]["name"].dump() + " ";
    for (const char* h : {"1", "2", "3", "4"})
      EXPECT_TRUE(names.find(std::string("h") + h) != std::string::npos ||
                  names.find(std::string("10.80.0.1") + h) != std::string::npos)
          << names;
    // The hop-0 subnet is the surveyed range itself.
    bool lan_subnet = false;
    for (const auto& s : found["data"]["subnets"])
      lan_subnet = lan_subnet || (s["subnet"]["start"] == "10.80.0.11" && s["subnet"]["end"] == "10.80.0.14");
    EXPECT_TRUE(lan_subnet) << found.dump();
    std::string types;
    for (const auto& t : found["data"]["types"]) types += t["type"]["id"].get<std::string>() + " ";
    EXPECT_EQ(types, "router hub_sw domaincontroller server workstation printer unknown ");

    EXPECT_EQ(step(jar, sid, "type=discover&cancel=true")["status"], "completed");
    EXPECT_EQ(step(jar, sid, "type=discover&request=3")["status"], "rejected");
    EXPECT_EQ(step(jar, sid, "type=discover&request=5")["status"], "completed");
    EXPECT_EQ(kxtest::record_paths(svc_.inst.dir + "/config/serversettings.x", "startwizard"), "startwizard=false\n");
  });
  ASSERT_TRUE(ran);
}

}  // namespace
