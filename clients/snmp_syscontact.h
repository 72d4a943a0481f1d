// A device's sysContact (1.3.6.1.2.1.1.4.0) read with one SNMPv1 get.
#pragma once

#include "base/strutil.h"

// The contact as text, or null when the agent gave no value (no answer, an error, a wrong
// community). `community` null: the request's default ("public"). `host` may carry ":port".
sz_ptr snmp_get_syscontact(const char* host, const char* community, const uint32_t* schedule = nullptr);
