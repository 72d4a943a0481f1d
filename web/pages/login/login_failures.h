// `login_failure_table`: failed form logins per client address, and the lock-out they lead to.
//
// The third failure from an address locks it out for 10 seconds; a successful login, or the first
// form request after the lock-out ran out, erases the entry. Times come from the web server's login
// clock (digest_nonce_now, settable in tests) in 100-ns units. One table under one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t login_failure_limit = 3;
inline constexpr size_t login_failure_table_bound = 16384;
inline constexpr int64_t login_lockout_100ns = 10 * 10'000'000LL;

// True while the address is locked out; erases an entry whose lock-out ran out.
bool login_failure_locked(const std::string& ip);
// Counts one failure; the count reaching the limit starts the lock-out.
void login_failure_add(const std::string& ip);
void login_failure_erase(const std::string& ip);
uint32_t login_failure_count(const std::string& ip);
void login_failure_clear();
