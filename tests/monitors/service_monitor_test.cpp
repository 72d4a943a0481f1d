// The service monitor against the local service database of a temporary layer root
// (KX_SERVICE_MANAGER=local) running the tests' service program, against systemd where it runs the
// machine and the test is root, and against snmpsim devices holding LAN Manager service tables.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/service_control.h"
#include "base/typed_value.h"
#include "config/quirks.h"
#include "harness/temp_folder.h"
#include "monitors/probe_support.h"
#include "monitors/resource_wmi.h"
#include "monitors/service_monitor.h"
#include "monitors/os_error_retry.h"
#include "platform/layer_root.h"
#include "platform/logon.h"
#include "platform/services.h"
#include "platform/smb_share.h"
#include "probe_test_util.h"
#include "snmp_peers.h"
#include "harness/test_paths.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_resource_test::record;

// Long enough for a sanitized test service to start on a loaded machine of two cores.
bool wait_for(const std::function<bool()>& pred, int ms = 60000) {
  // One try every 10 ms, so the default of 60000 allows 6000 tries. The time pred itself takes is
  // not counted, which makes ms a lower bound of the wait before giving up.
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, and the only one when ms is below 10.
  return pred();
}

// Takes the settings over, so each call needs a fresh tree. The buffer starts with an earlier
// run's entries: a probe that appended without clearing would fail every comparison of entries().
// The null return means that there is no detail tree.
monitor_result_buffer probe(xml_ptr s, int32_t maxtest = 5) {
  monitor_result_buffer r = kx_probe_test::stale_buffer();
  EXPECT_EQ(mon_service_probe(s, maxtest, r), nullptr);
  return r;
}

// "handle:desc:status[:selected]" of each instance, in order.
std::string instances(const xml_obj* candidate) {
  std::string out;
  xml_iter it{xml_find_child(candidate, "instances")};
  const char* name;
  xml_obj* u;
  xml_value* v;
  while (xml_iter_next(it, &name, &u, &v)) {
    if (!u) continue;
    // The child's own name comes first, which keeps the lister's numbering visible after sorting.
    // "selected" counts by being present, whatever its value.
    out += std::string(name) + "=" + xml_get_text(u, "handle", "-") + ":" + xml_get_text(u, "desc", "-") + ":" +
           xml_get_text(u, "status", "-") + (xml_find_value(u, "selected") ? ":selected" : "") + "|";
  }
  return out;
}

// "tactic:weight:errorcode|" of each candidate in list order. A missing value shows as "-", an
// empty one as nothing, so "fan:13:|" has an errorcode without text.
std::string candidates(const xml_obj* list) {
  std::string out;
  xml_iter it{list};
  const char* name;
  xml_obj* c;
  xml_value* v;
  while (xml_iter_next(it, &name, &c, &v)) {
    if (!c) continue;
    out += std::string(xml_get_text(c, "tactic", "-")) + ":" + xml_get_text(c, "weight", "-") + ":" +
           xml_get_text(c, "errorcode", "-") + "|";
  }
  return out;
}

// Every modifier of the rule unset again when the test ends, and the sleep restored.
struct quirk_scope {
  // The modifiers and the sleep hook are global to the process; without this a test's retry rule
  // would slow down or repeat the probes of the tests after it.
  ~quirk_scope() {
    quirks_reset_for_tests();
    mon_set_retry_sleep(nullptr);
  }
  void set(quirk_index i, int64_t value) {
    // The value goes in before the flag, and the flag is stored with release order: a reader that
    // sees the flag through an acquire load also sees the new value.
    quirk(i).value.store(value);
    quirk(i).set.store(true, std::memory_order_release);
  }
};

// ---- "rpc" on the local service database ----------------------------------------------------------

// A temporary layer root whose local service database the layer's manager opens.
struct local_layer {
  // The old root and variable are saved before either is changed. The variable is copied into a
  // string because the pointer from getenv may not survive the setenv below.
  local_layer() {
    previous_root = platform::layer_root();
    const char* m = std::getenv("KX_SERVICE_MANAGER");
    had_manager = m != nullptr;
    previous_manager = m ? m : "";
    platform::set_layer_root(root.path);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
  }
  // An unset variable and one set to an empty text are different states, so had_manager decides
  // between restoring and unsetting. This body runs before the members are destroyed, so the layer
  // root has left the temporary folder before that object goes.
  ~local_layer() {
    platform::set_layer_root(previous_root);
    if (had_manager) ::setenv("KX_SERVICE_MANAGER", previous_manager.c_str(), 1);
    else ::unsetenv("KX_SERVICE_MANAGER");
  }
  kx_test::temp_folder root;
  std::string previous_root, previous_manager;
  bool had_manager = false;
};

