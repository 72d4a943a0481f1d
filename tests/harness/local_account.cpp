#include "harness/local_account.h"

namespace kx_test {

local_account::~local_account() {
  if (made_) sh("/usr/sbin/userdel " + name_);
}

std::string local_account::make(const std::string& prefix, const std::string& password) {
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

}  // namespace kx_test
