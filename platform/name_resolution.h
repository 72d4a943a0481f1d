// Name look-ups beyond the resolver's forward one.
//
// NetBIOS name resolution, the step Windows takes when DNS does not know a single-label name:
// a name query (broadcast, or as Samba's client configuration orders it) through Samba's
// `nmblookup`, started with an argument vector, never a shell, and ended at a time limit.
//
// netbios_name_query answers 0 and the IPv4 addresses (network byte order) that answered for the
// name's workstation entry (<00>), or a Windows error: WSAHOST_NOT_FOUND (11001) when no machine
// answered or the text cannot be a NetBIOS name (1-15 characters, no dot, blank, control or any of
// \/:*?"<>|#, not starting with '-'), WSATRY_AGAIN (11002) at the time limit, ERROR_FILE_NOT_FOUND
// (2) when nmblookup is not installed. Runs in the calling thread's network namespace. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool netbios_name_ok(std::string_view name);
uint32_t netbios_name_query(std::string_view name, std::vector<uint32_t>& addrs_be, uint32_t limit_ms = 4000);

// The host name the resolver (hosts file, then DNS) gives for a strict dotted IPv4 address, or ""
// when it has none or the text is no address.
std::string ipv4_reverse_name(std::string_view dotted);

}  // namespace platform
