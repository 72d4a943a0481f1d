// The one SMB seam (NetShareEnum and GetDiskFreeSpaceExA on "\\host\share\"), on Debian's
// libsmbclient.
//
// Every call makes its own client context and frees it before returning, so calls on different
// threads share nothing. The login is the caller's (an empty user is an anonymous session). The
// server port is a process-wide setting (445), which tests point at their own smbd. Failures come
// back as Windows errors: 5 access denied, 67 unknown share, 53 host unreachable or refusing,
// otherwise the errno translation of platform/errors.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_volumes.h"

namespace platform {

inline constexpr uint32_t ERROR_BAD_NET_NAME = 67;

// NetShareEnum's level-1 types: a disk share whose name ends in "$" is the special kind.
inline constexpr uint32_t STYPE_DISKTREE = 0, STYPE_PRINTQ = 1, STYPE_DEVICE = 2, STYPE_IPC = 3,
                          STYPE_SPECIAL = 0x80000000u;

struct smb_login {
  std::string domain;  // empty or "." for none
  std::string user;    // empty: anonymous
  std::string password;
  ~smb_login();        // wipes the password
};

struct smb_share {
  std::string name;
  std::string remark;
  uint32_t type = STYPE_DISKTREE;
};

void smb_set_port(uint16_t port);  // 0 restores 445
uint16_t smb_port();

// One name of the network's browse lists, with its comment.
struct smb_browse_entry {
  std::string name;
  std::string comment;
};

// The client's configuration file (name resolution, the interfaces it broadcasts on, its own
// workgroup): empty restores Samba's own (/etc/samba/smb.conf). Tests name one of their own.
void smb_set_client_config(std::string path);
std::string smb_client_config();  // "": Samba's own

// The workgroups and domains the local master browsers found by broadcast know, and the servers
// one of them lists; 0 or a Windows error (53 when no browse master answers). Browse lists are
// served over the first SMB dialect only, so these two exchanges use it whatever the client's
// configuration says; every other exchange keeps the dialect range the configuration asks for.
uint32_t smb_list_workgroups(const smb_login& login, uint32_t timeout_ms, std::vector<smb_browse_entry>& out);
uint32_t smb_list_servers(const std::string& workgroup, const smb_login& login, uint32_t timeout_ms,
                          std::vector<smb_browse_entry>& out);

// The shares of the host in the server's order; 0 or a Windows error.
uint32_t smb_list_shares(const std::string& host, const smb_login& login, uint32_t timeout_ms,
                         std::vector<smb_share>& out);
// The free space of the share's volume; 0 or a Windows error.
uint32_t smb_share_free_space(const std::string& host, const std::string& share, const smb_login& login,
                              uint32_t timeout_ms, disk_free_space& out);

}  // namespace platform