// Two services in the temporary database, one running and one stopped. The tests reach them
// through the monitor, which is not handed mgr: both sides meet in the database under the layer
// root.
class ServiceRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(layer.root.path.empty());
    mgr = platform::open_local_service_manager(layer.root.path + "/services");
    // The display names sort the other way round from the order of creation, which lets the lister
    // test tell sorting by display name from plain database order.
    add("KxRunning", "Kestrix Running Service");
    add("KxStopped", "Another Stopped Service");
    ASSERT_EQ(mgr->start("KxRunning"), 0u);
    // start() returning 0 does not yet mean running; tests that expect {0,1} or "started" would
    // fail by chance without this wait.
    ASSERT_TRUE(wait_for([&] { return state("KxRunning") == platform::SERVICE_RUNNING; }));
  }
  // The service program was given the layer folder as an argument, so it is stopped and waited for
  // while that folder still exists. If the stop is refused there is nothing to wait for.
  void TearDown() override {
    platform::service_status st;
    if (mgr->control("KxRunning", platform::SERVICE_CONTROL_STOP, st) == 0)
      wait_for([&] { return state("KxRunning") == platform::SERVICE_STOPPED; });
  }
  void add(const char* name, const char* display) {
    platform::service_config c;
    c.name = name;
    c.display_name = display;
    c.argv = {kx_test::program_file("kx_test_service"), "run", layer.root.path};
    ASSERT_EQ(mgr->create(c), 0u);
  }
  // A failed query gives 0, which is none of the states waited for, so wait_for goes on polling
  // instead of ending on an error.
  uint32_t state(const char* name) {
    platform::service_status st;
    return mgr->query(name, st) == 0 ? st.state : 0;
  }

  // Declared before mgr and therefore destroyed after it: the manager is gone before the root and
  // the variable are restored.
  local_layer layer;
  std::unique_ptr<platform::service_manager> mgr;
};

TEST_F(ServiceRpc, StatesOfTheServicesAndTheNamesOfThisMachine) {
  // The machine's name in capitals must still count as this machine, as "LocalHost" does in the
  // rows below.
  std::string upper_name = platform::computer_name();
  for (char& c : upper_name) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct row {
    std::string target, handle, want;
  };
  // Entry 0 is the result, entry 1 the monitor's code and entry 9 the system error. {2,t} appears
  // where a state was read: a stopped service has it next to 127, a missing service (116) does
  // not.
  const row rows[] = {
      {".", "KxRunning", "{0,1} {2,t}"},
      {"localhost", "kxrunning", "{0,1} {2,t}"},
      {"127.0.0.1", "KxRunning", "{0,1} {2,t}"},
      {upper_name, "KxRunning", "{0,1} {2,t}"},
      {"\\\\LocalHost", "KxRunning", "{0,1} {2,t}"},
      // The display name opens the service by its name.
      {".", "kestrix running SERVICE", "{0,1} {2,t}"},
      {".", "KxStopped", "{0,0} {1,127} {2,t}"},
      {".", "Another Stopped Service", "{0,0} {1,127} {2,t}"},
      {".", "KxMissing", "{0,0} {1,116} {9,1060}"},
      {".", "no/such", "{0,0} {1,116} {9,1060}"},
      // Nothing is sent to another machine: Linux has no remote service control.
      {"server9", "KxRunning", "{0,0} {1,102} {9,1722}"},
      {"\\\\10.1.2.3", "KxRunning", "{0,0} {1,102} {9,1722}"},
      {"", "KxRunning", "{0,0} {1,101}"},
      {".", "", "{0,0} {1,101}"},
  };
  for (const row& c : rows) {
    // The capitals are deliberate: the tactic is compared without regard to case.
    auto s = settings({{"nv/tactic", "RPC"}});
    // An empty text in a row means that the setting is left out, not that it is stored empty.
    if (!c.target.empty()) xml_set_value_at_path(s.get(), "nv/target", c.target.c_str());
    if (!c.handle.empty()) xml_set_value_at_path(s.get(), "nv/instance/handle", c.handle.c_str());
    EXPECT_EQ(entries(probe(std::move(s))), c.want) << c.target << " " << c.handle;
  }
  // A missing tactic is "rpc".
  EXPECT_EQ(entries(probe(settings({{"nv/target", "."}, {"nv/instance/handle", "KxRunning"}}))), "{0,1} {2,t}");
}

// The service runs and could be read without a credential, so {0,1} here would mean that the
// unusable credential had been passed over.
TEST_F(ServiceRpc, AnUnusableCredentialFailsInsteadOfRunningAsTheService) {
  auto s = settings({{"nv/target", "."}, {"nv/instance/handle", "KxRunning"}, {"nv/cred/monitoring", "4711"}});
  // No credential database here: 144, for the test and for the lister alike.
  EXPECT_EQ(entries(probe(std::move(s))), "{0,0} {1,144}");
  // No target is given, which the lister takes as this machine; the credential is still required
  // to be usable.
  auto l = settings({{"nv/cred/monitoring", "4711"}});
  xml_ptr out;
  mon_service_test_instance(l.get(), 10, out);
  const xml_obj* u0 = xml_find_child(xml_find_child(out.get(), "set"), "u0");
  EXPECT_STREQ(xml_get_text(u0, "errorcode", ""), "144");
  EXPECT_STREQ(xml_get_text(u0, "errortext", ""), "The Credential Database is not available");
  // A failed candidate's weight is raised by 10: "rpc" has 1 when it lists and 11 here.
  EXPECT_STREQ(xml_get_text(u0, "weight", ""), "11");
  EXPECT_EQ(xml_find_child(u0, "instances"), nullptr);
}

