// What a machine that loses its power finds after the service's own saves: each save runs in a
// child process under strace (every call on a file, every flush), and read in their order the calls
// must show every file flushed before its rename and every changed folder flushed before the save
// was said done. Then each flush of the save fails in turn (strace injects EIO): the save is said to
// have failed, in the log, naming the file; no temporary file is left; and a flush that fails before
// the rename leaves the old file as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/logger.h"
#include "config/alerting_state.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "harness/call_trace.h"
#include "harness/log_tap.h"
#include "harness/program_installation.h"
#include "harness/quiet_spawn.h"
#include "harness/temp_folder.h"
#include "service/stats_log.h"

namespace {

constexpr const char* strace = "/usr/bin/strace";

std::string monitor_xml(const char* name) {
  return std::string("<monitor><id>20</id><typeid>16</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                     "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>3</maxalerts>"
                     "<maxtest>10</maxtest><nv><ui><name>") +
         name + "</name></ui><addr>192.0.2.1</addr></nv><parentid>2</parentid></monitor>";
}

// A failing monitor 20 in the store, as the service holds it.
kx6_monitor_obj* failing_monitor() {
  config_ref r(config_create_object(16, 20));
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  if (!m || !m->attach_tree(xml_parse(monitor_xml("ping").c_str()), true)) return nullptr;
  cfg_monitors().insert(r.get());
  monitor_state_snapshot before;
  for (uint32_t i = 0; i < 3; ++i) m->change_state_from_test(false, true, 1000 + i, 60, before);
  return m;
}

// One save, in the folder the parent made: "SAVE DONE" or "SAVE FAILED: <why>" on standard output,
// then what the service log said.
bool save(const std::string& writer, std::string& why) {
  if (writer == "monitor") {
    // The monitor edit page's save of an edited monitor.
    kx6_monitor_obj* m = failing_monitor();
    if (!m) return why = "no monitor", false;
    const config_save_result r = config_save_tree(*m, xml_ptr(xml_parse(monitor_xml("edited").c_str())));
    return r == config_save_result::saved;
  }
  if (writer == "deletion") return config_delete_object_file(16, 20);
  if (writer == "alert state cleared") {
    // No monitor fails any more: the file goes.
    return alerting_state_save(true, why) == alerting_saved::written;
  }
  if (writer == "alert state") {
    if (!failing_monitor()) return why = "no monitor", false;
    // The periodic save, which keeps the old file when it fails (the one at the stop removes it).
    return alerting_state_save(true, why) == alerting_saved::written;
  }
  if (writer == "statistics roll") {
    stats_log_settings().folder = ".\\dbtmp";
    if (!stats_log_open()) return why = "no first file", false;
    monitor_run_record run;
    run.id = 20;
    run.type_id = 16;
    run.start = 1000;
    stats_log_append(0, 1, run);
    // The roll closes the file it wrote and opens the next, and goes on after a failure it said: it
    // went through when it said none.
    kx_test::log_tap tap(service_logger());
    const bool opened = stats_log_roll(0, 0);
    return opened && !tap.has("stats file");
  }
  return why = "no such writer", false;
}

TEST(SavesDurable, DISABLED_Save) {
  const char* dir = std::getenv("KX_DURABLE_DIR");
  const char* writer = std::getenv("KX_DURABLE_WRITER");
  ASSERT_TRUE(dir && writer);
  ASSERT_EQ(::chdir(dir), 0);
  config_set_store_root(".");
  std::string why;
  bool saved = false;
  std::string log;
  {
    kx_test::log_tap tap(service_logger());
    saved = save(writer, why);
    for (const std::string& line : tap.take()) log += line + "\n";
  }
  std::printf("%s%s\n%s", saved ? "SAVE DONE" : "SAVE FAILED: ", why.c_str(), log.c_str());
  std::fflush(stdout);
}

struct writer_row {
  const char* writer;
  const char* file;     // the file it saves, below the folder
  const char* before;   // its bytes before the save ("" for none; then the save makes it)
  const char* failure;  // what the output says when a flush fails
};

// The temporary files left in the folder and its subfolders.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("~")) out.push_back(e.path().string());
  }
  return out;
}

