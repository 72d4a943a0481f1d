#include "service/service_recovery.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "config/credential_logon.h"
#include "platform/errors.h"
#include "platform/reboot.h"
#include "service/periodic_tasks.h"

namespace {

struct hooks {
  std::mutex lock;
  svc_dependency_source dependencies;
  kx::TickSource ticks;
  std::function<void(uint32_t)> sleep;
};

hooks& the_hooks() {
  static hooks h;
  return h;
}

uint64_t tick_now() {
  kx::TickSource t;
  {
    std::lock_guard<std::mutex> g(the_hooks().lock);
    t = the_hooks().ticks;
  }
  return t ? t() : kx::SteadyTickCount();
}

void pause_ms(uint32_t ms) {
  std::function<void(uint32_t)> s;
  {
    std::lock_guard<std::mutex> g(the_hooks().lock);
    s = the_hooks().sleep;
  }
  if (s) s(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// One listed service and the dependencies between listed services.
struct svc_node {
  std::string name;
  std::vector<std::string> parents;     // services it depends on
  std::vector<std::string> dependents;  // services that depend on it
};
using svc_tree = std::vector<svc_node>;

// The value texts of the list, later duplicates (without case) removed.
std::vector<std::string> svc_list_dedupe(const xml_obj* list) {
  std::vector<std::string> names;
  xml_iter it{list};
  const char* item = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &item, &child, &value)) {
    if (!value || (item && item[0] == '@')) continue;
    const std::string name = value->text ? value->text : "";
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(n, name); }))
      names.push_back(name);
  }
  return names;
}

svc_tree svc_tree_from_list(const std::vector<std::string>& names) {
  svc_tree tree;
  for (const std::string& n : names) tree.push_back({n, {}, {}});
  return tree;
}

void svc_dependency_merge(svc_tree& tree, const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [dependent, antecedent] : pairs) {
    if (dependent.empty() || antecedent.empty()) continue;
    for (svc_node& n : tree) {
      if (same_name(n.name, dependent)) n.parents.push_back(antecedent);
      else if (same_name(n.name, antecedent)) n.dependents.push_back(dependent);
    }
  }
}

// 0 with the dependencies merged, or SVC_RESULT_NO_DEPENDENCIES.
uint32_t svc_dependency_tree(const std::string& ns, svc_tree& tree) {
  svc_dependency_source source;
  {
    std::lock_guard<std::mutex> g(the_hooks().lock);
    source = the_hooks().dependencies;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!source || !source(ns, pairs)) return SVC_RESULT_NO_DEPENDENCIES;
  svc_dependency_merge(tree, pairs);
  return 0;
}

uint32_t svc_list_check_core(const svc_tree& tree) {
  static const char* const core[] = {"rpcss", "lanmanworkstation", "lanmanserver", "winmgmt", "wmi"};
  bool any = false;
  for (const svc_node& n : tree) {
    for (const char* c : core)
      if (strcasecmp(n.name.c_str(), c) == 0) return SVC_RESULT_CORE_SERVICE;
    if (!n.name.empty()) any = true;
  }
  return any ? 0 : SVC_RESULT_NO_NAMES;
}

