// Restore of backup archives: a round trip through the service's archive writer (every file back
// byte for byte with its time, users private), the check run's warnings, and crafted archives
// (a newer format, names that would leave their folder, records that do not decode, a wrong
// password) that write nothing.
#include "base/cred_store.h"
#include "base/digest.h"
#include "base/file_obj.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_backup.h"
#include "config/credentials_db.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"
#include "restore/restore_backup.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using kx_test::read_all;
using kx_test::write_bytes;

// An empty installation that is also the working directory, because the store root is set to the
// relative ".". The destructor body runs before dir is destroyed, so the process has left the
// folder by then. The working directory belongs to the whole process, so the objects must be
// nested or follow one another.
struct in_install {
  kx_test::temp_folder dir;
  std::string previous;
  in_install() {
    char buf[PATH_MAX];
    previous = ::getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.path.c_str()), 0);
    config_set_store_root(".");
  }
  ~in_install() { [[maybe_unused]] int rc = ::chdir(previous.c_str()); }
  std::string path(const std::string& n) const { return dir.path + "/" + n; }
};

// Stores the XML as the service would, in the folder that its type selects: type 35 with id 11
// becomes config/monitors/11.x. The tree is handed over with release(), and a failed ASSERT ends
// this helper only.
void record(const std::string& xml, int64_t id) {
  xml_ptr tree(xml_parse(xml.c_str()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(config_write_object_file(tree.release(), true, id));
}

// An archive from parts: header (version), entries (type, name, bytes).
struct crafted_entry {
  uint32_t type;
  std::string name;
  std::string bytes;
};
// Lays out a 132-byte header, then the entries' bytes end to end, then a table of 152 bytes per
// entry. The checksum is computed over whatever was passed in, so an archive with a bad name or
// record still matches it and is refused for that content alone.
std::string craft(uint32_t version, const std::vector<crafted_entry>& entries) {
  std::string data, table;
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  for (const auto& e : entries) {
    std::string r(152, '\0');
    put32(r, 0, 0xD53E8000);  // some FILETIME
    put32(r, 4, 0x01D7000F);
    // Offsets count from the start of the archive, and data does not yet hold this entry: after a
    // first entry of 1 byte the second starts at 133.
    put32(r, 8, static_cast<uint32_t>(132 + data.size()));
    put32(r, 12, static_cast<uint32_t>(e.bytes.size()));
    put32(r, 16, e.type);
    // The name field runs from 24 to the end of the record, 128 bytes; copying at most 127 keeps a
    // closing zero.
    std::memcpy(r.data() + 24, e.name.data(), std::min<size_t>(e.name.size(), 127));
    data += e.bytes;
    table += r;
  }
  std::string h(132, '\0');
  put32(h, 0, config_backup_magic1);
  put32(h, 4, config_backup_magic2);
  put32(h, 8, 1700000000);  // a backup time of 2023
  put32(h, 16, version);
  put32(h, 20, 0x000B0002u);
  put32(h, 24, 110);
  // The table follows the data, so its offset is the header size plus all entry bytes; larger()
  // below reads this field back.
  put32(h, 28, static_cast<uint32_t>(132 + data.size()));
  put32(h, 32, static_cast<uint32_t>(table.size()));
  // Covers the data and then the table, in file order, but not the header, which holds the result
  // at offset 100.
  MD5 md5;
  md5.update(data.data(), data.size());
  md5.update(table.data(), table.size());
  md5.finalize();
  std::memcpy(h.data() + 100, md5.digest().data(), 16);
  return h + data + table;
}

// The entries of an archive as the independent Python reader lists them, by file name.
struct listed_entry {
  uint32_t kind = 0;
  int64_t seconds = 0, nanoseconds = 0;
  uint64_t size = 0;
};
// Runs a reader that shares no code with the C++ writer, so a mistake made alike in writing and
// restoring would still show. It prints one line per entry: kind, seconds, nanoseconds, size,
// name.
std::map<std::string, listed_entry> python_entries(const std::string& archive) {
  std::map<std::string, listed_entry> out;
  const std::string cmd = "/usr/bin/python3 " + kx_test::source_path("tests/restore/data/backup_entries.py") + " " + archive;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  // A failed script gives an empty map even when some lines were printed, so the caller's count of
  // entries fails.
  if (::pclose(p) != 0) return {};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    listed_entry e;
    std::string name;
    ls >> e.kind >> e.seconds >> e.nanoseconds >> e.size;
    // The name is the last field and is read to the end of the line, so blanks within it survive;
    // std::ws drops only the separator before it.
    std::getline(ls >> std::ws, name);
    EXPECT_FALSE(out.count(name)) << name;  // the round trip below matches files by name
    out[name] = e;
  }
  return out;
}

// Secrets are stored with this key and opened through the two functions below, which give the same
// key for any account, so the tests do not depend on who runs them.
constexpr uint64_t owner_key = 0x0DDBA11CAFEF00Dull;
int owner_key_of(uint64_t, uint64_t* key) {
  *key = owner_key;
  return 0;
}
bool owner_key_callback(uint64_t, void*, uint64_t* key) {
  *key = owner_key;
  return true;
}

// A credentials database of the installation's own: this machine's key below the installation,
// the backup credential's record registered, all put back on leaving.
struct installed_credentials {
  static constexpr uint64_t backup_id = 7700;
  static constexpr uint64_t secret_id = 78;
  static constexpr const char* password = "correct horse battery";
  // Order matters: the keys folder, the cleared current store and the owner resolver are in place
  // before credentials_db_startup, and the entries are added to the store that it makes current.
  // The save at the end puts them into the file that the backup picks up.
  explicit installed_credentials(const in_install& inst) {
    platform::set_keys_folder(inst.path("keys"));
    credstore_set_current(nullptr);
    cred_access_set_owner_resolver(owner_key_of);
    EXPECT_TRUE(credentials_db_startup());
    credstore_entry* e = nullptr;
    EXPECT_EQ(credstore_add(credstore_current(), &e, backup_id, 1, 0xFFFF), 0);
    // This secret is also what the round trip gives as restore password, since the backup is
    // written with this credential.
    EXPECT_EQ(credstore_set_secret(e, 1, password, static_cast<uint32_t>(std::strlen(password)), owner_key, nullptr), 0);
    EXPECT_EQ(credstore_add(credstore_current(), &e, secret_id, 1, 0xFFFF), 0);
    EXPECT_EQ(credstore_set_secret(e, 1, "s3cret", 6, owner_key, nullptr), 0);
    EXPECT_TRUE(credentials_db_save());
    auto cred = std::make_unique<config_obj>(static_cast<int64_t>(backup_id), config_typeid::credential);
    xml_ptr tree(xml_new());
    xml_set_value_at_path(tree.get(), "nv/ui/name", "Nightly backup");
    EXPECT_TRUE(cred->attach_tree(tree.release(), true));
    cfg_credentials().insert(cred.get());
    cred.release()->release();  // the registry holds it now
  }
  // These settings belong to the process, so each is put back; a later test would otherwise use a
  // keys folder inside a temporary directory.
  ~installed_credentials() {
    cfg_credentials().remove(backup_id);
    cred_access_set_owner_resolver(nullptr);
    credstore_set_current(nullptr);
    platform::set_keys_folder(".\\keys");
  }
  // The secret of `secret_id` as the database file at `path` gives it ("" when it does not).
  static std::string secret_in(const std::string& path) {
    MemQ file;
    file.append(read_all(path));
    std::unique_ptr<credstore> loaded;
    credstore_entry* found = nullptr;
    std::unique_ptr<credstore_secret> opened;
    secret_text text;
    // Each step uses what the one before it filled in (loaded, found, opened), so the order of the
    // conditions is fixed and the first failure ends the chain with "".
    if (credstore_load(file, loaded) != 0 || credstore_find(loaded.get(), &found, secret_id) != 0 ||
        !found->find_slot(1) || credstore_open_secret(found->find_slot(1), opened, owner_key_callback, nullptr) != 0 ||
        credstore_read_secret(opened.get(), text, 1) != 0)
      return {};
    return std::string(text.view());
  }
};

TEST(RestoreBackup, RoundTripPutsEveryFileBackWithItsTime) {
  in_install inst;
  installed_credentials creds(inst);
  write_bytes(inst.path("config.xml"), "<config><iprangedeny>false</iprangedeny></config>\r\n");
  // Types differ so that several folders are filled. Records 13, 14 and 17 hold non-empty depends,
  // listing_m and generators, matching the check run's warnings about dependencies, monitors and
  // generator objects.
  record("<r><typeid>35</typeid><id>11</id><nv><ui><name>memory</name></ui></nv></r>", 11);
  record("<r><typeid>3899997</typeid><id>12</id></r>", 12);
  record("<r><typeid>3899998</typeid><id>13</id><depends><d>1</d></depends></r>", 13);
  record("<r><typeid>3899983</typeid><id>14</id><listing_m><m>11</m></listing_m></r>", 14);
  record("<r><typeid>3899995</typeid><id>15</id><nv><ui><name>Ann</name></ui></nv></r>", 15);
  record("<r><typeid>3899999</typeid><id>16</id><nv><x>1</x></nv></r>", 16);
  record("<r><typeid>3899986</typeid><id>17</id><generators><g>1</g></generators></r>", 17);
  write_bytes(inst.path("state/11.state"), std::string("\x01\x02state", 7));
  // A time far in the past: a restore that left the time of writing on the file could not pass the
  // comparison.
  struct utimbuf old{1500000000, 1500000000};
  ::utime(inst.path("state/11.state").c_str(), &old);
  const std::string database = inst.path("config/cred/credentials.db");
  // Confirms that the database gives the secret before the backup, so the same check at the end
  // says something about the restore.
  ASSERT_EQ(installed_credentials::secret_in(database), "s3cret");

  std::map<std::string, std::string> original;
  for (const auto& e : fs::recursive_directory_iterator(inst.dir.path)) {
    // The key files are not expected in the backup. The map is also filled before the archive is
    // written, so the archive does not count itself and the sizes below can be equal.
    if (!e.is_regular_file() || e.path().parent_path().filename() == "keys") continue;
    original[e.path().string()] = read_all(e.path());
  }
  cred_access backup;
  ASSERT_EQ(backup.open(installed_credentials::backup_id, credstore_current()), 0);
  backup.set_read_kind(1);
  bool complete = false;
  ASSERT_TRUE(config_backup_write_file(inst.path("b.kxbackup"), &backup, nullptr, 0, &complete));
  EXPECT_TRUE(complete);
  const auto entries = python_entries(inst.path("b.kxbackup"));
  ASSERT_EQ(entries.size(), original.size());
  ASSERT_TRUE(entries.count("credentials.db"));
  EXPECT_EQ(entries.at("credentials.db").kind, config_backup_kind_credentials);

  // The check run on the unchanged installation names what the restore would overwrite.
  std::string log;
  kxrestore::restore_options o;
  o.archive = inst.path("b.kxbackup");
  o.password = installed_credentials::password;
  // restore is not set, so this only reports what would happen and leaves the installation as it
  // is.
  ASSERT_TRUE(kxrestore::restore_backup(o, log));
  // The digit before the colon is the line's level: 2 for these warnings, 1 for the errors of
  // refused archives further down. The four records counted are 11 to 14; user 15 is not among
  // them.
  EXPECT_EQ(log,
            "2:The restore replaces 4 records of this installation by the backup's of the same identity: 2 groups "
            "(\"12.x\", \"13.x\"), 1 monitor (\"memory\"), 1 report (\"14.x\").\r\n"
            "2:The current 'Global Group' is configured with dependencies. It will be overwritten by the restore\r\n"
            "2:The current 'Historic Reports Generator' is configured with monitors or groups. It will be overwritten "
            "by the restore.\r\n"
            "2:There are currently defined Content Generator objects.  The restore will overwrite all these objects.\r\n"
            "2:The currently defined Server Settings will be overwritten.\r\n");

  // Change the installation, then restore it with config.xml.
  write_bytes(inst.path("config.xml"), "<config/>");
  // The changes cover a file with other content, a whole folder gone, a single file gone and files
  // that the backup does not know.
  write_bytes(inst.path("config/monitors/11.x"), "changed");
  fs::remove_all(inst.path("config/users"));
  fs::remove(inst.path("state/11.state"));
  // This text is no credential store, so the secret can only come back if the restore replaces the
  // file.
  write_bytes(database, "changed database");
  write_bytes(inst.path("config/groups/99.x"), "");  // not a record: stays
  record("<r><typeid>3899998</typeid><id>20</id></r>", 20);  // a second root group: removed
  write_bytes(inst.path("state/alerting.txt"), "11 3 3 1 1 1700000000\r\n");  // counters of before: removed
  log.clear();
  o.restore = true;
  o.config_xml = true;
  ASSERT_TRUE(kxrestore::restore_backup(o, log));
  // The warnings belong to the check run; a restore that succeeds says nothing.
  EXPECT_EQ(log, "");
  for (const auto& [path, content] : original) {
    SCOPED_TRACE(path);
    // The database is sealed anew under this machine's key: it is checked by what it gives.
    if (path != database) {
      EXPECT_EQ(read_all(path), content);
    }
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::string name = fs::path(path).filename().string();
    ASSERT_TRUE(entries.count(name));
    const listed_entry& e = entries.at(name);
    // Compared with the archive's entry and not with the original file: a FILETIME counts steps of
    // 100 ns, so a file time ending in 789 ns is kept as one ending in 700.
    EXPECT_EQ(st.st_mtim.tv_sec, e.seconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, e.nanoseconds);
    // Restored files belong to root, so this test has to run as root.
    EXPECT_EQ(st.st_uid, 0u);
  }
  EXPECT_EQ(entries.at("11.state").seconds, 1500000000);
  EXPECT_EQ(installed_credentials::secret_in(database), "s3cret");
  // Record 20 has the same type as 13 but is not in the backup, so only 13 remains as the root
  // group. The empty 99.x next to it is no record and is left alone.
  EXPECT_FALSE(fs::exists(inst.path("config/groups/20.x")));
  EXPECT_FALSE(fs::exists(inst.path("state/alerting.txt")));
  EXPECT_TRUE(fs::exists(inst.path("config/groups/99.x")));
  struct stat st{};
  // Users and credentials are private to the owner: files 0600, and the users folder 0700.
  for (const std::string& file : {inst.path("config/users/15.x"), database}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  ASSERT_EQ(::stat(inst.path("config/users").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RestoreBackup, ConfigXmlOnlyWithTheFlagAndUserConflictsAsked) {
  in_install inst;
  write_bytes(inst.path("config.xml"), "<config><a>1</a></config>");
  record("<r><typeid>3899995</typeid><id>15</id><nv><ui><name>Ann</name></ui></nv></r>", 15);
  // Without a credential there is no password to seal a database with, and this installation has
  // none to back up.
  ASSERT_TRUE(config_backup_write_file(inst.path("b.kxbackup"), nullptr, nullptr, 0, nullptr));
  write_bytes(inst.path("config.xml"), "<config/>");
  // The conflict is found by the name inside the record, as the files 15.x and 30.x do not
  // collide.
  fs::rename(inst.path("config/users/15.x"), inst.path("config/users/30.x"));  // the same user, another file
  // Answers the question with yes and keeps it in asked, so both its text and the number of
  // questions can be checked.
  tui::scripted_answerer boxes({tui::id_yes});
  std::string log;
  kxrestore::restore_options o;
  o.archive = inst.path("b.kxbackup");
  o.restore = true;
  o.boxes = &boxes;
  ASSERT_TRUE(kxrestore::restore_backup(o, log));
  // config_xml is not set, so the archive's copy is passed over and the newer file stays, without
  // a line in the log.
  EXPECT_EQ(read_all(inst.path("config.xml")), "<config/>");
  EXPECT_EQ(log,
            "2:Found existing user with the same name \"Ann\". It should be deleted to resolve conflict...\r\n"
            "3:  ...conflicting user successfully deleted.\r\n");
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].text, "The user with the name \"Ann\" already exists\r\n Do you agree to delete this old user?");
  EXPECT_FALSE(fs::exists(inst.path("config/users/30.x")));
  EXPECT_TRUE(fs::exists(inst.path("config/users/15.x")));
}

// A store image encrypted under `password`, as a backup holds it.
std::string sealed_under(const char* password) {
  MemQ image, out;
  // Deliberately no serialized store: with the right password it decrypts, but the import still
  // fails and reports a possible bad password.
  image.append("not a store image");
  EXPECT_TRUE(credentials_backup_encrypt(image, password, out));
  return out.to_string();
}

// The first entry's size as a damaged table gives it: far past the file's end.
std::string larger(std::string archive) {
  // Takes the table offset from header byte 28, low byte first. Two of its four bytes are enough
  // for archives below 65536 bytes, and the casts keep a char above 0x7f from turning negative.
  const size_t table = static_cast<uint8_t>(archive[28]) | static_cast<uint8_t>(archive[29]) << 8;
  // The size is at offset 12 of the table record and +3 is its highest byte, so a size of 1
  // becomes 0x7f000001, about 2.1 billion. The checksum is left as it was, so the message names
  // both the mismatch and entry 1.
  archive[table + 12 + 3] = '\x7f';
  return archive;
}

// A backup of a state file and a real record whose bytes were damaged after the backup was made:
// the checksum over the whole backup no longer matches, and the record's own does not either.
std::string damaged_record() {
  std::string bytes;
  {
    // The braces end this installation before the archive is built, so the working directory is
    // back when the calling test goes on.
    in_install made;
    xml_ptr tree(xml_parse("<r><typeid>35</typeid><id>7</id><nv><ui><name>memory</name></ui></nv></r>"));
    EXPECT_TRUE(config_write_object_file(tree.release(), true, 7));
    bytes = read_all(made.path("config/monitors/7.x"));
  }
  std::string archive = craft(1, {{4000001, "a.state", "x"}, {35, "7.x", bytes}});
  // The data starts at 132 and the first entry takes 1 byte, so the record starts at 133 and the
  // changed bit lies in its middle. Changing it after craft() leaves both checksums as they were
  // for the undamaged bytes.
  archive[132 + 1 + bytes.size() / 2] ^= 0x10;
  return archive;
}

TEST(RestoreBackup, CraftedArchivesWriteNothing) {
  // One archive with the expected result. An @ in log stands for the archive's path, which is
  // known only once the case has its temporary folder.
  struct crafted_case {
    const char* what;
    std::string archive;
    // The expected return value: true when the archive passed its checks and the restore began,
    // even if the credential database was then turned down.
    bool opened;
    std::string log;
  };
  const std::string nothing = " Nothing was restored.\r\n";
  const std::string not_complete = "1:The restore did not complete: 0 files were restored, 1 not (the error above).\r\n";
  // Builds the message for an archive whose first entry is refused. A single bad entry stops
  // everything, hence the closing "Nothing was restored."
  auto refused = [&](const std::string& entry, const std::string& why) {
    return "1:The backup file [@] is damaged: its entry 1 [" + entry + "] " + why + nothing;
  };
  const std::string outside = "is not a plain file name and would be written outside its folder.";
  // The cases go from the header inwards: version, entry names with either kind of slash, damage
  // to table or data, records that do not decode, and last the credential database. Up to there
  // the archive is refused as a whole; the database cases are opened and then end incomplete.
  const std::vector<crafted_case> cases = {
      {"newer format", craft(2, {{35, "5.x", "x"}}), false,
       "1:The version of the Kestrix backup file is not supported as it is from a more recent version of Kestrix.\r\n"},
      {"parent folder", craft(1, {{35, "..\\x.x", "x"}}), false, refused("..\\x.x", outside)},
      {"sub folder", craft(1, {{35, "a/b.x", "x"}}), false, refused("a/b.x", outside)},
      {"dot dot", craft(1, {{4000001, "..", "x"}}), false, refused("..", outside)},
      {"absolute path", craft(1, {{35, "/etc/cron.d/x.x", "x"}}), false, refused("/etc/cron.d/x.x", outside)},
      {"absolute designed path", craft(1, {{35, "\\x.x", "x"}}), false, refused("\\x.x", outside)},
      {"state file climbing out", craft(1, {{4000001, "..\\..\\run.state", "x"}}), false,
       refused("..\\..\\run.state", outside)},
      {"an entry far larger than it says", larger(craft(1, {{4000001, "a.state", "x"}, {4000001, "b.state", "y"}})),
       false,
       "1:The backup file [@] is damaged: its contents do not match the checksum in its header; its entry table is "
       "damaged at entry 1." + nothing},
      {"a record's bytes damaged", damaged_record(), false,
       "1:The backup file [@] is damaged: its contents do not match the checksum in its header; the damage shows in "
       "its entry 2 [7.x], which cannot be read (" + std::string(config_file_error_checksum) + ")." + nothing},
      {"control bytes in a name", craft(1, {{35, "a\x1b[2Jb.x", "x"}}), false,
       refused("a?[2Jb.x", "cannot be read (corrupt or invalid xml).")},
      {"a record that does not decode", craft(1, {{35, "5.x", "<r><typeid>35</typeid>"}}), false,
       refused("5.x", "cannot be read (corrupt or invalid xml).")},
      {"a record of another kind than its entry", craft(1, {{35, "5.x", "<r><typeid>36</typeid><id>5</id></r>"}}),
       false, refused("5.x", "cannot be read (its kind differs from the entry table's).")},
      {"not an encrypted database", craft(1, {{4000000, "credentials.db", std::string(80, 'k')}}), true,
       "1:Could not decrypt credential database. The database was not restored.\r\n" + not_complete},
      {"wrong password", craft(1, {{4000000, "credentials.db", sealed_under("another")}}), true,
       "1:Could not import credential database, possible bad password. The database was not restored.\r\n" +
           not_complete},
      {"right password, no store inside", craft(1, {{4000000, "credentials.db", sealed_under("secret")}}), true,
       "1:Could not import credential database, possible bad password. The database was not restored.\r\n" +
           not_complete},
  };
  for (const crafted_case& c : cases) {
    SCOPED_TRACE(c.what);
    in_install inst;
    // Stands for the user's present database. It has to survive each case, above all the last
    // three, which try to replace it.
    write_bytes(inst.path("config/cred/credentials.db"), "existing database");
    write_bytes(inst.path("b.kxbackup"), c.archive);
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(inst.dir.path)) before.insert(e.path().string());
    std::string log;
    kxrestore::restore_options o;
    o.archive = inst.path("b.kxbackup");
    o.password = "secret";
    o.restore = true;
    // Starts at the opposite of what is expected, so the check fails if the call does not set it.
    bool complete = true;
    EXPECT_EQ(kxrestore::restore_backup(o, log, &complete), c.opened);
    EXPECT_FALSE(complete);
    std::string expected = c.log;
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, o.archive);
    EXPECT_EQ(log, expected);
    // Compares files only, so a folder that the restore creates is accepted while a new file is
    // not. Changed content is not seen by this comparison; the database is read separately for
    // that.
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(inst.dir.path)) {
      if (e.is_directory()) continue;
      after.insert(e.path().string());
    }
    for (const auto& p : after) EXPECT_TRUE(before.count(p)) << p;
    EXPECT_EQ(read_all(inst.path("config/cred/credentials.db")), "existing database");
  }
}

