// Threads describing the same MIB objects at once, for ThreadSanitizer: the type-description cache
// is the only thing written after loading. Built and run under ThreadSanitizer by scripts/tsan_stress.sh.
// Usage: mibdb_stress <mib_base.bxml>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "clients/mibdb.h"
#include "clients/mibdb_client.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  mibdb_ptr db = mibdb_load_file(argv[1]);
  if (!db) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const char* objects[] = {"ifOperStatus.1", "IF-MIB.ifPhysAddress.2", "sysUpTime.0", "hrStorageDescr.1",
                           "1.3.6.1.2.1.2.2.1.8.3", "IF-MIB.ifEntry", "ifType.1", "hrStorageType.3"};
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      mibdb_client c(db.get());
      for (int round = 0; round < 200; ++round) {
        for (const char* o : objects) {
          xml_ptr a = c.describe(o);
          if (o == objects[0]) answers[size_t(t)] = xml_to_string(a.get(), "a", false, -1);
        }
        c.get_type("IF-MIB.ifEntry[7]");
        const char* tree[] = {"ifTable"};
        c.get_tree(tree, 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& a : answers)
    if (a != answers[0] || a.empty()) {
      std::fprintf(stderr, "answers differ\n");
      return 1;
    }
  std::printf("mibdb_stress: %zu threads agree\n", answers.size());
  return 0;
}
