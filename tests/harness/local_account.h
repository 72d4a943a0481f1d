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
  ~local_account() {
    if (made_) sh("/usr/sbin/userdel " + name_);
  }

  // Makes "<prefix><pid>"; answers why it could not (empty: made).
  std::string make(const std::string& prefix, const std::string& password) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd"))
      return "needs root and useradd to make a local account";
    name_ = prefix + std::to_string(::getpid() % 100000);
    if (sh("/usr/sbin/useradd -M -s /usr/sbin/nologin " + name_) != 0) return "useradd " + name_ + " failed";
    made_ = true;
    if (sh("echo '" + name_ + ":" + password + "' | /usr/sbin/chpasswd") != 0) return "chpasswd failed";
    const passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) return "the new account is not found";
    uid_ = pw->pw_uid;
    return {};
  }

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

 private:
  static int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

  std::string name_;
  uid_t uid_ = 0;
  bool made_ = false;
};

}  // namespace kx_test
