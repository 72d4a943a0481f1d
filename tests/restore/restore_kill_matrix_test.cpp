// The real kxrestore in a terminal, killed (strace's SIGKILL injection) at the file-system calls of
// a whole restore: the renames that stage files, write the plan and put files in place, the
// removals that make way and clear the staging folder, the folders it makes and changes. After each
// kill the user runs what comes next, kxrestore again or the monitoring service: every file of the
// installation (its bytes, its mode) and every folder (mode and owner) is then exactly as before
// the restore or exactly as an uninterrupted restore leaves it, never a mix, and the service starts
// on it. The same steps met by a stop signal or the terminal's closing, and Ctrl-C while it stages
// files or puts them in place.
#include "harness/restore_terminal.h"
#include "harness/temp_folder.h"
#include "tests/restore/restore_installs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::setup_installation;

// Every file and folder below `dir` with what decides its use: a file's mode and bytes (by
// digest), a folder's mode and owner. The logs, the locks the programs hold and the restore's
// notice (which says what happened) aside.
std::map<std::string, std::string> tree_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel.starts_with("logs") || rel.ends_with(".lock") || rel == "restore.notice") continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) what += " " + std::to_string(std::hash<std::string>{}(read_all(e.path().string())));
    else if (!S_ISDIR(st.st_mode)) what += " kind " + std::to_string(st.st_mode & S_IFMT);
    out[rel] = what;
  }
  return out;
}

// The entries in which two trees differ, for the failure message.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [n, v] : a) names.insert(n);
  for (const auto& [n, v] : b) names.insert(n);
  std::string out;
  size_t shown = 0;
  for (const std::string& n : names) {
    const auto x = a.find(n), y = b.find(n);
    const std::string l = x == a.end() ? "(none)" : x->second, r = y == b.end() ? "(none)" : y->second;
    if (l != r && ++shown <= 12) out += "  " + n + ": " + l + " / " + r + "\n";
  }
  return shown > 12 ? out + "  ... " + std::to_string(shown - 12) + " more\n" : out;
}

// One traced call of kxrestore's main thread: the call's name, which of its kind it was (from 1),
// and whether the restore's plan was written before it.
struct traced_call {
  std::string name;
  size_t nth = 0;
  bool decided = false;
  std::string line;
  bool page = false;  // the result page's drawing
};

constexpr const char* kTraced = "rename,renameat2,unlink,mkdir,rmdir,chmod";
// Traced beside them in the reference run, for the moment the result page is drawn.
constexpr const char* kPageTraced = ",write -s 65536";

// Whether a traced call stages a file of the backup.
bool stages(const traced_call& c) {
  return !c.decided && c.name.starts_with("rename") && c.line.find("restoring/f") != std::string::npos &&
         c.line.find("restoring/folders") == std::string::npos;
}

// The calls of the thread that wrote the plan, in their order, from strace's output.
std::vector<traced_call> calls_of(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  std::string tid;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (tid.empty() && line.find("restoring/plan\"") != std::string::npos && line.find("rename") != std::string::npos)
      tid = line.substr(0, line.find(' '));
  }
  std::vector<traced_call> out;
  if (tid.empty()) return out;
  std::map<std::string, size_t> counts;
  bool decided = false;
  for (const std::string& line : lines) {
    if (line.substr(0, line.find(' ')) != tid) continue;
    const size_t start = line.find_first_not_of(' ', line.find(' '));
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    const std::string name = line.substr(start, paren - start);
    if (name.find_first_of(" <") != std::string::npos) continue;  // a signal or an exit line
    out.push_back({name, ++counts[name], decided, line});
    if (name.starts_with("rename") && line.find("restoring/plan\"") != std::string::npos && line.find(" = 0") != std::string::npos)
      decided = true;
  }
  return out;
}

// The calls killed at: every one from the first the restore itself makes (the staging folder's)
// to the last, the long runs of staged files and of files put in place sampled at their first,
// their last and every twentieth between.
std::vector<traced_call> kill_points(const std::vector<traced_call>& calls) {
  size_t first = 0;
  while (first < calls.size() && calls[first].line.find("restoring\"") == std::string::npos) ++first;
  std::vector<traced_call> out;
  auto kind = [&](size_t i) {
    const std::string& l = calls[i].line;
    if (!calls[i].name.starts_with("rename")) return std::string(calls[i].name);
    if (l.find("restoring/plan") != std::string::npos || l.find("restoring/folders") != std::string::npos)
      return std::string("journal");
    return std::string(calls[i].decided ? "put" : "stage");
  };
  std::vector<size_t> steps;
  for (size_t i = first; i < calls.size(); ++i)
    if (calls[i].name != "write") steps.push_back(i);
  for (size_t k = 0, run = 0; k < steps.size(); ++k) {
    const size_t i = steps[k];
    run = k > 0 && kind(i) == kind(steps[k - 1]) ? run + 1 : 0;
    const bool last_of_run = k + 1 == steps.size() || kind(steps[k + 1]) != kind(i);
    if (run == 0 || last_of_run || run % 20 == 0) out.push_back(calls[i]);
  }
  // The result page's first drawing, once every step is on disk: what the restore did is on the
  // screen only when that write is done.
  for (size_t i = first; i < calls.size(); ++i) {
    if (calls[i].name == "write" && calls[i].decided && calls[i].line.find("Restore Complete") != std::string::npos) {
      out.push_back(calls[i]);
      out.back().page = true;
      break;
    }
  }
  return out;
}