// The numbers u0 and u1 are given before the sort: KxRunning keeps u0 but comes second, since
// "Another" sorts before "Kestrix". The handle in capitals still selects KxRunning.
TEST_F(ServiceRpc, TheListerShowsThisMachinesServicesByDisplayName) {
  const char* want =
      "u1=KxStopped:Another Stopped Service:stopped|u0=KxRunning:Kestrix Running Service:started:selected|";
  // The empty text leaves the target out. The lister then shows this machine, whereas the probe
  // answers a missing target with 101.
  for (const char* target : {"", ".", "localhost"}) {
    auto s = settings({{"nv/instance/handle", "KXRUNNING"}});
    if (*target) xml_set_value_at_path(s.get(), "nv/target", target);
    xml_ptr out;
    mon_service_test_instance(s.get(), 10, out);
    ASSERT_TRUE(out);
    const xml_obj* u0 = xml_find_child(xml_find_child(out.get(), "set"), "u0");
    ASSERT_NE(u0, nullptr);
    EXPECT_STREQ(xml_get_text(u0, "tactic", ""), "rpc");
    EXPECT_STREQ(xml_get_text(u0, "weight", ""), "1");
    EXPECT_EQ(instances(u0), want) << target;
  }
  // Another machine fails without being asked.
  auto s = settings({{"nv/target", "server9"}});
  xml_ptr list(xml_new());
  xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", "rpc");
  // Unlike mon_service_test_instance, which builds a tree with "set" and "u0", this call writes
  // the outcome into the caller's own candidates.
  mon_service_enum_instances(s.get(), 10, list.get());
  const xml_obj* c = xml_find_child(list.get(), "c");
  EXPECT_EQ(candidates(list.get()), "rpc:11:102|");
  EXPECT_STREQ(xml_get_text(c, "errortext", ""), "Unable to connect to the remote device");
}

// ---- "rpc" on systemd -------------------------------------------------------------------------------

TEST(ServiceSystemd, AUnitTheTestInstallsIsTested) {
  struct stat st;
  // The folder /run/systemd/system exists where systemd is the running init system; installing a
  // unit needs root besides.
  if (::geteuid() != 0 || ::stat("/run/systemd/system", &st) != 0)
    GTEST_SKIP() << "systemd does not run this machine, or the test is not root";
  const char* m = std::getenv("KX_SERVICE_MANAGER");
  // Copied before unsetenv, after which the pointer m may no longer be read; later m serves only
  // to tell whether the variable was set.
  const std::string previous = m ? m : "";
  ::unsetenv("KX_SERVICE_MANAGER");
  kx_test::temp_folder folder;
  // The test opens this manager directly, while the probe has to find systemd by itself now that
  // the variable is unset.
  std::unique_ptr<platform::service_manager> mgr = platform::open_systemd_service_manager();
  // The process id keeps the unit apart from those of other test runs on the same machine.
  const std::string name = "kxsvcmon" + std::to_string(::getpid());
  platform::service_config c;
  c.name = name;
  c.display_name = "Kestrix Monitor Test " + std::to_string(::getpid());
  c.argv = {kx_test::program_file("kx_test_service"), "run", folder.path};
  ASSERT_EQ(mgr->create(c), 0u);
  auto state = [&] {
    platform::service_status s;
    return mgr->query(name, s) == 0 ? s.state : 0;
  };
  // A unit that was created but not started already answers as a stopped service, with its state
  // read.
  EXPECT_EQ(entries(probe(settings({{"nv/target", "."}, {"nv/instance/handle", name}}))), "{0,0} {1,127} {2,t}");
  ASSERT_EQ(mgr->start(name), 0u);
  EXPECT_TRUE(wait_for([&] { return state() == platform::SERVICE_RUNNING; }));
  EXPECT_EQ(entries(probe(settings({{"nv/target", "."}, {"nv/instance/handle", name}}))), "{0,1} {2,t}");
  EXPECT_EQ(entries(probe(settings({{"nv/target", "."}, {"nv/instance/handle", c.display_name}}))), "{0,1} {2,t}");
  xml_ptr out;
  mon_service_test_instance(settings({{"nv/instance/handle", name}}).get(), 10, out);
  // The machine has services of its own in the list, so the entry is searched for instead of
  // comparing the whole text.
  EXPECT_NE(instances(xml_find_child(xml_find_child(out.get(), "set"), "u0")).find(name + ":" + c.display_name + ":started:selected"),
            std::string::npos);
  platform::service_status st2;
  mgr->control(name, platform::SERVICE_CONTROL_STOP, st2);
  // The unit is removed only after the stop has been given time to finish, as the program is still
  // running until then.
  wait_for([&] { return state() == platform::SERVICE_STOPPED; });
  EXPECT_EQ(mgr->remove(name), 0u);
  if (m) ::setenv("KX_SERVICE_MANAGER", previous.c_str(), 1);
}

