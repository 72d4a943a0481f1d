// Service recovery on the layer's local service back end in a temporary root: two test services
// restarted through the restart-service alert action, a failed start, a core service, the order a
// dependency source gives, and the reboot action's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "harness/temp_folder.h"
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/reboot.h"
#include "platform/services.h"
#include "service/alert_actions/alert_local_actions.h"
#include "base/error_text.h"
#include "service/service_recovery.h"
#include "test_support.h"
#include "harness/test_paths.h"

using kx_test::temp_folder;

namespace {

// Forwards to the local back end and records every start and stop control in order.
class recording_manager final : public platform::service_manager {
 public:
  // Takes over the inner manager but only refers to the log, so the vector has to outlive each
  // manager made with it.
  recording_manager(std::unique_ptr<platform::service_manager> inner, std::vector<std::string>& log)
      : inner_(std::move(inner)), log_(log) {}
  uint32_t create(const platform::service_config& c) override { return inner_->create(c); }
  uint32_t remove(std::string_view n) override { return inner_->remove(n); }
  uint32_t query_config(std::string_view n, platform::service_config& o) override { return inner_->query_config(n, o); }
  // Queries are logged too, so an empty log proves that a service was not even looked at.
  uint32_t query(std::string_view n, platform::service_status& o) override {
    log_.push_back("query " + std::string(n));
    return inner_->query(n, o);
  }
  uint32_t start(std::string_view n) override {
    log_.push_back("start " + std::string(n));
    return inner_->start(n);
  }
  uint32_t control(std::string_view n, uint32_t code, platform::service_status& o) override {
    // Logged before the call is forwarded, so a stop that is refused appears as well. Other
    // control codes pass through unrecorded.
    if (code == platform::SERVICE_CONTROL_STOP) log_.push_back("stop " + std::string(n));
    return inner_->control(n, code, o);
  }
  uint32_t enumerate(std::vector<platform::service_entry>& o) override { return inner_->enumerate(o); }

 protected:
  // Has nothing to store, because create hands the whole configuration to the inner manager.
  uint32_t store_config(const platform::service_config&) override { return 0; }

 private:
  std::unique_ptr<platform::service_manager> inner_;
  std::vector<std::string>& log_;
};

struct ServiceRecovery : ::testing::Test {
  temp_folder root;
  // Built from root.path, so it has to stay declared after root.
  std::string services = root.path + "/services";
  std::vector<std::string> log;

