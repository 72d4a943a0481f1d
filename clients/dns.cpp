#include "clients/dns.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <queue>
#include <string>
#include <vector>

namespace {

using bytes = std::span<const uint8_t>;

constexpr uint32_t retry_intervals[] = {1500, 2500, 4500, 6500, 8000, 0};
// Datagrams that are not the answer (wrong sender, id or question) tolerated per server, so that a
// flood cannot hold a lookup forever: each one restarts the socket's intervals.
constexpr int max_foreign_datagrams = 16;

uint16_t get16(bytes m, size_t at) { return uint16_t(m[at] << 8 | m[at + 1]); }

// The name without its trailing '.', for comparisons with decoded names.
std::string plain_name(const char* name) {
  std::string s(name ? name : "");
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool same_name(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

uint16_t random_id() {
  uint16_t id = 0;
  while (getrandom(&id, sizeof(id), 0) != ssize_t(sizeof(id))) {
  }
  return id;
}

std::string flat(const MemQ& q) { return q.to_string(); }
bytes as_bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

int read_name_at(bytes m, uint32_t off, char* out, uint32_t size, uint32_t& pos, int depth) {
  if (depth > 128) {  // the name ends where it stands; this level occupies nothing
    if (pos >= size) return -1;
    out[pos] = 0;
    return 0;
  }
  uint32_t used = 0;
  for (;;) {
    if (off >= m.size()) return -1;
    uint8_t len = m[off];
    if (len >= 192) {
      if (off + 1 >= m.size()) return -1;
      uint32_t target = uint32_t(len & 0x3F) << 8 | m[off + 1];
      if (read_name_at(m, target, out, size, pos, depth + 1) < 0) return -1;
      return int(used + 2);
    }
    if (len == 0) {
      if (pos >= size) return -1;
      out[pos] = 0;
      return int(used + 1);
    }
    uint32_t dot = pos > 0 ? 1 : 0;
    if (uint64_t(off) + 1 + len > m.size()) return -1;
    if (uint64_t(pos) + dot + len + 1 > size) return -1;  // keeps room for the terminating zero
    if (dot) out[pos++] = '.';
    std::memcpy(out + pos, m.data() + off + 1, len);
    pos += len;
    off += 1 + len;
    used += 1 + len;
  }
}

struct record {
  char owner[256];
  uint16_t type, cls;
  uint32_t rdata;  // offset of the data in the message
  uint16_t rdlength;
};

// Walks every record of the answer, authority and additional sections. f answers 0 to go on, 1 to stop
// with success, -1 to fail. The walk itself fails on a truncated or undecodable message.
template <class F>
bool walk_records(bytes m, uint32_t& total, F&& f) {
  if (m.size() < 12) return false;
  uint32_t qd = get16(m, 4);
  total = uint32_t(get16(m, 6)) + get16(m, 8) + get16(m, 10);
  uint32_t off = 12;
  char name[256];
  for (uint32_t i = 0; i < qd; ++i) {
    uint32_t pos = 0;
    int n = read_name_at(m, off, name, sizeof(name), pos, 0);
    if (n < 0 || off + uint32_t(n) + 4 > m.size()) return false;
    off += uint32_t(n) + 4;
  }
  record r;
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t pos = 0;
    int n = read_name_at(m, off, r.owner, sizeof(r.owner), pos, 0);
    if (n < 0 || off + uint32_t(n) + 10 > m.size()) return false;
    off += uint32_t(n);
    r.type = get16(m, off);
    r.cls = get16(m, off + 2);
    r.rdlength = get16(m, off + 8);
    r.rdata = off + 10;
    if (r.rdata + r.rdlength > m.size()) return false;
    int verdict = f(r);
    if (verdict < 0) return false;
    if (verdict > 0) return true;
    off = r.rdata + r.rdlength;
  }
  return true;
}

bool send_udp_query(wsUdp& s, uint16_t id, const char* name, uint16_t qtype) {
  dns_header h;
  h.id = id;
  h.rd = 1;
  h.qdcount = 1;
  dns_write_header(h, s.send_queue);
  if (!dns_write_question(s.send_queue, name, qtype)) return false;
  return true;
}

// Reads one length-prefixed message from a TCP socket into out; false when the socket failed.
bool tcp_read_message(wsTcp& s, std::string& out) {
  while (s.recv_queue.count() < 2)
    if (s.Receive(-1) <= 0) return false;
  uint8_t pre[2];
  s.recv_queue.peek(pre, 2, 0);
  uint32_t len = uint32_t(pre[0] << 8 | pre[1]);
  while (s.recv_queue.count() < 2 + len)
    if (s.Receive(-1) <= 0) return false;
  s.recv_queue.discard(2);
  out.resize(len);
  s.recv_queue.read(out.data(), len);
  return true;
}

// Prefixes the message in q (from offset `start`) with its 2-byte length.
void tcp_frame(const MemQ& body, MemQ& q) {
  uint8_t pre[2] = {uint8_t(body.count() >> 8), uint8_t(body.count())};
  q.append(pre, 2);
  std::string b = flat(body);
  q.append(b.data(), b.size());
}

// Asks one server over TCP (after a truncated UDP answer); the reply message or empty.
std::string tcp_exchange(uint32_t server_be, uint16_t port, uint16_t id, const char* name, uint16_t qtype,
                         uint32_t deadline) {
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &server_be, dotted, sizeof(dotted));
  wsTcpClientFactory f{dotted, port};
  auto s = f.Create(10, deadline);
  if (!s) return {};
  MemQ msg(512);
  dns_header h;
  h.id = id;
  h.rd = 1;
  h.qdcount = 1;
  dns_write_header(h, msg);
  if (!dns_write_question(msg, name, qtype)) return {};
  tcp_frame(msg, s->send_queue);
  if (s->Send(-1) < 0) return {};
  std::string reply;
  if (!tcp_read_message(*s, reply)) return {};
  return dns_check_response(as_bytes(reply), id, name, qtype) == 0 ? reply : std::string();
}

// One server attempt over UDP (TCP when truncated): the accepted answer message, or empty.
std::string ask_server(uint32_t server_be, uint16_t port, const char* name, uint16_t qtype, uint32_t deadline) {
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &server_be, dotted, sizeof(dotted));
  wsUdpServerFactory f(port, dotted, retry_intervals);
  auto s = f.Create(deadline);
  if (!s) return {};
  uint16_t id = random_id();
  if (!send_udp_query(*s, id, name, qtype)) return {};
  if (s->Send(-1) < 0) return {};
  for (int foreign = 0; foreign < max_foreign_datagrams; ++foreign) {
    s->recv_queue.free_blocks();
    int n = s->Receive(-1);
    if (n < 0) return {};
    uint32_t head[2];
    sockaddr_in from{};
    s->recv_queue.read(head, sizeof(head));
    s->recv_queue.read(&from, sizeof(from));
    std::string m(size_t(n), '\0');
    s->recv_queue.read(m.data(), uint32_t(n));
    if (from.sin_addr.s_addr != server_be || ntohs(from.sin_port) != port) continue;
    switch (dns_check_response(as_bytes(m), id, name, qtype)) {
      case 0: return m;
      case 1: continue;
      case 2: return {};
      default: s.reset(); return tcp_exchange(server_be, port, id, name, qtype, deadline);
    }
  }
  return {};
}

