// Restores killed on their way: a backup of installation A restored into a fresh and into a used
// installation B (both made by the real `kxConfig setup`), the restore run in a child process that
// is killed (SIGKILL) at its question box, while it stages files, right after its plan is written,
// and between the steps that put files in place and remove what makes way; every question is
// answered No. The next start (kxrestore's resume, or the monitoring service's start in the
// console) must leave B's records exactly as they were before or exactly as an uninterrupted
// restore leaves them, and say which; the service names it in its log and on the sign-in page.
#include "config/restore_journal.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "harness/restore_terminal.h"
#include "harness/temp_folder.h"
#include "tests/restore/restore_installs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::setup_installation;

// Where the child dies: the n-th step of that name, or at the first question ("ask").
struct kill_point {
  const char* step;
  size_t nth;
  bool decided;  // the plan was written: the restore completes
};
kill_point g_point{};
size_t g_seen = 0;

void die_at(const char* step, std::string_view) {
  if (std::strcmp(step, g_point.step) == 0 && ++g_seen == g_point.nth) ::kill(::getpid(), SIGKILL);
}

// Answers No, or dies at the first question when asked to.
struct no_answerer final : tui::box_answerer {
  int ask(const tui::box_request&) override {
    if (std::strcmp(g_point.step, "ask") == 0) ::kill(::getpid(), SIGKILL);
    return tui::id_no;
  }
};

// Answers Yes: an account of the backup's replaces the installation's of that name.
struct yes_answerer final : tui::box_answerer {
  int ask(const tui::box_request&) override { return tui::id_yes; }
};