// The restore the matrices interrupt: installation B, with a record of its own, gets the backup of
// installation A. The uninterrupted run, traced, gives what a whole restore leaves and the calls
// to interrupt it at.
struct traced_restore {
  setup_installation a{true};
  setup_installation b{true};
  kx_test::restore_terminal term{kx_test::program_file("kxrestore"), "", {}};
  std::string archive, to_restore, screens;
  std::string reference;  // the folder the uninterrupted restore went into
  std::map<std::string, std::string> before, restored;
  std::vector<traced_call> points;

  void prepare(const std::string& name) {
    a.enter();
    kx_test::add_record(
        "<r><typeid>35</typeid><id>501</id><parentid>0</parentid><nv><ui><name>A's own</name></ui></nv></r>", 501);
    archive = a.back_up("a.kxbackup");
    b.enter();
    kx_test::add_record(
        "<r><typeid>3899979</typeid><id>778</id><parentid>0</parentid><nv><ui><name>My SmartGroup</name></ui></nv></r>",
        778);
    // The accounts' folder as a user may have left it: the restore makes it private again.
    fs::permissions(b.path("config/users"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    before = tree_of(b.dir);
    screens = kx_test::binary_path("tests/restore/screens/" + name);
    to_restore = kx_test::restore_steps(archive);
    reference = b.copy("reference");
    const std::string trace = term.path("calls");
    std::string why;
    ASSERT_EQ(term.drive(to_restore + "expect Restore Complete\n", reference,
                         std::string("strace -f -qq -o ") + trace + " -e trace=" + kTraced + kPageTraced,
                         screens + "-reference", why),
              0)
        << why;
    restored = tree_of(reference);
    ASSERT_NE(restored, before);
    points = kill_points(calls_of(read_all(trace)));
    ASSERT_GE(points.size(), 10u) << read_all(trace);
  }

  // kxrestore's next run in `work`: it shows `told` (nothing when empty) and is left by Esc; the
  // installation is then `expected` and the notice of what happened is gone, having been shown.
  void next_run(const std::string& work, const std::string& told, const std::map<std::string, std::string>& expected) {
    std::string why;
    EXPECT_EQ(term.drive((told.empty() ? "" : "expect " + told + "\nsend \\r\n") +
                             "expect Select the backup file you would like to restore.\n"
                             "send \\x1b\n"
                             "expect Are you sure you want to Exit?\n"
                             "send y\n"
                             "exit 0\n",
                         work, "", screens + "-next", why),
              0)
        << why;
    const auto now = tree_of(work);
    EXPECT_EQ(now, expected) << differences(now, expected);
    EXPECT_FALSE(fs::exists(work + "/restore.notice"));
    EXPECT_FALSE(fs::exists(work + "/restoring"));
  }
};

// Each matrix's rows run in ctest entries of their own, so that they run beside the other tests
// instead of as one long one: entry k (Rows/RestoreKilled.<matrix>/k) takes every kRowGroups-th kill
// point from the (k+1)-th, and each entry traces the reference restore that names the points and
// keeps its screens in a folder of its own.
constexpr size_t kRowGroups = 3;
class RestoreKilled : public ::testing::TestWithParam<size_t> {
 protected:
  // Whether the row of the n-th kill point (from 1) is this entry's.
  bool ours(size_t n) const { return (n - 1) % kRowGroups == GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Rows, RestoreKilled, ::testing::Range<size_t>(0, kRowGroups));

TEST_P(RestoreKilled, AtEveryStepTheNextRunLeavesTheOldOrTheRestoredInstallation) {
  traced_restore t;
  t.prepare("KilledAtEveryStep" + std::to_string(GetParam()));
  if (HasFatalFailure()) return;
  auto& b = t.b;
  const auto& before = t.before;
  const auto& restored = t.restored;
  bool stage = false, commit = false, put = false, removal = false, page = false;
  for (const traced_call& p : t.points) {
    page = page || p.page;
    stage = stage || stages(p);
    commit = commit || p.line.find("restoring/plan") != std::string::npos;
    put = put || (p.decided && p.name.starts_with("rename"));
    removal = removal || (p.decided && p.name == "unlink" && p.line.find("restoring/") == std::string::npos);
  }
  ASSERT_TRUE(stage && commit && put && removal && page);

  // The page's moment is for kxrestore's next run, which is to tell what the killed one could not.
  const auto service_next = [&](size_t n) { return n % 3 == 0 && !t.points[n - 1].page; };
  // The first decided step that kxrestore's next run follows also has that run's terminal closed.
  size_t untold = 0;
  for (size_t n = 1; n <= t.points.size() && untold == 0; ++n)
    if (t.points[n - 1].decided && !service_next(n)) untold = n;
  size_t n = 0;
  for (const traced_call& p : t.points) {
    if (!ours(++n)) continue;
    const bool by_service = service_next(n);
    SCOPED_TRACE("killed at " + p.line + (by_service ? " (the service's start next)" : " (kxrestore next)"));
    const std::string work = b.copy("work");
    std::string why;
    ASSERT_EQ(t.term.drive(t.to_restore + "exit 137\n", work,
                           std::string("strace -f -qq -o /dev/null -e trace=") + p.name + " -e inject=" + p.name +
                               ":signal=KILL:when=" + std::to_string(p.nth),
                           t.screens + "-killed", why),
              0)
        << why;
    // What tells the next run what happened: the plan of a decided restore, the notice of one that
    // was done before kxrestore said so, the files of a preparation.
    const bool told_done = fs::exists(work + "/restoring/plan") || fs::exists(work + "/restore.notice");
    const bool prepared = fs::exists(work + "/restoring") && !fs::is_empty(work + "/restoring");
    EXPECT_TRUE(!p.decided || told_done);
    const auto& expected = p.decided ? restored : before;
    if (by_service) {
      // The restored config.xml binds A's port.
      b.serve([](uint16_t) {}, work);
      const std::string log = read_all(work + "/logs/KestrixSrv_log.txt");
      if (told_done || prepared) {
        EXPECT_NE(log.find("restore: The last restore of a backup was interrupted"), std::string::npos) << log;
      }
      EXPECT_EQ(b.records(work), b.records(p.decided ? t.reference : b.dir));
      EXPECT_FALSE(fs::exists(work + "/restoring"));
    } else {
      if (n == untold) {
        // The next run completes it, and its terminal closes on the box that says so: its ending
        // says what it did before the run's own stop, and the one after tells it again.
        EXPECT_EQ(t.term.drive("expect kxrestore completed the restore of\nhangup 129\n", work, "",
                               t.screens + "-untold", why),
                  0)
            << why;
        const std::string log = read_all(work + "/logs/kxrestore_log.txt");
        const size_t ended = log.rfind("kxrestore ended: ");
        ASSERT_NE(ended, std::string::npos) << log;
        EXPECT_NE(log.find("kxrestore ended: The last restore of a backup was interrupted after it had begun to replace "
                           "files: kxrestore completed the restore of " + t.archive,
                           ended),
                  std::string::npos)
            << log.substr(ended);
        EXPECT_NE(log.find("so the installation holds the backup's configuration. the terminal went away before the "
                           "restore; nothing was restored",
                           ended),
                  std::string::npos)
            << log.substr(ended);
      }
      t.next_run(work,
                 told_done  ? "kxrestore completed the restore of"
                 : prepared ? "kxrestore took back the files and folders it had prepared"
                            : "",
                 expected);
      // The service starts on what the next run left.
      if (n % 3 == 1) b.serve([](uint16_t) {}, work);
    }
  }
}

// The terminal's hang-up signal, a TERM or Ctrl-C at every step of the restore, and the terminal
// closed there (strace, standing for the shell, stops kxrestore at the call, and the terminal is
// closed while it is stopped: strace takes the hang-up and passes it on as a shell does, and the
// terminal reads and writes no more). The restore is finished first and ends with 0; since nobody
// may have seen its result page, the next run tells that it was completed, and the installation is
// then the restored one.
TEST_P(RestoreKilled, AStopOrAClosedTerminalAtEveryStepFinishesTheRestoreAndTheNextRunTellsIt) {
  traced_restore t;
  t.prepare("StoppedAtEveryStep" + std::to_string(GetParam()));
  if (HasFatalFailure()) return;
  const std::string ended = "kxrestore ended: Restore Complete (" + t.archive + ") (exit code 0)";
  size_t n = 0;
  for (const traced_call& p : t.points) {
    const std::string sig = ++n % 3 == 0 ? "TERM" : n % 3 == 1 ? "HUP" : "INT";
    if (!ours(n)) continue;
    for (const bool closed : {false, true}) {
      SCOPED_TRACE((closed ? "terminal closed at " : "SIG" + sig + " at ") + p.line);
      const std::string work = t.b.copy("work");
      const std::string trace = t.term.path("stop-trace"), pid_file = t.term.path("stopped-pid");
      fs::remove(trace);
      fs::remove(pid_file);
      // Each of its threads is named stopped; the process is their group.
      kx_test::write_bytes(t.term.path("while-stopped.sh"),
                           kx_test::wait_for_stopped_restore(trace) + "awk '/^Tgid:/ {print $2}' /proc/$(echo \"$c\" | "
                                                                      "head -n 1)/status >" + pid_file + "\n");
      const std::string inject = " -e trace=" + p.name + " -e inject=" + p.name + ":signal=" +
                                 (closed ? std::string("STOP") : sig) + ":when=" + std::to_string(p.nth);
      std::string why;
      ASSERT_EQ(t.term.drive(t.to_restore + (closed ? "run sh " + t.term.path("while-stopped.sh") + "\nhangup 129\n"
                                                    : std::string("exit 0\n")),
                             work,
                             "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -I1 -o " + (closed ? trace : "/dev/null") +
                                 (closed ? " -e signal=SIGSTOP" : "") + inject,
                             t.screens + "-stopped", why),
                0)
          << why;
      if (closed) {
        // Let go by the closing, kxrestore finishes on its own.
        const std::string pid = read_all(pid_file);
        ASSERT_FALSE(pid.empty());
        const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
        EXPECT_TRUE(kx_test::wait_for([&] {
          const std::string stat = read_all(proc + "/stat");
          const size_t paren = stat.rfind(')');
          return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
        }));
      }
      const std::string log = read_all(work + "/logs/kxrestore_log.txt");
      EXPECT_NE(log.find(ended), std::string::npos) << log;
      EXPECT_TRUE(fs::exists(work + "/restore.notice"));
      if (n == 1 && !closed) {
        // A next run whose terminal closes while it tells leaves the telling to the one after.
        EXPECT_EQ(t.term.drive("expect kxrestore completed the restore of\nhangup 129\n", work, "",
                               t.screens + "-untold", why),
                  0)
            << why;
        EXPECT_TRUE(fs::exists(work + "/restore.notice"));
      }
      t.next_run(work, "kxrestore completed the restore of", t.restored);
    }
  }
}

// Ctrl-C (SIGINT, sent by strace as the restore stages its files or puts them in place) does not cut
// a restore short: it is finished first, says Restore Complete, and leaves what an uninterrupted one
// leaves.
TEST(RestoreKilled, CtrlCDuringTheRestoreFinishesItFirst) {
  setup_installation a(true);
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b(false);
  const std::string reference = b.copy("reference");
  kx_test::restore_terminal term(kx_test::program_file("kxrestore"), "", {});
  const std::string screens = kx_test::binary_path("tests/restore/screens/CtrlCDuringTheRestore");
  const std::string to_restore = kx_test::restore_steps(archive);
  std::string why;
  ASSERT_EQ(term.drive(to_restore + "expect Restore Complete\n", reference,
                       "strace -f -qq -o " + term.path("calls") + " -e trace=rename", screens + "-reference", why),
            0)
      << why;
  const std::vector<traced_call> calls = calls_of(read_all(term.path("calls")));
  size_t staging = 0, putting = 0;
  for (const traced_call& c : calls) {
    if (stages(c) && staging == 0) staging = c.nth + 2;
    if (c.decided && putting == 0) putting = c.nth + 2;
  }
  ASSERT_TRUE(staging && putting) << read_all(term.path("calls"));
  const auto restored = tree_of(reference);
  for (const size_t at : {staging, putting}) {
    SCOPED_TRACE("SIGINT at rename " + std::to_string(at));
    const std::string work = b.copy("work");
    EXPECT_EQ(term.drive(to_restore + "expect Restore Complete\nexit 0\n", work,
                         "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename "
                         "-e inject=rename:signal=INT:when=" +
                             std::to_string(at),
                         screens + "-stopped", why),
              0)
        << why;
    const auto now = tree_of(work);
    EXPECT_EQ(now, restored) << differences(now, restored);
    EXPECT_NE(read_all(work + "/logs/kxrestore_log.txt").find("Restore Complete"), std::string::npos);
  }
}

}  // namespace
