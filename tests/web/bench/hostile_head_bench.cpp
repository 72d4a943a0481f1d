// The heads a client without a password can make costly: very many fields, one field folded over
// thousands of lines, thousands of pipelined requests. Each is checked for a whole request and then
// parsed (and refused) as the request loop does, from a receive queue of the socket's block size;
// the time per byte should stay far below a microsecond, so that one such head keeps the thread
// that serves many connections from the others for well under a millisecond.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/memq.h"
#include "base/socket.h"
#include "web/server/http_request.h"

namespace {

std::string hostile_head(int kind) {
  std::string h = "GET /page.htm HTTP/1.1\r\nHost: a\r\n";
  if (kind == 0) {
    for (int i = 0; i < 5000; ++i) h += "X-F" + std::to_string(i) + ": v\r\n";
  } else {
    h += "X-A: a\r\n";
    for (int i = 0; i < 20000; ++i) h += " b\r\n";
  }
  return h + "\r\n";
}

}  // namespace

// Arg 0: 5,000 fields; 1: one field folded over 20,000 lines. Both are refused with a 400.
static void BM_HostileHeadCheckedAndRefused(benchmark::State& state) {
  const std::string head = hostile_head(int(state.range(0)));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("no socketpair");
  wsTcp c(pair[0], 300, ws_no_deadline);
  c.set_no_wait(true);
  char drain[4096];
  for (auto _ : state) {
    c.recv_queue.discard(c.recv_queue.count());
    c.recv_queue.append(head);
    if (!http_request_ready(c.recv_queue, false)) state.SkipWithError("not taken as ready");
    http_request_store store;
    if (http_parse_request(c, false, &store)) state.SkipWithError("not refused");
    while (::recv(pair[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * head.size()));
  ::close(pair[1]);
}
BENCHMARK(BM_HostileHeadCheckedAndRefused)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Searching a head that spans many blocks for its end, as every check of a waiting connection does.
static void BM_HeadEndFoundAcrossBlocks(benchmark::State& state) {
  MemQ q(4080);
  q.append(hostile_head(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(http_queue_find(q, 0, "\r\n\r\n"));
  state.SetBytesProcessed(int64_t(state.iterations() * q.count()));
}
BENCHMARK(BM_HeadEndFoundAcrossBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
