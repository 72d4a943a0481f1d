// Regular-expression search over a 1 MB log-like text: this engine against std::regex and RE2 on
// the same patterns. Each run counts every match from the start to the end of the text.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"
#include <re2/re2.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include "base/regex.h"

namespace {

// Built on the first call and then shared, so the engines search the very same bytes. The
// benchmarks call it before their timed loops, which keeps the building out of the results.
const std::string& log_text() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    const char* levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN"};
    const char* words[] = {"request", "session", "worker", "cache", "backend", "probe"};
    std::string t;
    char line[256];
    int n = 0;
    // The size is tested between lines, so the text ends with a whole line slightly past 1 MiB.
    while (t.size() < (1u << 20)) {
      unsigned r = rng();
      const char* level = levels[r % 5];
      int ms = int(rng() % 900);
      int status = (rng() % 50 == 0) ? 503 : 200;
      std::snprintf(line, sizeof line,
                    "2026-12-15 05:%02d:%02d %s [%s-%u] id=%u took %d ms status=%d host=10.0.%u.%u\n",
                    (n / 60) % 60, n % 60, level, words[r % 6], r % 16, unsigned(rng() % 100000), ms, status,
                    unsigned(rng() % 256), unsigned(rng() % 256));
      t += line;
      // The levels above hold no ERROR, so the patterns looking for it match only these rare
      // lines, one after every 4000 ordinary ones.
      if (++n % 4000 == 0)
        t += "2026-12-15 06:00:00 ERROR [backend-2] Connection refused: disk quota exceeded\n";
    }
    return t;
  }();
  return text;
}

// Flags as monitors pass them (lenient, multi-line), without dot-all so that std::regex, which has
// no such mode, runs the same patterns.
struct Pattern {
  const char* name;
  const char* ours;
  // Goes to regex_compile alone. The other two engines take case folding from icase, so a row has
  // to say the same in both fields.
  uint16_t flags;
  const char* ecma;  // std::regex and RE2 form
  bool icase;
};

// A benchmark's argument is an index into this table, and the row's name becomes its label. kCount
// follows the table's size, so a new row is run by all three engines.
const Pattern kPatterns[] = {
    {"literal", "ERROR", 0x4200, "ERROR", false},
    {"status5xx", "status=5\\d\\d", 0x4200, "status=5[0-9][0-9]", false},
    {"slow", "took (\\d{3,}) ms", 0x4200, "took ([0-9]{3,}) ms", false},
    {"error_line", "ERROR.*disk", 0x4200, "ERROR.*disk", false},
    {"icase", "connection refused", 0x4300, "connection refused", true},
    {"ipv4", "host=(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$", 0x4200,
     "host=([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$", false},
    {"alternation", "\\b(?:WARN|ERROR) \\[(\\w+)-", 0x4200, "\\b(?:WARN|ERROR) \\[(\\w+)-", false},
};

void BM_ours(benchmark::State& state) {
  const Pattern& p = kPatterns[state.range(0)];
  state.SetLabel(p.name);
  regex_ptr prog(regex_compile(p.ours, p.flags));
  const std::string& t = log_text();
  regex_capture caps[8];
  // Reset in every iteration, so the reported counter is the count of one pass and can be compared
  // between engines on the same row.
  int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    const char* pos = t.data();
    const char* end = t.data() + t.size();
    while (regex_search(prog.get(), t.data(), pos, size_t(end - pos), caps, 8)) {
      ++matches;
      // Goes on behind the match, or one byte further after an empty one, which would otherwise be
      // found again forever.
      pos = caps[0].start + (caps[0].length ? caps[0].length : 1);
      // An empty match at the very end puts pos one past end, and end - pos would then wrap to a
      // huge size_t.
      if (pos > end) break;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_re2(benchmark::State& state) {
  const Pattern& p = kPatterns[state.range(0)];
  state.SetLabel(p.name);
  RE2::Options o;
  o.set_case_sensitive(!p.icase);
  o.set_posix_syntax(false);
  o.set_never_nl(false);
  // Makes $ match at each line's end. Without it the ipv4 pattern could match only at the end of
  // the whole text.
  std::string pat = std::string("(?m)") + p.ecma;
  RE2 re(pat, o);
  const std::string& t = log_text();
  int64_t matches = 0;
  re2::StringPiece groups[5];
  // The whole match plus the pattern's groups: 5 for ipv4 with its four groups, 1 for a pattern
  // with none. Group 0 is needed in any case, as the next position is worked out from it.
  int ngroups = std::min(re.NumberOfCapturingGroups() + 1, 5);
  for (auto _ : state) {
    matches = 0;
    size_t pos = 0;
    while (pos <= t.size() && re.Match(t, pos, t.size(), RE2::UNANCHORED, groups, ngroups)) {
      ++matches;
      // Match takes an offset, not a pointer, so the match's start is turned back into one. An
      // empty match again moves on by one byte, and the test on pos ends the loop past the end.
      pos = size_t(groups[0].data() - t.data()) + (groups[0].size() ? groups[0].size() : 1);
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

void BM_std_regex(benchmark::State& state) {
  const Pattern& p = kPatterns[state.range(0)];
  state.SetLabel(p.name);
  auto fl = std::regex::ECMAScript | std::regex::multiline;
  if (p.icase) fl |= std::regex::icase;
  std::regex re(p.ecma, fl);
  const std::string& t = log_text();
  int64_t matches = 0;
  for (auto _ : state) {
    // The iterator steps over empty matches by itself. Counting the distance forces every match to
    // be found.
    matches = std::distance(std::sregex_iterator(t.begin(), t.end(), re), std::sregex_iterator());
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

constexpr int kCount = int(sizeof kPatterns / sizeof kPatterns[0]);

}  // namespace

BENCHMARK(BM_ours)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_re2)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond);
// The iteration count is set here instead of being chosen by the library from the measured time.
BENCHMARK(BM_std_regex)->DenseRange(0, kCount - 1)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(2));
