// The login form's view of the shared sign-in throttle (web/server/signin_throttle.h): the form,
// HTTP Digest and SOAP count their failures together, per client address and per account, with a
// delay that grows with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "web/server/signin_throttle.h"

inline constexpr uint32_t login_failure_limit = signin_address_limit;

// True while the address (and, with a name, the account for that address) is held back.
bool login_failure_locked(const std::string& ip, const std::string& account = "");
// Counts one failure of the address and of the named account.
void login_failure_add(const std::string& ip, const std::string& account = "");
// A successful login: the address's failures go, and so does their share of the account's count.
void login_failure_erase(const std::string& ip, const std::string& account = "");
uint32_t login_failure_count(const std::string& ip);
void login_failure_clear();
