#include "discovery/pages/creds_test_worker.h"

#include <charconv>
#include <cstring>

#include "base/strutil.h"
#include "discovery/tactics/access_checks.h"

namespace {

constexpr uint32_t test_deadline_ms = 10000;

// Calls add for every non-empty token of a comma-separated list (at most 255 characters a token).
template <typename Add>
void each_token(const std::optional<std::string>& list, Add add) {
  if (!list) return;
  const char* p = list->c_str();
  char token[256];
  while (true) {
    const char* end = sz_token(p, token, ",", sizeof token);
    if (*token) add(token);
    if (!*end) break;
    p = end + 1;
  }
}

}  // namespace

void creds_test_fill(tactic_pool& pool, const creds_test_job& job) {
  pool.deadline_ms = test_deadline_ms;
  each_token(job.communities, [&](const char* t) { pool.add_community(t, 0); });
  each_token(job.credentials, [&](const char* t) {
    int64_t id = 0;
    const char* const last = t + std::strlen(t);
    const auto [at, ec] = std::from_chars(t, last, id);
    if (ec == std::errc() && at == last && id != 0) pool.add_credential(t, 0);
  });
  if (job.address) pool.add_target(job.address->c_str());
  pool.set_option("dowmi", "true");
  pool.set_option("dorpc", "true");
  if (job.snmp_version >= 1 && job.snmp_version <= 3) pool.snmp_version = job.snmp_version;
  if (pool.snmp_version == 3 && job.snmpv3_credential) pool.add_snmpv3_credential(job.snmpv3_credential->c_str(), 1);
}

xml_ptr creds_test_worker(const creds_test_job& job) {
  xml_ptr results(xml_new());
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  creds_test_fill(*pool, job);
  tactics_check_windows_access(pool, nullptr);
  if (pool->count_communities(1) != 0) xml_set_value(results.get(), "snmp", "1");
  if (pool->count_credentials(1) != 0) xml_set_value(results.get(), "cred", "1");
  pool->release();
  return results;
}

void creds_test_install() { creds_test_hooks().run = creds_test_worker; }