// Restores `archive` into `folder` in a child process that dies at `point`; true when it died there.
bool killed_restore(const std::string& folder, const std::string& archive, const kill_point& point,
                    bool answer_yes = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(2);
    config_set_store_root(".");
    g_point = point;
    g_seen = 0;
    restore_set_step_observer(die_at);
    no_answerer no;
    yes_answerer yes;
    kx_test::run_restore(archive, true, answer_yes ? static_cast<tui::box_answerer*>(&yes) : &no);
    ::_exit(3);  // the point was never reached
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string in_folder(const std::string& folder, const std::function<std::string()>& fn) {
  char buf[PATH_MAX];
  const std::string previous = ::getcwd(buf, sizeof buf) ? buf : "/";
  EXPECT_EQ(::chdir(folder.c_str()), 0);
  config_set_store_root(".");
  std::string out = fn();
  [[maybe_unused]] int rc = ::chdir(previous.c_str());
  return out;
}

TEST(RestoreInterrupted, EveryKillLeavesTheStateBeforeOrTheRestoredOne) {
  setup_installation a(true);
  a.enter();
  kx_test::add_record("<r><typeid>35</typeid><id>501</id><parentid>0</parentid><nv><ui><name>A's own</name></ui></nv></r>",
                      501);
  const std::string archive = a.back_up("a.kxbackup");

  for (const bool used : {false, true}) {
    SCOPED_TRACE(used ? "into a used installation" : "into a fresh installation");
    setup_installation b(true);
    if (used) {
      b.enter();
      // The user's own monitor on the first run's device, and a SmartGroup of the user's.
      const auto groups = b.records();
      int64_t device = 0;
      for (const auto& [name, bytes] : groups)
        if (name.starts_with("config/groups/") && bytes.size() > 0) {
          int64_t id = 0;
          uint32_t type = 0;
          if (config_read_object_file(b.path(name), &id, &type, nullptr) && type == 3899973) device = id;
        }
      ASSERT_NE(device, 0);
      kx_test::add_record("<r><typeid>35</typeid><id>777</id><parentid>" + std::to_string(device) +
                              "</parentid><nv><ui><name>Mine</name></ui></nv></r>",
                          777);
      kx_test::add_record("<r><typeid>3899979</typeid><id>778</id><parentid>0</parentid><nv><ui><name>My SmartGroup</name></ui></nv></r>",
                          778);
    }
    const auto before = b.records();
    // The outcome of an uninterrupted restore with the same answers.
    const std::string reference = b.copy("reference");
    g_point = {"none", 0, false};
    no_answerer boxes;
    const std::string log = in_folder(reference, [&] { return kx_test::run_restore(archive, true, &boxes).log; });
    const auto restored = b.records(reference);
    ASSERT_NE(restored, before) << log;
    if (used) {
      EXPECT_TRUE(restored.count("config/monitors/777.x")) << log;
      EXPECT_TRUE(restored.count("config/filters/778.x")) << log;
    }

    for (const kill_point& p : {kill_point{"ask", 1, false}, kill_point{"stage", 40, false}, kill_point{"commit", 1, true},
                                kill_point{"put", 50, true}, kill_point{"remove", 1, true}}) {
      SCOPED_TRACE(std::string(p.step) + " " + std::to_string(p.nth));
      const std::string work = b.copy("work");
      ASSERT_TRUE(killed_restore(work, archive, p));
      // The restore tool's next start.
      std::string what;
      restore_resumed resumed = restore_resumed::nothing;
      in_folder(work, [&] {
        resumed = restore_resume("kxrestore", false, what);
        return std::string();
      });
      if (p.decided) {
        EXPECT_EQ(resumed, restore_resumed::completed) << what;
        EXPECT_NE(what.find("kxrestore completed the restore of " + archive), std::string::npos) << what;
        EXPECT_EQ(b.records(work), restored);
      } else {
        // At the question nothing was staged yet: there is nothing to undo.
        EXPECT_EQ(resumed, std::string(p.step) == "ask" ? restore_resumed::nothing : restore_resumed::undone) << what;
        EXPECT_EQ(b.records(work), before);
      }
      EXPECT_FALSE(fs::exists(work + "/restoring"));
      EXPECT_EQ(read_all(work + "/restore.notice").empty(), resumed == restore_resumed::nothing);
    }

    // Killed between two puts, and the monitoring service's start completes it and says so in its
    // log and on the sign-in page (the restored config.xml binds A's port).
    if (!used) continue;
    const std::string work = b.copy("work");
    ASSERT_TRUE(killed_restore(work, archive, {"put", 20, true}));
    std::string page;
    b.serve(
        [&](uint16_t port) {
          const std::string cmd = "/usr/bin/python3 -c \"import http.client; c = http.client.HTTPConnection('127.0.0.1', " +
                                  std::to_string(port) + ", timeout=30); c.request('GET', '/login_form.htm?noautologin'); "
                                  "r = c.getresponse(); print(r.status, r.getheaders()); print(r.read().decode())\" >" + b.tmp.path + "/page.html";
          EXPECT_EQ(std::system(cmd.c_str()), 0);
          page = read_all(b.tmp.path + "/page.html");
        },
        work, a.web_port);
    EXPECT_NE(page.find("id=\"restorenotice\""), std::string::npos) << page;
    EXPECT_NE(page.find("start completed the restore of"), std::string::npos) << page;
    const std::string service_log = read_all(work + "/logs/KestrixSrv_log.txt");
    EXPECT_NE(service_log.find("restore: The last restore of a backup was interrupted"), std::string::npos);
    // The restored config.xml kept B's certificate: the web server has its TLS credentials.
    EXPECT_EQ(service_log.find("ssl is not available"), std::string::npos);
    EXPECT_FALSE(fs::exists(work + "/restoring"));
    for (const std::string& name : {std::string("config/monitors/501.x"), std::string("config/filters/778.x")})
      if (restored.count(name)) {
        EXPECT_TRUE(fs::exists(work + "/" + name)) << name;
      }
  }
}

// Every folder below the installation (the logs aside) with its mode and owner.
std::map<std::string, std::string> folders_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel.starts_with("logs") || !e.is_directory()) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[rel] = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  }
  return out;
}

std::vector<std::string> g_folders;
void note_folder_step(const char* step, std::string_view path) {
  if (std::strcmp(step, "folder") == 0) g_folders.emplace_back(path);
}

