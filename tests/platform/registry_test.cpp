/*
 * Exercises a registry kept below the layer root: keys are opened or created by path, values are
 * set, queried and removed through a key handle, and whole trees are deleted. The fixture gives
 * each test its own temporary root, which must be set before a key is opened. Names compare
 * without case throughout.
 */
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "harness/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using kx_test::temp_folder;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_layer_root(root.path); }
  temp_folder root;
};

TEST_F(RegistryTest, ValuesPersistAndCompareWithoutCase) {
  reg_key k;
  // The second argument says whether a missing key is created; with false it is reported as not
  // found.
  EXPECT_EQ(reg_key::open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8", false, k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(reg_key::open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8", true, k), 0u);
  ASSERT_EQ(k.set("ComAuthLevel", reg_value::text("0x4")), 0u);
  ASSERT_EQ(k.set("tlogcommit", reg_value::dword(20000)), 0u);
  // The explicit length keeps the embedded zero byte; without it the string would stop after
  // "a\nb".
  std::string odd("a\nb\0c", 5);
  ASSERT_EQ(k.set("odd name\n", reg_value{REG_BINARY, odd}), 0u);
  ASSERT_EQ(k.set("comauthlevel", reg_value::text("6")), 0u);  // replaces, keeps its place

  reg_key again;
  // The short root name, forward slashes and other case lead to the same key as the path above.
  ASSERT_EQ(reg_key::open("hklm/software/KESTRIX/kestrix8", false, again), 0u);
  reg_value v;
  ASSERT_EQ(again.query("COMAUTHLEVEL", v), 0u);
  EXPECT_EQ(v.type, REG_SZ);
  EXPECT_EQ(v.data, "6");
  ASSERT_EQ(again.query("TLOGCOMMIT", v), 0u);
  uint32_t d = 0;
  EXPECT_TRUE(v.as_dword(d));
  EXPECT_EQ(d, 20000u);
  ASSERT_EQ(again.query("odd name\n", v), 0u);
  EXPECT_EQ(v.data, odd);
  // Five bytes of binary data are no dword, so the conversion is refused.
  EXPECT_FALSE(v.as_dword(d));
  EXPECT_EQ(again.query("missing", v), ERROR_FILE_NOT_FOUND);
  // Names come back in the order they were first set and in their first spelling: the later
  // "comauthlevel" changed the data but not the name.
  EXPECT_EQ(again.value_names(), (std::vector<std::string>{"ComAuthLevel", "tlogcommit", "odd name\n"}));

  EXPECT_EQ(again.remove_value("TlogCommit"), 0u);
  EXPECT_EQ(again.remove_value("TlogCommit"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TreesAndBadPaths) {
  reg_key k;
  ASSERT_EQ(reg_key::open("HKCR\\CLSID\\{57576AFF}\\LocalServer32", true, k), 0u);
  ASSERT_EQ(reg_key::open("HKCR\\CLSID\\{57576AFF}\\ProgID", true, k), 0u);
  reg_key parent;
  ASSERT_EQ(reg_key::open("HKCR\\CLSID\\{57576AFF}", false, parent), 0u);
  // Subkey names, unlike value names, come back in lower case.
  EXPECT_EQ(parent.subkeys(), (std::vector<std::string>{"localserver32", "progid"}));
  EXPECT_EQ(reg_key::remove_tree("HKCR\\CLSID\\{57576AFF}"), 0u);
  EXPECT_EQ(reg_key::open("HKCR\\CLSID\\{57576AFF}", false, parent), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg_key::open("HKCR\\CLSID", false, parent), 0u);
  EXPECT_EQ(reg_key::open("HKXX\\a", true, k), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg_key::open("HKLM\\..\\..\\etc", true, k), ERROR_INVALID_PARAMETER);
  // A root key itself cannot be removed, only a tree below it.
  EXPECT_EQ(reg_key::remove_tree("HKLM"), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  reg_key k;
  ASSERT_EQ(reg_key::open("HKLM\\SOFTWARE\\t", true, k), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&k, t] {
      // Four threads share one handle and write 25 distinct names each, so 100 must remain. An
      // update that read and rewrote the stored values without a lock could drop those of another
      // thread.
      for (int i = 0; i < 25; ++i) k.set("v" + std::to_string(t) + "_" + std::to_string(i), reg_value::dword(i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(k.value_names().size(), 100u);
}
