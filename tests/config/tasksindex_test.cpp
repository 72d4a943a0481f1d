#include "config/tasksindex_obj.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/singletons.h"
#include "platform/event.h"
#include "tests/harness/folder_watched.h"
#include "tests/harness/temp_folder.h"
#include "tests/harness/thread_calls.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The task names of the record's "indexes", in order.
std::vector<std::string> task_names(const config_obj& r) {
  std::vector<std::string> names;
  const xml_obj* indexes = r.tree() ? xml_find_child(r.tree(), "indexes") : nullptr;
  for (unsigned i = 0; indexes && xml_find_child(indexes, "index", i); ++i)
    names.push_back(xml_get_text(xml_find_child(indexes, "index", i), "taskname", "?"));
  return names;
}

// A task file of exactly `size` bytes (padded with white space after the root element).
std::string task_of_size(size_t size) {
  std::string text = "<task><index><title>big</title></index></task>";
  text.append(size - text.size(), ' ');
  return text;
}

TEST(TasksIndex, RebuildReadsUsableFilesInNameOrder) {
  kx_test::temp_folder dir;
  write_file(dir.path + "/b.xml", "<task><index><title>B</title></index><other>x</other></task>");
  write_file(dir.path + "/a.b.xml", "<task><index><title>A</title></index></task>");
  write_file(dir.path + "/C.XML", "<task><index/></task>");
  write_file(dir.path + "/noindex.xml", "<task><title>none</title></task>");
  write_file(dir.path + "/broken.xml", "<task><index>");
  write_file(dir.path + "/notes.txt", "<task><index/></task>");
  write_file(dir.path + "/max.xml", task_of_size(tasksindex_max_file));
  write_file(dir.path + "/over.xml", task_of_size(tasksindex_max_file + 1));
  std::filesystem::create_directory(dir.path + "/sub.xml");

  kx6_tasksindex_obj r(5);
  EXPECT_EQ(r.tree(), nullptr);
  tasksindex_rebuild(&r, dir.path);
  EXPECT_EQ(task_names(r), (std::vector<std::string>{"C", "a", "b", "max"}));
  // The file's "index" content comes over unchanged, the rest of the document does not.
  const xml_obj* b = xml_find_child(xml_find_child(r.tree(), "indexes"), "index", 2);
  EXPECT_STREQ(xml_get_text(b, "title", ""), "B");
  EXPECT_EQ(xml_find_child(r.tree(), "other"), nullptr);
}

TEST(TasksIndex, RebuildReplacesTheOldIndexAndKeepsTheRest) {
  kx_test::temp_folder dir;
  write_file(dir.path + "/one.xml", "<t><index><x>1</x></index></t>");
  write_file(dir.path + "/two.xml", "<t><index><x>2</x></index></t>");
  kx6_tasksindex_obj r(5);
  xml_obj* tree = xml_new();
  xml_add_value(tree, "id", "5");
  r.attach_tree(tree, true);
  tasksindex_rebuild(&r, dir.path);
  ASSERT_EQ(task_names(r), (std::vector<std::string>{"one", "two"}));
  std::filesystem::remove(dir.path + "/one.xml");
  tasksindex_rebuild(&r, dir.path);
  EXPECT_EQ(task_names(r), (std::vector<std::string>{"two"}));
  EXPECT_EQ(xml_count_elements(r.tree(), "indexes"), 1u);
  EXPECT_STREQ(xml_get_text(r.tree(), "indexes/index/x", ""), "2");
  EXPECT_STREQ(xml_get_text(r.tree(), "id", ""), "5");

  // A missing folder gives an empty index.
  tasksindex_rebuild(&r, dir.path + "/missing");
  ASSERT_NE(xml_find_child(r.tree(), "indexes"), nullptr);
  EXPECT_TRUE(task_names(r).empty());
  tasksindex_rebuild(nullptr, dir.path);  // nothing to do, no crash
}

// Writes the task file `name`.xml again every 100 ms (the watch may not be armed yet) until the
// store's index names it (read under the read lock) or the time is up.
bool write_until_indexed(const std::string& folder, const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    if (round % 10 == 0) write_file(folder + "/" + name + ".xml", "<t><index><x>new</x></index></t>");
    {
      config_lock_guard lock;
      lock.lock_read();
      config_ref r = cfg_singleton_get(KX6_TASKSINDEX_TYPEID);
      bool found = false;
      for (const std::string& n : task_names(*r)) found = found || n == name;
      lock.unlock();
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TasksIndex, WatchRebuildsAfterAWriteAndEndsOnShutdown) {
  kx_test::temp_folder dir;
  config_ref record(new kx6_tasksindex_obj(7));
  cfg_singleton_set(KX6_TASKSINDEX_TYPEID, record.get());
  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  ASSERT_TRUE(shutdown);

  auto watcher = std::async(std::launch::async, [&] { return tasksindex_watch(dir.path, shutdown.get(), 50); });
  EXPECT_TRUE(write_until_indexed(dir.path, "fresh", std::chrono::seconds(10)));

  shutdown->set();
  ASSERT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(watcher.get(), 1u);
  cfg_singleton_set(KX6_TASKSINDEX_TYPEID, nullptr);
}

TEST(TasksIndex, WatchOfAMissingFolderEndsAtOnce) {
  kx_test::temp_folder dir;
  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  EXPECT_EQ(tasksindex_watch(dir.path + "/missing", shutdown.get(), 10), 0u);
}

TEST(TasksIndex, ShutdownDuringTheSettlePauseSkipsTheRebuild) {
  kx_test::temp_folder dir;
  config_ref record(new kx6_tasksindex_obj(8));
  cfg_singleton_set(KX6_TASKSINDEX_TYPEID, record.get());
  std::unique_ptr<platform::event> shutdown = platform::event::create(true, false);
  auto watcher = std::async(std::launch::async, [&] { return tasksindex_watch(dir.path, shutdown.get(), 60000); });
  EXPECT_TRUE(kx_test::wait_folder_watched(dir.path));
  write_file(dir.path + "/late.xml", "<t><index/></t>");
  // The write seen: the watcher waits out its settle pause on the shutdown alone.
  EXPECT_TRUE(kx_test::within_a_minute([] { return kx_test::a_thread_polls(1, 50000); }));
  shutdown->set();
  ASSERT_EQ(watcher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(watcher.get(), 0u);
  EXPECT_EQ(record->tree(), nullptr);
  cfg_singleton_set(KX6_TASKSINDEX_TYPEID, nullptr);
}

}  // namespace
