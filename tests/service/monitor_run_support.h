// Helpers of the tests that make monitors in this process and then let `kxservice debug` test them:
// the server's statistics default turned on before the monitors are made, short testing intervals
// on their stored records, a wait until every monitor's status reads up, and the check of the
// statistics file the run leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "harness/page_kit.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "web_run_support.h"

namespace kxtest {

// New monitors take their statistics setting from the server's defaults, which a fresh store has
// off: turns it on in the loaded store and writes the server settings.
inline void statistics_on_by_default() {
  config_ref server = cfg_singleton_get(config_typeid::server_settings);
  ASSERT_TRUE(server);
  xml_set_value_at_path(server->tree(), "defaults/stats/enabled", "true");
  EXPECT_TRUE(config_write_object_file(server->copy_for_save(), server->id()));
}

// Changes a stored monitor's record below the installation `dir` with `edit` and writes it back.
inline void edit_stored_monitor(const std::string& dir, uint32_t type, int64_t id,
                                const std::function<void(xml_obj*)>& edit) {
  config_set_store_root(dir);
  const std::string path = config_record_path(type, id);
  int64_t read_id = 0;
  uint32_t read_type = 0;
  const char* error = nullptr;
  xml_ptr tree = config_read_object_file(path, &read_id, &read_type, &error);
  EXPECT_TRUE(tree) << path << " " << (error ? error : "");
  if (tree) {
    edit(tree.get());
    EXPECT_TRUE(config_write_object_file(std::move(tree), id));
  }
  config_set_store_root(".");
}

// Testing intervals of `seconds` in every state (a created monitor keeps its defaults otherwise),
// so that a run of some seconds sees several tests.
inline void set_intervals(xml_obj* monitor, int seconds) {
  for (const char* state : {"up", "warn", "down", "lost"})
    xml_set_value_at_path(monitor, (std::string("testing/") + state).c_str(), std::to_string(seconds).c_str());
}

// Shortens a stored monitor's testing intervals to a second.
inline void short_intervals(const std::string& dir, uint32_t type, int64_t id) {
  edit_stored_monitor(dir, type, id, [](xml_obj* m) { set_intervals(m, 1); });
}

// An account of the installation `dir` to read the monitors' status with.
inline void write_status_reader(const std::string& dir, const std::string& name, const std::string& password) {
  write_file(dir + "/config/users/6001.x",
             "<user><id>6001</id><typeid>3899996</typeid><password>" + password + "</password><ui></ui>"
             "<nv><ui><name>" + name + "</name></ui></nv></user>");
}

// Waits until the status of every monitor of `ids` reads up through the running service's JSON
// query (session `sid`, cookies in `jar`); `last` gets the last answers of the monitors not up.
inline bool wait_monitors_up(const web_service_run& svc, const std::string& jar, const std::string& sid,
                             const std::vector<int64_t>& ids, int timeout_ms, std::string& last) {
  return wait_for([&] {
    last.clear();
    for (int64_t id : ids) {
      const std::string answer = monitor_status_json(svc, jar, sid, id);
      if (answer.find("\"up\":1") != std::string::npos) continue;
      const size_t text = answer.find("\"v\":[");
      last += "\n" + std::to_string(id) + ": " + (text == std::string::npos ? answer : answer.substr(text));
    }
    return last.empty();
  }, timeout_ms);
}

// Inside the namespace the monitors watch: starts the service run, logs in as the status reader of
// `write_status_reader`, waits until every monitor of `ids` is up, then stops the run with SIGINT
// (which closes its statistics file). Answers whether all came up; `last` as above.
inline bool monitors_up_under_service(web_service_run& svc, const std::string& name, const std::string& password,
                                      const std::vector<int64_t>& ids, int timeout_ms, std::string& last) {
  if (!svc.start()) {
    ADD_FAILURE() << "the service did not start: " << read_all(svc.out);
    return false;
  }
  const std::string jar = svc.inst.tmp.path + "/jar";
  const std::string sid = kx_test::form_login(svc.base(), name, password, jar);
  EXPECT_FALSE(sid.empty()) << svc.inst.log();
  const bool up = !sid.empty() && wait_monitors_up(svc, jar, sid, ids, timeout_ms, last);
  ::kill(svc.pid, SIGINT);
  EXPECT_EQ(installation::wait_exit(svc.pid), 0) << read_all(svc.out);
  svc.pid = -1;
  return up;
}

// The one statistics file of the ended run below `dir`: each monitor of `ids` was tested, and every
// test of it passed while it was up.
inline void expect_only_passing_tests(const std::string& dir, const std::map<int64_t, std::string>& ids) {
  const std::vector<std::string> files = tlog_names(dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.ended);
  for (const auto& [id, what] : ids) {
    SCOPED_TRACE(what);
    unsigned tests = 0;
    for (const auto& t : f.tests) {
      if (t.id != id) continue;
      ++tests;
      EXPECT_TRUE(t.pass);
      EXPECT_EQ(t.after, 0);  // up
    }
    EXPECT_GE(tests, 1u);
  }
}

}  // namespace kxtest