// Names the service manager is never asked about.
bool svc_name_refused(const std::string& name) {
  if (name.empty() || name[0] == '-') return true;
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Waits while the service shows `pending`: rounds of its wait hint (at least 1 s) within 30 s,
// each ending the wait when the check point has not moved.
uint32_t svc_wait_pending(platform::service_manager& mgr, const std::string& name, uint32_t pending) {
  const uint64_t deadline = tick_now() + 30000;
  platform::service_status st;
  if (uint32_t rc = mgr.query(name, st)) return rc;
  while (st.state == pending) {
    const uint64_t begin = tick_now();
    if (begin > deadline) return SVC_RESULT_PENDING_TIMEOUT;
    const uint64_t round_end = std::min<uint64_t>(begin + std::max<uint32_t>(st.wait_hint, 1000), deadline);
    const uint32_t checkpoint = st.checkpoint;
    bool moved = false;
    for (uint64_t t = begin; t < round_end && !moved; t = tick_now()) {
      pause_ms(static_cast<uint32_t>(std::min<uint64_t>(round_end - t, 2500)));
      if (uint32_t rc = mgr.query(name, st)) return rc;
      if (st.state != pending) return 0;
      moved = st.checkpoint != checkpoint;
    }
    if (!moved) return SVC_RESULT_PENDING_TIMEOUT;
  }
  return 0;
}

uint32_t svc_one(const char* target, const std::string& name, bool stop) {
  if (svc_name_refused(name)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  std::unique_ptr<platform::service_manager> mgr = scm_open_target(target);
  if (!mgr) return platform::last_error();
  platform::service_status st;
  if (uint32_t rc = mgr->query(name, st)) return rc;
  if (stop) {
    uint32_t rc = mgr->control(name, platform::SERVICE_CONTROL_STOP, st);
    if (rc == platform::ERROR_SERVICE_NOT_ACTIVE) return 0;
    if (rc) return rc;
  } else {
    uint32_t rc = mgr->start(name);
    if (rc == platform::ERROR_SERVICE_ALREADY_RUNNING) return 0;
    if (rc) return rc;
  }
  return svc_wait_pending(*mgr, name, stop ? platform::SERVICE_STOP_PENDING : platform::SERVICE_START_PENDING);
}

uint32_t svc_stop_one(const char* target, const std::string& name) { return svc_one(target, name, true); }
uint32_t svc_start_one(const char* target, const std::string& name) { return svc_one(target, name, false); }

struct stop_pass {
  const char* target;
  const svc_tree& tree;
  std::set<std::string> visited;  // exact names: no two services can be taken for one
  uint32_t stopped = 0, failed = 0;

  void visit(const std::string& name) {
    if (!visited.insert(name).second) return;
    const auto node = std::find_if(tree.begin(), tree.end(), [&](const svc_node& n) { return n.name == name; });
    if (node == tree.end()) return;  // outside the list (or differing in case)
    for (const std::string& d : node->dependents) visit(d);
    if (svc_stop_one(target, name) == 0) ++stopped;
    else ++failed;
    for (const std::string& p : node->parents) visit(p);
  }
};

uint32_t svc_stop_all(const char* target, const svc_tree& tree) {
  if (uint32_t rc = svc_list_check_core(tree)) return rc;
  stop_pass pass{target, tree, {}};
  for (const svc_node& n : tree)
    if (!n.name.empty()) pass.visit(n.name);
  if (pass.failed) return pass.stopped ? SVC_RESULT_STOP_SOME : SVC_RESULT_STOP_NONE;
  return 0;
}

uint32_t svc_start_all(const char* target, const svc_tree& tree) {
  if (uint32_t rc = svc_list_check_core(tree)) return rc;
  uint32_t attempts = 0, failures = 0;
  for (const svc_node& n : tree) {
    if (n.name.empty()) continue;
    pause_ms(500);
    ++attempts;
    if (svc_start_one(target, n.name) != 0) ++failures;
  }
  if (failures >= attempts) return SVC_RESULT_START_NONE;
  return failures ? SVC_RESULT_START_SOME : 0;
}

// The tree of the list: 0, or the code that ends the procedure.
uint32_t build_tree(const char* target, const xml_obj* list, svc_tree& tree, bool* available) {
  if (available) *available = false;
  if (!list) return SVC_RESULT_MISSING_ARG;
  const std::vector<std::string> names = svc_list_dedupe(list);
  tree = svc_tree_from_list(names);
  const std::string ns = target && *target ? std::string(target) + "\\root\\CIMV2" : "root\\CIMV2";
  const uint32_t rc = svc_dependency_tree(ns, tree);
  if (rc == 0 && available) *available = true;
  return 0;
}

}  // namespace

uint32_t service_recovery_stop(const char* target, const xml_obj* list, bool* available) {
  svc_tree tree;
  if (uint32_t rc = build_tree(target, list, tree, available)) return rc;
  return svc_stop_all(target, tree);
}

uint32_t service_recovery_restart(const char* target, const xml_obj* list, bool* available) {
  svc_tree tree;
  if (uint32_t rc = build_tree(target, list, tree, available)) return rc;
  const uint32_t a = svc_stop_all(target, tree);
  // A list of nothing but empty names was not "partly done": nothing was touched.
  if (a == SVC_RESULT_CORE_SERVICE || a == SVC_RESULT_NO_NAMES) return a;
  const uint32_t b = svc_start_all(target, tree);
  if (b == SVC_RESULT_CORE_SERVICE) return b;
  if (a != 0) return a != SVC_RESULT_STOP_NONE && b != SVC_RESULT_START_NONE ? SVC_RESULT_PARTIAL : SVC_RESULT_RESTART_FAILED;
  if (b == 0) return 0;
  return b == SVC_RESULT_START_NONE ? SVC_RESULT_RESTART_FAILED : SVC_RESULT_PARTIAL;
}

uint32_t service_recovery_run(const char* target, uint32_t action, const xml_obj* list, bool* available) {
  if (available) *available = false;
  std::string t = target ? target : "";
  if (!t.empty() && !t.starts_with("\\\\")) t = "\\\\" + t;
  if (!list || svc_list_dedupe(list).empty()) return SVC_RESULT_NO_NAMES;
  const char* tp = t.empty() ? nullptr : t.c_str();
  if (action == SVC_RECOVERY_STOP) return service_recovery_stop(tp, list, available);
  if (action == SVC_RECOVERY_RESTART) return service_recovery_restart(tp, list, available);
  return SVC_RESULT_UNKNOWN_ACTION;
}

void service_recovery_set_dependency_source(svc_dependency_source source) {
  std::lock_guard<std::mutex> g(the_hooks().lock);
  the_hooks().dependencies = std::move(source);
}

void service_recovery_set_manager_factory(std::function<std::unique_ptr<platform::service_manager>()> factory) {
  scm_set_manager_factory(std::move(factory));
}

void service_recovery_set_clock(kx::TickSource ticks, std::function<void(uint32_t)> sleep) {
  std::lock_guard<std::mutex> g(the_hooks().lock);
  the_hooks().ticks = std::move(ticks);
  the_hooks().sleep = std::move(sleep);
}

bool service_recovery_manager_dependencies(const std::string& ns,
                                           std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  if (strcasecmp(ns.c_str(), "root\\CIMV2") != 0) return false;
  std::unique_ptr<platform::service_manager> mgr = scm_open_target(nullptr);
  std::vector<platform::service_dependency> found;
  if (!mgr || mgr->dependencies(found) != 0) return false;
  for (platform::service_dependency& d : found) pairs.emplace_back(std::move(d.dependent), std::move(d.antecedent));
  return true;
}

bool server_reboot(const char* machine, const char* credential_id) {
  if (!machine) {
    platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
    return false;
  }
  int64_t id = 0;
  if (credential_id && *credential_id) {
    const char* digits = credential_id[0] == '-' ? credential_id + 1 : credential_id;
    const bool decimal = *digits && std::all_of(digits, digits + std::strlen(digits), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (decimal) id = std::strtoll(credential_id, nullptr, 10);
  }
  credential_logon logon(static_cast<uint64_t>(id));
  if (id != 0) {
    int32_t result = 0;
    uint32_t win_error = 0;
    bool is_win = false;
    if (!logon.impersonate(result, win_error, is_win)) {
      platform::set_last_error(is_win && win_error ? win_error : platform::ERROR_ACCESS_DENIED);
      return false;
    }
  }
  const uint32_t error = maintenance_target_is_local(machine) ? platform::system_reboot() : scm_reboot_remote(machine);
  logon.reset();
  platform::set_last_error(error);
  return error == 0;
}