// Killed while it prepares, after it made or changed folders and before its plan: the next start
// of kxrestore, or the monitoring service's start, takes back the folders it made and the mode of
// the one it made private, leaves those that held files as they were, and says what it did; the
// next restore then completes.
TEST(RestoreInterrupted, AKillWhileStagingLeavesNoFolderBehind) {
  setup_installation a(true);
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b(false);
  // The accounts' folder as a user may have left it: the restore makes it private again.
  fs::permissions(b.path("config/users"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto before = b.records();
  const auto folders_before = folders_of(b.dir);
  const std::string reference = b.copy("reference");
  restore_set_step_observer(note_folder_step);
  g_folders.clear();
  yes_answerer yes;
  g_point = {"none", 0, false};
  const std::string log = in_folder(reference, [&] { return kx_test::run_restore(archive, true, &yes).log; });
  restore_set_step_observer(nullptr);
  const auto restored = b.records(reference);
  ASSERT_NE(restored, before) << log;
  // The restore makes folders (the monitor templates' at least) and changes the accounts' one.
  ASSERT_NE(folders_of(reference), folders_before);
  ASSERT_GE(g_folders.size(), 2u);

  std::vector<kill_point> points;
  for (size_t n = 1; n <= g_folders.size(); ++n) points.push_back({"folder", n, false});
  points.push_back({"stage", 1, false});
  bool by_service = false;
  for (const kill_point& p : points) {
    SCOPED_TRACE(std::string(p.step) + " " + std::to_string(p.nth) + (by_service ? " (service start)" : ""));
    const std::string work = b.copy("work");
    ASSERT_TRUE(killed_restore(work, archive, p, true));
    std::string what;
    restore_resumed resumed = restore_resumed::nothing;
    in_folder(work, [&] {
      if (by_service) {
        EXPECT_TRUE(restore_journal_startup(what));
        what = restore_start_notice();
        resumed = restore_resumed::undone;
      } else {
        resumed = restore_resume("kxrestore", false, what);
      }
      return std::string();
    });
    EXPECT_EQ(resumed, restore_resumed::undone) << what;
    EXPECT_NE(what.find("interrupted before it replaced any file: " +
                        std::string(by_service ? "the monitoring service's start" : "kxrestore") +
                        " took back the files and folders it had prepared"),
              std::string::npos)
        << what;
    EXPECT_EQ(folders_of(work), folders_before);
    EXPECT_EQ(b.records(work), before);
    EXPECT_FALSE(fs::exists(work + "/restoring"));
    by_service = !by_service;
  }

  // A folder made by the restore that holds a file when the preparation is taken back keeps it.
  const std::string work = b.copy("work");
  ASSERT_TRUE(killed_restore(work, archive, {"stage", 1, false}, true));
  ASSERT_TRUE(fs::is_directory(work + "/config/mtemplates"));
  kx_test::write_bytes(work + "/config/mtemplates/mine.txt", "put there meanwhile");
  std::string what;
  in_folder(work, [&] {
    EXPECT_EQ(restore_resume("kxrestore", false, what), restore_resumed::undone) << what;
    return std::string();
  });
  EXPECT_EQ(read_all(work + "/config/mtemplates/mine.txt"), "put there meanwhile");
  EXPECT_FALSE(fs::exists(work + "/restoring"));
  // The next restore completes as an uninterrupted one.
  fs::remove(work + "/config/mtemplates/mine.txt");
  in_folder(work, [&] { return kx_test::run_restore(archive, true, &yes).log; });
  EXPECT_EQ(b.records(work), restored);
  EXPECT_EQ(folders_of(work), folders_of(reference));
}

// The real kxrestore in a terminal, killed (strace, SIGKILL) at the rename of its first staged file,
// after it made its folders: its next start says in a box that it took the preparation back, and
// the installation's folders and records are as before.
TEST(RestoreInterrupted, AKxrestoreKilledWhileStagingIsTakenBackAtItsNextStart) {
  setup_installation a(true);
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b(false);
  const auto before = b.records();
  const auto folders_before = folders_of(b.dir);
  kx_test::restore_terminal term(kx_test::program_file("kxrestore"), "", {});
  const std::string screens = kx_test::binary_path("tests/restore/screens/KilledWhileStaging");
  const std::string to_restore = kx_test::restore_steps(archive);
  // Which rename puts the first staged file down, from an uninterrupted run on a copy.
  const std::string reference = b.copy("reference"), trace = term.path("renames");
  std::string why;
  EXPECT_EQ(term.drive(to_restore + "expect Restore Complete\n",
                       reference, "strace -f -qq -o " + trace + " -e trace=rename,renameat,renameat2", screens + "-reference",
                       why),
            0)
      << why;
  ASSERT_NE(folders_of(reference), folders_before);  // the restore makes folders
  size_t nth = 0, at = 0;
  std::istringstream calls(read_all(trace));
  for (std::string line; std::getline(calls, line);)
    if (line.find("rename") != std::string::npos && line.find(" = ") != std::string::npos) {
      ++nth;
      if (at == 0 && line.find("restoring/f0") != std::string::npos) at = nth;
    }
  ASSERT_NE(at, 0u) << read_all(trace);

  EXPECT_EQ(term.drive(to_restore + "exit 137\n", b.dir,
                       "strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 "
                       "-e inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(at),
                       screens + "-killed", why),
            0)
      << why;
  ASSERT_TRUE(fs::exists(b.path("restoring")));
  EXPECT_NE(folders_of(b.dir), folders_before);
  EXPECT_EQ(term.drive("expect file: kxrestore took back the files and folders it had prepared\n"
                       "send \\r\n"
                       "expect Select the backup file you would like to restore.\n"
                       "send \\x1b\n"
                       "expect Are you sure you want to Exit?\n"
                       "send y\n"
                       "exit 0\n",
                       b.dir, "", screens + "-next", why),
            0)
      << why;
  EXPECT_EQ(folders_of(b.dir), folders_before);
  EXPECT_EQ(b.records(), before);
  EXPECT_FALSE(fs::exists(b.path("restoring")));
  EXPECT_NE(read_all(b.path("logs/kxrestore_log.txt")).find("kxrestore took back the files and folders it had prepared"),
            std::string::npos);
}

// The journal on its own: a decided plan whose step cannot be done keeps the service from starting
// on half a backup (and says why), and is completed once the cause is gone; a preparation without
// a plan is removed and leaves a notice that nothing was restored.
TEST(RestoreInterrupted, APlanThatCannotBeCompletedStopsTheServiceStart) {
  kx_test::temp_folder dir;
  in_folder(dir.path, [&] {
    kx_test::write_bytes(dir.path + "/config/monitors/5.x/inside", "a folder where the record belongs");
    kx_test::write_bytes(dir.path + "/config/monitors/6.x", "old record");
    EXPECT_TRUE(restore_stage_begin());
    MemQ bytes;
    bytes.append("new record");
    EXPECT_TRUE(file_replace(restore_staged_path("f0"), bytes, false));
    EXPECT_TRUE(file_replace(restore_staged_path("f1"), bytes, false));
    restore_plan plan;
    plan.backup = "/backups/b.kxbackup";
    plan.started = 1700000000;
    plan.puts = {{"f0", ".\\config\\monitors\\5.x"}, {"f1", ".\\config\\monitors\\7.x"}};
    plan.removes = {".\\config\\monitors\\6.x"};
    EXPECT_TRUE(restore_plan_commit(plan));
    std::string why;
    EXPECT_FALSE(restore_journal_startup(why));
    EXPECT_NE(why.find("could not complete the restore of /backups/b.kxbackup (begun 2023-11-14 22:13:20 UTC): the "
                       "file .\\config\\monitors\\5.x could not be put in place"),
              std::string::npos)
        << why;
    EXPECT_TRUE(fs::exists(dir.path + "/restoring/plan"));
    EXPECT_EQ(read_all(dir.path + "/config/monitors/6.x"), "old record");  // the plan's order: nothing further

    fs::remove_all(dir.path + "/config/monitors/5.x");
    EXPECT_TRUE(restore_journal_startup(why));
    EXPECT_EQ(read_all(dir.path + "/config/monitors/5.x"), "new record");
    EXPECT_EQ(read_all(dir.path + "/config/monitors/7.x"), "new record");
    EXPECT_FALSE(fs::exists(dir.path + "/config/monitors/6.x"));
    EXPECT_FALSE(fs::exists(dir.path + "/restoring"));
    EXPECT_NE(restore_start_notice().find("the monitoring service's start completed the restore of "
                                          "/backups/b.kxbackup"),
              std::string::npos)
        << restore_start_notice();
    EXPECT_NE(restore_start_notice().find("Run kxrestore again"), std::string::npos);

    // Staged, never decided: removed, and the installation is as it was.
    restore_notice_remove();
    EXPECT_TRUE(restore_stage_begin());
    EXPECT_TRUE(file_replace(restore_staged_path("f0"), bytes, false));
    EXPECT_TRUE(restore_journal_startup(why));
    EXPECT_FALSE(fs::exists(dir.path + "/restoring"));
    EXPECT_NE(restore_notice_read().find("interrupted before it replaced any file"), std::string::npos);
    EXPECT_EQ(restore_start_notice(), restore_notice_read());
    return std::string();
  });
}

// In a terminal as an administrator runs it: the terminal closes, or Ctrl-C is pressed, while the
// question about an account of the same name is open (nothing has changed), and a restore killed after its plan was
// written is completed at kxrestore's next start, which says so and then forgets the notice.
TEST(RestoreInterrupted, InATerminal) {
  setup_installation a(true);
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b(true);
  const auto before = b.records();
  kx_test::restore_terminal term(kx_test::program_file("kxrestore"), "", {});
  const std::string screens = kx_test::binary_path("tests/restore/screens/InATerminal");
  std::string why;
  EXPECT_EQ(term.drive("expect Select the backup file you would like to restore.\n"
                       "send " + archive + "\n"
                       "send \\x1bn\n"
                       "expect Backup Summary\n"
                       "send \\x1bn\n"
                       "expect The following table displays any warnings detected before the restore\n"
                       "expect warn      config.xml of this installation will be replaced\n"
                       "send \\x1b[6~\n"
                       "expect warn      The restore removes\n"
                       "send \\x1b[6~\n"
                       "expect warn      The backup's user \"admin\" has the name of this installation's\n"
                       "send \\x1br\n"
                       "expect already exists\n",  // the terminal closes here
                       "-configxml " + b.dir, "", screens, why),
            0)
      << why;
  // kxrestore ends with its terminal; until then it holds the service's lock.
  EXPECT_TRUE(kx_test::wait_for([&] {
    return std::system(("flock -n -x " + b.path("kxservice.lock") + " true").c_str()) == 0;
  }, 30000));
  EXPECT_EQ(b.records(), before);
  EXPECT_FALSE(fs::exists(b.path("restoring")));
  // Ctrl-C at the same question.
  EXPECT_EQ(term.drive(kx_test::restore_steps_to_restore(archive) +
                       "expect already exists\n"
                       "send \\x03\n"
                       "pause 0.5\n",
                       "-configxml " + b.dir, "", screens + "-ctrl-c", why),
            0)
      << why;
  EXPECT_TRUE(kx_test::wait_for([&] {
    return std::system(("flock -n -x " + b.path("kxservice.lock") + " true").c_str()) == 0;
  }, 30000));
  EXPECT_EQ(b.records(), before);
  EXPECT_FALSE(fs::exists(b.path("restoring")));

  // The reference: the same restore uninterrupted (No to each question).
  const std::string reference = b.copy("reference");
  no_answerer boxes;
  g_point = {"none", 0, false};
  in_folder(reference, [&] { return kx_test::run_restore(archive, true, &boxes).log; });
  ASSERT_TRUE(killed_restore(b.dir, archive, {"put", 10, true}));
  EXPECT_NE(b.records(), before);
  EXPECT_EQ(term.drive("expect replace files: kxrestore completed the restore of\n"
                       "expect Kestrix Backup Restoration Application\n"
                       "send \\r\n"
                       "expect Select the backup file you would like to restore.\n"
                       "send \\x1b\n"
                       "expect Are you sure you want to Exit?\n"
                       "send y\n"
                       "exit 0\n",
                       b.dir, "", screens + "-resumed", why),
            0)
      << why;
  EXPECT_EQ(b.records(), b.records(reference));
  EXPECT_FALSE(fs::exists(b.path("restore.notice")));
  EXPECT_NE(read_all(b.path("logs/kxrestore_log.txt")).find("kxrestore completed the restore of " + archive),
            std::string::npos);
}

// A service started while kxrestore completes an interrupted restore at its start (strace stops
// kxrestore right after the first file it puts in place): kxrestore holds the service's lock
// meanwhile, so the real service refuses to run instead of completing the same plan beside it, and
// kxrestore, let go on, completes it as an uninterrupted restore leaves it.
TEST(RestoreInterrupted, AServiceStartedWhileKxrestoreCompletesARestoreRefusesToRun) {
  setup_installation a(true);
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b(true);
  kx_test::restore_terminal term(kx_test::program_file("kxrestore"), "", {});
  const std::string reference = b.copy("reference");
  no_answerer boxes;
  g_point = {"none", 0, false};
  in_folder(reference, [&] { return kx_test::run_restore(archive, true, &boxes).log; });
  ASSERT_TRUE(killed_restore(b.dir, archive, {"put", 10, true}));

  // Run by the driver once kxrestore is started: waits for its stop, tries the lock and the
  // service, and lets kxrestore go on.
  const std::string trace = term.path("trace"), result = term.path("while-stopped");
  kx_test::write_bytes(term.path("while-stopped.sh"),
                       kx_test::wait_for_stopped_restore(trace) +
                       "flock -n -x " + b.path("kxservice.lock") + " true; echo lock=$? >" + result + "\n"
                       "(cd " + b.dir + " && " + b.env + " ASAN_OPTIONS=detect_leaks=0 timeout 30 ./kxservice debug "
                       ">" + term.path("srv.out") + " 2>&1; echo service=$? >>" + result + ")\n"
                       "kill -CONT $c\n");
  const std::string prefix = "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                             " -e trace=rename -e signal=SIGSTOP -e inject=rename:signal=STOP:when=1";
  std::string why;
  EXPECT_EQ(term.drive("run sh " + term.path("while-stopped.sh") + "\n"
                       "expect replace files: kxrestore completed the restore of\n"
                       "expect Kestrix Backup Restoration Application\n"
                       "send \\r\n"
                       "expect Select the backup file you would like to restore.\n"
                       "send \\x1b\n"
                       "expect Are you sure you want to Exit?\n"
                       "send y\n"
                       "exit 0\n",
                       b.dir, prefix, kx_test::binary_path("tests/restore/screens/ServiceStartedWhileResuming"), why),
            0)
      << why;
  // The lock was held (flock's 1), and the service ended at once with 1 (not timeout's 124).
  EXPECT_EQ(read_all(result), "lock=1\nservice=1\n") << read_all(term.path("srv.out"));
  EXPECT_NE(read_all(term.path("srv.out"))
                .find("A restore of this installation is under way (kxrestore holds kxservice.lock): Kestrix "
                      "Monitoring Services was not started."),
            std::string::npos)
      << read_all(term.path("srv.out"));
  EXPECT_EQ(b.records(), b.records(reference));
  EXPECT_FALSE(fs::exists(b.path("restoring")));
}

}  // namespace
