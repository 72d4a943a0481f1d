// The credential test's job (web/pages/credentials/creds_test.h) on a tactic pool of its own: the
// communities and credential ids of the job, the address as the target, then the pool's access
// checks (SNMP, then WMI and RPC with each credential) with a deadline of 10000 ms.
//
// creds_test_install puts the worker into the page's hook table; the service calls it at start-up.
// The worker runs on the page job's thread without any lock.
#pragma once

#include "base/xml.h"
#include "discovery/tactics/tactic_pool.h"
#include "web/pages/credentials/creds_test.h"

// Fills a fresh pool from the job (steps of the test before the checks; tests read it back).
void creds_test_fill(tactic_pool& pool, const creds_test_job& job);

// The results tree: "snmp" = "1" when a community answered, "cred" = "1" when a credential gave
// Windows access; neither when nothing worked.
xml_ptr creds_test_worker(const creds_test_job& job);

void creds_test_install();