// ---- Repetition on chosen errors ---------------------------------------------------------------

TEST(ServiceRetryRule, ModifiersAreHeldToTheirRanges) {
  // Offset 0 is the count, 2 the pause and 3 the stepping. The rows show the count held to 0..15
  // and the pause to 1000..60000, so 40 becomes 15 and 70000 becomes 60000. Stepping is off for 0
  // and -1, and on for 7 or when unset.
  struct row {
    std::vector<std::pair<int, int64_t>> set;  // offset from count, value
    int32_t repetitions;
    uint32_t wait;
    bool stepping;
  };
  const row rows[] = {
      {{}, 0, 1000, true},
      {{{0, 3}, {2, 2000}}, 3, 2000, true},
      {{{0, 40}, {2, 100}}, 15, 1000, true},
      {{{0, -2}, {2, 70000}, {3, -1}}, 0, 60000, false},
      {{{0, 15}, {3, 0}}, 15, 1000, false},
      {{{0, 1}, {3, 7}}, 1, 1000, true},
  };
  for (const row& c : rows) {
    // Made anew for each row, so that a modifier set by one row does not reach the next, which may
    // rely on it being unset.
    quirk_scope q;
    for (auto& [offset, value] : c.set) q.set(quirk_index(QUIRK_SERVICES_RETRIES_COUNT + offset), value);
    const mon_retry_rule rule = mon_retry_rule_of(QUIRK_SERVICES_RETRIES_COUNT);
    EXPECT_EQ(rule.repetitions, c.repetitions);
    EXPECT_EQ(rule.wait_ms, c.wait);
    EXPECT_EQ(rule.stepping, c.stepping);
  }
  quirk_scope q;
  // Four codes of 16 bits share the one value, lowest first: 1722 in bits 0 to 15, nothing in 16
  // to 31, 53 from bit 32 and 0xFFFF from bit 48. The last one sets the sign bit and must still be
  // read back as 65535, not as -1.
  q.set(QUIRK_SERVICES_RETRIES_OSERRORS, int64_t(1722) | int64_t(53) << 32 | int64_t(0xFFFF) << 48);
  const mon_retry_rule rule = mon_retry_rule_of(QUIRK_SERVICES_RETRIES_COUNT);
  EXPECT_EQ(rule.codes[0], 1722);
  EXPECT_EQ(rule.codes[1], 0);
  EXPECT_EQ(rule.codes[2], 53);
  EXPECT_EQ(rule.codes[3], 0xFFFF);
  // The drive space modifiers are a rule of their own.
  EXPECT_EQ(mon_retry_rule_of(QUIRK_DRIVESPACE_RETRIES_COUNT).codes[0], 0);
}

TEST(ServiceRetryRule, OnlyAFailureWithAChosenErrorIsRepeated) {
  mon_retry_rule rule;
  rule.repetitions = 3;
  // The code sits in the second field with a zero before it, so the search may not stop at the
  // first empty field.
  rule.codes[1] = 1722;
  auto buffer = [](std::initializer_list<std::pair<int32_t, double>> e) {
    monitor_result_buffer r;
    for (auto& [m, v] : e) r.append(m, v);
    return r;
  };
  // A repetition needs all three: entry 0 present and zero, an entry 9, and its error among the
  // rule's codes. The cases below take away one condition at a time; the third is a success that
  // still carries a chosen error.
  EXPECT_TRUE(mon_retry_wanted(rule, buffer({{0, 0}, {1, 102}, {9, 1722}})));
  EXPECT_FALSE(mon_retry_wanted(rule, buffer({{0, 0}, {1, 107}, {9, 5}})));
  EXPECT_FALSE(mon_retry_wanted(rule, buffer({{0, 1}, {9, 1722}})));
  EXPECT_FALSE(mon_retry_wanted(rule, buffer({{9, 1722}})));
  EXPECT_FALSE(mon_retry_wanted(rule, buffer({{0, 0}, {1, 102}})));
  // A zero field holds no code.
  EXPECT_FALSE(mon_retry_wanted(rule, buffer({{0, 0}, {1, 102}, {9, 0}})));
}

// Samba's client resolving names through the host's resolver alone: a name nobody knows fails at
// once instead of after a NetBIOS broadcast nobody on the test machine answers.
struct host_only_name_lookup {
  kx_test::temp_folder dir;
  host_only_name_lookup() {
    const std::string conf = dir.path + "/smb.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed on.
    std::ofstream(conf) << "[global]\n  name resolve order = host\n";
    platform::smb_set_client_config(conf);
  }
  ~host_only_name_lookup() { platform::smb_set_client_config(""); }
};

