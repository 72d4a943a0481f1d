#include "service/listener_bindings.h"

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "platform/errors.h"

namespace {

void appendf_time(MemQ& q, const char* fmt_tail, const char* s = nullptr, unsigned n = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "[%u] ", unsigned(std::time(nullptr)));
  q.append_str(buf);
  if (s)
    std::snprintf(buf, sizeof buf, fmt_tail, s, n);
  else
    std::snprintf(buf, sizeof buf, "%s", fmt_tail);
  q.append_str(buf);
}

// Strict dotted IPv4 (no host names, no short forms); the address in host order.
bool parse_ipv4(const char* text, uint32_t& out) {
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

bool valid_port(const char* text, uint16_t& port) {
  if (!text || !*text || std::strlen(text) > 5 || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  const unsigned long v = std::strtoul(text, nullptr, 10);
  // Port 0 would listen wherever the system chose, at a port nobody knows.
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

bool key_taken(const web_binding_set& set, const std::string& key) {
  for (const auto& b : set.bindings)
    if (b->key == key) return true;
  return false;
}

// The root's child elements whose name equals `name` ignoring case, in document order.
template <class F>
void for_each_child(const xml_obj* root, const char* name, F&& f) {
  xml_iter it{root};
  const char* n = nullptr;
  xml_obj* child = nullptr;
  xml_value* v = nullptr;
  while (xml_iter_next(it, &n, &child, &v))
    if (child && n && ::strcasecmp(n, name) == 0) f(child);
}

}  // namespace

bool listener_load_ip_ranges(const xml_obj* root, MemQ& messages, web_binding_set& set) {
  if (set.ranges_loaded) return false;
  const char* mode = root ? xml_value_text(root, "iprangedeny") : nullptr;
  const bool grant = !mode || !*mode || ::strcasecmp(mode, "true") == 0;
  unsigned missing = 0, improper = 0, valid = 0;
  for_each_child(root, "iprange", [&](const xml_obj* e) {
    const char* start = xml_value_text(e, "start");
    const char* stop = xml_value_text(e, "stop");
    uint32_t a, b;
    if (!start || !*start || !stop || !*stop) {
      ++missing;
    } else if (!parse_ipv4(start, a) || !parse_ipv4(stop, b)) {
      ++improper;
    } else {
      set.ranges.push_back({std::min(a, b), std::max(a, b), uint8_t(grant ? 0 : 1)});
      ++valid;
    }
  });
  const char* list = grant ? "grant" : "deny";
  if (missing) appendf_time(messages, "ip address %s list is damaged: %u entries with missing values\n", list, missing);
  if (improper)
    appendf_time(messages, "ip address %s list is damaged: %u entries with improper values\n", list, improper);
  if (grant && valid == 0) appendf_time(messages, "an empty ip address grant list: no connections allowed\n");
  set.ranges.push_back({0, 0xFFFFFFFFu, uint8_t(grant ? 1 : 0)});
  set.ranges_loaded = true;
  return true;
}

unsigned listener_read_servers(const xml_obj* root, MemQ& messages, web_binding_set& set) {
  unsigned added = 0;
  for_each_child(root, "server", [&](const xml_obj* e) {
    const char* port_text = xml_value_text(e, "port");
    const char* bind = xml_value_text(e, "bind");
    uint16_t port = 0;
    uint32_t address = 0;
    if (!valid_port(port_text, port)) {
      messages.append_str("A server entry within config.xml is missing a valid port");
      return;
    }
    if (!bind || !*bind || !parse_ipv4(bind, address)) {
      messages.append_str("A server entry within config.xml is missing a valid bind address");
      return;
    }
    const std::string key = std::string("tcp:") + bind + ":" + port_text;
    if (key_taken(set, key)) {
      messages.append_str(("Duplicate server entry [" + key + "]\n").c_str());
      return;
    }
    auto b = std::make_unique<web_binding>();
    b->key = key;
    b->address = bind;
    b->port = port;
    // Any letter case: a hand-edited "TRUE" must not quietly serve the secure port in plain text.
    const char* secure = xml_value_text(e, "secure");
    b->kind = secure && ::strcasecmp(secure, "true") == 0 ? web_kind_https : web_kind_http;
    set.bindings.push_back(std::move(b));
    ++added;
  });
  return added;
}

unsigned listener_read_snmp(const xml_obj* root, MemQ& messages, web_binding_set& set) {
  unsigned added = 0;
  for_each_child(root, "snmplistener", [&](const xml_obj* e) {
    const char* active = xml_value_text(e, "active");
    if (!active || ::strcasecmp(active, "true") != 0) return;
    const char* addr = xml_value_text(e, "addr");
    const char* port_text = xml_value_text(e, "port");
    uint32_t address = 0;
    uint16_t port = 0;
    if (!addr || !*addr || !parse_ipv4(addr, address)) {
      messages.append_str("A snmplistener entry within config.xml is missing a valid bind address");
      return;
    }
    if (!valid_port(port_text, port)) {
      messages.append_str("A snmplistener entry within config.xml is missing a valid port");
      return;
    }
    const std::string key = std::string("udp:") + addr + ":" + port_text;
    if (key_taken(set, key)) {
      messages.append_str(("Duplicate snmplistener entry [" + key + "]\n").c_str());
      return;
    }
    auto b = std::make_unique<web_binding>();
    b->key = key;
    b->address = addr;
    b->port = port;
    b->kind = web_kind_trap;
    b->datagram = web_listener_hooks_get().trap_handler;
    set.bindings.push_back(std::move(b));
    ++added;
  });
  return added;
}

namespace {

// The system's text for a failed socket call, in the words the rest of the service uses.
std::string bind_failure_reason(int err) {
  std::string text = platform::win32_error_message(platform::win32_from_errno(err));
  return text.empty() ? std::strerror(err) : text;
}

}  // namespace

bool listener_bind_all(MemQ& messages, web_binding_set& set) {
  bool any = false;
  for (size_t i = 0; i < set.bindings.size();) {
    web_binding& b = *set.bindings[i];
    if (b.socket != platform::invalid_socket) {
      ++i;
      continue;
    }
    const bool udp = b.kind == web_kind_trap;
    const int s = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(b.port);
    ::inet_pton(AF_INET, b.address.c_str(), &a.sin_addr);
    const int one = 1;
    // Address reuse only: SO_REUSEPORT would let a second program share the port unnoticed.
    bool ok = s >= 0 && (udp || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
              ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (udp || ::listen(s, web_listen_backlog) == 0);
    const int failed_with = ok ? 0 : errno;
    // The kernel holds a new connection until its first data (or a second has passed): the accept
    // then finds the request or TLS hello queued and hands it straight to a worker.
    const int defer_s = 1;
    if (ok && !udp) ::setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
    if (!ok) {
      if (s >= 0) platform::socket_close(s);
      messages.append_str(udp ? "Unable to bind to the specified udp address [" : "Unable to bind to the specified tcp address [");
      // The system's reason (a port another program holds, an address this host does not have)
      // is what the person needs to mend it.
      messages.append_str((b.address + ":" + std::to_string(b.port) + "] - " +
                           bind_failure_reason(failed_with) + "\n")
                              .c_str());
      set.bindings.erase(set.bindings.begin() + long(i));
      continue;
    }
    b.socket = s;
    any = true;
    ++i;
  }
  if (!any) messages.append_str("No bindings; all inbound tcp connections and ucp packets are disallowed.\n");
  return any;
}

bool listener_ranges_admit_anyone(const std::vector<address_range>& ranges) {
  // The spans decided by earlier entries, kept sorted and apart; an entry that grants decides
  // for someone when part of its span is still open.
  std::vector<std::pair<uint64_t, uint64_t>> decided;
  for (const auto& r : ranges) {
    const uint64_t lo = r.first, hi = r.last;
    if (lo > hi) continue;
    if (!r.deny) {
      uint64_t next = lo;  // the lowest address of the span not yet seen decided
      for (const auto& d : decided) {
        if (d.second < next) continue;
        if (d.first > next) break;
        next = d.second + 1;
      }
      if (next <= hi) return true;
    }
    decided.emplace_back(lo, hi);
    std::sort(decided.begin(), decided.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& d : decided)
      if (!merged.empty() && d.first <= merged.back().second + 1)
        merged.back().second = std::max(merged.back().second, d.second);
      else
        merged.push_back(d);
    decided = std::move(merged);
  }
  return false;
}

namespace {
std::atomic<unsigned> web_configured{0}, web_bound{0};
std::atomic<bool> web_admits{true};

unsigned web_bindings_bound(const web_binding_set& set) {
  unsigned n = 0;
  for (const auto& b : set.bindings)
    if (b->kind != web_kind_trap && b->socket != platform::invalid_socket) ++n;
  return n;
}
}  // namespace

unsigned listener_setup(const xml_obj* root, MemQ& messages, web_binding_set& set) {
  listener_load_ip_ranges(root, messages, set);
  listener_read_servers(root, messages, set);
  unsigned servers = 0;  // every entry, a faulty one included: it was configured all the same
  for_each_child(root, "server", [&](const xml_obj*) { ++servers; });
  const unsigned traps = listener_read_snmp(root, messages, set);
  listener_bind_all(messages, set);
  web_configured = servers;
  web_bound = web_bindings_bound(set);
  web_admits = listener_ranges_admit_anyone(set.ranges);
  return traps;
}

listener_web_outcome listener_last_web_outcome() {
  return {web_configured.load(), web_bound.load(), web_admits.load()};
}

void listener_bindings_install() { web_listener_hooks_get().setup = listener_setup; }
