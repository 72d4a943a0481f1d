#include "web/pages/discovery/discovery_results.h"

discovery_result_hooks& discovery_result_hooks_table() {
  static discovery_result_hooks h;
  return h;
}