TEST(ServiceRetry, AnotherMachineIsAskedFourTimesWithGrowingPauses) {
  quirk_scope q;
  // The probes below run the failing lookup more than twenty times; with broadcasts each of them
  // would take a noticeable time.
  host_only_name_lookup lookup;
  q.set(QUIRK_SERVICES_RETRIES_COUNT, 3);
  // The shift binds tighter than the or: 1722 is the first code and 5 the second.
  q.set(QUIRK_SERVICES_RETRIES_OSERRORS, int64_t(5) << 16 | 1722);
  q.set(QUIRK_SERVICES_RETRIES_WAIT, 2000);
  std::vector<uint32_t> pauses;
  // The hook notes each pause instead of sleeping, so the test checks minutes of waiting without
  // spending them.
  mon_set_retry_sleep([&](uint32_t ms) { pauses.push_back(ms); });
  EXPECT_EQ(entries(probe(settings({{"nv/target", "server9"}, {"nv/instance/handle", "x"}}))), "{0,0} {1,102} {9,1722}");
  // Three repetitions make four runs with a pause between each two, and the entries compared above
  // are those of the last run.
  ASSERT_EQ(pauses.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    // Pause k is k steps plus a spread below one second: 0 to 999 ms, then 2000 to 2999, then 4000
    // to 4999.
    EXPECT_GE(pauses[k], 2000 * k) << k;
    EXPECT_LT(pauses[k], 2000 * k + 1000) << k;
  }
  // Stepping 0: every pause is one step.
  pauses.clear();
  q.set(QUIRK_SERVICES_RETRIES_STEPPING, 0);
  probe(settings({{"nv/target", "server9"}, {"nv/instance/handle", "x"}}));
  ASSERT_EQ(pauses.size(), 3u);
  for (uint32_t p : pauses) EXPECT_TRUE(p >= 2000 && p < 3000) << p;
  // A count of 40 is 15 repetitions of at least 1000 ms each.
  pauses.clear();
  q.set(QUIRK_SERVICES_RETRIES_COUNT, 40);
  q.set(QUIRK_SERVICES_RETRIES_WAIT, 100);
  probe(settings({{"nv/target", "server9"}, {"nv/instance/handle", "x"}}));
  ASSERT_EQ(pauses.size(), 15u);
  for (uint32_t p : pauses) EXPECT_TRUE(p >= 1000 && p < 2000) << p;
  // Without a chosen error the run stands alone; a missing setting is not repeated either.
  pauses.clear();
  // This replaces the whole packed value, so 1722 is no longer among the codes and the same
  // failure runs once.
  q.set(QUIRK_SERVICES_RETRIES_OSERRORS, 53);
  probe(settings({{"nv/target", "server9"}, {"nv/instance/handle", "x"}}));
  // Without a handle the answer is {0,0} {1,101}; it has no entry 9 and so nothing to match
  // against the codes.
  probe(settings({{"nv/target", "server9"}}));
  EXPECT_TRUE(pauses.empty());
}

// No sleep hook is set here, so the default sleep runs and the clock shows whether the thread was
// held.
TEST(ServiceRetry, ThePausesReallyHoldTheProbeThread) {
  quirk_scope q;
  q.set(QUIRK_SERVICES_RETRIES_COUNT, 3);
  // A malformed machine name fails at once with 1707 (nothing is sent), so only the pauses count.
  q.set(QUIRK_SERVICES_RETRIES_OSERRORS, 1707);
  // The shortest step: pauses of 0, 1 and 2 s, each with up to a second of spread.
  q.set(QUIRK_SERVICES_RETRIES_WAIT, 1000);
  const auto start = std::chrono::steady_clock::now();
  probe(settings({{"nv/target", "no such host!"}, {"nv/instance/handle", "x"}}));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The least total is 0 + 1000 + 2000 ms, reached when every spread is zero.
  EXPECT_GE(ms, 3000);
  EXPECT_LT(ms, 60000);  // a bound against pauses without end only
}

// Calls the retry loop directly with a counting run, which shows the number of runs itself and not
// just the pauses.
TEST(ServiceRetry, AnErrorNotChosenRunsOnce) {
  mon_retry_rule rule;
  rule.repetitions = 3;
  rule.codes[0] = 1722;
  int runs = 0;
  monitor_result_buffer r;
  // A repetition made by mistake would then show in the count without costing real waiting time.
  mon_set_retry_sleep([](uint32_t) {});
  mon_run_with_retries(rule, [&](monitor_result_buffer& out) {
    ++runs;
    // The run fills a buffer it is handed, so it clears first; entries left from before would
    // otherwise stand in front of its own.
    out.clear();
    out.append(0, 0.0);
    out.append(1, 107);
    out.append(9, 5);
  }, r);
  // Reset by hand because this test has no quirk_scope to do it.
  mon_set_retry_sleep(nullptr);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(entries(r), "{0,0} {1,107} {9,5}");
}

// ---- "wmi" ---------------------------------------------------------------------------------------

