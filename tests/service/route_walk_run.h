// Runs route_walk.py with a plan against a test run of the service.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "harness/test_paths.h"
#include "web_run_support.h"

namespace kxtest {

// The walk's answers, one per step of `plan`; a failure (with the walk's output and the service's
// condition) and no answers when it gave none or not one for every step.
inline nlohmann::json route_walk(const web_service_run& svc, const nlohmann::json& plan) {
  const std::string file = svc.inst.tmp.path + "/plan.json";
  write_file(file, plan.dump());
  const std::string out =
      sh("timeout 280 /usr/bin/python3 " + kx_test::source_path("tests/service/route_walk.py") + " " + file);
  const size_t line = out.rfind("\n{");
  const nlohmann::json r = nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
  if (r.is_discarded() || r.contains("error") ||
      r.value("results", nlohmann::json::array()).size() != plan["steps"].size()) {
    ADD_FAILURE() << out.substr(0, 4000) << "\n" << svc.condition();
    return nlohmann::json::array();
  }
  return r["results"];
}

}  // namespace kxtest
