// Scanning and decoding a chunked request body of one-byte chunks, the cheapest body a client
// without a password can make expensive: the time per chunk should not grow with the body.
#include <benchmark/benchmark.h>

#include <string>

#include "base/memq.h"
#include "web/server/http_request.h"

static void BM_ChunkedBodyOfOneByteChunks(benchmark::State& state) {
  const int chunks = int(state.range(0));
  MemQ q(4080);
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += "1\r\na\r\n";
  for (int i = 0; i < chunks / 1000; ++i) q.append(piece);
  q.append("0\r\n\r\n");
  for (auto _ : state) {
    uint32_t size = 0;
    MemQ out;
    if (http_chunked_body(q, 0, size, &out) != http_chunked::complete) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.count());
  }
  state.SetItemsProcessed(state.iterations() * chunks);
}
BENCHMARK(BM_ChunkedBodyOfOneByteChunks)->Arg(20000)->Arg(320000)->Unit(benchmark::kMillisecond);
