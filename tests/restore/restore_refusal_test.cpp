// Backups that must not be restored, and a restore into a fresh installation. Installations are
// made by the real `kxConfig setup`; a good backup of one is damaged (bytes flipped at several
// places), cut at several lengths or replaced by text, and both runs must refuse it with a reason
// while every file of the installation keeps its bytes and time. A backup of installation A
// restored into a fresh installation B (both set up and started once) leaves B with A's records,
// not two of each default.
#include "config/config_backup.h"
#include "config/record_file.h"
#include "configtool/tui/box.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "restore/restore_backup.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::write_bytes;

// An installation prepared by `kxConfig setup` in a folder of its own; `started`: the monitoring
// service has run once in the console (it adds its own report and monitor templates at its first
// start). `enter` makes it the current folder and the store root for the writer and the restore.
struct setup_installation {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string previous;
  explicit setup_installation(bool started = false) {
    const fs::path built = kx_test::binary_path("install");
    fs::create_directories(dir);
    kx_test::install_program_file(kx_test::program_file("kxConfig"), dir + "/kxConfig");
    const uint16_t web_port = kx_test::free_port();
    // The first run's CPU monitor samples over 1 s, not 5: the stop waits for a test under way.
    const std::string env = "env KX_PLATFORM_ROOT=" + tmp.path + "/layer KX_SERVICE_MANAGER=local "
                            "KX_SERVICE_EXIT_WAIT_MS=20 KX_CPU_SAMPLE_SECONDS=1 KX_WEB_PORT=" +
                            std::to_string(web_port) + " ";
    const std::string cmd = "cd " + dir + " && " + env + "./kxConfig setup >" + tmp.path + "/setup.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_all(tmp.path + "/setup.out");
    if (started) {
      for (const char* name : {"kxservice", "libkx_snmplib.so"}) kx_test::install_program_file(built / name, fs::path(dir) / name);
      for (const char* folder : {"internal", "wwwroot"})
        fs::copy(built / folder, fs::path(dir) / folder, fs::copy_options::recursive);
      const pid_t pid = ::fork();
      if (pid == 0) {
        const std::string run = "cd " + dir + " && exec " + env + "./kxservice debug >" + tmp.path + "/srv.out 2>&1";
        ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // The service serves once its first start has written every record it makes.
      EXPECT_TRUE(kx_test::wait_for([&] { return kx_test::tcp_answers(web_port); }, 120000))
          << read_all(tmp.path + "/srv.out");
      ::kill(pid, SIGTERM);
      EXPECT_EQ(kx_test::program_installation::wait_exit(pid, 60000), 0) << read_all(tmp.path + "/srv.out");
    }
    char buf[PATH_MAX];
    previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  }
  ~setup_installation() { [[maybe_unused]] int rc = ::chdir(previous.c_str()); }
  void enter() const {
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    config_set_store_root(".");
  }
  std::string path(const std::string& n) const { return dir + "/" + n; }
  // A backup of the installation (entered) beside its folder; its path.
  std::string back_up(const std::string& name) const {
    const std::string archive = tmp.path + "/" + name;
    EXPECT_TRUE(config_backup_write_file(archive, nullptr, nullptr, 0, nullptr));
    return archive;
  }
  // Every file below the folder with its bytes and modification time (the logs aside).
  std::map<std::string, std::string> files(const std::string& below = "") const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir + below)) {
      const std::string rel = fs::relative(e.path(), dir).string();
      if (rel.starts_with("logs") || !e.is_regular_file()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out[rel] = read_all(e.path().string()) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }
  // The record files below config (certificates and the credentials database aside) by name.
  std::map<std::string, std::string> records() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/config"))
      if (e.is_regular_file() && e.path().extension() == ".x")
        out[fs::relative(e.path(), dir).string()] = read_all(e.path().string());
    return out;
  }
};

// One check run or restore run of `archive` (with config.xml); answers what it logged.
struct run_result {
  bool accepted = false, complete = false;
  std::string log;
};
run_result run_restore(const std::string& archive, bool restore, tui::box_answerer* boxes = nullptr) {
  kxrestore::restore_options o;
  o.archive = archive;
  o.restore = restore;
  o.config_xml = true;
  o.boxes = boxes;
  run_result r;
  r.accepted = kxrestore::restore_backup(o, r.log, &r.complete);
  return r;
}

