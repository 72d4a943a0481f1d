// What a machine that loses its power finds after the service's own saves: each save runs in a
// child process under strace (every call on a file, every flush), and read in their order the calls
// must show every file flushed before its rename and every changed folder flushed before the save
// was said done. Then each flush of the save fails in turn (strace injects EIO): the save is said to
// have failed, in the log, naming the file; no temporary file is left; and a flush that fails before
// the rename leaves the old file as it was. The same on a full disk and in a read-only folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "config/alerting_state.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_batch.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "harness/call_trace.h"
#include "harness/log_tap.h"
#include "harness/program_installation.h"
#include "harness/quiet_spawn.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "config/runtime_event_switches.h"
#include "platform/layer_root.h"
#include "platform/machine_keys.h"
#include "platform/registry.h"
#include "service/log_archive.h"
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
  if (writer == "monitors saved together") {
    // A mass edit's batch, as the pages that change many monitors at once write it.
    kx6_monitor_obj* m = failing_monitor();
    if (!m) return why = "no monitor", false;
    config_record_batch batch;
    batch.add(xml_ptr(xml_parse(monitor_xml("edited").c_str())), 20);
    return batch.write().empty();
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
  if (writer == "machine key") {
    std::unique_ptr<platform::machine_key> key;
    const uint32_t rc = platform::open_machine_key("kxcookies", true, key);
    if (rc) why = "the key kxcookies could not be made - " + win32_error_text(rc);
    return rc == 0;
  }
  if (writer == "stored value") {
    platform::reg_key key;
    uint32_t rc = platform::reg_key::open("HKLM\\SOFTWARE\\Kestrix", true, key);
    if (!rc) rc = key.set("tlogcommit", platform::reg_value::text("20"));
    if (rc) why = "the value tlogcommit could not be stored - " + win32_error_text(rc);
    return rc == 0;
  }
  if (writer == "log archive") {
    // The nightly archive of the logs: each log goes only once the archive holding it is on disk.
    std::vector<uint8_t> on(runtime_event_switch_count, 0);
    on[runtime_event_mainttrace] = 1;
    runtime_event_switches_publish(on.data(), on.size());
    archive_logs(".\\archive\\logs.zip", 0, 4000000000u);
    return !std::filesystem::exists("logs/old_2020.txt");
  }
  return why = "no such writer", false;
}

TEST(SavesDurable, DISABLED_Save) {
  const char* dir = std::getenv("KX_DURABLE_DIR");
  const char* writer = std::getenv("KX_DURABLE_WRITER");
  ASSERT_TRUE(dir && writer);
  ASSERT_EQ(::chdir(dir), 0);
  config_set_store_root(".");
  platform::set_layer_root(std::string(dir) + "/layer");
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
  file_replace_drop_spares();  // as the service's stop does
}

struct writer_row {
  const char* writer;
  const char* file;     // the file it saves, below the folder
  const char* before;   // its bytes before the save ("" for none; then the save makes it)
  const char* failure;  // what the output says when the save fails
  bool needs_space;     // a full disk stops it (a removal needs none)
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

// A save traced in a folder made afresh (the old file written first): its calls, with what the
// child wrote to its standard output among them.
struct traced_save {
  const writer_row& row;
  std::string dir, trace, target;

  traced_save(const writer_row& r, const std::string& tmp)
      : row(r), dir(kx_test::trace_tidy(tmp + "/inst")), trace(tmp + "/calls"),
        target(*r.file ? dir + "/" + r.file : std::string()) {
    std::filesystem::create_directories(dir);
  }

  // `inject`: strace's fault injection ("" for none); `before_save` runs once the old file is there.
  std::vector<kx_test::traced_call> run(const std::string& inject, const std::function<void()>& before_save = {}) {
    // The folder may be a mount point: only what is in it goes.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    std::filesystem::create_directories(dir + "/config/monitors");
    std::filesystem::create_directories(dir + "/state");
    kx_test::write_bytes(dir + "/logs/old_2020.txt", "a log of long ago\n");
    if (*row.before) kx_test::write_bytes(target, row.before);
    if (before_save) before_save();
    const std::string traced = kx_test::kTracedFileCalls;
    std::vector<std::string> args{strace, "-f", "-qq", "-y", "-s", "4096", "-o", trace, "-e", traced.substr(traced.find("trace="))};
    if (!inject.empty()) args.insert(args.end(), {"-e", inject});
    args.insert(args.end(), {kx_test::own_program(), "--gtest_also_run_disabled_tests",
                             "--gtest_filter=SavesDurable.DISABLED_Save"});
    std::vector<std::string> env = kx_test::environment_without({"ASAN_OPTIONS", "KX_DURABLE_DIR", "KX_DURABLE_WRITER"});
    env.push_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer cannot run under a tracer
    env.push_back("KX_DURABLE_DIR=" + dir);
    env.push_back(std::string("KX_DURABLE_WRITER=") + row.writer);
    kx_test::spawn_quietly(strace, args, env);
    return kx_test::traced_calls_of(kx_test::read_all(trace));
  }

