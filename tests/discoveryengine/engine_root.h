// A layer root of its own for one test: registry, services, sockets and the engine's AppData.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "platform/registry.h"

namespace engine_test {

struct engine_root {
  kx_test::temp_folder dir;
  std::string saved;
  engine_root() {
    saved = platform::layer_root();
    platform::set_layer_root(dir.path);
    ::setenv("KX_PLATFORM_ROOT", dir.path.c_str(), 1);
    ::setenv("KX_SERVICE_MANAGER", "local", 1);
  }
  ~engine_root() {
    platform::set_layer_root(saved);
    ::setenv("KX_PLATFORM_ROOT", saved.c_str(), 1);
  }
  std::string appdata() const { return dir.path + "/appdata/Varnholt/DiscoveryEngine/"; }
};

inline void set_dword(const std::string& key, const char* name, uint32_t v) {
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open(key, true, k), 0u);
  ASSERT_EQ(k.set(name, platform::reg_value::dword(v)), 0u);
}

inline void set_text(const std::string& key, const char* name, const std::string& v) {
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open(key, true, k), 0u);
  ASSERT_EQ(k.set(name, platform::reg_value::text(v)), 0u);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace engine_test
