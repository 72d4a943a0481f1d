#include "web/server/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "web/server/http_reply.h"

namespace {

constexpr size_t cache_bound = 256;
constexpr int64_t keep_answer_s = 300;
constexpr int lookups_at_once = 2;

bool same_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether an IPv4 address (network order) is one of this computer's own.
bool own_address(in_addr_t address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
  ::freeifaddrs(list);
  return found;
}

struct answer {
  bool ours = false;
  int64_t until = 0;
};

bool resolves_to_us(const std::string& name);

struct name_cache {
  std::mutex lock;
  std::unordered_map<std::string, answer> answers;  // guarded by lock
  std::unordered_set<std::string> looking_up;       // guarded by lock: names whose lookup runs
  std::atomic<bool (*)(const std::string&)> lookup{resolves_to_us};
};

name_cache& the_cache() {
  static name_cache* c = new name_cache;
  return *c;
}

int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool resolves_to_us(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool ours = false;
  for (const addrinfo* a = found; a && !ours; a = a->ai_next)
    ours = a->ai_family == AF_INET && own_address(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return ours;
}

// Keeps a name's answer (the caller holds the cache's lock).
void keep_locked(name_cache& c, const std::string& name, bool ours, int64_t now) {
  if (c.answers.size() >= cache_bound) std::erase_if(c.answers, [&](const auto& e) { return e.second.until <= now; });
  if (c.answers.size() >= cache_bound) c.answers.clear();
  c.answers[name] = {ours, now + keep_answer_s};
}

// A name's answer from the cache. A name not known yet is looked up on a thread of its own and
// counts as not ours until its answer is in: the client chose the name, and with it how long the
// resolver takes (a name whose servers never answer holds a lookup for many seconds), so no request
// waits for one. At most lookups_at_once run; a name already being looked up starts no other.
bool name_is_ours(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  name_cache& c = the_cache();
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.answers.find(name);
    if (it != c.answers.end() && it->second.until > now_s()) return it->second.ours;
    if (c.looking_up.size() >= size_t(lookups_at_once) || !c.looking_up.insert(name).second) return false;
  }
  try {
    std::thread([name, lookup = c.lookup.load()] {
      const bool ours = lookup(name);
      name_cache& c = the_cache();
      std::lock_guard<std::mutex> g(c.lock);
      c.looking_up.erase(name);
      keep_locked(c, name, ours, now_s());
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> g(c.lock);
    c.looking_up.erase(name);
  }
  return false;
}

}  // namespace

bool http_host_names_this_server(std::string_view authority, uint16_t local_port, bool secure) {
  if (!http_host_valid(authority) || authority[0] == '[') return false;  // the server listens on IPv4
  const size_t colon = authority.find(':');
  const std::string host(authority.substr(0, colon));
  const unsigned port = colon == std::string_view::npos ? (secure ? 443u : 80u)
                                                        : unsigned(std::stoul(std::string(authority.substr(colon + 1))));
  if (port != local_port) return false;
  if (same_nocase(host, "localhost")) return true;
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return own_address(numeric.s_addr);
  // The computer's configured name, in full or its first label.
  char configured[256] = {};
  if (::gethostname(configured, sizeof configured - 1) == 0 && configured[0]) {
    const std::string_view full(configured);
    if (same_nocase(host, full) || same_nocase(host, full.substr(0, full.find('.')))) return true;
  }
  return name_is_ours(host);
}

void http_host_set_lookup(bool (*lookup)(const std::string& name)) {
  name_cache& c = the_cache();
  c.lookup = lookup ? lookup : resolves_to_us;
  std::lock_guard<std::mutex> g(c.lock);
  c.answers.clear();
}
