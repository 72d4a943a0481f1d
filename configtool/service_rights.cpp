/*
 * Checks, grants and takes back an account's file rights on the program folder, the machine keys
 * and the certificate store. Rights are expressed as plain ownership and mode bits: data goes to
 * the account, while programs and the top folder stay root's. Each can_access function tests for
 * what its grant function sets up, and the remove functions return to root what the account still
 * owns. remove_previous_account_rights ties this to the configuration, where a mark of the
 * account's uid records who holds rights. Paths are relative, so the current folder must be the
 * installation.
 */
#include "configtool/service_rights.h"

#include "base/digest.h"
#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "configtool/xml_helper.h"
#include "platform/layer_root.h"
#include "platform/logon.h"
#include "platform/machine_keys.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kxconfig {

namespace {

namespace fs = std::filesystem;

// These are designed paths with backslashes; they go through native() before a system call sees
// them.
constexpr const char* kCertStore = ".\\config\\certs";
constexpr const char* kCertKeys = ".\\config\\certs\\keys";
constexpr const char* kCertRoot = ".\\config\\certs\\Root";
// Root owns the folder and the account's group may write in it. With the sticky bit, a group
// member can add files but cannot delete or rename root's entries directly inside.
constexpr mode_t kTopFolderMode = 01775;

bool is_root() { return ::geteuid() == 0; }

std::string native(const std::string& designed) {
  const std::string n = platform::native_path(designed);
  // When no native form comes back, the path is used as it was given.
  return n.empty() ? designed : n;
}

bool entry_stat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// A program stays root's: any execute bit, or a shared object ("x.so", "x.so.3").
bool is_program(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  const std::string name = fs::path(path).filename().string();
  const size_t so = name.find(".so");
  return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

// Visits every entry below a folder (not the folder itself), links included but never followed.
// The visitor answers false for a failure; the walk goes on and answers whether all succeeded.
bool walk_below(const std::string& folder, const std::function<bool(const std::string&, const struct stat&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return false;
  bool ok = true;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string path = it->path().string();
    struct stat st{};
    // An entry that vanished after it was listed counts as a failure, but the walk goes on.
    if (!entry_stat(path, st)) {
      ok = false;
      continue;
    }
    // The visit stands before "&& ok", so entries after a failed one are still handled. The same
    // order is used in the functions below.
    ok = visit(path, st) && ok;
  }
  return ok;
}

bool set_owner(const std::string& path, const struct stat& st, uid_t uid, gid_t gid) {
  if (S_ISLNK(st.st_mode)) return true;  // a link's owner means nothing here; its target is not ours to change
  // With nothing to change no system call is made, so an entry that is already right cannot fail.
  if (st.st_uid == uid && st.st_gid == gid) return true;
  return ::lchown(path.c_str(), uid, gid) == 0;
}

bool set_mode(const std::string& path, const struct stat& st, mode_t mode) {
  if (S_ISLNK(st.st_mode) || (st.st_mode & 07777) == mode) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

// What the grant makes of one entry below the installation.
bool grant_entry(const std::string& path, const struct stat& st, const platform::account_identity& a) {
  if (S_ISLNK(st.st_mode)) return true;
  // The mask drops write permission for group and others, so 0775 becomes 0755; the execute bits
  // stay.
  if (is_program(path, st)) return set_owner(path, st, 0, 0) && set_mode(path, st, st.st_mode & 07755);
  return set_owner(path, st, a.uid, a.gid);
}

// The test that matches grant_entry. For data only the owner is compared, so a file with the right
// uid but another group still passes.
bool entry_granted(const std::string& path, const struct stat& st, const platform::account_identity& a) {
  if (S_ISLNK(st.st_mode)) return true;
  if (is_program(path, st)) return st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 022) == 0;
  return st.st_uid == a.uid;
}

// Touches only what the account owns. The group goes to root only if it is the account's: with uid
// and gid 1001, a file 1001:1001 becomes 0:0 and a file 1001:50 becomes 0:50.
bool give_back(const std::string& path, const struct stat& st, uid_t uid, gid_t gid) {
  if (S_ISLNK(st.st_mode) || st.st_uid != uid) return true;
  return ::lchown(path.c_str(), 0, st.st_gid == gid ? 0 : st.st_gid) == 0;
}

// A folder (made when missing) and the files in it given to the account with those modes.
bool own_folder(const std::string& designed, const platform::account_identity& a, mode_t folder_mode,
                mode_t file_mode) {
  const std::string path = native(designed);
  std::error_code ec;
  fs::create_directories(path, ec);
  struct stat st{};
  // A link in place of the folder is refused, because entry_stat looks at the link itself.
  if (!entry_stat(path, st) || !S_ISDIR(st.st_mode)) return false;
  bool ok = set_owner(path, st, a.uid, a.gid) && set_mode(path, st, folder_mode);
  for (const auto& e : fs::directory_iterator(path, ec)) {
    struct stat fst{};
    const std::string p = e.path().string();
    // Only regular files directly in the folder are handled; subfolders and links keep their owner
    // and mode.
    if (!entry_stat(p, fst) || !S_ISREG(fst.st_mode)) continue;
    ok = set_owner(p, fst, a.uid, a.gid) && set_mode(p, fst, file_mode) && ok;
  }
  return ok;
}

// The test that matches own_folder. Modes must be equal, not merely sufficient: with 0600
// expected, a file with 0400 or 0640 fails. A missing folder fails as well.
bool folder_owned(const std::string& designed, const platform::account_identity& a, mode_t folder_mode,
                  mode_t file_mode) {
  const std::string path = native(designed);
  struct stat st{};
  if (!entry_stat(path, st) || !S_ISDIR(st.st_mode) || st.st_uid != a.uid || (st.st_mode & 07777) != folder_mode)
    return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec)) {
    struct stat fst{};
    const std::string p = e.path().string();
    if (!entry_stat(p, fst) || !S_ISREG(fst.st_mode)) continue;
    if (fst.st_uid != a.uid || (fst.st_mode & 07777) != file_mode) return false;
  }
  return !ec;
}

