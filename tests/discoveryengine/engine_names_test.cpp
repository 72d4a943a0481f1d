// Application names, storage folders, discovery file names, the operating-system table and the
// diagnostic logger's settings.
#include <gtest/gtest.h>

#include "discoveryengine/engine.h"
#include "discoveryengine/engine_names.h"
#include "discoveryengine/info_logger.h"
#include "discoveryengine/os_names.h"
#include "engine_root.h"

namespace {

using namespace vhd;

TEST(EngineNames, SanitizeReplacesEveryReservedCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b:c*", "a_b.c_-"},   {"x\\y", "x-y"}, {"q\"r", "q r"},    {"<>", "_L_G"},
      {"what?|", "what_Q_P"}, {"plain", "plain"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeApplicationName(in), out) << in;
}

TEST(EngineNames, DiscoveryFilesFollowTheStorageFolders) {
  engine_test::engine_root root;
  const std::string def = root.dir.path + "\\appdata\\Varnholt\\DiscoveryEngine\\";
  EXPECT_EQ(GetDefaultStorageFolder(), def);
  EXPECT_EQ(MakeDiscoveryFilename("x", false), def + "\\x.dat");
  EXPECT_EQ(MakeDiscoveryFilename("", false), "");
  const std::string temp = MakeDiscoveryFilename("x", true);
  ASSERT_EQ(temp.size(), def.size() + 1 + 1 + 38 + 4);
  EXPECT_EQ(temp.substr(def.size() + 1, 2), "x{");
  EXPECT_EQ(temp.substr(temp.size() - 5), "}.dat");
  EXPECT_EQ(temp.substr(def.size() + 3, 36).find_first_of("abcdef"), std::string::npos) << "upper-case hex";
  EXPECT_NE(temp, MakeDiscoveryFilename("x", true));

  ASSERT_TRUE(WriteFolderLocation("x", "D:\\Scans"));
  ASSERT_TRUE(WriteFolderLocation("y", "/srv/y"));
  ASSERT_TRUE(WriteFolderLocation("x", "D:\\Scans2"));
  EXPECT_EQ(MakeDiscoveryFilename("x", false), "D:\\Scans2\\x.dat");
  EXPECT_EQ(MakeDiscoveryFilename("Y", false), "/srv/y\\Y.dat");
  EXPECT_EQ(MakeDiscoveryFilename("z", false), def + "\\z.dat");
  EXPECT_EQ(engine_test::read_file(root.appdata() + "VHDiscoveryEngine12.cfg"),
            "[FolderLocations]\r\nx=D:\\Scans2\r\ny=/srv/y\r\n");
}

TEST(EngineNames, FolderLocationsThatWouldAddLinesAreRefused) {
  engine_test::engine_root root;
  ASSERT_TRUE(WriteFolderLocation("x", "/a"));
  const std::string before = engine_test::read_file(root.appdata() + "VHDiscoveryEngine12.cfg");
  const std::pair<std::string, std::string> bad[] = {
      {"x", "/a\r\n[Other]"}, {"x\ny", "/b"}, {"a=b", "/c"}, {"[s]", "/d"}, {";c", "/e"},
      {"", "/f"},             {std::string("n\0m", 3), "/g"}, {"x", std::string("/h\0", 3)},
  };
  for (const auto& [app, folder] : bad) EXPECT_FALSE(WriteFolderLocation(app, folder)) << app;
  EXPECT_EQ(engine_test::read_file(root.appdata() + "VHDiscoveryEngine12.cfg"), before);
}

TEST(EngineNames, SplitKeepsTheBackslashWithTheFolder) {
  std::string folder, file;
  EXPECT_FALSE(SplitDiscoveryFilename("", folder, file));
  ASSERT_TRUE(SplitDiscoveryFilename("C:\\a\\\\x.dat", folder, file));
  EXPECT_EQ(folder, "C:\\a\\\\");
  EXPECT_EQ(file, "x.dat");
  ASSERT_TRUE(SplitDiscoveryFilename("nobackslash.dat", folder, file));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(file, "");
  EXPECT_EQ(DiscoveryKey("C:\\Data\\Kestrix{AB}.DAT"), "c:\\data\\kestrix{ab}.dat");
}

