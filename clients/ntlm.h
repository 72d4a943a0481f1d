// The initiator side of NTLM for the HTTP client: the negotiate message, and the authenticate message
// that answers a server's challenge with an NTLMv2 response (extended session security, no signing or
// sealing: HTTP authenticates the connection and nothing more).
//
// Messages are binary; the caller carries them in Base64 after "NTLM ". User and domain are UTF-8 and
// go out as UTF-16LE; the user name is upper-cased for the key (ASCII letters; others kept). Secrets in
// intermediate buffers are wiped before they are freed. Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using ntlm_hash = std::array<uint8_t, 16>;

// The negotiate message (32 bytes).
std::string ntlm_negotiate();

// The authenticate message for a challenge message; false when the challenge is malformed (the output
// is then empty). The client challenge comes from getrandom; the time from the challenge's timestamp
// pair, else the clock.
bool ntlm_authenticate(std::string_view challenge, std::string_view user, std::string_view domain,
                       std::string_view password, std::string& out);
// The same with a given client challenge and time (100 ns units since 1601, used only when the
// challenge carries no timestamp).
bool ntlm_authenticate(std::string_view challenge, std::string_view user, std::string_view domain,
                       std::string_view password, const uint8_t client_challenge[8], uint64_t filetime,
                       std::string& out);

// The pieces, for checks against published vectors.
ntlm_hash ntlm_md4(const void* bytes, size_t length);
ntlm_hash ntlm_hmac_md5(const ntlm_hash& key, std::string_view data);
ntlm_hash ntlm_nt_hash(std::string_view password);  // MD4 of the UTF-16LE password
ntlm_hash ntlm_ntowfv2(std::string_view user, std::string_view domain, std::string_view password);
// UTF-16LE bytes of a UTF-8 text.
std::string ntlm_utf16le(std::string_view text);
