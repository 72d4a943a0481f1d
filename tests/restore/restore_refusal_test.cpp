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
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/errors.h"
#include "restore/restore_backup.h"
#include "harness/test_paths.h"
#include "tests/restore/restore_installs.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::write_bytes;
using kx_test::setup_installation;
using kx_test::run_result;
using kx_test::run_restore;
using kx_test::add_record;

// Both runs refuse `archive` in one line that names it, holds `reason` and says nothing was restored.
void expect_refused(const std::string& archive, const std::string& reason) {
  for (const bool restore : {false, true}) {
    const auto [accepted, complete, log] = run_restore(archive, restore);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(complete);
    EXPECT_TRUE(log.starts_with("1:")) << log;
    EXPECT_NE(log.find("[" + archive + "]"), std::string::npos) << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // one line
    EXPECT_TRUE(log.ends_with(" Nothing was restored.\r\n")) << log;
  }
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
  // The header as a writer of an earlier version left it: no header digest.
  auto old_header = [](std::string b) {
    std::fill(b.begin() + config_backup_header_digest_at, b.begin() + config_backup_header_digest_at + 16, '\0');
    return b;
  };
  struct damage {
    std::string what, bytes, reason;
  };
  const std::vector<damage> cases = {
      {"marks flipped", flipped(0, 4), "is not a Kestrix backup file: it does not begin with a backup's marks"},
      {"digest flipped", flipped(100, 16), "is damaged: its header does not match its own checksum"},
      {"table offset flipped", flipped(28, 4), "is damaged: its header does not match its own checksum"},
      {"date flipped", flipped(12, 1), "is damaged: its header does not match its own checksum"},
      {"version flipped", flipped(18, 1), "is damaged: its header does not match its own checksum"},
      {"product flipped", flipped(22, 1), "is damaged: its header does not match its own checksum"},
      {"build flipped", flipped(24, 2), "is damaged: its header does not match its own checksum"},
      {"server name flipped", flipped(70, 2), "is damaged: its header does not match its own checksum"},
      {"header digest flipped", flipped(120, 1), "is damaged: its header does not match its own checksum"},
      // A backup of an earlier version has no header digest: its fields are held to their ranges.
      {"old, date flipped", old_header(flipped(12, 1)), "its header holds the backup time"},
      {"old, version flipped", old_header(flipped(18, 1)), "its header holds the format version"},
      {"old, product flipped", old_header(flipped(22, 1)), "its header holds the product version 0x"},
      {"old, build flipped", old_header(flipped(26, 1)), "its header holds the build number"},
      {"old, server name flipped", old_header(flipped(68, 32)), "its header holds a server name that is not text"},
      {"old, table offset flipped", old_header(flipped(28, 4)), "ends at byte"},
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
    expect_refused(archive, c.reason);
    EXPECT_EQ(inst.files(), before);
  }

  // A backup of an earlier version, its header whole, is still read.
  write_bytes(inst.tmp.path + "/old.kxbackup", old_header(good));
  EXPECT_TRUE(run_restore(inst.tmp.path + "/old.kxbackup", false).accepted);

  // The good backup itself restores what was changed.
  const run_result good_run = run_restore(good_path, true);
  EXPECT_TRUE(good_run.complete) << good_run.log;
  EXPECT_TRUE(fs::exists(inst.path("config/serversettings.x")));
}

