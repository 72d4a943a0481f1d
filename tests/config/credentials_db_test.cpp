/*
 * Runs the credentials database through a temporary store root: creation on a first start, saving,
 * loading, refusal of damaged or foreign files, the password-protected copy and the shut-down
 * close. The tests share one process-wide store, credstore_current(), which startup, load and read
 * fill; a load is refused while it is set, so a restart is imitated by clearing it. The fixture
 * also redirects the store root, the keys folder, the owner resolver and the default logger, and
 * sets them back afterwards. Many checks compare the raw bytes of the file before and after a
 * call, because a refused load must leave it as it was.
 */
#include "config/credentials_db.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "config/config_backup.h"
#include "config/record_file.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "platform/machine_keys.h"

namespace fs = std::filesystem;

namespace {

// The resolver answers with the same key that add() passes when it stores a secret, so what add()
// wrote can be read back through cred_access.
constexpr uint64_t user_key = 0x1234567890ABCDEFull;

// Ignores which owner is asked for: whatever the first argument, the answer is user_key.
int resolver(uint64_t, uint64_t* key) {
  *key = user_key;
  return 0;
}

// Binary mode keeps each byte as stored, which the whole-file comparisons and the byte offsets
// rely on. A file that cannot be opened gives an empty string, not a failure.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shortened copy leaves no tail of the former contents behind. The folder
// must exist already.
void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Serialises the entries in store order into one run of bytes, the plain text that a protected
// copy has to decrypt to.
std::string image_of(const credstore& s) {
  MemQ q;
  for (auto& e : s.entries) credstore_serialize(e.get(), q);
  return q.to_string();
}

class CredentialsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops before anything is redirected: with an empty path the store root would not lie in the
    // test's own folder.
    ASSERT_FALSE(tmp_.path.empty());
    root_ = tmp_.path;
    config_set_store_root(root_);
    platform::set_keys_folder(root_ + "\\keys");
    // The store is process-wide, so one left by an earlier test would make this test's first load
    // refuse.
    credstore_set_current(nullptr);
    cred_access_set_owner_resolver(resolver);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)));
  }
  void TearDown() override {
    // The sink writes into log_ by reference, so the logger must stop being the default before the
    // fixture and its stream are destroyed.
    spdlog::set_default_logger(previous_);
    cred_access_set_owner_resolver(nullptr);
    credstore_set_current(nullptr);
    platform::set_keys_folder(".\\keys");
    config_set_store_root(".");
  }

  // Spelled out here and not taken from credentials_db_path(), so the tests also check where the
  // file is put.
  fs::path db() const { return fs::path(root_) / "config" / "cred" / "credentials.db"; }

  // A credential with a user name (slot 0) and a password (slot 1), allowed for every kind.
  void add(uint64_t id, const std::string& user, const std::string& password) {
    // Only borrowed: the store owns the entry. Nothing reaches the file until
    // credentials_db_save(). A failed ASSERT leaves this helper alone, and the calling test goes
    // on.
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(credstore_current(), &e, id, 42, 0xFFFF), 0);
    ASSERT_EQ(credstore_set_secret(e, 0, user.data(), static_cast<uint32_t>(user.size()), user_key, nullptr), 0);
    ASSERT_EQ(credstore_set_secret(e, 1, password.data(), static_cast<uint32_t>(password.size()), user_key, nullptr), 0);
  }

  // Reads through the access check, as a user of the credential would. The two marks tell a
  // credential that cannot be opened, also for want of a store, from one that opens but gives no
  // password.
  std::string password_of(uint64_t id) {
    cred_access a;
    if (a.open(id, credstore_current()) != 0) return "<closed>";
    a.set_read_kind(1);
    secret_text pw;
    if (cred_secret_read_one(a, pw) != 0) return "<unread>";
    return std::string(pw.view());
  }

  // Forgets the loaded store, as a restart does.
  void restart() { credstore_set_current(nullptr); }

  kx_test::temp_folder tmp_;
  std::string root_;
  // Collects what the default logger writes. Tests empty it before a step when an earlier step
  // could have logged the same text.
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace

