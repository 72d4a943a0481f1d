// The Digest nonce table: every nonce the server handed out, its window of acceptable nonce counts
// and the user and session it is bound to.
//
// Nonces are 128 bits from getrandom as 32 lower-case hex digits. A fresh nonce lives 60 s; every
// accepted use extends it to 20 minutes. A stale (expired) or out-of-window use replaces the nonce's
// text, so the client must answer a new challenge. Entries are found by key; the table is bounded:
// when full, the oldest entry that was never used makes room. One mutex covers each operation.
// The clock is settable for tests (digest_nonce_set_clock).
#pragma once

#include <cstdint>
#include <string>

struct digest_nonce_entry {
  std::string nonce;  // 32 lower-case hex digits
  int64_t user_id = 0;
  int64_t session_id = 0;
  uint32_t counts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t next_count = 8;
  int64_t expiry = 0;  // seconds since 1970
  uint8_t last_result = 0;
  bool repeat1 = false;
  bool used = false;
};

// Results of digest_nonce_check.
enum : int { nonce_ok = 0, nonce_count_refused = 2, nonce_unknown = 3, nonce_stale = 5 };

inline constexpr size_t digest_nonce_limit = 4096;

// 128 random bits as 32 lower-case hex digits and a terminating zero. False when getrandom fails
// (out is then empty); callers refuse instead of falling back to a weak generator.
bool random_hex128(char out[33]);
// Counts 1 to 8, next count 8.
void digest_nonce_window_reset(digest_nonce_entry& e);
// Records a fresh nonce bound to the ids, living 60 s from `now` (0: the clock). False when no
// random bytes could be had.
bool digest_nonce_new(digest_nonce_entry& out, int64_t user_id, int64_t session_id, int64_t now = 0);
// Checks one use of `nonce` (case ignored) with nonce count `nc` (< 0: none) and stores a non-zero
// session id in the entry. Expired entries met are dropped. The entry's state is copied to `out`.
int digest_nonce_check(const char* nonce, digest_nonce_entry* out, int64_t session_id, int64_t nc);
// Binds the nonce (case ignored) to the ids; false when unknown.
bool digest_nonce_bind(const char* nonce, int64_t user_id, int64_t session_id);
// Drops every expired entry.
void digest_nonce_sweep();
size_t digest_nonce_count();
void digest_nonce_clear();

// The clock in seconds since 1970; null restores the system clock.
using digest_clock_fn = int64_t (*)();
void digest_nonce_set_clock(digest_clock_fn fn);
int64_t digest_nonce_now();