// A real backup cut at every boundary of its layout and at many lengths between, and a single bit
// flipped in each field of its header, in each entry's bytes and in each field of its entry table:
// both runs refuse it in one line that names the backup file, a flip in a record's bytes names
// that record's entry, and no file of the installation changes.
TEST(RestoreRefusal, EveryCutAndEveryFlippedBitIsRefusedAndNamed) {
  setup_installation inst(true);
  inst.enter();
  const std::string good = read_all(inst.back_up("good.kxbackup"));
  ASSERT_GT(good.size(), 4000u);
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>after the backup</name></ui></nv></r>", 501);
  const std::map<std::string, std::string> before = inst.files();
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(good[at + i]);
    return v;
  };
  const size_t table = le32(28), entries = le32(32) / 152;
  ASSERT_EQ(table + entries * 152, good.size());
  ASSERT_GT(entries, 20u);

  struct damage {
    std::string what, bytes, entry;  // the entry the refusal names ("" when none need be named)
  };
  std::vector<damage> cases;
  std::set<size_t> cuts = {1, 31, 99, 131, 132, 133, table - 1, table, table + 1, good.size() - 152, good.size() - 1};
  for (size_t n = 1; n < 64; ++n) cuts.insert(good.size() * n / 64);
  for (size_t k = 0; k < entries; k += 5) {
    const size_t offset = le32(table + k * 152 + 8), length = le32(table + k * 152 + 12);
    cuts.insert(offset);
    cuts.insert(offset + length / 2);
    cuts.insert(table + k * 152 + 24);
  }
  for (const size_t n : cuts) cases.push_back({"cut to " + std::to_string(n) + " bytes", good.substr(0, n), ""});
  auto flipped = [&](size_t at, int bit) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ (1 << bit));
    return b;
  };
  // The header's fields: marks, time, version, product, build, table offset and size, both names,
  // both digests, the zero tail.
  for (const size_t at : {0, 5, 8, 15, 16, 20, 23, 24, 28, 31, 32, 35, 36, 50, 68, 90, 100, 110, 116, 131})
    cases.push_back({"bit flipped at header byte " + std::to_string(at), flipped(at, at % 8), ""});
  for (size_t k = 0; k < entries; ++k) {
    const size_t rec = table + k * 152;
    const uint32_t offset = le32(rec + 8), length = le32(rec + 12), kind = le32(rec + 16);
    const std::string name = good.substr(rec + 24, good.find('\0', rec + 24) - rec - 24);
    // Records carry their own checksum, so the damaged one is named; other kinds' bytes are opaque.
    const bool record = kind != config_backup_kind_state && kind != config_backup_kind_credentials &&
                        kind != config_backup_kind_config_xml;
    if (length) cases.push_back({"bit flipped in the bytes of " + name, flipped(offset + length / 2, k % 8), record ? name : ""});
    if (k % 4 == 0)
      for (const size_t field : {0, 8, 12, 16, 20, 24, 151})
        cases.push_back({"bit flipped in field " + std::to_string(field) + " of the table's record of " + name,
                         flipped(rec + field, (k + field) % 8), ""});
  }
  cases.push_back({"the last bit flipped", flipped(good.size() - 1, 7), ""});

  const std::string archive = inst.tmp.path + "/bad.kxbackup";
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(archive, c.bytes);
    expect_refused(archive, c.entry.empty() ? "" : "[" + c.entry + "]");
    ASSERT_FALSE(fs::exists(inst.path("restoring")));
  }
  EXPECT_EQ(inst.files(), before);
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

// A restore refused before its plan leaves the folders as they were too: none of those it would
// make (state), and the mode of the accounts' folder unchanged, whether the refusal comes from a
// later file's place (checked before any folder is made) or from the staging folder (after).
TEST(RestoreRefusal, ARefusedRestoreLeavesTheFoldersAsTheyWere) {
  const struct {
    const char* what;
    const char* in_the_way;  // a folder at this path, or a file when it is the staging folder
    const char* said;
  } cases[] = {
      {"a folder at the server settings' place", "config/serversettings.x",
       "1:Could not create file [.\\config\\serversettings.x] unable to restore this file ("},
      {"a file at the staging folder's place", "restoring", "1:Could not create the staging folder ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setup_installation inst;
    inst.enter();
    write_bytes(inst.path("state/15.state"), "state bytes");
    const std::string archive = inst.back_up("b.kxbackup");
    fs::remove_all(inst.path("state"));
    fs::permissions(inst.path("config/users"), fs::perms(0755));
    fs::remove(inst.path(c.in_the_way));
    write_bytes(inst.path(c.in_the_way) + (std::string(c.in_the_way) == "restoring" ? "" : "/inside"), "in the way");
    auto folders = [&] {
      std::map<std::string, unsigned> out;
      for (const auto& e : fs::recursive_directory_iterator(inst.dir))
        if (e.is_directory() && !fs::relative(e.path(), inst.dir).string().starts_with("logs")) {
          struct stat st {};
          ::stat(e.path().c_str(), &st);
          out[fs::relative(e.path(), inst.dir).string()] = st.st_mode & 07777;
        }
      return out;
    };
    const auto files_before = inst.files();
    const auto folders_before = folders();
    const auto [accepted, complete, log] = run_restore(archive, true);
    EXPECT_FALSE(complete);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find("Nothing was restored."), std::string::npos) << log;
    EXPECT_EQ(inst.files(), files_before);
    EXPECT_EQ(folders(), folders_before);
    EXPECT_FALSE(fs::exists(inst.path("state")));
  }
}

