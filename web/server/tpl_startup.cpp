#include "web/server/tpl_startup.h"

#include <string>

#include "base/crash_record.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

const tpl_name_table tpl_startup_templates{tpl_required_parts};

tpl_startup_facts_table& tpl_startup_facts() {
  static tpl_startup_facts_table t;
  return t;
}

bool tpl_startup_load(const char* wildcard) {
  for (const char* name : tpl_main_files) tpl_register_file(name);
  return tpl_load_files(wildcard);
}

std::thread tpl_start_watcher(platform::event* stop, const char* wildcard) {
  return std::thread([stop, path = std::string(wildcard)] {
    fatal_guard guard("filewatcher");
    tpl_watch_folder(tpl_registry_lock(), stop, path.c_str());
  });
}