TEST_F(CredentialsDb, FirstStartCreatesAnEmptyDatabaseThatARestartLoads) {
  ASSERT_TRUE(credentials_db_startup());
  ASSERT_NE(credstore_current(), nullptr);
  EXPECT_TRUE(credstore_current()->entries.empty());
  ASSERT_TRUE(fs::exists(db()));
  EXPECT_EQ(fs::file_size(db()), 48u + 4u + 1024u);  // an empty image is one zero-filled block
  EXPECT_TRUE(fs::exists(fs::path(root_) / "keys" / "kxcredentials"));
  // The mask leaves out everything but the permission bits; any bit for the group or for others
  // makes this fail.
  EXPECT_EQ(fs::status(db()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(credentials_db_load()) << "a second load while a store is current";

  add(7001, "CORP\\svc", "pa55");
  add(7002, "other", std::string(1500, 'x'));  // the image spans two blocks
  ASSERT_TRUE(credentials_db_save());
  const std::string saved = slurp(db());
  // The long password alone exceeds one block of 1024 bytes, so the image is filled up to 2048 and
  // the file has 48 + 4 + 2048 = 2100 bytes.
  EXPECT_EQ(saved.size(), 48u + 4u + 2048u);

  restart();
  ASSERT_TRUE(credentials_db_startup());
  ASSERT_EQ(credstore_current()->entries.size(), 2u);
  EXPECT_EQ(password_of(7001), "pa55");
  EXPECT_EQ(password_of(7002), std::string(1500, 'x'));
  EXPECT_EQ(slurp(db()), saved) << "a plain load does not rewrite the file";
  // Only the database is in its folder: the temporary file went with the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(db().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(CredentialsDb, DamagedOrUnreadableFilesAreLeftAloneAndLogged) {
  ASSERT_TRUE(credentials_db_startup());
  add(1, "u", "p");
  ASSERT_TRUE(credentials_db_save());
  const std::string good = slurp(db());

  struct Case {
    const char* what;
    size_t offset;  // byte flipped
  };
  // The offsets follow the file's layout: the magic at the start, the digest from byte 8, two
  // lengths at 40 and 44, and the blob after 48 + 4 bytes. The sixth case hits the very end, so a
  // check that stops short of the last byte would show.
  const Case cases[] = {{"magic", 0}, {"digest", 8}, {"blob length", 40}, {"plain length", 44},
                        {"blob", 48 + 4 + 100}, {"last byte", good.size() - 1}};
  for (const Case& c : cases) {
    std::string bad = good;
    // Flipping one bit always changes the byte, whatever it was. Each round starts from the good
    // file, so the damages do not add up.
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x20);
    spit(db(), bad);
    // Without this a store still current could be the reason for the refusal, and the damage would
    // go untested.
    restart();
    // The line has to come from this round, not from the one before.
    log_.str("");
    EXPECT_FALSE(credentials_db_startup()) << c.what;
    EXPECT_EQ(credstore_current(), nullptr) << c.what;
    EXPECT_EQ(slurp(db()), bad) << c.what << ": the damaged file must stay for the administrator";
    EXPECT_NE(log_.str().find("********* credentials database is corrupt. impersonation, accounts, and passwords "
                              "are offline ************"),
              std::string::npos)
        << c.what;
    EXPECT_FALSE(credentials_db_save()) << "no store, nothing written";
    EXPECT_EQ(slurp(db()), bad);
  }

  // Cut short, or longer than its header says.
  for (const std::string& bad : {good.substr(0, 20), good.substr(0, good.size() - 1), good + std::string(1, '\0')}) {
    // Twenty bytes end inside the 48-byte header; the other two are a single byte off the right
    // size.
    spit(db(), bad);
    restart();
    EXPECT_FALSE(credentials_db_load());
    EXPECT_EQ(slurp(db()), bad);
  }

  // Something that cannot be opened as a file is never replaced by a fresh database.
  fs::remove(db());
  fs::create_directory(db());
  restart();
  // Startup creates a database where none exists, so it has to tell a missing file from something
  // that is there but cannot be read.
  EXPECT_FALSE(credentials_db_startup());
  EXPECT_TRUE(fs::is_directory(db()));
  fs::remove(db());

  // The older form cannot be decrypted here: refused, and kept.
  std::string old = good;
  old[0] = 0x63;
  spit(db(), old);
  restart();
  EXPECT_FALSE(credentials_db_load());
  EXPECT_EQ(slurp(db()), old);
}

// The runners' read: loads what is there, and never makes or rewrites anything.
TEST_F(CredentialsDb, AReadOnlyLoadWritesNothing) {
  // Each refusal says why, for the runner to tell the person.
  std::string why;
  EXPECT_FALSE(credentials_db_read(&why));
  // On a fresh root the folder of the database is missing too, hence the text for a path and not
  // the one for a file.
  EXPECT_EQ(why, "The system cannot find the path specified");
  EXPECT_EQ(credstore_current(), nullptr);
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "keys" / "kxcredentials"));

  ASSERT_TRUE(credentials_db_startup());
  add(7001, "CORP\\svc", "pa55");
  ASSERT_TRUE(credentials_db_save());
  const std::string saved = slurp(db());
  restart();
  ASSERT_TRUE(credentials_db_read(&why));
  // The string still held the earlier refusal, so a successful read has to empty it.
  EXPECT_EQ(why, "");
  EXPECT_EQ(password_of(7001), "pa55");
  EXPECT_FALSE(credentials_db_read(&why)) << "a store is current";
  EXPECT_EQ(why, "a credentials store is loaded already");
  EXPECT_EQ(slurp(db()), saved);

  std::string bad = saved;
  bad[48 + 4 + 100] = static_cast<char>(bad[48 + 4 + 100] ^ 0x20);
  spit(db(), bad);
  restart();
  EXPECT_FALSE(credentials_db_read(&why));
  EXPECT_EQ(why, "it is damaged or was not written with this machine's keys (its test or decryption failed)");
  EXPECT_EQ(credstore_current(), nullptr);
  EXPECT_EQ(slurp(db()), bad);
}

