// A recording task planner and a settable clock for the records that plan background tasks.
// Install in SetUp, uninstall in TearDown; the recorded user data is freed as the task manager
// would (the completion routine), so the tests stay leak-free.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/task_routines.h"

namespace kx_test {

struct planned_call {
  std::string op;  // "schedule", "cancel", "allow", "forbid"
  std::string name;
  dyntask_fn task = nullptr;
  dyntask_fn completion = nullptr;
  void* user = nullptr;
  uint32_t due = 0;
  uint32_t interval = 0;
  bool caller_flag = false;
  int64_t key = 0;
};

struct task_planner_fake {
  static std::vector<planned_call>& calls() {
    static std::vector<planned_call> c;
    return c;
  }
  static uint32_t& clock() {
    static uint32_t now = 0;
    return now;
  }
  static bool& refuse() {
    static bool r = false;
    return r;
  }
  // A recognisable body per slot; never run.
  static void begin(void*) {}
  static void actions(void*) {}
  static void finish(void* user) { std::unique_ptr<maintenance_task_data>(static_cast<maintenance_task_data*>(user)); }
  static void todisk(void*) {}
  static void email(void*) {}

  static void install(bool with_routines = true) {
    reset_calls();
    refuse() = false;
    config_task_planner& p = config_task_planner_table();
    p.schedule = [](const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                    uint32_t interval, bool flag, int64_t key) {
      if (refuse()) return false;
      // A newer plan under the same key replaces the queued one, whose completion frees its data.
      for (planned_call& c : calls())
        if (c.op == "schedule" && c.key == key && c.user) {
          if (c.completion) c.completion(c.user);
          c.user = nullptr;
        }
      calls().push_back({"schedule", name, task, completion, user, due, interval, flag, key});
      return true;
    };
    p.cancel = [](int64_t key) {
      for (planned_call& c : calls())
        if (c.op == "schedule" && c.key == key && c.user) {
          if (c.completion) c.completion(c.user);
          c.user = nullptr;
        }
      calls().push_back({"cancel", "", nullptr, nullptr, nullptr, 0, 0, false, key});
      return true;
    };
    p.set_reschedule_allowed = [](bool allowed) {
      planned_call c;
      c.op = allowed ? "allow" : "forbid";
      calls().push_back(c);
    };
    p.now = [] { return clock(); };
    config_task_routines& r = config_task_routines_table();
    r = {};
    if (with_routines) r = {begin, actions, finish, todisk, email};
  }
  // Forgets the calls so far; the data of tasks still planned is freed.
  static void reset_calls() {
    for (planned_call& c : calls())
      if (c.user && c.completion) c.completion(c.user);
    calls().clear();
  }
  static void uninstall() {
    reset_calls();
    config_task_planner_table() = {};
    config_task_routines_table() = {};
  }
  // The schedule calls only.
  static std::vector<planned_call> schedules() {
    std::vector<planned_call> out;
    for (const planned_call& c : calls())
      if (c.op == "schedule") out.push_back(c);
    return out;
  }
  static std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const planned_call& c : calls()) out.push_back(c.op);
    return out;
  }
};

}  // namespace kx_test