// A name the lookups refuse before any traffic: too long, or a label that cannot be encoded.
bool bad_lookup_name(const char* name) {
  if (!name || std::strlen(name) > 256) return true;
  MemQ probe(300);
  return !dns_write_question(probe, name, dns_type_a);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- wire

void dns_write_header(const dns_header& h, MemQ& q) {
  uint16_t flags = uint16_t((h.qr & 1) << 15 | (h.opcode & 0xF) << 11 | (h.aa & 1) << 10 | (h.tc & 1) << 9 |
                            (h.rd & 1) << 8 | (h.ra & 1) << 7 | (h.rcode & 0xF));
  uint16_t w[6] = {h.id, flags, h.qdcount, h.ancount, h.nscount, h.arcount};
  for (uint16_t v : w) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    q.append(b, 2);
  }
}

bool dns_read_header(const MemQ& q, dns_header& h) {
  uint8_t b[12];
  if (!q.peek(b, 12, 0)) return false;
  bytes m(b, 12);
  h.id = get16(m, 0);
  uint16_t f = get16(m, 2);
  h.qr = f >> 15 & 1;
  h.opcode = f >> 11 & 0xF;
  h.aa = f >> 10 & 1;
  h.tc = f >> 9 & 1;
  h.rd = f >> 8 & 1;
  h.ra = f >> 7 & 1;
  h.z = f >> 4 & 7;
  h.rcode = f & 0xF;
  h.qdcount = get16(m, 4);
  h.ancount = get16(m, 6);
  h.nscount = get16(m, 8);
  h.arcount = get16(m, 10);
  return true;
}