TEST(RestoreBackup, CredentialsDatabaseIsResealedForThisMachine) {
  in_install inst;
  platform::set_keys_folder(inst.path("keys"));
  // A store built by hand and not made current, so the archive's contents do not depend on the
  // installation's own database.
  credstore store;
  credstore_entry* e = nullptr;
  ASSERT_EQ(credstore_add(&store, &e, 77, 1, 0xFFFF), 0);
  ASSERT_EQ(credstore_set_secret(e, 1, "s3cret", 6, 0x1234, nullptr), 0);
  MemQ image;
  // The entries are serialized one after another, which is the image that a backup encrypts; it is
  // kept to compare with at the end.
  for (auto& entry : store.entries) credstore_serialize(entry.get(), image);
  MemQ sealed;
  ASSERT_TRUE(credentials_backup_encrypt(image, "pw", sealed));
  write_bytes(inst.path("b.kxbackup"), craft(1, {{4000000, "credentials.db", sealed.to_string()}}));
  std::string log;
  kxrestore::restore_options o;
  o.archive = inst.path("b.kxbackup");
  o.password = "pw";
  o.restore = true;
  // The check run tries the password first: a wrong one is told before anything is written.
  for (const char* password : {"pw", "wrong"}) {
    SCOPED_TRACE(password);
    kxrestore::restore_options check = o;
    check.restore = false;
    check.password = password;
    std::string said;
    // True for the wrong password too: the check run reports it as a line in the log and does not
    // fail.
    ASSERT_TRUE(kxrestore::restore_backup(check, said));
    // Compares two truth values, so the message must appear for "wrong" and must be absent for
    // "pw".
    EXPECT_EQ(said.find("The password does not open the backup's credential database (possible bad password)") !=
                  std::string::npos,
              std::string(password) == "wrong")
        << said;
    EXPECT_FALSE(fs::exists(inst.path("config/cred/credentials.db")));
  }
  ASSERT_TRUE(kxrestore::restore_backup(o, log));
  EXPECT_EQ(log, "");
  struct stat st{};
  ASSERT_EQ(::stat(inst.path("config/cred/credentials.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is sealed with this machine's key and loads to the same entries.
  MemQ file;
  file.append(read_all(inst.path("config/cred/credentials.db")));
  std::unique_ptr<credstore> loaded;
  ASSERT_EQ(credstore_load(file, loaded), 0);
  MemQ again;
  // The file itself cannot be compared with the archive's copy, as it is sealed differently.
  // Serializing the loaded entries again gives the plain image, which must equal the first one
  // byte for byte.
  for (auto& entry : loaded->entries) credstore_serialize(entry.get(), again);
  EXPECT_EQ(again.to_string(), image.to_string());
  credstore_entry* found = nullptr;
  EXPECT_EQ(credstore_find(loaded.get(), &found, 77), 0);
  // Puts the process-wide keys folder back, to the same value as the credentials fixture does.
  platform::set_keys_folder(".\\keys");
}

// Kind 0 is the kind of a monitor and the writer's mark of a file it could not read: the first is
// restored, the second passed over with a warning.
TEST(RestoreBackup, KindZeroIsAMonitorOrAFileUnreadableAtBackup) {
  in_install inst;
  const std::string monitor = "<r><typeid>0</typeid><id>9</id></r>";
  // Both entries have kind 0, so only the bytes tell them apart: the first decodes as a record of
  // type 0, the second does not.
  write_bytes(inst.path("b.kxbackup"), craft(1, {{0, "9.x", monitor}, {0, "10.x", "not a record"}}));
  std::string log;
  kxrestore::restore_options o;
  o.archive = inst.path("b.kxbackup");
  o.restore = true;
  bool complete = false;
  ASSERT_TRUE(kxrestore::restore_backup(o, log, &complete));
  // A file that was already unreadable at backup time does not make the restore incomplete; it
  // costs a warning only.
  EXPECT_TRUE(complete);
  EXPECT_EQ(log, "2:The backup's file [10.x] could not be read as a record when the backup was made; it is not "
                 "restored.\r\n");
  EXPECT_EQ(read_all(inst.path("config/monitors/9.x")), monitor);
  EXPECT_FALSE(fs::exists(inst.path("config/monitors/10.x")));
}

TEST(RestoreBackup, CheckRunOnAnInstallationWithoutConfig) {
  in_install inst;
  // The new installation holds nothing but this archive, since setting the store root does not
  // create the config folder.
  write_bytes(inst.path("b.kxbackup"), craft(1, {{35, "5.x", "<r><typeid>35</typeid><id>5</id></r>"}}));
  std::string log;
  kxrestore::restore_options o;
  o.archive = inst.path("b.kxbackup");
  EXPECT_TRUE(kxrestore::restore_backup(o, log));
  EXPECT_EQ(log,
            "2:Kestrix does not have an existing configuration directory.  The necessary directories will be created "
            "on restore.\r\n");
  // The warning speaks of folders created on restore; the check run itself must not create them.
  EXPECT_FALSE(fs::exists(inst.path("config")));
  log.clear();
  o.archive = inst.path("missing.kxbackup");
  EXPECT_FALSE(kxrestore::restore_backup(o, log));
  // Only the start of the line is compared, which leaves the rest of the error text open.
  EXPECT_NE(log.find("1:Could not create file ["), std::string::npos);
}

}  // namespace
