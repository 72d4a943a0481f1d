// Record files of a test installation, written in the service's own form before a run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/xml.h"
#include "config/credentials_db.h"
#include "config/record_file.h"
#include "platform/machine_keys.h"
#include "tlog_reader.h"

namespace kxtest {

// A monitor below device 2 with short intervals: a passing one runs every second, a failing one
// every two; statistics on.
inline std::string monitor_record(int64_t id, uint32_t type, const std::string& name, const std::string& nv,
                                  int maxtest = 10) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>2</down><lost>2</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>" +
         std::to_string(maxtest) + "</maxtest><stats><enabled>true</enabled></stats><nv><ui><name>" + name +
         "</name></ui>" + nv + "</nv><parentid>2</parentid></monitor>";
}

// Writes `text` as the record file of its kind below the store root (config_set_store_root).
inline void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id)) << text;
}

// The credentials database of the installation in `dir` as a first start makes it, with its machine
// key in `dir`/keys where the service looks for it; `fill` adds entries to its store before it is
// saved. The test process's own store and keys folder are left as they were.
inline bool write_credentials_db(const std::string& dir, const std::function<void(credstore*)>& fill) {
  const std::string keys = platform::keys_folder();
  platform::set_keys_folder(dir + "/keys");
  config_set_store_root(dir);
  std::unique_ptr<credstore> previous = credstore_set_current(nullptr);
  std::filesystem::create_directories(dir + "/config/cred");
  bool made = credentials_db_load();
  if (made) {
    fill(credstore_current());
    made = credentials_db_save();
  }
  credstore_set_current(std::move(previous));
  config_set_store_root(".");
  platform::set_keys_folder(keys);
  return made;
}

// The names of the statistics files in `folder`.
inline std::vector<std::string> tlog_names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".tlog") out.push_back(e.path().filename().string());
  return out;
}

// How many tests of each monitor the statistics files in `folder` hold (files still being written
// included).
inline std::map<int64_t, int> tlog_test_counts(const std::string& folder) {
  std::map<int64_t, int> n;
  for (const std::string& name : tlog_names(folder))
    for (const tlog_reader::test_rec& t : tlog_reader::read_tlog(folder + "/" + name).tests) ++n[t.id];
  return n;
}

// The test starts of every statistics file in `folder`, by monitor; `error` names each file that did
// not read or was not closed.
inline std::map<int64_t, std::vector<uint32_t>> tlog_test_starts(const std::string& folder, std::string& error) {
  std::map<int64_t, std::vector<uint32_t>> out;
  for (const std::string& name : tlog_names(folder)) {
    const tlog_reader::tlog_file f = tlog_reader::read_tlog(folder + "/" + name);
    if (!f.error.empty() || !f.ended) error += name + ": " + (f.error.empty() ? "not closed" : f.error) + "\n";
    for (const tlog_reader::test_rec& t : f.tests) out[t.id].push_back(t.start);
  }
  return out;
}

}  // namespace kxtest
