#include "clients/snmp_query.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/seconds_setting.h"
#include "clients/snmp_message.h"

const uint32_t snmp_default_schedule[6] = {800, 1600, 3200, 6400, 12500, 0};

namespace {

std::atomic<decltype(snmp_v3_hooks::get)> v3_get{nullptr};
std::atomic<decltype(snmp_v3_hooks::getnext)> v3_getnext{nullptr};

// Takes one datagram record {u32 address length, u32 data length, address, data} from the front;
// false when the queue does not hold a whole record.
bool take_datagram(MemQ& q, std::string& data) {
  uint32_t head[2];
  if (q.count() < 8 || !q.peek(head, 8, 0)) return false;
  if (uint64_t(q.count()) < 8ull + head[0] + head[1]) return false;
  q.discard(8 + head[0]);
  data.resize(head[1]);
  q.read(data.data(), head[1]);
  return true;
}

bool encode(wsUdp* socket, snmp_request* request, bool next) {
  uint32_t count = 0;
  bool ok = request->version == 0
                ? (next ? snmp_encode_getnext_v1 : snmp_encode_get_v1)(socket->send_queue, request, &count)
                : (next ? snmp_encode_getnext_v2c : snmp_encode_get_v2c)(socket->send_queue, request, &count);
  return ok && count > 0;
}

bool decode(snmp_request* request, const std::string& d, bool next, int* code) {
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  if (request->version == 0)
    return (next ? snmp_decode_next_v1 : snmp_decode_response_v1)(request, p, d.size(), code);
  return (next ? snmp_decode_next_v2c : snmp_decode_response_v2c)(request, p, d.size(), code);
}

int v3_exchange(wsUdp* socket, snmp_request* request, bool next) {
  auto hook = next ? v3_getnext.load() : v3_get.load();
  // Without an answer of its own the exchange has failed: it never reads as success.
  int code = 12;
  if (hook) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &socket->peer().sin_addr, host, sizeof host);
    if (!hook(host, ntohs(socket->peer().sin_port), request, &code) && code == 0) code = 12;
  }
  return code;
}

// Every datagram restarts the socket's schedule, so a peer that keeps sending unusable answers
// would hold the exchange for ever: past this many it ends as if the schedule had run out.
constexpr int k_max_unusable = 64;

int exchange(wsUdp* socket, snmp_request* request, bool next) {
  if (!socket) return 4;
  if (request->version == 2) return v3_exchange(socket, request, next);
  socket->Reset(1);
  bool last_was_stale = false;
  for (int unusable = 0;; ++unusable) {
    if (unusable > k_max_unusable) return !next && last_was_stale ? 9 : 4;
    socket->recv_queue.discard(socket->recv_queue.count());
    socket->send_queue.discard(socket->send_queue.count());
    if (!encode(socket, request, next)) return 8;
    if (socket->Send(-1) < 0) return !next && last_was_stale ? 9 : 4;
    bool resend = false;
    while (!resend) {
      if (socket->Receive(-1) < 0) return !next && last_was_stale ? 9 : 4;
      std::string datagram;
      if (!take_datagram(socket->recv_queue, datagram) || datagram.size() < 8) {
        resend = true;
        continue;
      }
      int code = 8;
      if (decode(request, datagram, next, &code)) return 0;
      last_was_stale = code == 9;
      if (code == 9) {
        if (++unusable > k_max_unusable) return next ? 4 : 9;
        socket->Reset(2);
        continue;
      }
      if (next && code == 5) return 0;  // past the agent's last object: the walk ends
      if (next && code == 8) {
        socket->Reset(2);
        resend = true;
        continue;
      }
      return code;
    }
  }
}