TEST_F(CredentialsDb, AnotherMachinesFileDoesNotDecryptAndKeysAreNeverMadeOnLoad) {
  ASSERT_TRUE(credentials_db_startup());
  add(5, "u", "p");
  ASSERT_TRUE(credentials_db_save());
  const std::string good = slurp(db());

  // Another machine: no key at all. Loading must not create one (that would hide the failure).
  platform::set_keys_folder(root_ + "\\otherkeys");
  restart();
  EXPECT_FALSE(credentials_db_load());
  EXPECT_FALSE(fs::exists(fs::path(root_) / "otherkeys" / "kxcredentials"));
  EXPECT_EQ(slurp(db()), good);

  // Another machine with a key of its own.
  {
    // Passing true makes the key when it is missing. The handle is dropped at the end of the
    // block, before the load opens the key for itself.
    std::unique_ptr<platform::machine_key> k;
    ASSERT_EQ(platform::open_machine_key("kxcredentials", true, k), 0u);
  }
  restart();
  EXPECT_FALSE(credentials_db_load());
  EXPECT_EQ(slurp(db()), good);
}

TEST_F(CredentialsDb, AFailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(credentials_db_startup());
  add(9, "u", "first");
  ASSERT_TRUE(credentials_db_save());
  const std::string first = slurp(db());

  // The database path is a non-empty folder now: the rename over it fails.
  fs::path moved = db().string() + ".keep";
  // Set aside, so the good file can be put back and compared after the failed save.
  fs::rename(db(), moved);
  fs::create_directories(db() / "x");
  // The failure comes at the last step, when the temporary file has been written already, so the
  // save itself must remove it.
  EXPECT_FALSE(credentials_db_save());
  EXPECT_TRUE(fs::is_directory(db()));
  fs::remove_all(db());
  fs::rename(moved, db());
  EXPECT_EQ(std::distance(fs::directory_iterator(db().parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  EXPECT_EQ(slurp(db()), first);
}

namespace {

// Searched for to prove its absence: a database that could not be created must not be reported as
// a damaged one.
const std::string corrupt_text = "credentials database is corrupt";
const std::string offline_line =
    "********* credentials database could not be created. impersonation, accounts, and passwords are offline "
    "************";

}  // namespace

// A first start that cannot create the database is no corrupt database: the log says what failed,
// nothing is left behind, and the next start creates it.
TEST_F(CredentialsDb, AFirstStartWithoutItsKeyIsNoCorruptDatabase) {
  // The keys folder's name is taken by a file: no key, so no database.
  spit(fs::path(root_) / "keys", "not a folder");
  EXPECT_FALSE(credentials_db_startup());
  EXPECT_EQ(credstore_current(), nullptr);
  EXPECT_FALSE(fs::exists(db()));
  // Only the beginning is compared; the reason after the dash is left open here. The line that
  // everything is offline follows separately.
  EXPECT_NE(log_.str().find("credentials database " + credentials_db_path() + " could not be created - "),
            std::string::npos)
      << log_.str();
  EXPECT_NE(log_.str().find(offline_line), std::string::npos) << log_.str();
  EXPECT_EQ(log_.str().find(corrupt_text), std::string::npos) << log_.str();
  // Removing the obstacle is enough: the failed start left nothing that would keep the next one
  // from being a first start.
  fs::remove(fs::path(root_) / "keys");
  restart();
  ASSERT_TRUE(credentials_db_startup());
  EXPECT_TRUE(fs::exists(db()));
}

TEST_F(CredentialsDb, AFullDiskAtTheFirstStartIsNoCorruptDatabaseAndTheNextStartCreatesIt) {
  const std::string not_created =
      "credentials database " + credentials_db_path() + " could not be created - There is not enough space on the disk.";
  std::string why;
  // Set once the small disk is in place under both folders. It lets the end skip the test where
  // mounting is not possible.
  bool mounted = false;
  const bool entered = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs small(root_ + "/fs", 1 << 20);
        why = small.why();
        // Key and database both lie on the small disk, so filling it can stop either of them.
        if (!small.ok() || !small.bind("config", root_ + "/config") || !small.bind("keys", root_ + "/keys")) return;
        mounted = true;
        // Two places to fail: without a key the full disk stops the start at making the key; with
        // one it gets as far as the database.
        for (bool with_key : {false, true}) {
          SCOPED_TRACE(with_key ? "the key exists" : "no key yet");
          if (with_key) {
            // The key must be made before the disk is filled, as there is no room for it
            // afterwards.
            std::unique_ptr<platform::machine_key> k;
            ASSERT_EQ(platform::open_machine_key("kxcredentials", true, k), 0u);
          }
          ASSERT_TRUE(small.fill(0));
          restart();
          log_.str("");
          EXPECT_FALSE(credentials_db_startup());
          EXPECT_EQ(credstore_current(), nullptr);
          EXPECT_NE(log_.str().find(not_created), std::string::npos) << log_.str();
          EXPECT_NE(log_.str().find(offline_line), std::string::npos);
          EXPECT_EQ(log_.str().find(corrupt_text), std::string::npos) << log_.str();
          EXPECT_TRUE(fs::is_empty(db().parent_path())) << "no database, no temporary file";
          // The failed start neither leaves a key behind nor removes the one that was there.
          EXPECT_EQ(fs::exists(fs::path(root_) / "keys" / "kxcredentials"), with_key);
          EXPECT_TRUE(with_key || fs::is_empty(fs::path(root_) / "keys"));

          small.free_space();
          restart();
          ASSERT_TRUE(credentials_db_startup());
          EXPECT_TRUE(fs::exists(db()));
          // Both go, so the next round begins as a first start again and decides for itself
          // whether there is a key.
          fs::remove(db());
          fs::remove(fs::path(root_) / "keys" / "kxcredentials");
        }

        // The database's folder missing on a read-only disk: nothing is there to be corrupt, so it
        // is a first start whose database could not be created, with the disk's reason.
        fs::remove_all(db().parent_path());
        const std::string config = root_ + "/config";
        // Remounting the bind changes this mount point only. The keys folder, bound from the same
        // small disk, stays writable, so the refusal comes from the database's side.
        ASSERT_EQ(::mount(config.c_str(), config.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        restart();
        log_.str("");
        EXPECT_FALSE(credentials_db_startup());
        EXPECT_NE(log_.str().find("credentials database " + credentials_db_path() +
                                  " could not be created - The media is write protected."),
                  std::string::npos)
            << log_.str();
        EXPECT_NE(log_.str().find(offline_line), std::string::npos) << log_.str();
        EXPECT_EQ(log_.str().find(corrupt_text), std::string::npos) << log_.str();
        // The same call without the read-only flag makes the folder writable again; the start
        // below needs that to create the folder and the file.
        ASSERT_EQ(::mount(config.c_str(), config.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr), 0)
            << std::strerror(errno);
        restart();
        ASSERT_TRUE(credentials_db_startup());
        EXPECT_TRUE(fs::exists(db()));
      },
      why);
  // A machine that does not allow the mounts skips the test with the reason; checks that failed
  // inside are still reported.
  if (!entered || !mounted) GTEST_SKIP() << why;
}

TEST_F(CredentialsDb, ProtectedCopyOpensWithItsPasswordOnly) {
  ASSERT_TRUE(credentials_db_startup());
  add(100, "admin", "secret-1");
  add(200, "backup", "Backup pass w0rd");
  ASSERT_TRUE(credentials_db_save());
  const std::string image = image_of(*credstore_current());

  cred_access backup;
  ASSERT_EQ(backup.open(200, credstore_current()), 0);
  backup.set_read_kind(1);
  MemQ directory, data;
  data.append("0123456789");  // entries before this one
  // Runs of backslashes in the folder count as one.
  ASSERT_TRUE(credentials_db_backup_copy(root_ + "\\config\\\\cred\\", &backup, directory, data));

  ASSERT_EQ(directory.count(), config_backup_record_size);
  uint8_t rec[config_backup_record_size];
  directory.peek(rec, sizeof rec, 0);
  // Puts the number together byte by byte, low byte first, so the result does not depend on the
  // machine's byte order.
  auto le32 = [&](size_t o) { return uint32_t(rec[o]) | uint32_t(rec[o + 1]) << 8 | uint32_t(rec[o + 2]) << 16 | uint32_t(rec[o + 3]) << 24; };
  // The offset counts the ten bytes that were in the queue before, giving 142, while the length
  // below counts only what this call appended.
  EXPECT_EQ(le32(8), 132u + 10u);
  EXPECT_EQ(le32(12), data.count() - 10u);
  EXPECT_EQ(le32(12), image.size() + credentials_backup_overhead);
  EXPECT_EQ(le32(16), config_backup_kind_credentials);
  EXPECT_EQ(le32(20), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 24), "credentials.db");
  // A Windows file time with its low half first: steps of 100 nanoseconds since 1601, in which
  // 1970 falls at 116444736000000000.
  const uint64_t written = le32(0) | uint64_t(le32(4)) << 32;
  EXPECT_GT(written, 116444736000000000ull);  // after 1970

  // Drops the ten earlier bytes; the decryption expects the copy to begin at its own first byte.
  std::string sealed = data.to_string().substr(10);
  EXPECT_EQ(sealed.find("admin"), std::string::npos);
  MemQ plain;
  ASSERT_TRUE(credentials_backup_decrypt(sealed.data(), sealed.size(), "Backup pass w0rd", plain));
  EXPECT_EQ(plain.to_string(), image);

  MemQ none;
  // Differs from the right password only in the case of its first letter.
  EXPECT_FALSE(credentials_backup_decrypt(sealed.data(), sealed.size(), "backup pass w0rd", none));
  std::string changed = sealed;
  changed[60] = static_cast<char>(changed[60] ^ 1);
  EXPECT_FALSE(credentials_backup_decrypt(changed.data(), changed.size(), "Backup pass w0rd", none));
  changed = sealed;
  changed[4] = 1;  // a lowered iteration count is refused
  EXPECT_FALSE(credentials_backup_decrypt(changed.data(), changed.size(), "Backup pass w0rd", none));
  EXPECT_FALSE(credentials_backup_decrypt(sealed.data(), 51, "Backup pass w0rd", none));
  // No refusal may leave part of the plain text in the caller's queue.
  EXPECT_EQ(none.count(), 0u);

  // Two copies of one image differ (fresh salt and nonce).
  MemQ again_dir, again;
  ASSERT_TRUE(credentials_db_backup_copy(root_ + "\\config\\cred", &backup, again_dir, again));
  // This queue began empty, so it is compared with the first copy after its ten leading bytes were
  // cut off.
  EXPECT_NE(again.to_string(), sealed);
}

TEST_F(CredentialsDb, ProtectedCopyRefusals) {
  ASSERT_TRUE(credentials_db_startup());
  // Here the password slot is set but empty, while the next credential has no such slot. Neither
  // gives a password to protect a copy with.
  add(1, "user-only", "");
  credstore_entry* e = nullptr;
  ASSERT_EQ(credstore_add(credstore_current(), &e, 2, 42, 0xFFFF), 0);  // no password slot
  add(3, "b", "pw");
  ASSERT_TRUE(credentials_db_save());
  const std::string folder = root_ + "\\config\\cred";

  MemQ dir, data;
  EXPECT_FALSE(credentials_db_backup_copy(folder, nullptr, dir, data));
  // Never opened, so it stands for no credential.
  cred_access closed;
  EXPECT_FALSE(credentials_db_backup_copy(folder, &closed, dir, data));
  for (uint64_t id : {1, 2}) {
    cred_access a;
    ASSERT_EQ(a.open(id, credstore_current()), 0);
    a.set_read_kind(1);
    EXPECT_FALSE(credentials_db_backup_copy(folder, &a, dir, data)) << id;
  }
  cred_access ok;
  ASSERT_EQ(ok.open(3, credstore_current()), 0);
  ok.set_read_kind(1);
  EXPECT_FALSE(credentials_db_backup_copy(std::string(290, 'a'), &ok, dir, data)) << "path too long";
  EXPECT_FALSE(credentials_db_backup_copy(root_ + "\\config", &ok, dir, data)) << "no database there";
  std::string good = slurp(db());
  spit(db(), good.substr(0, good.size() - 1));
  // The store in memory is intact and still gives the password; the refusal comes from checking
  // the file on disk.
  EXPECT_FALSE(credentials_db_backup_copy(folder, &ok, dir, data)) << "damaged database";
  // None of the refusals above may have added a directory record or data, or a backup would list
  // an entry it does not hold.
  EXPECT_EQ(dir.count() + data.count(), 0u);
  spit(db(), good);
  // The same folder, access and queues now succeed, so the refusals were due to what each call
  // changed.
  EXPECT_TRUE(credentials_db_backup_copy(folder, &ok, dir, data));
}

TEST_F(CredentialsDb, TheShutDownCloseLeavesNoStoreAndNoPathBehind) {
  ASSERT_TRUE(credentials_db_startup());
  add(7001, "CORP\\svc", "pa55");
  ASSERT_TRUE(credentials_db_save());
  ASSERT_EQ(password_of(7001), "pa55");
  const std::string saved = slurp(db());
  credentials_db_close();
  EXPECT_EQ(credstore_current(), nullptr);
  // Opening a credential with no store current fails, which password_of() gives as this mark.
  EXPECT_EQ(password_of(7001), "<closed>");
  // The path went with the store: a store set afterwards cannot be written over the database.
  credstore_set_current(std::make_unique<credstore>());
  EXPECT_FALSE(credentials_db_save());
  EXPECT_EQ(slurp(db()), saved);
  credentials_db_close();  // a second close finds nothing to do
  EXPECT_EQ(credstore_current(), nullptr);
  // The next start loads the file as it was left.
  ASSERT_TRUE(credentials_db_startup());
  EXPECT_EQ(password_of(7001), "pa55");
}
