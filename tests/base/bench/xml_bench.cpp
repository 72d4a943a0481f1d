// Property tree text throughput on a 1 MB configuration-like document: parse, write, both, and
// clone/free. Set KX_XML_BENCH_FILE to also save the document, to time other readers on it
// (xmllint --stream, Python's expat).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/memq.h"
#include "base/xml.h"

namespace {

// Monitor records as the store writes them: attributes, many short values, a few nested lists,
// escaped and non-ASCII texts.
const std::string& document() {
  // Built once, on first use, so every benchmark works on the same text.
  static const std::string doc = [] {
    xml_ptr root(xml_new());
    xml_add_value(root.get(), "@version", "7");
    // The size test writes out the whole tree, so it is made once per 50 records and the text
    // passes 1 MiB by less than one such batch. Both loops advance i: the batches cover 0 to 49,
    // then 51 to 100, so ids stay unique but skip a number in between.
    for (int i = 0; xml_to_string(root.get(), "config", false, 0).size() < (1u << 20); ++i) {
      for (int k = 0; k < 50; ++k, ++i) {
        xml_obj* m = xml_add_new_child(root.get(), "monitor");
        std::string id = std::to_string(1000000 + i);
        xml_add_value(m, "@id", id.c_str());
        xml_add_value(m, "@type", "http");
        // The ampersand, angle brackets and non-ASCII letters make the writer escape and the
        // parser decode; plain values would leave those paths out of the timing.
        xml_add_value(m, "name", ("Web server " + id + " – Gerät <main> & backup").c_str());
        xml_add_value(m, "enabled", "true");
        xml_add_value(m, "interval", "300");
        xml_add_value(m, "timeout", "30");
        xml_add_value(m, "parentid", "42");
        xml_obj* nv = xml_add_new_child(m, "nv");
        xml_add_value(nv, "addr", ("10.0." + std::to_string(i % 256) + ".1").c_str());
        xml_add_value(nv, "url", "https://example.test/status?a=1&b=2");
        xml_add_value(nv, "match", "\"OK\"");
        xml_obj* alerts = xml_add_new_child(m, "alerts");
        for (int a = 0; a < 3; ++a) xml_add_value(alerts, ("u" + std::to_string(a)).c_str(), "77");
      }
    }
    return xml_to_string(root.get(), "config", false, 0);
  }();
  return doc;
}

void BM_XmlParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // The tree is released at the end of each iteration, so the time includes freeing it.
    xml_ptr t(xml_parse(doc.c_str()));
    benchmark::DoNotOptimize(t.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond);

void BM_XmlWrite(benchmark::State& state) {
  const std::string& doc = document();
  // Parsed before the loop, so only the writing into a fresh queue is timed.
  xml_ptr t(xml_parse(doc.c_str()));
  for (auto _ : state) {
    MemQ q;
    xml_write(q, t.get(), "config", false, 0);
    benchmark::DoNotOptimize(q.count());
  }
  // The rate is based on the source text's length, the same base as in BM_XmlParse and
  // BM_XmlParseWrite, so the three can be compared.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);

// Tree and queue both live for one iteration, so this measures a full load and save including the
// release of both.
void BM_XmlParseWrite(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    xml_ptr t(xml_parse(doc.c_str()));
    MemQ q;
    xml_write(q, t.get(), "config", false, 0);
    benchmark::DoNotOptimize(q.count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParseWrite)->Unit(benchmark::kMillisecond);

void BM_XmlCloneFree(benchmark::State& state) {
  xml_ptr t(xml_parse(document().c_str()));
  for (auto _ : state) {
    // The copy is freed before the next one is made, so memory does not grow with the iterations.
    // No byte rate is set; the result is time per copy and release.
    xml_ptr c(xml_clone(t.get()));
    benchmark::DoNotOptimize(c.get());
  }
}
BENCHMARK(BM_XmlCloneFree)->Unit(benchmark::kMillisecond);

void BM_XmlLookup(benchmark::State& state) {
  xml_ptr t(xml_parse(document().c_str()));
  // Found once outside the loop, which leaves two reads to be timed: one through the nested nv by
  // path, one of a direct child. Their sum is used so that neither can be optimized away.
  xml_obj* m = xml_find_child(t.get(), "monitor", 10);
  for (auto _ : state) benchmark::DoNotOptimize(xml_get_uint(m, "nv/addr", 0, 100, 1) +
                                                xml_get_uint(m, "interval", 0, 1000, 1));
}
BENCHMARK(BM_XmlLookup);

// The constructor of the static object below runs before main, so the file is written before any
// benchmark starts. Without the variable it does nothing, and the document is built by the first
// benchmark that needs it.
struct SaveDocument {
  SaveDocument() {
    if (const char* path = std::getenv("KX_XML_BENCH_FILE"))
      std::ofstream(path, std::ios::binary) << document();
  }
} save_document;

}  // namespace
