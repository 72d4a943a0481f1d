// The proof at connect of the report link: both ends show that they hold the installation's link key
// (the machine key "kxrptlink" in the keys folder, 64 random bytes, mode 0600, made by whichever
// program needs it first) before the banner, so a reporting service serves only its own
// installation's monitoring service and a monitoring service talks only to its own reporting service.
// The key never crosses the link: each end answers the other's random challenge with an HMAC.
//
//   accepting end   "100 kxproof <challenge>\r\n"                      32 hex digits
//   connecting end  "kxproof <challenge> <mac>\r\n"                    mac: 64 hex digits
//   accepting end   "101 <mac>\r\n" (then its banner), or "403 <reason>\r\n" and the connection closes
//
// The connecting end's mac is HMAC-SHA256(key, "kxservice\n" <accepting challenge> "\n" <its own>),
// the accepting end's the same with "kxrptsrv\n" and the two challenges swapped. Lines are read one
// byte at a time (nothing of the banner is taken from the socket), each within 10 s of the start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine_keys.h"
#include "platform/socket.h"
#include "platform/waitable.h"

inline constexpr const char* rpt_link_key_name = "kxrptlink";
inline constexpr uint16_t rpt_link_default_port = 13789;  // when config.xml names none

enum class rpt_proof_status {
  proven,
  no_key,       // this end's key cannot be read or made (why names the file error)
  refused,      // the other end's proof was wrong, or it refused ours
  not_offered,  // the accepting end asked for no proof (another program or an older service)
  no_answer,    // the connection ended or stayed silent
};

struct rpt_proof_result {
  rpt_proof_status status = rpt_proof_status::no_answer;
  std::string why;  // for the log: what failed
};

// A copied installation folder makes a link key of its own: the key file is marked with the
// installation folder (device and inode of the current folder, "kxrptlink.home" beside it), and a
// mark of another folder drops the key, so that the next open makes a new one. Without a keys
// folder nothing is done. False, with the reason in `why`, when the mark cannot be read or written.
bool rpt_link_renew_key_of_copy(std::string& why);
// Opens the link key (renewed first for a copy), making it when missing; false with the reason in `why`.
bool rpt_link_open_key(std::unique_ptr<platform::machine_key>& key, std::string& why);

// The connecting end (the monitoring service) on its freshly connected socket.
rpt_proof_result rpt_link_prove_connecting(platform::socket_t s, platform::waitable* stop);
// The accepting end (the reporting service) on an accepted socket; a refused peer has been sent the
// 403 line.
rpt_proof_result rpt_link_prove_accepting(platform::socket_t s, platform::waitable* stop);

// HMAC-SHA256 of `role` "\n" `first` "\n" `second` with the key, as 64 lower-case hex digits.
std::string rpt_link_mac(const platform::machine_key& key, std::string_view role, std::string_view first,
                         std::string_view second);
