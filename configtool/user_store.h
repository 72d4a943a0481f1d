// CKxUser: kxConfig's writer of web user accounts (records in .\config\users). It refuses a name
// that a stored record already holds (in any letter case), proves a local account's password when
// asked, writes the record through the store's writer (only the password's Digest value, never
// the password) with an id from the store's sequence, gives the file to the service's account and
// tells a running service to reload its accounts. Window thread (or the first run's worker).
#pragma once

#include <cstdint>
#include <string>

namespace kxconfig {

class config_app;

inline constexpr uint32_t kAdministratorTypeId = 3899996, kUserTypeId = 3899995;

class CKxUser {
 public:
  explicit CKxUser(config_app& app) : app_(app) {}
  virtual ~CKxUser() = default;

  // True when the record was written. A guest gets the user type and no messages of the name
  // checks; `windows` marks a local account (no password of its own), `validate` proves it.
  bool AddUser(const std::string& name, const std::string& password, bool windows, bool validate, bool guest);
  // -1 for an empty name, 1 when a stored record carries the name (any case), else 0. Unreadable
  // or damaged files and records without a name are passed over.
  int FindUserName(const std::string& name);
  // The name of the first administrator record found, or "".
  std::string GetFirstAdministratorName();

  // The id of the last record written.
  int64_t last_id() const { return last_id_; }

 private:
  config_app& app_;
  int64_t last_id_ = 0;
};

// The local account check of a Windows-style name ("DOMAIN\user" or "user@domain"): 0 when the
// password is the account's, else 1326 (also for a domain that is not this computer).
uint32_t validate_local_account(const std::string& name, const std::string& password);

}  // namespace kxconfig
