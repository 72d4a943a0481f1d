// Link scanning of a 1 MiB page with 10,000 distinct links in mixed tags, text and comments.
// Reports bytes/s (MB/s) and links/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "clients/html_links.h"

namespace {

std::string make_page(int links, size_t size) {
  std::string page = "<html><head><title>bench</title><meta name=x content=y></head><body>\n";
  const char* forms[] = {"<a href=\"page%d.html\">link %d</a> some text around it\n",
                         "<img src='/img/%d.png' alt=\"picture %d\">\n",
                         "<td background=bg%d.gif>cell %d</td>\n",
                         "<a class=c href=\"http://host%d.example.test/x/%d\">far</a>\n"};
  char line[256];
  for (int i = 0; i < links; ++i) {
    snprintf(line, sizeof(line), forms[i % 4], i, i);
    page += line;
    if (i % 10 == 0) page += "<!-- a comment with <a href=\"hidden.html\"> inside -->\n";
  }
  std::string filler = "<p>Plain paragraph text without any links, just words and words.</p>\n";
  while (page.size() + filler.size() < size - 20) page += filler;
  page += "</body></html>\n";
  return page;
}

void BM_LinkScanPage(benchmark::State& state) {
  const std::string page = make_page(10000, 1 << 20);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> out;
    link_scan_page(page.c_str(), "h", "80", false, "/dir/index.html", out);
    found = out.size() - 1;
    benchmark::DoNotOptimize(out.data());
  }
  if (found != 10000) state.SkipWithError("wrong link count");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(found));
  state.counters["links"] = double(found);
}
BENCHMARK(BM_LinkScanPage)->Unit(benchmark::kMillisecond);

}  // namespace