TEST(SavesDurable, EverySaveIsOnDiskBeforeItIsSaidAndAFailedFlushIsSaid) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const writer_row rows[] = {
      {"monitor", "config/monitors/20.x", "old monitor", "the file of record 20 could not be written to"},
      {"deletion", "config/monitors/20.x", "old monitor", "the file of record 20 could not be deleted"},
      {"alert state", "state/alerting.txt", "20 1 1 0 1 900\r\n", "alerting.txt: "},
      {"alert state cleared", "state/alerting.txt", "20 1 1 0 1 900\r\n", "alerting.txt could not be deleted"},
      {"statistics roll", "", "", "stats file"},
  };
  const std::string self = kx_test::own_program();
  // A failed assertion ends its row only.
  auto check = [&](const writer_row& row) {
    kx_test::temp_folder tmp;
    const std::string dir = kx_test::trace_tidy(tmp.path + "/inst");
    const std::string trace = tmp.path + "/calls", out = tmp.path + "/out";
    const std::string target = *row.file ? dir + "/" + row.file : std::string();
    auto run = [&](const std::string& inject) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir + "/config/monitors");
      std::filesystem::create_directories(dir + "/state");
      if (*row.before) kx_test::write_bytes(target, row.before);
      std::vector<std::string> args{strace, "-f", "-qq", "-y", "-s", "4096", "-o", trace};
      for (const char* a : {"-e", "trace=%file,fsync,fdatasync,sync_file_range,syncfs,sync,write,pwrite64,writev,"
                                  "ftruncate,fchown,fchmod"})
        args.push_back(a);
      if (!inject.empty()) args.insert(args.end(), {"-e", inject});
      args.insert(args.end(), {self, "--gtest_also_run_disabled_tests",
                               "--gtest_filter=SavesDurable.DISABLED_Save"});
      std::vector<std::string> env = kx_test::environment_without({"ASAN_OPTIONS", "KX_DURABLE_DIR", "KX_DURABLE_WRITER"});
      env.push_back("ASAN_OPTIONS=detect_leaks=0");
      env.push_back("KX_DURABLE_DIR=" + dir);
      env.push_back(std::string("KX_DURABLE_WRITER=") + row.writer);
      // Standard output goes to the trace's writes; the child's own words are read from there.
      kx_test::spawn_quietly(strace, args, env);
      return kx_test::traced_calls_of(kx_test::read_all(trace));
    };
    auto said = [](const std::vector<kx_test::traced_call>& calls) {
      std::string text;
      for (const kx_test::traced_call& c : calls)
        if (c.name == "write" && !c.fds.empty() && c.fds.front().find("/dev/null") != std::string::npos) text += c.line + "\n";
      return text;
    };
    const std::vector<kx_test::traced_call> calls = run("");
    const size_t done = kx_test::first_write_of(calls, "SAVE DONE");
    ASSERT_LT(done, calls.size()) << said(calls);
    EXPECT_EQ(kx_test::durability_faults(calls, done, dir), "");
    size_t flushes = 0;
    for (size_t i = 0; i < done; ++i)
      if (calls[i].name == "fsync" && !calls[i].failed) ++flushes;
    ASSERT_GT(flushes, 0u);
    for (size_t n = 1; n <= flushes; ++n) {
      SCOPED_TRACE("flush " + std::to_string(n) + " of " + std::to_string(flushes) + " fails");
      const std::vector<kx_test::traced_call> failed = run("inject=fsync:error=EIO:when=" + std::to_string(n));
      const std::string words = said(failed);
      EXPECT_EQ(kx_test::first_write_of(failed, "SAVE DONE"), failed.size()) << words;
      EXPECT_NE(words.find(row.failure), std::string::npos) << words;
      EXPECT_EQ(temporaries(dir), std::vector<std::string>());
      // Before its rename the old file is untouched.
      size_t renamed_at = failed.size(), failed_at = failed.size();
      for (size_t i = 0; i < failed.size(); ++i) {
        if (failed_at == failed.size() && failed[i].name == "fsync" && failed[i].failed) failed_at = i;
        if (renamed_at == failed.size() && (failed[i].name.starts_with("rename") || failed[i].name.starts_with("unlink")) &&
            !failed[i].paths.empty() && kx_test::trace_tidy(kx_test::trace_absolute(failed[i].paths.back(), dir)) == target)
          renamed_at = i;
      }
      if (*row.before && failed_at < renamed_at) {
        EXPECT_EQ(kx_test::read_all(target), row.before);
      }
    }
  };
  for (const writer_row& row : rows) {
    SCOPED_TRACE(row.writer);
    check(row);
  }
}

}  // namespace
