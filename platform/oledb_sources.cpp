#include "platform/oledb_sources.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>


namespace platform {

namespace {

// SQLGetInstalledDrivers of libodbcinst, loaded by name once; null without the library.
using installed_drivers_fn = int (*)(char* buffer, uint16_t size, uint16_t* needed);
installed_drivers_fn installed_drivers_call() {
  static installed_drivers_fn call = [] {
    void* lib = ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return static_cast<installed_drivers_fn>(nullptr);
    return reinterpret_cast<installed_drivers_fn>(::dlsym(lib, "SQLGetInstalledDrivers"));
  }();
  return call;
}

}  // namespace

bool odbc_installed_drivers(std::vector<std::string>& out) {
  out.clear();
  installed_drivers_fn call = installed_drivers_call();
  if (!call) return false;
  // The call answers the length it needed, and unixODBC answers success with a list cut at the
  // given size: the buffer grows by 1,024 bytes until the list fits with room to spare, up to the
  // call's 16-bit limit.
  std::vector<char> buffer(1024);
  for (;;) {
    const uint16_t given = static_cast<uint16_t>(buffer.size() - 1);
    uint16_t needed = 0;
    std::fill(buffer.begin(), buffer.end(), 0);
    const bool ok = call(buffer.data(), given, &needed);
    if (ok && needed + 1 < given) break;
    if ((!ok && needed != given) || buffer.size() + 1024 > 64512) return false;
    buffer.resize(buffer.size() + 1024);
  }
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
  if (!installed_drivers_call()) return false;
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