bool dns_write_question(MemQ& q, const char* name, uint16_t qtype) {
  std::string wire;
  const char* p = name ? name : "";
  while (*p) {
    const char* dot = std::strchr(p, '.');
    size_t len = dot ? size_t(dot - p) : std::strlen(p);
    if (len == 0 || len > 63) return false;
    wire.push_back(char(len));
    wire.append(p, len);
    if (!dot) break;
    p = dot + 1;  // a trailing '.' leaves p at the end: the name simply ends
  }
  wire.push_back('\0');
  wire.push_back(char(qtype >> 8));
  wire.push_back(char(qtype));
  wire.push_back('\0');
  wire.push_back('\1');
  q.append(wire.data(), wire.size());
  return true;
}

int dns_read_name(uint32_t offset, bytes msg, char* out, uint32_t size, int depth) {
  uint32_t pos = 0;
  if (size == 0) return -1;
  return read_name_at(msg, offset, out, size, pos, depth);
}

int dns_read_name(uint32_t offset, const MemQ& msg, char* out, uint32_t size, int depth) {
  std::string m = flat(msg);
  return dns_read_name(offset, as_bytes(m), out, size, depth);
}

int dns_check_response(bytes m, uint16_t id, const char* name, uint16_t qtype) {
  if (m.size() < 12 || get16(m, 0) != id) return 1;
  uint16_t f = get16(m, 2);
  if (!(f >> 15) || (f >> 11 & 0xF) != 0) return 1;
  if (get16(m, 4) != 1) return 1;
  char q[256];
  uint32_t pos = 0;
  int n = read_name_at(m, 12, q, sizeof(q), pos, 0);
  if (n < 0 || 12 + uint32_t(n) + 4 > m.size()) return 1;
  if (!same_name(q, plain_name(name)) || get16(m, 12 + n) != qtype || get16(m, 14 + n) != 1) return 1;
  if ((f & 0xF) != 0) return 2;
  if (f >> 9 & 1) return 3;
  return 0;
}

// ---------------------------------------------------------------------------------------------- parsers

bool dns_parse_a_answer(bytes m, const char* name, MemQ& answer) {
  std::string want = plain_name(name);
  uint32_t total = 0;
  return walk_records(m, total, [&](const record& r) {
    if (r.type != dns_type_a || r.cls != 1 || !same_name(r.owner, want)) return 0;
    if (r.rdlength < 4) return -1;
    answer.append(m.data() + r.rdata, 4);
    return 0;
  });
}

