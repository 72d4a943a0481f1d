// The names a zone transfer taught the network-facts collector (`dns_name_table`): address entries
// (a host name and its IPv4 address) and alias entries (a canonical name and its alias's hash and
// length). Names are keyed by the CRC-32 of their lower-cased text and its length; two names are the
// same only when their lower-cased texts are equal too, so a hash collision never lends one host's
// name to another. Entries with the same name share one text, owned by the table.
//
// Thread-safe: every table is guarded by one process-wide critical section.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct dns_name_entry {
  uint32_t kind = 0;  // 0 address, 1 alias
  uint32_t hash = 0;
  uint32_t length = 0;
  const char* name = nullptr;  // owned by the table, valid while it lives
  uint32_t address = 0;        // kind 0: IPv4 address, network byte order
  uint32_t alias_hash = 0;     // kind 1
  uint32_t alias_length = 0;
};

struct dns_name_table {
  std::vector<dns_name_entry> entries;
  std::deque<std::string> texts;
};

// False with *out filled when an address entry for `address` (network byte order) exists; else adds
// one (sharing the text of an entry with the same name) and answers true.
bool dns_cache_find_addr(dns_name_table& table, uint32_t address, const char* host, dns_name_entry* out);
// False with *out filled when an entry of either kind has that name; else adds an alias entry and
// answers true.
bool dns_cache_find_name(dns_name_table& table, const char* name, const char* alias, dns_name_entry* out);
