// The runner double installed as kxext_wmi, kxext_ado and kxext_mapi in a folder of the test's own,
// with its script and record files, and a current credential store for the probes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "monitors/runner_launch.h"
#include "harness/test_paths.h"

namespace kx_runner_test {

constexpr uint64_t owner_key = 0x5EC12E7ull;
inline int owner_resolver(uint64_t, uint64_t* key) {
  *key = owner_key;
  return 0;
}

class runner_folder {
 public:
  runner_folder() {
    char tmpl[] = "/tmp/kx-runners-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    for (const char* name : {runner_wmi_name, runner_ado_name, runner_mapi_name})
      std::filesystem::copy_file(kx_test::program_file("kx_runner_double"), dir_ + "/" + name);
    runner_set_folder(dir_.c_str());
    setenv("KX_RUNNER_SCRIPT", script_path().c_str(), 1);
    setenv("KX_RUNNER_RECORD", record_path().c_str(), 1);
  }
  ~runner_folder() {
    runner_set_folder(nullptr);
    unsetenv("KX_RUNNER_SCRIPT");
    unsetenv("KX_RUNNER_RECORD");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string script_path() const { return dir_ + "/script"; }
  std::string record_path() const { return dir_ + "/record"; }
  // The next run's script; the record of the last run is removed.
  void script(const std::string& text) const {
    std::ofstream(script_path()) << text;
    std::filesystem::remove(record_path());
  }
  std::string record() const {
    std::ifstream in(record_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
};

// A current credential store holding the credentials the test adds.
class current_store {
 public:
  current_store() {
    cred_access_set_owner_resolver(owner_resolver);
    auto store = std::make_unique<credstore>();
    store_ = store.get();
    previous_ = credstore_set_current(std::move(store));
  }
  ~current_store() {
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }
  void add(uint64_t id, const char* user, const char* password, uint64_t kinds) {
    credstore_entry* e = nullptr;
    credstore_add(store_, &e, id, 1, kinds);
    if (user) credstore_set_secret(e, 0, user, static_cast<uint32_t>(strlen(user)), owner_key, nullptr);
    if (password) credstore_set_secret(e, 1, password, static_cast<uint32_t>(strlen(password)), owner_key, nullptr);
  }

 private:
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_;
};

}  // namespace kx_runner_test