TEST(ServiceWmi, TheLayersAnswerStandsAndTheHandleIsQuotedSafely) {
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "WMI"}, {"nv/target", "srv"}, {"nv/instance/handle", "Spooler"}}))),
            "{0,0} {1,105} {9,2147746132}");
  // A missing handle or target is found before WMI is asked: the answer is 101 and not the 105 of
  // the complete settings above.
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "wmi"}, {"nv/target", "srv"}}))), "{0,0} {1,101}");
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "wmi"}, {"nv/instance/handle", "x"}}))), "{0,0} {1,101}");
  // With complete settings but a maxtest of 0 the answer is 104, without a system error.
  EXPECT_EQ(entries(probe(settings({{"nv/tactic", "wmi"}, {"nv/target", "srv"}, {"nv/instance/handle", "x"}}), 0)),
            "{0,0} {1,104}");
  // Apostrophes and backslashes each get a backslash in front: Bob's \svc becomes Bob\'s \\svc. If
  // only apostrophes were treated, a backslash in the handle could cancel the one added before the
  // quote.
  EXPECT_EQ(mon_service_wmi_query("Bob's \\svc"), "SELECT State from Win32_Service WHERE Name = 'Bob\\'s \\\\svc'");
  // Each quote of the handle stays inside the literal, so the query remains a single comparison of
  // Name.
  EXPECT_EQ(mon_service_wmi_query("' OR '1'='1"), "SELECT State from Win32_Service WHERE Name = '\\' OR \\'1\\'=\\'1'");
}

TEST(ServiceLister, UnservedTacticsAndStateTexts) {
  auto s = settings({{"nv/target", "srv"}});
  xml_ptr list(xml_new());
  for (const char* t : {"fan", "wmi"}) xml_set_value(xml_add_new_child(list.get(), "c"), "tactic", t);
  xml_add_new_child(list.get(), "c");  // no tactic: left alone
  mon_service_enum_instances(s.get(), 5, list.get());
  // The list comes back sorted by weight, the candidate without one first. Both others failed and
  // carry the added 10: 12 for "wmi" and 13 for "fan", whose errorcode is present but empty.
  EXPECT_EQ(candidates(list.get()), "-:-:-|wmi:12:105|fan:13:|");
  // The two tables number their states differently: 4 is "started" here but "paused" for LAN
  // Manager, where 1 is "started". Numbers outside the table are "unknown" here and "stopped"
  // there.
  const std::pair<uint32_t, const char*> scm[] = {{1, "stopped"}, {2, "pending start"}, {3, "pending stop"},
                                                  {4, "started"}, {5, "pending continue"}, {6, "pending pause"},
                                                  {7, "paused"}, {0, "unknown"}, {8, "unknown"}};
  for (auto& [state, text] : scm) EXPECT_STREQ(mon_service_scm_state_text(state), text) << state;
  const std::pair<int64_t, const char*> lanman[] = {{1, "started"}, {2, "continue pending"}, {3, "pause pending"},
                                                    {4, "paused"}, {0, "stopped"}, {5, "stopped"}, {-1, "stopped"}};
  for (auto& [state, text] : lanman) EXPECT_STREQ(mon_service_lanman_state_text(state), text) << state;
  // The index is the byte count and then each byte as an unsigned number; a signed char would turn
  // 0xE9 into -23 instead of 233.
  EXPECT_EQ(mon_service_snmp_oid("A\xE9"), "1.3.6.1.4.1.77.1.2.3.1.3.2.65.233");
}

// A manager whose status query of each service answers a chosen Windows error.
class refusing_manager : public platform::service_manager {
 public:
  explicit refusing_manager(std::vector<std::pair<std::string, uint32_t>> answers) : answers_(std::move(answers)) {}
  uint32_t create(const platform::service_config&) override { return platform::ERROR_ACCESS_DENIED; }
  uint32_t remove(std::string_view) override { return platform::ERROR_ACCESS_DENIED; }
  uint32_t query_config(std::string_view, platform::service_config&) override { return platform::ERROR_ACCESS_DENIED; }
  // The status is reset even though no call succeeds, so a caller never reads old contents. A name
  // not in the list answers 1060, which the "Missing" row relies on.
  uint32_t query(std::string_view name, platform::service_status& out) override {
    out = platform::service_status{};
    for (const auto& [n, error] : answers_)
      if (n == name) return error;
    return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  }
  uint32_t start(std::string_view) override { return platform::ERROR_ACCESS_DENIED; }
  uint32_t control(std::string_view, uint32_t, platform::service_status&) override {
    return platform::ERROR_ACCESS_DENIED;
  }

 protected:
  uint32_t store_config(const platform::service_config&) override { return platform::ERROR_ACCESS_DENIED; }

 private:
  std::vector<std::pair<std::string, uint32_t>> answers_;
};

