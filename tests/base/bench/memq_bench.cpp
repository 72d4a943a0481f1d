// Byte queue throughput: small appends (page building), window reads (sending) and searches.
#include <benchmark/benchmark.h>

#include <string>

#include "base/memq.h"

// Each iteration builds and destroys its own queue, so the time covers growth and release as well
// as the 10,000 appends of 14 bytes (140,000 bytes in all).
static void BM_AppendSmall(benchmark::State& state) {
  const std::string piece = "<td class=\"x\">";
  for (auto _ : state) {
    MemQ q;
    for (int i = 0; i < 10000; ++i) q.append(piece);
    benchmark::DoNotOptimize(q.count());
  }
  state.SetBytesProcessed(state.iterations() * 10000 * piece.size());
}
BENCHMARK(BM_AppendSmall);

static void BM_DrainByWindow(benchmark::State& state) {
  std::string block(1 << 20, 'x');
  for (auto _ : state) {
    MemQ q;
    q.append(block);
    uint64_t sum = 0;
    // Discarding exactly the window just read brings the next one to the front and ends the loop
    // at empty. One byte per window is summed, so this times window handling, not reading every
    // byte.
    while (!q.empty()) {
      auto w = q.read_window();
      sum += static_cast<unsigned char>(w[0]);
      q.discard(static_cast<uint32_t>(w.size()));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_DrainByWindow);

static void BM_FindHeaderEnd(benchmark::State& state) {
  MemQ q;
  for (int i = 0; i < 2000; ++i) q.append("X-Header: some value here\r\n");
  q.append("\r\n");
  // The only blank line is at the very end, so each search has to cover the whole 54,002 bytes:
  // the match starts at offset 53,998, with the last header's own line break.
  for (auto _ : state) benchmark::DoNotOptimize(q.find("\r\n\r\n", 4));
  state.SetBytesProcessed(state.iterations() * q.count());
}
BENCHMARK(BM_FindHeaderEnd);

// Reference point for BM_AppendSmall: the same appends into one growing std::string.
static void BM_AppendSmallStdString(benchmark::State& state) {
  const std::string piece = "<td class=\"x\">";
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 10000; ++i) s.append(piece);
    benchmark::DoNotOptimize(s.size());
  }
  state.SetBytesProcessed(state.iterations() * 10000 * piece.size());
}
BENCHMARK(BM_AppendSmallStdString);
