// What the account forms share (users area, My Settings): the transport of a new password digest
// and the check of the current password.
//
// The browser never sends a password. It posts the new HA1 digest masked position by position
// (exclusive or of hexadecimal digits) with a key both sides know: on the configuration pages
// http_digest_ha1(signed-in name, session id), on the statistics pages the current digest. A
// change of one's own password also posts "object/digestproof" = MD5 of the current digest, ":" and
// the session id (32 lower-case hexadecimal digits), so a borrowed session cannot take the account
// over; the digest itself never travels.
//
// Callers hold the configuration write lock; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/server/cgi_dispatch.h"

class config_obj;
class kx6_user_obj;

// `posted` with each position that has a key character replaced by the lower-case hexadecimal
// digit of (posted digit XOR key digit); letters of either case count. A posted character that is
// not a hexadecimal digit stops the walk: `stopped` is set and the rest stays as it was.
std::string account_digest_unmask(std::string_view posted, std::string_view key, bool& stopped);
// The unmasked digest when it is exactly 32 hexadecimal digits and as long as the key; else "".
std::string account_digest_unmask_strict(std::string_view posted, std::string_view key);
// The key of the configuration pages: HA1 of the signed-in name and the session id in decimal.
std::string account_form_key(const kx6_user_obj* user, int64_t sid);
// The account's sign-in name ("nv/ui/name"), "" without one.
std::string account_name(const config_obj* account);
// 32 decimal digits from the kernel's random source (a digest no password matches); "" when the
// source fails.
std::string account_no_password_digest();
// The proof a page posts for the current password (see above).
std::string account_password_proof(std::string_view current_digest, int64_t sid);
// Whether `proof` is the proof of the account's current digest (compared in constant time).
bool account_password_proof_ok(const kx6_user_obj* user, const std::string* proof, int64_t sid);
// The account's file image written under its id; false when it could not be made or written.
bool account_write_file(kx6_user_obj* account);
// The first posted field of that name, leading slashes of the posted name ignored (exact case).
const std::string* account_posted(const cgi_fields& body, const char* name);
// The last one of that name, or null.
const std::string* account_posted_last(const cgi_fields& body, const char* name);
