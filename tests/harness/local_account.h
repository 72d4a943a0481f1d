// A throw-away local account with a password, for runs as a stored credential's account. Made with
// useradd and chpasswd (root only), removed with userdel when the object goes, so a test that fails
// an assertion leaves no account behind.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kx_test {

class local_account {
 public:
  local_account() = default;
  local_account(const local_account&) = delete;
  local_account& operator=(const local_account&) = delete;
  ~local_account();

  // Makes "<prefix><pid>"; answers why it could not (empty: made).
  std::string make(const std::string& prefix, const std::string& password);

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

 private:
  static int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

  std::string name_;
  uid_t uid_ = 0;
  bool made_ = false;
};

}  // namespace kx_test
