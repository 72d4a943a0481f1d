#include "platform/logon.h"

#include "platform/errors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace platform {

uint32_t lookup_local_account(const std::string& name, account_identity& out) {
  if (name.empty()) return ERROR_LOGON_FAILURE;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *res = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || !res) return ERROR_LOGON_FAILURE;
  account_identity id;
  id.uid = pw.pw_uid;
  id.gid = pw.pw_gid;
  id.name = pw.pw_name;
  id.home = pw.pw_dir ? pw.pw_dir : "/";
  id.shell = pw.pw_shell ? pw.pw_shell : "";
  int n = 32;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) groups.resize(static_cast<size_t>(n));
  groups.resize(static_cast<size_t>(n));
  id.groups = std::move(groups);
  out = std::move(id);
  return ERROR_SUCCESS;
}

namespace {

// Answers every prompt that hides its echo with the password; others get an empty answer.
int conversation(int n, const struct pam_message** msg, struct pam_response** resp, void* data) {
  if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* r = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      r[i].resp = ::strdup(password);
    } else if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      r[i].resp = ::strdup("");
    }
  }
  *resp = r;  // PAM frees the answers (and wipes them) itself
  return PAM_SUCCESS;
}

std::atomic<uint64_t> delays_spared{0};

void no_delay(int status, unsigned usec, void*) {
  if (status != PAM_SUCCESS && usec > 0) ++delays_spared;
}

}  // namespace

uint32_t check_local_password(const std::string& user, const char* password) {
  if (user.empty() || !password) return ERROR_LOGON_FAILURE;
  struct pam_conv conv = {conversation, const_cast<char*>(password)};
  pam_handle_t* pamh = nullptr;
  if (::pam_start("kxservice", user.c_str(), &conv, &pamh) != PAM_SUCCESS) return ERROR_LOGON_FAILURE;
  void (*delay)(int, unsigned, void*) = no_delay;
  ::pam_set_item(pamh, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
  int rc = ::pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  ::pam_end(pamh, rc);
  return rc == PAM_SUCCESS ? ERROR_SUCCESS : ERROR_LOGON_FAILURE;
}

uint64_t local_logon_delays_spared() { return delays_spared.load(); }

std::string computer_name() {
  char host[1024] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
  std::string name = host;
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 1023) name.resize(1023);
  return name;
}

}  // namespace platform
