// The credential test (creds/test): checks in the background which of a set of SNMP communities and
// stored Windows credentials work against one address. The page starts a page job (page_job.h)
// described "performing credstest"; the job's results hold "snmp" = "1" when a community (or the
// SNMPv3 credential) answered and "cred" = "1" when a credential gave Windows access.
//
// The test itself fills a tactic pool, which lives above the web pages: the discovery side installs
// it into creds_test_hooks() at start-up. Without it every test ends "completed" with neither value.
//
// Only credentials the session's user may use go into a job: the "creds" ids and the SNMPv3 id of
// the view state are filtered under the lock (usable_by) before the job is filled. Any worker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

// The job's inputs, copies of the page's texts (each may be absent).
struct creds_test_job {
  std::optional<std::string> address;
  std::optional<std::string> credentials;  // comma-separated ids
  std::optional<std::string> communities;  // comma-separated names
  std::optional<std::string> snmpv3_credential;
  uint16_t snmp_version = 1;
};

struct creds_test_hooks_table {
  // Runs one test without any lock; answers the results tree (null reads as nothing worked).
  std::function<xml_ptr(const creds_test_job& job)> run;
};
creds_test_hooks_table& creds_test_hooks();

bool creds_test_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// The ids of a comma-separated list that name a credential `user_id` may use, comma-separated in
// their order. Under a lock the caller holds.
std::string creds_test_usable_ids(const std::string& list, int64_t user_id);

// The description of the test's session event.
inline constexpr const char* creds_test_description = "performing credstest";