bool dns_parse_mx_answer(bytes m, const char* name, MemQ& answer) {
  std::string want = plain_name(name);
  auto later = [](const dns_mx_entry& a, const dns_mx_entry& b) { return a.preference > b.preference; };
  std::priority_queue<dns_mx_entry, std::vector<dns_mx_entry>, decltype(later)> heap(later);
  uint32_t total = 0;
  bool ok = walk_records(m, total, [&](const record& r) {
    if (r.type != dns_type_mx || r.cls != 1 || !same_name(r.owner, want)) return 0;
    if (r.rdlength < 2) return -1;
    dns_mx_entry e;
    e.preference = get16(m, r.rdata);
    int n = dns_read_name(r.rdata + 2, m, e.exchange, sizeof(e.exchange));
    if (n < 0 || uint32_t(n) > uint32_t(r.rdlength) - 2) return -1;
    heap.push(e);
    return 0;
  });
  if (!ok) return false;
  for (; !heap.empty(); heap.pop()) answer.append(heap.top().exchange, std::strlen(heap.top().exchange) + 1);
  answer.append_byte(0);
  return true;
}

bool dns_parse_ptr_answer(bytes m, const char* name, std::string& out) {
  std::string want = plain_name(name);
  uint32_t total = 0;
  bool found = false;
  bool ok = walk_records(m, total, [&](const record& r) {
    if (found || r.type != dns_type_ptr || r.cls != 1 || !same_name(r.owner, want)) return 0;
    char target[256];
    const int n = dns_read_name(r.rdata, m, target, sizeof(target));
    if (n < 0 || uint32_t(n) > r.rdlength) return -1;
    out = target;
    found = true;
    return 0;
  });
  return ok && found;
}

bool dns_parse_zone_message(bytes m, MemQ& out, const char* zone, int& soa_count) {
  std::string want = plain_name(zone);
  uint32_t total = 0;
  char data[256];
  bool ok = walk_records(m, total, [&](const record& r) {
    bool zone_soa = r.type == dns_type_soa && same_name(r.owner, want);
    if (soa_count == 0) {
      if (!zone_soa) return -1;
      soa_count = 1;
      return 0;
    }
    if (zone_soa) {
      ++soa_count;
      return 1;  // the closing SOA: whatever follows it is not part of the zone
    }
    if (r.cls != 1) return 0;
    std::string line;
    switch (r.type) {
      case dns_type_a: {
        if (r.rdlength < 4) return -1;
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, m.data() + r.rdata, dotted, sizeof(dotted));
        line = std::string("A ") + dotted;
        break;
      }
      case dns_type_ns:
      case dns_type_cname:
      case dns_type_ptr:
      case dns_type_mx: {
        uint32_t at = r.rdata;
        if (r.type == dns_type_mx) {
          if (r.rdlength < 2) return -1;
          at += 2;
        }
        if (dns_read_name(at, m, data, sizeof(data)) < 0) return -1;
        line = r.type == dns_type_ns ? "NS " : r.type == dns_type_cname ? "CNAME " : r.type == dns_type_ptr ? "PTR " : "MX ";
        line += data;
        break;
      }
      default: return 0;
    }
    line += ' ';
    line += r.owner;
    line += "\r\n";
    out.append(line);
    return 0;
  });
  return ok && total > 0;
}

// ---------------------------------------------------------------------------------------------- servers

void dns_parse_server_list(MemQ& list, const char* text) {
  const char* p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == ',') ++p;
    if (*p < '0' || *p > '9') return;
    const char* start = p;
    while ((*p >= '0' && *p <= '9') || *p == '.') ++p;
    std::string dotted(start, size_t(p - start));
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) == 1) list.append(&a.s_addr, 4);
  }
}

void dns_system_name_servers(MemQ& list, const char* path) {
  std::ifstream in(path ? path : "/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 10, "nameserver") != 0) continue;
    i += 10;
    if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) continue;
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos) continue;
    std::string addr = line.substr(i, line.find_first_of(" \t#;", i) - i);
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) == 1) list.append(&a.s_addr, 4);  // IPv6 servers: not spoken
  }
}