bool give_back_tree(const std::string& path, uid_t uid, gid_t gid) {
  struct stat st{};
  // A tree that does not exist has nothing to give back, so this is a success.
  if (!entry_stat(path, st)) return true;
  bool ok = give_back(path, st, uid, gid);
  if (S_ISDIR(st.st_mode)) ok = walk_below(path, [&](const std::string& p, const struct stat& s) {
                                 return give_back(p, s, uid, gid);
                               }) && ok;
  return ok;
}

}  // namespace

// True only if the top folder, the account's named object folder and every entry found below the
// installation are as the grant leaves them. A single data file with another owner is enough to
// bring up the question about adding rights.
bool can_access_program_folder(const platform::account_identity& a) {
  struct stat st{};
  if (!entry_stat(".", st) || st.st_uid != 0 || st.st_gid != a.gid || (st.st_mode & 07777) != kTopFolderMode)
    return false;
  const std::string objects = platform::named_object_folder_of(a.uid);
  if (!entry_stat(objects, st) || st.st_uid != a.uid) return false;
  return walk_below(".", [&](const std::string& p, const struct stat& s) { return entry_granted(p, s, a); });
}

bool grant_program_folder_rights(const platform::account_identity& a) {
  // Only root can hand files over; for anyone else nothing is changed and success is reported.
  if (!is_root()) return true;
  struct stat st{};
  if (!entry_stat(".", st)) return false;
  // The top folder is set apart from the walk, which visits only what lies below it. It stays
  // root's, and the account comes in through the group.
  bool ok = set_owner(".", st, 0, a.gid) && set_mode(".", st, kTopFolderMode);
  ok = walk_below(".", [&](const std::string& p, const struct stat& s) { return grant_entry(p, s, a); }) && ok;
  // The account's named objects: below an "objects" folder that only lets accounts pass through.
  const std::string objects = platform::named_object_folder_of(a.uid);
  const std::string parent = fs::path(objects).parent_path().string();
  ok = platform::make_private_folder(parent, 0711) == 0 && ok;
  ok = platform::make_private_folder(objects, 0700) == 0 && ok;
  // Handing over the folder itself is not enough: objects already inside may belong to another
  // user, so they are moved too.
  if (entry_stat(objects, st)) {
    ok = set_owner(objects, st, a.uid, a.gid) && set_mode(objects, st, 0700) && ok;
    ok = walk_below(objects, [&](const std::string& p, const struct stat& s) { return set_owner(p, s, a.uid, a.gid); }) &&
         ok;
  }
  return ok;
}

// Undoes the grant for one account. Entries that belong to someone else are not touched, so it can
// run after a new account has received its rights.
bool remove_program_folder_rights(uid_t uid, gid_t gid) {
  if (!is_root()) return true;
  struct stat st{};
  if (!entry_stat(".", st)) return false;
  // The top folder's group is the account's only while the account has rights.
  bool ok = true;
  // Group 0 is left out because it is already root's. In the usual case, root:1001 with mode
  // 01775, the folder becomes root:root with mode 0755, and the group's write permission goes with
  // the group.
  if ((st.st_gid == gid && gid != 0) || st.st_uid == uid)
    ok = ::lchown(".", st.st_uid == uid ? 0 : st.st_uid, st.st_gid == gid ? 0 : st.st_gid) == 0 &&
         (st.st_gid != gid || ::chmod(".", 0755) == 0);
  ok = walk_below(".", [&](const std::string& p, const struct stat& s) { return give_back(p, s, uid, gid); }) && ok;
  return give_back_tree(platform::named_object_folder_of(uid), uid, gid) && ok;
}

bool can_access_machine_keys(const platform::account_identity& a) {
  return folder_owned(platform::keys_folder(), a, 0700, 0600);
}