TEST(ServiceRpcErrors, AFailedOpenAndAFailedStatusQueryAnswerTheirOwnCodes) {
  // This manager has one query call for both steps, so the error value decides which step counts
  // as failed: 5, 6, 123 and 1060 are taken as a failed open, 1053 and 31 as a failed status read.
  const std::vector<std::pair<std::string, uint32_t>> answers = {
      {"Denied", platform::ERROR_ACCESS_DENIED}, {"BadName", platform::ERROR_INVALID_NAME},
      {"BadHandle", platform::ERROR_INVALID_HANDLE}, {"Hung", 1053}, {"Broken", 31}};
  // The list is captured by value and each manager made gets its own copy, so the factory does not
  // depend on this test's variables.
  scm_set_manager_factory([answers] { return std::make_unique<refusing_manager>(answers); });
  struct row {
    const char* handle;
    const char* want;
  };
  const row rows[] = {
      // Opening the service failed: access denied 107, anything else 116.
      {"Denied", "{0,0} {1,107} {9,5}"},
      {"Missing", "{0,0} {1,116} {9,1060}"},
      {"BadName", "{0,0} {1,116} {9,123}"},
      {"BadHandle", "{0,0} {1,116} {9,6}"},
      // The service was there but its status could not be read: 107 with the error.
      {"Hung", "{0,0} {1,107} {9,1053}"},
      {"Broken", "{0,0} {1,107} {9,31}"},
  };
  for (const row& c : rows)
    EXPECT_EQ(entries(probe(settings({{"nv/target", "."}, {"nv/instance/handle", c.handle}}))), c.want) << c.handle;
  // The factory is global; left in place it would give refusing managers to later tests.
  scm_set_manager_factory(nullptr);
}

TEST(ServiceSnmpState, ADoubleStateIsRoundedAsTheVendorTablesAre) {
  struct row {
    typed_value value;
    int64_t want;
  };
  // State 1 is the one that counts as running, so rounding decides the result: 0.46 becomes 1 and
  // passes, 1.47 becomes 2 and does not. Integers keep their value and sign; null and text give 0,
  // even the text "1".
  const row rows[] = {
      {tv_from_double(0.46), 1},  // "active": the fraction is above 0.45555
      {tv_from_double(0.45), 0},
      {tv_from_double(1.0), 1},
      {tv_from_double(1.47), 2},  // not "active", though it is nearer 1 than 2
      {tv_from_double(1.4), 1},
      {tv_from_double(-0.7), 0},  // a negative value is never raised
      {tv_from_i32(1), 1},
      {tv_from_u32(4), 4},
      {tv_from_i64(-3), -3},
      {tv_make_null(), 0},
      {tv_from_bytes("1", 1), 0},
  };
  for (const row& c : rows) EXPECT_EQ(mon_service_snmp_state(c.value), c.want) << c.value.type;
}

// ---- SNMP: the LAN Manager service table ---------------------------------------------------

const uint32_t k_fast[] = {300, 300, 0};

// The row index of a name: its byte count, then its bytes.
std::string row_of(const std::string& name) {
  // "Zed" gives ".3.90.101.100". Since the length comes first, shorter names stand before longer
  // ones in the table whatever their letters.
  std::string index = "." + std::to_string(name.size());
  for (unsigned char c : name) index += "." + std::to_string(unsigned(c));
  return index;
}

kx_resource_test::device_map lanman_devices() {
  // A service's name and its state are in two columns joined by the same row index, so either may
  // exist without the other.
  const std::string name_col = "1.3.6.1.4.1.77.1.2.3.1.1", state_col = "1.3.6.1.4.1.77.1.2.3.1.3";
  std::vector<record> rows;
  // States 1 to 4 have texts of their own; 7 lies outside them and has to be listed as "stopped".
  const std::pair<const char*, int> named[] = {{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}, {"Delta", 4}, {"Epsilon", 7}};
  for (auto& [name, state] : named) {
    // The number in a record is the ASN.1 tag of its value: 4 is an octet string and 2 an integer.
    rows.push_back({name_col + row_of(name), 4, name});
    rows.push_back({state_col + row_of(name), 2, std::to_string(state)});
  }
  rows.push_back({name_col + row_of("Zed"), 4, "Zed"});  // no state: stopped
  // A name with the byte 0xE9, known by its state row only.
  rows.push_back({state_col + row_of("Caf\xE9"), 2, "1"});
  kx_resource_test::device_map d;
  d["lanman"] = rows;
  // This device answers, but has nothing below the service table; that sets an empty table apart
  // from an agent that is silent.
  d["empty"] = {{"1.3.6.1.2.1.1.1.0", 4, "no service table"}};
  return d;
}

class ServiceSnmp : public kx_resource_test::snmpsim_fixture {
 protected:
  void SetUp() override {
    snmpsim_fixture::SetUp();
    // Short resends keep a lost answer cheap; the schedule is global to the process, so TearDown
    // puts the default back.
    mon_set_udp_resend_schedule(k_fast);
    start_devices(lanman_devices());
  }
  void TearDown() override {
    mon_set_udp_resend_schedule(nullptr);
    snmpsim_fixture::TearDown();
  }
  xml_ptr device(const char* community, const char* version, const char* handle) {
    auto s = settings({{"nv/addr", "127.0.0.1"},
                       {"nv/port", std::to_string(port())},
                       {"nv/community", community},
                       {"nv/snmpver", version},
                       {"nv/tactic", "snmp_hostresources"}});
    // A null handle leaves the setting out, as the lister and the 101 row need it.
    if (handle) xml_set_value_at_path(s.get(), "nv/instance/handle", handle);
    return s;
  }
};

