/*
 * Builds a small installation in a temporary folder, writes a backup archive of it and reads the
 * archive back with a separate Python script, whose printed lines are parsed into a struct and
 * compared with the source files. The fixture points process-wide settings (store root, keys
 * folder, credential store, key resolver, default logger) at test values and puts them back
 * afterwards. The tests cover a full backup, one without singleton pairs, one with pieces missing,
 * and the form that saves straight to a file, including on a full disk.
 */
#include "config/config_backup.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "base/secret.h"
#include "config/collection.h"
#include "config/credentials_db.h"
#include "config/record_file.h"
#include "harness/small_fs.h"
#include "config/type_ids.h"
#include "harness/daemon_fixture.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"

namespace fs = std::filesystem;

namespace {

// populate() passes this key when it stores the backup password, and resolver() answers the same
// key when asked for an owner's key.
constexpr uint64_t user_key = 0x0DDBA11CAFEF00Dull;
constexpr uint64_t backup_cred_id = 7700;
constexpr const char* backup_password = "correct horse battery";

// Ignores the owner id and gives the one key for any owner; 0 means success.
int resolver(uint64_t, uint64_t* key) {
  *key = user_key;
  return 0;
}

// A file that cannot be opened reads as an empty string, so comparing two slurps does not show
// that either file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters where a shorter file takes the place of a longer one: no old tail stays
// behind.
void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An archive reader written apart from the writer, on Python's struct and hashlib: it checks the
// magic words, the MD5, that the directory ends the file and that every entry lies inside the data
// region, then prints the header fields and one line per entry.
constexpr const char* python_reader = R"PY(
import hashlib, struct, sys
b = open(sys.argv[1], 'rb').read()
m1, m2, t, ver, prod, build, doff, dsize = struct.unpack_from('<IIQIIIII', b, 0)
assert (m1, m2) == (0x01700069, 0x0362026D), 'magic'
assert (ver, prod, build) == (1, 0x000B0002, 110), 'versions'
assert doff + dsize == len(b), 'directory ends the file'
assert dsize % 152 == 0, 'directory size'
cred = b[36:68].split(b'\0')[0].decode()
server = b[68:100].split(b'\0')[0].decode()
md5 = hashlib.md5(b[132:]).digest()
print('md5', 'ok' if md5 == b[100:116] else 'bad')
print('zero', 'ok' if hashlib.md5(b[:116]).digest() == b[116:132] else 'bad')  # the header's own digest
print('time', t)
print('cred', cred)
print('server', server)
expect = 132
for i in range(dsize // 152):
    r = b[doff + 152 * i: doff + 152 * (i + 1)]
    ft, off, size, kind, zero = struct.unpack_from('<QIIII', r, 0)
    name = r[24:].split(b'\0')[0].decode()
    assert zero == 0 and r[24 + len(name):].count(0) == 128 - len(name), 'record padding'
    assert off == expect and off + size <= doff, 'entry inside the data region, in order'
    expect = off + size
    print('entry', kind, off, size, ft, name)
assert expect == doff, 'data region fully described'
)PY";

// One directory record as the script prints it. The offset counts from the start of the archive,
// so the first entry is at 132, right after the header, and each later one begins at the previous
// offset plus size.
struct entry {
  uint32_t kind;
  uint32_t offset, size;
  uint64_t filetime;
  std::string name;
};

// ok means the script ran to its end with none of its assertions failing. The two digests are
// reported as "ok" or "bad" instead of asserted, so a damaged archive can still fill md5 and zero
// while the rest is judged separately.
struct parsed {
  bool ok = false;
  std::string output;
  std::string md5, zero, cred, server;
  uint64_t time = 0;
  std::vector<entry> entries;
};

parsed python_read(const std::string& script, const fs::path& archive) {
  parsed p;
  int status = -1;
  p.output = kx_test::run_capture({"/usr/bin/python3", script, archive.string()}, &status);
  p.ok = status == 0;
  std::istringstream in(p.output);
  std::string line;
  // Each line opens with a keyword. Lines with another first word, such as those of a Python
  // traceback, are passed over.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "md5") ls >> p.md5;
    if (word == "zero") ls >> p.zero;
    if (word == "time") ls >> p.time;
    // Names can hold spaces, so the rest of the line is taken after the separating blank. With an
    // empty name nothing is left to read and the field stays empty.
    if (word == "cred") std::getline(ls >> std::ws, p.cred);
    if (word == "server") std::getline(ls >> std::ws, p.server);
    if (word == "entry") {
      entry e;
      ls >> e.kind >> e.offset >> e.size >> e.filetime;
      std::getline(ls >> std::ws, e.name);
      p.entries.push_back(e);
    }
  }
  return p;
}

class ConfigBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    root_ = tmp_.path;
    script_ = root_ + "/reader.py";
    spit(script_, python_reader);
    // This and the settings below are global to the process, so TearDown has to undo them or the
    // next test would work in this test's folder.
    config_set_store_root(root_);
    platform::set_keys_folder(root_ + "\\keys");
    credstore_set_current(nullptr);
    cred_access_set_owner_resolver(resolver);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::null_sink_mt>()));
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
    // The credential registry also outlives the fixture; without this the record inserted by
    // populate() would still be there for the next test.
    cfg_credentials().remove(backup_cred_id);
    cred_access_set_owner_resolver(nullptr);
    credstore_set_current(nullptr);
    platform::set_keys_folder(".\\keys");
    config_set_store_root(".");
  }

  fs::path at(const std::string& relative) const { return fs::path(root_) / relative; }

  // Writes a record file through the record writer; answers its path.
  fs::path record(uint32_t type_id, int64_t id, const char* name) {
    // The tree carries its own id and typeid, and the writer is given the id as well, so both must
    // agree. EXPECT is used because ASSERT needs a function returning void.
    xml_ptr tree(xml_new());
    xml_set_value(tree.get(), "id", std::to_string(id).c_str());
    xml_set_value(tree.get(), "typeid", std::to_string(type_id).c_str());
    xml_set_value_at_path(tree.get(), "nv/ui/name", name);
    EXPECT_TRUE(config_write_object_file(std::move(tree), id));
    // The store builds paths with backslashes. The root and one separator are cut off and the rest
    // is turned round, so root\config\groups\30.x becomes config/groups/30.x below the root.
    std::string designed = config_record_path(type_id, id).substr(root_.size() + 1);
    for (char& c : designed)
      if (c == '\\') c = '/';
    return at(designed);
  }

  // A populated installation: config.xml, the credentials database with the backup credential,
  // records of several kinds, two server settings files (the live one and a stale one), a record
  // file that is not a record, a long file name, state files and files no backup takes.
  void populate() {
    spit(at("config.xml"), "<config><server port=\"8080\"/></config>\n");
    // SetUp left no current store, so this must come before the first use of credstore_current().
    ASSERT_TRUE(credentials_db_startup());
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(credstore_current(), &e, backup_cred_id, 1, 0xFFFF), 0);
    ASSERT_EQ(credstore_set_secret(e, 1, backup_password, static_cast<uint32_t>(strlen(backup_password)), user_key,
                                   nullptr),
              0);
    ASSERT_TRUE(credentials_db_save());
    // Taken after the password is set, so that it matches the store the backup will seal.
    image_ = image();

    // This in-memory record has a longer name than the file written for the same id below. The
    // archive header is expected to show the longer one, cut short, which proves that the name
    // comes from the registry.
    auto cred = std::make_unique<config_obj>(backup_cred_id, config_typeid::credential);
    xml_ptr tree(xml_new());
    xml_set_value_at_path(tree.get(), "nv/ui/name", "Nightly backup password, longer than 31 bytes");
    ASSERT_TRUE(cred->attach_tree(tree.release(), true));
    cfg_credentials().insert(cred.get());
    // The first release() takes the pointer from unique_ptr without deleting it; the second drops
    // the creator's reference. Letting unique_ptr delete the object would leave the registry with
    // a dangling pointer.
    cred.release()->release();  // the registry holds it now

    record(config_typeid::credential, backup_cred_id, "Nightly backup password");
    // Group 31 is written before 30, so the expected order 30, 31 cannot come from the order of
    // writing.
    record(config_typeid::group, 31, "Servers");
    record(config_typeid::group, 30, "Clients");
    record(16, 501, "Ping");
    record(config_typeid::root_group, 1, "All");
    const fs::path live = record(config_typeid::server_settings, 900, "Main server");
    // An older server settings file with another id: what the singleton pairs leave out.
    const fs::path stale_source = record(config_typeid::server_settings, 899, "Old server");
    // Both settings records go to config/serversettings.x, so writing 899 has replaced 900. Moving
    // it aside and writing 900 again leaves one file of each.
    fs::rename(stale_source, at("config/serversettings-old.x"));
    record(config_typeid::server_settings, 900, "Main server");  // the live one again, at its place
    ASSERT_TRUE(fs::exists(live));
    spit(at("config/misc/garbage.x"), "not a record at all");
    // 126 letters plus ".x" make 128 characters, one more than fits in the 128-byte name field
    // with its closing zero. The archive therefore shows 127, ending in the dot.
    spit(at("config/misc/" + std::string(126, 'n') + ".x"), "<r><id>5</id><typeid>3899974</typeid></r>");
    spit(at("config/maps/12.png"), "PNG");
    spit(at("config/groups/readme.txt"), "not taken");
    spit(at("state/501.state"), std::string("\x01\x02\x03state", 8));
    spit(at("state/777.state"), "s2");
    spit(at("state/other.tmp"), "not taken");
  }

  std::string image() const {
    MemQ q;
    for (auto& e : credstore_current()->entries) credstore_serialize(e.get(), q);
    return q.to_string();
  }

  fs::path write(cred_access* backup, const std::vector<config_backup_singleton>& pairs, bool& result) {
    MemQ out;
    // The clock is read on both sides of the write, so the time in the header must lie between the
    // two values, in whole seconds.
    before_ = static_cast<uint64_t>(std::time(nullptr));
    result = config_backup_write(out, backup, pairs.empty() ? nullptr : pairs.data(), static_cast<uint32_t>(pairs.size()));
    after_ = static_cast<uint64_t>(std::time(nullptr));
    const fs::path file = at("out.kxbackup");
    spit(file, out.to_string());
    return file;
  }

  kx_test::temp_folder tmp_;
  std::string root_, script_, image_;
  uint64_t before_ = 0, after_ = 0;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace

