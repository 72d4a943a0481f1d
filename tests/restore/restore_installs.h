// Installations made by the real `kxConfig setup` for the restore tests, and one run of the restore
// library on them.
#pragma once

#include "config/config_backup.h"
#include "config/record_file.h"
#include "configtool/tui/box.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "restore/restore_backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <functional>
#include <filesystem>
#include <map>
#include <string>

namespace kx_test {

namespace restore_fs = std::filesystem;

// An installation prepared by `kxConfig setup` in a folder of its own; `started`: the monitoring
// service has run once in the console (it adds its own report and monitor templates at its first
// start). `enter` makes it the current folder and the store root for the writer and the restore.
struct setup_installation {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string previous;
  uint16_t web_port = kx_test::free_port();
  std::string env;  // the environment of its programs
  explicit setup_installation(bool started = false) {
    const restore_fs::path built = kx_test::binary_path("install");
    restore_fs::create_directories(dir);
    kx_test::install_program_file(kx_test::program_file("kxConfig"), dir + "/kxConfig");
    // The first run's CPU monitor samples over 1 s, not 5: the stop waits for a test under way.
    env = "env KX_PLATFORM_ROOT=" + tmp.path + "/layer KX_SERVICE_MANAGER=local "
          "KX_SERVICE_EXIT_WAIT_MS=20 KX_CPU_SAMPLE_SECONDS=1 KX_WEB_PORT=" + std::to_string(web_port) + " ";
    const std::string cmd = "cd " + dir + " && " + env + "./kxConfig setup >" + tmp.path + "/setup.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_all(tmp.path + "/setup.out");
    if (started) {
      for (const char* name : {"kxservice", "libkx_snmplib.so"}) kx_test::install_program_file(built / name, restore_fs::path(dir) / name);
      for (const char* folder : {"internal", "wwwroot"})
        restore_fs::copy(built / folder, restore_fs::path(dir) / folder, restore_fs::copy_options::recursive);
      serve([](uint16_t) {});
    }
    char buf[PATH_MAX];
    previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  }
  ~setup_installation() { [[maybe_unused]] int rc = ::chdir(previous.c_str()); }
  // Runs the monitoring service in the console on the installation in `folder` (its own by
  // default) until it serves on `port` (its own by default), calls `while_serving`, and stops it;
  // its output stays in srv.out.
  void serve(const std::function<void(uint16_t)>& while_serving, const std::string& folder = "",
             uint16_t port = 0) const {
    if (port == 0) port = web_port;
    const std::string where = folder.empty() ? dir : folder;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string run = "cd " + where + " && exec " + env + "./kxservice debug >" + tmp.path + "/srv.out 2>&1";
      ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The service serves once its start has written every record it makes.
    EXPECT_TRUE(kx_test::wait_for([&] { return kx_test::tcp_answers(port); }, 120000))
        << read_all(tmp.path + "/srv.out");
    while_serving(port);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(kx_test::program_installation::wait_exit(pid, 60000), 0) << read_all(tmp.path + "/srv.out");
  }
  void enter() const {
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    config_set_store_root(".");
  }
  std::string path(const std::string& n) const { return dir + "/" + n; }
  // A copy of the installation's folder beside it, to restore into; its path.
  std::string copy(const std::string& name) const {
    const std::string to = tmp.path + "/" + name;
    restore_fs::remove_all(to);
    restore_fs::copy(dir, to, restore_fs::copy_options::recursive | restore_fs::copy_options::copy_symlinks);
    return to;
  }
  // A backup of the installation (entered) beside its folder; its path.
  std::string back_up(const std::string& name) const {
    const std::string archive = tmp.path + "/" + name;
    EXPECT_TRUE(config_backup_write_file(archive, nullptr, nullptr, 0, nullptr));
    return archive;
  }
  // Every file below the folder with its bytes and modification time (the logs aside).
  std::map<std::string, std::string> files(const std::string& below = "") const {
    std::map<std::string, std::string> out;
    for (const auto& e : restore_fs::recursive_directory_iterator(dir + below)) {
      const std::string rel = restore_fs::relative(e.path(), dir).string();
      if (rel.starts_with("logs") || !e.is_regular_file()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out[rel] = read_all(e.path().string()) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }
  // The record files below config (certificates and the credentials database aside) by name.
  std::map<std::string, std::string> records(const std::string& folder = "") const {
    const std::string where = folder.empty() ? dir : folder;
    std::map<std::string, std::string> out;
    for (const auto& e : restore_fs::recursive_directory_iterator(where + "/config"))
      if (e.is_regular_file() && e.path().extension() == ".x")
        out[restore_fs::relative(e.path(), where).string()] = read_all(e.path().string());
    return out;
  }
};

// One check run or restore run of `archive` (with config.xml); answers what it logged.
struct run_result {
  bool accepted = false, complete = false;
  std::string log;
};
inline run_result run_restore(const std::string& archive, bool restore, tui::box_answerer* boxes = nullptr) {
  kxrestore::restore_options o;
  o.archive = archive;
  o.restore = restore;
  o.config_xml = true;
  o.boxes = boxes;
  run_result r;
  r.accepted = kxrestore::restore_backup(o, r.log, &r.complete);
  return r;
}

// The steps of tests/configtool/data/tty_driver.py that take kxrestore's terminal to the restore of
// `archive` (Restore pressed on the warnings), and those that restore it into an installation made
// by `kxConfig setup`, No to each account of the same name.
inline std::string restore_steps_to_restore(const std::string& archive) {
  return "expect Select the backup file you would like to restore.\n"
         "send " + archive + "\n"
         "send \\x1bn\n"
         "expect Backup Summary\n"
         "send \\x1bn\n"
         "expect The following table displays any warnings detected before the restore\n"
         "send \\x1br\n";
}
inline std::string restore_steps(const std::string& archive) {
  return restore_steps_to_restore(archive) +
         "expect The user with the name \"admin\" already exists\n"
         "send n\n"
         "expect The user with the name \"Guest\" already exists\n"
         "send n\n";
}

inline void add_record(const std::string& xml, int64_t id) {
  xml_ptr tree(xml_parse(xml.c_str()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(config_write_object_file(tree.release(), true, id));
}

}  // namespace kx_test
