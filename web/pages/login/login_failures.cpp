#include "web/pages/login/login_failures.h"

bool login_failure_locked(const std::string& ip, const std::string& account) { return !signin_allowed(account, ip); }

void login_failure_add(const std::string& ip, const std::string& account) { signin_failed(account, ip); }

void login_failure_erase(const std::string& ip, const std::string& account) { signin_succeeded(account, ip); }

uint32_t login_failure_count(const std::string& ip) { return signin_address_failures(ip); }

void login_failure_clear() { signin_throttle_clear(); }