void add_record(const std::string& xml, int64_t id) {
  xml_ptr tree(xml_parse(xml.c_str()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(config_write_object_file(tree.release(), true, id));
}

TEST(RestoreRefusal, DamagedTruncatedAndForeignFilesChangeNothing) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  const std::string good_path = inst.back_up("good.kxbackup");
  const std::string good = read_all(good_path);
  ASSERT_GT(good.size(), 2000u);
  // The installation differs from the backup, so a restore would change it.
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>changed</name></ui></nv></r>", 501);
  fs::remove(inst.path("config/serversettings.x"));
  const std::map<std::string, std::string> before = inst.files();

  auto flipped = [&](size_t at, size_t count) {
    std::string b = good;
    for (size_t i = at; i < at + count && i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
    return b;
  };
  struct damage {
    std::string what, bytes, reason;
  };
  const std::vector<damage> cases = {
      {"marks flipped", flipped(0, 4), "is not a Kestrix backup file: it does not begin with a backup's marks"},
      {"digest flipped", flipped(100, 16), "is damaged: its contents do not match the checksum in its header"},
      {"table offset flipped", flipped(28, 4), "ends at byte"},
      {"200 bytes of the data flipped", flipped(good.size() / 3, 200), "is damaged: its contents do not match"},
      {"one byte of the data flipped", flipped(good.size() / 2, 1), "is damaged: its contents do not match"},
      {"a name in the entry table flipped", flipped(good.size() - 100, 3), "is damaged: its contents do not match"},
      {"the last byte flipped", flipped(good.size() - 1, 1), "is damaged: its contents do not match"},
      {"empty", "", "is not a whole Kestrix backup: it holds 0 bytes"},
      {"cut in the header", good.substr(0, 100), "is not a whole Kestrix backup: it holds 100 bytes"},
      {"only the header", good.substr(0, 132), "is incomplete: it holds 132 bytes"},
      {"cut in the data", good.substr(0, good.size() / 2), "is incomplete"},
      {"one byte short", good.substr(0, good.size() - 1), "is incomplete"},
      {"a byte too many", good + "x", "is damaged: its entry table"},
      {"a text file", std::string("This is not a backup, just a text file named like one.\n", 56) + std::string(300, 'a'),
       "is not a Kestrix backup file"},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = inst.tmp.path + "/bad.kxbackup";
    write_bytes(archive, c.bytes);
    for (const bool restore : {false, true}) {
      const auto [accepted, complete, log] = run_restore(archive, restore);
      EXPECT_FALSE(accepted);
      EXPECT_FALSE(complete);
      EXPECT_TRUE(log.starts_with("1:")) << log;
      EXPECT_NE(log.find(archive), std::string::npos) << log;
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
      EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // one line
    }
    EXPECT_EQ(inst.files(), before);
  }

  // The good backup itself restores what was changed.
  const run_result good_run = run_restore(good_path, true);
  EXPECT_TRUE(good_run.complete) << good_run.log;
  EXPECT_TRUE(fs::exists(inst.path("config/serversettings.x")));
}

// A file that cannot be made stops the restore before anything is put in place.
TEST(RestoreRefusal, AFolderThatCannotBeMadeChangesNothing) {
  setup_installation inst;
  inst.enter();
  const std::string archive = inst.back_up("b.kxbackup");
  fs::remove_all(inst.path("config/users"));
  write_bytes(inst.path("config/users"), "a file where the folder belongs");
  fs::remove(inst.path("config/serversettings.x"));
  const std::map<std::string, std::string> before = inst.files();
  const auto [accepted, complete, log] = run_restore(archive, true);
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(log.starts_with("1:Could not create directory [.\\config\\users] unable to restore ")) << log;
  EXPECT_NE(log.find("Nothing was restored."), std::string::npos) << log;
  EXPECT_EQ(inst.files(), before);
}

// A file that cannot be put in place stops the restore there; the log names what was restored and
// what not, and no temporary file is left behind.
TEST(RestoreRefusal, AFileThatCannotBePutInPlaceStopsTheRestore) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  const std::string archive = inst.back_up("b.kxbackup");
  fs::remove(inst.path("config/monitors/501.x"));
  write_bytes(inst.path("config/monitors/501.x/inside"), "a folder where the record belongs");
  const auto [accepted, complete, log] = run_restore(archive, true);
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(complete);
  EXPECT_NE(log.find("1:Could not create file [.\\config\\monitors\\501.x] unable to restore this file ("),
            std::string::npos)
      << log;
  const size_t stop = log.find("1:The restore stopped at this error: ");
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_NE(log.find(" files were restored; not restored: 501.x, ", stop), std::string::npos) << log;
  EXPECT_EQ(log.find("Restore Complete"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(inst.dir))
    EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}

TEST(RestoreRefusal, AFreshInstallationGetsTheBackupsRecordsInsteadOfItsDefaults) {
  setup_installation a(true);
  a.enter();
  add_record("<r><typeid>35</typeid><id>501</id><parentid>0</parentid><nv><ui><name>extra</name></ui></nv></r>", 501);
  const std::string archive = a.back_up("a.kxbackup");
  const std::map<std::string, std::string> records_of_a = a.records();

  setup_installation b(true);
  b.enter();
  const std::map<std::string, std::string> fresh = b.records();
  run_result r = run_restore(archive, false);
  ASSERT_TRUE(r.accepted);
  const std::string& log = r.log;
  EXPECT_NE(log.find("2:This installation holds only the defaults of its first run (the group \"Default "
                     "SmartGroups\" with 15 SmartGroups, the device \"Kestrix Host\" with "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("2:The backup's system report and monitor templates replace this installation's "),
            std::string::npos)
      << log;
  EXPECT_EQ(b.records(), fresh);  // the check run writes nothing

  // A restore that stops halfway keeps every default of B (the backup's records stand beside them).
  const std::string blocked = b.path(records_of_a.rbegin()->first);
  fs::remove(blocked);
  write_bytes(blocked + "/inside", "a folder where a record belongs");
  r = run_restore(archive, true);
  EXPECT_FALSE(r.complete);
  EXPECT_NE(log.find("1:The restore stopped at this error: "), std::string::npos) << log;
  for (const auto& [name, bytes] : fresh)
    for (const char* kept : {"config/filters/", "config/monitors/", "config/rtemplates/"})
      if (name.starts_with(kept)) {
        EXPECT_TRUE(fs::exists(b.path(name))) << name;
      }
  fs::remove_all(blocked);
  // Run again, the restore still finds B's defaults beside the backup's records and replaces them.

  // The accounts of both first runs share their names: the restore asks, and Yes keeps A's.
  tui::scripted_answerer boxes({tui::id_yes, tui::id_yes, tui::id_yes, tui::id_yes});
  r = run_restore(archive, true, &boxes);
  EXPECT_TRUE(r.complete) << log;
  EXPECT_NE(log.find("3:The defaults of this installation's first run were removed"), std::string::npos) << log;
  EXPECT_EQ(b.records(), records_of_a);

  // Restored again, nothing counts as first-run defaults (every record is the backup's): nothing
  // is removed, and the records stay A's.
  r = run_restore(archive, false);
  EXPECT_EQ(log.find("defaults of its first run"), std::string::npos) << log;
  EXPECT_TRUE(run_restore(archive, true).complete);
  EXPECT_EQ(b.records(), records_of_a);
}

// An installation with a record of the user's own beside the defaults keeps its defaults.
TEST(RestoreRefusal, AnInstallationWithRecordsOfItsOwnKeepsThem) {
  setup_installation a;
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b;
  b.enter();
  add_record("<r><typeid>3899979</typeid><id>777</id><parentid>0</parentid><nv><ui><name>Mine</name></ui></nv></r>",
             777);
  const std::map<std::string, std::string> before = b.records();
  const run_result r = run_restore(archive, true);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.log.find("first run"), std::string::npos) << r.log;
  for (const auto& [name, bytes] : before)
    for (const char* kept : {"config/filters/", "config/monitors/", "config/rtemplates/"})
      if (name.starts_with(kept)) {
        EXPECT_TRUE(fs::exists(b.path(name))) << name;
      }
}

}  // namespace
