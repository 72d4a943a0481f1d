/*
 * Checks events, waits on one or several objects, and events shared by name between handles and
 * processes. The unnamed cases look at what a wait takes: a manual event keeps its signal, an
 * automatic one gives it to a single successful wait, and a wait that fails or ends on another
 * object takes nothing from it. The named cases run on a fixture that points the layer root at a
 * fresh temporary folder, so no object of another run is found there. last_error is read right
 * after the call it belongs to, before another call can change it.
 */
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "platform/named_object.h"
#include "platform/waitable.h"
#include "harness/thread_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// The root has to be set before the first named object is made, because the object files are kept
// below it. mkdtemp writes the unique name into tmpl, which is why that is an array and not a
// literal.
class NamedEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_event_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    set_layer_root(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

}  // namespace

TEST(Event, ManualStaysSetUntilResetAutoIsTakenByOneWait) {
  auto manual = event::create(true, false);
  auto autoev = event::create(false, true);
  ASSERT_TRUE(manual && autoev);
  EXPECT_EQ(wait_for_single(*manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(manual->set());
  ASSERT_TRUE(manual->set());
  EXPECT_EQ(wait_for_single(*manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_single(*manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(manual->reset());
  EXPECT_EQ(wait_for_single(*manual, 0), WAIT_TIMEOUT);

  // Initially set; two sets in a row are one signal.
  EXPECT_EQ(wait_for_single(*autoev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_single(*autoev, 0), WAIT_TIMEOUT);
  autoev->set();
  autoev->set();
  // is_set only looks: the signal is still there for the wait that follows.
  EXPECT_TRUE(autoev->is_set());
  EXPECT_EQ(wait_for_single(*autoev, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(autoev->is_set());
}

TEST(Event, OneSetOfAnAutoEventReleasesExactlyOneOfManyWaiters) {
  auto ev = event::create(false, false);
  std::atomic<int> woken{0};
  std::atomic<pid_t> tids[4] = {0, 0, 0, 0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      // The thread id is published before the wait, so that the main thread can look up whether
      // this waiter has reached its poll. Zero means the thread has not started yet.
      tids[i] = ::gettid();
      if (wait_for_single(*ev, 1000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // Set once all four wait; the three left then wait out their second.
  for (auto& tid : tids)
    EXPECT_TRUE(kx_test::within_a_minute([&] { return woken || (tid && kx_test::thread_waits_in_poll(tid)); }));
  ev->set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Event, WaitTimesOutAfterTheGivenTime) {
  auto ev = event::create(true, false);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_single(*ev, 60), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

TEST(Wait, AnyAnswersTheLowestReadyIndexOverEventsSocketsAndProcesses) {
  auto a = event::create(true, false);
  auto b = event::create(false, false);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  fd_waitable readable(p[0]);
  waitable* objs[] = {a.get(), b.get(), &readable};

  EXPECT_EQ(wait_for_multiple(objs, false, 0), WAIT_TIMEOUT);
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  // The byte is never read, so the pipe stays ready at index 2 for the later waits too; a lower
  // index wins over it while its event is set.
  EXPECT_EQ(wait_for_multiple(objs, false, 0), WAIT_OBJECT_0 + 2);
  b->set();
  EXPECT_EQ(wait_for_multiple(objs, false, 0), WAIT_OBJECT_0 + 1);  // takes b
  EXPECT_EQ(wait_for_multiple(objs, false, 0), WAIT_OBJECT_0 + 2);
  a->set();
  b->set();
  EXPECT_EQ(wait_for_multiple(objs, false, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(b->is_set());  // not consumed by a wait that another object ended
  ::close(p[0]);
  ::close(p[1]);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(20000);
    ::_exit(3);
  }
  // The child is not reaped until waitpid below, so its pid cannot pass to another process before
  // it is opened, even if it has already exited.
  auto proc = process_waitable::open(child);
  ASSERT_TRUE(proc);
  auto never = event::create(true, false);
  EXPECT_EQ(wait_for_multiple({never.get(), proc.get()}, false, 5000), WAIT_OBJECT_0 + 1);
  int status = 0;
  // The wait above reports the exit without reaping the child, so its status, 3, can still be
  // collected here.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(Wait, AllTakesEveryObjectOrNone) {
  auto manual = event::create(true, true);
  auto autoev = event::create(false, true);
  auto off = event::create(false, false);
  // One object not ready: time-out, and the ready auto-reset event keeps its signal.
  EXPECT_EQ(wait_for_multiple({manual.get(), autoev.get(), off.get()}, true, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(autoev->is_set());
  EXPECT_EQ(wait_for_multiple({manual.get(), autoev.get()}, true, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(autoev->is_set());
  EXPECT_TRUE(manual->is_set());

  // The last object arrives later: the wait ends then.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    off->set();
  });
  // manual is still set from the start of the test, so only off holds this wait back; when it
  // ends, off, being automatic, is taken.
  EXPECT_EQ(wait_for_multiple({manual.get(), off.get()}, true, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_FALSE(off->is_set());
}

TEST(Wait, RefusesBadArguments) {
  EXPECT_EQ(wait_for_multiple(std::span<waitable* const>(), false, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(wait_for_multiple({nullptr}, false, 0), WAIT_FAILED);
  std::vector<std::unique_ptr<event>> many;
  std::vector<waitable*> ptrs;
  // The bound is inclusive, which makes one object more than the limit. That is refused, and after
  // pop_back exactly MAXIMUM_WAIT_OBJECTS are accepted.
  for (size_t i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
    many.push_back(event::create(true, true));
    ptrs.push_back(many.back().get());
  }
  EXPECT_EQ(wait_for_multiple(ptrs, false, 0), WAIT_FAILED);
  ptrs.pop_back();
  EXPECT_EQ(wait_for_multiple(ptrs, true, 0), WAIT_OBJECT_0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  ::close(p[1]);
  // No descriptor is opened between the close and the wait, so the number still refers to nothing.
  fd_waitable closed(p[0]);
  EXPECT_EQ(wait_for_single(closed, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST(NamedObject, NamesMapToSafeFileNames) {
  struct Case { const char* name; uint32_t err; const char* file; };
  // Bytes such as a backslash, slash, dot or blank become % and two hex digits: the dot, 0x2E,
  // turns into %2E. A name with ../ in it therefore stays one plain file name and cannot lead out
  // of the folder.
  const Case cases[] = {
      {"Global\\kx7_shutdown_req", 0, "Global%5Ckx7_shutdown_req"},
      {"../../etc/passwd", 0, "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"a b.c", 0, "a%20b%2Ec"},
      {"", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(named_object_file_name(c.name, out), c.err) << c.name;
    EXPECT_EQ(out, c.file) << c.name;
  }
  std::string out;
  // The explicit length keeps the zero byte in the name; a plain C string would end before it.
  EXPECT_EQ(named_object_file_name(std::string_view("a\0b", 3), out), ERROR_INVALID_NAME);
  EXPECT_EQ(named_object_file_name(std::string(201, 'x'), out), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(NamedEvent, NamedEventIsSharedAndLivesWhileAHandleIsOpen) {
  const char* name = "Global\\kx7_shutdown_req";
  EXPECT_EQ(event::open_named(name), nullptr);
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);

  auto first = event::create_named(name, true, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  // The second creator opens the same object; the creator's kind (manual) holds.
  auto second = event::create_named(name, false, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(second->manual_reset());
  auto opened = event::open_named(name);
  ASSERT_TRUE(opened);

  EXPECT_EQ(wait_for_single(*opened, 0), WAIT_TIMEOUT);
  // The three handles share one state: a set through second ends waits on the other two, and a
  // reset through opened shows in first.
  second->set();
  EXPECT_EQ(wait_for_single(*first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_single(*opened, 0), WAIT_OBJECT_0);
  opened->reset();
  EXPECT_FALSE(first->is_set());

  // Another program sets it: a forked child opens it by name.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit, so it runs neither the remaining tests nor the exit handlers it
  // inherited from the parent.
  if (child == 0) {
    auto ev = event::open_named(name);
    ::_exit(ev && ev->set() ? 0 : 1);
  }
  EXPECT_EQ(wait_for_single(*first, 5000), WAIT_OBJECT_0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Once every handle is closed the object is gone, though its files remain.
  first.reset();
  second.reset();
  opened.reset();
  EXPECT_EQ(event::open_named(name), nullptr);
  auto again = event::create_named(name, false, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  // The new object takes nothing from the files left behind: it is automatic and unset, although
  // the earlier one was manual and had been set.
  EXPECT_FALSE(again->manual_reset());
  EXPECT_FALSE(again->is_set());
}

TEST_F(NamedEvent, NamedAutoEventIsTakenOnce) {
  auto a = event::create_named("Local\\auto", false, true);
  auto b = event::open_named("Local\\auto");
  ASSERT_TRUE(a && b);
  a->set();  // already set: still one signal
  // Both handles stand for one signal. Index 0 takes it, so the second wait finds nothing through
  // b either.
  EXPECT_EQ(wait_for_multiple({a.get(), b.get()}, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_multiple({a.get(), b.get()}, false, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEvent, ObjectsNotOwnedByUsAreRefused) {
  std::string folder, file;
  // The folder has to exist before the link can be put in it, which the symlink assertion below
  // relies on.
  ASSERT_EQ(named_object_folder(folder), 0u);
  ASSERT_EQ(named_object_file_name("planted", file), 0u);
  // A symbolic link planted in place of an object file is never followed.
  ASSERT_EQ(::symlink("/etc/passwd", (folder + "/" + file + ".lock").c_str()), 0);
  EXPECT_EQ(event::create_named("planted", true, false), nullptr);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);

  // Only root may give a file away, so other users stop here, with the link case already checked.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  ASSERT_EQ(named_object_file_name("foreign", file), 0u);
  const std::string lock = folder + "/" + file + ".lock";
  int fd = ::open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ::close(fd);
  // Root can open the file whatever its mode, so this refusal depends on the owner, user 65534.
  EXPECT_EQ(event::create_named("foreign", true, false), nullptr);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(event::open_named("foreign"), nullptr);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
}