TEST_F(ConfigBackup, PopulatedInstallationInOrderAndReadBack) {
  populate();
  cred_access backup;
  ASSERT_EQ(backup.open(backup_cred_id, credstore_current()), 0);
  // With the read kind left at 0 the password could not be read and the credentials entry would be
  // missing.
  backup.set_read_kind(1);
  // Each pair names the one id accepted for a type. Settings file 899 has the type of the second
  // pair but not its id 900, so it stays out, while types without a pair, such as group, are not
  // limited.
  const std::vector<config_backup_singleton> pairs = {{1, config_typeid::root_group},
                                                      {900, config_typeid::server_settings}};
  bool result = false;
  const fs::path file = write(&backup, pairs, result);
  EXPECT_TRUE(result);

  const parsed p = python_read(script_, file);
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_EQ(p.md5, "ok");
  EXPECT_EQ(p.zero, "ok");
  EXPECT_GE(p.time, before_);
  EXPECT_LE(p.time, after_);
  EXPECT_EQ(p.cred, "Nightly backup password, longer") << "cut to 31 bytes";
  EXPECT_EQ(p.server, "Main server");

  const std::string long_name = std::string(126, 'n') + ".x";
  struct expected {
    std::string name;
    uint32_t kind;
    std::string source;  // relative path of the file the bytes come from; "" for the transformed ones
  };
  // The order is part of the check: config.xml, the credentials, the records folder by folder,
  // then the state files. A file that does not parse as a record still goes in, with kind 0.
  const std::vector<expected> want = {
      {"config.xml", config_backup_kind_config_xml, ""},
      {"credentials.db", config_backup_kind_credentials, ""},
      {std::to_string(backup_cred_id) + ".x", config_typeid::credential, "config/cred/7700.x"},
      {"1.x", config_typeid::root_group, "config/groups/1.x"},
      {"30.x", config_typeid::group, "config/groups/30.x"},
      {"31.x", config_typeid::group, "config/groups/31.x"},
      {"501.x", 16, "config/monitors/501.x"},
      {"garbage.x", 0, "config/misc/garbage.x"},
      {long_name.substr(0, 127), 3899974, "config/misc/" + long_name},
      {"serversettings.x", config_typeid::server_settings, "config/serversettings.x"},
      {"501.state", config_backup_kind_state, "state/501.state"},
      {"777.state", config_backup_kind_state, "state/777.state"},
  };
  // Must stop the test on a mismatch, as the loop uses one index for both lists.
  ASSERT_EQ(p.entries.size(), want.size()) << p.output;
  const std::string archive = slurp(file);
  for (size_t i = 0; i < want.size(); ++i) {
    const entry& e = p.entries[i];
    const std::string bytes = archive.substr(e.offset, e.size);
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.kind, want[i].kind) << e.name;
    if (!want[i].source.empty()) {
      EXPECT_EQ(bytes, slurp(at(want[i].source))) << e.name;
      EXPECT_GT(e.filetime, 116444736000000000ull) << e.name;  // a time after 1970
    }
  }
  // config.xml is stored scrambled with the record-file key.
  MemQ xml;
  xml.append(archive.substr(p.entries[0].offset, p.entries[0].size));
  // Compared before memq_scramble below, which changes the buffer in place.
  EXPECT_NE(xml.to_string(), slurp(at("config.xml")));
  ASSERT_TRUE(memq_scramble(xml, config_file_key));
  EXPECT_EQ(xml.to_string(), slurp(at("config.xml")));
  // The credentials entry opens with the backup password and gives the store image.
  const std::string sealed = archive.substr(p.entries[1].offset, p.entries[1].size);
  MemQ img;
  // The password alone is enough here; the store's own keys play no part in the call.
  ASSERT_TRUE(credentials_backup_decrypt(sealed.data(), sealed.size(), backup_password, img));
  EXPECT_EQ(img.to_string(), image_);

  // Any byte changed after the header breaks the digest.
  for (size_t pos : {size_t(132), archive.size() / 2, archive.size() - 1}) {
    // A fresh copy each time, so exactly one byte differs. The positions are the first byte the
    // digest covers, one in the middle and the last byte of the directory.
    std::string bad = archive;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x01);
    spit(file, bad);
    // Only md5 is looked at. Changing the last byte spoils the zero padding of the last name, so
    // the script stops on an assertion, but by then it has printed the digest line.
    EXPECT_EQ(python_read(script_, file).md5, "bad") << pos;
  }
}

