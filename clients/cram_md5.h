// CRAM-MD5 (RFC 2195) for the mailbox clients: the keyed digest and the answer line's text.
//
// Pure functions, thread-safe. Work buffers that held key material are wiped before they go.
#pragma once

#include <cstddef>
#include <string>

// HMAC-MD5 (RFC 2104) of the challenge under the key, as 32 lower-case hex digits and a zero.
void cram_md5_digest(char out[33], const void* challenge, size_t challenge_length, const void* key,
                     size_t key_length);

// The answer before Base64: [domain "\"] user " " digest. Null texts count as empty, and so does a
// domain "." (the form a plain local name comes in); the backslash stands only between two non-empty
// parts.
std::string cram_md5_answer(const char* user, const char* password, const char* domain, const void* challenge,
                            size_t challenge_length);