// ---------------------------------------------------------------------------------------------- lookups

int dns_query(const char* name, MemQ& answer, const MemQ* servers, uint16_t port, uint32_t deadline) {
  answer.free_blocks();
  if (bad_lookup_name(name)) return dns_bad_name;
  if (!servers || servers->count() < 4) return dns_no_servers;
  std::string list = flat(*servers);
  for (size_t i = 0; i + 4 <= list.size(); i += 4) {
    uint32_t server;
    std::memcpy(&server, list.data() + i, 4);
    std::string m = ask_server(server, port, name, dns_type_a, deadline);
    if (!m.empty()) {
      MemQ found(512);
      if (dns_parse_a_answer(as_bytes(m), name, found)) {
        answer.take(found);
        return dns_ok;
      }
    }
    // The socket gives up once the clock reaches the deadline; that counts as passed here too.
    if (uint32_t(time(nullptr)) >= deadline) return dns_deadline_passed;
  }
  return dns_all_failed;
}

bool dns_query_mx(const char* name, MemQ& answer, const MemQ* extra_servers, uint16_t port, const char* resolv_conf) {
  answer.free_blocks();
  if (bad_lookup_name(name)) return false;
  MemQ all(256);
  if (extra_servers) all.append(flat(*extra_servers));
  dns_system_name_servers(all, resolv_conf);
  std::string list = flat(all);
  for (size_t i = 0; i + 4 <= list.size(); i += 4) {
    uint32_t server;
    std::memcpy(&server, list.data() + i, 4);
    std::string m = ask_server(server, port, name, dns_type_mx, ws_no_deadline);
    if (m.empty()) continue;
    MemQ found(512);
    if (dns_parse_mx_answer(as_bytes(m), name, found)) {
      answer.take(found);
      return true;
    }
  }
  return false;
}

bool dns_query_ptr(uint32_t address_be, std::string& name, uint16_t port, const char* resolv_conf) {
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&address_be);
  const std::string reverse = std::to_string(a[3]) + "." + std::to_string(a[2]) + "." + std::to_string(a[1]) + "." +
                              std::to_string(a[0]) + ".in-addr.arpa";
  MemQ all(256);
  dns_system_name_servers(all, resolv_conf);
  std::string list = flat(all);
  for (size_t i = 0; i + 4 <= list.size(); i += 4) {
    uint32_t server;
    std::memcpy(&server, list.data() + i, 4);
    std::string m = ask_server(server, port, reverse.c_str(), dns_type_ptr, ws_no_deadline);
    if (!m.empty() && dns_parse_ptr_answer(as_bytes(m), reverse.c_str(), name)) return true;
  }
  return false;
}

bool dns_zone_transfer(wsTcp& s, const char* zone, MemQ& out, uint16_t id) {
  if (!s.send_queue.empty()) return false;
  MemQ msg(512);
  dns_header h;
  h.id = id;
  h.rd = 1;
  h.qdcount = 1;
  dns_write_header(h, msg);
  if (!dns_write_question(msg, zone, dns_type_axfr)) return false;
  tcp_frame(msg, s.send_queue);
  if (s.Send(-1) < 0) return false;
  s.Reset(1);
  int soa = 0;
  for (bool first = true;; first = false) {
    std::string m;
    if (!tcp_read_message(s, m)) return false;
    bytes b = as_bytes(m);
    // Later messages of a transfer may leave the question out; the first must repeat it.
    if (b.size() < 12 || get16(b, 0) != id || !(get16(b, 2) >> 15) || (get16(b, 2) & 0xF) != 0) return true;
    if ((first || get16(b, 4) != 0) && dns_check_response(b, id, zone, dns_type_axfr) != 0) return true;
    if (!dns_parse_zone_message(b, out, zone, soa) || soa > 1) return true;
    s.Reset(1);
  }
}