  // What the child wrote to its standard output.
  static std::string said(const std::vector<kx_test::traced_call>& calls) {
    std::string text;
    for (const kx_test::traced_call& c : calls)
      if (c.name == "write" && !c.fds.empty() && c.fds.front().find("/dev/null") != std::string::npos)
        text += c.line + "\n";
    return text;
  }

  // A save that failed: not said done, said why, no temporary file left, and the old file as it
  // was unless the failure came after the file's rename or removal.
  void expect_failed(const std::vector<kx_test::traced_call>& calls) const {
    const std::string words = said(calls);
    EXPECT_EQ(kx_test::first_write_of(calls, "SAVE DONE"), calls.size()) << words;
    EXPECT_NE(words.find(row.failure), std::string::npos) << words;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>());
    size_t replaced_at = calls.size(), failed_at = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      const kx_test::traced_call& c = calls[i];
      if (failed_at == calls.size() && c.failed && !c.name.starts_with("write") && c.name != "openat" &&
          c.name != "access" && !c.name.starts_with("stat") && !c.name.starts_with("newfstat") &&
          c.name != "readlink")
        failed_at = i;
      if (replaced_at == calls.size() && !c.failed && (c.name.starts_with("rename") || c.name.starts_with("unlink")) &&
          !c.paths.empty() && kx_test::trace_tidy(kx_test::trace_absolute(c.paths.back(), dir)) == target)
        replaced_at = i;
    }
    if (*row.before && failed_at < replaced_at) {
      EXPECT_EQ(kx_test::read_all(target), row.before);
    }
  }
};

const writer_row rows[] = {
    {"monitor", "config/monitors/20.x", "old monitor", "the file of record 20 could not be written to", true},
    {"monitors saved together", "config/monitors/20.x", "old monitor", "the file of record 20 could not be written to",
     true},
    {"deletion", "config/monitors/20.x", "old monitor", "the file of record 20 could not be deleted", false},
    {"alert state", "state/alerting.txt", "20 1 1 0 1 900\r\n", "alerting.txt: ", true},
    {"alert state cleared", "state/alerting.txt", "20 1 1 0 1 900\r\n", "alerting.txt could not be deleted", false},
    {"statistics roll", "", "", "stats file", true},
    {"machine key", "keys/kxcookies", "", "the key kxcookies could not be made", true},
    {"stored value", "", "", "the value tlogcommit could not be stored", true},
    {"log archive", "archive/logs.zip", "", "archivelogs", true},
};

TEST(SavesDurable, EverySaveIsOnDiskBeforeItIsSaidAndAFailedFlushIsSaid) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  // A failed assertion ends its row only.
  auto check = [&](const writer_row& row) {
    kx_test::temp_folder tmp;
    traced_save save(row, tmp.path);
    const std::vector<kx_test::traced_call> calls = save.run("");
    const size_t done = kx_test::first_write_of(calls, "SAVE DONE");
    ASSERT_LT(done, calls.size()) << traced_save::said(calls);
    EXPECT_EQ(kx_test::durability_faults(calls, done, save.dir), "");
    size_t flushes = 0;
    for (size_t i = 0; i < done; ++i)
      if (calls[i].name == "fsync" && !calls[i].failed) ++flushes;
    ASSERT_GT(flushes, 0u);
    for (size_t n = 1; n <= flushes; ++n) {
      SCOPED_TRACE("flush " + std::to_string(n) + " of " + std::to_string(flushes) + " fails");
      save.expect_failed(save.run("inject=fsync:error=EIO:when=" + std::to_string(n)));
    }
  };
  for (const writer_row& row : rows) {
    SCOPED_TRACE(row.writer);
    check(row);
  }
}

// The same saves on a small file system of their own made full, or read-only: each says it failed
// and why, and the old file stays whole.
TEST(SavesDurable, ASaveOnAFullOrReadOnlyDiskIsSaidAndLeavesTheOldFile) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const writer_row& row : rows)
    for (const bool full : {true, false}) {
      if (full && !row.needs_space) continue;
      SCOPED_TRACE(std::string(row.writer) + (full ? " on a full disk" : " in a read-only folder"));
      kx_test::temp_folder tmp;
      std::string why;
      const bool ran = kx_test::run_in_private_mounts(
          [&] {
            traced_save save(row, tmp.path);
            kx_test::small_fs fs(tmp.path + "/fs", 1 << 20);
            ASSERT_TRUE(fs.ok()) << fs.why();
            ASSERT_TRUE(fs.bind("inst", save.dir)) << fs.why();
            save.expect_failed(save.run("", [&] {
              if (full) {
                ASSERT_TRUE(fs.fill(0)) << fs.why();
              } else {
                ASSERT_EQ(::mount("none", save.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                    << std::strerror(errno);
              }
            }));
          },
          why);
      if (!ran) GTEST_SKIP() << why;
    }
}

}  // namespace