TEST_F(ConfigBackup, WithoutPairsEveryRecordFileGoesIn) {
  populate();
  cred_access backup;
  ASSERT_EQ(backup.open(backup_cred_id, credstore_current()), 0);
  backup.set_read_kind(1);
  bool result = false;
  const parsed p = python_read(script_, write(&backup, {}, result));
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_TRUE(result);
  std::vector<std::string> names;
  for (const entry& e : p.entries) names.push_back(e.name);
  // With no pairs given, the stale settings file goes in beside the live one.
  EXPECT_NE(std::find(names.begin(), names.end(), "serversettings-old.x"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "serversettings.x"), names.end());
}

TEST_F(ConfigBackup, MissingPiecesAreLeftOutAndFailTheBackup) {
  // No credentials and no backup credential: config.xml comes first, the credential name is empty.
  spit(at("config.xml"), "<config/>");
  record(config_typeid::group, 3, "G");
  bool result = true;
  parsed p = python_read(script_, write(nullptr, {}, result));
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_FALSE(result);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].name, "config.xml");
  EXPECT_EQ(p.cred, "");
  // The script cuts the name at its first zero byte, so the raw 32-byte field is checked too, to
  // catch anything left behind it.
  EXPECT_EQ(slurp(at("out.kxbackup")).substr(36, 32), std::string(32, '\0'));

  // A backup credential whose database entry cannot be made, a missing config.xml and a file that
  // cannot be read: each is reported and left out, the rest still goes in.
  populate();
  fs::remove(at("config.xml"));
  // The name sorts ahead of 501.state, so finding 777.state as the last entry shows that the
  // backup went on after the failure.
  const std::string sock = root_ + "/state/000.state";  // a socket: listed, but no file opens it
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path is copied without its terminator; the strict comparison leaves room for the zero that
  // the initialised struct already holds.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
  // Binding creates the socket file, and closing the descriptor does not remove it, so it is still
  // in the folder when the backup lists it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  cred_access wrong;
  ASSERT_EQ(wrong.open(backup_cred_id, credstore_current()), 0);  // read kind 0: the password is unreadable
  testing::internal::CaptureStdout();
  p = python_read(script_, write(&wrong, {}, result));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_FALSE(result);
  // The search starts at the bracket, so whatever the line has before it is not checked.
  EXPECT_NE(printed.find("] Unable to backup: " + root_ + "\\config.xml\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("] Unable to backup Credentials Database\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("] Failed to backup: " + root_ + "\\state\\000.state\n"), std::string::npos) << printed;
  EXPECT_EQ(p.cred, "");
  ASSERT_FALSE(p.entries.empty());
  // With config.xml and the credentials both left out, the first record moves up to first place.
  EXPECT_EQ(p.entries[0].name, std::to_string(backup_cred_id) + ".x");
  EXPECT_EQ(p.entries.back().name, "777.state");
  EXPECT_EQ(p.md5, "ok");
}

