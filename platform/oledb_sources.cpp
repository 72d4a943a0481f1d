#include "platform/oledb_sources.h"

#include <dlfcn.h>
#include <strings.h>


namespace platform {

odbc_installed_drivers_fn odbc_installed_drivers_call() {
  static odbc_installed_drivers_fn call = [] {
    void* lib = ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return static_cast<odbc_installed_drivers_fn>(nullptr);
    return reinterpret_cast<odbc_installed_drivers_fn>(::dlsym(lib, "SQLGetInstalledDrivers"));
  }();
  return call;
}

bool odbc_installed_drivers(std::vector<std::string>& out) {
  out.clear();
  odbc_installed_drivers_fn call = odbc_installed_drivers_call();
  if (!call) return false;
  // The call's whole range at once: its length is a 16-bit count.
  std::vector<char> buffer(64512, 0);
  uint16_t needed = 0;
  if (!call(buffer.data(), static_cast<uint16_t>(buffer.size() - 2), &needed)) return false;
  for (size_t at = 0; at < buffer.size() && buffer[at];) {
    out.emplace_back(buffer.data() + at);
    at += out.back().size() + 1;
  }
  return true;
}

namespace {

struct source_driver {
  const char* source;
  const char* driver;  // null: the bridge itself
};

// The order the enumerator lists its sources in.
constexpr source_driver kSources[] = {
    {"SQLOLEDB", "FreeTDS"},
    {"Sybase.ASEOLEDBProvider", "FreeTDS"},
    {"PostgreSQL OLE DB Provider", "PostgreSQL Unicode"},
    {"MSDASQL", nullptr},
};

}  // namespace

bool oledb_source_names(std::vector<std::string>& out) {
  out.clear();
  std::vector<std::string> drivers;
  if (!odbc_installed_drivers_call()) return false;
  odbc_installed_drivers(drivers);
  for (const source_driver& s : kSources) {
    bool installed = s.driver == nullptr;
    for (const std::string& d : drivers)
      if (s.driver && ::strcasecmp(d.c_str(), s.driver) == 0) installed = true;
    if (installed) out.emplace_back(s.source);
  }
  return true;
}

}  // namespace platform