// A file that cannot be put in place (a folder stands there) is found before anything changes.
TEST(RestoreRefusal, AFileWithoutAPlaceChangesNothing) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  const std::string archive = inst.back_up("b.kxbackup");
  fs::remove(inst.path("config/monitors/501.x"));
  write_bytes(inst.path("config/monitors/501.x/inside"), "a folder where the record belongs");
  add_record("<r><typeid>35</typeid><id>502</id><nv><ui><name>changed</name></ui></nv></r>", 502);
  const std::map<std::string, std::string> before = inst.files();
  const auto [accepted, complete, log] = run_restore(archive, true);
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(log.starts_with("1:Could not create file [.\\config\\monitors\\501.x] unable to restore this file (")) << log;
  EXPECT_NE(log.find("a folder stands in its place). Nothing was restored."), std::string::npos) << log;
  EXPECT_EQ(inst.files(), before);
  EXPECT_FALSE(fs::exists(inst.path("restoring")));
  for (const auto& e : fs::recursive_directory_iterator(inst.dir))
    EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}

// An installation on a read-only file system: the refusal, before anything is written, names that cause.
TEST(RestoreRefusal, AReadOnlyInstallationIsRefusedWithItsCause) {
  setup_installation inst;
  inst.enter();
  const std::string archive = inst.back_up("b.kxbackup");
  std::string why, log;
  bool mounted = false;
  const bool ran = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs fs(inst.tmp.path + "/ro", 8 << 20);
        if (!fs.ok()) return;
        std::error_code ec;
        if (fs::copy(inst.path("config"), fs.path() + "/config", fs::copy_options::recursive, ec); ec) return;
        // The folders stay, their files go (config.xml too): each of the backup's files would be a new one.
        for (const auto& e : fs::recursive_directory_iterator(fs.path() + "/config"))
          if (e.is_regular_file()) fs::remove(e.path(), ec);
        if (::mount(nullptr, fs.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
            ::chdir(fs.path().c_str()) != 0)
          return;
        mounted = true;
        config_set_store_root(".");
        log = run_restore(archive, true).log;
      },
      why);
  inst.enter();
  if (!ran || !mounted) GTEST_SKIP() << (why.empty() ? "no read-only file system" : why);
  std::string cause = platform::win32_error_message(platform::win32_from_errno(EROFS));
  while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  EXPECT_TRUE(log.find("1:Could not create file [") != std::string::npos &&
              log.find("] unable to restore this file (" + cause + "). Nothing was restored.") != std::string::npos)
      << log;
}

