// The service's one MIB database and its process-wide client.
#include <mutex>

#include "base/logger.h"
#include "clients/mibdb.h"
#include "clients/mibdb_client.h"

namespace {

std::mutex g_lock;
mibdb_ptr g_db;
std::unique_ptr<mibdb_client> g_client;

}  // namespace

// A failed load leaves g_db empty, so a later call tries again. When the database is already
// there, the call just installs the same pointers again.
bool mibdb_service_start() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_db) {
    g_db = mibdb_load();
    if (!g_db) {
      service_logger()->error("********* mini snmp database not found, snmp tools not available. ************");
      return false;
    }
    g_client = std::make_unique<mibdb_client>(g_db.get());
  }
  mibdb_set_service(g_db.get());
  mibdb_set_service_client(g_client.get());
  return true;
}

// The global pointers are cleared before the objects go, and the client goes before the database
// it points to.
void mibdb_service_stop() {
  std::lock_guard<std::mutex> hold(g_lock);
  mibdb_set_service_client(nullptr);
  mibdb_set_service(nullptr);
  g_client.reset();
  g_db.reset();
}