TEST_F(ServiceSnmp, TheRowOfTheHandleTellsWhetherTheServiceRuns) {
  struct row {
    const char* community;
    const char* version;
    const char* handle;
    std::string want;
  };
  // The handle is turned into a row index byte by byte, so here case matters: "alpha" starts with
  // 97 and finds no row, while "Alpha" starts with 65. Without a state row the answer is 127 with
  // no entry 2, unlike the 127 of a service read as not running.
  const row rows[] = {
      {"lanman", "1", "Alpha", "{0,1} {2,t}"},
      {"lanman", "2", "Alpha", "{0,1} {2,t}"},
      {"lanman", "1", "Caf\xE9", "{0,1} {2,t}"},
      {"lanman", "1", "Beta", "{0,0} {1,127} {2,t}"},
      {"lanman", "1", "Delta", "{0,0} {1,127} {2,t}"},
      // SNMPv1 answers noSuchName (outcome 5): no state was read.
      {"lanman", "1", "alpha", "{0,0} {1,127}"},
      {"lanman", "1", "Zed", "{0,0} {1,127}"},
      {"lanman", "1", nullptr, "{0,0} {1,101}"},
  };
  for (const row& c : rows)
    EXPECT_EQ(entries(probe(device(c.community, c.version, c.handle))), c.want) << c.handle << " v" << c.version;
  // Any tactic text but "rpc" and "wmi" asks the agent, the empty one too.
  auto s = device("lanman", "1", "Alpha");
  // Replaces the tactic that device() has set.
  xml_set_value_at_path(s.get(), "nv/tactic", "");
  EXPECT_EQ(entries(probe(std::move(s))), "{0,1} {2,t}");
  auto no_addr = settings({{"nv/tactic", "snmp_x"}, {"nv/instance/handle", "Alpha"}});
  EXPECT_EQ(entries(probe(std::move(no_addr))), "{0,0} {1,101}");
  // A name too long for an OID's 128 sub-identifiers is refused before anything is sent; the
  // longest one that fits is asked.
  EXPECT_EQ(entries(probe(device("lanman", "1", std::string(115, 'a').c_str()))), "{0,0} {1,101}");
  // 127 without entry 2 is the answer for a row that is not there, so this name did reach the
  // agent; 101 above is the answer given before asking.
  EXPECT_EQ(entries(probe(device("lanman", "1", std::string(114, 'a').c_str()))), "{0,0} {1,127}");
}

TEST_F(ServiceSnmp, TheListerNamesEveryRowWithItsState) {
  // Gives the "rpc" candidate an empty database, so it lists nothing, and without an error,
  // instead of this machine's real services.
  local_layer layer;
  auto s = device("lanman", "1", nullptr);
  xml_set_value_at_path(s.get(), "nv/target", "localhost");
  xml_ptr list(xml_new());
  // Added in the reverse of the expected order, so a list left unsorted would fail.
  for (const char* t : {"wmi", "rpc", "snmp_hostresources"}) {
    xml_obj* c = xml_add_new_child(list.get(), "c");
    xml_set_value(c, "tactic", t);
    // In lower case, yet it must mark the row "Gamma" as selected, though the probe's own row
    // lookup is sensitive to case.
    xml_set_value(c, "currval", "gamma");
  }
  mon_service_enum_instances(s.get(), 10, list.get());
  // The candidates come back ordered snmp_hostresources, rpc, wmi (which failed).
  EXPECT_EQ(candidates(list.get()), "snmp_hostresources:0:-|rpc:1:-|wmi:12:105|");
  // All candidates are called "c" and the first is returned, which after sorting is the SNMP one;
  // a pointer kept from the loop above would be the last one added.
  const xml_obj* snmp = xml_find_child(list.get(), "c");
  // Rows are numbered in table order, the unnamed row (0xE9) too, and listed by name.
  EXPECT_EQ(instances(snmp),
            "u4=Alpha:Alpha:started|u2=Beta:Beta:continue pending|u5=Delta:Delta:paused|u7=Epsilon:Epsilon:stopped|"
            "u6=Gamma:Gamma:pause pending:selected|u1=Zed:Zed:stopped|");

  // A device without the table lists nothing: 118; the re-test uses the display name as currval.
  auto e = device("empty", "2", nullptr);
  // No handle is set, so the description is the only source left for currval.
  xml_set_value_at_path(e.get(), "nv/instance/desc", "Alpha");
  xml_ptr out;
  mon_service_test_instance(e.get(), 10, out);
  const xml_obj* u0 = xml_find_child(xml_find_child(out.get(), "set"), "u0");
  EXPECT_STREQ(xml_get_text(u0, "currval", ""), "Alpha");
  EXPECT_STREQ(xml_get_text(u0, "errorcode", ""), "118");
  // The SNMP tactic's own weight is 0, and the failure adds 10.
  EXPECT_STREQ(xml_get_text(u0, "weight", ""), "10");
}

}  // namespace
