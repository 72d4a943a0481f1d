// Shared pieces of the template tests: a registry loaded from one temporary template file.
#pragma once

#include <fstream>
#include <string>

#include "base/memq.h"
#include "harness/temp_folder.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_registry.h"

namespace kx_test {

// Loads `parts` (CR LF lines) as the file "<name>.t" of a fresh registry; reset when it goes.
struct tpl_registry_fixture {
  temp_folder dir;
  explicit tpl_registry_fixture(const std::string& parts, const std::string& name = "t") {
    tpl_registry_reset();
    std::ofstream(dir.path + "/" + name + ".t", std::ios::binary) << parts;
    tpl_load_files((dir.path + "\\*.t").c_str());
  }
  ~tpl_registry_fixture() { tpl_registry_reset(); }
};

inline std::string tpl_eval(tpl_context& ctx, const std::string& expression, bool* handled = nullptr) {
  MemQ out;
  std::string buf = expression;
  bool h = ctx.eval(buf.data(), out, 0);
  if (handled) *handled = h;
  return out.to_string();
}

}  // namespace kx_test