bool grant_machine_key_rights(const platform::account_identity& a) {
  if (!is_root()) return true;
  // The empty account stands for root, so missing keys are first made as root's. own_folder then
  // moves the old and the new ones together, which spares the account a service without keys.
  ensure_machine_keys("");
  return own_folder(platform::keys_folder(), a, 0700, 0600);
}

bool remove_machine_key_rights(uid_t uid, gid_t gid) {
  if (!is_root()) return true;
  return give_back_tree(native(platform::keys_folder()), uid, gid);
}

// Lets the caller leave the store out of its checks and its question when the installation has
// none.
bool certificate_store_present() {
  struct stat st{};
  return entry_stat(native(kCertStore), st) && S_ISDIR(st.st_mode);
}

bool can_access_certificate_store(const platform::account_identity& a) {
  struct stat st{};
  if (!entry_stat(native(kCertStore), st) || st.st_uid != a.uid) return false;
  // The private keys need exact modes as well as the right owner; for the rest of the store the
  // owner is enough.
  if (!folder_owned(kCertKeys, a, 0700, 0600)) return false;
  return walk_below(native(kCertStore), [&](const std::string&, const struct stat& s) {
    return S_ISLNK(s.st_mode) || s.st_uid == a.uid;
  });
}

bool grant_certificate_store_rights(const platform::account_identity& a) {
  if (!is_root()) return true;
  const std::string store = native(kCertStore);
  std::error_code ec;
  // Creating Root also creates the store folder above it, so the check of the store below finds
  // something to hand over.
  fs::create_directories(native(kCertRoot), ec);
  struct stat st{};
  bool ok = entry_stat(store, st) && set_owner(store, st, a.uid, a.gid);
  ok = walk_below(store, [&](const std::string& p, const struct stat& s) { return set_owner(p, s, a.uid, a.gid); }) &&
       ok;
  // Comes last, since it makes the keys folder when missing and sets the strict modes, which the
  // walk above does not touch.
  return own_folder(kCertKeys, a, 0700, 0600) && ok;
}

bool remove_certificate_store_rights(uid_t uid, gid_t gid) {
  if (!is_root()) return true;
  return give_back_tree(native(kCertStore), uid, gid);
}

// The uid is hashed as decimal text, so 1001 goes in as four characters. The mark can only be
// compared with that of a known uid, not turned back into an account.
std::string account_rights_marker(uid_t uid) {
  const std::string text = std::to_string(uid);
  MD5 md5;
  md5.update(text.data(), text.size());
  md5.finalize();
  return md5.hex_digest();
}

bool record_rights_owner(config_app& app, const platform::account_identity* account) {
  xml_obj* root = app.m_pConfigXml.get();
  if (!root) return true;
  // The old mark always goes first, so there is one at most. With no account, or with root, none
  // is written, and a later change then finds nothing to take back. Only the tree in memory
  // changes here.
  CXmlHelper(root).RemoveElements("act");
  if (account && account->uid != 0)
    xml_add_value(xml_add_new_child(root, "act"), "remove", account_rights_marker(account->uid).c_str());
  return true;
}

bool remove_previous_account_rights(config_app& app, const std::string& previous,
                                    const platform::account_identity* account) {
  const std::string user = platform::service_account_user(previous);
  if (user.empty()) return record_rights_owner(app, account);
  platform::account_identity prev;
  const bool known = platform::lookup_local_account(user, prev) == 0;
  std::string stored;
  // Without a stored mark there is no record that rights were given, so no file is touched and
  // only the new owner is noted.
  if (!app.m_pConfigXml || !CXmlHelper(app.m_pConfigXml.get()).GetValue("act", "remove", stored))
    return record_rights_owner(app, account);
  // Without a uid nothing can be given back; the old mark stays in the configuration.
  if (!known) return false;
  // Rights are taken back only if the mark belongs to this very uid and the account really
  // changes. If uid 1001 were replaced by uid 1001, the removal would undo the grant made just
  // before.
  if (prev.uid != 0 && account_rights_marker(prev.uid) == stored && (!account || account->uid != prev.uid)) {
    std::string report = "We were unable to remove the user account rights from the following objects:\r\n";
    // The length of the heading alone; the box appears only if a failure added a line to it.
    const size_t head = report.size();
    if (!remove_program_folder_rights(prev.uid, prev.gid)) report += "- Kestrix Install Directory\n";
    if (!remove_machine_key_rights(prev.uid, prev.gid))
      report += "- Kestrix Credentials Database's Encryption Keys\n- Kestrix Cookies Encryption Keys\n";
    if (!remove_certificate_store_rights(prev.uid, prev.gid))
      report += "- Access to the public key / private key pair used by the SSL certificate\n";
    if (report.size() > head) app.box(report);
  }
  // The new owner is recorded even when some rights could not be removed.
  return record_rights_owner(app, account);
}

}  // namespace kxconfig
