// A vSphere monitor scheduled by a `kxservice debug` run beside the telemetry agent double: its
// credential comes from the installation's own credentials database, each run posts one task that
// the double answers with a CPU metric, the tests reach the statistics file, and the service log shows
// the task with its password masked and never the password itself.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/xml.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "vozi_run_support.h"

using kxtest::agent_run;
using kxtest::in_own_network;
using kxtest::monitor_record;
using kxtest::read_all;
using kxtest::write_record;

namespace {

enum : int64_t { admin = 601, credential = 71, monitor = 4242 };
constexpr const char* kPassword = "esx-pa55word";

// The installation's store: the debug log category on, the device, an administrator owning the credential (released for
// secure sockets) in the credentials database, and the vSphere monitor using it.
std::string write_store(const std::string& dir) {
  const std::string user = "<user><id>" + std::to_string(admin) + "</id><typeid>" + std::to_string(KX6_ADMIN_TYPEID) +
                           "</typeid><digest>0123456789abcdef0123456789abcdef</digest><salt>1a2b</salt>"
                           "<digest2>00112233445566778899aabbccddeeff</digest2><nv><ui><name>admin</name></ui></nv></user>";
  xml_ptr tree(xml_parse(user.c_str()));
  if (!tree) return "user record does not parse";
  config_ref owner(config_create_object(KX6_ADMIN_TYPEID, admin));
  if (!owner->attach_tree(xml_clone(tree.get()), true)) return "user record refused";
  const uint64_t key = dynamic_cast<kx6_user_obj&>(*owner).credential_key();
  const bool made = kxtest::write_credentials_db(dir, [&](credstore* store) {
    credstore_entry* e = nullptr;
    if (credstore_add(store, &e, credential, admin, 0x1) != 0) return;
    credstore_set_secret(e, 0, "esx-user", 8, key, nullptr);
    credstore_set_secret(e, 1, kPassword, uint32_t(std::strlen(kPassword)), key, nullptr);
  });
  if (!made) return "credentials database not written";

  // The debug category on: the task line is a debug line.
  std::ofstream(dir + "/config/logsettings.x")
      << "<misc><id>5101</id><typeid>3899988</typeid><nv><rights><debug>true</debug></rights></nv></misc>";
  config_set_store_root(dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>esx1</name></ui>"
               "<addr>127.0.0.1</addr></nv><col><u0>" + std::to_string(monitor) + "</u0></col></device>");
  write_record(user);
  write_record("<credential><id>" + std::to_string(credential) + "</id><typeid>" + std::to_string(KX6_CREDENTIAL_TYPEID) +
               "</typeid><parentid>" + std::to_string(admin) + "</parentid></credential>");
  write_record(monitor_record(monitor, 217, "esx cpu",
                              "<vozi><metric>/cpu/[instance=aggr]/usage</metric><target>esx1.example</target></vozi>"
                              "<cred><monitoring>" + std::to_string(credential) + "</monitoring></cred>"
                              "<thold><avgmin>0</avgmin><avgmax>80</avgmax></thold>"));
  config_set_store_root(".");
  return "";
}

}  // namespace

TEST(VSphereRun, ScheduledRunsUseTheStoredCredentialAndReachTheStatisticsFile) {
  std::string failure;
  const std::string skip = in_own_network([&] {
    agent_run run;
    if (!run.files.ok) return void(failure = "test certificates or generated modules could not be made");
    if (std::string why = write_store(run.inst.dir); !why.empty()) return void(failure = why);
    run.agent.control(R"({"post_on_start": [{"namespace":"/quorvel/vmware/vsphere/host/cpu/[instance=aggr]/usage",)"
                      R"("unit":"%","data":2500}]})");
    run.install_agent(21420);
    run.start();
    // Two runs: the second shows the monitor scheduled again after the first task was removed.
    if (!kxtest::wait_for([&] {
          int deletes = 0;
          for (const std::string& c : run.calls()) deletes += c.rfind("DELETE /v2/tasks/", 0) == 0;
          return deletes >= 2;
        }, 60000))
      return void(failure = "no two task runs: " + run.inst.log() + read_all(run.out));
    EXPECT_EQ(run.stop(), 0) << read_all(run.out);

    // Each run: create, start, status, stop, delete, in that order and for its own task.
    std::vector<std::string> tasks;
    for (const std::string& c : run.calls())
      if (c.find("/v2/tasks") != std::string::npos) tasks.push_back(c);
    ASSERT_GE(tasks.size(), 10u);
    for (size_t run_no = 0; run_no < 2; ++run_no) {
      const std::string id = "task-" + std::to_string(run_no + 1);
      EXPECT_EQ(std::vector<std::string>(tasks.begin() + long(run_no * 5), tasks.begin() + long(run_no * 5 + 5)),
                (std::vector<std::string>{"POST /v2/tasks", "PUT /v2/tasks/" + id, "GET /v2/tasks/" + id,
                                          "PUT /v2/tasks/" + id, "DELETE /v2/tasks/" + id}));
    }
    nlohmann::json posted;
    for (const nlohmann::json& e : run.agent.events())
      if (e["method"] == "POST" && e["path"] == "/v2/tasks") {
        posted = nlohmann::json::parse(e["body"].get<std::string>());
        break;
      }
    const nlohmann::json want = nlohmann::json::parse(R"({"version":2,"schedule":{"type":"simple","interval":"35s"},"max-failures":10,"plugins":[{
        "plugin_name":"vsphere","binary_name":"vozi-plugin-collector-vsphere.exe",
        "metrics":["/quorvel/vmware/vsphere/host/cpu/[instance=aggr]/usage"],
        "config":{"url":"https://esx1.example/sdk","insecure":true,"username":"esx-user","password":"esx-pa55word"},
        "tags":{"taskid":"4242"},
        "publish":[{"plugin_name":"kxmon","binary_name":"vozi-plugin-publisher-kxmon.exe","config":{"grpc-target":"localhost:21410"}}]}]})");
    EXPECT_EQ(posted, want);

    const std::string log = run.inst.log();
    EXPECT_NE(log.find("[debug] kx_vozi::VoziAgentRestApi::CreateTask - Task json:'"), std::string::npos) << log;
    EXPECT_NE(log.find("\"password\":\"******\""), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(read_all(run.out).find(kPassword), std::string::npos);

    // The statistics file: the monitor's tests, passing and up.
    std::vector<std::string> files;
    for (const std::string& name : kxtest::tlog_names(run.inst.dir + "/dbtmp")) files.push_back(run.inst.dir + "/dbtmp/" + name);
    ASSERT_EQ(files.size(), 1u) << log;
    const tlog_reader::tlog_file f = tlog_reader::read_tlog(files[0]);
    ASSERT_EQ(f.error, "");
    int tests = 0;
    for (const tlog_reader::test_rec& t : f.tests) {
      if (t.id != monitor) continue;
      ++tests;
      EXPECT_TRUE(t.pass);
      EXPECT_EQ(t.after, 0);  // up
    }
    EXPECT_GE(tests, 2) << log;
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failure, "");
}
