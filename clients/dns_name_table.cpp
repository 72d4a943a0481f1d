#include "clients/dns_name_table.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "base/hashtable.h"

namespace {

std::mutex& table_lock() {
  static std::mutex m;
  return m;
}

bool same_name(const dns_name_entry& e, uint32_t hash, uint32_t length, const char* name) {
  return e.hash == hash && e.length == length && strncasecmp(e.name, name, length) == 0;
}

}  // namespace

bool dns_cache_find_addr(dns_name_table& table, uint32_t address, const char* host, dns_name_entry* out) {
  if (!host) host = "";
  uint32_t hash = 0, length = 0;
  hash_crc32_nocase(host, &hash, &length);
  std::lock_guard<std::mutex> lock(table_lock());
  const char* shared = nullptr;
  for (const dns_name_entry& e : table.entries) {
    if (e.kind != 0) continue;
    if (e.address == address) {
      if (out) *out = e;
      return false;
    }
    if (!shared && same_name(e, hash, length, host)) shared = e.name;
  }
  if (!shared) shared = table.texts.emplace_back(host, length).c_str();
  dns_name_entry e;
  e.kind = 0;
  e.hash = hash;
  e.length = length;
  e.name = shared;
  e.address = address;
  table.entries.push_back(e);
  return true;
}

bool dns_cache_find_name(dns_name_table& table, const char* name, const char* alias, dns_name_entry* out) {
  if (!name) name = "";
  uint32_t hash = 0, length = 0;
  hash_crc32_nocase(name, &hash, &length);
  std::lock_guard<std::mutex> lock(table_lock());
  for (const dns_name_entry& e : table.entries)
    if (same_name(e, hash, length, name)) {
      if (out) *out = e;
      return false;
    }
  dns_name_entry e;
  e.kind = 1;
  e.hash = hash;
  e.length = length;
  e.name = table.texts.emplace_back(name, length).c_str();
  hash_crc32_nocase(alias ? alias : "", &e.alias_hash, &e.alias_length);
  table.entries.push_back(e);
  return true;
}