// A folder where only removals happen (the backup has no SmartGroups, the installation its first
// run's) that takes no change, here mounted read-only: the restore refuses before its plan, naming
// the file and the cause, instead of stopping half done at that removal.
TEST(RestoreRefusal, AFolderThatCannotTakeARemovalChangesNothing) {
  setup_installation a;
  a.enter();
  for (const auto& e : fs::directory_iterator(a.path("config/filters"))) fs::remove(e.path());
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b;
  b.enter();
  const auto before = b.files();
  std::string why, log;
  bool mounted = false;
  const bool ran = kx_test::run_in_private_mounts(
      [&] {
        const std::string filters = b.path("config/filters");
        if (::mount(filters.c_str(), filters.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, filters.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          return;
        mounted = true;
        log = run_restore(archive, true).log;
      },
      why);
  if (!ran || !mounted) GTEST_SKIP() << (why.empty() ? "no read-only bind mount" : why);
  std::string cause = platform::win32_error_message(platform::win32_from_errno(EROFS));
  while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  EXPECT_NE(log.find("1:Could not remove the file [.\\config\\filters\\"), std::string::npos) << log;
  EXPECT_NE(log.find("], which makes way for the backup's records (" + cause + "). Nothing was restored."),
            std::string::npos)
      << log;
  EXPECT_EQ(b.files(), before);
  EXPECT_FALSE(fs::exists(b.path("restoring")));
}

// An installation whose disk fills while the restore makes its files: at each amount of free space,
// the restore stops before anything is put in place, names the full disk, and leaves neither its
// staging folder nor a temporary file.
TEST(RestoreRefusal, AFullDiskChangesNothing) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>memory</name></ui></nv></r>", 501);
  const std::string archive = inst.back_up("b.kxbackup");
  add_record("<r><typeid>35</typeid><id>501</id><nv><ui><name>changed</name></ui></nv></r>", 501);
  std::string full = platform::win32_error_message(platform::win32_from_errno(ENOSPC));
  while (!full.empty() && (full.back() == '.' || full.back() == '\n' || full.back() == '\r')) full.pop_back();
  for (const size_t left : {size_t(0), size_t(16) << 10, size_t(96) << 10}) {
    SCOPED_TRACE(left);
    std::string why, log;
    bool mounted = false, same = false, clean = true;
    const bool ran = kx_test::run_in_private_mounts(
        [&] {
          kx_test::small_fs fs(inst.tmp.path + "/full", 16 << 20);
          if (!fs.ok()) return;
          std::error_code ec;
          for (const char* part : {"config", "config.xml", "state", "keys"})
            if (fs::exists(inst.path(part)))
              fs::copy(inst.path(part), fs.path() + "/" + part, fs::copy_options::recursive, ec);
          if (ec || ::chdir(fs.path().c_str()) != 0) return;
          auto files = [&] {
            std::map<std::string, std::string> out;
            for (const auto& e : fs::recursive_directory_iterator(fs.path()))
              if (e.is_regular_file() && e.path().filename() != ".filler")
                out[fs::relative(e.path(), fs.path()).string()] = read_all(e.path().string());
            return out;
          };
          const auto before = files();
          if (!fs.fill(left)) return;
          mounted = true;
          config_set_store_root(".");
          log = run_restore(archive, true).log;
          same = files() == before;
          for (const auto& e : fs::recursive_directory_iterator(fs.path()))
            if (e.path().filename().string().front() == '~' || e.path().filename() == "restoring") clean = false;
        },
        why);
    inst.enter();
    if (!ran || !mounted) GTEST_SKIP() << (why.empty() ? "no small file system" : why);
    EXPECT_NE(log.find("Nothing was restored."), std::string::npos) << log;
    EXPECT_NE(log.find(full), std::string::npos) << log;
    EXPECT_TRUE(same) << log;
    EXPECT_TRUE(clean) << log;
  }
}

// The warnings name records in the order of their ids, the order they were made in, not in that of
// their file names ("10.x" before "9.x").
TEST(RestoreRefusal, WarningsNameRecordsInTheOrderOfTheirIds) {
  setup_installation inst;
  inst.enter();
  add_record("<r><typeid>3899979</typeid><id>9</id><nv><ui><name>Nine</name></ui></nv></r>", 9);
  add_record("<r><typeid>3899979</typeid><id>10</id><nv><ui><name>Ten</name></ui></nv></r>", 10);
  const run_result r = run_restore(inst.back_up("same.kxbackup"), false);
  ASSERT_TRUE(r.accepted) << r.log;
  EXPECT_NE(r.log.find(" SmartGroups (\"Nine\", \"Ten\", \""), std::string::npos) << r.log;
}

// The device of the record named, rewritten under another name (kxConfig's first step of many).
void rename_device(const setup_installation& inst, const std::string& to) {
  for (const auto& [name, bytes] : inst.records()) {
    int64_t id = 0;
    uint32_t type = 0;
    xml_ptr tree = config_read_object_file(inst.path(name), &id, &type, nullptr);
    if (!tree || type != 3899973) continue;
    xml_set_value_at_path(tree.get(), "nv/ui/name", to.c_str());
    ASSERT_TRUE(config_write_object_file(tree.release(), true, id));
    return;
  }
  FAIL() << "no device";
}

int64_t device_id(const setup_installation& inst) {
  for (const auto& [name, bytes] : inst.records()) {
    int64_t id = 0;
    uint32_t type = 0;
    if (config_read_object_file(inst.path(name), &id, &type, nullptr) && type == 3899973) return id;
  }
  return 0;
}

// A fresh installation's defaults, told by the identities its first run wrote (a renamed device is
// still one), make way for the backup's whole configuration: it ends with exactly A's records.
TEST(RestoreRefusal, AFreshInstallationGetsTheBackupsRecordsInsteadOfItsDefaults) {
  setup_installation a(true);
  a.enter();
  add_record("<r><typeid>35</typeid><id>501</id><parentid>0</parentid><nv><ui><name>extra</name></ui></nv></r>", 501);
  const std::string archive = a.back_up("a.kxbackup");
  const std::map<std::string, std::string> records_of_a = a.records();

  setup_installation b(true);
  b.enter();
  rename_device(b, "Web Server");
  const std::map<std::string, std::string> fresh = b.records();
  run_result r = run_restore(archive, false);
  ASSERT_TRUE(r.accepted);
  const std::string& log = r.log;
  EXPECT_NE(log.find("2:The restore removes "), std::string::npos) << log;
  EXPECT_NE(log.find(" defaults that this installation's first run wrote, as the backup brings a whole "
                     "configuration: 1 device (\"Web Server\"), 1 group (\"Default SmartGroups\"), 3 monitors ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("15 SmartGroups (\"CPU Monitors\", \"Memory Monitors\", \"Drive Space Monitors\", "
                     "\"Disabled Monitors\" and 11 more), 2 report templates (\"Kestrix Host Resources Monitors\", \"Kestrix Host Resources Group\")."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("stay beside"), std::string::npos) << log;
  EXPECT_NE(log.find("2:The backup's system report and monitor templates replace this installation's "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("2:The backup's user \"admin\" has the name of this installation's user ["), std::string::npos)
      << log;
  EXPECT_EQ(b.records(), fresh);  // the check run writes nothing
  // A's certificate is not in B's store: B's own choice stays, and the warnings say so.
  const std::string own_xml = read_all(b.path("config.xml"));
  const size_t serial_at = own_xml.find("<serialnumber>");
  ASSERT_NE(serial_at, std::string::npos) << own_xml;
  const std::string own_serial = own_xml.substr(serial_at, own_xml.find("</serialnumber>") - serial_at);
  EXPECT_NE(log.find("2:config.xml of this installation will be replaced by the backup's (-configxml), which holds: "
                     "web server bindings http://127.0.0.1:" + std::to_string(a.web_port) + "; address lockout: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("which this installation's certificate store (config\\certs) does not hold with its key: the "
                     "restore keeps this installation's own certificate choice"),
            std::string::npos)
      << log;

  // The accounts of both first runs share their names: the restore asks, and Yes keeps A's.
  tui::scripted_answerer boxes({tui::id_yes, tui::id_yes, tui::id_yes, tui::id_yes});
  r = run_restore(archive, true, &boxes);
  EXPECT_TRUE(r.complete) << log;
  EXPECT_EQ(boxes.asked.size(), 2u);  // "admin" and "Guest"
  EXPECT_NE(log.find("3:The defaults of this installation's first run were removed"), std::string::npos) << log;
  EXPECT_EQ(b.records(), records_of_a);
  const std::string restored_xml = read_all(b.path("config.xml"));
  EXPECT_NE(restored_xml.find(own_serial), std::string::npos) << restored_xml;
  EXPECT_NE(restored_xml.find(std::to_string(a.web_port)), std::string::npos) << restored_xml;  // A's bindings

  // Restored again, nothing counts as first-run defaults (every record is the backup's): nothing
  // is removed, and the records stay A's.
  r = run_restore(archive, false);
  EXPECT_EQ(log.find("first run wrote"), std::string::npos) << log;
  EXPECT_TRUE(run_restore(archive, true).complete);
  EXPECT_EQ(b.records(), records_of_a);
}

// The records a user made stay beside the backup's, the monitor of the user's below the first run's
// device included; the warnings name them by kind, number and name.
TEST(RestoreRefusal, AnInstallationWithRecordsOfItsOwnKeepsThem) {
  setup_installation a;
  a.enter();
  const std::string archive = a.back_up("a.kxbackup");
  setup_installation b;
  b.enter();
  add_record("<r><typeid>3899979</typeid><id>777</id><parentid>0</parentid><nv><ui><name>Mine</name></ui></nv></r>",
             777);
  const int64_t device = device_id(b);
  ASSERT_NE(device, 0);
  add_record("<r><typeid>35</typeid><id>778</id><parentid>" + std::to_string(device) +
                 "</parentid><nv><ui><name>My check</name></ui></nv></r>",
             778);
  const std::map<std::string, std::string> before = b.records();
  const run_result check = run_restore(archive, false);
  // The first run's device is replaced by the backup's of the same id, or stays as the user's monitor's place.
  const size_t stays = check.log.find(" records of this installation stay beside the backup's records: ");
  ASSERT_NE(stays, std::string::npos) << check.log;
  const std::string line = check.log.substr(stays, check.log.find("\r\n", stays) - stays);
  EXPECT_NE(line.find("1 monitor (\"My check\")"), std::string::npos) << line;
  EXPECT_NE(line.find("1 SmartGroup (\"Mine\")"), std::string::npos) << line;
  EXPECT_EQ(check.log.find("\"My check\"", stays + line.size()), std::string::npos) << check.log;
  const run_result r = run_restore(archive, true);
  EXPECT_TRUE(r.complete) << r.log;
  EXPECT_EQ(read_all(b.path("config/filters/777.x")), before.at("config/filters/777.x"));
  EXPECT_EQ(read_all(b.path("config/monitors/778.x")), before.at("config/monitors/778.x"));
  EXPECT_TRUE(fs::exists(b.path("config/groups/" + std::to_string(device) + ".x")));
}

}  // namespace