  void SetUp() override {
    platform::set_layer_root(root.path);
    // Each manager the recovery code opens is wrapped to write into this fixture's log. The lambda
    // holds this, so TearDown must take it out before the fixture goes away.
    service_recovery_set_manager_factory(
        [this] { return std::make_unique<recording_manager>(platform::open_local_service_manager(services), log); });
    // Real time, short naps: the waits poll instead of sleeping whole rounds.
    service_recovery_set_clock(nullptr, [](uint32_t ms) {
      // Caps each nap at 10 ms: a wait of 1000 ms becomes 10 ms, and one of 5 ms stays as it is.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 10)));
    });
  }
  void TearDown() override {
    // Opened directly, without the recorder. The loop covers every name a test may have made; for
    // one that was not made, the failing query ends the wait at once. A running service is stopped
    // first, so no process is left working in the folder that is about to vanish.
    auto mgr = platform::open_local_service_manager(services);
    for (const char* n : {"KxAlpha", "KxBeta", "KxOff"}) {
      platform::service_status st;
      mgr->control(n, platform::SERVICE_CONTROL_STOP, st);
      kxtest::wait_for([&] { return mgr->query(n, st) != 0 || st.state == platform::SERVICE_STOPPED; }, 5000);
      mgr->remove(n);
    }
    // The hooks are process-wide and some hold references to this fixture or to a test's local
    // variables, so none may stay behind.
    service_recovery_set_manager_factory(nullptr);
    service_recovery_set_clock(nullptr, nullptr);
    service_recovery_set_dependency_source(nullptr);
    cfg_monitors().remove(9301);
  }
  // Registers the test program as a service with a folder of its own. With start set, it returns
  // only once the service reports running, because a successful start call alone does not say
  // that. A failed assertion leaves just this helper.
  void make(const char* name, bool start, uint32_t start_type = platform::SERVICE_DEMAND_START,
            std::vector<std::string> dependencies = {}) {
    auto mgr = platform::open_local_service_manager(services);
    std::filesystem::create_directories(root.path + "/" + name);
    platform::service_config c;
    c.name = name;
    c.display_name = name;
    c.argv = {kx_test::program_file("kx_test_service"), "run", root.path + "/" + name};
    c.start_type = start_type;
    c.dependencies = std::move(dependencies);
    ASSERT_EQ(mgr->create(c), 0u);
    if (start) {
      ASSERT_EQ(mgr->start(name), 0u);
      ASSERT_TRUE(kxtest::wait_for([&] { return state(name) == platform::SERVICE_RUNNING; }, 10000));
    }
  }
  // Gives 0 when the query fails, so an unknown service matches no expected state. The manager is
  // not the recording one, so looking at a state leaves the log alone.
  uint32_t state(const char* name) {
    platform::service_status st;
    return platform::open_local_service_manager(services)->query(name, st) == 0 ? st.state : 0;
  }
  // Counts the lines in the service's starts file, one for each launch. A missing file counts as
  // 0.
  int starts(const char* name) {
    std::ifstream f(root.path + "/" + name + "/starts");
    int n = 0;
    for (std::string l; std::getline(f, l);) ++n;
    return n;
  }
  // The starts and stops of the log, in order.
  std::vector<std::string> controls() const {
    std::vector<std::string> out;
    for (const std::string& l : log)
      if (!l.starts_with("query")) out.push_back(l);
    return out;
  }
  // The entries are named s0, s1 and so on in argument order, which is the list order the tests
  // refer to.
  static xml_ptr list(std::initializer_list<const char*> names) {
    xml_ptr t(xml_new());
    int i = 0;
    for (const char* n : names) xml_add_value(t.get(), ("s" + std::to_string(i++)).c_str(), n);
    return t;
  }
  // The monitor the alerts name, watching `server` with these services.
  static void monitor(const char* server, std::initializer_list<const char*> names) {
    config_ref m(new config_obj(9301, 16));
    xml_ptr tree(xml_new());
    // Null leaves the server element out, while an empty text writes it empty. The restart alert
    // tells these apart: missing is error 304, empty means this machine.
    if (server) xml_set_value_at_path(tree.get(), "nv/ui/server", server);
    xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
    // With no names the services element is not made at all. The list is released into the tree,
    // which owns it from then on.
    if (names.size()) xml_add_child(ui, "services", list(names).release());
    ASSERT_TRUE(m->attach_tree(tree.release(), true));
    cfg_monitors().insert(m.get());
  }
  // Returns the message and the error code of one run; success is "sent" with an empty code.
  static std::pair<std::string, std::string> alert(void (*routine)(xml_obj*, xml_obj*, xml_obj*),
                                                   const char* monitorid = "9301") {
    const xml_ptr result = alert_result(routine, monitorid);
    return {xml_get_text(result.get(), "msg", ""), xml_get_text(result.get(), "errorcode", "")};
  }
  // Each call carries out the action for real, with a fresh result, so calling it twice in a test
  // restarts the services twice.
  static xml_ptr alert_result(void (*routine)(xml_obj*, xml_obj*, xml_obj*), const char* monitorid = "9301") {
    xml_ptr action(xml_parse("<a><nv/></a>"));
    xml_ptr content(xml_new());
    xml_set_value(content.get(), "monitorid", monitorid);
    xml_ptr result(xml_new());
    routine(action.get(), content.get(), result.get());
    return result;
  }
  // Runs the routine once more to get the text, and so fits only where a second run ends the same
  // way as the first.
  static std::string error_text(void (*routine)(xml_obj*, xml_obj*, xml_obj*)) {
    return xml_get_text(alert_result(routine).get(), "errortext", "");
  }
};

}  // namespace

