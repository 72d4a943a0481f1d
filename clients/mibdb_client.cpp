#include "clients/mibdb_client.h"

#include <atomic>

namespace {
std::atomic<mibdb_client*>& service_client() {
  static std::atomic<mibdb_client*> client{nullptr};
  return client;
}
}  // namespace

// Without a loaded database nothing is known.
xml_ptr mibdb_client::describe(const char*) { return nullptr; }

mibdb_client* mibdb_service_client() { return service_client().load(std::memory_order_acquire); }
void mibdb_set_service_client(mibdb_client* client) { service_client().store(client, std::memory_order_release); }
