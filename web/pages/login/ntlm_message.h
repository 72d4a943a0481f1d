// Reading NTLMSSP messages that pass through the single sign-on, bare (the "NTLM" scheme) or inside
// SPNEGO: which message a token carries, and whom an authenticate message names, so that a failed
// NTLM sign-in counts for its account as a failed form or Digest sign-in does. Nothing is checked
// here; the password is GSSAPI's to verify.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The type of the NTLMSSP message in the token (1 negotiate, 2 challenge, 3 authenticate), 0 when
// it carries none.
int ntlm_message_type(const unsigned char* token, size_t length);
// The account an authenticate message names: "DOMAIN\user", or "user" without a domain; "" when
// the token holds no readable authenticate message.
std::string ntlm_authenticate_account(const unsigned char* token, size_t length);
// A bare message of a client that leaves out the version field (curl) gets it, zero, since
// gss-ntlmssp reads only messages that have it: a negotiate message grows to 40 bytes; an
// authenticate message whose data starts right after its 64-byte head gets the 8 version and 16 MIC
// bytes inserted there, its field offsets moved on. `token` holds `length` bytes; the new length is
// returned, other tokens keep theirs. Harmless to the proof: a client that signs the messages
// (a MIC) always sends the version.
size_t ntlm_with_version(std::vector<unsigned char>& token, size_t length);