TEST_F(ServiceRecovery, RestartStopsAndStartsBothServices) {
  make("KxAlpha", true);
  make("KxBeta", false);  // already stopped: counts as stopped
  // The empty server stands for this machine.
  monitor("", {"KxAlpha", "KxBeta"});
  EXPECT_EQ(alert(alert_restart_service), std::make_pair(std::string("sent"), std::string()));
  EXPECT_EQ(state("KxAlpha"), platform::SERVICE_RUNNING);
  EXPECT_EQ(state("KxBeta"), platform::SERVICE_RUNNING);
  // One start comes from make and one from the restart; KxBeta was only registered, so its single
  // start is the restart's.
  EXPECT_EQ(starts("KxAlpha"), 2);
  EXPECT_EQ(starts("KxBeta"), 1);
  // No dependency source: list order.
  EXPECT_EQ(controls(), (std::vector<std::string>{"stop KxAlpha", "stop KxBeta", "start KxAlpha", "start KxBeta"}));
}

TEST_F(ServiceRecovery, FailedStartIsPartlyDone) {
  make("KxAlpha", true);
  // A disabled service can be registered but not started, which gives a dependable failure in the
  // start phase.
  make("KxOff", false, platform::SERVICE_DISABLED);
  monitor("", {"KxAlpha", "KxOff"});
  // The failure of one service must not keep the other from coming back, so the code for a partly
  // done restart differs from the 305 of a complete failure.
  EXPECT_EQ(alert(alert_restart_service).second, "308");
  EXPECT_EQ(state("KxAlpha"), platform::SERVICE_RUNNING);
  EXPECT_EQ(starts("KxAlpha"), 2);
}

// The only service is stopped (which counts as stopped) and cannot start: the restart failed, and not
// by a refusal to stop.
TEST_F(ServiceRecovery, NoServiceStartingAgainIsAFailedRestart) {
  make("KxOff", false, platform::SERVICE_DISABLED);
  monitor("", {"KxOff"});
  EXPECT_EQ(alert(alert_restart_service).second, "305");
  EXPECT_EQ(state("KxOff"), platform::SERVICE_STOPPED);
  EXPECT_EQ(error_text(alert_restart_service),
            "The Service restart failed: none of the services could be stopped, or none could be started again");
}

TEST_F(ServiceRecovery, CoreServiceTouchesNothing) {
  make("KxAlpha", true);
  // The mixed case checks that the names of core services are compared without regard to case. One
  // such name rejects the whole list, including the ordinary service before it.
  monitor("", {"KxAlpha", "lanmanSERVER"});
  EXPECT_EQ(alert(alert_restart_service).second, "305");
  // Nothing refused to stop: the refusal of the list is what is said.
  EXPECT_EQ(error_text(alert_restart_service),
            "The Service restart did not occur: the service list names a service of the system (rpcss, "
            "lanmanworkstation, lanmanserver, winmgmt or wmi) that is never restarted");
  // Empty even of queries: the list is judged before any service is looked at.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(state("KxAlpha"), platform::SERVICE_RUNNING);
  EXPECT_EQ(starts("KxAlpha"), 1);
}

TEST_F(ServiceRecovery, DependentStopsFirstAndStartsInListOrder) {
  make("KxAlpha", true);
  make("KxBeta", true);
  std::string asked;
  // Each pair names the dependent first and then what it needs. The pair with "Other" concerns a
  // service outside the list and must neither add it nor change the order.
  service_recovery_set_dependency_source([&](const std::string& ns, auto& pairs) {
    asked = ns;
    pairs = {{"KxBeta", "KxAlpha"}, {"Other", "KxBeta"}};  // KxBeta depends on KxAlpha
    return true;
  });
  bool available = false;
  // The last entry differs from the first only in case and is dropped, and the log keeps the
  // spelling of the first.
  xml_ptr l = list({"KxAlpha", "KxBeta", "kxalpha"});  // the duplicate goes
  EXPECT_EQ(service_recovery_run("", SVC_RECOVERY_RESTART, l.get(), &available), 0u);
  // Reports whether the dependency source gave an answer, which is separate from whether the
  // services could be handled.
  EXPECT_TRUE(available);
  EXPECT_EQ(asked, "root\\CIMV2");
  EXPECT_EQ(controls(), (std::vector<std::string>{"stop KxBeta", "stop KxAlpha", "start KxAlpha", "start KxBeta"}));
  // The restart's entries are removed so that the stop run is checked alone; it has to use the
  // same order and start nothing.
  log.clear();
  EXPECT_EQ(service_recovery_run("", SVC_RECOVERY_STOP, l.get(), &available), 0u);
  EXPECT_EQ(controls(), (std::vector<std::string>{"stop KxBeta", "stop KxAlpha"}));
}