TEST(EngineOs, NamesFollowTheVendorTable) {
  struct row {
    int32_t vendor;
    const char* descr;
    const char* os;
  };
  const row rows[] = {
      {9, "Cisco IOS Software, C2960", "Cisco IOS"},
      {9, "cisco ios software", ""},
      {9, "Catalyst Operating System", "Cisco CatOS"},
      {9, "WS-C6509 CatOS 8.4", "Cisco CatOS"},
      {99, "Box Software:Keep Case 1.2", "Keep Case 1.2"},
      {311, "Hardware: x86 - Software: Windows VERSION 5.2 (Build 3790)", "Windows Server 2003"},
      {311, "Windows Version 6.0 (Build 6001)", "Windows Vista"},
      {311, "Windows Version 5.1 (Build 2600)", "Windows XP"},
      {311, "Windows Version 5.0 (Build 2195)", "Windows 2000"},
      {311, "Windows 4.10 x", "Windows 98"},
      {311, "Windows 4.90 x", "Windows Me"},
      {311, "Windows NT 4.1 x", "Windows NT 4"},
      {311, "Windows 4.0", "Windows 95"},
      {311, "Windows NT 3.51 x", "Windows NT 3.51"},
      {311, "Windows Version 10.0", ""},
      {1916, "ExtremeXOS version 12", "ExtremeXOS"},
      {2636, "Juniper JUNOS 10", "JUNOS"},
      {8072, "Linux RedHat 5", "Linix - RedHat"},
      {8072, "linux fedora and REDHAT", "Linix - RedHat"},
      {8072, "Linux Fedora", "Linix - Fedora"},
      {8072, "IBM AIX 7", "AIX"},
      {8072, "SGI IRIX", "IRIX"},
      {8072, "HP-UX B.11", "HP-UX"},
      {8072, "Darwin OSX", "OSX"},
      {8072, "Linux debian 6.1", ""},
      {4, "anything", ""},
  };
  engine_test::engine_root root;
  auto engine = CreateEngine();
  for (const row& r : rows) {
    std::string os = "unset";
    EXPECT_EQ(engine->GetOS(r.vendor, std::string("  ") + r.descr + "\t ", &os), platform::S_OK) << r.descr;
    EXPECT_EQ(os, r.os) << r.vendor << " " << r.descr;
  }
  std::string os;
  EXPECT_EQ(engine->GetOS(0, "Cisco IOS", &os), platform::E_INVALIDARG);
  EXPECT_EQ(engine->GetOS(9, " \t ", &os), platform::E_INVALIDARG);
  EXPECT_EQ(engine->GetOS(9, "Cisco IOS", nullptr), platform::E_INVALIDARG);
}

TEST(EngineLogger, MasksAndReloadedSettingsDecideWhatIsWritten) {
  engine_test::engine_root root;
  const std::string log = root.dir.path + "/trace.log";
  CInfoLogger logger;
  auto write_all_kinds = [&] {
    logger.ReadSettings();
    for (uint32_t mask : {1u, 4u, 8u, 16u}) logger.Log(mask, "[%u]", mask);
  };
  write_all_kinds();  // no key: nothing
  EXPECT_EQ(engine_test::read_file(log), "");

  engine_test::set_dword(logger_settings_key, "Logging", 1);
  engine_test::set_text(logger_settings_key, "Filename", log);
  engine_test::set_dword(logger_settings_key, "LoggingMask", 4);
  write_all_kinds();
  EXPECT_EQ(engine_test::read_file(log), "[4]");

  engine_test::set_dword(logger_settings_key, "LoggingMask", 1);
  write_all_kinds();
  EXPECT_EQ(engine_test::read_file(log), "[4][1][4][8][16]");

  engine_test::set_dword(logger_settings_key, "LoggingMask", 24);
  write_all_kinds();
  EXPECT_EQ(engine_test::read_file(log), "[4][1][4][8][16][8][16]");

  // Switched off while running: the next reload stops the trace.
  engine_test::set_dword(logger_settings_key, "Logging", 0);
  write_all_kinds();
  EXPECT_EQ(engine_test::read_file(log), "[4][1][4][8][16][8][16]");

  // The key deleted while on: the last settings stay.
  engine_test::set_dword(logger_settings_key, "Logging", 1);
  logger.ReadSettings();
  platform::reg_key::remove_tree(logger_settings_key);
  write_all_kinds();
  EXPECT_EQ(engine_test::read_file(log), "[4][1][4][8][16][8][16][8][16]");

  // A name too long for the designed buffer keeps the old one; no name at all writes nothing.
  engine_test::set_dword(logger_settings_key, "Logging", 1);
  engine_test::set_dword(logger_settings_key, "LoggingMask", 1);
  engine_test::set_text(logger_settings_key, "Filename", root.dir.path + "/" + std::string(300, 'n'));
  logger.ReadSettings();
  logger.Log(1, "x");
  EXPECT_EQ(engine_test::read_file(log), "[4][1][4][8][16][8][16][8][16]x");
  CInfoLogger fresh;
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open(logger_settings_key, true, k), 0u);
  k.remove_value("Filename");
  fresh.ReadSettings();
  testing::internal::CaptureStderr();
  fresh.Log(1, "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VHDiscoveryEngine12 Unable to log to empty filename!\r\n");
}

}  // namespace
