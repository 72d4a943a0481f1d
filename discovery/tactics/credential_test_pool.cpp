#include "discovery/tactics/credential_test_pool.h"

#include "discovery/tactics/access_checks.h"
#include "web/pages/discovery/discovery_results.h"

namespace {

constexpr uint32_t test_deadline_ms = 3000;

bool digits_only(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace

void credential_test_setup_pool(tactic_pool& pool, const std::string& address,
                                const std::vector<std::string>& communities,
                                const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3) {
  pool.deadline_ms = test_deadline_ms;
  pool.add_target(address.c_str());
  pool.set_option("dowmi", "true");
  pool.set_option("dorpc", "true");
  pool.snmp_version = snmpv3.empty() ? 1 : 3;
  for (const std::string& c : communities) pool.add_community(c.c_str(), 0);
  for (const std::string& c : credentials)
    if (digits_only(c) && c != "0") pool.add_credential(c.c_str(), 0);
  for (const std::string& c : snmpv3)
    if (digits_only(c)) pool.add_snmpv3_credential(c.c_str(), 1);  // checked usable by the caller
}

bool credential_test_run(const std::string& address, const std::vector<std::string>& communities,
                         const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3,
                         unsigned& communities_verified, unsigned& credentials_verified) {
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  credential_test_setup_pool(*pool, address, communities, credentials, snmpv3);
  tactics_check_windows_access(pool, nullptr);
  communities_verified = pool->count_communities(1);
  credentials_verified = pool->count_credentials(1);
  pool->release();
  return true;
}

void credential_test_install() { discovery_result_hooks_table().credential_test = credential_test_run; }