TEST_F(ServiceRecovery, TheServiceManagersOwnDependenciesOrderTheStops) {
  make("KxAlpha", true);
  // The dependency is stored in the service's own configuration this time, and the expected order
  // is the same as with the scripted source.
  make("KxBeta", true, platform::SERVICE_DEMAND_START, {"KxAlpha"});
  service_recovery_set_dependency_source(service_recovery_manager_dependencies);
  bool available = false;
  xml_ptr l = list({"KxAlpha", "KxBeta"});
  EXPECT_EQ(service_recovery_run("", SVC_RECOVERY_RESTART, l.get(), &available), 0u);
  EXPECT_TRUE(available);
  EXPECT_EQ(controls(), (std::vector<std::string>{"stop KxBeta", "stop KxAlpha", "start KxAlpha", "start KxBeta"}));
  // Another machine's dependencies cannot be had: its list order stands (and every service fails).
  log.clear();
  EXPECT_EQ(service_recovery_run("otherhost", SVC_RECOVERY_STOP, l.get(), &available), SVC_RESULT_STOP_NONE);
  EXPECT_FALSE(available);
}

TEST_F(ServiceRecovery, ResultsWithoutTheServiceManager) {
  // An empty name is dropped before the count, so a list of just one is the same as no list. When
  // every service fails, the result depends on the action: a stop gives SVC_RESULT_STOP_NONE and a
  // restart SVC_RESULT_RESTART_FAILED.
  const struct {
    const char* target;
    uint32_t action;
    std::initializer_list<const char*> names;
    uint32_t result;
  } cases[] = {
      {"", SVC_RECOVERY_RESTART, {}, SVC_RESULT_NO_NAMES},
      {"", SVC_RECOVERY_RESTART, {""}, SVC_RESULT_NO_NAMES},
      {"", 0xC0000009, {"KxAlpha"}, SVC_RESULT_UNKNOWN_ACTION},
      {"", SVC_RECOVERY_STOP, {"WinMgmt"}, SVC_RESULT_CORE_SERVICE},
      // Refused names never reach the service manager.
      {"", SVC_RECOVERY_STOP, {"-all", "a/b", "tab\tname"}, SVC_RESULT_STOP_NONE},
      {"", SVC_RECOVERY_RESTART, {"-all"}, SVC_RESULT_RESTART_FAILED},
      // A machine that does not answer: every service fails.
      {"otherhost", SVC_RECOVERY_RESTART, {"KxAlpha"}, SVC_RESULT_RESTART_FAILED},
      {"\\\\otherhost", SVC_RECOVERY_STOP, {"KxAlpha"}, SVC_RESULT_STOP_NONE},
  };
  for (const auto& c : cases) {
    xml_ptr l = list(c.names);
    EXPECT_EQ(service_recovery_run(c.target, c.action, l.get()), c.result) << c.target << " " << std::hex << c.action;
  }
  // A null list is answered like an empty one.
  EXPECT_EQ(service_recovery_run("", SVC_RECOVERY_STOP, nullptr), SVC_RESULT_NO_NAMES);
  // Covers all the rows above, the other machine's included: none of them may turn into a query,
  // start or stop of a local service.
  EXPECT_TRUE(log.empty());
  // A service the manager does not know counts as failed.
  xml_ptr l = list({"KxNone"});
  // Unlike the refused names, this one is well formed, so it fails only when the manager is asked
  // for it.
  EXPECT_EQ(service_recovery_run("", SVC_RECOVERY_STOP, l.get()), SVC_RESULT_STOP_NONE);
}

TEST_F(ServiceRecovery, RestartAlertAnswers) {
  EXPECT_EQ(alert(alert_restart_service, "9301").second, "303");  // no such monitor
  // The server is present here, so the 303 can come only from the missing services.
  monitor("", {});
  EXPECT_EQ(alert(alert_restart_service).second, "303");  // no services
  // The monitors all use the same id, so the old one is taken out before the next is inserted.
  cfg_monitors().remove(9301);
  monitor(nullptr, {"KxAlpha"});
  EXPECT_EQ(alert(alert_restart_service).second, "304");  // no server
  cfg_monitors().remove(9301);
  monitor("otherhost", {"KxAlpha"});
  EXPECT_EQ(alert(alert_restart_service).second, "305");
}