TEST_F(ConfigBackup, FileFormReplacesTheFileWhole) {
  populate();
  cred_access backup;
  ASSERT_EQ(backup.open(backup_cred_id, credstore_current()), 0);
  backup.set_read_kind(1);
  const std::string path = root_ + "\\backup\\kx_week1_mon.kxbackup";
  fs::create_directories(at("backup"));
  // If the old file were overwritten without being cut, its tail would remain and the script's
  // check that the directory ends the file would fail.
  spit(at("backup/kx_week1_mon.kxbackup"), std::string(100000, 'o'));  // an older, longer backup
  bool complete = false;
  ASSERT_TRUE(config_backup_write_file(path, &backup, nullptr, 0, &complete));
  EXPECT_TRUE(complete);
  const parsed p = python_read(script_, at("backup/kx_week1_mon.kxbackup"));
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_EQ(p.md5, "ok");
  // A single file in the folder means that saving left no temporary file beside the backup.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("backup")), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(at("backup/kx_week1_mon.kxbackup")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  testing::internal::CaptureStdout();
  // A missing folder is an error and is not created on the way.
  EXPECT_FALSE(config_backup_write_file(root_ + "\\nofolder\\x.kxbackup", &backup, nullptr, 0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("] Unable to save backup file: " + root_ +
                                                        "\\nofolder\\x.kxbackup - The system cannot find the path specified."),
            std::string::npos);

  // A full disk: the line says so, and last week's backup stays as it was, alone in its folder.
  std::string why;
  // A false answer means the private mounts could not be set up; the reason is in why and the test
  // is skipped at the end.
  const bool ran = kx_test::run_in_private_mounts([&] {
    // The size is 4 MiB. This local shares its name with the namespace alias, but fs:: still finds
    // the namespace, because lookup before :: ignores variables.
    kx_test::small_fs fs(root_ + "/small", 4 << 20);
    ASSERT_TRUE(fs.ok()) << fs.why();
    ASSERT_TRUE(fs.bind("backup", at("backup")));
    // The small file system now covers the backup folder and hides the file saved earlier, so a
    // good backup has to be made on it before the space is used up.
    ASSERT_TRUE(config_backup_write_file(path, &backup, nullptr, 0));
    const std::string before = slurp(at("backup/kx_week1_mon.kxbackup"));
    ASSERT_TRUE(fs.fill(0));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config_backup_write_file(path, &backup, nullptr, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] Unable to save backup file: " + path + " - There is not enough space on the disk."),
              std::string::npos) << out;
    // The old bytes can only survive if a failed save never truncates the existing file.
    EXPECT_EQ(slurp(at("backup/kx_week1_mon.kxbackup")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(at("backup")), fs::directory_iterator()), 1);
  }, why);
  if (!ran) GTEST_SKIP() << why;
}
