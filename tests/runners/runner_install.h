// A test installation folder for the runner programs: the three programs linked or copied in (they
// work in their own folder), the credentials database with its machine key, and monitor record files; the
// service's launch (monitors/runner_launch.h) takes its runners from there.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cred_store.h"
#include "base/memq.h"
#include "base/secret.h"
#include "base/xml.h"
#include "config/credentials_db.h"
#include "config/record_file.h"
#include "monitors/runner_launch.h"
#include "platform/machine_keys.h"
#include "harness/test_paths.h"

namespace kx_runner_test {

class install_folder {
 public:
  install_folder() {
    char tmpl[] = "/tmp/kx-runner-install-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    for (const char* program : {kx_test::program_file("kxext_wmi"), kx_test::program_file("kxext_ado"), kx_test::program_file("kxext_mapi")}) {
      // A hard link where the build shares the file system, else a copy: a link keeps its own path
      // as the program's path, so the runner still works in this folder.
      const std::filesystem::path from(program);
      std::error_code ec;
      std::filesystem::create_hard_link(from, dir_ / from.filename(), ec);
      if (ec) std::filesystem::copy_file(from, dir_ / from.filename());
    }
    std::filesystem::create_directories(dir_ / "config" / "monitors");
    runner_set_folder(dir_.c_str());
  }
  ~install_folder() {
    runner_set_folder(nullptr);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  install_folder(const install_folder&) = delete;
  install_folder& operator=(const install_folder&) = delete;

  bool ready() const { return !dir_.empty(); }
  std::string dir() const { return dir_.string(); }
  std::string path(const std::string& relative) const { return (dir_ / relative).string(); }

  // A credentials database as a first start makes it, with its machine key; `fill` may add entries
  // to its store before it is saved.
  bool make_credentials_db(const std::function<void(credstore*)>& fill = {}) {
    const std::string keys = platform::keys_folder();
    platform::set_keys_folder(dir() + "/keys");
    config_set_store_root(dir());
    std::unique_ptr<credstore> previous = credstore_set_current(nullptr);
    std::filesystem::create_directories(dir_ / "config" / "cred");
    bool made = credentials_db_load();
    if (made && fill) {
      fill(credstore_current());
      made = credentials_db_save();
    }
    credstore_set_current(std::move(previous));
    config_set_store_root(".");
    platform::set_keys_folder(keys);
    return made;
  }

  // Writes a record file (protected form) of that kind below config.
  bool write_record(int64_t id, uint32_t type_id, const xml_obj* values) {
    xml_ptr tree(values ? xml_clone(values) : xml_new());
    xml_set_value(tree.get(), "id", std::to_string(id).c_str());
    xml_set_value(tree.get(), "typeid", std::to_string(type_id).c_str());
    config_set_store_root(dir());
    const bool written = config_write_object_file(std::move(tree), id);
    config_set_store_root(".");
    return written;
  }
  bool write_monitor(int64_t id, uint32_t type_id, const xml_obj* values) { return write_record(id, type_id, values); }

  void write_file(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }

 private:
  std::filesystem::path dir_;
};

// One run of a runner of the folder through the service's launch.
inline runner_outcome run_runner(const char* name, const std::string& arguments, const std::string& input = "",
                                 uint32_t time_limit_ms = 60000) {
  runner_request request;
  request.name = name;
  request.arguments = arguments;
  request.input = input;
  request.time_limit_ms = time_limit_ms;
  return runner_run(request);
}

// Several runs at once (each run is a process of its own, and most of their time is the start of a
// sanitised program or a runner's pause): the outcomes in the order of the requests.
inline std::vector<runner_outcome> run_all(const std::vector<runner_request>& requests) {
  std::vector<runner_outcome> out(requests.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < requests.size(); ++i)
    threads.emplace_back([&, i] { out[i] = runner_run(requests[i]); });
  for (std::thread& t : threads) t.join();
  return out;
}

// A settings tree with the given slash paths set.
inline xml_ptr values(std::initializer_list<std::pair<const char*, std::string>> list) {
  xml_ptr t(xml_new());
  for (auto& [path, value] : list) xml_set_value_at_path(t.get(), path, value.c_str());
  return t;
}

// A credential field as the service writes it on the database runner's standard input: the secret
// scrambled with the key (the credential id), lower-case hex.
inline std::string field(const std::string& secret, uint64_t key) {
  MemQ q;
  q.append(secret.data(), secret.size());
  EXPECT_TRUE(memq_scramble(q, key));
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : q.to_string()) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace kx_runner_test
