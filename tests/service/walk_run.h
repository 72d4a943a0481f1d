// The pieces every chromium.Walk test against a `kxservice debug` run shares:
//   write_walk_admin(config)   the administrator "Ida" (password "pw") and server settings that skip
//                              the start wizard, below the installation's config folder
//   walk_report(run, script, profile, args)
//                              the walk script run (600 s at most) with the run's address, a profile
//                              folder, the artefacts folder, "Ida", "pw" and `args` (shell words as
//                              they are); its JSON report, checked for what no walk may meet: a
//                              missed wait, an exception, a dialog or a severe console line. {} (with
//                              a failure) when no report came.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "web_run_support.h"

namespace kxtest {

inline void write_walk_admin(const std::string& config) {
  write_file(config + "/users/6005.x", "<user><id>6005</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                       "<nv><ui><name>Ida</name></ui></nv></user>");
  write_file(config + "/serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false"
                                           "</startwizard></nv></misc>");
}

inline nlohmann::json walk_report(const web_service_run& run, const std::string& script, const std::string& profile,
                                  const std::string& args) {
  const std::string file = run.inst.tmp.path + "/" + profile + ".py";
  write_file(file, script);
  const std::string got = sh("timeout 600 /usr/bin/python3 " + file + " " + run.base() + " " + run.inst.tmp.path + "/" +
                             profile + " " + kx_test::artefacts() + " Ida pw " + args);
  nlohmann::json seen = nlohmann::json::parse(got.substr(std::min(got.find('{'), got.size())), nullptr, false);
  EXPECT_TRUE(seen.is_object()) << got;
  if (!seen.is_object()) return nlohmann::json::object();
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
  return seen;
}

}  // namespace kxtest