// The default schedule, cut to end within KX_SNMP_GIVE_UP_SECONDS (1 to 25, for tests of agents
// that never answer); read once.
const uint32_t* default_schedule() {
  static const std::array<uint32_t, 6> waits = [] {
    std::array<uint32_t, 6> w{};
    uint32_t left = seconds_setting("KX_SNMP_GIVE_UP_SECONDS", 25, "an SNMP exchange gives up after") * 1000;
    for (size_t i = 0, n = 0; snmp_default_schedule[i] != 0 && left > 0; ++i) {
      w[n++] = std::min(snmp_default_schedule[i], left);
      left -= w[n - 1];
    }
    return w;
  }();
  return waits.data();
}

int udp_operation(const char* host, snmp_request* request, const uint32_t* schedule, int (*run)(wsUdp*, snmp_request*)) {
  if (!request) return 8;
  request->request_id = 7000;
  wsUdpServerFactory factory(161, host, schedule ? schedule : default_schedule());
  bool resolved = false;
  std::unique_ptr<wsUdp> socket = factory.Create(ws_no_deadline, &resolved);
  if (!resolved) return 10;
  if (!socket) return 4;
  return run(socket.get(), request);
}

}  // namespace

void snmp_set_v3_hooks(const snmp_v3_hooks& hooks) {
  v3_get = hooks.get;
  v3_getnext = hooks.getnext;
}

int snmp_query(wsUdp* socket, snmp_request* request) {
  if (!request) return 8;
  int code = exchange(socket, request, false);
  ++request->request_id;
  return code;
}

int snmp_query_getnext(wsUdp* socket, snmp_request* request) {
  if (!request) return 8;
  int code = exchange(socket, request, true);
  ++request->request_id;
  return code;
}

int snmp_walk(wsUdp* socket, snmp_request* request) {
  if (!socket) return 4;
  if (!request) return 8;
  struct work {
    bool done;
    const char* subtree;  // both in the request's pool
    const char* current;
  };
  std::vector<work> list;
  for (int32_t i = 0; i < snmp_request_count(request);) {
    if (snmp_request_slot(request, i)->oid) {
      ++i;
      continue;
    }
    const char* name = snmp_request_oid(request, i);
    const char* text = snmp_pool_add(request, name, std::strlen(name));
    if (!text) return 8;
    list.push_back({false, text, text});
    named_table_remove(&request->oids, i);
  }
  if (list.empty()) return 0;

  snmp_request sub;
  sub.community = request->community;
  sub.version = request->version;
  sub.v3.copy_from(request->v3);
  for (;;) {
    named_table_reset(&sub.oids);
    int added = 0;
    for (const work& w : list) {
      if (w.done) continue;
      if (snmp_request_add_oid(&sub, w.current) < 0) return 8;
      ++added;
    }
    if (added == 0) return 0;
    int code = snmp_query_getnext(socket, &sub);
    if (code != 0) {
      snmp_pool_move(&sub, request);
      return code;
    }
    for (work& w : list) w.done = true;
    for (int32_t i = 0; i < snmp_request_count(&sub); ++i) {
      const snmp_value_slot* answer = snmp_request_slot(&sub, i);
      if (!answer->oid) continue;
      const char* asked = snmp_request_oid(&sub, i);
      work* w = nullptr;
      for (work& candidate : list)
        if (std::strcmp(candidate.current, asked) == 0) w = &candidate;
      if (!w) continue;
      size_t n = std::strlen(w->subtree);
      if (std::strncmp(answer->oid, w->subtree, n) != 0 || answer->oid[n] != '.' || answer->oid[n + 1] == 0) continue;
      int32_t k = snmp_request_add_oid_owned(request, answer->oid);
      if (k < 0) continue;  // already found: the agent went round, the subtree ends
      *snmp_request_slot(request, k) = *answer;
      w->current = answer->oid;
      w->done = false;
    }
    // The answers' texts now belong to the request; the sub-request's pool starts empty.
    snmp_pool_move(&sub, request);
  }
}

int snmp_query_udp(const char* host, snmp_request* request, const uint32_t* schedule) {
  return udp_operation(host, request, schedule, snmp_query);
}

int snmp_walk_udp(const char* host, snmp_request* request, const uint32_t* schedule) {
  return udp_operation(host, request, schedule, snmp_walk);
}
