// Whether a request's Host field may stand in an absolute Location: only when it names this
// computer, so that a client cannot have the server send browsers (and their session ids)
// elsewhere, or leave a poisoned redirect in a cache on the way.
//
// A valid authority (http_host_valid) names this computer at local_port (its port absent: the
// scheme's own) when its host is "localhost", one of the computer's IPv4 addresses, its configured
// host name (in full or its first label), or a name that resolves to one of its addresses. A name
// is looked up on a thread of its own, never by the request that brought it: until its answer is
// in it counts as not ours. At most two lookups run at a time (a third name is taken as not ours,
// so clients sending made-up names hold no threads in the resolver); answers are kept 5 minutes,
// for at most 256 names. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool http_host_names_this_server(std::string_view authority, uint16_t local_port, bool secure);
// Replaces the resolver's answer to "does this name resolve to one of our addresses" (null: the
// resolver again) and forgets the answers kept; for tests, which must not ask outside DNS.
void http_host_set_lookup(bool (*lookup)(const std::string& name));
