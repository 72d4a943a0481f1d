#include "discovery/discovery_manager.h"

#include "config/record_file.h"

discovery_manager& discovery_manager_global() {
  static discovery_manager manager(config_store_root());
  return manager;
}
