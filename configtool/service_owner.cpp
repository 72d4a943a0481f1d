/*
 * Works out which local account owns what the tools create, and creates missing machine keys for
 * it. An account name is reduced to a local user, looked up as uid and gid, and applied with
 * lchown; ensure_machine_keys does this for each key it makes and for the keys folder. Relative
 * paths make the current folder the installation, so the process must run from there.
 */
#include "configtool/service_owner.h"

#include "base/error_text.h"
#include "clients/rpt_link_proof.h"
#include "platform/ascii.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "platform/services.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kxconfig {

std::string other_installation_folder(const platform::service_config& cfg) {
  if (cfg.argv.empty()) return {};
  const std::filesystem::path program(cfg.argv.front());
  // A bare program name such as "kxservice" names no folder and so does not count as another
  // installation.
  if (!program.has_parent_path()) return {};
  // The same folder by identity, so a path through a link to it still counts as this one; a
  // folder that is gone is another one.
  std::error_code ec;
  if (std::filesystem::equivalent(program.parent_path(), ".", ec)) return {};
  return program.parent_path().string();
}

std::string monitoring_service_account(platform::service_manager* manager) {
  platform::service_config cfg;
  if (!manager || manager->query_config("KestrixSrv", cfg) != 0 || !other_installation_folder(cfg).empty()) return {};
  return cfg.account;
}

std::string service_account_local_name(const std::string& account) {
  const std::string user = platform::service_account_user(account);
  return user.empty() ? "root" : user;
}

bool service_account_ids(const std::string& account, uid_t& uid, gid_t& gid) {
  if (account.empty() || platform::ascii_iequals(account, "LocalSystem")) {
    uid = 0;
    gid = 0;
    return true;
  }
  const std::string name = service_account_local_name(account);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwnam_r answers 0 with a null result for an unknown name, so both are tested. The strings
  // in pw point into buf, but only the two numbers leave this function.
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  gid = found->pw_gid;
  return true;
}

bool give_to_service_account(const std::string& path, const std::string& account) {
  if (::geteuid() != 0) return true;
  uid_t uid;
  gid_t gid;
  if (!service_account_ids(account, uid, gid)) return false;
  const std::string native = platform::native_path(path);
  return !native.empty() && ::lchown(native.c_str(), uid, gid) == 0;
}

bool ensure_machine_keys(const std::string& account, std::string* why) {
  std::string renewal;
  bool ok = rpt_link_renew_key_of_copy(renewal);  // a copied folder gets a link key of its own below
  auto failed = [&](const std::string& what) {
    if (why && why->empty()) *why = what;
    ok = false;
  };
  // The renewal's reason is stored first, and failed() writes only into an empty text, so the
  // earliest reason is the one reported.
  if (!ok && why) *why = renewal;
  const std::string folder = platform::keys_folder();
  for (const char* name : {"kxcredentials", "kxcookies", "kxrptlink"}) {
    const std::string path = folder + "\\" + name;
    struct stat st{};
    // lstat does not follow links, so a link with the key's name counts as an existing key and is
    // left alone.
    if (::lstat(platform::native_path(path).c_str(), &st) == 0) continue;
    std::unique_ptr<platform::machine_key> key;
    if (const uint32_t rc = platform::open_machine_key(name, true, key); rc != 0) {
      // One key's failure does not stop the loop; the remaining keys are still made.
      failed("the key " + platform::native_path(path) + " could not be made - " + win32_error_text(rc));
      continue;
    }
    // The result is kept apart so that the folder is handed over even when the key was not.
    const bool key_given = give_to_service_account(path, account);
    if (!give_to_service_account(folder, account) || !key_given)
      failed("the key " + platform::native_path(path) + " could not be given to the service account \"" +
             service_account_local_name(account) + "\"");
  }
  return ok;
}

}  // namespace kxconfig
