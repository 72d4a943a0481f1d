#include "monitors/dns_probe.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <set>

#include "base/qpc_stopwatch.h"
#include "clients/dns.h"

namespace {

constexpr int receive_max = 1048576;

std::atomic<uint16_t>& id_counter(bool tcp) {
  static std::atomic<uint16_t> tcp_ids{0};
  static std::atomic<uint16_t> udp_ids{0};
  return tcp ? tcp_ids : udp_ids;
}

const xml_obj* nv_child(const xml_ptr& settings, const char* name) {
  const xml_obj* nv = settings ? xml_find_child(settings.get(), "nv") : nullptr;
  return nv ? xml_find_child(nv, name) : nullptr;
}

// What type 18 and its page test read: the name, the port and the name servers; false when one of
// them is missing (or the list holds no address).
struct dnsux_request {
  const char* name = nullptr;
  uint16_t port = 0;
  MemQ servers{64};

  bool read(const xml_ptr& settings) {
    const char* p = mon_param_text(settings.get(), "nv/port");
    name = mon_param_text(settings.get(), "nv/queryaddr");
    const xml_obj* list = nv_child(settings, "nslist");
    if (!p || !name || !list) return false;
    port = uint16_t(mon_read_decimal32(p));
    return dns_probe_read_addresses(list, servers) > 0;
  }

  int query(MemQ& answer, int32_t maxtest) const {
    return dns_query(name, answer, &servers, port, mon_deadline(maxtest));
  }
};

std::string dotted(const char* four) {
  char b[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, four, b, sizeof b);
  return b;
}

}  // namespace

uint16_t dns_probe_next_id(bool tcp) {
  return uint16_t(id_counter(tcp).fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string dns_probe_query(uint16_t id) {
  dns_header h;
  h.id = id;
  h.rd = 1;
  h.qdcount = 1;
  MemQ q(128);
  dns_write_header(h, q);
  dns_write_question(q, dns_probe_query_name, dns_type_a);
  return q.to_string();
}

uint32_t dns_probe_read_addresses(const xml_obj* list, MemQ& out) {
  uint32_t n = 0;
  xml_iter it{list};
  const char* name;
  xml_obj* child;
  xml_value* v;
  while (xml_iter_next(it, &name, &child, &v)) {
    if (child || !v || name[0] == '@') continue;
    std::string text(v->text);
    size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    in_addr addr{};
    if (inet_pton(AF_INET, text.substr(a, b - a + 1).c_str(), &addr) != 1 || addr.s_addr == 0) continue;
    out.append(&addr.s_addr, 4);
    ++n;
  }
  return n;
}

xml_ptr mon_dnstcp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  std::string host;
  uint16_t port = 0;
  if (!mon_read_target(settings, host, port, result)) return nullptr;
  qpc_stopwatch watch;
  auto s = mon_tcp_connect(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  std::string query = dns_probe_query(dns_probe_next_id(true));
  std::string framed{char(query.size() >> 8), char(query.size() & 0xFF)};
  framed += query;
  if (!mon_send_all(*s, framed, result)) return nullptr;
  // The answer is complete once its length prefix and that many bytes are in; nothing in it is
  // judged.
  for (;;) {
    MemQ& q = s->recv_queue;
    uint8_t pre[2];
    if (q.peek(pre, 2, 0) && q.count() >= 2u + (uint32_t(pre[0]) << 8 | pre[1])) break;
    int rc = s->Receive(receive_max);
    if (rc < 0) {
      mon_result_fail_io(result, rc);
      return nullptr;
    }
  }
  mon_result_pass(result, watch.elapsed_ms());
  return nullptr;
}

xml_ptr mon_dnsudp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  std::string host;
  uint16_t port = 0;
  if (!mon_read_target(settings, host, port, result)) return nullptr;
  qpc_stopwatch watch;
  auto s = mon_udp_open(host, port, mon_deadline(maxtest), result);
  if (!s) return nullptr;
  std::string query = dns_probe_query(dns_probe_next_id(false));
  std::string reply;
  // Any datagram from the server counts as its answer.
  if (!mon_udp_exchange(*s, query.data(), uint32_t(query.size()), reply, result)) return nullptr;
  mon_result_pass(result, watch.elapsed_ms());
  return nullptr;
}

xml_ptr mon_dnsux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  dnsux_request req;
  MemQ expected(64);
  const xml_obj* answers = nv_child(settings, "answerlist");
  if (!req.read(settings) || !answers || dns_probe_read_addresses(answers, expected) == 0) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  qpc_stopwatch watch;
  MemQ got(256);
  int rc = req.query(got, maxtest);
  uint64_t elapsed = watch.elapsed_ms();
  switch (rc) {
    case dns_ok: break;
    case dns_no_servers: mon_result_fail(result, MON_MISSING_SETTING); return nullptr;
    case dns_deadline_passed: mon_result_fail(result, MON_TIMED_OUT); return nullptr;
    default: mon_result_fail(result, MON_EMPTY_LIST); return nullptr;
  }
  // Each expected entry counts on its own, so an address listed twice is counted twice.
  std::string want = expected.to_string();
  uint32_t entries = uint32_t(want.size() / 4), found = 0;
  for (uint32_t i = 0; i < entries; ++i)
    if (got.find(want.data() + 4 * i, 4, 4) >= 0) ++found;
  const char* expectall = mon_param_text(settings.get(), "nv/expectall");
  bool all = !expectall || std::strcmp(expectall, "true") == 0;
  if (found > 0 && (!all || found == entries))
    mon_result_pass(result, elapsed);
  else
    mon_result_fail(result, MON_VALUE_MISMATCH);
  return nullptr;
}

void mon_dnsux_resolve_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  dnsux_request req;
  if (!req.read(settings)) {
    mon_page_error(out.get(), MON_MISSING_SETTING);
    return;
  }
  MemQ got(256);
  int rc = req.query(got, maxtest);
  if (rc == dns_ok && !got.empty()) {
    xml_obj* list = xml_add_new_child(out.get(), "answerlist");
    std::string all = got.to_string();
    std::set<uint32_t> written;
    for (size_t i = 0; i + 4 <= all.size(); i += 4) {
      uint32_t a;
      std::memcpy(&a, all.data() + i, 4);
      if (!written.insert(a).second) continue;  // the number stays with the position: a gap
      xml_add_value(list, ("item" + std::to_string(i / 4)).c_str(), dotted(all.data() + i).c_str());
    }
    return;
  }
  int32_t code = rc == dns_no_servers ? MON_MISSING_SETTING : rc == dns_deadline_passed ? MON_TIMED_OUT : MON_EMPTY_LIST;
  mon_page_error(out.get(), code);
}
