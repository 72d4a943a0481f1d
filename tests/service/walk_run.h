// The pieces every chromium.Walk test against a `kxservice debug` run shares:
//   write_walk_admin(config)   the administrator "Ida" (password "pw") and server settings that skip
//                              the start wizard, below the installation's config folder
//   walk_report(run, script, profile, args)
//                              the walk script run (600 s at most) with the run's address, a profile
//                              folder, the artefacts folder, "Ida", "pw" and `args` (shell words as
//                              they are); its JSON report, checked for what no walk may meet: a
//                              missed wait, an exception, a dialog or a severe console line. {} (with
//                              a failure) when no report came.
//   walk_lines(out)            the lines of a walk that prints "seen <what> <text>", "shot <name>" and
//                              "done": what it saw by its what, the shots, and every other line (a
//                              finding) added as a failure
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

struct walk_lines {
  std::multimap<std::string, std::string> seen;  // "seen <what> <text>" lines by their what
  std::vector<std::string> shots;
  bool done = false;  // the walk reached its end

  walk_lines() = default;
  explicit walk_lines(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      done = done || line == "done";
      if (line.rfind("seen ", 0) == 0) {
        const size_t sp = line.find(' ', 5);
        seen.emplace(line.substr(5, sp - 5), sp == std::string::npos ? "" : line.substr(sp + 1));
      } else if (line.rfind("shot ", 0) == 0) {
        shots.push_back(line.substr(5));
      } else if (line != "done" && !line.empty()) {
        ADD_FAILURE() << line;
      }
    }
  }
  std::vector<std::string> all(const std::string& what) const {
    std::vector<std::string> v;
    for (auto [at, end] = seen.equal_range(what); at != end; ++at) v.push_back(at->second);
    return v;
  }
};

}  // namespace kxtest