namespace {
int reboots = 0;
// Counts the call and reports success without touching the machine.
uint32_t fake_reboot() {
  ++reboots;
  return 0;
}
}  // namespace

TEST_F(ServiceRecovery, RebootAlertAnswers) {
  // Set before the first alert, so no path through this test can restart the machine it runs on.
  alert_set_local_reboot(fake_reboot);
  EXPECT_EQ(alert(alert_reboot_server, "9301").second, "304");
  monitor("", {});
  // An empty server is an error here, although the restart alert takes it for this machine: a
  // reboot needs its target named.
  EXPECT_EQ(alert(alert_reboot_server).second, "304");
  // This machine is recognised by name or loopback address, in any case and with leading
  // backslashes.
  for (const char* self : {"localhost", "127.0.0.1", "\\\\LOCALHOST"}) {
    cfg_monitors().remove(9301);
    monitor(self, {});
    EXPECT_EQ(alert(alert_reboot_server).first, "sent") << self;
  }
  // One for each local name, so the two alerts answered with 304 rebooted nothing.
  EXPECT_EQ(reboots, 3);
  cfg_monitors().remove(9301);
  monitor("otherhost", {});
  xml_ptr action(xml_parse("<a><nv/></a>"));
  xml_ptr content(xml_new());
  xml_set_value(content.get(), "monitorid", "9301");
  xml_ptr result(xml_new());
  // Run by hand to keep one result, from which both the code and the text are read.
  alert_reboot_server(action.get(), content.get(), result.get());
  EXPECT_STREQ(xml_get_text(result.get(), "errorcode", ""), "116");
  // Nothing answers for "otherhost": its shutdown RPC is unavailable.
  EXPECT_EQ(xml_get_text(result.get(), "errortext", ""), win32_error_text(1722));
  // Still 3, so a target elsewhere does not fall back to rebooting this machine.
  EXPECT_EQ(reboots, 3);
  alert_set_local_reboot(nullptr);
}

// The machine restart of the maintenance actions, with a stand-in for the system's reboot command
// that leaves a mark.
TEST_F(ServiceRecovery, ServerRebootRunsTheRebootCommandOnlyForThisMachine) {
  const std::string mark = root.path + "/rebooted", script = root.path + "/reboot.sh";
  // The script adds one line per run, so runs can be counted. The stream closes at the end of the
  // statement, which matters because Linux refuses to execute a file that is still open for
  // writing.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << mark << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  platform::set_reboot_command({script, "now"});
  // The mark file does not exist before the first reboot, and then this gives 0.
  auto marks = [&] {
    std::ifstream f(mark);
    int n = 0;
    for (std::string l; std::getline(f, l);) ++n;
    return n;
  };
  EXPECT_FALSE(server_reboot(nullptr, nullptr));
  EXPECT_FALSE(server_reboot("otherhost", nullptr));
  // Read straight after the refused call, before another call can replace the error.
  EXPECT_EQ(platform::last_error(), 1722u);
  EXPECT_FALSE(server_reboot("\\\\192.0.2.7", "0"));
  EXPECT_EQ(marks(), 0);
  // A credential that cannot be logged on restarts nothing (there is no credential store here).
  EXPECT_FALSE(server_reboot("localhost", "4711"));
  EXPECT_EQ(marks(), 0);
  for (const char* self : {"localhost", "127.0.0.1", "\\\\localhost"}) EXPECT_TRUE(server_reboot(self, "0")) << self;
  EXPECT_TRUE(server_reboot("localhost", "not a number"));  // no credential to use
  // Three runs for the names of this machine and one for the credential that is not a number; the
  // refused calls before them added none.
  EXPECT_EQ(marks(), 4);
  // A reboot command that fails is no restart.
  platform::set_reboot_command({"/bin/false"});
  EXPECT_FALSE(server_reboot("localhost", nullptr));
  EXPECT_NE(platform::last_error(), 0u);
  platform::set_reboot_command({});
}
